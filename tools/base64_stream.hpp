// Base64 text through the module's codec, a chunk at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

// Writes the Base64 text of all of `in` as Base64Writer(codec, out, wrap,
// false) would, chunks of whole lines encoded and wrapped on `threads`
// workers while this thread reads and writes in order; advance(n) hears of
// every n bytes read.
void WriteBase64Text(const host::Cipher& codec, InputFile& in, OutputFile& out, int wrap,
                     unsigned threads, const std::function<void(std::size_t)>& advance);

// How much text is read at a time: each such chunk is scanned, checked and
// decoded on a worker thread, and handed out in order.
inline constexpr std::size_t kBase64TextChunk = std::size_t{1} << 20;

// How Base64 text is read.
struct Base64Reading {
    // Strict (false): the text must be what an encoder writes, by the rules
    // of host::Base64Check: groups of four alphabet characters, a short
    // last one with all of its "=" padding or none and its unused bits zero,
    // and nothing after the padding. Anything else is a DataError naming the
    // offset (in the input, line breaks counted) that Base64Check gives the
    // whole text, and no byte of the chunk where it comes to light, nor of
    // the group that holds it, is handed out. Lenient: the same text without
    // its line breaks, by exactly the module's rules, as a host's lenient
    // call decodes it (a foreign character counts as a value, a "=" in a
    // group's third or fourth place ends the decode, and the text is read no
    // further).
    bool lenient = false;
    unsigned threads = 1;
    // Strict text is checked whole before any of it is decoded where the
    // input can be read ahead (a regular file), so that an output written
    // as it goes (standard output) gets nothing from faulty text either.
    // Elsewhere each chunk is checked before its bytes are handed out.
    bool checkAllFirst = false;
};

// What is done with the decoded bytes, a chunk at a time.
struct DecodedSteps {
    // Every chunk's decoded bytes but the last come in a multiple of this
    // (3, or a multiple of 3: 24 for whole blocks of ciphertext).
    std::size_t unit = 3;
    // Optional: turns a chunk's n decoded bytes into its output in place and
    // gives the output's length. Runs on a worker. The output is wiped once
    // it has been written.
    std::function<std::size_t(std::uint8_t* bytes, std::size_t n)> transform;
    // Takes each chunk's output (or its decoded bytes), in order; `last`
    // with the final one (which may be empty). Runs on the calling thread.
    std::function<void(const std::uint8_t* data, std::size_t n, bool last)> write;
    // Hears of every n bytes of text taken, line breaks included.
    std::function<void(std::size_t n)> advance;
};

// Reads Base64 text and hands on the bytes the module decodes from it. Line
// breaks (CR and LF) are removed first, since the module's decoder would
// count them as characters. Runs on RunCutChunks: the chunks are read by the
// calling thread (a regular file where it lies, mapped where it can be, and
// without moving its descriptor; anything else in order), which hands the
// characters of a group that a chunk's end cuts (after its line breaks) on
// to the next chunk, so that each worker rids its chunk of line breaks,
// scans it for the strict check and decodes its whole groups alone. The
// strict check then puts the workers' verdicts together in order, byte by
// byte only from the first chunk that holds anything but alphabet
// characters and line breaks (its end, mostly). A regular file is left
// read to just past the chunk where decoding ended.
void ReadBase64Text(const host::Cipher& codec, InputFile& in, const Base64Reading& how,
                    const DecodedSteps& steps);

} // namespace velmorantix::cli
