#!/usr/bin/env bash
# Builds tonerom and runs every test: unit and process tests, the terminal test in tmux, and the
# player in real emulators, the installed tool, its manual page and its Debian package; then the
# same suite built with AddressSanitizer and UndefinedBehaviorSanitizer, and a minute of fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages "${build_packages[@]}" libgtest-dev sox libsox-fmt-base libsox-fmt-mp3 opus-tools \
    tmux mame mednafen python3 groff mandoc man-db dpkg-dev file binutils clang-14 libclang-rt-14-dev \
    xvfb xdotool fceux espeak-ng libgme-dev
# Nestopia's libretro core and header for the emulator tests; without them those tests fail
# and name the package.
bash scripts/fetch-libretro.sh || echo "Nestopia's libretro core was not fetched" >&2
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTONEROM_ASSERTS=ON >/dev/null
cmake --build build-test -j"$(nproc)"
(cd build-test && ctest -j"$(nproc)" --output-on-failure)

# The emulator tests run the player, not the program, so the sanitizer build leaves them out.
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTONEROM_SANITIZE=ON \
    -DTONEROM_ASSERTS=ON >/dev/null
cmake --build build-sanitize -j"$(nproc)"
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest -j"$(nproc)" --output-on-failure -LE emulator)

bash fuzz/run.sh 60
