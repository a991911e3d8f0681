/*
 * Builds WAV and RF64 files byte by byte, runs shell commands, checks a written image against its
 * stream, and measures a tone's pitch. The builders append fields in file order, and rf64_of takes
 * a finished WAV apart again to wrap its bodies anew. read_hifi_image reports a mismatch as text
 * in its result, while tone_hz works on plain numbers. No state is kept between calls.
 */
#include "hifi_support.h"

#include <cstdlib>

namespace tonerom::test {
namespace {

// Lowest byte first: 0x1234 at width 2 appends 34 12, and bits above the width are dropped.
void put_le(bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_tag(bytes& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

std::uint32_t le32(const bytes& b, std::size_t at) {
    // The top byte is widened before its shift, since 0x80 or more moved up by 24 would reach the
    // sign bit of an int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The body of chunk `tag` of a RIFF file, or empty.
bytes chunk(const bytes& wav, const char* tag) {
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        const std::uint32_t size = le32(wav, at + 4);
        // A size that runs past the end of the file is cut to the bytes that are there.
        if (std::equal(tag, tag + 4, wav.begin() + static_cast<long>(at)))
            return bytes(
                wav.begin() + static_cast<long>(at + 8),
                wav.begin() + static_cast<long>(std::min<std::size_t>(at + 8 + size, wav.size())));
        // An odd body has a pad byte its size does not count: 5 bytes at offset 12 put the next
        // chunk at 26.
        at += 8 + size + (size & 1);
    }
    return {};
}

}  // namespace

bytes pcm16_wav(std::uint32_t rate, const std::vector<std::int16_t>& samples) {
    bytes out;
    const auto data = static_cast<std::uint32_t>(2 * samples.size());
    put_tag(out, "RIFF");
    // Counts all that follows this field: 100 samples give data = 200, a field of 236 and a file
    // of 244 bytes.
    put_le(out, 36 + data, 4);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_le(out, 16, 4);
    put_le(out, 1, 2);
    put_le(out, 1, 2);
    put_le(out, rate, 4);
    put_le(out, 2 * rate, 4);
    put_le(out, 2, 2);
    put_le(out, 16, 2);
    put_tag(out, "data");
    put_le(out, data, 4);
    for (const std::int16_t s : samples) put_le(out, static_cast<std::uint16_t>(s), 2);
    return out;
}

bytes rf64_of(const bytes& wav) {
    const bytes format = chunk(wav, "fmt ");
    const bytes data = chunk(wav, "data");
    // The divisor for the frame count below, so `format` needs at least 14 bytes and a nonzero
    // value here.
    const std::uint32_t block_align = format[12] | format[13] << 8;
    bytes out;
    put_tag(out, "RF64");
    put_le(out, 0xFFFFFFFF, 4);
    put_tag(out, "WAVE");
    put_tag(out, "ds64");
    put_le(out, 28, 4);
    // 4 for "WAVE", 36 for the ds64 chunk with its header, then two 8-byte headers and their
    // bodies.
    put_le(out, 4 + 36 + 8 + format.size() + 8 + data.size(), 8);  // the RIFF size
    put_le(out, data.size(), 8);
    put_le(out, data.size() / block_align, 8);  // frames
    put_le(out, 0, 4);                          // no table of other sizes
    put_tag(out, "fmt ");
    put_le(out, format.size(), 4);
    out.insert(out.end(), format.begin(), format.end());
    put_tag(out, "data");
    put_le(out, 0xFFFFFFFF, 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

int shell_in(const std::filesystem::path& dir, const std::string& command) {
    return std::system(("cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1").c_str());
}

hifi_image read_hifi_image(const std::filesystem::path& dir, const std::string& base) {
    hifi_image r;
    r.image = read_file(dir / (base + ".nes"));
    r.stream = read_file(dir / (base + ".snd"));
    constexpr std::size_t header = 16, parameters = 0x1000, stream_at = 0x2000;
    // Checked before the parameter bytes are indexed; the least size is 16 + 0x2000 = 8208.
    if (r.image.size() < header + stream_at) {
        r.fault = "an image of " + std::to_string(r.image.size()) + " bytes";
        return r;
    }
    // High byte first, unlike the WAV fields: AB CD reads as 0xABCD.
    r.q = static_cast<std::uint16_t>(r.image[header + parameters] << 8 |
                                     r.image[header + parameters + 1]);
    r.rate_byte = r.image[header + parameters + 2];
    if (r.stream.size() != 16 * std::size_t{r.q} + 1) {
        r.fault = "a stream of " + std::to_string(r.stream.size()) +
                  " bytes for Q = " + std::to_string(r.q);
        return r;
    }
    // The size test comes first so that the comparison cannot read past the image.
    if (r.image.size() < header + stream_at + r.stream.size() ||
        !std::equal(r.stream.begin(), r.stream.end(),
                    r.image.begin() + static_cast<long>(header + stream_at))) {
        r.fault = "the image does not hold the stream at PRG offset 0x2000";
        return r;
    }
    r.complete = true;
    return r;
}

double tone_hz(const std::vector<std::uint8_t>& levels, double rate, double from, double to) {
    // Short mean: the level without the alternating steps of a flat stretch; long mean: the
    // slow drift of an open-loop encoder. Their difference swings around 0 with the tone.
    constexpr std::size_t short_span = 16, long_span = 600;
    // sum[k] is the total of the first k levels, so a mean over any span costs one subtraction.
    std::vector<double> sum(levels.size() + 1, 0);
    for (std::size_t i = 0; i < levels.size(); ++i) sum[i + 1] = sum[i] + levels[i];
    const auto mean = [&](std::size_t centre, std::size_t span) {
        return (sum[centre + span / 2] - sum[centre - span / 2]) / static_cast<double>(span);
    };
    // Starting a long span in keeps the window's lower index from going below zero.
    const auto first = static_cast<std::size_t>(from * rate) + long_span;
    const auto last = std::min(static_cast<std::size_t>(to * rate), levels.size() - long_span);
    double previous = 0, first_crossing = -1, last_crossing = -1;
    long crossings = 0;
    bool low = false;
    for (std::size_t i = first; i < last; ++i) {
        const double swing = mean(i, short_span) - mean(i, long_span);
        // A crossing counts only after a dip below -2, so ripple around zero is not counted twice.
        if (swing < -2) low = true;
        if (low && previous < 0 && swing >= 0) {
            // Interpolated between the two periods around the crossing.
            const double at = static_cast<double>(i) - swing / (swing - previous);
            // With previous = -3 and swing = 1 at i = 100, the crossing lies at 99.75.
            if (first_crossing < 0) first_crossing = at;
            last_crossing = at;
            ++crossings;
            low = false;
        }
        previous = swing;
    }
    if (crossings < 2) return 0;
    // N crossings enclose N - 1 periods: 11 of them over 1000 levels at 33000 Hz give 330 Hz.
    return static_cast<double>(crossings - 1) * rate / (last_crossing - first_crossing);
}

}  // namespace tonerom::test
