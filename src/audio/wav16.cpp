// The 16-bit mono WAV files the tool writes: the preview of what the console plays, and a
// decoded stream.
#include <algorithm>
#include <cmath>

#include "audio/audio.h"

namespace tonerom {
namespace {

// Appends the low `bytes` bytes of `value`, lowest first, whatever the machine's byte order:
// 0x1234 in 2 bytes gives 0x34, 0x12. `bytes` must not pass 4, the width of `value`.
void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

constexpr std::size_t preview_block = 1 << 16;  // levels resampled at a time
// The level written as silence: level 0 becomes -1, 64 becomes 0 and 127 becomes 63/64.
constexpr int mid_level = 64;

// The array reference admits only four-letter literals; their terminating zero is not written.
void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

}  // namespace

std::vector<std::uint8_t> wav16_header(std::int64_t frames, int rate) {
    const auto data_bytes =
        static_cast<std::uint32_t>(2 * checked_argument(frames, 0, wav16_most_frames));
    std::vector<std::uint8_t> out;
    put_tag(out, "RIFF");
    // Counts what follows this field: the 44-byte header less its first 8 bytes, plus the samples.
    put_le(out, 36 + data_bytes, 4);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_le(out, 16, 4);
    put_le(out, 1, 2);  // integer PCM
    put_le(out, 1, 2);  // mono
    put_le(out, static_cast<std::uint32_t>(rate), 4);
    put_le(out, static_cast<std::uint32_t>(rate) * 2, 4);  // bytes a second
    put_le(out, 2, 2);                                     // bytes a frame
    put_le(out, 16, 2);
    put_tag(out, "data");
    put_le(out, data_bytes, 4);
    return out;
}

std::vector<std::uint8_t> wav16_data(std::span<const float> samples) {
    std::vector<std::uint8_t> out;
    out.reserve(2 * samples.size());
    for (const float v : samples) {
        // Clamped first, so that a loud sample saturates instead of wrapping. Scaling by 32767
        // keeps both ends symmetric: -1 gives -32767.
        const long level = std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
        put_le(out, static_cast<std::uint32_t>(static_cast<std::uint16_t>(level)), 2);
    }
    return out;
}

std::vector<std::uint8_t> wav16_file(std::span<const float> samples, int rate) {
    std::vector<std::uint8_t> out = wav16_header(std::ssize(samples), rate);
    const std::vector<std::uint8_t> data = wav16_data(samples);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Estimates the resampled length from the duration, in floating point, so that a huge `periods`
// cannot overflow.
bool wav16_fits(std::int64_t periods, double rate_hz) {
    constexpr double slack = 1024;  // frames the filter may add past the levels' length
    return static_cast<double>(periods) * preview_rate / rate_hz + slack <=
           static_cast<double>(wav16_most_frames);
}

// Samples go out block by block and the header last, because the frame count is known only after
// `finish`.
void write_levels_wav(file_channels& files, int channel, std::span<const std::uint8_t> levels,
                      double rate_hz, const progress_fn& show) {
    block_resampler resampler(rate_hz, preview_rate, 0);
    std::vector<float> played, heard;
    std::int64_t frames = 0;
    const auto write_heard = [&] {
        // Positions count from 1: the header takes 1 to 44, so after 100 frames the next sample
        // goes to 245.
        files.write(channel, 45 + 2 * frames, wav16_data(heard));
        frames += std::ssize(heard);
        heard.clear();
    };
    for (std::size_t at = 0; at < levels.size(); at += preview_block) {
        played.clear();
        for (std::size_t i = at; i < std::min(levels.size(), at + preview_block); ++i)
            played.push_back(static_cast<float>(levels[i] - mid_level) / mid_level);
        resampler.push(played, heard);
        write_heard();
        // Tells the block's start, so 1 comes only after the header. Empty `levels` skip the loop
        // and this division.
        if (show) show(static_cast<double>(at) / static_cast<double>(levels.size()));
    }
    resampler.finish(heard);
    write_heard();
    files.write(channel, 1, wav16_header(frames, preview_rate));
    if (show) show(1);
}

}  // namespace tonerom
