// A headless libretro front end for the emulator tests: it loads a core (Nestopia's,
// nestopia_libretro.so) with dlopen, hands it an image's bytes, runs a number of video frames
// with no display and no sound card, and records what the console did.
//
//   retro_frontend CORE IMAGE FRAMES OUT.wav [--screen OUT.ppm] [--reset-at FRAME]...
//                  [--hold-a FIRST:END]... [--hold BUTTON:FIRST:END]...
//
// FRAMES: retro_run calls (one console frame each); frames are counted from 0.
// OUT.wav: every audio frame the core delivered, 16-bit, at the rate and channel count the core
//   reports (Nestopia: 48000 Hz stereo, 800 frames per retro_run).
// --screen: the last video frame as a binary PPM (P6), 8 bits per colour.
// --reset-at FRAME: retro_reset() (the console's reset button) just before frame FRAME runs.
// --hold-a FIRST:END: button A of controller 1 held down during frames FIRST .. END - 1.
// --hold BUTTON:FIRST:END: the same for any button of controller 1: a, b, select, start, up,
//   down, left or right.
// It answers the environment calls the core makes: the system and save folders (the current
// folder), the XRGB8888 pixel format, a log interface to stderr, core options version 0, and no
// option values (so the core keeps its defaults). Exit status: 0 done, 2 bad use or failure.

#include <dlfcn.h>
#include <libretro.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

struct frame_range {
    long first, end;  // frames, end exclusive
    unsigned button = RETRO_DEVICE_ID_JOYPAD_A;
};

struct options {
    std::string core, image, wav, screen;
    long frames = 0;
    std::vector<long> resets;
    std::vector<frame_range> held;
};

// What the callbacks fill in while frames run.
struct recording {
    std::vector<int16_t> audio;  // interleaved stereo frames
    std::vector<uint32_t> pixels;
    unsigned width = 0, height = 0;
    long frame = 0;
    const options* opts = nullptr;
    std::string folder;
};

// libretro callbacks carry no user pointer, so they reach the run's record through this one
// pointer, set for the length of main's run and nowhere else.
recording* active = nullptr;

[[noreturn]] void fail(const std::string& message) {
    throw std::runtime_error(message);
}

unsigned button_id(const std::string& name) {
    static const std::pair<const char*, unsigned> buttons[] = {
        {"a", RETRO_DEVICE_ID_JOYPAD_A},           {"b", RETRO_DEVICE_ID_JOYPAD_B},
        {"select", RETRO_DEVICE_ID_JOYPAD_SELECT}, {"start", RETRO_DEVICE_ID_JOYPAD_START},
        {"up", RETRO_DEVICE_ID_JOYPAD_UP},         {"down", RETRO_DEVICE_ID_JOYPAD_DOWN},
        {"left", RETRO_DEVICE_ID_JOYPAD_LEFT},     {"right", RETRO_DEVICE_ID_JOYPAD_RIGHT}};
    for (const auto& [button, id] : buttons)
        if (name == button) return id;
    fail("not a button: " + name);
}

long parse_count(const std::string& text) {
    std::size_t used = 0;
    long value = std::stol(text, &used);
    if (used != text.size() || value < 0) fail("not a frame count: " + text);
    return value;
}

options parse_options(int argc, char** argv) {
    if (argc < 5) fail("usage: retro_frontend CORE IMAGE FRAMES OUT.wav [options]");
    options opts{argv[1], argv[2], argv[4], {}, parse_count(argv[3]), {}, {}};
    for (int i = 5; i < argc; i += 2) {
        std::string name = argv[i];
        if (i + 1 >= argc) fail(name + " needs a value");
        std::string value = argv[i + 1];
        if (name == "--screen") {
            opts.screen = value;
        } else if (name == "--reset-at") {
            opts.resets.push_back(parse_count(value));
        } else if (name == "--hold-a") {
            auto colon = value.find(':');
            if (colon == std::string::npos) fail("--hold-a wants FIRST:END");
            opts.held.push_back(
                {parse_count(value.substr(0, colon)), parse_count(value.substr(colon + 1))});
        } else if (name == "--hold") {
            auto first = value.find(':'), second = value.rfind(':');
            if (first == std::string::npos || first == second)
                fail("--hold wants BUTTON:FIRST:END");
            opts.held.push_back({parse_count(value.substr(first + 1, second - first - 1)),
                                 parse_count(value.substr(second + 1)),
                                 button_id(value.substr(0, first))});
        } else {
            fail("unknown option " + name);
        }
    }
    return opts;
}

