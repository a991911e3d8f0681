// MPEG audio decoded by libmpg123's own reader: the file's bytes through our channel, quiet,
// past damaged frames it counts, the encoder delay and padding cut, mixed to mono.
#include "audio/mpeg.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "audio/libraries.h"

namespace tonerom::mpeg {

struct decoder::state {
    ~state() {
        if (handle == nullptr) return;
        audio_libraries::mpg123().close(handle);
        audio_libraries::mpg123().destroy(handle);
    }
    mpg123_handle* handle = nullptr;
    // What the last decoded frame holds and has not yet been handed out.
    const float* audio = nullptr;
    std::size_t audio_frames = 0;
    int channels = 0;  // of the frames now coming out
    // The stream's first frame: one that differs from it in version, layer, rate or mode is
    // noise that happened to look like a header, and its sound is dropped.
    mpg123_frameinfo2 first{};
    std::int64_t good_end = -1;  // where the last frame like the first one ended
    int good_size = 0;           // and its size in bytes
    bool done = false;

    bool like_first(const mpg123_frameinfo2& frame) const {
        return frame.version == first.version && frame.layer == first.layer &&
               frame.rate == first.rate &&
               (frame.mode == MPG123_M_MONO) == (first.mode == MPG123_M_MONO);
    }
};

namespace {

mpg123_ssize_t read_bytes(void* user, void* data, std::size_t size) {
    const auto* source = static_cast<const byte_source*>(user);
    return source->read(source->user, data, size);
}

off_t seek_bytes(void* user, off_t offset, int whence) {
    const auto* source = static_cast<const byte_source*>(user);
    return static_cast<off_t>(source->seek(source->user, offset, whence));
}

const char* layer_name(int layer) {
    return layer == 1 ? "MPEG Layer I" : layer == 2 ? "MPEG Layer II" : "MPEG Layer III";
}

}  // namespace

bool is_frame_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4 || bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return false;
    const int version = (bytes[1] >> 3) & 3, layer = (bytes[1] >> 1) & 3;
    const int bitrate = bytes[2] >> 4, rate = (bytes[2] >> 2) & 3;
    return version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

std::int64_t id3v2_tag_end(std::span<const std::uint8_t> head) {
    if (head.size() < 10 || head[0] != 'I' || head[1] != 'D' || head[2] != '3') return 0;
    std::int64_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if (head[static_cast<std::size_t>(i)] & 0x80) return 0;  // not a syncsafe size
        size = size << 7 | head[static_cast<std::size_t>(i)];
    }
    const bool footer = head[5] & 0x10;
    return 10 + size + (footer ? 10 : 0);
}

decoder::decoder(const byte_source& source) : state_(std::make_unique<state>()) {
    const auto& lib = audio_libraries::mpg123();
    int error = MPG123_OK;
    state_->handle = lib.make(nullptr, &error);
    if (state_->handle == nullptr) throw std::bad_alloc();
    mpg123_handle* h = state_->handle;
    // Quiet: its notes on damaged frames would go straight to standard error. Gapless: a LAME
    // or Xing header's encoder delay and padding are cut, so the sound keeps its length and
    // start. Resync without limit: a damaged stretch of any length is skipped. (Refusing
    // "Frankenstein" streams would end the stream at the first damaged header that names
    // another bit rate or mode, so they are let through, and `read_mono` drops what comes at
    // another rate.)
    lib.param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
    lib.param(h, MPG123_RESYNC_LIMIT, -1, 0);
    lib.format_none(h);
    const long* rates = nullptr;
    std::size_t rate_count = 0;
    lib.rates(&rates, &rate_count);
    for (std::size_t i = 0; i < rate_count; ++i)
        lib.format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    lib.replace_reader_handle(h, read_bytes, seek_bytes, nullptr);
    long rate = 0;
    int encoding = 0;
    // The source outlives the decoder: the reader owns both.
    if (lib.open_handle(h, const_cast<byte_source*>(&source)) != MPG123_OK ||
        lib.getformat(h, &rate, &channels_, &encoding) != MPG123_OK || rate <= 0 ||
        channels_ <= 0) {
        refusal_ = "no MPEG audio frame in it can be decoded";
        return;
    }
    rate_ = static_cast<int>(rate);
    state_->channels = channels_;
    lib.info(h, &state_->first);
    format_name_ = std::string("MPEG-1/2 Audio, ") + layer_name(state_->first.layer);
    announced_ = std::max<std::int64_t>(lib.length(h), 0);
}

decoder::~decoder() = default;

std::size_t decoder::read_mono(std::span<float> mono) {
    const auto& lib = audio_libraries::mpg123();
    state& s = *state_;
    std::size_t filled = 0;
    while (filled < mono.size()) {
        if (s.audio_frames > 0) {
            const std::size_t n = std::min(s.audio_frames, mono.size() - filled);
            const auto channels = static_cast<std::size_t>(s.channels);
            for (std::size_t f = 0; f < n; ++f) {
                double sum = 0;
                for (std::size_t c = 0; c < channels; ++c)
                    if (std::isfinite(s.audio[f * channels + c])) sum += s.audio[f * channels + c];
                mono[filled + f] = static_cast<float>(sum / static_cast<double>(channels));
            }
            s.audio += n * channels;
            s.audio_frames -= n;
            filled += n;
            continue;
        }
        if (s.done) break;
        off_t number = 0;
        unsigned char* audio = nullptr;
        std::size_t bytes = 0;
        const int result = lib.decode_frame(s.handle, &number, &audio, &bytes);
        if (result == MPG123_NEW_FORMAT) {
            long new_rate = 0;
            int encoding = 0;
            lib.getformat(s.handle, &new_rate, &s.channels, &encoding);
            continue;
        }
        if (result != MPG123_OK) {
            s.done = true;
            if (result != MPG123_DONE)
                failure_ =
                    std::string("cannot decode the audio (") + lib.plain_strerror(result) + ")";
            continue;
        }
        mpg123_frameinfo2 info{};
        lib.info(s.handle, &info);
        if (!s.like_first(info) || s.channels != channels_) continue;
        // The bytes between two good frames held frames that could not be told from noise:
        // counted in frames of the size of the last good one, one at least.
        const std::int64_t at = lib.framepos(s.handle);
        if (s.good_end >= 0 && at > s.good_end && s.good_size > 0)
            damaged_ +=
                std::max<std::int64_t>(1, (at - s.good_end + s.good_size / 2) / s.good_size);
        s.good_end = at + info.framesize;
        s.good_size = info.framesize;
        s.audio = reinterpret_cast<const float*>(audio);
        s.audio_frames = bytes / (sizeof(float) * static_cast<std::size_t>(s.channels));
    }
    return filled;
}

}  // namespace tonerom::mpeg
