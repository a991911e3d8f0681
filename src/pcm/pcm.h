// The --pcm run (an option of --hifi): one recording to an MMC3 or MMC5 image whose player writes
// its 7-bit levels to $4011 one a sample, cycle-timed, and to BASE.pcm, the levels as the image
// holds them; a short sequence over one run record (read, resample, encode, write, build, preview,
// summary) beside the DMC runs, sharing their image builder and file channels. Rates in Hz,
// times in seconds, sizes in bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "hifi/hifi.h"
#include "nes/pcm.h"
#include "pcm_encode/pcm_encode.h"

namespace tonerom {

// The rate a --pcm run plays at when -r does not say: the fastest up to this at which the
// recording fits its image.
constexpr int pcm_default_rate = 24000;

// What is wrong with the hifi options `o` of `files` files for --pcm, or empty (also when --pcm
// is not asked).
std::string pcm_usage_error(const hifi_options& o, std::size_t files);

// The one record of a --pcm run.
struct pcm_run {
    pcm_run(platform& system, hifi_options chosen, builtin_players builtin)
        : os(system),
          files(system, file_channels::placing::together),
          options(std::move(chosen)),
          players(std::move(builtin)) {}

    platform& os;
    file_channels files;
    hifi_options options;
    builtin_players players;
    std::string refusal;        // why the input is refused; empty means none
    std::string refusal_about;  // the file it is about
    audio_format format;
    std::int64_t damaged_frames = 0;  // of an MPEG stream, skipped while it was read
    board image_board = board::mmc3;
    double rate_hz = pcm_default_rate;
    band heard = speech_band;    // the band the recording is heard in
    std::vector<float> samples;  // mono, full scale +/-1, at `rate_hz`
    pcm_encoded encoded;
    fidelity_figures fidelity;        // as heard, in its band
    fidelity_figures other_fidelity;  // as heard, in the other band
    pcm_layout layout;
    image_layout image;
};

// The levels a recording of `seconds` makes at `rate_hz`, with the lead-in and lead-out.
std::int64_t pcm_levels_lasting(double seconds, double rate_hz);

// The board and the rate for a recording of `seconds`: the run's -r, else `pcm_default_rate` on
// MMC3 (under --mapper=auto) or the fastest whole rate up to it at which it fits MMC5 (or the
// board --mapper names); or the refusal that says how long it is, the longest the largest board
// allowed holds and the rate at which it would fit. Sets `rate_hz` and `image_board`.
std::string choose_pcm_rate(pcm_run& run, double seconds);

// The refusal for outputs that would replace the input or each other, or empty.
std::string check_pcm_outputs(pcm_run& run);

// The summary printed at the end of a run that is not quiet; lines end in a line break.
std::string pcm_summary_text(const pcm_run& run);

// A whole --pcm run of `options`; returns the exit status.
int run_pcm(platform& os, const hifi_options& options, const builtin_players& players);

}  // namespace tonerom
