// The --hifi run's command line: its option table, what each option takes, and --help.
#include <getopt.h>

#include <algorithm>
#include <cassert>
#include <vector>

#include "hifi/hifi.h"
#include "pcm/pcm.h"

namespace tonerom {
namespace {

// Options that have no short form take values from here on, so they never meet a letter.
enum long_only {
    hifi = 256,
    player,
    mapper,
    title,
    gain,
    encoder,
    no_mixer,
    sound,
    preview,
    export_dir,
    pcm,
    nsf,
    artist,
    copyright
};

// The leading colon makes getopt_long report a missing argument as ':' instead of '?' and print no
// message of its own. A colon after a letter means that it takes a value: here o and r do, while
// h, V and q do not.
constexpr const char* short_options = ":hVo:r:q";
// With a null third field getopt_long returns the fourth, so --output and -o arrive as the same
// code. It also accepts any unambiguous beginning of a long name, so a new row can make a
// shortened form that used to work ambiguous. The row of zeros ends the table and must stay last.
const option long_options[] = {
    {"hifi", no_argument, nullptr, hifi},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"output", required_argument, nullptr, 'o'},
    {"rate", required_argument, nullptr, 'r'},
    {"player", required_argument, nullptr, player},
    {"quiet", no_argument, nullptr, 'q'},
    {"mapper", required_argument, nullptr, mapper},
    {"title", required_argument, nullptr, title},
    {"gain", required_argument, nullptr, gain},
    {"encoder", required_argument, nullptr, encoder},
    {"no-mixer", no_argument, nullptr, no_mixer},
    {"sound", required_argument, nullptr, sound},
    {"preview", required_argument, nullptr, preview},
    {"export", required_argument, nullptr, export_dir},
    {"pcm", no_argument, nullptr, pcm},
    {"nsf", no_argument, nullptr, nsf},
    {"artist", required_argument, nullptr, artist},
    {"copyright", required_argument, nullptr, copyright},
    {nullptr, 0, nullptr, 0},
};

// Takes the value of option `code`; returns what is wrong with it, or empty.
std::string take_value(hifi_options& o, int code, const std::string& value) {
    switch (code) {
        case 'o':
            return take_output_base(value, o.output_base);
        case 'r':
            return take_rate(value, o.rate_hz);
        // An empty value is refused because an empty field already means the built-in player:
        // "--player=" would otherwise pass as if it had not been given. The preview file and the
        // export folder below follow the same rule.
        case player:
            o.player = value;
            return value.empty() ? "invalid player file ''" : "";
        case mapper:
            // The text is compared whole, so "04" is refused. "auto" sets the default again, so a
            // later --mapper=auto undoes an earlier --mapper=4.
            if (value == "4")
                o.board = board_choice::mmc3;
            else if (value == "5")
                o.board = board_choice::mmc5;
            else if (value == "17")
                o.board = board_choice::mapper17;
            else if (value == "auto")
                o.board = board_choice::automatic;
            else
                return "invalid mapper " + quoted(value) + " (4, 5, 17 or auto)";
            return "";
        // Assigning a fresh list, not appending, keeps one title when the option is repeated, and
        // the last one given wins.
        case title:
            o.titles = {value};
            return "";
        case gain:
            return take_gain(value, o.gain_db);
        case encoder:
            return take_encoder(value, o.encoder);
        case sound:
            return take_sound(value, o.sound);
        case preview:
            o.preview = value;
            return value.empty() ? "invalid preview file ''" : "";
        case export_dir:
            o.export_dir = value;
            return value.empty() ? "invalid export folder ''" : "";
        case artist:
            o.artist = value;
            return "";
        case copyright:
            o.copyright = value;
            return "";
        // Options without a value are answered in parse_hifi_command before they get here. A new
        // option therefore needs its table row and either a case here or a place in that early
        // return.
        default:
            assert(false && "an option of the table without a case here");
            return "";
    }
}

}  // namespace

