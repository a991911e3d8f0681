// The audio reader: any file libsndfile reads, through a file channel with its virtual I/O (or
// MPEG audio through mpeg.cpp), checked before it is decoded and mixed to mono a block at a time.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>

#include "audio/audio.h"
#include "audio/libraries.h"
#include "audio/mpeg.h"

namespace tonerom {

// libsndfile and libmpg123 read the file through these callbacks, which reach it through the
// file channel. A failed channel operation cannot travel through the library's C frames: it is
// kept, the library sees a short read, and the error is raised again once the library call
// returns.
struct audio_reader::state {
    state(file_channels& channels, int number) : files(channels), channel(number) {}
    // Closed here, so that a failure raised while the reader is being made closes it too.
    ~state() {
        if (file != nullptr) audio_libraries::sndfile().close(file);
    }
    file_channels& files;
    int channel;
    std::int64_t length = 0;    // bytes
    std::int64_t position = 0;  // 0-based byte offset
    std::optional<unhandled_error> failure;
    SNDFILE* file = nullptr;              // the file as libsndfile reads it, or
    std::unique_ptr<mpeg::decoder> mpeg;  // an MPEG stream as libmpg123 does
    mpeg::byte_source source;             // the decoder's way to the bytes
    // Where a WAV file's data size of 0 stands, read as all ones (-1: none): a writer on a pipe
    // cannot go back to fill the size in, and libsndfile reads all ones as "to the end".
    std::int64_t unsized_at = -1;

    void raise_kept_failure() {
        if (!failure) return;
        const unhandled_error error = *failure;
        failure.reset();
        throw error;
    }
};

namespace {

using state = audio_reader::state;

// More frames than the smallest Ogg stream holds in a byte: Opus at 6 kbit/s and 48 kHz holds 64.
constexpr std::int64_t most_frames_a_byte = 1000;

sf_count_t file_length(void* user) {
    return static_cast<state*>(user)->length;
}

sf_count_t seek(sf_count_t offset, int whence, void* user) {
    state& s = *static_cast<state*>(user);
    const sf_count_t base = whence == SEEK_CUR ? s.position : whence == SEEK_END ? s.length : 0;
    if (offset < -base) return -1;
    s.position = base + offset;
    return s.position;
}

sf_count_t read(void* data, sf_count_t count, void* user) {
    state& s = *static_cast<state*>(user);
    if (s.failure || count <= 0) return 0;
    const sf_count_t n = std::clamp<sf_count_t>(s.length - s.position, 0, count);
    if (n == 0) return 0;
    try {
        s.files.read(s.channel, s.position + 1,
                     std::span(static_cast<std::uint8_t*>(data), static_cast<std::size_t>(n)));
    } catch (const unhandled_error& error) {
        s.failure = error;
        return 0;
    }
    for (std::int64_t i = std::max(s.unsized_at, s.position);
         s.unsized_at >= 0 && i < std::min(s.unsized_at + 4, s.position + n); ++i)
        static_cast<std::uint8_t*>(data)[i - s.position] = 0xFF;
    s.position += n;
    return n;
}

long mpeg_read(void* user, void* data, std::size_t size) {
    const sf_count_t got = read(data, static_cast<sf_count_t>(size), user);
    return static_cast<state*>(user)->failure ? -1 : static_cast<long>(got);
}

std::int64_t mpeg_seek(void* user, std::int64_t offset, int whence) {
    return seek(offset, whence, user);
}

// Whether the file is an MPEG audio stream, which libmpg123 is given directly: libsndfile
// would let it print to the terminal and stop at the first damaged stretch.
bool starts_mpeg_audio(state& s) {
    std::uint8_t head[10];
    s.files.read(s.channel, 1, head);
    const std::int64_t tag_end = mpeg::id3v2_tag_end(head);
    std::uint8_t header[4];
    if (tag_end == 0)
        std::copy_n(head, 4, header);
    else
        s.files.read(s.channel, tag_end + 1, header);
    return s.length >= 4 && mpeg::is_frame_header(header);
}

std::uint32_t little_endian(const std::uint8_t* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Where the data chunk's size field of a WAV file stands when it holds 0 and audio follows, as
// a writer on a pipe leaves it; else -1. Only the chunks before it are read.
std::int64_t unsized_data_field(state& s) {
    std::uint8_t head[12];
    if (s.length < 20) return -1;
    s.files.read(s.channel, 1, head);
    if (std::string_view(reinterpret_cast<const char*>(head), 4) != "RIFF" ||
        std::string_view(reinterpret_cast<const char*>(head) + 8, 4) != "WAVE")
        return -1;
    std::int64_t at = 12;
    for (int chunk = 0; chunk < 64 && at + 8 <= s.length; ++chunk) {
        std::uint8_t header[8];
        s.files.read(s.channel, at + 1, header);
        const std::uint32_t size = little_endian(header + 4);
        if (std::string_view(reinterpret_cast<const char*>(header), 4) == "data")
            return size == 0 && s.length > at + 8 ? at + 4 : -1;
        at += 8 + std::int64_t{size} + (size & 1);
    }
    return -1;
}

sf_count_t write(const void*, sf_count_t, void*) {
    return 0;  // opened for reading only
}

sf_count_t tell(void* user) {
    return static_cast<state*>(user)->position;
}

std::string format_name(SNDFILE* file, int format) {
    std::string name;
    for (const int part : {format & SF_FORMAT_TYPEMASK, format & SF_FORMAT_SUBMASK}) {
        SF_FORMAT_INFO info{};
        info.format = part;
        if (audio_libraries::sndfile().command(file, SFC_GET_FORMAT_INFO, &info, sizeof info) !=
                0 ||
            !info.name)
            continue;
        name += (name.empty() ? "" : ", ") + std::string(info.name);
    }
    return name.empty() ? "audio" : name;
}

// What the library's open error means to someone who gave the file.
std::string open_refusal(int error) {
    switch (error) {
        case SF_ERR_UNRECOGNISED_FORMAT:
            return "not an audio file of a known format";
        case SF_ERR_UNSUPPORTED_ENCODING:
            return "audio in an encoding that cannot be read";
        default:
            // The library's own text ("Internal error : SF_INFO struct incomplete.") is its
            // maintainers', not the user's.
            return "malformed or truncated audio file";
    }
}

// The refusal of a file whose audio stops decoding after `frames` frames at `rate` Hz.
std::string damaged_past(std::int64_t frames, int rate) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(frames) / rate);
    return "damaged: its audio cannot be decoded past " + std::string(seconds) + " s";
}

// What the library noted of the file as it opened and read it.
std::string library_log(SNDFILE* file) {
    std::string log(8192, '\0');
    audio_libraries::sndfile().command(file, SFC_GET_LOG_INFO, log.data(),
                                       static_cast<int>(log.size()));
    log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
    return log;
}

// The number after `key` in the library's log, or -1.
long long logged_number(const std::string& log, const std::string& key) {
    const std::size_t at = log.find(key);
    return at == std::string::npos ? -1 : std::atoll(log.c_str() + at + key.size());
}

// libsndfile reads a PCM file that was cut short up to where it ends and says so only in its
// log, as "data : 44100 (should be 22028)" for a WAV file and a frame count of the COMM chunk
// that the SSND chunk does not hold for an AIFF file. A data size of 0 or all ones, or sox's
// 0x7ffff000, is a file written as a stream, whose writer did not know its length: not a cut.
bool log_shows_a_cut(SNDFILE* file) {
    constexpr long long stream_sizes[] = {0xFFFFFFFF, 0x7ffff000};
    const std::string log = library_log(file);
    const std::size_t data = log.find("\ndata : ");
    if (data != std::string::npos) {
        const long long announced = std::atoll(log.c_str() + data + 8);
        const long long held = logged_number(log.substr(data), "(should be ");
        return held >= 0 && announced > held &&
               std::find(std::begin(stream_sizes), std::end(stream_sizes), announced) ==
                   std::end(stream_sizes);
    }
    const long long announced = logged_number(log, "read from 'COMM' chunk (");
    const long long held = logged_number(log, "length of 'SSND' chunk (");
    return announced >= 0 && held >= 0 && held < announced;
}

}  // namespace

