#!/usr/bin/env bash
# The manual page: it lints clean with groff, mandoc and man, names the version the project
# builds, and documents every message the program can print, every sample rate it accepts, every
# exit status, every step and operation an error address can name, every option of the help text
# and every reason the hifi reader gives, all taken from the sources or the program so that a new
# one cannot go undocumented.
# Usage: manual_test.sh SOURCE_DIR TONEROM_BINARY
set -euo pipefail
source=$(realpath "$1")
tool=$(realpath "$2")
page=$source/doc/tonerom.1
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
failures=0
missing() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

out=$(groff -man -ww -z "$page" 2>&1) || fail "groff exited $?: $out"
[ -z "$out" ] || fail "groff -man -ww -z: $out"
out=$(mandoc -T lint "$page" 2>&1) || fail "mandoc -T lint: $out"
[ -z "$out" ] || fail "mandoc -T lint: $out"
out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l exited $?: $out"
[ -z "$out" ] || fail "man --warnings -l: $out"

version=$(sed -n 's/^project(tonerom VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
grep -q "^\.TH TONEROM 1 [0-9-]* \"tonerom $version\" " "$page" ||
    fail "the .TH line does not name tonerom $version: $(grep '^\.TH' "$page")"

# The page as plain text, one long line per paragraph, with no adjusting, hyphenation or
# emphasis, so a message shows exactly as the program prints it.
text=$(groff -man -Tascii -rLL=400n -rHY=0 -dAD=l -P-cbou "$page" 2>/dev/null)
documents() { grep -qF -- "$1" <<<"$text"; }

# The messages: the fatal reports and warnings of the WAV checks, the report frames, the screen
# texts, and the unhandled-error messages (raised directly, or named for a system error).
# String literals outside comments and #include lines; a text to show has a lower-case letter,
# no format or escape past a leading line break, and is not a bare file suffix.
literals() {
    sed -e '/^ *#/d' -e 's|//.*$||' "$@" | grep -ohE '"([^"\\]|\\.)*"' | sed 's/^"//; s/"$//'
}
messages=$(
    literals "$source/src/wav/wav.cpp" "$source/src/run/reports.cpp" "$source/src/run/screen.cpp" |
        sed 's/^\\n//' | grep -v '[%\\]' | grep '[a-z]' | grep -vE '^\.[a-z]+$' |
        sed 's/^ *//; s/ *$//'
    grep -rhoE 'unhandled_error\{"[^"]+"' "$source/src" | sed 's/^unhandled_error{"//; s/"$//'
    sed -n '/^std::string message_for_errno/,/^}/p' "$source/src/io/channels.cpp" |
        grep -oE 'return "[^"]+"' | sed 's/^return "//; s/"$//'
)
count=0
while IFS= read -r message; do
    [ -n "$message" ] || continue
    count=$((count + 1))
    # The backquote and quote of the usage example are typed \(ga and \(aq in the page.
    documents "$message" || missing "the manual page does not show the message \"$message\""
done < <(sort -u <<<"$messages")
[ "$count" -ge 25 ] || fail "only $count messages found in the sources; the extraction is broken"
for known in "File not found" "Disk full" "Out of memory" "Done!" "Hit any key to return to system" \
    "Wave is in Stereo Format...  Not supported yet..." "in line 0 of module TONEROM  at address"; do
    grep -qxF -- "$known" <<<"$messages" || fail "the extraction missed \"$known\""
done

# Each message of the unhandled-error list is a entry of its own with advice after it.
while IFS= read -r message; do
    grep -qE "^ {7}$(sed 's/[][\\.*^$/]/\\&/g' <<<"$message")\$" <<<"$text" ||
        missing "\"$message\" is not an entry of the list of messages"
done < <(
    grep -rhoE 'unhandled_error\{"[^"]+"' "$source/src" | sed 's/^unhandled_error{"//; s/"$//'
    sed -n '/^std::string message_for_errno/,/^}/p' "$source/src/io/channels.cpp" |
        grep -oE 'return "[^"]+"' | sed 's/^return "//; s/"$//'
)

# The sample rates of the rate table, each as an entry or a word of the page.
rates=$(grep -oE '^ *\{[0-9]+, [0-9]+, ' "$source/src/wav/wav.cpp" | grep -oE '[0-9]+' | sed -n '1~2p')
[ "$(wc -w <<<"$rates")" -ge 10 ] || fail "rate table not found: $rates"
for rate in $rates; do
    grep -qE "(^|[^0-9])$rate([^0-9]|$)" <<<"$text" || missing "the sample rate $rate is not documented"
done

# The exit statuses of both runs, each an entry of EXIT STATUS.
statuses=$(grep -oE 'constexpr int exit_[a-z]+ = [0-9]+' "$source/src/run/run.h" | grep -oE '[0-9]+$')
[ "$(wc -w <<<"$statuses")" -eq 3 ] || fail "exit statuses not found in run.h: $statuses"
hifi_statuses=$(grep -oE 'constexpr int status_[a-z]+ = [0-9]+' "$source/src/cli/cli.h" | grep -oE '[0-9]+$')
[ "$(wc -w <<<"$hifi_statuses")" -eq 3 ] || fail "exit statuses not found in cli.h: $hifi_statuses"
statuses=$(sort -un <<<"$statuses"$'\n'"$hifi_statuses")
section=$(sed -n '/^EXIT STATUS$/,/^[A-Z]/p' <<<"$text")
for status in $statuses; do
    grep -qE "^ {7}$status( |$)" <<<"$section" || missing "exit status $status is not an entry of EXIT STATUS"
done
entries=$(grep -cE '^ {7}[0-9]+( |$)' <<<"$section" || true)
[ "$entries" -eq "$(wc -w <<<"$statuses")" ] ||
    missing "EXIT STATUS has $entries entries, the program has $(wc -w <<<"$statuses") statuses"

# Every option the help text names, long and short, is in the page.
help=$("$tool" --help) || fail "tonerom --help exited $?"
options=$(grep -oE -- '(^|[ ,])--?[a-zA-Z][a-z]*' <<<"$help" | sed 's/^[ ,]*//' | sort -u)
[ "$(wc -l <<<"$options")" -ge 15 ] || fail "only these options found in --help: $options"
for option in $options; do
    grep -qE -- "(^|[^-a-z])$option([^a-z]|$)" <<<"$text" || missing "the option $option is not documented"
done

# The hifi run's reasons for refusing an input, as the reader writes them.
while IFS= read -r reason; do
    documents "$reason" || missing "the manual page does not show the reason \"$reason\""
done < <(grep -ohE '(refusal_ = |return )"[a-z][^"]*"' "$source/src/audio/read.cpp" | sed 's/^[^"]*"//; s/"$//')

# The address of the unhandled-error report: an entry for each step the run sets and for each
# operation of the file layer, under its name.
steps=$(grep -oE 'run\.step = [0-9]+;' "$source/src/run/run.cpp" | grep -oE '[0-9]+' | sort -un)
[ "$(wc -w <<<"$steps")" -ge 10 ] || fail "steps not found in run.cpp: $steps"
for step in $steps; do
    grep -qE "^ {7}$(printf %04X "$step") +[a-z]" <<<"$text" || missing "step $(printf %04X "$step") has no entry"
done
operations=$(sed -n '/^enum class file_op/,/^};/p' "$source/src/io/io.h" | grep -oE '[a-z_]+ = [1-9][0-9]*')
[ "$(wc -l <<<"$operations")" -ge 8 ] || fail "operations not found in io.h: $operations"
while read -r name _ value; do
    grep -qE "^ {7}$(printf %02X "$value") +([a-z]+ )?$name( |$)" <<<"$text" ||
        missing "operation $(printf %02X "$value") ($name) has no entry"
done <<<"$operations"

[ "$failures" -eq 0 ] || fail "$failures things undocumented"
echo "manual page lints clean; $count messages, $(wc -w <<<"$rates") rates, $(wc -w <<<"$statuses") exit statuses, $(wc -l <<<"$options") options," \
    "$(wc -w <<<"$steps") steps and $(wc -l <<<"$operations") operations documented"
