#!/usr/bin/env bash
# Generates everything the demo scene needs from the project's own tools; nothing is
# downloaded. Usage: demo/make_assets.sh BUILD_DIR [OUT_DIR]   (OUT_DIR defaults to demo/out)
# BUILD_DIR may also be an install prefix (the tools in PREFIX/bin), e.g. /usr.
#
#   demoassets     animated .mqo clips, their textures and alpha map, message bases,
#                  marker designs and the desk background
#   patternmaker   a pattern file for each marker design
#   markerprinter  printable marker pictures (80 mm at 300 dpi) to try with a real camera
#   camparam       the camera parameter file of the synthetic camera
#   scenerender    the video of the markers on the desk (demo/scene.txt), with its ground truth
#   iconv          the command script in code page 932, the protocol's encoding
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: make_assets.sh BUILD_DIR|PREFIX [OUT_DIR]}" && pwd)
out=${2:-$here/out}
mkdir -p "$out"
out=$(cd "$out" && pwd)

tool() {
    local found
    found=$(find "$build/tools" "$build/bin" -maxdepth 2 -type f -name "$1" -perm -u+x 2>/dev/null | head -n1 || true)
    [ -n "$found" ] || { echo "make_assets: tool $1 is not built in $build" >&2; exit 1; }
    echo "$found"
}

"$(tool demoassets)" "$out" >/dev/null
mkdir -p "$out/patterns" "$out/print"
for design in kestrel plover arrow; do
    "$(tool patternmaker)" "$out/designs/$design.png" -o "$out/patterns/$design.patt" >/dev/null
    "$(tool markerprinter)" "$out/designs/$design.png" --output "$out/print/$design.png" --size 80 --dpi 300 >/dev/null
done
# A 640 x 480 camera with a 640-pixel focal length and a little barrel distortion.
"$(tool camparam)" make --size 640x480 --focal 640 --centre 319.5,239.5 --distortion 319.5,239.5,30,1 \
    -o "$out/camera_para.dat" >/dev/null

# The scene script names its pictures relative to its own folder: render from a copy in OUT_DIR.
sed 's#out/##' "$here/scene.txt" > "$out/scene.txt"
# Rendering takes a while: it is done again only when what goes into the video has changed.
stamp=$(cat "$out/scene.txt" "$out/camera_para.dat" "$out/background.png" "$out"/designs/*.png | md5sum | cut -d' ' -f1)
if [ ! -s "$out/scene.avi" ] || [ "$(cat "$out/scene.stamp" 2>/dev/null)" != "$stamp" ]; then
    rm -f "$out/scene.stamp"
    "$(tool scenerender)" --camera "$out/camera_para.dat" --script "$out/scene.txt" -o "$out/scene.avi" \
        --supersample 2 >/dev/null
    echo "$stamp" > "$out/scene.stamp"
fi

# The script for Plover in code page 932; every counted text must match its byte count.
iconv -f UTF-8 -t CP932 "$here/script.txt" > "$out/script.txt"
LC_ALL=C grep -a -o '1[03][SF][GT]/[0-9]* [^/]*/' "$out/script.txt" | while IFS= read -r cmd; do
    declared=$(printf '%s' "$cmd" | LC_ALL=C sed -E 's#^[^/]*/0*([0-9]+) .*#\1#')
    text=$(printf '%s' "$cmd" | LC_ALL=C sed -E 's#^[^/]*/[0-9]+ (.*)/$#\1#')
    if [ "$declared" != "$(printf '%s' "$text" | wc -c)" ]; then
        echo "make_assets: a text length in script.txt is wrong: $(printf '%s' "$cmd" | iconv -f CP932 -t UTF-8)" >&2
        exit 1
    fi
done
echo "make_assets: demo scene ready in $out"
