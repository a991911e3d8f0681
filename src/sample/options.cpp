// The command lines of --dmc and --decode: their option tables, what each option takes, and
// their --help.
#include <getopt.h>

#include <algorithm>
#include <cassert>

#include "sample/sample.h"

namespace tonerom {
namespace {

// Options that have no short form take values from here on, so they never meet a letter.
enum long_only { dmc = 256, decode, start_level, no_mixer, sound, gain, encoder, preview };

// The leading colon makes getopt report a missing value as ':' and print no message of its own. A
// letter followed by a colon takes a value, so o, t and r do, and h, V and q do not; this must
// agree with the long table below.
constexpr const char* sample_short_options = ":hVo:t:r:q";
// With a null flag pointer, getopt_long returns the last field, so a long option and its letter
// arrive as the same code and share one case. --dmc is listed because it stands among the words
// being parsed. The zero entry ends the table and must stay last.
const option sample_long_options[] = {
    {"dmc", no_argument, nullptr, dmc},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"output", required_argument, nullptr, 'o'},
    {"target-directory", required_argument, nullptr, 't'},
    {"rate", required_argument, nullptr, 'r'},
    {"start-level", required_argument, nullptr, start_level},
    {"no-mixer", no_argument, nullptr, no_mixer},
    {"sound", required_argument, nullptr, sound},
    {"gain", required_argument, nullptr, gain},
    {"encoder", required_argument, nullptr, encoder},
    {"preview", required_argument, nullptr, preview},
    {"quiet", no_argument, nullptr, 'q'},
    {nullptr, 0, nullptr, 0},
};

// Neither -t nor -q exists here: a decode writes one file and prints no summary.
constexpr const char* decode_short_options = ":hVo:r:";
const option decode_long_options[] = {
    {"decode", no_argument, nullptr, decode},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"output", required_argument, nullptr, 'o'},
    {"rate", required_argument, nullptr, 'r'},
    {"start-level", required_argument, nullptr, start_level},
    {nullptr, 0, nullptr, 0},
};

// Takes the value of option `code`; returns what is wrong with it, or empty.
std::string take_value(sample_options& o, int code, const std::string& value) {
    // Each case stores into `o` at once, so an option given twice keeps its last value.
    switch (code) {
        case 'o':
            return take_output_base(value, o.output_base);
        case 't':
            o.target_dir = value;
            // An empty target_dir stands for "no -t given" in the later checks, so an explicit
            // empty value has to be refused here or it would pass unnoticed.
            return value.empty() ? "invalid target directory ''" : "";
        case 'r':
            // Assigned on every -r, so the last one decides: "-r fit -r 8000" clears the flag
            // again and takes 8000. With "fit", rate_hz keeps its value, but choose_sample_rate
            // looks at the flag first and does not read it.
            o.fit_rate = value == "fit";
            return o.fit_rate ? "" : take_rate(value, o.rate_hz);
        case start_level:
            return take_start_level(value, o.start_level);
        case gain:
            return take_gain(value, o.gain_db);
        case encoder:
            return take_encoder(value, o.encoder);
        case sound:
            return take_sound(value, o.sound);
        case preview:
            o.preview = value;
            return value.empty() ? "invalid preview file ''" : "";
        default:
            // The options without a value are answered in parse_sample_command before this is
            // called. A new table entry needs a case here or a line there; with asserts disabled
            // it would be accepted and do nothing.
            assert(false && "an option of the table without a case here");
            return "";
    }
}

}  // namespace

sample_command parse_sample_command(std::span<const std::string> words) {
    sample_command command;
    sample_options& o = command.options;
    // read_command returns the operands and calls the lambda with an option's code and value; a
    // text that is not empty says what is wrong with it.
    o.inputs = read_command(words, sample_short_options, sample_long_options, command,
                            [&](int code, const std::string& value) -> std::string {
                                if (code == 'q') o.quiet = true;
                                if (code == no_mixer) o.through_mixer = false;
                                if (code == 'q' || code == no_mixer || code == dmc) return "";
                                return take_value(o, code, value);
                            });
    // Help, version and an error already found return before the operand checks, so that "--dmc
    // --help" is not answered with "missing file operand".
    if (command.what != sample_command::action::convert) return command;
    if (o.inputs.empty()) return usage_error(command, "missing file operand");
    // output_name uses output_base first and would silently ignore the directory.
    if (!o.output_base.empty() && !o.target_dir.empty())
        return usage_error(command, "-o names the output itself: use -o or -t, not both");
    // One base for two files would give both the same name: with "-o kick a.wav b.wav", each would
    // become kick.dmc.
    if (o.inputs.size() > 1 && !o.output_base.empty())
        return usage_error(command, "-o names one output, and there are " +
                                        std::to_string(o.inputs.size()) + " files: use -t DIR");
    if (o.inputs.size() > 1 && !o.preview.empty())
        return usage_error(command, "--preview previews one file, and there are " +
                                        std::to_string(o.inputs.size()));
    // Standard input has no name to make the sample's from (and -o takes one file only).
    if (o.output_base.empty() && std::find(o.inputs.begin(), o.inputs.end(), "-") != o.inputs.end())
        return usage_error(command, "reading standard input needs -o BASE, the outputs' name");
    // From here on a convert command has at least one input, not both -o and -t, and "-" only as
    // the single input together with -o. output_name relies on this, since it would otherwise form
    // a name from "-".
    return command;
}

