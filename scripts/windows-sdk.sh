#!/usr/bin/env bash
# Builds the Windows SDK that the MinGW-w64 build of KiVo links against: Qt 6.4.2 (base, image
# formats, SVG, WebSockets), QCoro, QtKeychain, zxing-cpp and the QR code generator, all from
# source, into a prefix outside the checkout.
#   scripts/kivo.sh windows-sdk           (KIVO_WINDOWS_SDK overrides ~/.cache/kivo/windows-sdk)
# Qt base, Qt image formats and the QR code generator come from Debian's source packages; the rest
# from the pinned archives in third_party/, checked against third_party/SHA256SUMS. Idempotent:
# every finished component leaves a stamp, and a complete prefix is left alone.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PREFIX="${KIVO_WINDOWS_SDK:-$HOME/.cache/kivo/windows-sdk}"
WORK="${KIVO_WINDOWS_SDK_WORK:-$PREFIX-work}"
STAMPS="$PREFIX/share/kivo-sdk"
TOOLCHAIN="$ROOT/cmake/mingw-w64-x86_64.cmake"
HOST_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)/cmake"   # Debian's Qt 6.4.2 host tools
JOBS="${KIVO_SDK_JOBS:-$(nproc)}"
COMPONENTS=(qtbase qtimageformats qtsvg qtwebsockets qcoro qtkeychain zxing qrcodegen)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

log() { printf '\n== windows-sdk: %s\n' "$*"; }

sdk_complete() {
    local c
    for c in "${COMPONENTS[@]}"; do [ -f "$STAMPS/$c.done" ] || return 1; done
}

