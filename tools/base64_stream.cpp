#include "tools/base64_stream.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "tools/chunk_pipeline.hpp"
#include "tools/chunk_reader.hpp"
#include "tools/cli_error.hpp"
#include "tools/memory_reuse.hpp"
#include "velmorantix/base64_check.hpp"
#include "velmorantix/wipe.hpp"

namespace velmorantix::cli {

void Base64Writer::Write(host::ByteView chunk) {
    if (chunk.empty()) {
        return;
    }
    const std::string text = codec_.base64Encode(chunk);
    any_ = true;
    if (wrap_ <= 0) {
        out_.Write(text);
        return;
    }
    // Whole runs of characters between line breaks, copied at once.
    const auto wrap = static_cast<std::size_t>(wrap_);
    lines_.resize(text.size() + text.size() / wrap + 1);
    char* to = lines_.data();
    auto column = static_cast<std::size_t>(column_);
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t run = std::min(wrap - column, text.size() - from);
        std::copy_n(text.data() + from, run, to);
        to += run;
        from += run;
        column += run;
        if (column == wrap) {
            *to++ = '\n';
            column = 0;
        }
    }
    column_ = static_cast<int>(column);
    out_.Write(lines_.data(), static_cast<std::size_t>(to - lines_.data()));
}

void Base64Writer::Finish() {
    if (any_ && ((wrap_ <= 0 && lineEnd_) || (wrap_ > 0 && column_ != 0))) {
        out_.Write("\n", 1);
    }
}

namespace {

// About this much input an encoding worker takes at a time: small enough
// that two chunks a worker stay well within a few megabytes.
constexpr std::size_t kEncodeChunk = std::size_t{1} << 18;

// Writes text to `to` with a line break after every `width` characters (0:
// none) but a last, shorter line; returns the bytes written.
std::size_t Wrap(const std::string& text, std::size_t width, std::uint8_t* to) {
    if (width == 0) {
        std::copy(text.begin(), text.end(), to);
        return text.size();
    }
    std::uint8_t* at = to;
    for (std::size_t from = 0; from < text.size(); from += width) {
        const std::size_t run = std::min(width, text.size() - from);
        std::copy_n(text.data() + from, run, at);
        at += run;
        if (run == width) {
            *at++ = '\n';
        }
    }
    return static_cast<std::size_t>(at - to);
}

} // namespace

void WriteBase64Text(const host::Cipher& codec, InputFile& in, OutputFile& out, int wrap,
                     unsigned threads, const std::function<void(std::size_t)>& advance) {
    const std::size_t width = wrap > 0 ? static_cast<std::size_t>(wrap) : 0;
    // 3 bytes make 4 characters, so 3 * width bytes make whole lines.
    const std::size_t unit = width > 0 ? 3 * width : 3;
    if (unit > kEncodeChunk) {
        // Lines longer than a chunk's text: one chunk after another.
        Base64Writer text(codec, out, wrap, false);
        std::vector<std::uint8_t> chunk(kEncodeChunk / 3 * 3);
        for (;;) {
            const std::size_t n = in.ReadFull(chunk.data(), chunk.size());
            text.Write({chunk.data(), n});
            advance(n);
            if (n < chunk.size()) {
                break;
            }
        }
        text.Finish();
        return;
    }
    KeepFreedMemoryForReuse();
    // Every chunk but the last is whole lines, so each starts a line.
    const std::size_t chunk = kEncodeChunk / unit * unit;
    const std::size_t text = chunk / 3 * 4;
    const std::size_t room = text + (width > 0 ? text / width : 0);
    ChunkReader reader(in, advance);
    RunChunks(
        threads, chunk, room - chunk,
        {.read = [&](std::uint8_t* buffer, std::size_t most) { return reader.Read(buffer, most); },
         .transform =
             [&](std::uint8_t* buffer, std::size_t n) {
                 // The module has a copy of the bytes: the text may
                 // take their place.
                 return Wrap(codec.base64Encode(host::ByteView(buffer, n)), width, buffer);
             },
         .write =
             [&](const std::uint8_t* lines, std::size_t n, bool last) {
                 out.Write(lines, n);
                 const std::uint64_t characters = (reader.Taken() + 2) / 3 * 4;
                 if (last && width > 0 && characters % width != 0) {
                     out.Write("\n", 1);
                 }
             },
         .claim = [&](std::size_t most) { return reader.Claim(most); },
         .readAt = [&](std::uint64_t at, std::uint8_t* buffer,
                       std::size_t n) { reader.ReadAt(at, buffer, n); }});
}