// Works in two stages: the options are stored one at a time as they are read, then the rules that
// join several options or depend on the number of files are checked, since options may come in any
// order. The first rule broken decides the message. Names and titles not given are filled in last,
// once the command is known to be usable.
hifi_command parse_hifi_command(std::span<const std::string> words) {
    hifi_command command;
    bool output_given = false, title_given = false, names_given = false;
    std::vector<std::string> operands = read_command(
        words, short_options, long_options, command, [&](int code, const std::string& value) {
            if (code == 'q') command.options.quiet = true;
            if (code == no_mixer) command.options.through_mixer = false;
            if (code == pcm) command.options.pcm = true;
            if (code == nsf) command.options.nsf = true;
            // The |= keeps the flag once it is set: with "-r 16000 -q" a plain assignment would
            // clear it again when 'q' arrives.
            command.options.rate_given |= code == 'r';
            // These take no value and are finished here; --hifi itself changes no setting.
            if (code == hifi || code == 'q' || code == no_mixer || code == pcm || code == nsf)
                return std::string();
            names_given |= code == artist || code == copyright;
            output_given |= code == 'o';
            title_given |= code == title;
            return take_value(command.options, code, value);
        });
    // A command that is not a conversion goes back as it was read, before a missing file could be
    // held against it.
    if (command.what != hifi_command::action::convert) return command;
    if (operands.empty()) return usage_error(command, "missing file operand");
    hifi_options& o = command.options;
    // Asked with or without --pcm; an empty text lets the command go on.
    if (const std::string wrong = pcm_usage_error(o, operands.size()); !wrong.empty())
        return usage_error(command, wrong);
    if (names_given && !o.nsf)
        return usage_error(command, "--artist and --copyright name an NSF's: give --nsf");
    // An NSF's tracks play the DMC's streams; --pcm makes none.
    if (o.nsf && o.pcm)
        return usage_error(command, "--nsf plays the DMC's streams, not --pcm's levels");
    const std::size_t files = operands.size();
    if (files > 1) {
        if (!output_given)
            return usage_error(command, "several files make one image: name it with -o BASE");
        // Exactly menu_most_recordings files still pass.
        if (files > static_cast<std::size_t>(menu_most_recordings))
            return usage_error(command, "at most " + std::to_string(menu_most_recordings) +
                                            " files make one image");
        // Beyond the wording of the message, this keeps the lists in step: one title beside
        // several inputs would make hifi_run's constructor index past the end of titles.
        if (title_given)
            return usage_error(
                command, "--title names one recording; of several, each is named by its file");
        if (!o.preview.empty())
            return usage_error(command, "--preview plays one recording, not several");
        // A template of tonerom.dat's form plays one recording: the menu's table would be
        // written over its code.
        if (!o.player.empty())
            return usage_error(command,
                               "--player replaces the player of one recording, not the menu's");
    }
    // The operands are moved out here, so later code must use o.inputs.
    o.inputs = std::move(operands);
    // Standard input has no name to make the outputs' names from, and can be read once.
    const auto piped = std::count(o.inputs.begin(), o.inputs.end(), "-");
    // Only a lone "-" can fail here, since several files without -o were refused above.
    if (piped > 0 && !output_given)
        return usage_error(command, "reading standard input needs -o BASE, the outputs' name");
    if (piped > 1) return usage_error(command, "standard input can be read once");
    // Leaves one title for each input, as hifi_run's constructor needs; with --title there is a
    // single input and its title is already stored. For "-" the output base stands in, which the
    // check above has made sure was given: "-o out/song -" is titled "song".
    for (const std::string& input : o.inputs)
        if (!title_given) o.titles.emplace_back(stem_of(input == "-" ? o.output_base : input));
    // Without -o there is exactly one input here, and it is not "-", so the front one can name the
    // outputs.
    if (!output_given) o.output_base = base_beside(o.inputs.front());
    // Must follow the line that settles output_base. Without --title the NSF is named after the
    // outputs, not the first recording: "-o album a.wav b.wav" gives "album".
    o.nsf_title = title_given ? o.titles.front() : std::string(stem_of(o.output_base));
    return command;
}

