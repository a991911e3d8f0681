#include "encode/encode.h"

#include "dmc/dmc.h"
#include "hifi/hifi.h"

namespace tonerom {

void encode_step(hifi_run& run) {
    const encode_settings settings{run.options.encoder, run.options.gain_db, 0,
                                   dmc_rate_hz(run.rate_index)};
    encoded_stream encoded = encode_recording(run.samples, settings, progress_bar(run, "encoding"));
    // The figure is for the summary alone, which a quiet run does not print.
    if (!run.options.quiet) {
        // Both bands of the one playback, side by side.
        const std::vector<std::uint8_t> levels = played_levels(encoded.bytes, encoded.q);
        run_jobs(2, 2, [&](std::size_t job) {
            const band b = job == 0 ? reported_band() : wide_band;
            (job == 0 ? run.fidelity : run.wide_fidelity) =
                played_fidelity(run.samples, levels, settings.rate_hz, b);
        });
    }
    run.stream = std::move(encoded.bytes);
    run.gain_db = encoded.gain_db;
    run.overload_share = encoded.overload_share;
}

}  // namespace tonerom
