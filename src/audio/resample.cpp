// Resampling through libsoxr: one filter fed a block at a time (`block_resampler`), a recording
// read and resampled in one pass (`read_resampled`), and samples resampled whole (`resample`).
#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>

#include "audio/audio.h"
#include "audio/libraries.h"

namespace tonerom {

struct block_resampler::state {
    ~state() { audio_libraries::soxr().destroy(handle); }
    soxr_t handle = nullptr;
    double ratio = 1;           // output samples per input sample
    std::size_t taken = 0;      // input samples pushed
    std::size_t made = 0;       // output samples appended
    std::size_t reserve = 0;    // output samples `out` is given room for at first
    std::vector<float> buffer;  // one call's output
};

namespace {

// A failure of the library, in its own words (it fails only when memory runs out: the rates are
// checked before).
void raise_failure(soxr_error_t error) {
    throw unhandled_error{std::string("libsoxr: ") + error};
}

// Input samples handed to the library in one call: its own buffers stay this small.
constexpr std::size_t call_frames = 1 << 16;

// Room for `more` samples past the end of `out`. Past the first reserve it grows by an eighth,
// not twice over: the longest recording's DMC-rate samples are most of the run's memory.
void make_room(std::vector<float>& out, std::size_t more) {
    if (out.capacity() - out.size() >= more) return;
    out.reserve(out.size() + out.size() / 8 + more);
}

}  // namespace

block_resampler::block_resampler(double from_hz, double to_hz, std::int64_t expected_input)
    : state_(std::make_unique<state>()) {
    assert(from_hz > 0 && to_hz > 0);
    // Floats in and out (the library's default when no I/O types are given), very high quality.
    const auto quality = audio_libraries::soxr().quality_spec(SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    state_->handle =
        audio_libraries::soxr().create(from_hz, to_hz, 1, &error, nullptr, &quality, nullptr);
    if (error != nullptr) raise_failure(error);
    state_->ratio = to_hz / from_hz;
    // A little more than the expected output, so that a count a few samples off does not grow
    // the whole vector at the end.
    state_->reserve =
        static_cast<std::size_t>(std::max<double>(0, static_cast<double>(expected_input)) *
                                 state_->ratio * 1.001) +
        call_frames;
}

block_resampler::~block_resampler() = default;

void block_resampler::run(const float* in, std::size_t count, std::vector<float>& out) {
    state& s = *state_;
    if (s.made == 0) out.reserve(out.size() + s.reserve);
    std::size_t done_in = 0;
    // With no input (`in` null) the library drains its filter: call until it makes nothing.
    while (true) {
        const std::size_t n = std::min(call_frames, count - done_in);
        // The library writes into a buffer of its own size; `out` grows only by what it made.
        const std::size_t room = static_cast<std::size_t>(std::ceil(n * s.ratio)) + 4096;
        s.buffer.resize(room);
        std::size_t used = 0, made = 0;
        const soxr_error_t error = audio_libraries::soxr().process(
            s.handle, in ? in + done_in : nullptr, n, &used, s.buffer.data(), room, &made);
        make_room(out, made);
        out.insert(out.end(), s.buffer.begin(),
                   s.buffer.begin() + static_cast<std::ptrdiff_t>(made));
        if (error != nullptr) raise_failure(error);
        done_in += used;
        s.made += made;
        if (in ? done_in == count : made == 0) break;
    }
    s.taken += count;
}

void block_resampler::push(std::span<const float> block, std::vector<float>& out) {
    if (!block.empty()) run(block.data(), block.size(), out);
}

void block_resampler::finish(std::vector<float>& out) {
    state& s = *state_;
    run(nullptr, 0, out);
    const auto expected =
        static_cast<std::size_t>(std::llround(static_cast<double>(s.taken) * s.ratio));
    // The samples past the end come from the drain, which makes the filter's delay of them.
    const std::size_t extra = std::min(s.made - std::min(s.made, expected), out.size());
    out.resize(out.size() - extra);
    s.made -= extra;
}

std::vector<float> read_resampled(audio_reader& reader, double to_hz, const progress_fn& show) {
    std::vector<float> out;
    if (!reader.refusal().empty()) return out;
    const audio_format& format = reader.format();
    // A header may announce any count (an MPEG stream's is worked out from its bit rate): the
    // first room is capped at about twice what the longest image plays, and `out` grows past
    // it if need be.
    constexpr std::int64_t first_room = std::int64_t{1} << 24;  // output samples
    const double ratio = to_hz / format.rate;
    const auto expected = static_cast<std::int64_t>(
        std::min(static_cast<double>(format.frames), static_cast<double>(first_room) / ratio));
    block_resampler r(format.rate, to_hz, expected);
    reader.read_mono([&](std::span<const float> block) { r.push(block, out); }, show);
    r.finish(out);
    return out;
}

std::vector<float> resample(std::span<const float> samples, double from_hz, double to_hz,
                            const progress_fn& show) {
    block_resampler r(from_hz, to_hz, std::ssize(samples));
    std::vector<float> out;
    for (std::size_t done = 0; done < samples.size(); done += call_frames) {
        r.push(samples.subspan(done, std::min(call_frames, samples.size() - done)), out);
        if (show) show(static_cast<double>(done) / samples.size());
    }
    r.finish(out);
    if (show) show(1);
    return out;
}

}  // namespace tonerom
