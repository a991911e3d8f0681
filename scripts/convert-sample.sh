#!/usr/bin/env bash
# Builds tonerom and converts the bundled sample: out/tada.nes is the classic run's image,
# out/tada-hifi.nes the hifi run's.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages "${build_packages[@]}"
cmake -S . -B build -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j"$(nproc)" --target tonerom >/dev/null
mkdir -p out
cp samples/tada.wav out/
cd out
../build/tonerom tada
echo "Image: $(pwd)/tada.nes"
# The same sound by the hifi run: resampled, searched for the console, on an MMC3 board.
../build/tonerom --hifi -o tada-hifi tada.wav
echo "Image: $(pwd)/tada-hifi.nes"
