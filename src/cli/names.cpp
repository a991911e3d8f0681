// The names a run with options reads and writes: the outputs named beside their FILE, the
// recording opened, and the rule that no output replaces an input or another output.
#include <algorithm>
#include <cmath>

#include "cli/cli.h"
#include "dmc/facts.h"

namespace tonerom {

std::string_view stem_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == 0 || dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string base_beside(const std::string& input) {
    const std::size_t slash = input.rfind('/');
    return (slash == std::string::npos ? "" : input.substr(0, slash + 1)) +
           std::string(stem_of(input));
}

namespace {

// C0 controls, DEL, and the C1 controls as UTF-8 writes them (0xC2 0x80 to 0xC2 0x9F), which
// some terminals obey as escape codes; any other byte, UTF-8 or not, is shown as it is.
bool is_control(std::string_view name, std::size_t i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    if (byte != 0xc2 || i + 1 >= name.size()) return false;
    const auto next = static_cast<unsigned char>(name[i + 1]);
    return next >= 0x80 && next <= 0x9f;
}

}  // namespace

std::string shown_name(std::string_view name) {
    bool plain = true;
    for (std::size_t i = 0; i < name.size() && plain; ++i) plain = !is_control(name, i);
    if (plain) return std::string(name);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text = "$'";
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '\\' || c == '\'') {
            text += '\\';
            text += c;
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '\x1b') {
            text += "\\e";
        } else if (is_control(name, i)) {
            // Both bytes of a C1 control, so that the shell gives back the same name.
            const std::size_t bytes = static_cast<unsigned char>(c) == 0xc2 ? 2 : 1;
            for (std::size_t k = 0; k < bytes; ++k) {
                const auto byte = static_cast<unsigned char>(name[i + k]);
                text += "\\x";
                text += hex[byte >> 4];
                text += hex[byte & 15];
            }
            i += bytes - 1;
        } else {
            text += c;
        }
    }
    return text + "'";
}

std::string input_name(const std::string& input) {
    return input == "-" ? "standard input" : shown_name(input);
}

std::string open_recording(file_channels& files, int channel, const std::string& input) {
    return files.open_recording(channel, input) ? "" : "a device, not a file or a pipe";
}

std::string reading_warning(const audio_reader& reader) {
    if (const std::int64_t damaged = reader.damaged_frames(); damaged > 0)
        return "skipped " + std::to_string(damaged) + " damaged frame" + (damaged == 1 ? "" : "s");
    if (!reader.ended_early()) return "";
    const auto seconds = [&](std::int64_t frames) {
        return fixed(static_cast<double>(frames) / reader.format().rate, 2) + " s";
    };
    const std::string at = "ends at " + seconds(reader.format().frames);
    if (reader.announced_frames() <= reader.format().frames)
        return at + ", where its stream marks no end: cut short";
    return at + ", before the " + seconds(reader.announced_frames()) + " its header announces";
}

std::string gain_warning(std::span<const float> samples, double gain_db) {
    // Past 200 dB down, whatever a sample of a sane size was is silence: only samples far past
    // full scale take such a gain, and the warning is for what they leave of the rest.
    if (gain_db >= -gain_limit_db || samples.empty()) return "";
    const double gain = std::pow(10.0, gain_db / 20);
    const double step = 2.0 / dmc_top_level;  // one level of the full swing, -1 to 1
    const auto heard = std::ranges::count_if(
        samples, [&](float x) { return std::abs(static_cast<double>(x) * gain) >= step; });
    const double share = 100.0 * static_cast<double>(heard) / static_cast<double>(samples.size());
    if (share >= 1) return "";
    return "silent at any gain the console can play: its loudest samples take a gain of " +
           fixed(gain_db, 1) + " dB, at which " + fixed(share, 1) + " % of it reaches a level step";
}

void output_names::add_input(const std::string& input) {
    taken_.push_back(place_of_input(os_, input));
    inputs_.push_back(input);
}

std::string output_names::claim(const std::string& output) {
    // Said now, before any output is written, not when it is opened.
    if (os_.kind_of(resolve_name(os_, output)) == entry_kind::directory)
        return "the output " + shown_name(output) + " is a folder; give a file's name";
    const file_place place = place_of(os_, output);
    const auto index =
        static_cast<std::size_t>(std::find(taken_.begin(), taken_.end(), place) - taken_.begin());
    if (index == taken_.size()) {
        taken_.push_back(place);
        return "";
    }
    return "the output " + shown_name(output) + " would replace " +
           (index < inputs_.size() ? "the input " + input_name(inputs_[index])
                                   : std::string("another output")) +
           "; choose another name";
}

}  // namespace tonerom
