#!/usr/bin/env bash
# KiVo developer entry point on Debian 12.
#   scripts/kivo.sh run    install packages, build, start the local backend and open the app
#   scripts/kivo.sh test   install packages, build and run every test
#   scripts/kivo.sh sanitized-unit-tests   the unit tests under AddressSanitizer and UBSan, in a
#                                          build folder of their own (SANITIZE_BUILD_DIR)
#   scripts/kivo.sh deps | build | backend     the single steps
#   scripts/kivo.sh windows-sdk   cross-build the Windows SDK (Qt and friends) from source
#   scripts/kivo.sh windows       cross-build KiVo for Windows against it (the SDK first if it is
#                                 missing) into build-windows/, laid out to run in build-windows/KiVo/
#   scripts/kivo.sh package       the installers: the Debian packages kivo and kivo-backend, and the
#                                 Windows setup program where the Windows SDK is complete
# Works as root (CI) and as a normal user with sudo rights. BUILD_DIR overrides the build folder.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
WINDOWS_BUILD_DIR="${WINDOWS_BUILD_DIR:-$ROOT/build-windows}"
WINDOWS_SDK="${KIVO_WINDOWS_SDK:-$HOME/.cache/kivo/windows-sdk}"
BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"

PACKAGES=(
    g++ cmake ninja-build ccache pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-httpserver-dev qt6-qpa-plugins libqt6svg6 qt6-image-formats-plugins qt6-translations-l10n
    qcoro-qt6-dev qtkeychain-qt6-dev libqrcodegencpp-dev libzxing-dev qt6-svg-dev poppler-utils
    postgresql-15 libpq-dev libcrypt-dev libssl-dev zlib1g-dev
    fonts-inter fonts-noto-color-emoji fonts-noto-ui-core fonts-material-design-icons-iconfont
    dbus dbus-x11 gnome-keyring xvfb xauth imagemagick tzdata desktop-file-utils xdg-utils curl
    dpkg-dev lintian appstream nsis
    chromium
    g++-mingw-w64-x86-64-posix wine wine64
    dunst openbox xdotool
    at-spi2-core python3-pyatspi gir1.2-atspi-2.0
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

deps() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
    # Node.js runs the conformance suite; keep an installed one (e.g. a newer vendor build).
    if ! command -v npm >/dev/null; then
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm
    fi
    # The conformance suite uses the official JavaScript client; the finder page's tests drive
    # chromium with puppeteer-core.
    for suite in backend/local/conformance web/tests; do
        if [ -f "$ROOT/$suite/package.json" ] && [ ! -d "$ROOT/$suite/node_modules" ]; then
            (cd "$ROOT/$suite" && npm ci --no-audit --no-fund --loglevel=error)
        fi
    done
}

build() {
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" ${CMAKE_ARGS:-}
    cmake --build "$BUILD_DIR"
}

# The same CMake files against the Windows SDK's Qt (its toolchain file chains ours), then the
# runnable folder from the install rules (cmake/install.cmake), made afresh each time.
windows() {
    nice -n 10 "$ROOT/scripts/windows-sdk.sh"
    cmake -S "$ROOT" -B "$WINDOWS_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$WINDOWS_SDK/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)/cmake" \
        -DCMAKE_INSTALL_PREFIX="$WINDOWS_BUILD_DIR/KiVo" ${CMAKE_ARGS:-}
    cmake --build "$WINDOWS_BUILD_DIR"
    rm -rf "$WINDOWS_BUILD_DIR/KiVo"
    cmake --install "$WINDOWS_BUILD_DIR" --strip
    echo "KiVo for Windows: $WINDOWS_BUILD_DIR/KiVo ($(du -sh "$WINDOWS_BUILD_DIR/KiVo" | cut -f1))"
}

# Every component of the Windows SDK is in place (scripts/windows-sdk.sh leaves a stamp for each).
windows_sdk_complete() {
    local component
    for component in qtbase qtimageformats qtsvg qtwebsockets qcoro qtkeychain zxing qrcodegen; do
        [ -f "$WINDOWS_SDK/share/kivo-sdk/$component.done" ] || return 1
    done
}

