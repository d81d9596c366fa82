# Sourced by the scripts that play the Windows program as its users would (scripts/check-windows-
# installer, scripts/check-windows-zip): a folder of their own with a fresh Wine prefix in it, on a
# virtual display, removed again however the script ends. Each script defines `fail` first.
source "$(dirname "${BASH_SOURCE[0]}")/virtual-display.sh"

work=$(mktemp -d)
xvfb_pid=
stop_wine_desktop() {
    wineserver -k 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap stop_wine_desktop EXIT

# Exports WINEPREFIX (in $work) and DISPLAY, makes the prefix without asking to download Mono or
# Gecko, and sets wine_user to the Windows user's name.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
start_display "$work/xvfb.log" || fail "Xvfb did not start"
wineboot --init >/dev/null 2>&1
wineserver -w
wine_user=$(wine cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')
