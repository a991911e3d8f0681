// The classic run's reports: the fatal message, the warning and its pause, and the report of an
// unhandled error with its address.
#include <chrono>
#include <cstdio>

#include "run/run.h"

namespace tonerom {
namespace {

using namespace std::chrono_literals;

void print_fatal_report(screen& display, const std::string& message) {
    display.print("A fatal error has occured:", ending::line_break);
    // From column 1 the empty item with next_zone writes 14 blanks, so the message starts at
    // column 15; one longer than the 66 columns left goes to the next line.
    display.print("", ending::next_zone);
    display.print(message, ending::line_break);
}

void print_warning_report(screen& display, const std::string& message) {
    display.print("A warning occurred:", ending::line_break);
    display.print("", ending::next_zone);
    display.print(message, ending::line_break);
}

// Time to read the warning before the second pass starts; a redirected run has no reader.
void warning_pause(platform& os) {
    if (os.stdout_is_terminal()) os.pause(2000ms);
}

// Run step, then channel and operation: "000A:0203" is a write to channel 2 while encoding.
std::string location_text(const run_state& run, const unhandled_error& error) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%02X%02X", run.step & 0xFFFF, error.channel & 0xFF,
                  static_cast<unsigned>(error.op));
    return text;
}

}  // namespace

bool report_step(run_state& run) {
    run.files.close(1);
    if (!run.fatal_message.empty()) {
        run.files.discard(2);
        print_fatal_report(run.display, run.fatal_message);
        delete_quietly(run.os, run.base_name + ".snd");
        return false;
    }
    run.files.close(2);
    if (!run.warning_message.empty()) {
        print_warning_report(run.display, run.warning_message);
        warning_pause(run.os);
    }
    return true;
}

int unhandled_error_report(run_state& run, const unhandled_error& error) {
    run.display.write_direct("\n" + error.message + " in line 0 of module TONEROM  at address " +
                             location_text(run, error) + "\n");
    run.files.discard_all();
    // Waits only when both ends are terminals, so a redirected run does not hang on a key.
    if (run.os.stdin_is_terminal() && run.os.stdout_is_terminal()) {
        run.display.write_direct("\nHit any key to return to system");
        run.os.pause(200ms);
        run.os.wait_for_key();
        run.display.write_direct("\n");
    }
    return exit_unhandled;
}

}  // namespace tonerom
