// The hifi input side under arbitrary bytes: the fuzz input is an audio file of any format.
// The reader must refuse it with a reason or read it into finite mono samples, as many as the
// frames it reports (fuzz_reader explores the reader alone, many times quicker); a short
// accepted file then runs the whole hifi conversion in memory, on one thread, which
// must end with status 0 and a stream of 16Q + 1 bytes in an image, or with one report line,
// and either way release every descriptor and temporary name. The same file runs the --dmc run,
// which must write a sample of 16L + 1 bytes (at most 4081) that ends on its start level, or give
// one line about the input; and the fuzz input itself, as a delta stream, decodes to a whole WAV.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/audio.h"
#include "hifi/hifi.h"
#include "memory_platform.h"
#include "nes/nes.h"
#include "sample/sample.h"

namespace tonerom::fuzz {
namespace {

const bytes player_template(300, 0xEA);

// Rates and lengths a whole run converts in a few milliseconds, so that the fuzzer tries
// thousands of files a minute: a tenth of a second at most.
bool quick_to_convert(const audio_format& format) {
    return format.rate >= 1000 && format.rate <= 384000 &&
           format.frames <= static_cast<std::int64_t>(format.rate) / 10;
}

// The runs choose their own gain, trying several on excerpts, for one input in four (by its
// size, which the fuzzer's changes move); the others take a fixed gain, at a quarter of the
// cost. Either way the rest of the run is the same.
std::vector<std::string> gain_words(const bytes& input) {
    if (input.size() % 4 == 0) return {};
    return {"--gain", "-6"};
}

TONEROM_UNTRACED bool all_finite(const std::vector<float>& samples) {
    for (const float s : samples)
        if (!std::isfinite(s)) return false;
    return true;
}

void check_whole_run(const bytes& input) {
    memory_platform os;
    os.put("in.wav", input);
    std::vector<std::string> words = gain_words(input);
    words.insert(words.begin(), "-q");
    words.push_back("in.wav");
    // A span of the one template, not of a copy that ends with the call.
    const builtin_players players = [](board, player_kind) { return std::span(player_template); };
    const int status = run_hifi(os, words, players);
    check(os.open_descriptors() == 0, "a descriptor left open");
    check(os.guarded.empty(), "a temporary name left guarded");
    check(os.console.empty(), "a quiet run printed to standard output");
    if (status == status_failed) {
        check(!os.get("in.nes") && !os.get("in.snd"), "a failed run left an output");
        check(os.errors.starts_with("tonerom: in.wav: ") && os.errors.ends_with("\n") &&
                  os.errors.find('\n') == os.errors.size() - 1,
              "a failure that is not one line about the input");
        return;
    }
    check(os.errors.empty(), "a completed run wrote to standard error");
    check(status == status_done, "a status other than 0 or 1");
    const bytes* stream = os.get("in.snd");
    const bytes* image = os.get("in.nes");
    check(stream && image, "a completed run without its outputs");
    const std::size_t q = std::size_t{(*image)[16 + 0x1000]} << 8 | (*image)[16 + 0x1001];
    check(stream->size() == 16 * q + 1, "a stream that is not 16Q + 1 bytes");
    check(((*image)[16 + 0x1002] & fixed_plan_flag) != 0, "an image without the fixed plan");
}

void check_sample_run(const bytes& input) {
    memory_platform os;
    os.put("in.wav", input);
    // The start level from the input, so that every level is tried.
    const int level = input.empty() ? 64 : input.back() & 0x7F;
    std::vector<std::string> words = {"--dmc", "-q", "--start-level", std::to_string(level)};
    for (const std::string& word : gain_words(input)) words.push_back(word);
    words.push_back("in.wav");
    const int status = run_samples(os, words);
    check(os.open_descriptors() == 0, "a descriptor left open");
    check(os.guarded.empty(), "a temporary name left guarded");
    check(os.console.empty(), "a quiet run printed to standard output");
    const bytes* sample = os.get("in.dmc");
    if (status == status_failed) {
        check(!sample, "a failed run left a sample");
        check(os.errors.starts_with("tonerom: in.wav: ") && os.errors.ends_with("\n") &&
                  os.errors.find('\n') == os.errors.size() - 1,
              "a failure that is not one line about the input");
        return;
    }
    check(status == status_done && os.errors.empty(), "a status other than 0 or 1");
    check(sample && sample->size() % 16 == 1 && sample->size() <= 4081,
          "a sample that is not 16L + 1 bytes");
    check(one_start_levels(*sample, level).back() == level, "a sample off its start level");
}

void check_decode(const bytes& input) {
    memory_platform os;
    os.put("in.dmc", input);
    const std::vector<std::string> words = {"--decode", "in.dmc"};
    const int status = run_decode(os, words);
    check(os.open_descriptors() == 0, "a descriptor left open");
    // An empty stream is refused, in one line and with nothing written; any other decodes.
    if (input.empty()) {
        check(status == status_failed && os.errors == "tonerom: in.dmc: empty file\n" &&
                  !os.get("in.dmc.wav"),
              "an empty stream not refused");
        return;
    }
    check(status == status_done && os.errors.empty(), "a decode that failed");
    const bytes* wav = os.get("in.dmc.wav");
    check(wav && wav->size() >= 44 && wav->size() % 2 == 0, "a decode without a whole WAV");
}

}  // namespace
}  // namespace tonerom::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tonerom;
    using namespace tonerom::fuzz;
    const bytes input(data, data + size);
    memory_platform os;
    os.put("in.wav", input);
    audio_format format;
    std::string refusal;
    {
        file_channels files(os);
        files.open_input(1, "in.wav");
        audio_reader reader(files, 1);
        refusal = reader.refusal();
        if (refusal.empty()) {
            check(reader.format().channels > 0 && reader.format().rate > 0,
                  "an accepted file without channels or rate");
            const std::vector<float> samples = reader.read_mono([](double) {});
            refusal = reader.refusal();
            check(all_finite(samples), "a sample that is not finite");
            check(std::ssize(samples) == reader.format().frames, "frames and samples disagree");
            format = reader.format();
        }
        check(!refusal.empty() || !format.name.empty(), "an accepted file without a format name");
    }
    check(os.open_descriptors() == 0, "the reader left a descriptor open");
    if (refusal.empty() && quick_to_convert(format)) {
        check_whole_run(input);
        check_sample_run(input);
    }
    check_decode(input);
    return 0;
}
