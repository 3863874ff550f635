#!/usr/bin/env bash
# Draws the app's pictures in assets/images/ with ImageMagick. Run once after changing it;
# the PNGs are committed, so builds do not need ImageMagick.
set -euo pipefail
out="$(cd "$(dirname "$0")/../.." && pwd)/assets/images"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

teal='#256E72'
dark='#12484B'
light='#F8FAFA'
font='Inter-Bold'

# A paw print centred in a square of the given size and colour.
paw() { # size colour file
    local s=$1 c=$2 f=$3
    convert -size "${s}x${s}" xc:none -fill "$c" \
        -draw "ellipse $((s/2)),$((s*64/100)) $((s*24/100)),$((s*20/100)) 0,360" \
        -draw "ellipse $((s*22/100)),$((s*40/100)) $((s*9/100)),$((s*12/100)) 0,360" \
        -draw "ellipse $((s*39/100)),$((s*24/100)) $((s*9/100)),$((s*12/100)) 0,360" \
        -draw "ellipse $((s*61/100)),$((s*24/100)) $((s*9/100)),$((s*12/100)) 0,360" \
        -draw "ellipse $((s*78/100)),$((s*40/100)) $((s*9/100)),$((s*12/100)) 0,360" \
        "$f"
}

# splash.png: rounded teal badge with a white paw and the wordmark below.
paw 260 white "$tmp/paw_white.png"
convert -size 360x360 xc:none -fill "$teal" -draw "roundrectangle 0,0 359,359 84,84" \
    \( -size 360x360 radial-gradient:'#3E9A9E'-"$teal" \) -compose SrcIn -composite \
    "$tmp/badge.png"
convert "$tmp/badge.png" "$tmp/paw_white.png" -gravity center -geometry +0+8 -composite "$tmp/badge.png"
convert -size 640x560 xc:none "$tmp/badge.png" -gravity north -geometry +0+10 -composite \
    -font "$font" -pointsize 120 -fill "$dark" -gravity south -annotate +0+10 'KiVo' \
    "$out/splash.png"

# back.png: login background, a soft teal wash with scattered faint paw prints.
paw 140 'rgba(37,110,114,0.10)' "$tmp/paw_faint.png"
convert -size 780x1688 gradient:'#DDEFEF'-"$light" "$tmp/back.png"
for spot in "60,120,-20" "520,260,15" "230,520,-35" "600,760,25" "80,980,10" "420,1180,-15" "150,1440,30" "560,1520,-25"; do
    IFS=, read -r x y r <<< "$spot"
    convert "$tmp/paw_faint.png" -background none -rotate "$r" "$tmp/p.png"
    convert "$tmp/back.png" "$tmp/p.png" -geometry "+$x+$y" -composite "$tmp/back.png"
done
cp "$tmp/back.png" "$out/back.png"

# Tags: a round metal disc with its ring hole; the front carries a QR-like face, the back an
# engraved text. Two finishes: steel and gold.
disc() { # inner outer highlight file
    convert \( -size 600x600 radial-gradient:"$3"-"$1" \) \
        \( -size 600x600 xc:black -fill white -draw "circle 300,320 300,48" \
           -fill white -draw "circle 300,92 300,66" -fill black -draw "circle 300,92 300,76" \) \
        -alpha off -compose CopyOpacity -composite -compose Over \
        -fill none -stroke "$2" -strokewidth 10 -draw "circle 300,320 300,53" \
        -fill none -stroke "$2" -strokewidth 6 -draw "circle 300,92 300,73" \
        "$4"
}
qr_face() { # colour file
    local c=$1 f=$2
    # Finder squares in three corners and a fixed scatter of modules: decorative only.
    convert -size 200x200 xc:white -fill "$c" \
        -draw "rectangle 0,0 59,59" -draw "rectangle 140,0 199,59" -draw "rectangle 0,140 59,199" \
        -fill white -draw "rectangle 10,10 49,49" -draw "rectangle 150,10 189,49" -draw "rectangle 10,150 49,189" \
        -fill "$c" -draw "rectangle 20,20 39,39" -draw "rectangle 160,20 179,39" -draw "rectangle 20,160 39,179" \
        -draw "rectangle 80,10 99,29" -draw "rectangle 100,40 119,59" -draw "rectangle 70,70 89,89" \
        -draw "rectangle 110,80 129,99" -draw "rectangle 150,80 169,99" -draw "rectangle 180,110 199,129" \
        -draw "rectangle 80,110 99,129" -draw "rectangle 120,130 139,149" -draw "rectangle 150,150 169,169" \
        -draw "rectangle 90,160 109,179" -draw "rectangle 170,180 199,199" -draw "rectangle 70,180 89,199" \
        -draw "rectangle 10,80 29,99" -draw "rectangle 40,100 59,119" -draw "rectangle 130,170 149,189" \
        "$f"
}
make_tag() { # inner outer highlight ink front back
    disc "$1" "$2" "$3" "$tmp/disc.png"
    qr_face "$4" "$tmp/qr.png"
    convert "$tmp/qr.png" -bordercolor white -border 12 \
        \( +clone -alpha extract -draw "fill black polygon 0,0 0,18 18,0 fill white circle 18,18 18,0" \
           \( +clone -flip \) -compose Multiply -composite \( +clone -flop \) -compose Multiply -composite \) \
        -alpha off -compose CopyOpacity -composite "$tmp/qr_round.png"
    convert "$tmp/disc.png" "$tmp/qr_round.png" -gravity center -geometry +0+10 -compose Over -composite \
        -font "$font" -pointsize 40 -fill "$4" -gravity center -annotate +0+172 'KiVo' "$5"
    convert "$tmp/disc.png" -font "$font" -fill "$4" -gravity center \
        -pointsize 34 -annotate +0-40 'SCAN ME' \
        -pointsize 58 -annotate +0+20 'KiVo' \
        -font Inter-Medium -pointsize 24 -annotate +0+90 'If found, scan the QR code' \
        -pointsize 24 -annotate +0+124 'to reach my family' "$6"
}
make_tag '#AEB4B8' '#8A9196' '#F4F6F7' '#2B3236' "$out/kivo_tag_front.png" "$out/kivo_tag_back.png"
make_tag '#C9A227' '#A9861C' '#FFF1B8' '#4A3A0A' "$out/face-gold.png" "$out/back-gold.png"

# Eight bits per channel: ImageMagick writes sixteen from a gradient, and such a PNG is four
# times the size and decodes several times slower (the splash picture is on the way to the
# first frame).
for picture in "$out"/*.png; do
    convert "$picture" -depth 8 "$picture"
done
echo "pictures written to $out"
