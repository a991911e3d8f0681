#!/usr/bin/env bash
# Builds tonerom and runs every test: unit and process tests, the terminal test in tmux, and the
# player in real emulators, the installed tool, its manual page and its Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages "${build_packages[@]}" libgtest-dev sox tmux mame mednafen python3 \
    groff mandoc man-db dpkg-dev file
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-test -j"$(nproc)"
cd build-test
ctest -j"$(nproc)" --output-on-failure
