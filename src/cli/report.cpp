// The lines the runs with options write on standard error, and the version text.
#include <cstring>

#include "cli/cli.h"

#ifndef TONEROM_VERSION
#error "TONEROM_VERSION must name the project version"
#endif

namespace tonerom {

std::string version_text() {
    return "tonerom " TONEROM_VERSION "\n";
}

void error_line(platform& os, const std::string& text) {
    os.write_error_console("tonerom: " + text + "\n");
}

std::string failure_text(const unhandled_error& error) {
    const std::string& about = error.about;
    const std::string why =
        error.error_number != 0 ? std::strerror(error.error_number) : error.message;
    return (about.empty() ? "" : shown_name(about) + ": ") + why;
}

int usage_report(platform& os, const std::string& error) {
    error_line(os, error + "\nTry 'tonerom --help' for more information.");
    return status_usage;
}

}  // namespace tonerom
