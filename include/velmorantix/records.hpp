// Many short messages in one call, laid out as binary columns are (Arrow's
// binary layout): record i is data[offsets[i], offsets[i + 1]) for
// offsets.size() - 1 records. Each record is its own message, with its own
// zero fill or Base64 padding, exactly as one call of it would give; a batch
// only saves the calls.
#pragma once

#include "velmorantix/requires_cxx20.hpp"
#if VELMORANTIX_HAVE_CXX20

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmorantix/error.hpp"
#include "velmorantix/sizes.hpp"
#include "velmorantix/wipe.hpp"

namespace velmorantix::host {

using Offsets = std::span<const std::uint64_t>;

// A batch's output: the records end to end and their offsets (one more than
// there are records, the first 0).
struct Records {
    std::vector<std::uint8_t> data;
    std::vector<std::uint64_t> offsets{0};

    std::size_t size() const noexcept { return offsets.size() - 1; }
    std::span<const std::uint8_t> operator[](std::size_t i) const noexcept {
        return {data.data() + offsets[i], static_cast<std::size_t>(offsets[i + 1] - offsets[i])};
    }
};

namespace detail {

// Offsets must not decrease and must stay within the data; no offsets at all
// is no records.
inline void CheckOffsets(Offsets offsets, std::uint64_t dataSize) {
    for (std::size_t i = 1; i < offsets.size(); ++i) {
        if (offsets[i] < offsets[i - 1]) {
            throw Error(Error::Kind::BadOffsets, "offset " + std::to_string(i) + " (" +
                                                     std::to_string(offsets[i]) +
                                                     ") is less than the one before it (" +
                                                     std::to_string(offsets[i - 1]) + ")");
        }
    }
    if (!offsets.empty() && offsets.back() > dataSize) {
        throw Error(Error::Kind::BadOffsets, "the last offset (" + std::to_string(offsets.back()) +
                                                 ") lies past the end of the data (" +
                                                 std::to_string(dataSize) + " bytes)");
    }
}

inline std::size_t RecordCount(Offsets offsets) noexcept {
    return offsets.empty() ? 0 : offsets.size() - 1;
}

inline std::uint64_t RecordLength(Offsets offsets, std::size_t i) noexcept {
    return offsets[i + 1] - offsets[i];
}

// Adds n to a running size, refusing what a size_t cannot count.
inline void AddSize(std::uint64_t& total, std::uint64_t n) {
    if (n > std::numeric_limits<std::size_t>::max() - total) {
        throw Error(Error::Kind::TooLarge, "the records' output is larger than a size_t counts");
    }
    total += n;
}

// Whether two spans share a byte. Compared as addresses: C++ leaves
// pointers into different objects unordered.
template <typename A, typename B> bool Overlap(std::span<A> a, std::span<B> b) noexcept {
    if (a.empty() || b.empty()) {
        return false;
    }
    const auto aStart = reinterpret_cast<std::uintptr_t>(a.data());
    const auto bStart = reinterpret_cast<std::uintptr_t>(b.data());
    return aStart < bStart + b.size_bytes() && bStart < aStart + a.size_bytes();
}

// Whether p lies above q in memory.
inline bool Above(const void* p, const void* q) noexcept {
    return reinterpret_cast<std::uintptr_t>(p) > reinterpret_cast<std::uintptr_t>(q);
}

// What a batch's outputs must be before anything is read: one offset for
// each of the `wanted`, and apart from each other (where they share memory,
// no order of writing gives both).
template <typename Offset>
void CheckOutputs(std::span<std::uint8_t> out, std::span<Offset> outOffsets, std::size_t wanted) {
    if (outOffsets.size() != wanted) {
        throw Error(Error::Kind::Argument,
                    "the output offsets hold " + std::to_string(outOffsets.size()) +
                        " entries; the records need " + std::to_string(wanted));
    }
    if (Overlap(out, outOffsets)) {
        throw Error(Error::Kind::Overlap,
                    "the output buffer and the output offsets overlap each other");
    }
}

// The room the output must have, once the records have told it.
inline void CheckRoom(std::span<std::uint8_t> out, std::uint64_t needed) {
    if (out.size() < needed) {
        throw Error::OutputTooSmall("the output buffer holds " + std::to_string(out.size()) +
                                        " bytes; the records need " + std::to_string(needed),
                                    needed);
    }
}

// A batch's output of `total` bytes, and its offsets (one for each of
// `offsets`, at least the one 0).
inline Records SizedRecords(std::size_t total, Offsets offsets) {
    Records records;
    records.data.resize(total);
    records.offsets.resize(std::max<std::size_t>(offsets.size(), 1));
    return records;
}
inline std::span<std::uint64_t> OutputOffsets(Records& records, Offsets offsets) noexcept {
    return std::span(records.offsets).first(offsets.size());
}

// The records a batch reads once it has begun to write: the caller's, or
// copies of what an output overlaps. Each batch writes an output offset
// only once it has read the offsets up to the next record's, so offsets
// that the output offsets overlap from below (or exactly) need no copy.
// The copy of the data is wiped when it goes: records may be plaintext.
class RecordsToRead {
public:
    RecordsToRead(std::span<const std::uint8_t> data, Offsets offsets) noexcept
        : data_(data), offsets_(offsets) {}
    ~RecordsToRead() { Wipe(dataCopy_.data(), dataCopy_.size()); }
    RecordsToRead(const RecordsToRead&) = delete;
    RecordsToRead& operator=(const RecordsToRead&) = delete;