decode_command parse_decode_command(std::span<const std::string> words) {
    decode_command command;
    decode_options& o = command.options;
    const std::vector<std::string> operands =
        read_command(words, decode_short_options, decode_long_options, command,
                     [&](int code, const std::string& value) -> std::string {
                         switch (code) {
                             case 'o':
                                 // Unlike in --dmc, the value is the whole file name: nothing is
                                 // added to it before the file is opened.
                                 return take_output_base(value, o.output);
                             case 'r':
                                 return take_rate(value, o.rate_hz);
                             case start_level:
                                 return take_start_level(value, o.start_level);
                             default:
                                 // --decode itself ends up here: it has selected this parser and
                                 // has nothing to store.
                                 return "";
                         }
                     });
    if (command.what != decode_command::action::convert) return command;
    if (operands.empty()) return usage_error(command, "missing file operand");
    // The first operand too many is the one named: "a.dmc b.dmc" reports b.dmc.
    if (operands.size() > 1) return usage_error(command, "extra operand " + quoted(operands[1]));
    o.input = operands[0];
    // Must come before the default name is formed, which would turn "-" into a file called
    // "-.wav".
    if (o.input == "-" && o.output.empty())
        return usage_error(command, "reading standard input needs -o OUT.wav, the output's name");
    // FILE with ".wav" added, not put in place of its extension: kick.dmc sits beside the
    // kick.wav it was made from, which a decode must never replace.
    if (o.output.empty()) o.output = o.input + ".wav";
    return command;
}

std::string sample_help_text() {
    // A raw string, printed exactly as laid out here, so the text starts right after the opening
    // parenthesis to avoid a blank first line. Both run_samples and run_decode print it. Its
    // limits and defaults are typed in by hand, so a change to an option table, a default or the
    // size limit has to be repeated here. The 4081 bytes are 16 * 255 + 1; at 33143.9 Hz their
    // 32648 bits last about 0.985 s.
    return R"(Usage: tonerom --dmc [OPTION]... FILE...
  or:  tonerom --decode [-r HZ] [--start-level=N] [-o OUT.wav] FILE
Turn each recording FILE (any format the --hifi run reads) into NAME.dmc, the
raw DPCM sample a tracker or a game's sound engine plays from one DMC start:
16L + 1 bytes (at most 4081), lowest bit first, encoded for that playback and
ending on its start level. Files are converted side by side on every core;
FILE may be a pipe, and - reads standard input (then -o is needed).
The second form writes how a DMC plays a delta stream (.dmc or .snd) from one
start: a 16-bit mono 48 kHz WAV file (default: FILE.wav, e.g. kick.dmc.wav);
FILE may be a pipe, and - reads standard input (then -o is needed).

  -o, --output=BASE      write BASE.dmc (one FILE only; with --decode: the WAV
                           file's whole name)
  -t, --target-directory=DIR
                         write every NAME.dmc into DIR (made as by mkdir -p)
  -r, --rate=HZ          play at the DMC rate nearest HZ (default: 33143.9, the
                           fastest); fit: the fastest rate at which each file
                           fits 4081 bytes
      --start-level=N    the DMC level the sample starts and ends on, 0 to 127
                           (default: 64); many engines keep the DMC at 0
      --no-mixer         encode for the DMC's levels rather than for what the
                           console's non-linear mixer outputs
      --sound=KIND       speech, music or auto (default): what every FILE is,
                           as with --hifi
      --gain=DB          the input gain, -200 to 200 dB (default: chosen per
                           file)
      --encoder=NAME     search (default), track or classic, as with --hifi (the
                           classic encoder, for comparison, may end on any level)
      --preview=WAV      also write what the console plays (one FILE only)
  -q, --quiet            print only errors
  -h, --help             print this help and exit
  -V, --version          print the version and exit

The summary has one line a file: the sample, its DMC rate, bytes, seconds and
its band SNR as heard, in the band it is heard in. A file that cannot be converted gets one line on
standard error and nothing written; the others are converted all the same.
Exit status: 0 when done, 1 when a file was not converted, 2 for a wrong
command line.
)";
}

}  // namespace tonerom
