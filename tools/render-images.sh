#!/usr/bin/env bash
# Renders the application's compiled-in images into res/ and writes
# res/application.qrc, the bundle that lists them.
#
#   tools/render-images.sh
#
# Every picture is drawn for this project in tools/images/*.svg (the Frisian
# flag reuses tools/flags/Friesland.svg); the wait animation's twelve frames
# are drawn below. Needs rsvg-convert (Debian librsvg2-bin), ImageMagick's
# convert and the DejaVu fonts (fonts-dejavu-core) for the splash screen's text.
# The output carries no time stamps, so a second run writes the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
drawn=tools/images
out=res
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# PNG with an alpha channel (also for opaque pictures, which rsvg-convert
# would otherwise write without one) and without time stamps.
png() { # svg width height output
  rsvg-convert --width "$2" --height "$3" "$1" --output "$tmp/render.png"
  convert "$tmp/render.png" -strip -define png:exclude-chunks=date,time "PNG32:$4"
}
gif() { # svg width height output
  rsvg-convert --width "$2" --height "$3" "$1" --output "$tmp/render.png"
  convert "$tmp/render.png" -strip +dither "$4"
}
with_keyboard() { # frame svg -> frame with the keyboard spliced in
  sed -e "/<!--KEYBOARD-->/{r $drawn/keyboard-part.svg" -e 'd}' "$1" > "$tmp/$(basename "$1")"
  echo "$tmp/$(basename "$1")"
}

gif "$drawn/flag_red.svg" 16 16 "$out/flag_red.gif"
gif "$drawn/flag_green.svg" 16 16 "$out/flag_green.gif"
png "$drawn/k-icon.svg" 16 16 "$out/k-icon-16x16.png"
png "$drawn/k-icon.svg" 32 32 "$out/k-icon-32x32.png"
png "$(with_keyboard "$drawn/splash.svg")" 640 421 "$out/splash.png"
png "$drawn/k-logo.svg" 121 102 "$out/k.png"
png "$drawn/viking.svg" 420 600 "$out/viking.png"
gif tools/flags/Friesland.svg 325 217 "$out/FrieseVlag.gif"
gif "$drawn/friesland-heart.svg" 42 24 "$out/FrieseVlagHeart.gif"
png "$drawn/petals.svg" 97 95 "$out/petals.png"
rsvg-convert --width 400 --height 243 "$(with_keyboard "$drawn/photo.svg")" --output "$tmp/photo.png"
convert "$tmp/photo.png" -strip -quality 90 -sampling-factor 4:2:0 "$out/kordalis zorbel.jpg"

# The wait indicator: twelve dots on a ring, the bright one a step further
# round in each frame, the others fading behind it. 80 ms a frame, looping.
frames=()
for frame in $(seq 0 11); do
  {
    echo '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">'
    for dot in $(seq 0 11); do
      age=$(( (frame - dot + 12) % 12 ))
      shade=$(( 40 + age * 16 ))
      printf '<circle cx="16" cy="4" r="2.6" fill="rgb(%d,%d,%d)" transform="rotate(%d 16 16)"/>\n' \
        "$shade" "$(( shade + 30 > 255 ? 255 : shade + 30 ))" 255 $(( dot * 30 ))
    done
    echo '</svg>'
  } > "$tmp/wait-$frame.svg"
  rsvg-convert --width 32 --height 32 "$tmp/wait-$frame.svg" --output "$tmp/wait-$frame.png"
  frames+=("$tmp/wait-$frame.png")
done
convert -delay 8 -loop 0 -dispose background "${frames[@]}" -strip +dither "$out/wait.gif"

# The bundle: ":/<prefix>/res/<file>" for every image, stored uncompressed.
entry() { echo "    <file alias=\"res/$1\">$1</file>"; }
{
  echo '<!DOCTYPE RCC>'
  echo "<!-- Bundle 1: the application's images. Written by tools/render-images.sh. -->"
  echo '<RCC version="1.0">'
  echo '  <qresource prefix="/icons">'
  for f in flag_red.gif flag_green.gif k-icon-16x16.png k-icon-32x32.png; do entry "$f"; done
  echo '  </qresource>'
  echo '  <qresource prefix="/animations">'
  entry wait.gif
  echo '  </qresource>'
  echo '  <qresource prefix="/images">'
  for f in splash.png k.png viking.png FrieseVlag.gif FrieseVlagHeart.gif "kordalis zorbel.jpg" \
           petals.png; do entry "$f"; done
  echo '  </qresource>'
  echo '</RCC>'
} > "$out/application.qrc"
echo "12 images in $out"
