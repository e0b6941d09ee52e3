#!/usr/bin/env bash
# Builds norvane-desk.ico from our artwork with icoutils: 16, 32 and 48 pixels
# at 4, 8 and 32 bits per pixel, and 128 pixels at 32 bits.
#   packaging/windows/make-icon.sh [output.ico]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/norvane-desk.ico}
frames=$(mktemp -d)
trap 'rm -rf "$frames"' EXIT

/usr/bin/python3 "$here/../../images/make-images.py" --ico-frames "$frames" >/dev/null

# -b fixes the bit depth of the frames that follow it; the 4- and 8-bit frames
# are palette images with at most 16 and 256 colours.
args=()
for size in 16 32 48; do
  for bits in 4 8 32; do
    args+=(-b "$bits" "$frames/icon-$size-${bits}bit.png")
  done
done
args+=(-b 32 "$frames/icon-128-32bit.png")
icotool -c -o "$out" "${args[@]}"
