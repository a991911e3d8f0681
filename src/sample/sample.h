// The --dmc run: recordings to raw .dmc samples, each played from one DMC start as trackers and
// game engines play them, many files side by side; and --decode, a delta stream back to a WAV
// file. Beside the classic and hifi runs, sharing the audio reader, the encoder and the file
// layer: one straight sequence over one record per file. Lengths are in DMC periods, times in
// seconds, sizes in bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "cli/cli.h"
#include "encode/encode.h"
#include "io/io.h"

namespace tonerom {

struct sample_options {
    std::vector<std::string> inputs;
    std::string output_base;           // -o: BASE.dmc, with one input only
    std::string target_dir;            // -t: every NAME.dmc in this folder
    double rate_hz = dmc_top_rate_hz;  // the nearest DMC rate is used
    bool fit_rate = false;             // --rate fit: the fastest rate at which each file fits
    int start_level = 64;
    bool through_mixer = true;
    sound_kind sound = sound_kind::automatic;  // --sound: what every file is, or judged
    std::optional<double> gain_db;
    encoder_kind encoder = encoder_kind::search;
    std::string preview;  // with one input only
    bool quiet = false;
};

struct decode_options {
    std::string input;
    std::string output;  // default: the input less its extension, + ".wav"
    double rate_hz = dmc_top_rate_hz;
    int start_level = 64;
};

using sample_command = run_command<sample_options>;
using decode_command = run_command<decode_options>;

sample_command parse_sample_command(std::span<const std::string> words);
decode_command parse_decode_command(std::span<const std::string> words);
std::string sample_help_text();

// The one record of a file's conversion.
struct sample_run {
    sample_run(platform& system, const sample_options& chosen, std::string file)
        : os(system),
          files(system, file_channels::placing::together),
          options(chosen),
          input(std::move(file)) {}

    platform& os;
    file_channels files;
    const sample_options& options;
    std::string input;
    std::string output;        // NAME.dmc
    std::string refusal;       // why the file is not converted; empty means none
    job_pool* pool = nullptr;  // the batch's threads, which the encoder's jobs share
    audio_format format;
    int rate_index = 15;
    std::vector<float> samples;  // mono, full scale +/-1, at the DMC rate
    encoded_stream encoded;      // the .dmc's bytes
    fidelity_figures fidelity;   // as heard, in the band it is heard in
    double climb_s = 0;          // how long the move from the start level took, when it is short
    std::string warning;         // what was skipped in reading it, for its warning line
    std::string line;            // the summary line
    std::string error;           // the error line, without "tonerom: "; empty when converted
};

// The rate index a recording of `frames` frames at `rate` Hz is played at (the fastest that fits
// one start with --rate fit), or the refusal that says it is too long, the longest length at that
// rate and the --rate at which it would fit.
std::string choose_sample_rate(sample_run& run, std::int64_t frames, int rate);

// The conversion of one file, from its opening to its summary line; a refusal or a failed
// operation of the file layer goes into `error`, its outputs dropped.
void convert_sample(sample_run& run);

// The line of a converted file (name, rate, bytes, seconds, fidelity), without its break.
std::string sample_summary(const sample_run& run);

// A whole --dmc or --decode run over `words`; returns the exit status.
int run_samples(platform& os, std::span<const std::string> words);
int run_decode(platform& os, std::span<const std::string> words);

// The levels a DMC plays a delta stream at from one start (a file, a pipe, or standard input for
// "-"), as a 16-bit mono 48 kHz WAV: empty, or the refusal of a device, an empty stream or one
// too long for a WAV file, with nothing written.
std::string decode_stream(file_channels& files, const decode_options& options);

}  // namespace tonerom
