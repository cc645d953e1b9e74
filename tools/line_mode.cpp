#include "tools/line_mode.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/chunk_pipeline.hpp"
#include "tools/cli_error.hpp"
#include "tools/commands.hpp"
#include "tools/console.hpp"
#include "tools/input_file.hpp"
#include "tools/key_source.hpp"
#include "tools/output_file.hpp"
#include "tools/progress.hpp"
#include "tools/secret_bytes.hpp"
#include "tools/worker_pool.hpp"
#include "velmorantix/host.hpp"
#include "velmorantix/wipe.hpp"

namespace velmorantix::cli {

namespace {

// About this much input is read at a time; a chunk ends after the last line
// that ends in it, and a longer line has a chunk of its own.
constexpr std::size_t kLinesChunk = std::size_t{1} << 18;
// Room past a chunk: a line's last block of zero fill, encrypted in place.
constexpr std::size_t kExtra = 8;
// A slot's second buffer is kept for its next chunk up to this size; a long
// line's is let go once written.
constexpr std::size_t kKeptBuffer = 8 * kLinesChunk;
// A chunk of one line goes through the codec a piece at a time: this many
// bytes to encode, this many characters to decode.
constexpr std::size_t kPieceBytes = std::size_t{3} << 18;
constexpr std::size_t kPieceText = kPieceBytes / 3 * 4;

enum class Job { Encrypt, Decrypt, Encode, Decode };

// Any command but encrypt and decrypt counts as Base64, with the decode flag choosing the
// direction.
Job JobOf(const Options& o) {
    switch (o.command) {
    case Command::Encrypt:
        return Job::Encrypt;
    case Command::Decrypt:
        return Job::Decrypt;
    default:
        return o.decode ? Job::Decode : Job::Encode;
    }
}

// The offset just past the last LF in buf[0..n), or 0 if there is none.
std::size_t AfterLastLineFeed(const std::uint8_t* buf, std::size_t n) {
#if defined(__GLIBC__)
    const void* found = memrchr(buf, '\n', n);
    return found == nullptr
               ? 0
               : static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - buf) + 1;
#else
    for (std::size_t i = n; i > 0; --i) {
        if (buf[i - 1] == '\n') {
            return i;
        }
    }
    return 0;
#endif
}

// The record that holds byte `at` of records laid end to end.
std::size_t RecordAt(host::Offsets offsets, std::uint64_t at) {
    return static_cast<std::size_t>(std::upper_bound(offsets.begin(), offsets.end(), at) -
                                    offsets.begin()) -
           1;
}

// A fault in one of a chunk's lines, counted from the chunk's first (0).
class LineFault : public std::runtime_error {
public:
    LineFault(std::size_t line, const std::string& why) : std::runtime_error(why), line_(line) {}
    std::size_t line() const noexcept { return line_; }

private:
    std::size_t line_;
};

// What a chunk's transform keeps and tells its write: one a slot.
struct SlotState {
    std::vector<std::uint64_t> offsets; // of the chunk's lines
    // Takes turns with the chunk's buffer: the output is made here and the
    // two are swapped.
    std::vector<std::uint8_t> other;
    std::uint64_t lines = 0;
    // The lines that would not come back as they are, counted from the
    // chunk's first: encrypt, those ending in a zero byte; decrypt and -d,
    // those whose output ends in CR.
    std::uint64_t firstOdd = 0;
    std::uint64_t odd = 0;

    void NoteOdd(std::uint64_t line) {
        if (odd++ == 0) {
            firstOdd = line;
        }
    }
};

class LineWorker {
public:
    LineWorker(const Options& o, const host::Cipher& cipher, host::ByteView key,
               std::vector<SlotState>& states)
        : o_(o), job_(JobOf(o)), cipher_(cipher), key_(key), states_(states) {}

