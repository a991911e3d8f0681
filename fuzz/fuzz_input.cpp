// The input side under arbitrary bytes: the fuzz input is a WAV file. Each input runs a whole
// conversion in memory and checks its outcome against the rules written out one by one here
// (size limit, stereo byte, bits field, rate table, sample-length bytes, one delta per sample);
// then the encoder alone, cut into blocks at places the input chooses, and the block loop over a
// file stretched past several blocks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "dmc/dmc.h"
#include "memory_platform.h"
#include "run/run.h"
#include "wav/wav.h"

namespace tonerom::fuzz {
namespace {

constexpr std::int64_t size_limit = 8'257'536;
constexpr std::size_t data_start = 58;  // 0-based index of the sample before the first one
const bytes player_template = [] {
    bytes t(300);
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(i * 13 + 7);
    return t;
}();

std::uint32_t field(const bytes& wav, std::size_t position, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        const std::size_t at = position - 1 + static_cast<std::size_t>(i);
        value = value << 8 | (at < wav.size() ? wav[at] : 0);
    }
    return value;
}

struct expected_checks {
    std::string fatal;
    std::string warning;
    int rate_index = -1;
};

expected_checks expected_for(const bytes& wav) {
    if (static_cast<std::int64_t>(wav.size()) > size_limit)
        return {"WAV File longer than supported limit (8mb minus 128k)...", {}, -1};
    if (field(wav, 23, 1) == 2)
        return {"Wave is in Stereo Format...  Not supported yet...", {}, -1};
    if (field(wav, 35, 2) > 8) return {"Wave is in 16-Bit...  Not supported yet...", {}, -1};
    const std::uint32_t rate = field(wav, 25, 4);
    const char* slow = " and the NES only goes to 32k so it will sound slow...";
    switch (rate) {
        case 8000:
            return {{}, {}, 6};
        case 11025:
            return {{}, {}, 9};
        case 12000:
            return {{}, {}, 10};
        case 16000:
            return {{}, {}, 12};
        case 22050:
            return {{}, {}, 13};
        case 24000:
            return {{}, {}, 14};
        case 32000:
            return {{}, {}, 15};
        case 37800:
            return {{}, std::string("Wave is at 38k,") + slow, 15};
        case 44100:
            return {{}, std::string("Wave is at 44k,") + slow, 15};
        case 48000:
            return {{}, std::string("Wave is at 48k,") + slow, 15};
        default:
            return {" " + std::to_string(rate) + ": Bitrate not supported...", {}, -1};
    }
}

// One delta per sample: a rise of 2 or more is a 1, a fall of 2 or more a 0, anything closer
// the alternating bit, which then flips. Eight deltas a byte, the first in bit 0.
TONEROM_UNTRACED bytes reference_deltas(const bytes& samples, bool& alternating) {
    bytes out;
    for (std::size_t g = 0; g + 8 < samples.size(); g += 8) {
        std::uint8_t byte = 0;
        for (std::size_t n = 0; n < 8; ++n) {
            const int prev = samples[g + n];
            const int cur = samples[g + n + 1];
            bool bit;
            if (cur - prev >= 2) {
                bit = true;
            } else if (prev - cur >= 2) {
                bit = false;
            } else {
                bit = alternating;
                alternating = !alternating;
            }
            if (bit) byte = static_cast<std::uint8_t>(byte | 1u << n);
        }
        out.push_back(byte);
    }
    return out;
}

// The delta stream of a whole WAV file: the samples from byte 59 on, after their predecessor at
// byte 58, padded with 85s to whole bytes of deltas.
TONEROM_UNTRACED bytes reference_stream(const bytes& wav) {
    if (wav.size() <= data_start) return {};
    bytes samples(wav.begin() + static_cast<long>(data_start) - 1, wav.end());
    while ((samples.size() - 1) % 8 != 0) samples.push_back(85);
    bool alternating = false;
    return reference_deltas(samples, alternating);
}

// Q = (L - 59) / 128, cut toward zero, as two bytes; nullopt-like false when the high byte
// would not be a byte.
bool reference_length_bytes(std::int64_t length, std::uint8_t& high, std::uint8_t& low) {
    const std::int64_t q = (length - 59) / 128;
    if (q / 256 < 0 || q / 256 > 255) return false;
    high = static_cast<std::uint8_t>(q / 256);
    low = static_cast<std::uint8_t>(q % 256 < 0 ? q % 256 + 256 : q % 256);
    return true;
}

// The image the run must leave for a stream and the parameters: the layout rows in their order.
TONEROM_UNTRACED bytes reference_image(const bytes& stream, std::uint8_t high, std::uint8_t low,
                                       std::uint8_t rate) {
    std::size_t banks = 2;
    while (stream.size() > (banks - 1) * 16384) banks *= 2;
    const std::size_t prg = banks * 16384;
    const std::size_t body = player_template.size() - 6;
    bytes image(16 + prg, 0);
    const std::uint8_t header[] = {'N', 'E',  'S', 0x1A, static_cast<std::uint8_t>(banks),
                                   0,   0x10, 0x10};
    std::copy(std::begin(header), std::end(header), image.begin());
    std::copy_n(player_template.begin(), body, image.begin() + 16);
    std::copy_n(player_template.begin(), body, image.begin() + 16 + static_cast<long>(prg) - 8192);
    image[16 + 0x1000] = high;
    image[16 + 0x1001] = low;
    image[16 + 0x1002] = rate;
    std::copy_n(player_template.end() - 6, 6, image.end() - 6);
    std::copy(stream.begin(), stream.end(), image.begin() + 16 + 0x2000);
    return image;
}

void check_whole_run(const bytes& wav, bool old_files, bool terminal) {
    memory_platform os;
    os.terminal = terminal;
    const bytes old_image = {1, 2, 3, 4};
    os.put("tada.wav", wav);
    os.put("tonerom.dat", player_template);
    if (old_files) {
        os.put("tada.nes", old_image);
        os.put("tada.snd", {9, 9});
    }
    const int status = run_tonerom(os, "tada");
    const expected_checks expected = expected_for(wav);
    check(*os.get("tada.wav") == wav, "the WAV is unchanged");
    check(os.guarded.empty(), "every temporary name is released");
    check(os.open_descriptors() == 0, "every descriptor is closed");
    std::vector<std::string> names;
    for (const auto& entry : os.files) names.push_back(entry.first);
    std::vector<std::string> expected_names = {"tada.wav", "tonerom.dat"};
    if (expected.fatal.empty())
        expected_names = {"tada.nes", "tada.snd", "tada.wav", "tonerom.dat"};
    if (!expected.fatal.empty() && old_files)
        expected_names.insert(expected_names.begin(), "tada.nes");
    check(names == expected_names, "no file but the WAV, the template, the stream and the image");
    if (!expected.fatal.empty()) {
        check(status == exit_fatal, "a refused input ends with status 1");
        const std::string report =
            "A fatal error has occured:" + std::string(terminal ? "\r\n" : "\n") +
            std::string(14, ' ') + expected.fatal;
        check(terminal ? os.console.find(report) != std::string::npos
                       : os.console == "Converting WAV file to DMC format...\n" + report + "\n",
              "the fatal report names the check that failed");
        check(os.get("tada.snd") == nullptr, "a refused input leaves no stream");
        check(old_files ? *os.get("tada.nes") == old_image : os.get("tada.nes") == nullptr,
              "a refused input leaves the old image alone");
        return;
    }
    check(status == exit_done, "an accepted input completes");
    check(os.console.ends_with(terminal ? "Done!\r\n\r\n" : "Done!\n\n"),
          "a completed run says so");
    check((os.console.find(expected.warning) != std::string::npos) &&
              (expected.warning.empty() ==
               (os.console.find("A warning occurred:") == std::string::npos)),
          "the warning is reported exactly when the rate plays slow");
    const bytes stream = reference_stream(wav);
    check(*os.get("tada.snd") == stream, "the stream follows the rules delta by delta");
    std::uint8_t high = 0, low = 0;
    check(reference_length_bytes(static_cast<std::int64_t>(wav.size()), high, low),
          "an accepted length has a high byte");
    check(*os.get("tada.nes") ==
              reference_image(stream, high, low, static_cast<std::uint8_t>(expected.rate_index)),
          "the image holds the stream and its parameters");
}

void check_pure_functions(const bytes& wav, const std::uint8_t* data, std::size_t size) {
    wav_header header{};
    std::copy_n(wav.begin(), std::min(wav.size(), header.size()), header.begin());
    const bytes header_only(header.begin(), header.end());
    const expected_checks expected = expected_for(header_only);
    const std::string header_fatal = check_wav_header(header);
    const rate_choice rate = select_rate_index(header);
    const std::string fatal = header_fatal.empty() ? rate.fatal_message : header_fatal;
    check(fatal == expected.fatal, "header checks and rate table give the fatal message");
    if (header_fatal.empty() && rate.fatal_message.empty()) {
        check(rate.dmc_rate_index == expected.rate_index, "the rate index follows the table");
        check(rate.warning_message == expected.warning, "the rate warning follows the table");
    }

    // Lengths from the input's first eight bytes, over the whole range a file size can take.
    std::int64_t length = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 8); ++i) length = length << 8 | data[i];
    length &= (std::int64_t{1} << 40) - 1;
    for (const std::int64_t l : {length, length % (size_limit + 2)}) {
        check(check_wav_size(l).empty() == (l <= size_limit), "the size limit is inclusive");
        std::uint8_t high = 0, low = 0;
        const bool fits = reference_length_bytes(l, high, low);
        try {
            const sample_length q = sample_length_bytes(l);
            check(fits && q.high == high && q.low == low, "sample-length bytes follow Q");
        } catch (const unhandled_error& error) {
            check(!fits && error.message == "Illegal function call",
                  "only a high byte above 255 is refused");
        }
    }
}

