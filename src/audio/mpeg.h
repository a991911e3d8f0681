// MPEG audio (MP1, MP2, MP3) decoded by libmpg123 itself rather than through libsndfile, so
// that the library says nothing on the terminal, resyncs past damaged frames of any length and
// the reader can count them. Used only inside src/audio.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tonerom::mpeg {

// The bytes of the file, read from a position the source keeps. `read` returns the bytes read
// (0 at the end) or -1 when the read failed; `seek` the new position or -1.
struct byte_source {
    void* user = nullptr;
    long (*read)(void* user, void* data, std::size_t size) = nullptr;
    std::int64_t (*seek)(void* user, std::int64_t offset, int whence) = nullptr;
    std::int64_t length = 0;
};

// A file is taken for an MPEG audio stream when a frame header stands at its start or right
// after an ID3v2 tag: `is_frame_header` judges four bytes, and `id3v2_tag_end` says where the
// tag that the file's first ten bytes begin ends (0 when they begin none).
bool is_frame_header(std::span<const std::uint8_t> bytes);
std::int64_t id3v2_tag_end(std::span<const std::uint8_t> head);

class decoder {
  public:
    explicit decoder(const byte_source& source);
    ~decoder();
    decoder(const decoder&) = delete;
    decoder& operator=(const decoder&) = delete;

    // Why the stream cannot be decoded (no frame of it could be), or empty.
    const std::string& refusal() const { return refusal_; }
    // "MPEG-1/2 Audio, MPEG Layer III" and the like, as libsndfile names them.
    const std::string& format_name() const { return format_name_; }
    int channels() const { return channels_; }
    int rate() const { return rate_; }
    // As the stream announces it: exact from a LAME or Xing header, else worked out from the
    // bit rate.
    std::int64_t announced_frames() const { return announced_; }

    // Up to `mono.size()` frames, each the mean of its channels; 0 at the end. A frame of
    // another version, layer, rate or mode than the first (noise the library took for a
    // header) is dropped.
    std::size_t read_mono(std::span<float> mono);
    // Frames lost to damage: the bytes between good frames, counted in frames.
    std::int64_t damaged_frames() const { return damaged_; }
    // Why decoding stopped before the end of the stream, or empty.
    const std::string& failure() const { return failure_; }

    struct state;

  private:
    std::unique_ptr<state> state_;
    std::string refusal_;
    std::string failure_;
    std::string format_name_;
    int channels_ = 0;
    int rate_ = 0;
    std::int64_t announced_ = 0;
    std::int64_t damaged_ = 0;
};

}  // namespace tonerom::mpeg