# The installers, made by CPack from the install rules (cmake/package.cmake) into
# <build>/packages: the Debian packages from the Linux build (only the installed targets are
# built), and the Windows setup program from the Windows build where the SDK is complete.
package() {
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" ${CMAKE_ARGS:-}
    cmake --build "$BUILD_DIR" --target kivo app kivo-backend
    rm -rf "$BUILD_DIR/packages"
    (cd "$BUILD_DIR" && cpack -G DEB)
    ls -l "$BUILD_DIR"/packages/*.deb
    if windows_sdk_complete; then
        windows
        rm -rf "$WINDOWS_BUILD_DIR/packages"
        (cd "$WINDOWS_BUILD_DIR" && cpack -G NSIS)
        ls -l "$WINDOWS_BUILD_DIR"/packages/*.exe
    else
        echo "No Windows setup program: the Windows SDK in $WINDOWS_SDK is not complete (scripts/kivo.sh windows-sdk builds it, hours on two cores)."
    fi
}

# Runs a command inside a private session bus with an unlocked keyring, so the app's credential
# store works headless too.
with_keyring() {
    dbus-run-session -- bash -c 'echo -n kivo | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$@"' _ "$@"
}

backend() {
    "$BUILD_DIR/out/kivo-backend" --data "${KIVO_BACKEND_DATA:-$HOME/.local/share/kivo-backend}" "$@"
}

run() {
    deps
    build
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        echo "No display found: run this from a desktop session." >&2
        exit 1
    fi
    if [ -x "$ROOT/runner/linux/register-scheme.sh" ]; then
        "$ROOT/runner/linux/register-scheme.sh" "$BUILD_DIR/out/kivo" || echo "Could not register kivo:// links."
    fi
    if [ "${KIVO_LOCAL_BACKEND:-1}" != 0 ]; then
        "$BUILD_DIR/out/kivo-backend" --data "${KIVO_BACKEND_DATA:-$HOME/.local/share/kivo-backend}" &
        # Global on purpose: the EXIT trap runs after run() has returned.
        BACKEND_PID=$!
        trap 'kill "$BACKEND_PID" 2>/dev/null; wait "$BACKEND_PID" 2>/dev/null' EXIT
        "$BUILD_DIR/out/kivo-backend" --wait-ready --port 54321
    fi
    "$BUILD_DIR/out/kivo" "$@"
}

test_all() {
    deps
    build
    cd "$BUILD_DIR"
    with_keyring ctest --output-on-failure --timeout 600 -j "$(nproc)"
    if ! windows_sdk_complete; then
        echo "windows_app_test and windows_setup_test were skipped: no complete Windows SDK in $WINDOWS_SDK (scripts/kivo.sh windows-sdk builds it, hours on two cores)."
    elif ! grep -q "^KIVO_CROSS_BUILD_WINDOWS_APP:BOOL=ON" "$BUILD_DIR/CMakeCache.txt"; then
        echo "windows_app_test and windows_setup_test were skipped: configure with -DKIVO_CROSS_BUILD_WINDOWS_APP=ON to cross-build and run the Windows app."
    fi
}

# The unit tests (CTest label "unit": no backend, no app library) built with AddressSanitizer
# and UndefinedBehaviorSanitizer; any finding fails the run.
sanitized_unit_tests() {
    local dir="${SANITIZE_BUILD_DIR:-$ROOT/build-sanitize}"
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DKIVO_SANITIZE=address,undefined ${CMAKE_ARGS:-}
    cmake --build "$dir" --target unit_tests
    cd "$dir"
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}" \
        with_keyring ctest -L unit --output-on-failure --timeout 600 -j "$(nproc)"
}

cmd="${1:-}"
shift || true
case "$cmd" in
    run) run "$@" ;;
    test) test_all "$@" ;;
    sanitized-unit-tests) deps; sanitized_unit_tests ;;
    deps) deps ;;
    build) deps; build ;;
    backend) backend "$@" ;;
    windows-sdk) nice -n 10 "$ROOT/scripts/windows-sdk.sh" ;;
    windows) windows ;;
    package) deps; package ;;
    *) echo "usage: $0 run|test|sanitized-unit-tests|deps|build|backend|windows-sdk|windows|package" >&2; exit 2 ;;
esac