// The encoder over the input taken as samples, in pieces whose sizes (whole bytes of deltas)
// the input chooses: the bytes and the alternating bit must not depend on the cuts.
void check_block_independence(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return;
    const bytes samples(data, data + 1 + (size - 1) / 8 * 8);
    const bool start = data[0] & 1;
    bool alternating = start;
    const bytes expected = reference_deltas(samples, alternating);

    delta_encoder whole;
    whole.set_alternating_bit(start);
    bytes out(samples.size() / 8);
    check(whole.encode_buffer(samples, out.data()) == expected.size(), "one byte per 8 samples");
    check(out == expected && whole.alternating_bit() == alternating,
          "one buffer follows the rules");

    delta_encoder carried;
    carried.set_alternating_bit(start);
    bytes pieces(expected.size());
    std::size_t done = 0;
    for (std::size_t cut = 0; done < expected.size(); ++cut) {
        const std::size_t want = 1 + data[(cut * 7 + 3) % size] % 40;
        const std::size_t k = std::min(want, expected.size() - done);
        // Each piece on an encoder of its own that takes over the bit: nothing else carries.
        delta_encoder piece;
        piece.set_alternating_bit(carried.alternating_bit());
        check(piece.encode_buffer(std::span(samples.data() + 8 * done, 8 * k + 1),
                                  pieces.data() + done) == k,
              "a piece gives one byte per 8 samples");
        carried.set_alternating_bit(piece.alternating_bit());
        done += k;
    }
    check(pieces == expected && carried.alternating_bit() == alternating,
          "cutting into pieces changes nothing");
}

