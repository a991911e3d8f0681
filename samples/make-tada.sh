#!/usr/bin/env bash
# Makes samples/tada.wav: a plucked G-C-E "ta-da", 22050 Hz, 8-bit mono, about 1.3 seconds.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -n -r 22050 -b 8 -c 1 "$tmp/1.wav" synth 0.16 pluck G4 fade 0 0.16 0.04
sox -n -r 22050 -b 8 -c 1 "$tmp/2.wav" synth 0.16 pluck C5 fade 0 0.16 0.04
sox -n -r 22050 -b 8 -c 1 "$tmp/3.wav" synth 1.0 pluck E5 pluck C5 remix 1,2 fade 0 1.0 0.7
sox "$tmp/1.wav" "$tmp/2.wav" "$tmp/3.wav" -r 22050 -b 8 -c 1 tada.wav norm -3
