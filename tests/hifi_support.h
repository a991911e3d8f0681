// Fixtures of the hifi tests: files sox cannot write, the image read back by its layout, and
// the pitch of a tone measured in the DMC levels the console plays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace tonerom::test {

// A canonical 16-bit mono PCM WAV file (44-byte header) of `samples` at `rate` Hz.
bytes pcm16_wav(std::uint32_t rate, const std::vector<std::int16_t>& samples);

// The same PCM as RF64: "RF64" and a "ds64" chunk holding the 64-bit sizes, the 32-bit size
// fields all ones. `wav` is a WAV file with a "fmt " and a "data" chunk.
bytes rf64_of(const bytes& wav);

// Runs a shell command in `dir`; its exit status.
int shell_in(const std::filesystem::path& dir, const std::string& command);

// BASE.nes and BASE.snd read back: the parameter block's Q and rate byte, and the stream,
// which must be 16Q + 1 bytes and stand in the image at PRG offset 0x2000.
struct hifi_image {
    bool complete = false;
    std::string fault;  // what is wrong when not complete
    std::uint16_t q = 0;
    int rate_byte = 0;
    bytes image;
    bytes stream;
};
hifi_image read_hifi_image(const std::filesystem::path& dir, const std::string& base);

// The frequency in Hz of a tone in DMC `levels` played at `rate` Hz, measured from its rising
// crossings of its local mean between `from` and `to` seconds.
double tone_hz(const std::vector<std::uint8_t>& levels, double rate, double from, double to);

}  // namespace tonerom::test