namespace {

// How much of a mapped file the checking pass leaves in the process's
// memory for the decoding pass.
constexpr std::uint64_t kMappedKept = std::uint64_t{512} << 20;

using Base64Scan = host::Base64Scan;

[[noreturn]] void Refuse(const host::Error& e) {
    throw DataError(std::string(e.what()) + " (--lenient decodes it as the module does)");
}

// What a worker found in its chunk, for the strict check in order.
struct Scanned {
    bool clean = false;            // alphabet characters and line breaks only
    std::uint64_t characters = 0;  // alphabet characters, if clean
    std::size_t lastCharacter = 0; // in the chunk, if characters > 0
    std::uint8_t lastLetter = 0;   // the character there
};

Scanned ScannedOf(std::span<const std::uint8_t> text, bool clean, std::size_t characters) {
    Scanned scanned{.clean = clean, .characters = characters};
    if (clean && characters > 0) {
        scanned.lastCharacter = Base64Scan::LastNonBreak(text.data(), text.size());
        scanned.lastLetter = text[scanned.lastCharacter];
    }
    return scanned;
}

// The strict check of the whole text, a chunk at a time in order: the
// workers' verdicts put together while the text is clean, then byte by
// byte from the first chunk that is not.
class InOrderCheck {
public:
    void Add(std::span<const std::uint8_t> text, const Scanned& scanned, bool last) {
        try {
            if (!exact_ && scanned.clean) {
                if (scanned.characters > 0) {
                    lastCharacter_ = checked_ + scanned.lastCharacter;
                    lastLetter_ = scanned.lastLetter;
                }
                characters_ += scanned.characters;
                checked_ += text.size();
                if (last) {
                    Exact().finish();
                }
                return;
            }
            if (!exact_) {
                exact_ = Exact();
            }
            exact_->add(text.data(), text.size());
            if (last) {
                exact_->finish();
            }
        } catch (const host::Error& e) {
            if (e.kind() != host::Error::Kind::InvalidBase64) {
                throw;
            }
            Refuse(e);
        }
    }

private:
    host::Base64Check Exact() const {
        return host::Base64Check::AfterCleanText(checked_, characters_, lastCharacter_,
                                                 lastLetter_);
    }

    std::uint64_t checked_ = 0;
    std::uint64_t characters_ = 0;
    std::uint64_t lastCharacter_ = 0;
    std::uint8_t lastLetter_ = 0;
    std::optional<host::Base64Check> exact_;
};

// The characters of a chunk (its bytes but the line breaks) as they are
// kept to be handed on: modulo 256, which a group's length divides.
std::uint8_t CharactersOf(std::size_t characters) {
    return static_cast<std::uint8_t>(characters & 0xFF);
}

std::uint8_t CharactersIn(std::span<const std::uint8_t> text) {
    return CharactersOf(text.size() - Base64Scan::CountLineBreaks(text.data(), text.size()));
}

// The text as the pipeline reads it, kBase64TextChunk bytes a chunk. A
// regular file where it lies, mapped, while a whole chunk of it lies within
// the mapping, else read at its offset (the last chunk, which is read to the
// file's end as it is then, so a file that grew is read whole); its
// descriptor is left as it is. Anything else (a pipe) in order.
class TextSource {
public:
    explicit TextSource(InputFile& in)
        : in_(in), mapped_(in.CanReadAhead() ? in.Mapped() : nullptr) {}

    std::optional<std::span<const std::uint8_t>> InPlace(std::size_t room) {
        const auto chunk = Mapped(position_, room);
        if (chunk) {
            position_ += room;
        }
        return chunk;
    }

    std::size_t Read(std::uint8_t* buffer, std::size_t room) {
        const std::size_t n = in_.CanReadAhead() ? in_.ReadFullAt(position_, buffer, room)
                                                 : in_.ReadFull(buffer, room);
        position_ += n;
        return n;
    }

    // Chunk `index` where it lies, if all of it lies in the mapping.
    std::optional<std::span<const std::uint8_t>> Ahead(std::uint64_t index) const {
        return Mapped(index * kBase64TextChunk, kBase64TextChunk);
    }

    // Once a worker is done with the text: a mapped file's pages go from
    // the process's memory (its cache keeps them).
    void Release(std::span<const std::uint8_t> text) const noexcept {
        if (mapped_ != nullptr && text.data() >= mapped_ && text.data() < mapped_ + *in_.size()) {
            in_.ReleaseMapped(static_cast<std::uint64_t>(text.data() - mapped_), text.size());
        }
    }

