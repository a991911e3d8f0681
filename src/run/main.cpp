#include <string>

#include "builtin_player.h"
#include "run/run.h"

int main(int argc, char** argv) {
    // The command line as one text: the words after the program name joined by single blanks.
    std::string command_line;
    for (int i = 1; i < argc; ++i) command_line += (i > 1 ? " " : "") + std::string(argv[i]);
    return tonerom::run_tonerom(*tonerom::make_posix_platform(), command_line,
                                tonerom::builtin_player(tonerom::board::mapper17));
}
