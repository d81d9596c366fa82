# Sourced by the install scripts. `need_root LINE...` sets `sudo` to what runs a command as root
# here: nothing for root, sudo where it is installed. Without either it prints the lines, which
# say what to run as root, and stops the script.
need_root() {
    sudo=()
    [ "$(id -u)" -eq 0 ] && return
    if command -v sudo >/dev/null; then
        sudo=(sudo)
        return
    fi
    printf '%s\n' "$@" >&2
    exit 1
}