    CutChunkSteps Steps() {
        return {
            .read = [this](std::uint8_t* buffer, std::size_t room) { return Read(buffer, room); },
            .inPlace = [this](std::size_t room) { return InPlace(room); },
            .claim = nullptr,
            .readAt = nullptr,
            .cut = nullptr,
            .handOn = nullptr,
            .transform = nullptr,
            .write = nullptr};
    }

private:
    std::optional<std::span<const std::uint8_t>> Mapped(std::uint64_t from, std::size_t n) const {
        if (mapped_ == nullptr || from > *in_.size() || *in_.size() - from < n) {
            return std::nullopt;
        }
        return std::span<const std::uint8_t>(mapped_ + from, n);
    }

    InputFile& in_;
    const std::uint8_t* mapped_;
    std::uint64_t position_ = 0;
};

// The strict check of a regular file's whole text before any of it is
// decoded: the workers measure each chunk's clean run, the calling thread
// checks in order and throws at the first fault. Gives the characters of
// each chunk, so that the decoding pass need not count them.
std::vector<std::uint8_t> CheckWhole(InputFile& in, unsigned threads) {
    TextSource source(in);
    // A large file's pages go as they are checked; a smaller one's are
    // kept, so the decoding pass finds them in place.
    const bool keep = *in.size() <= kMappedKept;
    struct Checked {
        Scanned scanned;
        std::uint8_t characters = 0;
    };
    std::vector<Checked> checked(ChunksInFlight(threads));
    std::vector<std::uint8_t> characters;
    InOrderCheck check;
    CutChunkSteps steps = source.Steps();
    steps.transform = [&](Chunk& chunk) {
        const std::span<const std::uint8_t> text = chunk.input;
        const Base64Scan::Run run = Base64Scan::CleanRun(text.data(), text.size());
        const bool clean = run.length == text.size();
        checked[chunk.slot] = {ScannedOf(text, clean, run.characters),
                               clean ? CharactersOf(run.characters) : CharactersIn(text)};
        if (!keep) {
            source.Release(text);
        }
    };
    steps.write = [&](const Chunk& chunk) {
        check.Add(chunk.input, checked[chunk.slot].scanned, chunk.last);
        characters.push_back(checked[chunk.slot].characters);
    };
    RunCutChunks(threads, kBase64TextChunk, 0, steps);
    return characters;
}

// What a slot keeps for the chunk in it, as its worker leaves it.
struct DecodeSlot {
    std::uint64_t index = 0; // the chunk's place in the text (but the last)
    Scanned scanned;
    // The characters counted in the chunk's input (CharactersOf), for the
    // worker to find the same (a mapped file may change under it).
    std::uint8_t counted = 0;
    // Whether this chunk's worker counts the characters of one further on
    // (a mapped file's, where no one else has), and what it found.
    bool countAhead = false;
    std::optional<std::uint8_t> ahead;
    // The decoded bytes, turned into the output in place by the transform
    // (then wiped before they go: they may be plaintext).
    std::string decoded;
    std::size_t outputLength = 0;
    bool ended = false; // a "=" ended the decode in this chunk
};

// The text a worker decodes: what the chunk before handed on, then the
// chunk's own without line breaks, cut to the whole groups decoded. Needed
// only while the worker decodes, so one a thread, kept at its size for the
// next chunk.
std::string& WorkerText() {
    thread_local std::string text;
    return text;
}

// The characters of the chunks to come, as far as they are known: from the
// checking pass, or counted by a worker ahead of the calling thread, which
// then need not count them itself.
class Counts {
public:
    explicit Counts(std::vector<std::uint8_t> checked) : checked_(std::move(checked)) {}

    bool Known(std::uint64_t index) const {
        return index < checked_.size() || ahead_.contains(index);
    }
    void Add(std::uint64_t index, std::uint8_t characters) { ahead_.emplace(index, characters); }
    // Chunk `index`'s characters, counted here if no one did.
    std::uint8_t Take(std::uint64_t index, std::span<const std::uint8_t> text) {
        if (index < checked_.size()) {
            return checked_[index];
        }
        const auto found = ahead_.find(index);
        if (found == ahead_.end()) {
            return CharactersIn(text);
        }
        const std::uint8_t characters = found->second;
        ahead_.erase(found);
        return characters;
    }

private:
    std::vector<std::uint8_t> checked_;
    std::map<std::uint64_t, std::uint8_t> ahead_;
};

} // namespace