audio_reader::audio_reader(file_channels& files, int channel)
    : state_(std::make_unique<state>(files, channel)) {
    state_->length = files.length(channel);
    if (state_->length == 0) {
        refusal_ = "empty file";
        return;
    }
    if (starts_mpeg_audio(*state_)) {
        open_mpeg();
        return;
    }
    state_->unsized_at = unsized_data_field(*state_);
    SF_VIRTUAL_IO io{file_length, seek, read, write, tell};
    SF_INFO info{};
    int open_error = SF_ERR_NO_ERROR;
    {
        const std::lock_guard lock(audio_libraries::sndfile_open_lock());
        state_->file = audio_libraries::sndfile().open_virtual(&io, SFM_READ, &info, state_.get());
        if (state_->file == nullptr) open_error = audio_libraries::sndfile().error(nullptr);
    }
    state_->raise_kept_failure();
    if (state_->file == nullptr) {
        refusal_ = open_refusal(open_error);
        return;
    }
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        // One that libsndfile found where the test above did not: decoded the same way.
        audio_libraries::sndfile().close(state_->file);
        state_->file = nullptr;
        open_mpeg();
        return;
    }
    format_ = {format_name(state_->file, info.format), info.channels, info.samplerate, info.frames};
    // An Ogg stream's length is the position its last page names, and the last page of a cut
    // file may be torn anywhere: the frames are counted as they are read, and a count no file of
    // this size could hold is none.
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
        estimated_count_ = true;
        if (info.frames / most_frames_a_byte > state_->length) format_.frames = 0;
    }
    if (info.channels <= 0 || info.samplerate <= 0)
        refusal_ = "malformed or truncated audio file";
    else if (log_shows_a_cut(state_->file))
        refusal_ = "truncated: it ends inside its audio data";
    else if (info.frames <= 0)
        refusal_ = "no audio samples";
    announced_frames_ = format_.frames;
}

