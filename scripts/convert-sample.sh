#!/usr/bin/env bash
# Builds tonerom and converts the bundled sample: out/tada.nes is the cartridge image.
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
