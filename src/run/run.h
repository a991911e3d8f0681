// The conversion run: the argument, the file names formed from it, the two passes in their
// fixed order, and the reports that end a run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "io/io.h"
#include "run/screen.h"

namespace tonerom {

// Exit statuses: a completed run or the usage text, a refused input, an unhandled error.
constexpr int exit_done = 0;
constexpr int exit_fatal = 1;
constexpr int exit_unhandled = 255;

// The one record of a run, alive from its start to its end.
struct run_state {
    explicit run_state(platform& system) : os(system), display(system), files(system) {}

    platform& os;
    screen display;
    file_channels files;
    std::string argument_text;
    std::string base_name;
    std::string fatal_message;    // empty means none
    std::string warning_message;  // empty means none
    std::uint8_t sample_length_high = 0;
    std::uint8_t sample_length_low = 0;
    std::uint8_t dmc_rate_index = 0;
    std::span<const std::uint8_t> builtin_player;
    int step = 0;  // the step of the run sequence under way, for the unhandled-error report
};

// The argument: the command line without its leading blanks (0x20 only), as typed.
std::string read_argument(std::string_view command_line);

// The argument without a last ".wav" in any letter case.
std::string derive_base_name(const std::string& argument_text);

// A whole run over `command_line` (the words after the program name joined by single blanks)
// with `builtin_player` as the template when the current directory has no "tonerom.dat";
// returns the exit status.
int run_tonerom(platform& os, std::string_view command_line,
                std::span<const std::uint8_t> builtin_player = {});

// Closes channels 1 and 2 after the first pass and reports. Returns false when a fatal message
// ended the run (its report printed and the delta stream file deleted).
bool report_step(run_state& run);

// Reports an error that the run did not handle, drops the open channels and returns the exit
// status.
int unhandled_error_report(run_state& run, const unhandled_error& error);

}  // namespace tonerom
