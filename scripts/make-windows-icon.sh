#!/usr/bin/env bash
# Draws kivo.exe's icon (runner/windows/resources/app_icon.ico) from the paw tile of the app's
# splash picture, in the seven sizes Windows picks from. Run it again when the picture changes;
# the icon is kept in the repository so that a Windows build needs no ImageMagick.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SOURCE="$ROOT/assets/images/splash.png"
TARGET="$ROOT/runner/windows/resources/app_icon.ico"

# The tile is the picture's top part; -trim cuts it to the tile's own square.
convert "$SOURCE" -crop 640x390+0+0 +repage -trim +repage -background none -gravity center \
    -extent 360x360 -depth 8 -define icon:auto-resize=256,128,64,48,32,24,16 "$TARGET"
identify "$TARGET"
