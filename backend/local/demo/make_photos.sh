#!/usr/bin/env bash
# Draws the three demo pet photos (dog, cat, bird) with ImageMagick, each named after its pet id
# (the backend stores photos/<name> as "<demo user id>/<name>"). The JPEGs are committed;
# run this only to change them.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/photos"

# Luna, a golden dog: round head, floppy ears, tongue.
convert -size 480x480 gradient:'#bfe3ff'-'#e9f6ff' \
  -fill '#8fcf6f' -draw 'rectangle 0,400 480,480' \
  -fill '#a8662f' -draw 'ellipse 130,200 55,110 0,360' -draw 'ellipse 350,200 55,110 0,360' \
  -fill '#e0a458' -draw 'circle 240,250 240,100' \
  -fill '#f6dcb3' -draw 'ellipse 240,310 85,65 0,360' \
  -fill '#ffffff' -draw 'circle 190,220 190,192' -draw 'circle 290,220 290,192' \
  -fill '#2b1d14' -draw 'circle 194,224 194,208' -draw 'circle 294,224 294,208' \
  -draw 'ellipse 240,285 28,20 0,360' \
  -stroke '#2b1d14' -strokewidth 5 -fill none -draw "path 'M 205,300 Q 222,325 240,300 Q 258,325 275,300'" \
  -stroke none -fill '#e85d75' -draw 'ellipse 240,338 16,22 0,180' \
  -quality 82 -strip de000000-0000-4000-8000-000000000001.jpg

# Milo, a grey tabby cat: pointed ears, stripes, whiskers.
convert -size 480x480 gradient:'#ffe1c9'-'#fff4ea' \
  -fill '#8c8c96' -draw 'polygon 120,200 150,60 230,150' -draw 'polygon 360,200 330,60 250,150' \
  -fill '#f2b8c6' -draw 'polygon 140,180 155,95 205,150' -draw 'polygon 340,180 325,95 275,150' \
  -fill '#9d9da8' -draw 'ellipse 240,260 150,130 0,360' \
  -fill '#6e6e78' -draw 'rectangle 232,135 248,190' -draw 'rectangle 200,145 214,185' -draw 'rectangle 266,145 280,185' \
  -fill '#e9e9ee' -draw 'ellipse 240,310 70,50 0,360' \
  -fill '#c8e86b' -draw 'ellipse 185,240 24,28 0,360' -draw 'ellipse 295,240 24,28 0,360' \
  -fill '#1d1d22' -draw 'ellipse 185,240 7,22 0,360' -draw 'ellipse 295,240 7,22 0,360' \
  -fill '#e87a90' -draw 'polygon 226,288 254,288 240,304' \
  -stroke '#3a3a42' -strokewidth 3 -draw 'line 120,300 200,305' -draw 'line 120,325 200,315' \
  -draw 'line 360,300 280,305' -draw 'line 360,325 280,315' \
  -quality 82 -strip de000000-0000-4000-8000-000000000002.jpg

# Kiwi, a green budgie on a branch.
convert -size 480x480 gradient:'#d9f2e6'-'#f4fbf7' \
  -fill '#7a5230' -draw 'rectangle 40,380 440,400' \
  -fill '#6cc24a' -draw 'ellipse 240,280 105,125 0,360' \
  -fill '#4e9a35' -draw 'ellipse 300,300 55,95 20,360' \
  -fill '#f7e36b' -draw 'circle 240,170 240,95' \
  -fill '#ffffff' -draw 'circle 215,160 215,138' \
  -fill '#1b1b1b' -draw 'circle 218,162 218,150' \
  -fill '#f08a24' -draw 'polygon 250,185 290,195 255,215' \
  -fill '#3d7fd9' -draw 'circle 205,205 205,195' \
  -fill '#f08a24' -draw 'rectangle 215,395 225,405' -draw 'rectangle 255,395 265,405' \
  -quality 82 -strip de000000-0000-4000-8000-000000000003.jpg