    // Copies the offsets where out's first `written` bytes or the output
    // offsets would change them before they are read.
    void keepOffsetsFrom(std::span<const std::uint8_t> written,
                         std::span<const std::uint64_t> outOffsets) {
        if (Overlap(written, offsets_) ||
            (Overlap(outOffsets, offsets_) && Above(outOffsets.data(), offsets_.data()))) {
            offsetsCopy_.assign(offsets_.begin(), offsets_.end());
            offsets_ = offsetsCopy_;
        }
    }
    // Copies the records' bytes (from the first record's start, the offsets
    // taken from there too) where either output overlaps them.
    void keepDataFrom(std::span<const std::uint8_t> written,
                      std::span<const std::uint64_t> outOffsets) {
        if (offsets_.empty()) {
            return;
        }
        const std::uint64_t base = offsets_.front();
        const auto records = data_.subspan(static_cast<std::size_t>(base),
                                           static_cast<std::size_t>(offsets_.back() - base));
        if (!Overlap(written, records) && !Overlap(outOffsets, records)) {
            return;
        }
        dataCopy_.assign(records.begin(), records.end());
        std::vector<std::uint64_t> rebased(offsets_.size());
        for (std::size_t i = 0; i < offsets_.size(); ++i) {
            rebased[i] = offsets_[i] - base;
        }
        offsetsCopy_ = std::move(rebased);
        data_ = dataCopy_;
        offsets_ = offsetsCopy_;
    }

    std::span<const std::uint8_t> data() const noexcept { return data_; }
    Offsets offsets() const noexcept { return offsets_; }

private:
    std::span<const std::uint8_t> data_;
    Offsets offsets_;
    std::vector<std::uint8_t> dataCopy_;
    std::vector<std::uint64_t> offsetsCopy_;
};

// How much laid-out output a batch transforms at a time: well inside the
// second-level cache, so the blocks are transformed while still there.
inline constexpr std::uint64_t kRecordStretch = std::uint64_t{64} * 1024;

// Copies n bytes to out, zero-filled to whole blocks. Short records
// are the common case: their words move as fixed-size copies rather than a
// call of memcpy each.
inline void LayBlocks(std::uint8_t* out, const std::uint8_t* in, std::size_t n) noexcept {
    const std::size_t whole = WholeBlocksOf(n);
    if (n > 64) {
        std::memcpy(out, in, whole);
    } else {
        for (std::size_t i = 0; i < whole; i += kBlock) {
            std::memcpy(out + i, in + i, kBlock);
        }
    }
    if (const std::size_t rest = n - whole; rest != 0) {
        std::uint8_t block[kBlock] = {};
        std::memcpy(block, in + whole, rest);
        std::memcpy(out + whole, block, kBlock);
    }
}

// Lays records from `first` on into their padded places from `at`, until a
// stretch is laid out or the records end; gives the record after the last
// laid, and moves `at` past it. Its own function, so that the loop's state
// is its own rather than held across the caller's exception handling.
inline std::size_t LayStretch(std::uint8_t* out, const std::uint8_t* data,
                              const std::uint64_t* offsets, std::uint64_t* outOffsets,
                              std::size_t first, std::size_t count, std::uint64_t& at) noexcept {
    std::uint64_t place = at;
    const std::uint64_t end = place + kRecordStretch;
    std::size_t i = first;
    std::uint64_t start = offsets[i];
    while (i < count && place < end) {
        const std::uint64_t next = offsets[i + 1];
        const auto n = static_cast<std::size_t>(next - start);
        outOffsets[i] = place;
        LayBlocks(out + place, data + start, n);
        place += PaddedSize(n);
        start = next;
        ++i;
    }
    at = place;
    return i;
}

} // namespace detail

} // namespace velmorantix::host

#endif // VELMORANTIX_HAVE_CXX20
