#!/usr/bin/env bash
# deb_package_test: makes the Debian packages from this build folder (cpack), checks them as the
# archive's tools do (lintian, appstreamcli, desktop-file-validate), installs them with apt-get as
# an owner would, starts the installed app and backend from where they were installed, and purges
# them again, leaving none of their files behind.
#   deb_package_test.sh <build folder> <version> <anon key of the build>
# Installing needs root (the tests run as root on a throwaway machine); without it, without the
# packaging tools, or where a kivo package is already installed, the test skips (exit 77) and says
# why.
set -euo pipefail

BUILD=$1
VERSION=$2
ANON_KEY=$3

skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() {
    echo "--- $* (at ${SECONDS} s)"
}

[ "$(id -u)" -eq 0 ] || skip "installing the packages needs root (the tests install them system-wide)"
for tool in cpack dpkg-deb dpkg-shlibdeps apt-get lintian appstreamcli desktop-file-validate \
        update-desktop-database xdg-mime Xvfb xdotool import convert identify curl; do
    command -v "$tool" >/dev/null || skip "$tool is missing (scripts/kivo.sh deps installs it)"
done
for package in kivo kivo-backend; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
        skip "the $package package is installed on this machine already; the test does not replace it"
    fi
done

WORK=$(mktemp -d /tmp/kivo-deb-test.XXXXXX)
# The backend's PostgreSQL runs as the postgres user, which must reach its data folder in here.
chmod 755 "$WORK"
PIDS=()
installed=0
cleanup() {
    for pid in "${PIDS[@]}"; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    done
    if [ $installed = 1 ]; then
        apt-get purge -y -qq -o DPkg::Lock::Timeout=300 kivo kivo-backend >/dev/null 2>&1 || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

step "cpack: the packages from the install rules"
cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/packages" >"$WORK/cpack.log" 2>&1 \
    || { cat "$WORK/cpack.log"; fail "cpack could not make the packages"; }
APP_DEB="$WORK/packages/kivo_${VERSION}_amd64.deb"
BACKEND_DEB="$WORK/packages/kivo-backend_${VERSION}_amd64.deb"
ls -l "$WORK/packages"/*.deb
[ -f "$APP_DEB" ] || fail "no kivo_${VERSION}_amd64.deb"
[ -f "$BACKEND_DEB" ] || fail "no kivo-backend_${VERSION}_amd64.deb"

step "what each package holds and needs"
app_depends=$(dpkg-deb -f "$APP_DEB" Depends)
backend_depends=$(dpkg-deb -f "$BACKEND_DEB" Depends)
echo "kivo Depends: $app_depends"
echo "kivo-backend Depends: $backend_depends"
# From the libraries the binaries link (dpkg-shlibdeps), and what they load besides.
for needed in libqt6widgets6 libqt6network6 libqt6websockets6 libqcoro6core0 libqt6keychain1 \
        libqrcodegencpp1 libc6 fonts-inter qt6-image-formats-plugins; do
    grep -Eq "(^|, )$needed( |,|$)" <<<"$app_depends" || fail "kivo does not depend on $needed"
done
for needed in postgresql-15 libpq5 libqt6network6; do
    grep -Eq "(^|, )$needed( |,|$)" <<<"$backend_depends" || fail "kivo-backend does not depend on $needed"
done
if grep -q postgresql <<<"$app_depends"; then
    fail "the app package pulls in a database: $app_depends"
fi
dpkg-deb -c "$APP_DEB" | awk '{print $6}' >"$WORK/app-files"
dpkg-deb -c "$BACKEND_DEB" | awk '{print $6}' >"$WORK/backend-files"
for path in ./usr/bin/kivo ./usr/lib/kivo/kivo ./usr/lib/kivo/libkivo_engine.so ./usr/lib/kivo/data/app.so \
        ./usr/lib/kivo/data/app_late.so \
        ./usr/share/applications/kivo.desktop ./usr/share/metainfo/app.kivo.kivo.metainfo.xml \
        ./usr/share/icons/hicolor/48x48/apps/kivo.png ./usr/share/icons/hicolor/256x256/apps/kivo.png \
        ./usr/share/doc/kivo/copyright ./usr/share/doc/kivo/changelog.gz; do
    grep -qxF "$path" "$WORK/app-files" || fail "kivo lacks $path"
done
for path in ./usr/bin/kivo-backend ./usr/share/kivo-backend/demo/demo.sql ./usr/share/kivo-backend/finder/index.html \
        ./usr/share/doc/kivo-backend/copyright; do
    grep -qxF "$path" "$WORK/backend-files" || fail "kivo-backend lacks $path"
done
grep -q "^./usr/share/kivo-backend/migrations/.*\.sql$" "$WORK/backend-files" || fail "kivo-backend has no migrations"
if grep -q "kivo-backend\|/migrations/" "$WORK/app-files"; then
    fail "the app package holds the backend's files"
fi

step "lintian"
# Errors fail the test; warnings are printed for whoever reads the log.
lintian --fail-on error --tag-display-limit 0 "$APP_DEB" "$BACKEND_DEB" || fail "lintian found errors"

step "apt-get install ./kivo_${VERSION}_amd64.deb ./kivo-backend_${VERSION}_amd64.deb"
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 \
    "$APP_DEB" "$BACKEND_DEB" >"$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; fail "apt-get could not install the packages"; }
dpkg-query -L kivo kivo-backend | sort -u >"$WORK/installed-paths"

step "the installed desktop entry, software-centre entry and icon"
desktop-file-validate /usr/share/applications/kivo.desktop || fail "desktop-file-validate rejects the installed entry"
grep -qx "MimeType=x-scheme-handler/kivo;" /usr/share/applications/kivo.desktop || fail "the entry does not take kivo:// links"
appstreamcli validate --no-net /usr/share/metainfo/app.kivo.kivo.metainfo.xml || fail "appstreamcli rejects the metainfo"
for size in 16 24 32 48 64 128 256; do
    icon=/usr/share/icons/hicolor/${size}x${size}/apps/kivo.png
    [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "$icon is not ${size}x${size}"
done

# A desktop with no settings of its own: only what the package installed names the handler.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share" \
    XDG_CACHE_HOME="$WORK/home/.cache" XDG_DATA_DIRS=/usr/local/share:/usr/share XDG_CONFIG_DIRS=/etc/xdg
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
mkdir -p "$HOME"
handler=$(xdg-mime query default x-scheme-handler/kivo)
[ "$handler" = kivo.desktop ] || fail "xdg-mime names '$handler' for kivo:// links, not kivo.desktop"

step "the installed kivo under Xvfb"
export XDG_RUNTIME_DIR="$WORK/runtime"   # the app's single-instance claim is kept in here
mkdir -m 700 "$XDG_RUNTIME_DIR"
Xvfb -displayfd 9 -screen 0 1280x900x24 -nolisten tcp 9>"$WORK/display" 2>"$WORK/xvfb.log" &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
export DISPLAY=":$(head -1 "$WORK/display")"
unset QT_QPA_PLATFORM
(cd / && exec /usr/bin/kivo) >"$WORK/kivo.log" 2>&1 &
kivo_pid=$!
PIDS+=($kivo_pid)
window=""
for _ in $(seq 120); do
    window=$(xdotool search --onlyvisible --pid "$kivo_pid" --name '^KiVo$' 2>/dev/null | head -1) || true
    [ -n "$window" ] && break
    kill -0 "$kivo_pid" 2>/dev/null || { cat "$WORK/kivo.log"; fail "the installed kivo ended before showing its window"; }
    sleep 0.5
done
[ -n "$window" ] || { cat "$WORK/kivo.log"; fail "the installed kivo showed no window within 60 s"; }
xdotool getwindowgeometry "$window"
# Started from where the package put it, with the libraries and the app it installed.
[ "$(readlink -f /proc/$kivo_pid/exe)" = /usr/lib/kivo/kivo ] || fail "kivo runs $(readlink -f /proc/$kivo_pid/exe)"
for library in /usr/lib/kivo/libkivo_engine.so /usr/lib/kivo/libkivo_deep_links.so /usr/lib/kivo/data/app.so; do
    grep -qF "$library" /proc/$kivo_pid/maps || fail "kivo has not loaded $library"
done
if grep -F "$BUILD" /proc/$kivo_pid/maps; then
    fail "the installed kivo loaded files of the build folder"
fi
# Drawn, not only mapped: the splash or login screen has many colours, an empty window one.
sleep 3
import -display "$DISPLAY" -window "$window" "$WORK/window.png"
colours=$(convert "$WORK/window.png" -format %k info:)
mkdir -p "$BUILD/packaging" && cp "$WORK/window.png" "$BUILD/packaging/installed-kivo.png"
echo "window drawn with $colours colours ($BUILD/packaging/installed-kivo.png)"
[ "$colours" -gt 50 ] || fail "the window is empty ($colours colours)"
kill "$kivo_pid"
wait "$kivo_pid" 2>/dev/null || true

step "the installed kivo-backend with its installed files"
/usr/bin/kivo-backend --port 0 --port-file "$WORK/backend.port" --data "$WORK/backend-data" >"$WORK/backend.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 240); do [ -s "$WORK/backend.port" ] && break; sleep 0.25; done
[ -s "$WORK/backend.port" ] || { cat "$WORK/backend.log"; fail "kivo-backend did not start within 60 s"; }
port=$(head -1 "$WORK/backend.port")
/usr/bin/kivo-backend --wait-ready --port "$port" --timeout 60 || { cat "$WORK/backend.log"; fail "kivo-backend never became ready"; }
# The finder page from /usr/share/kivo-backend/finder.
curl -fsS "http://127.0.0.1:$port/p/test" | grep -qi "<html" || fail "the backend serves no finder page"
# The demo account and its pets from /usr/share/kivo-backend/demo, on the migrated schema.
answer=$(curl -sS -H "apikey: $ANON_KEY" -H "Content-Type: application/json" \
    -d '{"email":"demo@kivo.app","password":"kivo-demo-2024"}' "http://127.0.0.1:$port/auth/v1/token?grant_type=password")
token=$(grep -o '"access_token":"[^"]*"' <<<"$answer" | cut -d'"' -f4) || true
[ -n "$token" ] || { cat "$WORK/backend.log"; fail "the demo account cannot sign in: $answer"; }
pets=$(curl -fsS -H "apikey: $ANON_KEY" -H "Authorization: Bearer $token" "http://127.0.0.1:$port/rest/v1/pets?select=name" \
    | grep -o '"name":' | wc -l)
echo "the demo account has $pets pets"
[ "$pets" -gt 0 ] || fail "the demo account has no pets: $(cat "$WORK/backend.log")"
kill "${PIDS[-1]}"
wait "${PIDS[-1]}" 2>/dev/null || true

step "apt-get purge kivo kivo-backend"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 kivo kivo-backend >"$WORK/purge.log" 2>&1 \
    || { cat "$WORK/purge.log"; fail "apt-get could not purge the packages"; }
installed=0
left=()
while IFS= read -r path; do
    # Folders such as /usr/share/applications belong to others too; the package's own go.
    if [ -d "$path" ] && [ ! -L "$path" ]; then
        case "$path" in
            */kivo | */kivo/* | */kivo-backend | */kivo-backend/*) left+=("$path") ;;
        esac
    elif [ -e "$path" ] || [ -L "$path" ]; then
        left+=("$path")
    fi
done <"$WORK/installed-paths"
[ ${#left[@]} -eq 0 ] || fail "apt-get purge left behind: ${left[*]}"
if grep -qs "kivo.desktop" /usr/share/applications/mimeinfo.cache; then
    fail "the desktop database still names kivo.desktop"
fi
handler=$(xdg-mime query default x-scheme-handler/kivo)
[ -z "$handler" ] || fail "xdg-mime still names '$handler' for kivo:// links"
echo "PASS in ${SECONDS} s"
