/*
 * Checks the text screen at two levels: the cursor, wrapping and progress rules of the screen
 * class called directly, and the picture left after whole runs. For the latter, run_tonerom writes
 * into a test platform's console string, and terminal_view replays that string, escape sequences
 * included, onto a grid of 24 rows by 80 columns. Comparing the grid and the final cursor shows
 * what a user still sees after later text has overwritten earlier text.
 */
#include <gtest/gtest.h>

#include "run/run.h"
#include "support.h"

namespace tonerom {
namespace {

using test::bytes;

// What a terminal shows after the output: cursor placing, clearing, CR, LF and text.
struct terminal_view {
    std::vector<std::string> rows = std::vector<std::string>(24, std::string(80, ' '));
    // Counted from 0, unlike line() and the positions in escape sequences, which count from 1.
    int row = 0, col = 0;

    explicit terminal_view(const std::string& out) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            const char c = out[i];
            if (c == '\x1b') {
                // A sequence is ESC, an opening bracket, arguments and a closing H or J; i + 2
                // skips the first two characters. Arguments of 2;15 before an H become row 1 and
                // column 14.
                const std::size_t end = out.find_first_of("HJ", i);
                const std::string args = out.substr(i + 2, end - i - 2);
                if (out[end] == 'J') {
                    // Clearing blanks the rows and leaves the cursor where it was.
                    rows.assign(24, std::string(80, ' '));
                } else if (args.empty()) {
                    row = col = 0;
                } else {
                    row = std::stoi(args) - 1;
                    col = std::stoi(args.substr(args.find(';') + 1)) - 1;
                }
                // Stops on the closing letter, so that the loop's ++i goes on with the character
                // after it.
                i = end;
            } else if (c == '\r') {
                col = 0;
            } else if (c == '\n') {
                // LF moves down and keeps the column; getting back to the left edge takes a CR.
                ++row;
            } else {
                // at() throws when text runs past row 24 or column 80, so output that relies on
                // the terminal to wrap or scroll fails the test.
                rows.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(col++)) = c;
            }
        }
    }
    std::string line(int n) const {
        std::string s = rows[static_cast<std::size_t>(n - 1)];
        // A blank row gives an empty string: find_last_not_of returns npos, and npos + 1 is 0.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
};

// Places text at a column counted from 1. Behind other text the column is relative: after 24
// characters, at(40 - 24, ...) adds 15 blanks, so the text starts in column 40.
std::string at(int column, const std::string& text) {
    return std::string(column - 1, ' ') + text;
}

TEST(Screen, WrapRuleAndPrintZones) {
    test::test_platform os;
    screen display(os);
    display.print(std::string(70, 'a'), ending::stay);
    display.print("bbbbbbbbbbb", ending::stay);  // 11 > 10 columns left: starts a new line
    EXPECT_EQ(display.line(), 2);
    EXPECT_EQ(display.column(), 12);
    // Print zones are 14 columns wide and start at columns 1, 15, 29 and so on.
    display.print("", ending::next_zone);  // to column 15
    EXPECT_EQ(display.column(), 15);
    display.print("", ending::next_zone);
    EXPECT_EQ(display.column(), 29);
    display.place(2, 60);
    display.print("x", ending::next_zone);  // 10 blanks and 14 more do not fit: a line break
    EXPECT_EQ(display.line(), 3);
    EXPECT_EQ(display.column(), 1);
    display.print(std::string(85, 'c'), ending::stay);  // at column 1 an item is never moved
    EXPECT_EQ(display.line_text(3), std::string(80, 'c'));
    EXPECT_EQ(display.line_text(4), "ccccc");
    // A number has a minus sign or a blank in front and a blank behind, hence the two blanks
    // between -7 and 42.
    display.print_number(-7, ending::stay);
    display.print_number(42, ending::stay);
    EXPECT_EQ(display.line_text(4), "ccccc-7  42 ");
}

