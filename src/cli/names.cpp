// The names a run with options reads and writes: the outputs named beside their FILE, the
// recording opened, and the rule that no output replaces an input or another output.
#include <algorithm>

#include "cli/cli.h"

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

std::string input_name(const std::string& input) {
    return input == "-" ? "standard input" : input;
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

void output_names::add_input(const std::string& input) {
    taken_.push_back(place_of_input(os_, input));
    inputs_.push_back(input);
}

std::string output_names::claim(const std::string& output) {
    // Said now, before any output is written, not when it is opened.
    if (os_.kind_of(resolve_name(os_, output)) == entry_kind::directory)
        return "the output " + output + " is a folder; give a file's name";
    const file_place place = place_of(os_, output);
    const auto index =
        static_cast<std::size_t>(std::find(taken_.begin(), taken_.end(), place) - taken_.begin());
    if (index == taken_.size()) {
        taken_.push_back(place);
        return "";
    }
    return "the output " + output + " would replace " +
           (index < inputs_.size() ? "the input " + input_name(inputs_[index])
                                   : std::string("another output")) +
           "; choose another name";
}

}  // namespace tonerom
