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
        // Both bands of the one playback, side by side: the other one on a thread of its own.
        const std::vector<std::uint8_t> levels = played_levels(encoded.bytes, encoded.q);
        run.heard = encoded.heard;
        std::thread other([&] {
            run.other_fidelity =
                played_fidelity(run.samples, levels, settings.rate_hz, other_band(run.heard));
        });
        run.fidelity = played_fidelity(run.samples, levels, settings.rate_hz, run.heard);
        other.join();
    }
    run.stream = std::move(encoded.bytes);
    run.gain_db = encoded.gain_db;
    run.overload_share = encoded.overload_share;
}

}  // namespace tonerom
