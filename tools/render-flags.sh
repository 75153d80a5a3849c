#!/usr/bin/env bash
# Renders the language catalogue's flag images into res/flags/, 100 pixels wide.
#
#   tools/render-flags.sh [flag-icons package folder]
#   tools/render-flags.sh --drawn      # only the images drawn here
#
# National and regional flags come from the SVG artwork of the npm package
# flag-icons (MIT licence; its 4:3 artwork, so 100 x 75). Without an argument
# the package is fetched with `npm pack` into a temporary folder. The flags it
# lacks (Friesland, Hejaz 1917) and the two unknown-language images are drawn
# by hand in tools/flags/*.svg. Also writes res/catalogue.qrc, the bundle that
# lists them. Needs rsvg-convert (Debian librsvg2-bin) and ImageMagick's
# convert, which gives the unknown-language images their alpha channel (the
# opaque one would come out of rsvg-convert without one).
set -euo pipefail
cd "$(dirname "$0")/.."
out=res/flags
drawn=tools/flags

package=${1:-}
drawn_only=false
if [ "$package" = --drawn ]; then
  drawn_only=true
elif [ -z "$package" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent flag-icons >/dev/null && tar xzf flag-icons-*.tgz)
  package=$tmp/package
fi
$drawn_only || [ -d "$package/flags/4x3" ] || { echo "no flag-icons package at $package" >&2; exit 1; }

# file name part (after "100px-Flag_of_") : flag-icons code
flags=(
  Albania:al Armenia:am Bosnia_and_Herzegovina:ba Bulgaria:bg Catalonia:es-ct
  Croatia:hr Denmark:dk Estonia:ee Finland:fi France:fr Germany:de Greece:gr
  Hungary:hu Iceland:is India:in Israel:il Italy:it Japan:jp Latvia:lv
  Lithuania:lt Macedonia:mk Malta:mt Norway:no Poland:pl Portugal:pt
  Romania:ro Russia:ru Serbia:rs Slovakia:sk Slovenia:si South_Africa:za
  South_Korea:kr Spain:es Sweden:se Thailand:th Turkey:tr Ukraine:ua
  Vietnam:vn Wales:gb-wls the_Arab_League:arab the_Czech_Republic:cz
  the_Netherlands:nl the_Peoples_Republic_of_China:cn the_Philippines:ph
  the_United_Kingdom:gb
)

mkdir -p "$out"
render() { rsvg-convert --width 100 --keep-aspect-ratio "$1" --output "$2"; }
render_with_alpha() {
  rsvg-convert --width 100 --keep-aspect-ratio "$1" |
    convert - -strip -define png:exclude-chunks=date,time "PNG32:$2"
}

if ! $drawn_only; then
  for pair in "${flags[@]}"; do
    render "$package/flags/4x3/${pair#*:}.svg" "$out/100px-Flag_of_${pair%%:*}.png"
  done
  cp "$package/LICENSE" "$out/LICENSE.flag-icons"
fi
for name in Friesland Hejaz_1917; do
  render "$drawn/$name.svg" "$out/100px-Flag_of_$name.png"
done
for name in UNKNOWN_flag TRANSPARENT_UNKNOWN_flag; do
  render_with_alpha "$drawn/$name.svg" "$out/100px-$name.png"
done

# The bundle lists every image under ":/flags/res/flags/" and the table,
# zlib-compressed, as ":/other/res/languagenames.json".
{
  echo '<!DOCTYPE RCC>'
  echo "<!-- Bundle 2: the language catalogue's table and flag images. Written by tools/render-flags.sh. -->"
  echo '<RCC version="1.0">'
  echo '  <qresource prefix="/other">'
  echo '    <file alias="res/languagenames.json" compression-algorithm="zlib" threshold="0">languagenames.json</file>'
  echo '  </qresource>'
  echo '  <qresource prefix="/flags">'
  for png in "$out"/*.png; do
    name=flags/$(basename "$png")
    echo "    <file alias=\"res/$name\">$name</file>"
  done
  echo '  </qresource>'
  echo '</RCC>'
} > res/catalogue.qrc
echo "$(ls "$out"/*.png | wc -l) flag images in $out"
