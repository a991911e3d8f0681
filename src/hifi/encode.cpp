// The hifi run's encode step: each recording encoded for its place in the image, the recordings
// side by side on the cores, and the fidelity of each playback for the summary.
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
    settings.mixer_if_better = run.options.through_mixer;
    settings.sound = run.options.sound;
    encoded_stream encoded = encode_recording(r.samples, settings, progress);
    // The figure is for the summary alone, which a quiet run does not print.
    if (!run.options.quiet) {
        // Both bands of the one playback, side by side; then its band as heard, at the lag
        // found for it.
        const std::vector<std::uint8_t> levels =
            played_levels(encoded.bytes, encoded.q, encoded.start);
        r.judged_band = encoded.judged_band;
        run_jobs(2, 2, [&](std::size_t job) {
            const band b = job == 0 ? r.judged_band : other_band(r.judged_band);
            (job == 0 ? r.fidelity : r.other_fidelity) =
                played_fidelity(r.samples, levels, settings.rate_hz, b);
        });
        r.heard_fidelity =
            heard_fidelity(r.samples, levels, settings.rate_hz, r.judged_band, r.fidelity.lag);
    }
    r.through_mixer = encoded.through_mixer;
    r.stream = std::move(encoded.bytes);
    r.gain_db = encoded.gain_db;
    r.overload_share = encoded.overload_share;
}

}  // namespace

void encode_step(hifi_run& run) {
    const std::size_t count = run.recordings.size();
    const unsigned cores = usable_cores();
    // A short recording is one stretch and keeps one core busy: the recordings go side by side,
    // all at once, and each shares its own stretches among the cores the others leave. More
    // recordings than cores share them too: in rounds of one a core, a last round of a few
    // would leave most cores idle.
    const unsigned each = std::max(1u, cores / static_cast<unsigned>(count));
    const progress_fn show = progress_bar(run, "encoding");
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<std::size_t> done{0};
    run_jobs(count, static_cast<unsigned>(count), [&](std::size_t i) {
        // Only the calling thread draws the bar.
        const std::function<void(double)> progress = [&](double share) {
            show((static_cast<double>(done) + share) / static_cast<double>(count));
        };
        encode_one(run, run.recordings[i], each,
                   std::this_thread::get_id() == caller ? progress : nullptr);
        ++done;
    });
}

}  // namespace tonerom
