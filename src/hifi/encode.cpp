// The hifi run's encode step: each recording encoded for its place in the image, all their jobs
// on one pool of the cores, the longest recording first, and the fidelity of each playback for
// the summary.
#include "encode/encode.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>

#include "dmc/dmc.h"
#include "hifi/hifi.h"

namespace tonerom {
namespace {

// One recording encoded for where it lies, its jobs on the run's pool, and its playback measured.
void encode_one(hifi_run& run, hifi_recording& r, job_pool& pool,
                const std::function<void(double)>& progress) {
    encode_settings settings{run.options.encoder, run.options.gain_db, 0,
                             dmc_rate_hz(run.rate_index)};
    settings.pool = &pool;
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
        pool.run(2, [&](std::size_t job) {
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
    // Every recording's jobs on one pool, the longest recording first: a short one's threads go
    // on to the others' work once it is done, and the longest is under way from the start.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return run.recordings[a].samples.size() > run.recordings[b].samples.size();
    });
    job_pool pool(usable_cores());
    const progress_fn show = progress_bar(run, "encoding");
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<std::size_t> done{0};
    pool.run(count, [&](std::size_t i) {
        // Only the calling thread draws the bar.
        const std::function<void(double)> progress = [&](double share) {
            show((static_cast<double>(done) + share) / static_cast<double>(count));
        };
        encode_one(run, run.recordings[order[i]], pool,
                   std::this_thread::get_id() == caller ? progress : nullptr);
        ++done;
    });
}

}  // namespace tonerom
