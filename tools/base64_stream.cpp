#include "tools/base64_stream.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <vector>

#include "tools/base64_scan.hpp"
#include "tools/chunk_pipeline.hpp"
#include "tools/cli_error.hpp"
#include "tools/memory_reuse.hpp"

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
    std::uint64_t total = 0;
    RunChunks(threads, chunk, room - chunk,
              {.read =
                   [&](std::uint8_t* buffer, std::size_t most) {
                       const std::size_t n = in.ReadFull(buffer, most);
                       total += n;
                       advance(n);
                       return n;
                   },
               .transform =
                   [&](std::uint8_t* buffer, std::size_t n) {
                       // The module has a copy of the bytes: the text may
                       // take their place.
                       return Wrap(codec.base64Encode(host::ByteView(buffer, n)), width, buffer);
                   },
               .write =
                   [&](const std::uint8_t* lines, std::size_t n, bool last) {
                       out.Write(lines, n);
                       const std::uint64_t characters = (total + 2) / 3 * 4;
                       if (last && width > 0 && characters % width != 0) {
                           out.Write("\n", 1);
                       }
                   }});
}

namespace {

// Room before a chunk's text for the up to three characters of a group
// that the chunk before it began.
constexpr std::size_t kCarryRoom = 3;
// Chunks in flight beyond one a worker: so that the workers have the next
// while the caller takes one.
constexpr std::size_t kSpareSlots = 2;
// How much of a mapped file the checking pass leaves in the process's
// memory for the decoding pass.
constexpr std::uint64_t kMappedKept = std::uint64_t{512} << 20;
constexpr std::size_t kTextRoom = kCarryRoom + kBase64TextChunk + kScanSlack;

[[noreturn]] void Refuse(const host::Error& e) {
    throw DataError(std::string(e.what()) + " (--lenient decodes it as the module does)");
}

} // namespace

struct Base64Reader::Slot {
    std::uint64_t index = 0;
    // Made by the first worker to use the slot, not all at the start:
    // fresh memory is slow to touch, more so on one thread.
    std::unique_ptr<std::uint8_t[]> raw;
    const std::uint8_t* bytes = nullptr; // raw, or the mapped file
    std::size_t length = 0;              // bytes of raw text
    // The text without line breaks at kCarryRoom, then the group begun
    // before it put in front; kept at full size but while the module reads
    // it, so that it is not filled again for every chunk.
    std::string text;
    // Where the scan writes the text: after the carry it will get, where a
    // checking pass has counted it, so that nothing need be moved.
    std::size_t textAt = kCarryRoom;
    ScannedText scan;
    std::size_t lastCharacter = 0; // in raw, if scan.written > 0
    std::uint8_t lastLetter = 0;   // the character there
    std::string decoded;
    bool ended = false; // a "=" ended the decode in this chunk
    std::future<void> done;
};

// The characters of a group that chunk k - 1 began, for chunk k: ready once
// `chunk` is k + 1. A worker that fails still hands one on, marked, so that
// the next one never waits for it in vain.
struct Base64Reader::Carry {
    std::uint64_t chunk = 0;
    std::array<char, kCarryRoom> characters{};
    std::size_t count = 0;
    bool failed = false;
};

Base64Reader::Base64Reader(const host::Cipher& codec, InputFile& in, bool lenient, unsigned threads)
    : codec_(codec), in_(in), lenient_(lenient), threads_(std::max(threads, 1U)) {
    KeepFreedMemoryForReuse();
    // A carry for every chunk in flight and one more, so a carry is never
    // written again before its chunk has taken it.
    slots_ = std::vector<Slot>(threads_ > 1 ? std::size_t{threads_} + kSpareSlots : 1);
    carries_ = std::vector<Carry>(slots_.size() + 1);
    pool_ = std::make_unique<WorkerPool>(threads_ > 1 ? threads_ : 0);
}

Base64Reader::~Base64Reader() {
    // The workers finish what they run before the slots go.
    pool_.reset();
}

void Base64Reader::Start(bool decode) {
    decode_ = decode;
    started_ = true;
    if (in_.CanReadAhead()) {
        mapped_ = in_.Mapped();
    }
    next_ = 0;
    oldest_ = 0;
    lastChunk_ = in_.size() ? *in_.size() / kBase64TextChunk : 0;
    reading_ = true;
    ended_ = false;
    done_ = false;
    checked_ = 0;
    characters_ = 0;
    lastCharacter_ = 0;
    lastLetter_ = 0;
    exact_.reset();
    consumed_ = 0;
}

