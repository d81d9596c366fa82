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
    local n
    for n in $(seq 60 140); do [ -e "/tmp/.X11-unix/X$n" ] || break; done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$1" 2>&1 &
    xvfb_pid=$!
    export DISPLAY=:$n
    wait_for xdpyinfo
}