    // Turns the chunk's lines into output lines, each ended by LF.
    void Run(Chunk& chunk) const {
        SlotState& state = states_[chunk.slot];
        state.lines = 0;
        state.odd = 0;
        const std::size_t count = SplitLines(chunk, state);
        state.lines = count;
        if (count == 0) {
            chunk.length = 0;
            return;
        }
        const host::Offsets offsets = state.offsets;
        const host::ByteView text(chunk.bytes.data(), static_cast<std::size_t>(offsets.back()));
        if (job_ == Job::Decrypt || job_ == Job::Decode) {
            RefuseLoneCarriageReturn(text, offsets);
        }
        if (count == 1) {
            RunOneLine(chunk, state);
        } else {
            RunManyLines(chunk, state);
        }
    }

private:
    // Lays the chunk's lines end to end at its front, each without its LF
    // and a CR just before that LF, and keeps their offsets. A CR anywhere
    // else is the line's own, and so is one that ends the input. The last
    // line may lack its LF (the input's end).
    std::size_t SplitLines(Chunk& chunk, SlotState& state) const {
        auto& offsets = state.offsets;
        offsets.clear();
        offsets.push_back(0);
        std::uint8_t* data = chunk.bytes.data();
        const std::size_t n = chunk.length;
        std::size_t at = 0;
        for (std::size_t from = 0; from < n;) {
            const void* found = std::memchr(data + from, '\n', n - from);
            const std::size_t stop =
                found == nullptr
                    ? n
                    : static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
            std::size_t end = stop;
            if (found != nullptr && end > from && data[end - 1] == '\r') {
                --end;
            }
            const std::size_t length = end - from;
            if (at != from && length != 0) {
                std::memmove(data + at, data + from, length);
            }
            at += length;
            offsets.push_back(at);
            if (job_ == Job::Encrypt && length != 0 && data[at - 1] == 0) {
                state.NoteOdd(offsets.size() - 2);
            }
            from = stop + 1;
        }
        return offsets.size() - 1;
    }

    // The text of a line is Base64, which holds no CR: a CR there is not
    // skipped as a line break (it would join two lines into one message).
    void RefuseLoneCarriageReturn(host::ByteView text, host::Offsets offsets) const {
        const void* found = std::memchr(text.data(), '\r', text.size());
        if (found == nullptr) {
            return;
        }
        const auto at =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - text.data());
        const std::size_t line = RecordAt(offsets, at);
        // A fault in a line before it comes first.
        if (line > 0) {
            const host::Offsets before = offsets.first(line + 1);
            try {
                (void)Transform(text, before);
            } catch (const host::Error& e) {
                Rethrow(e, text, before);
            }
        }
        throw LineFault(line, "a CR at offset " + std::to_string(at - offsets[line]) +
                                  " is not followed by LF: a line ends at LF or CR LF, and "
                                  "Base64 text holds no CR");
    }

