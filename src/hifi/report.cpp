// The hifi run's screen: the progress bar, the summary, and its refusal, warning and failure
// reports.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dmc/dmc.h"
#include "hifi/hifi.h"
#include "nsf/nsf.h"

namespace tonerom {
namespace {

constexpr int bar_cells = 40;

}  // namespace

// A count with thousands separated by commas: 1,048,592.
std::string grouped(std::int64_t value) {
    const std::string digits = std::to_string(value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

std::string board_name(board kind) {
    switch (kind) {
        case board::mmc3:
            return "MMC3 (mapper 4)";
        case board::mmc5:
            return "MMC5 (mapper 5)";
        case board::mapper17:
            break;
    }
    return "mapper 17";
}

// What the summary calls a recording heard in band `b`: speech, or music for every other sound.
std::string heard_as(const band& b) {
    return same_band(b, speech_band) ? "speech" : "music";
}

// "100 Hz-5 kHz": a band's edges as the summary names them.
std::string band_hz(const band& b) {
    const auto edge = [](double hz) {
        return hz >= 1000
                   ? fixed(hz / 1000, hz >= 10000 || std::fmod(hz, 1000) == 0 ? 0 : 1) + " kHz"
                   : fixed(hz, 0) + " Hz";
    };
    return edge(b.low_hz) + "-" + edge(b.high_hz);
}

namespace {

const char* encoder_name(encoder_kind kind) {
    switch (kind) {
        case encoder_kind::search:
            return "search";
        case encoder_kind::track:
            return "level tracking";
        case encoder_kind::classic:
            return "classic";
    }
    return "";
}

bool bar_wanted(hifi_run& run) {
    return !run.options.quiet && run.os.stdout_is_terminal() && !run.os.terminal_is_dumb();
}

}  // namespace

void show_progress(hifi_run& run, const char* step, double done) {
    if (!bar_wanted(run)) return;
    const int percent = static_cast<int>(100 * std::clamp(done, 0.0, 1.0));
    if (percent == run.bar_percent) return;
    run.bar_percent = percent;
    const int filled = percent * bar_cells / 100;
    char line[128];
    std::snprintf(line, sizeof line, "\r%-11s [%s%s] %3d%%\x1b[K", step,
                  std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(bar_cells - filled), '.').c_str(), percent);
    write_to_console(run.os, line);
}

progress_fn progress_bar(hifi_run& run, const char* step) {
    run.bar_percent = -1;
    show_progress(run, step, 0);
    return [&run, step](double done) { show_progress(run, step, done); };
}

void end_progress(hifi_run& run) {
    if (run.bar_percent < 0) return;
    run.bar_percent = -1;
    write_to_console(run.os, "\r\x1b[K");
}

std::string players_of(board kind, long prg_banks) {
    if (kind == board::mmc3) return "every emulator, and flash cartridges up to 512 KiB";
    // The original EverDrive N8 and the PowerPak stop at 512 KiB, and the PowerPak's MMC5 fails
    // most games.
    if (kind == board::mmc5)
        return prg_banks > most_banks(board::mmc3)
                   ? "every emulator, and the EverDrive N8 Pro"
                   : "every emulator, and the EverDrive N8 and N8 Pro";
    std::string names;
    if (prg_banks <= 32) names += "MAME, ";
    if (prg_banks <= 16) names += "Nestopia, ";
    return names + "mednafen, Mesen";
}

namespace {

double played_seconds(const hifi_run& run, const hifi_recording& r) {
    return 8.0 * static_cast<double>(played_byte_count(r.place.q, r.place.start)) /
           dmc_rate_hz(run.rate_index);
}

// The level sequence's figures in both bands.
std::string fidelity_text(const hifi_recording& r) {
    return fixed(r.fidelity.band_snr_db, 1) + " dB band SNR at " + band_hz(r.judged_band) + " (" +
           heard_as(r.judged_band) + "), " + fixed(r.other_fidelity.band_snr_db, 1) + " dB at " +
           band_hz(other_band(r.judged_band));
}

// The figure as heard, through the mixer's curve, where it reads otherwise than the levels' or
// the recording was encoded for the curve; empty elsewhere.
std::string heard_text(const hifi_recording& r) {
    const std::string heard = fixed(r.heard_fidelity.band_snr_db, 1);
    if (!r.through_mixer && heard == fixed(r.fidelity.band_snr_db, 1)) return "";
    return heard + " dB at " + band_hz(r.judged_band) +
           (r.through_mixer ? ", encoded for the mixer's curve" : ", through the mixer's curve");
}

// For a mapper-17 image (made so by --mapper), the board every emulator plays it on at the run's
// rate: MMC3 where it fits, else MMC5, which holds as much as mapper 17; empty for the others.
std::string board_hint(const hifi_run& run) {
    if (run.image_board != board::mapper17) return "";
    std::vector<double> seconds;
    for (const hifi_recording& r : run.recordings)
        seconds.push_back(static_cast<double>(r.format.frames) / r.format.rate);
    const std::optional<int> mmc3 = rate_that_fits(run, seconds, board::mmc3);
    if (mmc3 && *mmc3 == run.rate_index) return "";
    return "For every emulator: --mapper=5, an MMC5 image at this rate\n";
}

// " (shown as TEXT)" when the player shows `title` otherwise than upper-cased: folded, cut or
// with characters its font lacks; else empty.
std::string shown_as(const std::string& title) {
    const std::string shown = title_text(title);
    std::string upper;
    for (const char c : title) upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    const auto first = upper.find_first_not_of(' ');
    upper = first == std::string::npos
                ? ""
                : upper.substr(first, upper.find_last_not_of(' ') + 1 - first);
    return shown == upper ? "" : " (shown as " + (shown.empty() ? "TONEROM" : shown) + ")";
}

// The image and what plays it, after the lines of its recordings.
std::string image_lines(const hifi_run& run) {
    const long banks = run.image.banks;
    return "Image:    " + run.options.output_base + ".nes: " + grouped(run.image.image_bytes) +
           " bytes, " + std::to_string(banks) + " banks of 16 KiB, " + board_name(run.image_board) +
           "\n" + "Plays in: " + players_of(run.image_board, banks) + "\n" + board_hint(run);
}

std::string one_recording_summary(const hifi_run& run) {
    const hifi_options& o = run.options;
    const hifi_recording& r = run.recordings.front();
    const double hz = dmc_rate_hz(run.rate_index);
    const std::string shown = shown_as(r.title);
    return "Input:    " + input_name(r.input) + "\n" +
           (shown.empty() ? "" : "Title:    " + r.title + shown + "\n") +
           "Format:   " + r.format.name + "\n" + "Audio:    " + std::to_string(r.format.channels) +
           (r.format.channels == 1 ? " channel, " : " channels, ") + std::to_string(r.format.rate) +
           " Hz, " + fixed(static_cast<double>(r.format.frames) / r.format.rate, 2) + " s\n" +
           "DMC rate: " + std::to_string(run.rate_index) + ", " + fixed(hz, 1) + " Hz\n" +
           "Stream:   " + o.output_base + ".snd: " + grouped(std::ssize(run.stream)) +
           " bytes, plays " + fixed(played_seconds(run, r), 2) + " s\n" + image_lines(run) +
           "Encoder:  " + encoder_name(o.encoder) + ", gain " + fixed(r.gain_db, 1) + " dB, " +
           fixed(100 * r.overload_share, 1) + " % of the recording in slope overload\n" +
           "Fidelity: " + fidelity_text(r) + "\n" +
           (heard_text(r).empty() ? "" : "As heard: " + heard_text(r) + "\n");
}

// A line for each recording: its title, how long it plays and how close it comes.
std::string set_summary(const hifi_run& run) {
    const hifi_options& o = run.options;
    std::string text;
    for (std::size_t i = 0; i < run.recordings.size(); ++i) {
        const hifi_recording& r = run.recordings[i];
        text += std::to_string(i + 1) + ". " + r.title + shown_as(r.title) + ": " +
                fixed(played_seconds(run, r), 2) + " s, " + fidelity_text(r) +
                (heard_text(r).empty() ? "" : "; as heard " + heard_text(r)) + "\n";
    }
    const double hz = dmc_rate_hz(run.rate_index);
    return text + "DMC rate: " + std::to_string(run.rate_index) + ", " + fixed(hz, 1) + " Hz\n" +
           "Streams:  " + o.output_base + ".snd: " + grouped(std::ssize(run.stream)) + " bytes, " +
           std::to_string(run.recordings.size()) + " recordings\n" + image_lines(run) +
           "Encoder:  " + encoder_name(o.encoder) + ", the gain chosen for each recording\n";
}

// The NSF files, their tracks and what plays them.
std::string nsf_lines(const hifi_run& run) {
    const std::string& base = run.options.output_base;
    const std::size_t tracks = run.recordings.size();
    return "NSF:      " + base + ".nsf and " + base + ".nsfe: " + std::to_string(tracks) +
           (tracks == 1 ? " track, " : " tracks, ") + grouped(run.nsf_banks * nsf_bank_bytes) +
           " bytes of data; libgme's players, mednafen, FCEUX\n";
}

}  // namespace

std::string summary_text(const hifi_run& run) {
    const hifi_options& o = run.options;
    std::string text = run.recordings.size() == 1 ? one_recording_summary(run) : set_summary(run);
    if (!o.preview.empty()) text += "Preview:  " + o.preview + ": 16-bit mono, 48000 Hz\n";
    if (!o.export_dir.empty())
        text += "Export:   " + o.export_dir + ": make -C " + o.export_dir + "\n";
    if (o.nsf) text += nsf_lines(run);
    return text;
}

int refusal_report(hifi_run& run) {
    run.files.discard_all();
    end_progress(run);
    error_line(run.os, run.refusal_about + ": " + run.refusal);
    return status_failed;
}

void warning_report(hifi_run& run, const std::string& about, const std::string& text) {
    if (run.options.quiet) return;
    end_progress(run);
    error_line(run.os, about + ": " + text);
}

int failure_report(hifi_run& run, const unhandled_error& error) {
    run.files.discard_all();
    try {
        end_progress(run);
    } catch (const unhandled_error&) {
        // The console itself failed: the report below goes to standard error all the same.
    }
    error_line(run.os, failure_text(error));
    return status_failed;
}

}  // namespace tonerom
