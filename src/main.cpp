// The program: the ways in, chosen by the first word of the command line alone, so that the
// classic run's argument stays the whole command line, whatever words follow its first.
#include <string>
#include <vector>

#include "builtin_player.h"
#include "hifi/hifi.h"
#include "run/run.h"
#include "sample/sample.h"

namespace {

int hifi(const std::vector<std::string>& words) {
    return tonerom::run_hifi(*tonerom::make_posix_platform(), words,
                             [](tonerom::board kind, tonerom::player_kind player) {
                                 switch (player) {
                                     case tonerom::player_kind::menu:
                                         return tonerom::builtin_menu_player(kind);
                                     case tonerom::player_kind::chr_rom:
                                         return tonerom::builtin_chr_rom(kind);
                                     case tonerom::player_kind::pcm:
                                         return tonerom::builtin_pcm_player(kind);
                                     case tonerom::player_kind::nsf:
                                         return tonerom::builtin_nsf_player();
                                     case tonerom::player_kind::one_recording:
                                         break;
                                 }
                                 return tonerom::builtin_player(kind);
                             });
}

// The command line as one text: the words after the program name joined by single blanks.
int classic(const std::vector<std::string>& words) {
    std::string command_line;
    for (std::size_t i = 0; i < words.size(); ++i) command_line += (i > 0 ? " " : "") + words[i];
    return tonerom::run_tonerom(*tonerom::make_posix_platform(), command_line,
                                tonerom::builtin_player(tonerom::board::mapper17));
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    const std::string first = words.empty() ? "" : words.front();
    if (first == "--dmc") return tonerom::run_samples(*tonerom::make_posix_platform(), words);
    if (first == "--decode") return tonerom::run_decode(*tonerom::make_posix_platform(), words);
    // Any other option first: the hifi run, which names the option it does not know.
    if (first.starts_with('-')) return hifi(words);
    return classic(words);
}
