#!/usr/bin/env bash
# Unpacks Nestopia's libretro core (Debian package libretro-nestopia) and the libretro header
# (retroarch-dev) into build-deps/libretro, where the emulator tests' CMake looks for them. The
# packages are downloaded and unpacked, not installed: installing the core pulls in RetroArch
# (about 620 MiB), and the tests' own front end needs only the core file and the header.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=build-deps/libretro
if [ -n "$(find "$dest" -name nestopia_libretro.so 2>/dev/null)" ] &&
    [ -n "$(find "$dest" -name libretro.h 2>/dev/null)" ]; then
    exit 0
fi
download=$(mktemp -d)
trap 'rm -rf "$download"' EXIT
# apt-get fetches as the _apt user when that user may write the folder.
chown _apt "$download" 2>/dev/null || true
if ! (cd "$download" && apt-get download -q libretro-nestopia retroarch-dev >/dev/null); then
    [ "$(id -u)" -eq 0 ] || { echo "apt-get download libretro-nestopia retroarch-dev failed" >&2; exit 1; }
    apt-get update -qq
    (cd "$download" && apt-get download -q libretro-nestopia retroarch-dev >/dev/null)
fi
rm -rf "$dest"
mkdir -p "$dest"
for package in "$download"/*.deb; do
    dpkg-deb -x "$package" "$dest"
done
echo "libretro core and header in $dest" >&2
