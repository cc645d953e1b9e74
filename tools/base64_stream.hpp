// Base64 text through the module's codec, a chunk at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/input_file.hpp"
#include "tools/output_file.hpp"
#include "velmorantix/host.hpp"

namespace velmorantix::cli {

// Writes the Base64 text of a byte stream, wrapped into lines of `wrap`
// characters (0: one line). Wrapped text ends with a newline; one line ends
// with one only if lineEnd (coreutils writes none after -w 0; encrypt's
// text, read by people, gets one); empty text never does.
// Every chunk but the last must be a multiple of 3 bytes, so the text of the
// pieces is the text of the whole.
class Base64Writer {
public:
    Base64Writer(const host::Cipher& codec, OutputFile& out, int wrap, bool lineEnd = true)
        : codec_(codec), out_(out), wrap_(wrap), lineEnd_(lineEnd) {}

    void Write(host::ByteView chunk);
    void Finish();

private:
    const host::Cipher& codec_;
    OutputFile& out_;
    int wrap_;
    bool lineEnd_;
    int column_ = 0;
    bool any_ = false;
    std::string lines_; // the wrapped text of a chunk, kept for the next
};

// How much text a Base64Reader reads at a time.
inline constexpr std::size_t kBase64TextChunk = std::size_t{1} << 20;

// Reads Base64 text and hands out the bytes the module decodes from it. Line
// breaks (CR and LF) are removed first, since the module's decoder would
// count them as characters.
//
// Strict (the default): the text must be what an encoder writes, so that
// the module's decoder uses all of it: groups of four alphabet characters,
// the last perhaps with its "=" padding (or without it), and nothing after
// the padding. Anything else is a DataError naming the offset (in the input,
// line breaks counted) of the first character the decoder would not use, and
// no byte of the chunk that holds it is handed out. Lenient: exactly the
// module's rules, as a host gets them (a foreign character counts as a
// value, a "=" in a group's third or fourth place ends the decode).
class Base64Reader {
public:
    Base64Reader(const host::Cipher& codec, InputFile& in, bool lenient = false)
        : codec_(codec), in_(in), lenient_(lenient) {}

    // Checks the whole text before any of it is decoded, where the input can
    // be read ahead (a regular file), so that an output written as it goes
    // (standard output) gets nothing from faulty text either. Elsewhere
    // each chunk is checked before it is decoded.
    void CheckAllFirst();

    // Appends the next decoded bytes to out; false once the text is used up.
    bool Read(std::string& out);
    // Bytes of text read so far, line breaks included.
    std::uint64_t Consumed() const { return consumed_; }

private:
    // Checks the next n bytes of input text; throws at the first fault.
    void Check(const std::uint8_t* text, std::size_t n, bool last);
    // Reads the next chunk of text into raw_ and checks it; returns its
    // length, less than kBase64TextChunk at the end.
    std::size_t ReadChunk();

    const host::Cipher& codec_;
    InputFile& in_;
    bool lenient_;
    std::vector<std::uint8_t> raw_; // the text as read, kept for the next chunk
    std::string pending_;           // text without line breaks, not yet decoded
    bool ended_ = false;
    // Strict checking across chunks.
    host::Base64Check check_;
    std::uint64_t consumed_ = 0;
};

} // namespace velmorantix::cli
