// One message a line (--lines): each line of the input, ended by LF or
// CR LF, is a message of its own, and each gives one line of output.
#pragma once

#include "tools/options.hpp"

namespace velmorantix::cli {

// encrypt --lines: a line of plaintext gives a line of Base64 ciphertext;
// decrypt --lines: a line of Base64 ciphertext gives a line of plaintext;
// base64 --lines: a line of bytes gives a line of Base64 text, and with -d
// back. An empty line stays empty; a CR that no LF follows is the line's
// own (in Base64 text, a fault). Output that would hold an LF, or a faulty
// line, is a data error naming the line; a line that would not come back
// as it is (ending in a zero byte, or output ending in CR) is warned of.
// The lines go through the records interface a chunk of lines at a time on
// the worker threads, and a line longer than a chunk in a chunk of its own.
int RunLines(const Options& o);

} // namespace velmorantix::cli
