// The --dmc run: each file's straight sequence over its `sample_run` record (read and resample,
// encode for one start, write, preview, summary line), the files side by side, and their lines.
#include "sample/sample.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <thread>

#include "dmc/dmc.h"

namespace tonerom {
namespace {

// A move from the start level shorter than this is heard as a step: the summary says so.
constexpr double heard_climb_s = 0.010;

bool fits(std::int64_t periods) {
    return one_start_units(periods).has_value();
}

// The longest recording one start plays at rate `index`, in seconds.
double longest_s(int index) {
    return 8.0 * one_start_most_bytes / dmc_rate_hz(index);
}

// "too long: S s, and one DMC start plays at most L s (4081 bytes)", with as many decimals (two
// to five) as it takes for S and L to read differently.
std::string longer_than_one_start(double seconds, double longest) {
    int decimals = 2;
    while (decimals < 5 && fixed(seconds, decimals) == fixed(longest, decimals)) ++decimals;
    return "too long: " + fixed(seconds, decimals) + " s, and one DMC start plays at most " +
           fixed(longest, decimals) + " s (" + std::to_string(one_start_most_bytes) + " bytes)";
}

std::string too_long(const sample_run& run, double seconds) {
    const int index = run.rate_index;
    std::string text = longer_than_one_start(seconds, longest_s(index)) + " at " +
                       fixed(dmc_rate_hz(index), 1) + " Hz; ";
    for (int slower = index - 1; slower >= 0; --slower)
        if (fits(periods_lasting(seconds, slower)))
            return text + "it fits at --rate " + fixed(dmc_rate_hz(slower), 0);
    return text + "it is too long at every rate";
}

std::string output_name(const sample_options& o, const std::string& input) {
    if (!o.output_base.empty()) return o.output_base + ".dmc";
    const std::string stem(stem_of(input));
    if (!o.target_dir.empty())
        return o.target_dir + (o.target_dir.ends_with('/') ? "" : "/") + stem + ".dmc";
    return base_beside(input) + ".dmc";
}

// The recording `reader` holds, decoded and resampled to the run's DMC rate.
void decode_step(sample_run& run, audio_reader& reader) {
    run.samples = read_resampled(reader, dmc_rate_hz(run.rate_index), nullptr);
    run.refusal = reader.refusal();
    run.format.frames = reader.format().frames;
    run.warning = run.refusal.empty() ? reading_warning(reader) : "";
}

void read_step(sample_run& run) {
    run.refusal = open_recording(run.files, 1, run.input);
    if (!run.refusal.empty()) return;
    audio_reader reader(run.files, 1);
    run.refusal = reader.refusal();
    if (!run.refusal.empty()) return;
    run.format = reader.format();
    // The length the file announces is checked before it is decoded.
    run.refusal = choose_sample_rate(run, run.format.frames, run.format.rate);
    if (!run.refusal.empty()) return;
    decode_step(run, reader);
    // --rate fit fits the frames decoded: a file cut short announces more than it holds, and
    // one may announce none. At another rate, it is decoded again.
    if (run.options.fit_rate && run.refusal.empty()) {
        const int announced_fit = run.rate_index;
        run.refusal = choose_sample_rate(run, run.format.frames, run.format.rate);
        if (run.refusal.empty() && run.rate_index != announced_fit) {
            audio_reader again(run.files, 1);
            decode_step(run, again);
        }
    }
    const double hz = dmc_rate_hz(run.rate_index);
    run.files.close(1);
    if (run.refusal.empty() && !fits(std::ssize(run.samples)))
        run.refusal = too_long(run, static_cast<double>(run.samples.size()) / hz);
}

encode_settings settings_of(const sample_run& run) {
    const sample_options& o = run.options;
    encode_settings settings{o.encoder, o.gain_db, 1, dmc_rate_hz(run.rate_index)};
    settings.pool = run.pool;
    settings.layout = stream_layout::one_start;
    settings.start_level = o.start_level;
    settings.through_mixer = o.through_mixer;
    settings.sound = o.sound;
    return settings;
}

void encode_step(sample_run& run) {
    const encode_settings settings = settings_of(run);
    run.encoded = encode_recording(run.samples, settings, nullptr);
    if (const std::string warning = gain_warning(run.samples, run.encoded.gain_db);
        !warning.empty())
        run.warning += (run.warning.empty() ? "" : "; ") + warning;
    if (run.options.quiet) return;
    // As the console outputs it, whether or not the curve was encoded for.
    run.fidelity = played_fidelity(
        run.samples, heard_samples(one_start_levels(run.encoded.bytes, settings.start_level)),
        settings.rate_hz, run.encoded.judged_band);
    const target_map map =
        map_targets(run.samples, run.encoded.gain_db, settings, 8 * std::ssize(run.encoded.bytes));
    const double climb_s = static_cast<double>(map.rise_to - map.rise_from) / settings.rate_hz;
    if (map.centre != map.rest && climb_s < heard_climb_s) run.climb_s = climb_s;
}

void write_step(sample_run& run) {
    run.files.open_output(2, run.output);
    run.files.write(2, 1, run.encoded.bytes);
    run.files.close(2);
}

void preview_step(sample_run& run) {
    if (run.options.preview.empty()) return;
    run.files.open_output(2, run.options.preview);
    write_levels_wav(run.files, 2, one_start_levels(run.encoded.bytes, run.options.start_level),
                     dmc_rate_hz(run.rate_index), nullptr);
    run.files.close(2);
}

// A run holds every file's record to its end: each lets go of its input and its samples as soon
// as it is done with them, so that any number of files can be converted.
void sample_sequence(sample_run& run) {
    read_step(run);
    if (!run.refusal.empty()) {
        run.files.discard_all();
        return;
    }
    encode_step(run);
    run.samples = std::vector<float>();
    write_step(run);
    preview_step(run);
    // Both take their names only once both are complete: a failed preview leaves the earlier
    // sample as it was.
    run.files.place_outputs();
    run.line = sample_summary(run);
}

// The refusal for an output of this file that would replace an input or another output, or
// empty; `names` holds every input and the outputs of the files before this one.
std::string check_outputs(sample_run& run, output_names& names) {
    for (const std::string& output : {run.output, run.options.preview})
        if (!output.empty())
            if (std::string refusal = names.claim(output); !refusal.empty()) return refusal;
    return "";
}

// Runs `step` on one file's record: a refusal becomes its error line, naming the input, and so
// does a failed operation, naming the file it was about, its outputs dropped.
template <class Step>
void guarded(sample_run& run, Step step) {
    try {
        step();
        if (!run.refusal.empty()) run.error = input_name(run.input) + ": " + run.refusal;
    } catch (const unhandled_error& error) {
        run.files.discard_all();
        // A failure about no file in particular is this file's.
        run.error = (error.about.empty() ? input_name(run.input) + ": " : "") + failure_text(error);
    } catch (const std::bad_alloc&) {
        run.files.discard_all();
        run.error = input_name(run.input) + ": Out of memory";
    }
}

// Made with the folders above it as `mkdir -p` would; a folder already there is used as it is.
// Returns the folders it made.
std::vector<std::string> make_target_directory(platform& os, const std::string& dir) {
    return dir.empty() ? std::vector<std::string>{} : make_directories(os, dir);
}

int report(platform& os, std::deque<sample_run>& runs, bool quiet) {
    int status = status_done;
    for (sample_run& run : runs) {
        if (!run.error.empty()) {
            error_line(os, run.error);
            status = status_failed;
        } else if (!quiet) {
            if (!run.warning.empty()) error_line(os, input_name(run.input) + ": " + run.warning);
            write_to_console(os, run.line + "\n");
        }
    }
    return status;
}

}  // namespace

std::string choose_sample_rate(sample_run& run, std::int64_t frames, int rate) {
    if (run.options.fit_rate) {
        for (int index = 15; index >= 0; --index)
            if (fits(periods_lasting(frames, rate, index))) {
                run.rate_index = index;
                return "";
            }
        run.rate_index = 0;
        const double seconds = static_cast<double>(frames) / rate;
        return longer_than_one_start(seconds, longest_s(0)) + " even at the slowest rate, " +
               fixed(dmc_rate_hz(0), 1) + " Hz";
    }
    run.rate_index = nearest_dmc_rate(run.options.rate_hz);
    if (fits(periods_lasting(frames, rate, run.rate_index))) return "";
    return too_long(run, static_cast<double>(frames) / rate);
}

std::string sample_summary(const sample_run& run) {
    const double hz = dmc_rate_hz(run.rate_index);
    const auto bytes = std::ssize(run.encoded.bytes);
    std::string line =
        shown_name(run.output) + ": rate " + std::to_string(run.rate_index) + " (" + fixed(hz, 1) +
        " Hz), " + std::to_string(bytes) + (bytes == 1 ? " byte, " : " bytes, ") +
        fixed(8.0 * static_cast<double>(bytes) / hz, 3) + " s, " +
        snr_text(run.fidelity.band_snr_db) + " as heard, " + band_name(run.encoded.judged_band);
    if (run.climb_s > 0)
        line += "; starts loud: the climb from level " + std::to_string(run.options.start_level) +
                " takes its first " + fixed(1000 * run.climb_s, 1) + " ms";
    return line;
}

void convert_sample(sample_run& run) {
    guarded(run, [&] { sample_sequence(run); });
}

int run_samples(platform& os, std::span<const std::string> words) {
    const sample_command command = parse_sample_command(words);
    const sample_options& o = command.options;
    std::vector<std::string> made;  // the folders -t made
    try {
        switch (command.what) {
            case sample_command::action::usage_error:
                return usage_report(os, command.error);
            case sample_command::action::help:
                write_to_console(os, sample_help_text());
                return status_done;
            case sample_command::action::version:
                write_to_console(os, version_text());
                return status_done;
            case sample_command::action::convert:
                break;
        }
        made = make_target_directory(os, o.target_dir);
    } catch (const unhandled_error& error) {
        error_line(os, failure_text(error));
        return status_failed;
    }
    std::deque<sample_run> runs;
    for (const std::string& input : o.inputs) runs.emplace_back(os, o, input);
    // Every input, then each output in turn: none may replace an input or an earlier output.
    output_names names(os);
    for (sample_run& run : runs) guarded(run, [&] { names.add_input(run.input); });
    for (sample_run& run : runs) {
        if (!run.error.empty()) continue;
        run.output = output_name(o, run.input);
        guarded(run, [&] { run.refusal = check_outputs(run, names); });
    }
    // Files side by side, their jobs and the encoder's on one pool, so that every core works
    // until the last file is done.
    job_pool pool(usable_cores());
    for (sample_run& run : runs) run.pool = &pool;
    pool.run(runs.size(), [&](std::size_t i) {
        if (runs[i].error.empty()) convert_sample(runs[i]);
    });
    // Every file failed: the folders made for their samples would be left empty.
    if (std::ranges::all_of(runs, [](const sample_run& run) { return !run.error.empty(); }))
        remove_empty_directories_quietly(os, made);
    try {
        return report(os, runs, o.quiet);
    } catch (const unhandled_error& error) {
        error_line(os, failure_text(error));
        return status_failed;
    }
}

}  // namespace tonerom
