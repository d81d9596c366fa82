# Sourced by the scripts that drive a program's window (tests/installed-program, and the Windows
# checks in scripts/): a virtual display of their own, a wait for what the window shows, and a
# press of the button from the keyboard. The caller defines fail MESSAGE.
source "$(dirname "${BASH_SOURCE[0]}")/box-lines.sh"

# Waits up to 60 s for a command to succeed.
wait_for() {
    for _ in $(seq 120); do "$@" >/dev/null 2>&1 && return 0; sleep 0.5; done
    return 1
}

# Starts Xvfb on a display that nothing else here uses, its output in LOG, exports DISPLAY, and
# waits until it answers. xvfb_pid is its process, for the caller to stop.
start_display() {
    # Xvfb picks a free display itself (-displayfd) and writes its number once it serves it, so
    # that no other server can take the display between the choice and the start.
    local number=$1.display
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number" >"$1" 2>&1 &
    xvfb_pid=$!
    wait_for grep -q '^[0-9]' "$number" || return 1
    export DISPLAY=:$(tr -dc 0-9 <"$number")
    wait_for xdpyinfo
}

# press_and_dismiss HOW WINDOW [LOG]: presses the button of WINDOW from the keyboard (it has the
# focus from the start: Space presses it), waits for the box titled 成功, keeps a picture of the
# screen with it where SCREENSHOT names a file, dismisses it with Return and waits until it is
# gone. HOW is x11 for Qt's own X11 client, which takes keys typed into the window with the input
# focus (there is no window manager here), or wine, whose windows take keys sent to them. LOG,
# the program's output, is shown where no box comes.
press_and_dismiss() {
    local how=$1 window=$2 log=${3:-/dev/null} search box
    if [ "$how" = x11 ]; then
        search=(xdotool search --onlyvisible --name "^$success_title\$")
        xdotool windowfocus --sync "$window"
        xdotool key space
    else
        search=(xdotool search --name "^$success_title\$")
        xdotool windowfocus --sync "$window" 2>/dev/null || true
        xdotool key --window "$window" space
    fi
    wait_for "${search[@]}" || fail "no box titled $success_title after the press: $(tail -20 "$log")"
    [ -z "${SCREENSHOT:-}" ] || import -window root "$SCREENSHOT"
    box=$("${search[@]}" | sed -n 1p)
    if [ "$how" = x11 ]; then
        xdotool windowfocus --sync "$box"
        xdotool key Return
    else
        xdotool key --window "$box" Return
    fi
    wait_for bash -c "! $(printf '%q ' "${search[@]}")" || fail "$success_title stayed up after Return"
}
