#include <soxr.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <new>

#include "audio/audio.h"

namespace tonerom {
namespace {

// Input frames handed to the resampler at a time, so that progress can be shown.
constexpr std::size_t chunk_frames = 1 << 16;

struct resampler {
    soxr_t handle = nullptr;
    ~resampler() { soxr_delete(handle); }
};

}  // namespace

std::vector<float> resample(std::span<const float> samples, double from_hz, double to_hz,
                            const progress_fn& show) {
    assert(from_hz > 0 && to_hz > 0);
    // Floats in and out (the library's default when no I/O types are given), very high quality.
    const auto quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    resampler r{soxr_create(from_hz, to_hz, 1, &error, nullptr, &quality, nullptr)};
    // Creating fails only when memory runs out: the rates are checked above.
    if (error != nullptr) throw std::bad_alloc();

    const double ratio = to_hz / from_hz;
    const auto expected = static_cast<std::size_t>(std::llround(samples.size() * ratio));
    std::vector<float> out(expected + 64);
    std::size_t done_in = 0, done_out = 0;
    // One pass over the input in chunks, then calls with no input until the filter is drained.
    while (true) {
        const std::size_t n = std::min(chunk_frames, samples.size() - done_in);
        const bool last = done_in == samples.size();
        if (out.size() - done_out < 4096) out.resize(out.size() * 2 + 4096);
        std::size_t used = 0, made = 0;
        error = soxr_process(r.handle, last ? nullptr : samples.data() + done_in, n, &used,
                             out.data() + done_out, out.size() - done_out, &made);
        if (error != nullptr) throw std::bad_alloc();
        done_in += used;
        done_out += made;
        if (show && !samples.empty()) show(static_cast<double>(done_in) / samples.size());
        if (last && made == 0) break;
    }
    out.resize(std::min(done_out, expected));
    return out;
}

}  // namespace tonerom
