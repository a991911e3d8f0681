#include "encode/encode.h"

#include <thread>

#include "dmc/dmc.h"
#include "hifi/hifi.h"

namespace tonerom {

void encode_step(hifi_run& run) {
    const encode_settings settings{run.options.encoder, run.options.gain_db, 0,
                                   dmc_rate_hz(run.rate_index)};
    encoded_stream encoded = encode_recording(run.samples, settings, progress_bar(run, "encoding"));
    // The figure is for the summary alone, which a quiet run does not print.
    if (!run.options.quiet) {
        // Both bands of the one playback, side by side: the wide one on a thread of its own.
        const std::vector<std::uint8_t> levels = played_levels(encoded.bytes, encoded.q);
        std::thread wide([&] {
            run.wide_fidelity = played_fidelity(run.samples, levels, settings.rate_hz, wide_band);
        });
        run.fidelity = played_fidelity(run.samples, levels, settings.rate_hz, reported_band());
        wide.join();
    }
    run.stream = std::move(encoded.bytes);
    run.gain_db = encoded.gain_db;
    run.overload_share = encoded.overload_share;
}

}  // namespace tonerom
