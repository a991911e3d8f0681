#include "encode/encode.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "dmc/dmc.h"
#include "hifi/hifi.h"

namespace tonerom {
namespace {

// One recording encoded for where it lies, on `threads` threads, and its playback measured.
void encode_one(hifi_run& run, hifi_recording& r, unsigned threads,
                const std::function<void(double)>& progress) {
    encode_settings settings{run.options.encoder, run.options.gain_db, threads,
                             dmc_rate_hz(run.rate_index)};
    settings.start = r.place.start;
    encoded_stream encoded = encode_recording(r.samples, settings, progress);
    // The figure is for the summary alone, which a quiet run does not print.
    if (!run.options.quiet) {
        // Both bands of the one playback, side by side: the wide one on a thread of its own.
        const std::vector<std::uint8_t> levels =
            played_levels(encoded.bytes, encoded.q, encoded.start);
        std::thread wide([&] {
            r.wide_fidelity = played_fidelity(r.samples, levels, settings.rate_hz, wide_band);
        });
        r.fidelity = played_fidelity(r.samples, levels, settings.rate_hz, reported_band());
        wide.join();
    }
    r.stream = std::move(encoded.bytes);
    r.gain_db = encoded.gain_db;
    r.overload_share = encoded.overload_share;
}

}  // namespace

void encode_step(hifi_run& run) {
    const std::size_t count = run.recordings.size();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // A short recording is one stretch and keeps one core busy: the recordings go side by side,
    // and each shares its own stretches among the cores the others leave.
    const unsigned each = std::max(1u, cores / static_cast<unsigned>(count));
    const progress_fn show = progress_bar(run, "encoding");
    std::atomic<std::size_t> next{0}, done{0};
    const auto work = [&](bool caller) {
        for (std::size_t i; (i = next++) < count;) {
            // Only the calling thread draws the bar.
            const std::function<void(double)> progress = [&](double share) {
                show((static_cast<double>(done) + share) / static_cast<double>(count));
            };
            encode_one(run, run.recordings[i], each, caller ? progress : nullptr);
            ++done;
        }
    };
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < std::min<std::size_t>(cores / each, count); ++t)
        helpers.emplace_back(work, false);
    work(true);
}

}  // namespace tonerom