void Base64Reader::CheckAllFirst() {
    if (lenient_ || !in_.CanReadAhead()) {
        return;
    }
    Start(false);
    while (Take() != nullptr) {
    }
    started_ = false;
}

void Base64Reader::Dispatch() {
    while (reading_ && next_ < oldest_ + slots_.size()) {
        if (in_.CanReadAhead() && next_ > lastChunk_) {
            return; // the file's size is reached; read on only if it grew
        }
        Slot& slot = slots_[next_ % slots_.size()];
        slot.index = next_;
        slot.textAt = next_ < carriesCounted_.size() ? carriesCounted_[next_] : kCarryRoom;
        if (!in_.CanReadAhead()) {
            // A pipe is read here, in order; a file by the workers.
            if (!slot.raw) {
                slot.raw = std::make_unique_for_overwrite<std::uint8_t[]>(kBase64TextChunk);
            }
            slot.length = in_.ReadFull(slot.raw.get(), kBase64TextChunk);
            slot.bytes = slot.raw.get();
            reading_ = slot.length == kBase64TextChunk;
        }
        ++next_;
        slot.done = pool_->Run([this, &slot] { Work(slot); });
    }
}

Base64Reader::Slot* Base64Reader::Take() {
    if (done_) {
        return nullptr;
    }
    Dispatch();
    if (oldest_ == next_) {
        done_ = true;
        return nullptr;
    }
    Slot& slot = slots_[oldest_ % slots_.size()];
    slot.done.get();
    ++oldest_;
    consumed_ += slot.length;
    if (decode_ && in_.CanReadAhead()) {
        // The workers read the file where it lies; its descriptor is moved
        // on as reading it in order would have moved it.
        in_.ReadOnFrom(consumed_);
    }
    const bool last = slot.length < kBase64TextChunk;
    if (last) {
        // What was read past the end (a file that shrank) is let go.
        reading_ = false;
        for (; oldest_ < next_; ++oldest_) {
            slots_[oldest_ % slots_.size()].done.wait();
        }
    } else if (in_.CanReadAhead() && slot.index == lastChunk_) {
        ++lastChunk_; // the file grew: a chunk at a time
    }
    if (!lenient_) {
        Check(slot);
    }
    if (!decode_) {
        carriesCounted_.push_back(static_cast<std::uint8_t>(counted_));
        counted_ = (counted_ + slot.scan.written) % 4;
    }
    return &slot;
}

