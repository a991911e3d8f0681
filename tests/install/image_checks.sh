# Sourced by the install tests: checks on a conversion run and the cartridge image it made.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The unsigned byte at 0-based OFFSET of FILE.
byte_at() { od -An -tu1 -j"$2" -N1 "$1" | tr -d ' \n'; }

# The little-endian 16-bit word at 0-based OFFSET of FILE.
word_at() { echo $(($(byte_at "$1" "$2") + 256 * $(byte_at "$1" $(($2 + 1))))); }

# check_image IMAGE STREAM: IMAGE is a whole iNES image for mapper 17 that carries the delta
# stream file STREAM: 16 + P x 16384 bytes with P (header byte 4) a power of two from 2 to 64,
# the stream at PRG offset 0x2000, the player at PRG offset 0 and again at the start of the last
# 8 KiB bank, and a reset vector that points into that bank.
check_image() {
    local image=$1 stream=$2
    [ -f "$image" ] || fail "no image $image"
    [ "$(head -c 4 "$image" | od -An -tx1 | tr -d ' \n')" = 4e45531a ] ||
        fail "$image does not start with NES\\x1A"
    local banks size
    banks=$(byte_at "$image" 4)
    case $banks in 2 | 4 | 8 | 16 | 32 | 64) ;; *) fail "$image: $banks PRG banks" ;; esac
    size=$(stat -c %s "$image")
    [ "$size" -eq $((16 + banks * 16384)) ] ||
        fail "$image: $size bytes for $banks banks of 16 KiB (want $((16 + banks * 16384)))"
    local mapper=$(($(byte_at "$image" 6) >> 4 | ($(byte_at "$image" 7) & 0xF0)))
    [ "$mapper" -eq 17 ] || fail "$image: mapper $mapper"
    [ "$(byte_at "$image" 5)" -eq 0 ] || fail "$image: CHR ROM banks in the header"

    local stream_size
    stream_size=$(stat -c %s "$stream")
    [ "$stream_size" -gt 0 ] || fail "empty delta stream $stream"
    cmp -s <(tail -c +$((16 + 0x2000 + 1)) "$image" | head -c "$stream_size") "$stream" ||
        fail "$image does not hold $stream at PRG offset 0x2000"

    local last_bank=$((16 + banks * 16384 - 8192))
    local player_start
    player_start=$(head -c $((16 + 64)) "$image" | tail -c 64 | od -An -tx1 | tr -d ' \n')
    [ "$player_start" != "$(printf '0%.0s' {1..128})" ] || fail "$image: no player at PRG offset 0"
    [ "$(tail -c +$((last_bank + 1)) "$image" | head -c 64 | od -An -tx1 | tr -d ' \n')" = \
        "$player_start" ] || fail "$image: the last bank does not start with the player"
    local reset
    reset=$(word_at "$image" $((size - 4)))
    [ "$reset" -ge $((0xE000)) ] && [ "$reset" -lt $((0xFFFA)) ] ||
        fail "$image: reset vector $(printf %04X "$reset") is outside \$E000-\$FFF9"
    [ "$(byte_at "$image" $((last_bank + reset - 0xE000)))" -ne 0 ] ||
        fail "$image: no code at the reset address $(printf %04X "$reset")"
}

# convert_sample TONEROM DIR SAMPLE: copies SAMPLE to DIR/tada.wav and runs TONEROM there as
# "TONEROM tada" with a bare environment, its output in DIR.out. The run must complete and leave
# the WAV file as it was, the delta stream and the image, and nothing else new in DIR.
convert_sample() {
    local tool=$1 dir=$2 sample=$3
    mkdir -p "$dir"
    cp "$sample" "$dir/tada.wav"
    local before status=0
    before=$(ls -A "$dir" | grep -v '^tada\.wav$' || true)
    (cd "$dir" && env -i PATH=/usr/bin:/bin HOME="$dir" "$tool" tada >"$dir.out" 2>&1) ||
        status=$?
    [ "$status" -eq 0 ] || fail "$tool tada in $dir exited $status: $(cat "$dir.out")"
    cmp -s <(tail -c 7 "$dir.out") <(printf 'Done!\n\n') ||
        fail "the run did not end with Done!: $(cat "$dir.out")"
    local want
    want=$(printf '%s\n' $before tada.nes tada.snd tada.wav | sort | sed '/^$/d')
    [ "$(ls -A "$dir" | sort)" = "$want" ] || fail "files left in $dir: $(ls -A "$dir" | tr '\n' ' ')"
    cmp -s "$sample" "$dir/tada.wav" || fail "the run changed tada.wav"
}
