// The classic run's screen: an 80-column text model with its printing rules, and the texts each
// step shows.
#include "run/screen.h"

#include <string>

namespace tonerom {

screen::screen(platform& os)
    : os_(os), terminal_(os.stdout_is_terminal() && !os.terminal_is_dumb()) {}

void screen::flush() {
    if (pending_.empty()) return;
    const int result = os_.write_console(pending_);
    // Emptied before the result is checked, so text that failed to go out is not sent again by a
    // later flush.
    pending_.clear();
    if (result < 0)
        throw unhandled_error{message_for_errno(-result), 0, file_op::console, 0,
                              "standard output"};
}

void screen::put(std::string_view text) {
    for (char c : text) {
        if (static_cast<int>(lines_.size()) < line_) lines_.resize(static_cast<std::size_t>(line_));
        std::string& row = lines_[static_cast<std::size_t>(line_ - 1)];
        if (static_cast<int>(row.size()) < column_)
            row.resize(static_cast<std::size_t>(column_), ' ');
        row[static_cast<std::size_t>(column_ - 1)] = c;
        pending_ += c;
        plain_line_started_ = true;
        if (++column_ > width) line_break();
    }
}

void screen::line_break() {
    ++line_;
    column_ = 1;
    pending_ += terminal_ ? "\r\n" : "\n";
    plain_line_started_ = false;
}

void screen::clear() {
    lines_.clear();
    line_ = column_ = 1;
    if (terminal_) pending_ += "\x1b[H\x1b[2J";
    flush();
}

void screen::place(int line, int column) {
    line_ = line;
    column_ = column;
    if (terminal_) {
        pending_ += "\x1b[" + std::to_string(line) + ";" + std::to_string(column) + "H";
    } else if (plain_line_started_) {
        // Plain output cannot move back; what follows starts a line of its own.
        pending_ += "\n";
        plain_line_started_ = false;
    }
    // Written with the item that follows: a cursor move alone shows nothing.
}

void screen::print(std::string_view item, ending end) {
    const int left = width - (column_ - 1);
    // An item that does not fit moves whole to the next line: at column 79, 2 columns are left and
    // " 42 " needs 4. At column 1 a break would gain nothing, so put splits a longer item after
    // column 80.
    if (static_cast<int>(item.size()) > left && column_ != 1) line_break();
    put(item);
    if (end == ending::line_break) {
        line_break();
    } else if (end == ending::next_zone) {
        // From column 5, 10 blanks reach column 15. The next zone must fit whole: from column 60
        // it would start after 70 columns, and 70 + 14 exceeds 80, so the line ends instead.
        const int blanks = zone - (column_ - 1) % zone;
        if (column_ - 1 + blanks + zone > width) {
            if (column_ != 1) line_break();
        } else {
            put(std::string(static_cast<std::size_t>(blanks), ' '));
        }
    }
    flush();
}

void screen::print_number(long long value, ending end) {
    print(number_text(value) + " ", end);
}

void screen::write_direct(std::string_view text) {
    std::string out;
    for (char c : text) out += c == '\n' && terminal_ ? std::string("\r\n") : std::string(1, c);
    os_.write_console(out);
}

std::string screen::line_text(int line) const {
    if (line < 1 || line > static_cast<int>(lines_.size())) return {};
    return lines_[static_cast<std::size_t>(line - 1)];
}

void print_usage(screen& display) {
    display.print("Usage: TONEROM filename[.wav]", ending::line_break);
    display.print("", ending::line_break);
    display.print("Ex: `TONEROM tada' or `TONEROM tada.wav' to convert tada.wav",
                  ending::line_break);
}

void clear_and_announce(screen& display) {
    display.clear();
    display.print("Converting WAV file to DMC format...", ending::line_break);
}

void show_block_progress(screen& display, long index, long blocks) {
    display.place(1, 40);
    display.print("%", ending::stay);
    display.print_number(100 * index / blocks, ending::line_break);
}

void show_encoding_done(screen& display) {
    display.place(1, 40);
    display.print("100%", ending::line_break);
}

void announce_second_pass(screen& display) {
    display.print("Compiling to NES file...", ending::line_break);
}

void show_build_stage(screen& display, int stage) {
    static constexpr const char* bars[] = {"[X....]", "[XX...]", "[XXX..]",
                                           "[XXXx.]", "[XXXX.]", "[XXXXX]"};
    display.place(2, 40);
    // `stage` must be 1 to 6, as it indexes the array unchecked. The bars are equally long, so
    // each one covers the last.
    display.print(bars[stage - 1], ending::line_break);
}

void finish_display(screen& display) {
    display.print("Done!", ending::line_break);
    display.print("", ending::line_break);
}

}  // namespace tonerom