void audio_reader::open_mpeg() {
    state& s = *state_;
    s.position = 0;
    s.source = {&s, mpeg_read, mpeg_seek, s.length};
    s.mpeg = std::make_unique<mpeg::decoder>(s.source);
    s.raise_kept_failure();
    refusal_ = s.mpeg->refusal();
    format_ = {s.mpeg->format_name(), s.mpeg->channels(), s.mpeg->rate(),
               s.mpeg->announced_frames()};
    // Without a LAME or Xing header the count is worked out from the bit rate, not one the
    // stream holds; and a damaged stream holds less than its header says.
    estimated_count_ = true;
    announced_frames_ = format_.frames;
}

audio_reader::~audio_reader() = default;

bool audio_reader::ended_early() const {
    // Two MPEG Layer III frames of 1152: more than an estimate from the bit rate is off by.
    constexpr std::int64_t slack = 2 * 1152;
    return refusal_.empty() && damaged_frames() == 0 &&
           (cut_ || format_.frames + slack < announced_frames_);
}

std::int64_t audio_reader::damaged_frames() const {
    return state_->mpeg ? state_->mpeg->damaged_frames() : 0;
}

// The MPEG stream's frames, mixed to mono by the decoder.
void audio_reader::read_mpeg(const mono_block_fn& take, const progress_fn& show) {
    state& s = *state_;
    std::vector<float> mono(4096);
    std::int64_t frames = 0;
    while (true) {
        const std::size_t got = s.mpeg->read_mono(mono);
        s.raise_kept_failure();
        if (got == 0) break;
        take(std::span<const float>(mono.data(), got));
        frames += static_cast<std::int64_t>(got);
        if (show && format_.frames > 0)
            show(std::min(1.0, static_cast<double>(frames) / static_cast<double>(format_.frames)));
    }
    if (frames == 0)
        refusal_ = "no MPEG audio frame in it can be decoded";
    else if (!s.mpeg->failure().empty())
        refusal_ = damaged_past(frames, format_.rate);
    format_.frames = frames;
    if (show) show(1);
}

void audio_reader::read_mono(const mono_block_fn& take, const progress_fn& show) {
    if (!refusal_.empty()) return;
    if (state_->mpeg) {
        read_mpeg(take, show);
        return;
    }
    const auto channels = static_cast<std::size_t>(format_.channels);
    constexpr sf_count_t block_frames = 4096;
    std::vector<float> block(static_cast<std::size_t>(block_frames) * channels);
    std::vector<float> mono(static_cast<std::size_t>(block_frames));
    std::int64_t frames = 0;
    while (true) {
        const sf_count_t got =
            audio_libraries::sndfile().readf_float(state_->file, block.data(), block_frames);
        state_->raise_kept_failure();
        if (got <= 0) break;
        for (sf_count_t f = 0; f < got; ++f) {
            const float* frame = block.data() + static_cast<std::size_t>(f) * channels;
            double sum = 0;
            for (std::size_t c = 0; c < channels; ++c)
                if (std::isfinite(frame[c])) sum += frame[c];
            mono[static_cast<std::size_t>(f)] =
                static_cast<float>(sum / static_cast<double>(channels));
        }
        take(std::span<const float>(mono.data(), static_cast<std::size_t>(got)));
        frames += got;
        if (show)
            show(std::min(1.0, static_cast<double>(frames) / static_cast<double>(format_.frames)));
    }
    if (audio_libraries::sndfile().error(state_->file) != SF_ERR_NO_ERROR)
        refusal_ = damaged_past(frames, format_.rate);
    else if (frames < format_.frames && !estimated_count_)
        refusal_ = "truncated: " + std::to_string(frames) + " of " +
                   std::to_string(format_.frames) + " frames";
    else if (frames == 0)
        refusal_ = "no audio samples";
    format_.frames = frames;
    // An Ogg stream cut short ends without the page that marks its end, which the library notes.
    cut_ = library_log(state_->file).find("ended unexpectedly without an End-Of-Stream") !=
           std::string::npos;
    // The file is read to its end, though an estimated count may have promised more.
    if (show) show(1);
}

std::vector<float> audio_reader::read_mono(const progress_fn& show) {
    std::vector<float> mono;
    if (!refusal_.empty()) return mono;
    // A header may announce any count: reserve only what a file of this size could hold.
    mono.reserve(static_cast<std::size_t>(std::min<std::int64_t>(format_.frames, 1 << 24)));
    read_mono(
        [&](std::span<const float> block) { mono.insert(mono.end(), block.begin(), block.end()); },
        show);
    return mono;
}

}  // namespace tonerom
