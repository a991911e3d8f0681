#!/usr/bin/env bash
# The binary of the Debian package, unpacked and run from a folder of its own with no
# "tonerom.dat", converts the bundled sample into a whole image, and with --hifi a FLAC file
# (so the audio libraries it depends on are found and read it).
# Usage: packaged_run_test.sh PACKAGE_DIR SOURCE_DIR (PACKAGE_DIR as package_test.sh left it)
set -euo pipefail
dir=$(realpath "$1")
source=$(realpath "$2")
. "$source/tests/install/image_checks.sh"
debs=("$dir"/tonerom_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single .deb in $dir: ${debs[*]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/tonerom-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "${debs[0]}" "$work/tree"
convert_sample "$work/tree/usr/bin/tonerom" "$work/session" "$source/samples/tada.wav"
check_image "$work/session/tada.nes" "$work/session/tada.snd"
sox -n -r 44100 -b 16 -c 2 "$work/session/bell.flac" synth 1 sine 440 vol 0.5
"$work/tree/usr/bin/tonerom" --hifi -q --mapper 17 "$work/session/bell.flac" ||
    fail "the packaged tonerom --hifi exited $?"
check_image "$work/session/bell.nes" "$work/session/bell.snd"
echo "$(basename "${debs[0]}"): its binary made complete images of $(stat -c %s "$work/session/tada.nes")" \
    "and, from FLAC, $(stat -c %s "$work/session/bell.nes") bytes"
