#!/usr/bin/env bash
# Draws KiVo's icon from the paw tile of the app's splash picture: kivo.exe's icon
# (runner/windows/resources/app_icon.ico, in the seven sizes Windows picks from) and the same sizes
# as PNG files for the Linux desktop's hicolor theme (packaging/linux/icons/<size>x<size>/kivo.png,
# installed by the Debian package). Run it again when the picture changes; the icons are kept in
# the repository so that a build needs no ImageMagick.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SOURCE="$ROOT/assets/images/splash.png"
TARGET="$ROOT/runner/windows/resources/app_icon.ico"
SIZES=(256 128 64 48 32 24 16)

# The tile is the picture's top part; -trim cuts it to the tile's own square.
convert "$SOURCE" -crop 640x390+0+0 +repage -trim +repage -background none -gravity center \
    -extent 360x360 -depth 8 -define icon:auto-resize="$(IFS=,; echo "${SIZES[*]}")" "$TARGET"
identify "$TARGET"

# The ICO's images in the same order as SIZES; -strip leaves out time stamps, so that an
# unchanged picture gives unchanged files.
for i in "${!SIZES[@]}"; do
    size=${SIZES[$i]}
    mkdir -p "$ROOT/packaging/linux/icons/${size}x${size}"
    convert "$TARGET[$i]" -strip "PNG32:$ROOT/packaging/linux/icons/${size}x${size}/kivo.png"
done
identify "$ROOT"/packaging/linux/icons/*/kivo.png