ensure_packages() {
    local wanted=(g++-mingw-w64-x86-64-posix cmake ninja-build ccache dpkg-dev qt6-base-dev qt6-base-dev-tools)
    local missing=() p
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# apt-get source needs a deb-src entry; add one for the archive this machine already uses.
ensure_deb_src() {
    if apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -q '^Sources$'; then
        return
    fi
    log "adding a deb-src entry for Debian 12"
    as_root tee /etc/apt/sources.list.d/kivo-sources.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    as_root apt-get update -qq
}

# Unpacks Debian's source package $1 (patches applied) into $WORK/src and prints its folder.
debian_source() {
    local pkg="$1" dir
    mkdir -p "$WORK/src"
    dir=$(find "$WORK/src" -maxdepth 1 -type d -name "$pkg-[0-9]*" | head -1)
    if [ -z "$dir" ]; then
        ensure_deb_src >&2
        (cd "$WORK/src" && apt-get source -qq "$pkg" >&2)
        dir=$(find "$WORK/src" -maxdepth 1 -type d -name "$pkg-[0-9]*" | head -1)
    fi
    [ -n "$dir" ] || { echo "windows-sdk: no source for $pkg" >&2; exit 1; }
    echo "$dir"
}

# Unpacks the upstream tarball of Debian's source package $1 into $WORK/src and prints its folder.
# Only the .orig tarball is fetched (checked against the SHA-256 the archive's index gives), for a
# package whose Debian part is of no use here or missing from the mirror.
debian_orig_source() {
    local pkg="$1" dir
    mkdir -p "$WORK/src"
    dir=$(find "$WORK/src" -maxdepth 1 -type d -iname "$pkg-[0-9]*" | head -1)
    if [ -z "$dir" ]; then
        ensure_deb_src >&2
        local uri file sum
        read -r uri file _ sum < <(apt-get source --print-uris -qq "$pkg" | tr -d "'" | grep '\.orig\.tar\.')
        [ -n "$uri" ] || { echo "windows-sdk: no upstream tarball for $pkg" >&2; exit 1; }
        /usr/lib/apt/apt-helper download-file "$uri" "$WORK/src/$file" "$sum" >&2
        tar -xf "$WORK/src/$file" -C "$WORK/src"
        dir=$(find "$WORK/src" -maxdepth 1 -type d -iname "$pkg-[0-9]*" | head -1)
    fi
    [ -n "$dir" ] || { echo "windows-sdk: no source for $pkg" >&2; exit 1; }
    echo "$dir"
}

# Unpacks the pinned archive third_party/$1.tar.gz after checking its SHA-256 sum.
pinned_source() {
    local name="$1"
    mkdir -p "$WORK/src"
    if [ ! -d "$WORK/src/$name" ]; then
        (cd "$ROOT/third_party" && grep " $name.tar.gz\$" SHA256SUMS | sha256sum --check --quiet) \
            || { echo "windows-sdk: third_party/$name.tar.gz does not match its SHA-256 sum" >&2; exit 1; }
        tar -xzf "$ROOT/third_party/$name.tar.gz" -C "$WORK/src"
    fi
    echo "$WORK/src/$name"
}

# cmake_component <stamp> <source> <toolchain> [cmake options...]: configure, build, install
# (stripped) and stamp.
cmake_component() {
    local stamp="$1" src="$2" toolchain="$3"
    shift 3
    if [ -f "$STAMPS/$stamp.done" ]; then return; fi
    log "$stamp"
    local build="$WORK/build/$stamp"
    cmake -S "$src" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
        "$@"
    cmake --build "$build" -j "$JOBS"
    cmake --install "$build" --strip
    mkdir -p "$STAMPS"
    touch "$STAMPS/$stamp.done"
}

build_sdk() {
    local qt_toolchain="$PREFIX/lib/cmake/Qt6/qt.toolchain.cmake"

    # Shared Qt with Windows' own TLS (Schannel); no SQL, OpenGL or D-Bus, which the app does
    # not use on Windows. Debian's +dfsg tarball lacks wintab.h, hence no tablet events.
    cmake_component qtbase "$(debian_source qt6-base)" "$TOOLCHAIN" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$HOST_CMAKE_DIR" -DBUILD_SHARED_LIBS=ON \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
        -DFEATURE_sql=OFF -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_dbus=OFF \
        -DFEATURE_tabletevent=OFF -DINPUT_openssl=no -DFEATURE_schannel=ON

    local qt_addon=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$HOST_CMAKE_DIR" -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF)
    cmake_component qtimageformats "$(debian_source qt6-imageformats)" "$qt_toolchain" "${qt_addon[@]}"
    cmake_component qtsvg "$(pinned_source qtsvg-6.4.2)" "$qt_toolchain" "${qt_addon[@]}"
    cmake_component qtwebsockets "$(pinned_source qtwebsockets-6.4.2)" "$qt_toolchain" "${qt_addon[@]}" \
        -DFEATURE_qtwebsockets_qml=OFF

    cmake_component qcoro "$(pinned_source qcoro-0.8.0)" "$qt_toolchain" \
        -DUSE_QT_VERSION=6 -DBUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF \
        -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QTQUICK=OFF -DQCORO_WITH_QML=OFF
    cmake_component qtkeychain "$(pinned_source qtkeychain-0.13.2)" "$qt_toolchain" \
        -DBUILD_WITH_QT6=ON -DBUILD_TRANSLATIONS=OFF -DBUILD_TEST_APPLICATION=OFF
    cmake_component zxing "$(pinned_source zxing-cpp-1.4.0)" "$TOOLCHAIN" \
        -DBUILD_SHARED_LIBS=ON -DBUILD_EXAMPLES=OFF -DBUILD_BLACKBOX_TESTS=OFF \
        -DBUILD_UNIT_TESTS=OFF -DBUILD_PYTHON_MODULE=OFF

    build_qrcodegen
}

# The QR code generator ships a Makefile only; its C++ part is one source file, built here as a
# static library with the pkg-config file the app looks for (qrcodegencpp), as on Debian.
build_qrcodegen() {
    if [ -f "$STAMPS/qrcodegen.done" ]; then return; fi
    log "qrcodegen"
    local src
    src="$(debian_orig_source qr-code-generator)/cpp"
    local out="$WORK/build/qrcodegen"
    mkdir -p "$out" "$PREFIX/include/qrcodegen" "$PREFIX/lib/pkgconfig"
    ccache x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -c "$src/qrcodegen.cpp" -o "$out/qrcodegen.o"
    rm -f "$PREFIX/lib/libqrcodegencpp.a"
    x86_64-w64-mingw32-ar rcs "$PREFIX/lib/libqrcodegencpp.a" "$out/qrcodegen.o"
    cp "$src/qrcodegen.hpp" "$PREFIX/include/qrcodegen/"
    cat >"$PREFIX/lib/pkgconfig/qrcodegencpp.pc" <<EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: qrcodegencpp
Description: QR Code generator library in C++
Version: 1.8.0
Libs: -L\${libdir} -lqrcodegencpp
Cflags: -I\${includedir}
EOF
    mkdir -p "$STAMPS"
    touch "$STAMPS/qrcodegen.done"
}

if sdk_complete; then
    echo "windows-sdk: complete in $PREFIX; nothing to do."
    exit 0
fi
# One build at a time: a second start (e.g. scripts/kivo.sh windows while the SDK is still being
# built) waits for the first instead of building into the same folders beside it.
mkdir -p "$(dirname "$WORK")"
exec 9>"$WORK.lock"
if ! flock -n 9; then
    echo "windows-sdk: another build of the SDK is running; waiting for it to end"
    flock 9
    if sdk_complete; then
        echo "windows-sdk: complete in $PREFIX; nothing to do."
        exit 0
    fi
fi
ensure_packages
start=$(date +%s)
build_sdk
echo "windows-sdk: built in $(( ($(date +%s) - start) / 60 )) minutes into $PREFIX"
