// The text screen of a run: an 80-column model that applies the printing rules (wrap rule,
// 14-column print zones, number text), drawn on a terminal with cursor-control sequences, or
// written as plain lines when the output is a file, a pipe or a dumb terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "io/io.h"

namespace tonerom {

enum class ending { line_break, stay, next_zone };

class screen {
  public:
    static constexpr int width = 80;
    static constexpr int zone = 14;

    explicit screen(platform& os);

    // Blanks the screen; the cursor goes to line 1, column 1.
    void clear();
    // Moves the cursor to a 1-based line and column; the screen does not change.
    void place(int line, int column);
    // Writes a text item under the wrap rule, then the ending.
    void print(std::string_view item, ending end);
    // Writes a number as number text with one trailing blank (" 42 ").
    void print_number(long long value, ending end);
    // Writes a report line past the model, as the unhandled-error report does; "\n" is a line
    // break. Failures to write are ignored: there is nothing left to report them with.
    void write_direct(std::string_view text);

    int line() const { return line_; }
    int column() const { return column_; }
    // The model's text of a 1-based line, blanks included, without the blanks after the last
    // written column.
    std::string line_text(int line) const;

  private:
    void put(std::string_view text);
    void line_break();
    void flush();

    platform& os_;
    bool terminal_;
    bool plain_line_started_ = false;
    int line_ = 1;
    int column_ = 1;
    std::vector<std::string> lines_;
    std::string pending_;
};

// The screen steps of a run, each printing at the cursor or at its fixed place.
void print_usage(screen& display);
void clear_and_announce(screen& display);
// After full block `index` (from 0) of `blocks`: "% P " at line 1, column 40.
void show_block_progress(screen& display, long index, long blocks);
void show_encoding_done(screen& display);
void announce_second_pass(screen& display);
// Stage 1 to 6 of the image, as a bar at line 2, column 40.
void show_build_stage(screen& display, int stage);
void finish_display(screen& display);

}  // namespace tonerom
