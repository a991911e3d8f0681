#!/usr/bin/env bash
# The Debian package on the system itself: `apt-get install ./tonerom_*.deb` puts tonerom on the
# PATH with its manual page, and `apt-get remove tonerom` takes every file away again. It needs
# root and a system where tonerom is not installed already (nothing of a user's is touched);
# otherwise it is skipped (exit 77).
# Usage: apt_test.sh PACKAGE_DIR (where package_test.sh left the .deb)
set -euo pipefail
dir=$(realpath "$1")
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
skip() {
    echo "SKIPPED: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "not root"
command -v apt-get >/dev/null || skip "no apt-get"
installed() { dpkg-query -W -f='${Status}' tonerom 2>/dev/null | grep -q 'install ok installed'; }
! installed || skip "the tonerom package is installed already"
[ ! -e /usr/bin/tonerom ] || skip "/usr/bin/tonerom exists already"
debs=("$dir"/tonerom_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single .deb in $dir: ${debs[*]}"

export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -y -q -o DPkg::Lock::Timeout=300 --no-install-recommends "$@"; }
trap 'installed && apt_get remove tonerom >/dev/null 2>&1 || true' EXIT

# apt wants a path, not a bare name, to take a local file: hence the ./ form.
(cd "$dir" && apt_get install "./$(basename "${debs[0]}")") >"$dir/apt-install.log" 2>&1 ||
    fail "apt-get install: $(cat "$dir/apt-install.log")"
installed || fail "dpkg does not list tonerom as installed after apt-get install"
[ "$(command -v tonerom)" = /usr/bin/tonerom ] || fail "tonerom on the PATH: $(command -v tonerom)"
usage=$(cd / && tonerom) || fail "the installed tonerom exited $?"
[[ "$usage" == "Usage: TONEROM filename[.wav]"* ]] || fail "usage text: $usage"
# A system set up to leave manual pages out (a dpkg path-exclude) gets none; any other must.
if grep -rqsE '^path-exclude[= ]/usr/share/man/' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d; then
    echo "dpkg leaves /usr/share/man out on this system: the manual page is not looked for"
else
    [ "$(man -w tonerom)" = /usr/share/man/man1/tonerom.1.gz ] ||
        fail "man -w tonerom: $(man -w tonerom 2>&1)"
fi
[ -f /usr/share/doc/tonerom/README.md ] && [ -f /usr/share/doc/tonerom/LICENSE ] ||
    fail "docs not installed"
files=$(dpkg -L tonerom | while read -r f; do [ -d "$f" ] || echo "$f"; done | sort)

apt_get remove tonerom >"$dir/apt-remove.log" 2>&1 || fail "apt-get remove: $(cat "$dir/apt-remove.log")"
! installed || fail "dpkg still lists tonerom after apt-get remove"
for f in $files; do [ ! -e "$f" ] || fail "$f is left after apt-get remove"; done
[ ! -e /usr/share/doc/tonerom ] || fail "/usr/share/doc/tonerom is left after apt-get remove"
echo "installed and removed with apt-get: $(echo $files)"
