# Sourced by the scripts that drive a program's window (tests/installed-program, and the Windows
# checks in scripts/): a virtual display of their own, and a wait for what the window shows.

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
