// The option words every run with options reads alike, and the values they share.
#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli/cli.h"
#include "dmc/facts.h"

namespace tonerom {
namespace {

// The words that choose a way in, of which a command line takes one.
constexpr std::string_view ways_in[] = {"--hifi", "--dmc", "--decode"};

// The message for an option word getopt_long did not take: `code` is ':' for a missing value,
// '?' otherwise; `word` is the command-line word it was reading.
std::string option_error(int code, int letter, std::string_view word) {
    const bool long_form = word.starts_with("--");
    const std::string name(word.substr(0, word.find('=')));
    if (code == ':')
        return long_form ? "option " + quoted(name) + " requires an argument"
                         : "option requires an argument -- " + quoted(std::string(1, letter));
    if (long_form && letter != 0) return "option " + quoted(name) + " doesn't allow an argument";
    if (std::find(std::begin(ways_in), std::end(ways_in), name) != std::end(ways_in))
        return name + " is another way in, and a command line takes one (its first word)";
    if (long_form || letter == 0) return "unrecognized option " + quoted(name);
    return "invalid option -- " + quoted(std::string(1, static_cast<char>(letter)));
}

}  // namespace

option_words read_options(std::span<const std::string> words, const char* short_options,
                          const ::option* long_options, const take_fn& take) {
    std::vector<std::string> copies = {"tonerom"};
    copies.insert(copies.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copies.size());
    option_words out;
    // getopt_long keeps its place in libc: 0 starts it afresh, and it reports nothing itself.
    optind = 0;
    opterr = 0;
    for (int code;
         (code = getopt_long(argc, argv.data(), short_options, long_options, nullptr)) != -1;) {
        if (code == 'h' || code == 'V') {
            out.asked = code;
            return out;
        }
        out.error = code == '?' || code == ':' ? option_error(code, optopt, argv[optind - 1])
                                               : take(code, optarg ? optarg : "");
        if (!out.error.empty()) return out;
    }
    out.operands.assign(argv.begin() + optind, argv.begin() + argc);
    return out;
}

std::optional<double> number(const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

std::string take_rate(const std::string& value, double& rate_hz) {
    const auto hz = number(value.c_str());
    if (!hz || *hz <= 0) return "invalid rate " + quoted(value) + " (a frequency in Hz)";
    rate_hz = *hz;
    return "";
}

std::string take_output_base(const std::string& value, std::string& base) {
    if (value.empty()) return "invalid output name ''";
    const std::string_view last = std::string_view(value).substr(value.rfind('/') + 1);
    if (last.empty() || last == "." || last == "..")
        return "invalid output name " + quoted(value) +
               " (a folder: give the outputs' name in it, " + value +
               (value.ends_with('/') ? "" : "/") + "NAME)";
    base = value;
    return "";
}

std::string take_gain(const std::string& value, std::optional<double>& gain_db) {
    // Past 200 dB either way a sample is silence or full scale, whatever it was.
    const auto db = number(value.c_str());
    if (!db || std::abs(*db) > gain_limit_db)
        return "invalid gain " + quoted(value) + " (a number of dB, -200 to 200)";
    gain_db = *db;
    return "";
}

std::string take_encoder(const std::string& value, encoder_kind& kind) {
    if (value == "search")
        kind = encoder_kind::search;
    else if (value == "track")
        kind = encoder_kind::track;
    else if (value == "classic")
        kind = encoder_kind::classic;
    else
        return "invalid encoder " + quoted(value) + " (search, track or classic)";
    return "";
}

std::string take_sound(const std::string& value, sound_kind& kind) {
    if (value == "speech")
        kind = sound_kind::speech;
    else if (value == "music")
        kind = sound_kind::music;
    else if (value == "auto")
        kind = sound_kind::automatic;
    else
        return "invalid sound " + quoted(value) + " (speech, music or auto)";
    return "";
}

std::string take_start_level(const std::string& value, int& level) {
    // Decimal digits alone: a level is a whole number, written as one ("0x10" and "1e1" are not).
    const bool digits = !value.empty() && value.size() <= 3 &&
                        value.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(value) > dmc_top_level)
        return "invalid start level " + quoted(value) + " (a level, 0 to 127)";
    level = std::stoi(value);
    return "";
}

std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string snr_text(double db) {
    return std::isfinite(db) ? fixed(db, 1) + " dB" : "n/a (silent)";
}

}  // namespace tonerom