std::string hifi_help_text() {
    // The text starts right after the opening parenthesis, so no blank line comes first, and the
    // break before the closing one ends the last line. The limits and rates in it are typed by
    // hand and must be changed along with the constants they describe. A closing parenthesis
    // directly followed by a double quote would end the literal early.
    return R"(Usage: tonerom NAME[.wav]
  or:  tonerom --hifi [OPTION]... FILE
  or:  tonerom --hifi [OPTION]... -o BASE FILE1 FILE2...
  or:  tonerom --dmc [OPTION]... FILE...   (samples for trackers: tonerom --dmc --help)
  or:  tonerom --decode [OPTION]... FILE
Turn a sound recording into an NES cartridge image that plays it through the
console's delta modulation channel (DMC).

The first form is the classic run: NAME.wav, 8-bit mono PCM, becomes NAME.snd
and NAME.nes (mapper 17). The second reads FILE in any format libsndfile reads
(WAV of any depth, RF64, AIFF, FLAC, Ogg Vorbis, Opus, MP3), any rate and any
number of channels, mixes it to mono and resamples it to the DMC rate; FILE
may be a pipe, and "-" reads standard input (then -o is needed). The
third makes one image of up to 64 recordings, each converted as FILE is, and
its player shows a menu of their titles (each FILE's name) to pick one from.
Every option below implies --hifi.

      --hifi             convert FILE
  -o, --output=BASE      write BASE.snd and BASE.nes (default: FILE without its
                           extension); BASE's name is the NSF's title
  -r, --rate=HZ          play at the DMC rate nearest HZ (default: 33143.9, the
                           fastest)
      --player=FILE      the player template to use instead of the built-in one
                           (one FILE only)
      --mapper=BOARD     4 (MMC3), 5 (MMC5), 17, or auto (default): MMC3 when
                           the sound fits its 512 KiB, else MMC5 (1 MiB)
      --title=TEXT       the title the player shows (default: FILE's name
                           without folder and extension), and the NSF's
                           (default: BASE's name); one FILE only
      --gain=DB          the input gain, -200 to 200 dB (at 0 full scale spans
                           the DMC's 128 levels); default: the gain that sounds
                           best, the peak at 0.125 to 1.4 of full scale
      --encoder=NAME     search (default: the search for the bits whose
                           playback comes closest), track (level tracking) or
                           classic (the classic run's encoder), to compare
      --no-mixer         encode for the DMC's levels only; by default a
                           recording that sounds better so (a loud one) is
                           encoded for what the console's non-linear mixer
                           outputs
      --sound=KIND       speech, music or auto (default): what every FILE is,
                           for the encoder to weigh its noise and choose its
                           gain by; auto judges each stretch by its sound
      --preview=WAV      also write what the console plays, as a 16-bit mono
                           48 kHz WAV file; one FILE only
      --pcm              play FILE as 7-bit PCM written to $4011 at the rate of
                           -r (8000 to 32000 Hz; default: the fastest up to
                           24000 Hz at which it fits), noise shaped: BASE.pcm
                           and BASE.nes, MMC3 or, past its 21 s at 24000 Hz,
                           MMC5 (43 s); one FILE
      --export=DIR       also write the recordings into DIR as ca65/ld65 assets
                           for a game on MMC3: bank files, a table of every
                           sound by its number, a playback module and an
                           example (make -C DIR)
      --nsf              also write BASE.nsf (NSF 1) and BASE.nsfe (NSFe, with
                           titles and lengths) for NSF players: a track for
                           each FILE, whole and gapless, 1 MiB of them at most;
                           with every other option, any --encoder included
      --artist=TEXT      the NSF's artist (with --nsf)
      --copyright=TEXT   the NSF's copyright line (with --nsf)
  -q, --quiet            print only errors
  -h, --help             print this help and exit
  -V, --version          print the version and exit

Exit status: 0 when done, 1 when the conversion failed, 2 for a wrong command
line. The classic run exits 0, 1 (input refused) or 255 (a file operation
failed).
)";
}

}  // namespace tonerom