TEST(Screen, BlockProgressPercentages) {
    struct {
        long blocks;
        std::vector<std::string> shown;
    } cases[] = {
        {1, {"% 0 "}},
        {3, {"% 0 ", "% 33 ", "% 66 "}},
        {4, {"% 0 ", "% 25 ", "% 50 ", "% 75 "}},
    };
    for (const auto& c : cases) {
        test::test_platform os;
        screen display(os);
        std::string expected;
        for (long i = 0; i < c.blocks; ++i) {
            // The percentage is i * 100 / blocks, truncated: 2 of 3 gives 66. As i stays below
            // blocks, 100 is left to show_encoding_done.
            show_block_progress(display, i, c.blocks);
            expected += c.shown[static_cast<std::size_t>(i)] + "\n";
        }
        // The console gets one plain line per block, while on the modelled screen each percentage
        // overwrites the one before at column 40.
        EXPECT_EQ(os.console, expected);
        EXPECT_EQ(display.line_text(1), at(40, c.shown.back()));
    }
    test::test_platform os;
    screen display(os);
    for (long i = 0; i < 503; ++i) show_block_progress(display, i, 503);
    EXPECT_EQ(display.line_text(1), at(40, "% 99 "));
    show_encoding_done(display);
    EXPECT_EQ(display.line_text(1), at(40, "100% "));  // the last trailing blank stays
}

class FinalScreen : public test::in_scratch_dir {
  protected:
    void SetUp() override {
        in_scratch_dir::SetUp();
        test::write_file(dir / "tonerom.dat", bytes(100, 0xEA));
    }

    test::test_platform os;
};

TEST_F(FinalScreen, CompletedRun) {
    test::write_file(dir / "tada.wav",
                     test::synth_wav(22050, 1, 8, test::audio_like_samples(40000)));
    os.terminal = true;
    ASSERT_EQ(run_tonerom(os, "tada"), 0);
    const terminal_view view(os.console);
    EXPECT_EQ(view.line(1), "Converting WAV file to DMC format...   100%");
    EXPECT_EQ(view.line(2), "Compiling to NES file..." + at(40 - 24, "[XXXXX]"));
    EXPECT_EQ(view.line(3), "Done!");
    EXPECT_EQ(view.line(4), "");
    // Row 4 is the fifth line: an empty line separates Done! from the cursor.
    EXPECT_EQ(view.row, 4);
    EXPECT_EQ(view.col, 0);
    EXPECT_TRUE(os.pauses.empty());
}

TEST_F(FinalScreen, RunWithAWarning) {
    test::write_file(dir / "tada.wav",
                     test::synth_wav(44100, 1, 8, test::audio_like_samples(1000)));
    os.terminal = true;
    ASSERT_EQ(run_tonerom(os, "tada"), 0);
    const terminal_view view(os.console);
    EXPECT_EQ(view.line(1), "Converting WAV file to DMC format...   100%");
    EXPECT_EQ(view.line(2), "A warning occurred:" + at(40 - 19, "[XXXXX]"));
    // Compares the full row, because line() would strip the trailing blanks.
    EXPECT_EQ(view.rows[2], "Done!" + std::string(75, ' '));  // over five of the 14 blanks
    EXPECT_EQ(view.line(4),
              "Wave is at 44k, and the NES only goes to 32k so it will sound slow...");
    EXPECT_EQ(view.line(5), "Compiling to NES file...");
    EXPECT_EQ(view.row, 4);
    EXPECT_EQ(view.col, 0);
    EXPECT_EQ(os.pauses, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)}));
}

TEST_F(FinalScreen, RunEndedByAFatalReport) {
    test::write_file(dir / "tada.wav", test::synth_wav(22050, 2, 8, bytes(100, 1)));
    os.terminal = true;
    ASSERT_EQ(run_tonerom(os, "tada"), 1);
    const terminal_view view(os.console);
    EXPECT_EQ(view.line(1), "Converting WAV file to DMC format...");
    EXPECT_EQ(view.line(2), "A fatal error has occured:");
    EXPECT_EQ(view.line(3), at(15, "Wave is in Stereo Format...  Not supported yet..."));
    EXPECT_EQ(view.line(4), "");
    // Row 3 is the line right below the message, with no empty line between as after Done!.
    EXPECT_EQ(view.row, 3);
    EXPECT_EQ(view.col, 0);
}

TEST_F(FinalScreen, UnhandledErrorWaitsForAKeyOnlyAtAConsole) {
    for (bool terminal : {true, false}) {
        test::test_platform run_os;
        run_os.terminal = terminal;
        EXPECT_EQ(run_tonerom(run_os, "nowhere/tada"), 255);
        const std::string report =
            "Path not found in line 0 of module TONEROM  at address 0004:0008";
        EXPECT_NE(run_os.console.find(report), std::string::npos) << run_os.console;
        // The report is printed either way; the prompt and the wait for a key must come together,
        // and just when the platform says it is a terminal.
        EXPECT_EQ(run_os.keys_waited, terminal ? 1 : 0);
        EXPECT_EQ(run_os.console.find("Hit any key to return to system") != std::string::npos,
                  terminal);
    }
}

}  // namespace
}  // namespace tonerom
