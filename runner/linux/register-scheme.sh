#!/bin/sh
# Makes this user's desktop open kivo:// links (from sign-up and password e-mails) with the given
# kivo executable. Safe to run again: it rewrites the same entry.
#   runner/linux/register-scheme.sh /path/to/out/kivo
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 /path/to/kivo" >&2
    exit 2
fi
exe=$(readlink -f -- "$1") || exe=""
if [ -z "$exe" ] || [ ! -f "$exe" ] || [ ! -x "$exe" ]; then
    echo "register-scheme: '$1' is not an executable file" >&2
    exit 1
fi
# The path goes into an Exec line; refuse characters that line would read as syntax.
case "$exe" in
    *'"'* | *'`'* | *'$'* | *'\'* | *'%'* | *"
"*)
        echo "register-scheme: the path '$exe' contains characters a desktop entry cannot hold" >&2
        exit 1 ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
entry="$apps/kivo.desktop"
tmp=$(mktemp "$apps/.kivo.desktop.XXXXXX")
# Quote only when needed: desktops read quoted Exec paths, but xdg-open's generic fallback (no
# desktop environment running) would take the quotes as part of the program name.
case "$exe" in
    *' '* | *"'"* | *'<'* | *'>'* | *'&'* | *'|'* | *';'* | *'('* | *')'* | *'*'* | *'?'* | *'#'* | *'~'*)
        exec_path="\"$exe\"" ;;
    *) exec_path="$exe" ;;
esac
sed -e "s|^Exec=.*|Exec=$exec_path %u|" -e "s|^TryExec=.*|TryExec=$exe|" "$here/kivo.desktop" > "$tmp"
chmod 644 "$tmp"
mv -f "$tmp" "$entry"

if command -v xdg-mime >/dev/null 2>&1; then
    xdg-mime default kivo.desktop x-scheme-handler/kivo
else
    echo "register-scheme: xdg-mime not found; $entry is installed but not made the default" >&2
fi
if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$apps" >/dev/null 2>&1 || true
fi
echo "kivo:// links now open $exe"
