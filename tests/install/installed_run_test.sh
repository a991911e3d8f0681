#!/usr/bin/env bash
# The tool installed into a DESTDIR: the files land where a Debian system looks for them, and the
# installed binary, run from a folder that has nothing to do with the build and holds no
# "tonerom.dat", converts the bundled sample into a whole image with its built-in player. A
# "tonerom.dat" in the current folder still takes the player's place.
# Usage: installed_run_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
. "$source/tests/install/image_checks.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/tonerom-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" ||
    fail "cmake --install: $(cat "$work/install.log")"

# Exactly these files, under GNU install directories.
manual=$(cd "$root" && ls usr/share/man/man1/)
case $manual in tonerom.1 | tonerom.1.gz) ;; *) fail "manual pages installed: $manual" ;; esac
pages=$(cd "$source" && shopt -s nullglob && echo doc/*.md doc/*.png)
expected=$(printf '%s\n' usr/bin/tonerom "usr/share/man/man1/$manual" \
    usr/share/doc/tonerom/README.md usr/share/doc/tonerom/LICENSE \
    $(printf 'usr/share/doc/tonerom/%s\n' $pages) | sort)
installed=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
[ "$installed" = "$expected" ] || fail "installed files: $installed"
[ -x "$root/usr/bin/tonerom" ] || fail "usr/bin/tonerom is not executable"
for doc in README.md $pages; do
    cmp -s "$root/usr/share/doc/tonerom/$doc" "$source/$doc" || fail "$doc differs"
done
cmp -s "$root/usr/share/doc/tonerom/LICENSE" "$source/LICENSE" || fail "LICENSE differs"
grep -q '^Copyright (c) 2026 The TONEROM developers$' "$root/usr/share/doc/tonerom/LICENSE" ||
    fail "LICENSE has no copyright line"
cmp -s <(zcat -f "$root/usr/share/man/man1/$manual") "$source/doc/tonerom.1" ||
    fail "the installed manual page is not doc/tonerom.1"
warnings=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$manual" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man -l warns about the installed page: $warnings"

# A run far from the build and the sources, with no player file anywhere it could look.
tool=$root/usr/bin/tonerom
[ -z "$(find "$root" -iname tonerom.dat)" ] || fail "a tonerom.dat was installed"
convert_sample "$tool" "$work/session" "$source/samples/tada.wav"
[ -z "$(find "$work" -iname tonerom.dat)" ] || fail "the run made a tonerom.dat"
check_image "$work/session/tada.nes" "$work/session/tada.snd"
builtin_start=$(head -c 80 "$work/session/tada.nes" | tail -c 64 | od -An -tx1)

# A player file in the current folder (found in any letter case) is the one used.
mkdir -p "$work/own"
{ head -c 200 /dev/zero | tr '\0' '\352'; printf '\000\340\002\340\004\340'; } >"$work/own/TONEROM.DAT"
convert_sample "$tool" "$work/own" "$source/samples/tada.wav"
check_image "$work/own/tada.nes" "$work/own/tada.snd"
cmp -s <(head -c $((16 + 200)) "$work/own/tada.nes" | tail -c 200) <(head -c 200 "$work/own/TONEROM.DAT") ||
    fail "the image does not start with the body of the folder's TONEROM.DAT"
cmp -s <(tail -c 6 "$work/own/tada.nes") <(tail -c 6 "$work/own/TONEROM.DAT") ||
    fail "the image's vectors are not those of the folder's TONEROM.DAT"
[ "$builtin_start" != "$(head -c 80 "$work/own/tada.nes" | tail -c 64 | od -An -tx1)" ] ||
    fail "the run without a player file used the same player as the one with it"
cmp -s "$work/session/tada.snd" "$work/own/tada.snd" || fail "the delta stream depends on the player"

echo "installed tree, run from $work/session without tonerom.dat: $(stat -c %s "$work/session/tada.nes") bytes, complete"
