// The --pcm run's summary.
#include "dmc/facts.h"
#include "pcm/pcm.h"

namespace tonerom {
namespace {

// The band the noise was shaped for comes first; the other figure is labelled through other_band,
// so other_fidelity must have been measured in that band or the label misleads.
std::string fidelity_text(const pcm_run& run) {
    return snr_text(run.fidelity.band_snr_db) + " band SNR at " + band_hz(run.heard) + " (" +
           heard_as(run.heard) + "), " + snr_text(run.other_fidelity.band_snr_db) + " at " +
           band_hz(other_band(run.heard)) + ", as the console outputs it";
}

}  // namespace

// Only reads the record, so the encoding, both fidelity figures and the image layout must be
// filled in beforehand; the inputs must hold at least one name, since the first is taken
// unchecked.
std::string pcm_summary_text(const pcm_run& run) {
    const hifi_options& o = run.options;
    const audio_format& f = run.format;
    // Counts the lead-in and lead-out too, so the time it plays exceeds the input's: at 24000 Hz,
    // 480 levels at each end add 0.04 s.
    const double levels = static_cast<double>(run.encoded.levels.size());
    // The rate shows a decimal only when it is not whole: 24000 stays 24000, 22050.5 keeps its .5.
    // The clipped share is a fraction, so 0.013 prints as 1.3 %.
    std::string text =
        "Input:    " + input_name(o.inputs.front()) + "\n" + "Format:   " + f.name + "\n" +
        "Audio:    " + std::to_string(f.channels) +
        (f.channels == 1 ? " channel, " : " channels, ") + std::to_string(f.rate) + " Hz, " +
        fixed(static_cast<double>(f.frames) / f.rate, 2) + " s\n" +
        "PCM:      " + fixed(run.rate_hz, run.rate_hz == static_cast<long>(run.rate_hz) ? 0 : 1) +
        " Hz, 7-bit levels through $4011, " + fixed(pcm_period_cycles(run.rate_hz), 2) +
        " CPU cycles a sample\n" + "Levels:   " + shown_name(o.output_base + ".pcm") + ": " +
        grouped(std::ssize(run.encoded.levels)) + " bytes, plays " +
        fixed(levels / run.rate_hz, 2) + " s\n" +
        "Image:    " + shown_name(o.output_base + ".nes") + ": " + grouped(run.image.image_bytes) +
        " bytes, " + std::to_string(run.image.banks) + " banks of 16 KiB, " +
        board_name(run.image_board) + "\n" +
        "Plays in: " + players_of(run.image_board, run.image.banks) + "\n" +
        "Encoder:  noise shaped for " + band_hz(run.heard) + ", gain " +
        fixed(run.encoded.gain_db, 1) + " dB, " + fixed(100 * run.encoded.clipped_share, 1) +
        " % of the recording clipped\n" + "Fidelity: " + fidelity_text(run) + "\n";
    if (!o.preview.empty())
        text += "Preview:  " + shown_name(o.preview) + ": 16-bit mono, 48000 Hz\n";
    return text;
}

}  // namespace tonerom
