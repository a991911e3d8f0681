// The audio reader alone under arbitrary bytes, so that each input costs only its reading and
// the fuzzer explores the formats' parsers: WAV (and its chunks, RF64, sizes left out by a pipe's
// writer), AIFF, AU, CAF, W64, FLAC, Ogg Vorbis, Opus, MPEG audio. The reader must refuse an
// input with a reason, or read it into finite mono samples, as many as the frames it then
// reports, mixed in blocks or gathered whole alike, with a count of damaged frames that is not
// negative, and leave no descriptor open.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/audio.h"
#include "memory_platform.h"

namespace tonerom::fuzz {
namespace {

TONEROM_UNTRACED bool all_finite(const std::vector<float>& samples) {
    for (const float s : samples)
        if (!std::isfinite(s)) return false;
    return true;
}

struct read_back {
    std::string refusal;
    std::vector<float> samples;
    audio_format format;
    std::int64_t damaged = 0;
};

// The file read as the hifi run reads it: in blocks handed on as they come, or gathered.
read_back read_file(memory_platform& os, bool in_blocks) {
    read_back back;
    file_channels files(os);
    files.open_input(1, "in");
    audio_reader reader(files, 1);
    back.refusal = reader.refusal();
    if (!back.refusal.empty()) return back;
    check(reader.format().channels > 0 && reader.format().rate > 0,
          "an accepted file without channels or rate");
    check(!reader.format().name.empty(), "an accepted file without a format name");
    if (in_blocks) {
        double shown = 0;
        reader.read_mono(
            [&](std::span<const float> block) {
                check(!block.empty() && block.size() <= 4096, "a block of no frames or too many");
                back.samples.insert(back.samples.end(), block.begin(), block.end());
            },
            [&](double done) {
                check(done >= 0 && done <= 1, "progress outside 0 to 1");
                shown = done;
            });
        check(shown == 1, "progress that does not end at 1");
    } else {
        back.samples = reader.read_mono([](double) {});
    }
    back.refusal = reader.refusal();
    back.format = reader.format();
    back.damaged = reader.damaged_frames();
    return back;
}

}  // namespace
}  // namespace tonerom::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tonerom;
    using namespace tonerom::fuzz;
    memory_platform os;
    os.put("in", bytes(data, data + size));
    const read_back blocks = read_file(os, true);
    check(os.open_descriptors() == 0, "the reader left a descriptor open");
    if (!blocks.refusal.empty()) return 0;
    check(all_finite(blocks.samples), "a sample that is not finite");
    check(std::ssize(blocks.samples) == blocks.format.frames, "frames and samples disagree");
    check(blocks.damaged >= 0, "a negative count of damaged frames");
    const read_back whole = read_file(os, false);
    check(whole.refusal.empty() && whole.samples == blocks.samples,
          "the samples gathered whole are not those handed on in blocks");
    return 0;
}
