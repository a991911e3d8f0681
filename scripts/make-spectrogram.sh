#!/usr/bin/env bash
# Makes doc/spectrogram.png, the README's picture: the spectrogram of a spoken sentence (espeak-ng)
# above that of what the console plays of it, as the hifi run's preview writes it. Needs sox and
# espeak-ng, which it installs as the other scripts do.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages "${build_packages[@]}" sox espeak-ng
cmake -S . -B build -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j"$(nproc)" --target tonerom >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
espeak-ng -v en -s 150 -w "$work/voice.wav" \
    "TONEROM turns a sound recording into a cartridge that plays it on the NES."
build/tonerom --hifi -q -o "$work/voice" --preview "$work/heard.wav" "$work/voice.wav"
# Both at the preview's 48 kHz, side by side as the two channels of one file, so that one
# spectrogram shows them on the same scales (-R: the same dither on every run).
sox -R "$work/voice.wav" -r 48000 "$work/recording.wav"
sox -R -M "$work/recording.wav" "$work/heard.wav" "$work/both.wav"
sox -R "$work/both.wav" -n spectrogram -x 900 -Y 640 -z 90 \
    -t "Above: a recording (espeak-ng). Below: what the NES plays of it (tonerom --hifi)" \
    -c "scripts/make-spectrogram.sh" -o doc/spectrogram.png
echo "Picture: $(pwd)/doc/spectrogram.png"
