#include <string>
#include <vector>

#include "builtin_player.h"
#include "hifi/hifi.h"
#include "run/run.h"
#include "sample/sample.h"

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    // --dmc and --decode among the options: their runs; other options: the hifi run. Anything
    // else is the classic run, whatever the words say.
    if (tonerom::is_decode_command(words))
        return tonerom::run_decode(*tonerom::make_posix_platform(), words);
    if (tonerom::is_sample_command(words))
        return tonerom::run_samples(*tonerom::make_posix_platform(), words);
    if (tonerom::is_hifi_command(words))
        return tonerom::run_hifi(*tonerom::make_posix_platform(), words,
                                 [](tonerom::board kind, tonerom::player_kind player) {
                                     if (player == tonerom::player_kind::nsf)
                                         return tonerom::builtin_nsf_player();
                                     return player == tonerom::player_kind::menu
                                                ? tonerom::builtin_menu_player(kind)
                                                : tonerom::builtin_player(kind);
                                 });
    // The command line as one text: the words after the program name joined by single blanks.
    std::string command_line;
    for (int i = 1; i < argc; ++i) command_line += (i > 1 ? " " : "") + std::string(argv[i]);
    return tonerom::run_tonerom(*tonerom::make_posix_platform(), command_line,
                                tonerom::builtin_player(tonerom::board::mapper17));
}
