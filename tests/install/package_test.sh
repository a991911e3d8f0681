#!/usr/bin/env bash
# The Debian package: `cpack -G DEB` makes tonerom_VERSION_ARCH.deb whose control fields name the
# package, its section and maintainer, and depend on the package of every shared library the
# executable needs (as dpkg-shlibdeps found them); it holds the binary, the manual page and the
# docs and nothing else.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR OUTPUT_DIR (the .deb is left in OUTPUT_DIR)
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
out=$3
. "$source/tests/install/image_checks.sh"
for tool in cpack dpkg-deb dpkg-shlibdeps file readelf; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (packages cmake, dpkg-dev, file, binutils)"
done

rm -rf "$out"
mkdir -p "$out"
out=$(realpath "$out")
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || fail "cpack: $(cat "$out/cpack.log")"
grep -q 'CPackDeb: - Generating dependency list' "$out/cpack.log" ||
    fail "cpack did not run dpkg-shlibdeps: $(cat "$out/cpack.log")"

version=$(sed -n 's/^project(tonerom VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
arch=$(dpkg --print-architecture)
deb=$out/tonerom_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $deb; made: $(ls "$out")"
[ "$(ls "$out"/*.deb | wc -l)" -eq 1 ] || fail "more than one package: $(ls "$out"/*.deb)"

info=$(dpkg-deb --info "$deb")
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = tonerom ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = sound ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[[ "$(field Description)" == "turn an 8-bit mono WAV recording into an NES cartridge image"$'\n'* ]] ||
    fail "Description: $(field Description)"
grep -qE '^ +[0-9]+ bytes, +[0-9]+ lines +md5sums' <<<"$info" || fail "no md5sums: $info"

# Every shared library the executable links against comes from a package the .deb depends on
# (the libraries those load in turn are their packages' dependencies, not this one's).
depends=$(field Depends)
[ -n "$depends" ] || fail "no Depends field"
# The package names in Depends, one a line, without versions or alternatives' bars.
depended=$(sed 's/ *([^)]*)//g; s/ *[,|] */\n/g' <<<"$depends")
needed=$(readelf -d "$build/tonerom" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
libraries=$(ldd "$build/tonerom" | awk -v needed="$needed" \
    'BEGIN { split(needed, n, "\n"); for (i in n) want[n[i]] = 1 } $1 in want && $3 ~ /^\// { print $3 }')
[ -n "$libraries" ] || fail "ldd found no shared libraries in $build/tonerom"
# The audio side reads files with libsndfile and libmpg123 and resamples with libsoxr.
for package in libsndfile1 libmpg123-0 libsoxr0; do
    grep -qxF -- "$package" <<<"$depended" || fail "Depends ($depends) does not name $package"
done
for library in $libraries; do
    owner=$(dpkg -S "$library" 2>/dev/null || dpkg -S "$(realpath "$library")" 2>/dev/null ||
        dpkg -S "/usr$library" 2>/dev/null || dpkg -S "${library#/usr}" 2>/dev/null) ||
        fail "no package owns $library"
    package=${owner%%:*}
    grep -qxF -- "$package" <<<"$depended" ||
        fail "$library is in $package, which Depends ($depends) does not name"
done

# The contents: exactly the installed files, owned by root, with Debian's modes.
contents=$(dpkg-deb --contents "$deb")
files=$(awk '$1 !~ /^d/ { print $1, $2, $6 }' <<<"$contents" | sort -k3)
pages=$(cd "$source" && shopt -s nullglob && echo doc/*.md doc/*.png)
expected=$({
    printf '%s\n' "-rwxr-xr-x root/root ./usr/bin/tonerom" \
        "-rw-r--r-- root/root ./usr/share/doc/tonerom/LICENSE" \
        "-rw-r--r-- root/root ./usr/share/doc/tonerom/README.md" \
        "-rw-r--r-- root/root ./usr/share/man/man1/tonerom.1.gz"
    for page in $pages; do echo "-rw-r--r-- root/root ./usr/share/doc/tonerom/$page"; done
} | sort -k3)
[ "$files" = "$expected" ] || fail "package contents: $contents"
awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { bad = 1 } END { exit bad }' <<<"$contents" ||
    fail "a directory without mode 755: $contents"

# What it unpacks to: the page that lints clean, the docs, and a stripped binary that runs.
tree=$out/tree
dpkg-deb -x "$deb" "$tree"
cmp -s <(zcat "$tree/usr/share/man/man1/tonerom.1.gz") "$source/doc/tonerom.1" ||
    fail "the packaged manual page is not doc/tonerom.1"
warnings=$(MANWIDTH=80 man --warnings -l "$tree/usr/share/man/man1/tonerom.1.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man -l warns about the packaged page: $warnings"
for doc in README.md $pages; do
    cmp -s "$tree/usr/share/doc/tonerom/$doc" "$source/$doc" || fail "packaged $doc differs"
done
cmp -s "$tree/usr/share/doc/tonerom/LICENSE" "$source/LICENSE" || fail "packaged LICENSE differs"
file "$tree/usr/bin/tonerom" | grep -q 'ELF.*, stripped' || fail "binary: $(file "$tree/usr/bin/tonerom")"
usage=$(cd / && "$tree/usr/bin/tonerom") || fail "the packaged tonerom exited $?"
[[ "$usage" == "Usage: TONEROM filename[.wav]"* ]] || fail "usage text of the packaged tonerom: $usage"
rm -rf "$tree"

echo "$(basename "$deb"): Depends: $depends; $(wc -l <<<"$files") files"
