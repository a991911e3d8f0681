// The --hifi run: GNU-style options, then a short sequence over one run record (read and
// resample, encode, build, report) beside the classic run, sharing its image builder and file
// channels. Lengths are in samples at the named rate, times in seconds, sizes in bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio.h"
#include "cli/cli.h"
#include "encode/encode.h"
#include "io/io.h"
#include "nes/nes.h"

namespace tonerom {

enum class board_choice { automatic, mapper17, mmc3, mmc5 };

// What the command line asks for.
struct hifi_options {
    std::vector<std::string> inputs;   // one image of them all, in this order
    std::vector<std::string> titles;   // one for each input
    std::string output_base;           // the outputs are this + ".snd" and + ".nes"
    double rate_hz = dmc_top_rate_hz;  // the nearest DMC rate is used
    std::string player;                // a template file, or empty for the built-in player
    bool quiet = false;
    board_choice board = board_choice::automatic;
    std::optional<double> gain_db;  // none: the encoder chooses
    encoder_kind encoder = encoder_kind::search;
    // Each recording encoded for the mixer's curve where that plays it better as heard
    // (--no-mixer: always for the levels).
    bool through_mixer = true;
    sound_kind sound = sound_kind::automatic;  // --sound: what every recording is, or judged
    std::string preview;                       // a WAV file to write, or empty
    std::string export_dir;  // a folder for the ca65/ld65 assets of a game, or empty
    // --pcm: the levels written to $4011 at `rate_hz` exactly (src/pcm), the rate chosen to fit
    // when -r is not given.
    bool pcm = false;
    bool rate_given = false;
    // Also BASE.nsf and BASE.nsfe, a track for each recording, and what their headers name.
    bool nsf = false;
    std::string nsf_title, artist, copyright;
};

using hifi_command = run_command<hifi_options>;

// The words after the program name read as GNU-style options (getopt_long), with the defaults
// the input's name gives (output base, title).
hifi_command parse_hifi_command(std::span<const std::string> words);

// The text of --help, ending in a line break.
std::string hifi_help_text();

// The built-in players of each board: of one recording, the menu of several, or the PCM player;
// the CHR ROM of a board that renders from one (empty for the others); and the NSF player
// (whatever the board).
enum class player_kind { one_recording, menu, chr_rom, pcm, nsf };
using builtin_players = std::function<std::span<const std::uint8_t>(board, player_kind)>;

// One recording of a run, from its file to its stream.
struct hifi_recording {
    std::string input;  // its file
    std::string title;
    audio_format format;
    std::int64_t damaged_frames = 0;   // of an MPEG stream, skipped while it was read
    std::vector<float> samples;        // mono, full scale +/-1, at the DMC rate
    stream_place place;                // where its stream lies in the image's stream area
    std::vector<std::uint8_t> stream;  // its 16Q + 1 bytes
    double gain_db = 0;                // the input gain the encoder used
    double overload_share = 0;         // of the recording's periods, 0 to 1
    band judged_band = speech_band;    // the band it is heard in (the encoder's word)
    fidelity_figures fidelity;         // of the playback against the recording, in that band
    fidelity_figures other_fidelity;   // the same in the other band
    fidelity_figures heard_fidelity;   // in its band, as heard: the levels through the mixer
    bool through_mixer = false;        // encoded for the mixer's curve
};

// The one record of a hifi run.
struct hifi_run {
    hifi_run(platform& system, hifi_options chosen)
        : os(system), files(system, file_channels::placing::together), options(chosen) {
        for (std::size_t i = 0; i < options.inputs.size(); ++i) {
            hifi_recording& r = recordings.emplace_back();
            r.input = options.inputs[i];
            r.title = options.titles[i];
        }
    }

    platform& os;
    file_channels files;
    hifi_options options;
    builtin_players players;
    std::string refusal;        // why an input is refused; empty means none
    std::string refusal_about;  // what it is about: a file, or the whole set
    int rate_index = 15;
    std::vector<hifi_recording> recordings;
    board image_board = board::mapper17;
    std::vector<std::uint8_t> stream;  // the stream area: every recording's stream in place
    image_layout image;
    long nsf_banks = 0;    // of 4 KiB, written to BASE.nsf and BASE.nsfe
    int bar_percent = -1;  // the progress bar's last percentage shown, or -1 when none is
};

// The board for recordings of `periods` DMC periods each (sets `image_board`), or the refusal
// that names how long they are, the longest an image holds at this rate and the --rate at which
// they would fit.
std::string choose_board(hifi_run& run, std::span<const std::int64_t> periods);

// The fastest DMC rate, the run's or a slower one, at which recordings lasting `seconds` each
// fit an image on `kind`.
std::optional<int> rate_that_fits(const hifi_run& run, std::span<const double> seconds, board kind);

// With --nsf, the refusal of recordings of `periods` DMC periods each that an NSF cannot hold,
// or empty.
std::string check_nsf_fits(const hifi_run& run, std::span<const std::int64_t> periods);

// The refusal for outputs that would replace the input or each other, or an export folder
// named by a symbolic link (`refusal_about` then names it), or empty.
std::string check_output_names(hifi_run& run);

// The progress bar of a step, drawn only on a terminal and when not quiet; `end_progress`
// clears it before anything else is printed.
progress_fn progress_bar(hifi_run& run, const char* step);
void show_progress(hifi_run& run, const char* step, double done);
void end_progress(hifi_run& run);

// The encode step: each recording's DMC-rate samples into its 16Q + 1 stream bytes by the chosen
// encoder, for the console's played sequence from its place, with the gain used, the overload
// share and, unless quiet, the fidelity of the playback; the recordings side by side on the
// cores.
void encode_step(hifi_run& run);

// The summary printed at the end of a run that is not quiet: input, DMC rate, stream, image,
// board, the emulators that play it, the preview; for several recordings a line for each
// (title, length, fidelity), then the image. Lines end in a line break.
std::string summary_text(const hifi_run& run);

// The emulators (and flash cartridges) that play an image of `prg_banks` banks of 16 KiB on
// `kind`.
std::string players_of(board kind, long prg_banks);
// The summary's words: a count with thousands separated by commas ("1,048,592"), a board's name
// ("MMC3 (mapper 4)"), what a sound heard in band `b` is ("speech", else "music") and a band's
// edges ("100 Hz-5 kHz").
std::string grouped(std::int64_t value);
std::string board_name(board kind);
std::string heard_as(const band& b);
std::string band_hz(const band& b);

// The error reports, each one line "tonerom: ..." on standard error, returning the exit status:
// a refused input, a failed file or console operation (the system's message for the file it was
// about, every open output dropped), a command line that cannot be used.
int refusal_report(hifi_run& run);
// A warning about an input, "tonerom: FILE: TEXT" on standard error; none when quiet.
void warning_report(hifi_run& run, const std::string& about, const std::string& text);
int failure_report(hifi_run& run, const unhandled_error& error);

// A whole hifi run over `words` (the words after the program name); returns the exit status.
int run_hifi(platform& os, std::span<const std::string> words, const builtin_players& players);

}  // namespace tonerom