void ReadBase64Text(const host::Cipher& codec, InputFile& in, const Base64Reading& how,
                    const DecodedSteps& steps) {
    KeepFreedMemoryForReuse();
    const unsigned threads = std::max(how.threads, 1U);
    Counts counts(how.checkAllFirst && !how.lenient && in.CanReadAhead()
                      ? CheckWhole(in, threads)
                      : std::vector<std::uint8_t>());
    // A chunk decodes whole groups of this many characters, but the last.
    const std::size_t group = steps.unit / 3 * 4;
    // The worker of chunk k counts chunk k + ahead in a mapped file, which is
    // read (into the slot chunk k leaves) only once chunk k is written.
    const std::size_t ahead = ChunksInFlight(threads);
    std::vector<DecodeSlot> slots(ahead);
    const bool transformed = static_cast<bool>(steps.transform);
    const auto letGo = [transformed](std::string& decoded) {
        if (transformed) {
            host::Wipe(decoded.data(), decoded.size());
        }
        std::string().swap(decoded);
    };
    struct WipedOutputs {
        std::vector<DecodeSlot>& slots;
        const decltype(letGo)& wipe;
        ~WipedOutputs() {
            for (auto& slot : slots) {
                wipe(slot.decoded);
            }
        }
    } wipeOutputs{slots, letGo};
    TextSource source(in);
    InOrderCheck check;
    std::uint64_t handedOn = 0; // chunks so far
    std::uint64_t consumed = 0;
    bool afterEnd = false;

    CutChunkSteps run = source.Steps();
    run.handOn = [&](const Chunk& chunk, std::vector<std::uint8_t>& next) {
        const std::span<const std::uint8_t> text = chunk.input;
        DecodeSlot& slot = slots[chunk.slot];
        slot.index = handedOn++;
        slot.counted = counts.Take(slot.index, text);
        slot.countAhead = !counts.Known(slot.index + ahead);
        // The last characters of a group this chunk begins: its own from
        // the end back, then what was handed to it.
        std::size_t left = (chunk.handed + slot.counted) % group;
        next.resize(left);
        for (std::size_t at = text.size(); left > 0 && at > 0; --at) {
            if (!Base64Scan::IsLineBreak(text[at - 1])) {
                next[--left] = text[at - 1];
            }
        }
        std::copy_n(chunk.bytes.data() + chunk.handed - left, left, next.data());
    };
    run.transform = [&](Chunk& chunk) {
        DecodeSlot& slot = slots[chunk.slot];
        const std::span<const std::uint8_t> text = chunk.input;
        slot.ahead.reset();
        if (!chunk.last && slot.countAhead) {
            if (const auto later = source.Ahead(slot.index + ahead)) {
                slot.ahead = CharactersIn(*later);
            }
        }
        std::string& characters = WorkerText();
        characters.resize(chunk.handed + text.size());
        std::copy_n(chunk.bytes.data(), chunk.handed, characters.data());
        const Base64Scan::Stripped stripped =
            Base64Scan::Strip(text.data(), text.size(), characters.data() + chunk.handed);
        slot.scanned = ScannedOf(text, stripped.clean == text.size(), stripped.written);
        source.Release(text);
        if (!chunk.last && CharactersOf(stripped.written) != slot.counted) {
            throw IoError("cannot read " + Shown(in.name()) + ": it changed while being read");
        }
        const std::size_t all = chunk.handed + stripped.written;
        const std::size_t whole = chunk.last ? all : all / group * group;
        characters.resize(whole);
        // The last chunk's bytes go first, for the module to have their
        // memory.
        letGo(slot.decoded);
        slot.decoded = codec.base64Decode(characters, host::Base64Mode::Lenient);
        // Fewer than three bytes a group: a "=" ended the decode.
        slot.ended = slot.decoded.size() < whole / 4 * 3;
        chunk.ends = how.lenient && slot.ended;
        slot.outputLength = slot.decoded.size();
        if (transformed) {
            slot.outputLength = steps.transform(
                reinterpret_cast<std::uint8_t*>(slot.decoded.data()), slot.decoded.size());
        }
    };
    run.write = [&](const Chunk& chunk) {
        const DecodeSlot& slot = slots[chunk.slot];
        if (!how.lenient) {
            check.Add(chunk.input, slot.scanned, chunk.last);
        }
        if (slot.ahead) {
            counts.Add(slot.index + ahead, *slot.ahead);
        }
        consumed += chunk.input.size();
        if (in.CanReadAhead()) {
            // Read where it lies; its descriptor is moved on as reading it in
            // order would have moved it.
            in.ReadOnFrom(consumed);
        }
        if (steps.advance) {
            steps.advance(chunk.input.size());
        }
        const auto* output = reinterpret_cast<const std::uint8_t*>(slot.decoded.data());
        const bool last = chunk.last || chunk.ends;
        if (afterEnd) {
            // Text after the end, checked and let go.
            steps.write(output, 0, last);
            return;
        }
        afterEnd = slot.ended;
        steps.write(output, slot.outputLength, last);
    };
    RunCutChunks(threads, kBase64TextChunk, 0, run);
}

} // namespace velmorantix::cli
