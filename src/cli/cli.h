// The command line of the runs with options (--hifi, --dmc, --decode): the options read alike,
// the values they share, the exit statuses, the error lines on standard error, the version text,
// and the rules each of them keeps: no output replaces an input, a recording is opened and its
// damage told alike, the outputs are named beside their FILE. Rates are in Hz, gains in dB.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio.h"
#include "encode/encode.h"
#include "io/io.h"

struct option;  // getopt_long's table of long options

namespace tonerom {

// Exit statuses of the runs with options: done (or the help or version text), a conversion that
// failed (an input refused or a file operation that failed: the message says which), a command
// line that cannot be used.
constexpr int status_done = 0;
constexpr int status_failed = 1;
constexpr int status_usage = 2;

// A parsed command line: options to run, a text to print (help or version), or an error.
template <class Options>
struct run_command {
    enum class action { convert, help, version, usage_error } what = action::convert;
    Options options;
    std::string error;  // for usage_error: what is wrong, without the program name
};

// `words` (the words after the program name) read by getopt_long with these tables: calls
// take(code, value) for each option (value empty for one without), and stops at -h or -V
// (`asked` is then 'h' or 'V'), or at the first option that is wrong (`error`, what take
// returned or getopt_long's complaint in GNU words).
struct option_words {
    std::vector<std::string> operands;
    int asked = 0;
    std::string error;
};
using take_fn = std::function<std::string(int code, const std::string& value)>;
option_words read_options(std::span<const std::string> words, const char* short_options,
                          const ::option* long_options, const take_fn& take);

// The options of `words` into `command`: its operands, or the action -h, -V or a wrong option
// asks for.
template <class Command>
std::vector<std::string> read_command(std::span<const std::string> words, const char* short_options,
                                      const ::option* long_options, Command& command,
                                      const take_fn& take) {
    option_words read = read_options(words, short_options, long_options, take);
    if (read.asked != 0)
        command.what = read.asked == 'h' ? Command::action::help : Command::action::version;
    else if (!read.error.empty())
        command.what = Command::action::usage_error;
    command.error = std::move(read.error);
    return std::move(read.operands);
}

// `command` turned into the usage error `message`.
template <class Command>
Command usage_error(Command command, std::string message) {
    command.what = Command::action::usage_error;
    command.error = std::move(message);
    return command;
}

// A number, the whole text of it, finite; or none.
std::optional<double> number(const char* text);
std::string quoted(std::string_view text);
// The values of --rate, --gain, --encoder, --sound and --start-level into their fields: what is
// wrong, or empty.
std::string take_rate(const std::string& value, double& rate_hz);
std::string take_gain(const std::string& value, std::optional<double>& gain_db);
// The largest gain --gain takes either way, in dB: past it a sample is silence or full scale,
// whatever it was.
constexpr double gain_limit_db = 200;
std::string take_encoder(const std::string& value, encoder_kind& kind);
std::string take_sound(const std::string& value, sound_kind& kind);
std::string take_start_level(const std::string& value, int& level);
// The value of -o, the outputs' name (less its extension, but for --decode): refused when
// empty or when its last part names a folder ("out/", ".", ".."), which would make hidden files
// of the outputs.
std::string take_output_base(const std::string& value, std::string& base);

// `value` with `decimals` decimals, as the summaries and messages write numbers.
std::string fixed(double value, int decimals);
// A fidelity figure in dB as the summaries write it, "12.3 dB", or, for a band in which the
// recording holds no sound (its SNR infinite, or no number at all), "n/a (silent)".
std::string snr_text(double db);

// The last part of a path without its extension (a leading dot is not one).
std::string_view stem_of(std::string_view path);
// The outputs' base for `input` when no -o names it: its folder and its stem, "a/Bell" for
// "a/Bell.oga".
std::string base_beside(const std::string& input);
// A name as every message and summary line of these runs shows it: as typed, or, when it holds a
// line break, a terminal's escape codes or another control character, quoted as a shell would
// take it back ($'a\nb'), so that no name can break a line or drive the terminal.
std::string shown_name(std::string_view name);
// An input as messages name it: "standard input" for "-", any other as `shown_name` shows it.
std::string input_name(const std::string& input);

// The text of --version, ending in a line break.
std::string version_text();

// "tonerom: TEXT" and a line break on standard error, where every error, refusal and warning
// of these runs goes; a failure to write it has nowhere to be told.
void error_line(platform& os, const std::string& text);
// The text of the report of a failed operation, without "tonerom: ": what it was about (the
// error's `about`) and the system's message.
std::string failure_text(const unhandled_error& error);
// The usage error's two lines; returns `status_usage`.
int usage_report(platform& os, const std::string& error);

// Opens `input` (a file, a pipe, "-") on `channel` as a recording: empty, or the refusal of a
// device.
std::string open_recording(file_channels& files, int channel, const std::string& input);
// The warning for a recording once `reader` has read it: the damaged MPEG frames it skipped, or
// where it ended when that is well before the length its header announced; empty for neither.
std::string reading_warning(const audio_reader& reader);
// The warning for a recording whose loudest samples took a gain past what --gain accepts, at
// which almost none of the rest of it reaches a level step of the console: it plays silent at
// any gain that plays those samples. Empty otherwise.
std::string gain_warning(std::span<const float> samples, double gain_db);

// The rule that no output replaces an input, nor another output: the places (`place_of`) of the
// run's inputs and of the outputs claimed so far, so that no spelling of a file, absolute, through
// "..", a link or another case, passes for another file.
class output_names {
  public:
    explicit output_names(platform& os) : os_(os) {}
    // Adds an input, before any output is claimed; a name that cannot be looked up ends the run.
    void add_input(const std::string& input);
    // Claims `output`: empty, or the refusal that names the input, says it is another output's
    // name, or that it is a folder.
    std::string claim(const std::string& output);

  private:
    platform& os_;
    std::vector<std::string> inputs_;  // as typed, for the refusal
    std::vector<file_place> taken_;    // the inputs', then the outputs'
};

}  // namespace tonerom
