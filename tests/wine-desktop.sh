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
# Wine now and then fails to start a program at once after another ended (one run ended with 53
# here); what fails is tried again, and the prefix is judged by what it holds.
for _ in 1 2 3; do
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w
    [ -f "$WINEPREFIX/system.reg" ] && break
    sleep 1
done
[ -f "$WINEPREFIX/system.reg" ] || fail "wineboot could not make the prefix"
wine_user=
for _ in 1 2 3 4 5; do
    wine_user=$(wine cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r') && [ -n "$wine_user" ] && break
    sleep 1
done
[ -n "$wine_user" ] || fail "Wine's cmd did not say the user's name"
