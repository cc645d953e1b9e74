/*
 * Hands text to stdio unchanged and asks the descriptor behind a stream whether it is a terminal.
 */
#include <unistd.h>

#include "tools/console.hpp"

namespace velmorantix::cli {

void PutText(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

} // namespace velmorantix::cli