void log_to_stderr(enum retro_log_level level, const char* format, ...) {
    std::fprintf(stderr, "core[%d]: ", static_cast<int>(level));
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

bool environment(unsigned command, void* data) {
    switch (command) {
        case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
        case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
            *static_cast<const char**>(data) = active->folder.c_str();
            return true;
        case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
            return *static_cast<const retro_pixel_format*>(data) == RETRO_PIXEL_FORMAT_XRGB8888;
        case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
            static_cast<retro_log_callback*>(data)->log = log_to_stderr;
            return true;
        case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
            *static_cast<unsigned*>(data) = 0;  // plain SET_VARIABLES lists only
            return true;
        case RETRO_ENVIRONMENT_SET_VARIABLES:
            return true;
        case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
            *static_cast<bool*>(data) = false;
            return true;
        default:
            return false;  // GET_VARIABLE among them: every option keeps its default
    }
}

void video_refresh(const void* data, unsigned width, unsigned height, size_t pitch) {
    if (!data) return;  // a repeated frame: the last one stands
    active->width = width;
    active->height = height;
    active->pixels.resize(std::size_t{width} * height);
    for (unsigned y = 0; y < height; ++y)
        std::memcpy(&active->pixels[std::size_t{y} * width],
                    static_cast<const char*>(data) + y * pitch, width * sizeof(uint32_t));
}

size_t audio_batch(const int16_t* data, size_t frames) {
    active->audio.insert(active->audio.end(), data, data + 2 * frames);
    return frames;
}

void audio_sample(int16_t left, int16_t right) {
    active->audio.push_back(left);
    active->audio.push_back(right);
}

void input_poll() {}

int16_t input_state(unsigned port, unsigned device, unsigned, unsigned id) {
    if (port != 0 || device != RETRO_DEVICE_JOYPAD) return 0;
    for (const frame_range& held : active->opts->held)
        if (held.button == id && active->frame >= held.first && active->frame < held.end) return 1;
    return 0;
}

// The core's entry points, looked up by name.
struct core {
    void* handle;
    template <typename F>
    F* get(const char* name) const {
        void* symbol = dlsym(handle, name);
        if (!symbol) fail(std::string("the core has no ") + name);
        return reinterpret_cast<F*>(symbol);
    }
};

std::vector<char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_le(std::ofstream& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(value >> (8 * i) & 0xFF));
}

void write_wav(const std::string& path, const std::vector<int16_t>& audio, uint32_t rate) {
    const uint32_t channels = 2, data_bytes = static_cast<uint32_t>(audio.size() * 2);
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    put_le(out, 36 + data_bytes, 4);
    out.write("WAVEfmt ", 8);
    put_le(out, 16, 4);
    put_le(out, 1, 2);  // PCM
    put_le(out, channels, 2);
    put_le(out, rate, 4);
    put_le(out, rate * channels * 2, 4);  // bytes per second
    put_le(out, channels * 2, 2);         // bytes per frame
    put_le(out, 16, 2);
    out.write("data", 4);
    put_le(out, data_bytes, 4);
    for (int16_t sample : audio) put_le(out, static_cast<uint16_t>(sample), 2);
    if (!out.flush()) fail("cannot write " + path);
}

void write_ppm(const std::string& path, const recording& rec) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << rec.width << ' ' << rec.height << "\n255\n";
    for (uint32_t pixel : rec.pixels) {
        const char rgb[3] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8),
                             static_cast<char>(pixel)};
        out.write(rgb, 3);
    }
    if (!out.flush()) fail("cannot write " + path);
}

bool listed(const std::vector<long>& frames, long frame) {
    for (long f : frames)
        if (f == frame) return true;
    return false;
}

// Loads the image, runs the frames, and leaves the recording in rec; returns the audio rate.
uint32_t run_core(const core& c, const options& opts, recording& rec) {
    if (c.get<unsigned()>("retro_api_version")() != RETRO_API_VERSION)
        fail("the core speaks another libretro API version");
    c.get<void(retro_environment_t)>("retro_set_environment")(environment);
    c.get<void(retro_video_refresh_t)>("retro_set_video_refresh")(video_refresh);
    c.get<void(retro_audio_sample_t)>("retro_set_audio_sample")(audio_sample);
    c.get<void(retro_audio_sample_batch_t)>("retro_set_audio_sample_batch")(audio_batch);
    c.get<void(retro_input_poll_t)>("retro_set_input_poll")(input_poll);
    c.get<void(retro_input_state_t)>("retro_set_input_state")(input_state);
    c.get<void()>("retro_init")();

    std::vector<char> bytes = read_file(opts.image);
    retro_game_info game{opts.image.c_str(), bytes.data(), bytes.size(), nullptr};
    if (!c.get<bool(const retro_game_info*)>("retro_load_game")(&game))
        fail("the core refused the image " + opts.image);
    c.get<void(unsigned, unsigned)>("retro_set_controller_port_device")(0, RETRO_DEVICE_JOYPAD);
    retro_system_av_info av{};
    c.get<void(retro_system_av_info*)>("retro_get_system_av_info")(&av);

    auto run = c.get<void()>("retro_run");
    auto reset = c.get<void()>("retro_reset");
    for (rec.frame = 0; rec.frame < opts.frames; ++rec.frame) {
        if (listed(opts.resets, rec.frame)) reset();
        run();
    }
    c.get<void()>("retro_unload_game")();
    c.get<void()>("retro_deinit")();
    std::fprintf(stderr, "retro_frontend: %ld frames at %.4f fps, %zu audio frames at %.0f Hz\n",
                 opts.frames, av.timing.fps, rec.audio.size() / 2, av.timing.sample_rate);
    return static_cast<uint32_t>(av.timing.sample_rate + 0.5);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        options opts = parse_options(argc, argv);
        recording rec;
        rec.opts = &opts;
        rec.folder = std::filesystem::current_path().string();
        void* handle = dlopen(opts.core.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) fail(std::string("cannot load the core: ") + dlerror());
        active = &rec;
        uint32_t rate = run_core(core{handle}, opts, rec);
        active = nullptr;
        write_wav(opts.wav, rec.audio, rate);
        if (!opts.screen.empty()) write_ppm(opts.screen, rec);
        dlclose(handle);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "retro_frontend: %s\n", error.what());
        return 2;
    }
}