    // Many lines: one call of the records interface for all of them.
    void RunManyLines(Chunk& chunk, SlotState& state) const {
        const host::Offsets offsets = state.offsets;
        const host::ByteView text(chunk.bytes.data(), static_cast<std::size_t>(offsets.back()));
        host::Records out;
        try {
            out = Transform(text, offsets);
        } catch (const host::Error& e) {
            Rethrow(e, text, offsets);
        }
        struct WipeRecords {
            host::Records& records;
            ~WipeRecords() { host::Wipe(records.data.data(), records.data.size()); }
        } wipeOut{out};
        const std::size_t count = out.size();
        if (PlainOut()) {
            if (const void* found = std::memchr(out.data.data(), '\n', out.data.size())) {
                const auto at = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(found) -
                                                           out.data.data());
                throw LineFault(RecordAt(out.offsets, at), LineBreakInOutput());
            }
            for (std::size_t i = 0; i < count; ++i) {
                const auto record = out[i];
                if (!record.empty() && record.back() == '\r') {
                    state.NoteOdd(i);
                }
            }
        }
        Lengthen(state.other, out.data.size() + count);
        std::uint8_t* to = state.other.data();
        for (std::size_t i = 0; i < count; ++i) {
            const auto record = out[i];
            if (!record.empty()) {
                std::memcpy(to, record.data(), record.size());
            }
            to += record.size();
            *to++ = '\n';
        }
        // The input held plaintext when encrypting or encoding.
        host::Wipe(chunk.bytes.data(), chunk.length);
        chunk.length = static_cast<std::size_t>(to - state.other.data());
        chunk.bytes.swap(state.other);
    }

    // One line, which may be far longer than a chunk: encrypted in place
    // and encoded a piece at a time, or decoded a piece at a time and
    // decrypted in place, with no copy of the whole line on the way.
    void RunOneLine(Chunk& chunk, SlotState& state) const {
        const host::Offsets offsets = state.offsets;
        const auto n = static_cast<std::size_t>(offsets.back());
        try {
            if (job_ == Job::Encrypt || job_ == Job::Encode) {
                EncodeOneLine(chunk, state, n);
            } else {
                DecodeOneLine(chunk, state, n);
            }
        } catch (const host::Error& e) {
            Rethrow(e, host::ByteView(chunk.bytes.data(), n), offsets);
        }
    }

    void EncodeOneLine(Chunk& chunk, SlotState& state, std::size_t n) const {
        std::size_t bytes = n;
        if (job_ == Job::Encrypt) {
            bytes = host::Cipher::PaddedSize(n);
            Lengthen(chunk.bytes, bytes);
            if (n != 0) {
                cipher_.encryptInto(host::ByteView(chunk.bytes.data(), n),
                                    host::BytesOut(chunk.bytes.data(), bytes), key_);
            }
        }
        const std::size_t length = host::Cipher::Base64EncodedSize(bytes);
        Lengthen(state.other, length + 1);
        for (std::size_t from = 0; from < bytes; from += kPieceBytes) {
            const std::size_t piece = std::min(kPieceBytes, bytes - from);
            const std::string text =
                cipher_.base64Encode(host::ByteView(chunk.bytes.data() + from, piece));
            std::memcpy(state.other.data() + from / 3 * 4, text.data(), text.size());
        }
        state.other[length] = '\n';
        host::Wipe(chunk.bytes.data(), bytes);
        chunk.length = length + 1;
        chunk.bytes.swap(state.other);
    }

    void DecodeOneLine(Chunk& chunk, SlotState& state, std::size_t n) const {
        const auto* text = reinterpret_cast<const char*>(chunk.bytes.data());
        std::size_t length = 0;
        if (o_.lenient) {
            // The module's rules hold for the text as a whole.
            std::string decoded =
                cipher_.base64Decode(std::string(text, n), host::Base64Mode::Lenient);
            Lengthen(state.other, decoded.size() + 1);
            std::memcpy(state.other.data(), decoded.data(), decoded.size());
            length = decoded.size();
            host::Wipe(decoded.data(), decoded.size());
        } else {
            Lengthen(state.other, n / 4 * 3 + 3);
            for (std::size_t from = 0; from < n; from += kPieceText) {
                const std::size_t piece = std::min(kPieceText, n - from);
                // Whole groups of four with no "=" but in the last piece, so
                // each piece decodes as it would in the whole; else the whole
                // line is faulty, and the records interface says where.
                if (from + piece < n && std::memchr(text + from, '=', piece) != nullptr) {
                    throw host::Error(host::Error::Kind::InvalidBase64, "\"=\" before the end");
                }
                std::string decoded = cipher_.base64Decode(std::string(text + from, piece));
                std::memcpy(state.other.data() + length, decoded.data(), decoded.size());
                length += decoded.size();
                host::Wipe(decoded.data(), decoded.size());
            }
        }
        std::uint8_t* plain = state.other.data();
        if (job_ == Job::Decrypt) {
            length = cipher_.decryptInto(host::ByteView(plain, length),
                                         host::BytesOut(plain, length), key_, o_.keepPadding);
        }
        if (std::memchr(plain, '\n', length) != nullptr) {
            host::Wipe(plain, length);
            throw LineFault(0, LineBreakInOutput());
        }
        if (length != 0 && plain[length - 1] == '\r') {
            state.NoteOdd(0);
        }
        plain[length] = '\n';
        chunk.length = length + 1;
        chunk.bytes.swap(state.other);
    }

    host::Records Transform(host::ByteView data, host::Offsets offsets) const {
        const auto mode = o_.lenient ? host::Base64Mode::Lenient : host::Base64Mode::Strict;
        switch (job_) {
        case Job::Encrypt: {
            // Encryption changes the lengths, so the second step must use the offsets that came
            // with the sealed records, not those of the input.
            host::Records sealed = cipher_.encryptRecords(data, offsets, key_);
            return cipher_.base64EncodeRecords(sealed.data, sealed.offsets);
        }
        case Job::Decrypt: {
            const host::Records sealed = cipher_.base64DecodeRecords(data, offsets, mode);
            return cipher_.decryptRecords(sealed.data, sealed.offsets, key_, o_.keepPadding);
        }
        case Job::Encode:
            return cipher_.base64EncodeRecords(data, offsets);
        case Job::Decode:
            return cipher_.base64DecodeRecords(data, offsets, mode);
        }
        return {};
    }

    // The lines failed: a fault of the module goes on as it is; otherwise
    // the first line that fails alone says why.
    [[noreturn]] void Rethrow(const host::Error& e, host::ByteView data,
                              host::Offsets offsets) const {
        if (e.kind() == host::Error::Kind::Load || e.kind() == host::Error::Kind::Module ||
            e.kind() == host::Error::Kind::NoMemory) {
            throw;
        }
        for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
            const std::uint64_t one[2] = {offsets[i], offsets[i + 1]};
            try {
                (void)Transform(data, one);
            } catch (const host::Error& alone) {
                // The line alone is record 0 of its call: its reason, not
                // that index.
                throw LineFault(i, std::string(alone.reason()));
            }
        }
        throw LineFault(0, "the lines were refused");
    }

    bool PlainOut() const { return job_ == Job::Decrypt || job_ == Job::Decode; }

    std::string LineBreakInOutput() const {
        return std::string(job_ == Job::Decrypt ? "the plaintext holds"
                                                : "the decoded bytes hold") +
               " a line break, which would not stay one line";
    }

    const Options& o_;
    Job job_;
    const host::Cipher& cipher_;
    host::ByteView key_;
    std::vector<SlotState>& states_;
};

