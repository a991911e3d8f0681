# Sourced by the other scripts: installs the Debian packages named in "$@" when any is missing.
# As root it runs apt-get; otherwise it names the line to run and stops.
need_packages() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages. Install them with:" >&2
        echo "  sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

build_packages=(cmake make g++ cc65 pkg-config libsndfile1-dev libmpg123-dev libsoxr-dev)
# The fidelity benchmark's material (scripts/bench-fidelity.sh).
fidelity_material=(sox libsox-fmt-all espeak-ng alsa-utils sound-theme-freedesktop oxygen-sounds
    hydrogen-data neverball-common asterisk-moh-opsound-wav)
# The judgement's two sets of recordings (scripts/judge-sounds.sh): another speech synthesiser,
# and General MIDI instruments played by timidity.
judgement_material=(flite timidity timgm6mb-soundfont python3)
