# Sourced by the scripts that install the Windows program under Wine as users and IT do
# (scripts/check-windows-installer, scripts/check-windows-msi), after tests/wine-desktop.sh: how
# a program is run to its end, the registry read, the program started from its Start-menu entry
# and pressed, and a folder compared with the zip's. The caller sets tests, profile (the Windows
# user's profile, in the prefix) and zip.

# Runs a Windows program to its end and answers its exit code. An uninstaller run as users run it
# hands over to a copy of itself and ends at once: `settle` waits for that copy, and for
# everything else Wine runs, where the program is not left running.
run() {
    local status=0
    wine "$@" >/dev/null 2>&1 || status=$?
    echo "$status"
}
settle() { wineserver -w; }
# A value in the registry as `reg query` shows it ("REG_DWORD 0x1", "REG_SZ text"), or nothing;
# read from `reg export`, which keeps Unicode (reg query prints in the console's code page).
registry() {
    local file=$work/value.reg line value
    rm -f "$file"
    # Wine's reg now and then fails to start at once after another program ended; it is tried again.
    for _ in 1 2 3 4 5; do
        wine reg export "$1" "Z:$file" /y >/dev/null 2>&1 && break
        sleep 1
    done
    [ -f "$file" ] || return 0
    line=$(iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r' | grep -m1 "^\"$2\"=" || true)
    value=${line#*=}
    case $value in
    dword:*) printf 'REG_DWORD 0x%x\n' "$((16#${value#dword:}))" ;;
    \"*\")
        value=${value:1:-1}
        value=${value//\\\"/\"}
        echo "REG_SZ ${value//\\\\/\\}"
        ;;
    esac
}
has_key() { wine reg query "$1" >/dev/null 2>&1; }

# Every file of a folder with its SHA-256, the uninstaller and the zip's own word on its keys
# left out.
digest() { (cd "$1" && find . -type f ! -name Uninstall.exe ! -name KEYS-README.txt -print0 | sort -z | xargs -0 sha256sum); }
unzip -q "$zip" -d "$work/zip"
zip_digest=$(digest "$(dirname "$(find "$work/zip" -name rsa-keygen.exe)")")
is_the_zips() { [ "$(digest "$1")" = "$zip_digest" ] || fail "$2: the folder is not the zip's: $(diff <(digest "$1") <(echo "$zip_digest") | head)"; }

# Starts the program from a Start-menu entry (its target in the Windows folder $2, where the
# entry names no working folder of its own), presses its button from the keyboard, dismisses
# 成功, and answers its window; the keys must then be in %USERPROFILE%\RSA-Key.
press_from() {
    local shortcut=$1
    rm -rf "$profile/RSA-Key"
    # Wine reads its command line in the locale's encoding, and the entry's name is Japanese.
    if [ -n "${2:-}" ]; then
        LC_ALL=C.UTF-8 wine start /d "$2" "$(strings -a "$shortcut" | grep -m1 -i '^[A-Z]:\\.*\.exe$')"
    else
        LC_ALL=C.UTF-8 wine start /unix "$shortcut"
    fi
    wait_for xdotool search --name '^RSA鍵生成ツール$' || fail "the program's window did not open"
    local window
    window=$(xdotool search --name '^RSA鍵生成ツール$' | sed -n 1p)
    press_and_dismiss wine "$window"
    local keys=$profile/RSA-Key
    [ -f "$keys/private_key.pem" ] && [ -f "$keys/public_key.pem" ] ||
        fail "no key pair in %USERPROFILE%\\RSA-Key: $(ls -R "$profile" | head -20)"
    "$tests/check-key-pair" "$keys" || fail "no matching 2048-bit pair in %USERPROFILE%\\RSA-Key"
    running_window=$window
}
close_program() {
    xdotool key --window "$running_window" alt+F4
    wait_for bash -c '! xdotool search --name "^RSA鍵生成ツール$"' || fail "the window did not close"
    wineserver -w
}
shortcut_in() { find "$1" -name 'RSA鍵生成ツール.lnk' | sed -n 1p; }
usage_shortcut_in() { find "$1" -name 'RSA鍵生成ツール - 鍵の使い方.lnk' | sed -n 1p; }