// Wipes what the slots kept when the run ends: plaintext passed through.
struct WipedStates {
    std::vector<SlotState>& states;
    ~WipedStates() {
        for (auto& state : states) {
            host::Wipe(state.other.data(), state.other.size());
        }
    }
};

std::string LinesNamed(std::uint64_t first, std::uint64_t count, const char* what) {
    return "line " + std::to_string(first) + " of " + what +
           (count == 1 ? std::string(" ends")
                       : " and " + std::to_string(count - 1) +
                             (count == 2 ? " other line end" : " other lines end"));
}

} // namespace

int RunLines(const Options& o) {
    const Job job = JobOf(o);
    const KeyedCipher keyed(o, job == Job::Encrypt || job == Job::Decrypt);
    InputFile in(o.input);
    OutputFile out(o.output, in);
    ProgressLine progress(o.progress,
                          job == Job::Encrypt   ? "encrypting"
                          : job == Job::Decrypt ? "decrypting"
                          : job == Job::Encode  ? "encoding"
                                                : "decoding",
                          in.size());
    const unsigned threads = o.threads.value_or(DefaultThreadCount());
    std::vector<SlotState> states(ChunksInFlight(threads));
    const WipedStates wipeStates{states};
    const LineWorker worker(o, keyed.cipher, keyed.key.view(), states);

    std::uint64_t linesBefore = 0; // the lines of the chunks written
    std::uint64_t firstOdd = 0;
    std::uint64_t odd = 0;
    try {
        RunCutChunks(threads, kLinesChunk, kExtra,
                     {.read =
                          [&](std::uint8_t* buffer, std::size_t room) {
                              const std::size_t n = in.ReadFull(buffer, room);
                              progress.Advance(n);
                              return n;
                          },
                      .inPlace = nullptr,
                      .claim = nullptr,
                      .readAt = nullptr,
                      .cut = AfterLastLineFeed,
                      .handOn = nullptr,
                      .transform = [&worker](Chunk& chunk) { worker.Run(chunk); },
                      .write =
                          [&](const Chunk& chunk) {
                              out.Write(chunk.bytes.data(), chunk.length);
                              SlotState& state = states[chunk.slot];
                              if (state.odd != 0 && odd == 0) {
                                  firstOdd = linesBefore + state.firstOdd + 1;
                              }
                              odd += state.odd;
                              linesBefore += state.lines;
                              if (state.other.size() > kKeptBuffer) {
                                  host::Wipe(state.other.data(), state.other.size());
                                  std::vector<std::uint8_t>().swap(state.other);
                              }
                          }});
    } catch (const LineFault& fault) {
        throw DataError("line " + std::to_string(linesBefore + fault.line() + 1) + ": " +
                        fault.what());
    }
    out.Commit();
    if (odd != 0 && job == Job::Encrypt) {
        // As plain encrypt warns: decrypt cannot tell these zeros from the
        // zero fill.
        PutText(stderr, "velmorantix: warning: " + LinesNamed(firstOdd, odd, "the plaintext") +
                            " in a zero byte, which decrypt removes with the zero fill unless "
                            "given --keep-padding\n");
    } else if (odd != 0) {
        PutText(stderr, "velmorantix: warning: " + LinesNamed(firstOdd, odd, "the output") +
                            " in CR, which --lines reads back as part of a CR LF line end\n");
    }
    return kExitOk;
}

} // namespace velmorantix::cli