// The block loop over a file the input is stretched into, past one or more 16384-sample blocks.
TONEROM_UNTRACED void check_block_loop(const bytes& wav, const std::uint8_t* data,
                                       std::size_t size) {
    if (size < 4) return;
    // Up to three full blocks and a part of one; most of the time one full block or none.
    const std::size_t blocks_wanted = data[3] % 8 == 0 ? 2 + data[3] / 8 % 2 : data[3] % 2;
    const std::size_t length =
        58 + blocks_wanted * 16384 + (static_cast<std::size_t>(data[1]) << 8 | data[2]) % 16400;
    bytes stretched(length);
    for (std::size_t i = 0; i < length; ++i) stretched[i] = wav[i % wav.size()];
    memory_platform os;
    os.put("in.wav", stretched);
    file_channels files(os);
    files.open_input(1, "in.wav");
    files.open_output(2, "out.snd");
    const long blocks = static_cast<long>((length - 58) / 16384);
    long next = 0;
    encode_wav_data(files, [&](long i, long n) {
        check(i == next++ && n == blocks, "progress after each full block, in order");
    });
    check(next == blocks, "progress for every full block");
    files.close(1);
    files.close(2);
    check(*os.get("out.snd") == reference_stream(stretched), "the block loop follows the rules");
}

}  // namespace
}  // namespace tonerom::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tonerom::fuzz;
    const bytes wav(data, data + size);
    check_whole_run(wav, size % 2 == 0, size % 3 == 0);
    check_pure_functions(wav, data, size);
    check_block_independence(data, size);
    if (size > 0) check_block_loop(wav, data, size);
    return 0;
}
