#!/usr/bin/env bash
# Draws the launcher's own artwork with ImageMagick and the hub's typeface:
#   banner.png   1800x400 RGBA, the title banner the hub shows at its top
#   icon-64.png  64x64 RGBA, the window icon of both windows
# The colours are the hub's palette (orange, dark orange, cream, the button
# greens). Run from anywhere; it rewrites both files beside this script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
font="$here/../.deps/fredoka/Fredoka_500Medium.ttf"
if [ ! -f "$font" ]; then
  echo "The font is missing: run scripts/fetch_font.sh first." >&2
  exit 1
fi
command -v convert >/dev/null || { echo "ImageMagick's convert is needed." >&2; exit 1; }

orange='#FFA129'      # (1.0, 0.63, 0.16)
dark_orange='#F08714' # (0.94, 0.53, 0.08)
cream='#FFEDCC'       # (1.0, 0.93, 0.8)
outline='#5C2C08'     # deep brown for the lettering's outline
green='#3D9942'       # (0.24, 0.60, 0.26)
green_light='#5CC257' # (0.36, 0.76, 0.34)
green_dark='#21612A'  # (0.13, 0.38, 0.16)
petal='#FFFFFA'
heart='#FFC428'
heart_shine='#FFEC96'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A five-petal flower centred on (x, y) with petal length r, turned by a
# degrees: petals as rotated ellipses, a golden heart with a small shine.
flower() {
  local x=$1 y=$2 r=$3 a=$4 stroke=$5 sw=$6
  local mvg="push graphic-context translate $x,$y rotate $a stroke $stroke stroke-width $sw fill $petal"
  local k
  for k in 0 72 144 216 288; do
    mvg+=" push graphic-context rotate $k translate $(echo "0.62*$r" | bc -l),0"
    mvg+=" ellipse 0,0 $(echo "0.55*$r" | bc -l),$(echo "0.3*$r" | bc -l) 0,360 pop graphic-context"
  done
  mvg+=" fill $heart circle 0,0 $(echo "0.36*$r" | bc -l),0"
  mvg+=" stroke none fill $heart_shine circle $(echo "-0.09*$r" | bc -l),$(echo "-0.09*$r" | bc -l) $(echo "-0.09*$r + 0.14*$r" | bc -l),$(echo "-0.09*$r" | bc -l)"
  mvg+=" pop graphic-context"
  printf '%s' "$mvg"
}

# A leaf: a pointed ellipse turned by a degrees, with a light vein.
leaf() {
  local x=$1 y=$2 len=$3 a=$4 stroke=$5 sw=$6
  printf '%s' "push graphic-context translate $x,$y rotate $a stroke $stroke stroke-width $sw fill $green
    path 'M 0,0 C $(echo "0.35*$len" | bc -l),-$(echo "0.42*$len" | bc -l) $(echo "0.75*$len" | bc -l),-$(echo "0.3*$len" | bc -l) $len,0
          C $(echo "0.75*$len" | bc -l),$(echo "0.3*$len" | bc -l) $(echo "0.35*$len" | bc -l),$(echo "0.42*$len" | bc -l) 0,0 Z'
    stroke $green_light stroke-width $(echo "$sw*0.6" | bc -l) fill none
    line $(echo "0.12*$len" | bc -l),0 $(echo "0.8*$len" | bc -l),0
    pop graphic-context"
}

# ---- banner ---------------------------------------------------------------
W=1800 H=400
title='Project Quillfen'
pt=168
text_x=95   # the title sits a little right of centre to leave room for the flower

# Lettering: a thick brown outline under a warm vertical gradient from cream
# to dark orange, then a thin cream rim inside the outline.
convert -size 1x$H gradient:"$cream"-"$orange" \
        \( -size 1x$H gradient:"$orange"-"$dark_orange" \) -append -resize 1x$H\! \
        "$work/fill.png"
convert -size ${W}x${H} xc:none -font "$font" -pointsize $pt -gravity center \
        -stroke "$outline" -strokewidth 26 -fill "$outline" -annotate +${text_x}+6 "$title" \
        -stroke "$cream" -strokewidth 6 -fill "$cream" -annotate +${text_x}+6 "$title" \
        -stroke none -tile "$work/fill.png" -annotate +${text_x}+6 "$title" \
        "$work/text.png"

# A soft shadow under everything.
art_mvg="$(leaf 200 200 190 140 "$outline" 6) $(leaf 200 200 175 55 "$outline" 6)"
art_mvg+=" $(flower 200 200 118 12 "$outline" 8)"
art_mvg+=" $(flower 1700 112 46 -20 "$outline" 5)"
art_mvg+=" $(flower 1742 178 30 30 "$outline" 4)"
convert -size ${W}x${H} xc:none -draw "$art_mvg" "$work/flowers.png"
convert "$work/text.png" "$work/flowers.png" -compose over -composite "$work/art.png"
convert "$work/art.png" -alpha extract -blur 0x9 -level 0,220% \
        \( +clone -fill black -colorize 100 \) +swap -compose copy_opacity -composite \
        -channel A -evaluate multiply 0.45 +channel "$work/shadow.png"
convert -size ${W}x${H} xc:none "$work/shadow.png" -geometry +6+10 -compose over -composite \
        "$work/art.png" -geometry +0+0 -compose over -composite \
        -define png:color-type=6 PNG32:"$here/banner.png"

# ---- icon -------------------------------------------------------------------
# Drawn at 4x and reduced, for smooth edges at 64x64.
S=256
convert -size 1x$S gradient:"$green_light"-"$green_dark" -resize ${S}x${S}\! "$work/tile.png"
convert -size ${S}x${S} xc:none -fill white -draw "roundrectangle 8,8 247,247 52,52" "$work/mask.png"
convert "$work/tile.png" "$work/mask.png" -compose copy_opacity -composite \
        -fill none -stroke "$green_dark" -strokewidth 10 -draw "roundrectangle 8,8 247,247 52,52" \
        -draw "$(leaf 124 124 128 50 "$green_dark" 6) $(leaf 124 124 122 135 "$green_dark" 6)" \
        -draw "$(flower 124 118 88 0 "#B86A10" 6)" \
        -resize 64x64 -define png:color-type=6 PNG32:"$here/icon-64.png"
echo "wrote $here/banner.png and $here/icon-64.png"
