// Base64 text through the module's codec, a chunk at a time.
#pragma once

#include <cstdint>
#include <string>

#include "input_file.hpp"
#include "output_file.hpp"
#include "velmorantix/host.hpp"

namespace velmorantix::cli {

// Writes the Base64 text of a byte stream, wrapped into lines of `wrap`
// characters (0: one line), ending with a newline unless the text is empty.
// Every chunk but the last must be a multiple of 3 bytes, so the text of the
// pieces is the text of the whole.
class Base64Writer {
public:
    Base64Writer(const host::Cipher& codec, OutputFile& out, int wrap)
        : codec_(codec), out_(out), wrap_(wrap) {}

    void Write(host::ByteView chunk);
    void Finish();

private:
    const host::Cipher& codec_;
    OutputFile& out_;
    int wrap_;
    int column_ = 0;
    bool any_ = false;
};

// Reads Base64 text and hands out the bytes the module decodes from it. Line
// breaks (CR and LF) are removed first, since the module's decoder would
// count them as characters; everything else follows the module's lenient
// rules, including the end of the decode at a "=" in a group's third or
// fourth place.
class Base64Reader {
public:
    Base64Reader(const host::Cipher& codec, InputFile& in) : codec_(codec), in_(in) {}

    // Appends the next decoded bytes to out; false once the text is used up.
    bool Read(std::string& out);

private:
    const host::Cipher& codec_;
    InputFile& in_;
    std::string pending_; // text without line breaks, not yet decoded
    bool ended_ = false;
};

} // namespace velmorantix::cli
