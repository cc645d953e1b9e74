// Base64 text through the module's codec, a chunk at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/input_file.hpp"
#include "tools/output_file.hpp"
#include "tools/worker_pool.hpp"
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

// How much text a Base64Reader reads at a time: each such chunk is read,
// checked and decoded on a worker thread, and handed out in order.
inline constexpr std::size_t kBase64TextChunk = std::size_t{1} << 20;

// Reads Base64 text and hands out the bytes the module decodes from it. Line
// breaks (CR and LF) are removed first, since the module's decoder would
// count them as characters.
//
// Strict (the default): the text must be what an encoder writes, by the
// rules of host::Base64Check: groups of four alphabet characters, a short
// last one with all of its "=" padding or none and its unused bits zero,
// and nothing after the padding. Anything else is a DataError naming the
// offset (in the input, line breaks counted) that Base64Check gives the
// whole text, and no byte of the chunk where it comes to light, nor of the
// group that holds it, is handed out. Lenient: the same text without its
// line breaks, by exactly the module's rules, as a host's lenient call
// decodes it (a foreign character counts as a value, a "=" in a group's
// third or fourth place ends the decode).
//
// The chunks are read (by the workers themselves where the input is a
// regular file, mapped where it can be; by the caller's thread from a
// pipe), rid of their line breaks, scanned and decoded on `threads`
// workers, one pass over each; a group cut by a chunk's end is finished in
// the next chunk. The caller's thread only puts the scans' verdicts
// together in order, and checks byte by byte only from the first chunk
// that holds anything but alphabet characters and line breaks (its end,
// mostly).
class Base64Reader {
public:
    Base64Reader(const host::Cipher& codec, InputFile& in, bool lenient = false,
                 unsigned threads = DefaultThreadCount());
    ~Base64Reader();
    Base64Reader(const Base64Reader&) = delete;
    Base64Reader& operator=(const Base64Reader&) = delete;

    // Checks the whole text before any of it is decoded, where the input can
    // be read ahead (a regular file), so that an output written as it goes
    // (standard output) gets nothing from faulty text either. Elsewhere
    // each chunk is checked before it is decoded.
    void CheckAllFirst();

    // The next decoded bytes, valid until the next call; false once the
    // text is used up.
    bool Next(host::ByteView& bytes);
    // Bytes of text read so far, line breaks included.
    std::uint64_t Consumed() const { return consumed_; }

private:
    struct Slot;
    struct Carry;

    // Starts a pass over the text: checking only, or decoding too.
    void Start(bool decode);
    // The next chunk in order, its work done; null when there is none.
    Slot* Take();
    void Dispatch();
    void Work(Slot& slot);
    void CarryOn(Slot& slot, bool& handed);
    // The strict check of a chunk, in order; throws at the first fault.
    void Check(const Slot& slot);

    const host::Cipher& codec_;
    InputFile& in_;
    bool lenient_;
    unsigned threads_;
    bool decode_ = false;
    bool started_ = false;
    std::vector<Slot> slots_;
    std::vector<Carry> carries_; // a group cut at a chunk's end, for the next
    // Guard the carries: a mutex and a condition, not atomic waits, whose
    // wake-ups the C++ library of some targets (MinGW's) can miss.
    std::mutex carryLock_;
    std::condition_variable carryReady_;
    std::uint64_t next_ = 0;      // the chunk to read next
    std::uint64_t oldest_ = 0;    // the chunk to hand out next
    std::uint64_t lastChunk_ = 0; // a regular file: the last chunk its size makes
    bool reading_ = true;         // more chunks may be read
    bool ended_ = false;          // a "=" ended the decode
    bool done_ = false;           // nothing more to hand out
    // The strict check: the clean text so far, then byte by byte.
    std::uint64_t checked_ = 0;
    std::uint64_t characters_ = 0;
    std::uint64_t lastCharacter_ = 0;
    std::uint8_t lastLetter_ = 0;
    std::optional<host::Base64Check> exact_;
    std::uint64_t consumed_ = 0;
    // A checking pass's count of the characters of a group that each chunk
    // gets from the chunks before it.
    std::vector<std::uint8_t> carriesCounted_;
    std::size_t counted_ = 0;
    const std::uint8_t* mapped_ = nullptr; // the file, where it is mapped
    // Declared last, so it is gone (its workers joined) before what they use.
    std::unique_ptr<WorkerPool> pool_;
};

} // namespace velmorantix::cli
