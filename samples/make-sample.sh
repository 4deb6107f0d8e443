#!/usr/bin/env bash
# Recreates sample.raw: about five seconds of mono 16-bit signed little-endian PCM at 22050 Hz,
# a spoken sentence followed by a plucked melody. Needs espeak-ng and sox (Debian packages).
# The result is committed, so the demo itself needs neither.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

espeak-ng -s 150 -w "$work/speech.wav" "This recording is shaped by five small programs."
sox "$work/speech.wav" -r 22050 -c 1 -b 16 "$work/speech22.wav"
notes=(E4 G4 A4 B4 D5 B4 A4 G4)
for i in "${!notes[@]}"; do
  sox -n -r 22050 -c 1 -b 16 "$work/note$i.wav" synth 0.3 pluck "${notes[$i]}" vol 0.6
done
sox "$work/speech22.wav" "$work"/note{0..7}.wav "$work/all.wav"
sox "$work/all.wav" -t raw -e signed-integer -b 16 -L -r 22050 -c 1 sample.raw
echo "sample.raw: $(stat -c %s sample.raw) bytes, mono, 16-bit, 22050 Hz"
