# Sourced by the scripts that check what the program's boxes say. The texts are tests/press.h's,
# which the C++ tests compare against, read from there so that they are written once:
# success_title, success_text, error_title and error_prefix, with a line feed written as \n;
# success_line and error_line as press_helper prints a box: its title, a tab, and its text.
# reason NAME gives the folder rule's reason of that name, from keypair/folder_rule.h.
press_h=$(dirname "${BASH_SOURCE[0]}")/press.h
# The literal of `inline const QString NAME =`, on its line or the next.
box_text() {
    local text
    text=$(sed -n "/^inline const QString $1 =/{N;s/^[^\"]*QStringLiteral(\"\([^\"]*\)\");.*/\1/p}" "$press_h")
    [ -n "$text" ] || { echo "no $1 in $press_h" >&2; return 1; }
    printf '%s' "$text"
}
success_title=$(box_text success_title)
success_text=$(box_text success_text)
error_title=$(box_text error_title)
error_prefix=$(box_text error_prefix)
success_line=$success_title$'\t'$success_text
error_line=$error_title$'\t'$error_prefix
# reason NAME: the reason of that name, as the program's rule gives it.
reason() {
    tr -d '\n' <"$(dirname "$press_h")/../keypair/folder_rule.h" | grep -o "$1\[\] *= *\"[^\"]*\"" |
        sed 's/.*"\(.*\)"/\1/'
}
