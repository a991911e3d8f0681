#!/usr/bin/env bash
# Installs the material of the fidelity benchmark, builds it and runs it (its arguments passed
# on): voices of espeak-ng and alsa-utils, the freedesktop and Oxygen sound themes, Hydrogen's
# drum kits, Neverball's game music and a piece of Asterisk's hold music, none of it made here.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages "${build_packages[@]}" "${fidelity_material[@]}"
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target tonerom_bench_fidelity >/dev/null
build-bench/bench/tonerom_bench_fidelity "$@"
