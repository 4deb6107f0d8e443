#!/usr/bin/env bash
# Renders the spectrograms that the README shows: the demo sample before and after each program, and the
# layers that pcmbands splits it into. Runs the demo (samples/demo.sh) into a scratch folder first, so the
# pictures show exactly what `make demo` writes. Needs sox. Writes docs/pictures/*.png.
#
#   PCM_BIN   where the built programs are (default: build/bin)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
pictures="$here/pictures"
command -v sox >/dev/null || { echo "make-pictures: sox is needed (apt-get install sox)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
PCM_BIN=${PCM_BIN:-$top/build/bin} PCM_DEMO="$work" bash "$top/samples/demo.sh" >/dev/null
mkdir -p "$pictures"

raw=(-t raw -r 22050 -e signed-integer -b 16 -c 1 -L)
# Monochrome on white, 60 pixels a second (so a longer result is a wider picture), few grey levels: small PNGs.
look=(-X 60 -z 90 -q 24 -m -l)

render() {  # render PICTURE TITLE COMMENT FILE...: one panel per file, top to bottom
  local picture=$1 title=$2 comment=$3
  shift 3
  local inputs=()
  for file in "$@"; do inputs+=("${raw[@]}" "$work/$file"); done
  local merge=()
  [ $# -gt 1 ] && merge=(-M)
  local rows=129
  [ $# -gt 1 ] && rows=65
  sox "${merge[@]}" "${inputs[@]}" -n spectrogram "${look[@]}" -y "$rows" -t "$title" -c "$comment" \
    -o "$pictures/$picture.png"
  echo "  docs/pictures/$picture.png  $(stat -c %s "$pictures/$picture.png") bytes"
}

echo "Rendering into docs/pictures:"
render sample  "sample.raw: the input"         "speech, then a plucked melody"              sample.raw
render smooth  "pcmsmooth -z 40"                "cycles under 40 bytes flattened"             smooth.raw
render detail  "pcmdetail -z 40"                "only the cycles under 40 bytes"              detail.raw
render gain    "pcmgain -a 0.5"                 "loudness evened out over 1000-byte blocks"   gain.raw
render stretch "pcmstretch -C 1"                "every cycle twice: twice as long, same pitch" stretch.raw
render bands   "pcmbands -l 3 -c 1: cut0, cut1, cut2, output2 (top to bottom)" \
               "the four layers add up to the input" cut0.raw cut1.raw cut2.raw output2.raw
