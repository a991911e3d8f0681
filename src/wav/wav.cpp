// The classic run's WAV checks: the size and header tests, each a fatal message or none, and the
// DMC rate a sample rate plays at.
#include "wav/wav.h"

#include "io/io.h"

namespace tonerom {
namespace {

// Positions count from 1 and the loop starts at the highest byte: 44 AC 00 00 at position 25 gives
// 0xAC44, or 44100. A width above 4 would lose the high bytes.
std::uint32_t little_endian(const wav_header& header, int position, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | header[static_cast<std::size_t>(position - 1 + i)];
    return value;
}

struct rate_entry {
    std::uint32_t hz;
    std::uint8_t index;
    const char* warning;
};

// NTSC DMC rates: 6 ≈ 7919 Hz, 9 ≈ 11186, 10 ≈ 12604, 12 ≈ 16885, 13 ≈ 21307, 14 ≈ 24858,
// 15 ≈ 33144 (the fastest), so rates above 32 kHz play slow.
constexpr rate_entry rate_table[] = {
    {8000, 6, ""},
    {11025, 9, ""},
    {12000, 10, ""},
    {16000, 12, ""},
    {22050, 13, ""},
    {24000, 14, ""},
    {32000, 15, ""},
    {37800, 15, "Wave is at 38k, and the NES only goes to 32k so it will sound slow..."},
    {44100, 15, "Wave is at 44k, and the NES only goes to 32k so it will sound slow..."},
    {48000, 15, "Wave is at 48k, and the NES only goes to 32k so it will sound slow..."},
};

}  // namespace

std::string check_wav_size(std::int64_t length) {
    if (length > wav_size_limit) return "WAV File longer than supported limit (8mb minus 128k)...";
    return {};
}

std::string check_wav_header(const wav_header& header) {
    if (header[23 - 1] == 2) return "Wave is in Stereo Format...  Not supported yet...";
    if (little_endian(header, 35, 2) > 8) return "Wave is in 16-Bit...  Not supported yet...";
    return {};
}

rate_choice select_rate_index(const wav_header& header) {
    // The rate must equal a table entry exactly: 44099 is refused, not rounded to 44100.
    const std::uint32_t rate = little_endian(header, 25, 4);
    for (const rate_entry& entry : rate_table)
        if (entry.hz == rate) return {entry.index, entry.warning, {}};
    // Index 0 is also a real DMC rate, so only the fatal message tells a refusal.
    return {0, {}, number_text(rate) + ": Bitrate not supported..."};
}

}  // namespace tonerom