void Base64Reader::Check(const Slot& slot) {
    const bool last = slot.length < kBase64TextChunk;
    try {
        if (!exact_ && slot.scan.clean == slot.length) {
            // Alphabet characters and line breaks only: nothing to refuse.
            if (slot.scan.written > 0) {
                lastCharacter_ = checked_ + slot.lastCharacter;
                lastLetter_ = slot.lastLetter;
            }
            characters_ += slot.scan.written;
            checked_ += slot.length;
            if (last) {
                host::Base64Check::AfterCleanText(checked_, characters_, lastCharacter_,
                                                  lastLetter_)
                    .finish();
            }
            return;
        }
        if (!exact_) {
            exact_ = host::Base64Check::AfterCleanText(checked_, characters_, lastCharacter_,
                                                       lastLetter_);
        }
        exact_->add(slot.bytes, slot.length);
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

void Base64Reader::Work(Slot& slot) {
    // Whatever happens here, the next chunk gets its carry.
    struct HandOn {
        Base64Reader& reader;
        const Slot& slot;
        bool handed = false;
        ~HandOn() {
            if (!handed && reader.decode_) {
                {
                    const std::lock_guard<std::mutex> hold(reader.carryLock_);
                    Carry& next = reader.carries_[(slot.index + 1) % reader.carries_.size()];
                    next.failed = true;
                    next.count = 0;
                    next.chunk = slot.index + 2;
                }
                reader.carryReady_.notify_all();
            }
        }
    } handOn{*this, slot};
    if (decode_ && slot.text.empty()) {
        slot.text.resize(kTextRoom);
    }
    const std::uint64_t from = slot.index * kBase64TextChunk;
    // The last chunk is read, not mapped: the file may have grown since it
    // was mapped, and is read to its end as it is then.
    const bool whole = mapped_ != nullptr && from + kBase64TextChunk <= *in_.size();
    if (whole) {
        slot.bytes = mapped_ + from;
        slot.length = kBase64TextChunk;
    } else if (in_.CanReadAhead()) {
        if (!slot.raw) {
            slot.raw = std::make_unique_for_overwrite<std::uint8_t[]>(kBase64TextChunk);
        }
        slot.length = in_.ReadFullAt(from, slot.raw.get(), kBase64TextChunk);
        slot.bytes = slot.raw.get();
    }
    slot.scan = decode_ ? ScanBase64(slot.bytes, slot.length, slot.text.data() + slot.textAt)
                        : CountBase64(slot.bytes, slot.length);
    if (slot.scan.written > 0) {
        std::size_t at = slot.length;
        while (host::Base64Check::IsLineBreak(slot.bytes[at - 1])) {
            --at;
        }
        slot.lastCharacter = at - 1;
        slot.lastLetter = slot.bytes[at - 1];
    }
    // Done with for good when decoding; when checking, kept for the
    // decoding pass (whose reads then find it in place) unless the file is
    // large.
    if (whole && (decode_ || *in_.size() > kMappedKept)) {
        in_.ReleaseMapped(from, slot.length);
    }
    if (decode_) {
        CarryOn(slot, handOn.handed);
    }
}

void Base64Reader::CarryOn(Slot& slot, bool& handed) {
    const bool last = slot.length < kBase64TextChunk;
    std::size_t carried = 0;
    if (slot.index > 0) {
        Carry& mine = carries_[slot.index % carries_.size()];
        const std::uint64_t ready = slot.index + 1;
        std::array<char, kCarryRoom> characters{};
        {
            std::unique_lock<std::mutex> hold(carryLock_);
            carryReady_.wait(hold, [&mine, ready] { return mine.chunk == ready; });
            if (mine.failed) {
                // Never seen: the caller takes the chunks in order, and the
                // one before failed first.
                throw DataError("the chunk before this one failed");
            }
            carried = mine.count;
            characters = mine.characters;
        }
        if (carried > slot.textAt) {
            // Counted wrong (the file changed between the passes).
            std::memmove(slot.text.data() + carried, slot.text.data() + slot.textAt,
                         slot.scan.written);
            slot.textAt = carried;
        }
        std::copy_n(characters.data(), carried, slot.text.data() + slot.textAt - carried);
    }
    // The text in order is slot.text[textAt - carried, end): its whole
    // groups are decoded here, the rest goes on to the next chunk.
    const std::size_t begin = slot.textAt - carried;
    const std::size_t joined = carried + slot.scan.written;
    const std::size_t whole = last ? joined : joined / 4 * 4;
    {
        const std::lock_guard<std::mutex> hold(carryLock_);
        Carry& next = carries_[(slot.index + 1) % carries_.size()];
        next.failed = false;
        next.count = joined - whole;
        std::copy_n(slot.text.data() + begin + whole, next.count, next.characters.data());
        next.chunk = slot.index + 2;
        handed = true;
    }
    carryReady_.notify_all();
    if (begin > 0) {
        std::memmove(slot.text.data(), slot.text.data() + begin, whole);
    }
    slot.text.resize(whole);
    // The last chunk's bytes go first, for the module to have their memory.
    std::string().swap(slot.decoded);
    slot.decoded = codec_.base64Decode(slot.text, host::Base64Mode::Lenient);
    slot.text.resize(kTextRoom);
    // Fewer than three bytes a group: a "=" ended the decode.
    slot.ended = slot.decoded.size() < whole / 4 * 3;
}

bool Base64Reader::Next(host::ByteView& bytes) {
    if (!started_) {
        Start(true);
    }
    while (!done_) {
        if (ended_ && lenient_) {
            done_ = true;
            break;
        }
        Slot* slot = Take();
        if (slot == nullptr) {
            break;
        }
        if (ended_) {
            continue; // text after the end, checked and let go
        }
        ended_ = slot->ended;
        bytes = host::ByteView(reinterpret_cast<const std::uint8_t*>(slot->decoded.data()),
                               slot->decoded.size());
        return true;
    }
    return false;
}

} // namespace velmorantix::cli
