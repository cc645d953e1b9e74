// Fuzzes the C interface (libvelmorantix-host): the records calls and the
// whole-buffer ones, with random counts (those that wrap too), offsets,
// lengths, keys, NULL pointers and overlaps of every output with every
// input, all in one arena. Each records call is checked against one plain
// call per record on buffers of their own, and each plain call against
// itself on buffers of their own: the same code, the same bytes, and
// nothing written outside the output.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "velmorantix/velmorantix.h"

using velmorantix::fuzz::Reader;

namespace {

using Bytes = std::vector<std::uint8_t>;

velmorantix_module* Module() {
    static velmorantix_module* module = [] {
        velmorantix_module* opened = nullptr;
        FUZZ_CHECK(velmorantix_open(VELMORANTIX_MODULE_PATH, &opened) == VELMORANTIX_OK);
        return opened;
    }();
    return module;
}

enum Op {
    kEncryptRecords,
    kDecryptRecords,
    kEncodeRecords,
    kDecodeRecords,
    kDecodeRecordsLenient,
    kEncrypt,
    kDecrypt,
    kEncode,
    kDecode,
    kDecodeLenient,
    kOps
};

struct Key {
    const void* data;
    std::size_t length;
};

// One whole-buffer call: what every records call is checked against.
velmorantix_result Plain(Op op, const void* data, std::size_t length, Key key, int keep, void* out,
                         std::size_t room, std::size_t* outLength) {
    velmorantix_module* m = Module();
    switch (op) {
    case kEncryptRecords:
    case kEncrypt:
        return velmorantix_encrypt(m, data, length, key.data, key.length, out, room, outLength);
    case kDecryptRecords:
    case kDecrypt:
        return velmorantix_decrypt(m, data, length, key.data, key.length, keep, out, room,
                                   outLength);
    case kEncodeRecords:
    case kEncode:
        return velmorantix_base64_encode(m, data, length, static_cast<char*>(out), room, outLength);
    case kDecodeRecords:
    case kDecode:
        return velmorantix_base64_decode(m, static_cast<const char*>(data), length, out, room,
                                         outLength);
    default:
        return velmorantix_base64_decode_lenient(m, static_cast<const char*>(data), length, out,
                                                 room, outLength);
    }
}

velmorantix_result Batch(Op op, const void* data, const std::uint64_t* offsets, std::size_t count,
                         Key key, int keep, void* out, std::size_t room, std::uint64_t* outOffsets,
                         std::size_t* outLength) {
    velmorantix_module* m = Module();
    switch (op) {
    case kEncryptRecords:
        return velmorantix_encrypt_records(m, data, offsets, count, key.data, key.length, out, room,
                                           outOffsets, outLength);
    case kDecryptRecords:
        return velmorantix_decrypt_records(m, data, offsets, count, key.data, key.length, keep, out,
                                           room, outOffsets, outLength);
    case kEncodeRecords:
        return velmorantix_base64_encode_records(m, data, offsets, count, static_cast<char*>(out),
                                                 room, outOffsets, outLength);
    case kDecodeRecords:
        return velmorantix_base64_decode_records(m, static_cast<const char*>(data), offsets, count,
                                                 out, room, outOffsets, outLength);
    default:
        return velmorantix_base64_decode_records_lenient(m, static_cast<const char*>(data), offsets,
                                                         count, out, room, outOffsets, outLength);
    }
}

bool UsesKey(Op op) {
    return op == kEncryptRecords || op == kDecryptRecords || op == kEncrypt || op == kDecrypt;
}

// A plain call on buffers of its own: its result, the room its size query
// gives and, on success, its output.
struct Answer {
    velmorantix_result result = VELMORANTIX_OK;
    std::size_t room = 0;
    Bytes out;
};

Answer PlainAlone(Op op, const Bytes& in, Key key, int keep) {
    Answer a;
    // An empty input goes as an empty vector's pointer, often NULL.
    a.result = Plain(op, in.data(), in.size(), key, keep, nullptr, 0, &a.room);
    if (a.result != VELMORANTIX_OK) {
        return a;
    }
    a.out.resize(a.room + 1);
    std::size_t n = 0;
    a.result = Plain(op, in.data(), in.size(), key, keep, a.out.data(), a.room, &n);
    FUZZ_CHECK(a.result == VELMORANTIX_OK && n <= a.room);
    a.out.resize(n);
    return a;
}

// The arena every buffer of a call lies in, as words so that offsets may lie
// anywhere in it too.
constexpr std::size_t kWords = 4096;
constexpr std::size_t kArenaBytes = kWords * 8;

struct Arena {
    std::vector<std::uint64_t> words = std::vector<std::uint64_t>(kWords, 0xEEEEEEEEEEEEEEEEu);
    std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(words.data()); }
    Bytes Snapshot() { return {bytes(), bytes() + kArenaBytes}; }
};

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A record's text: mostly what an encoder writes (now and then with a line
// break or without its padding), else any characters.
Bytes Text(Reader& r) {
    const std::uint8_t how = r.Byte();
    if (how % 4 == 0) {
        Bytes text(r.Byte() % 24);
        const char extra[] = "=\n\r *";
        for (auto& c : text) {
            const std::uint8_t b = r.Byte();
            c = static_cast<std::uint8_t>(b < 64 ? kAlphabet[b] : extra[b % 5]);
        }
        return text;
    }
    const Bytes plain = r.Take((how / 4) % 40);
    Answer encoded = PlainAlone(kEncode, plain, {}, 0);
    FUZZ_CHECK(encoded.result == VELMORANTIX_OK);
    if (how & 0x40) {
        while (!encoded.out.empty() && encoded.out.back() == '=') {
            encoded.out.pop_back();
        }
    }
    if ((how & 0x80) != 0 && !encoded.out.empty()) {
        encoded.out.insert(encoded.out.begin() + r.Byte() % encoded.out.size(), '\n');
    }
    return encoded.out;
}

// A record's bytes: for decrypting mostly whole blocks.
Bytes Record(Reader& r, Op op) {
    if (op == kDecodeRecords || op == kDecodeRecordsLenient || op == kDecode ||
        op == kDecodeLenient) {
        return Text(r);
    }
    const std::uint8_t b = r.Byte();
    std::size_t n = b % 72;
    if ((op == kDecryptRecords || op == kDecrypt) && b < 240) {
        n = n / 8 * 8;
    }
    return r.Take(n);
}

// An output that lies apart, or at a shift from start (a little, or some
// way).
std::size_t OutputPlace(Reader& r, std::size_t start) {
    const std::uint8_t how = r.Byte();
    if (how < 48) {
        return 20480 + how % 8;
    }
    const long shift =
        how < 160 ? static_cast<long>(how % 64) - 32 : (static_cast<long>(r.Byte()) - 128) * 16;
    return static_cast<std::size_t>(static_cast<long>(start) + shift);
}

// The room given: exactly what is needed, a little short, or more.
std::size_t Room(Reader& r, std::size_t needed) {
    const std::uint8_t how = r.Byte();
    if (how < 160) {
        return needed;
    }
    if (how < 208) {
        return needed > how % 9 ? needed - how % 9 : 0;
    }
    return needed + how % 97;
}

// Whether the arena outside [from, to) is as it was.
bool UnchangedOutside(const Bytes& before, Arena& arena, std::size_t from, std::size_t to) {
    const std::uint8_t* now = arena.bytes();
    return std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(from), now) &&
           std::equal(before.begin() + static_cast<std::ptrdiff_t>(to), before.end(), now + to);
}

bool Overlap(std::size_t a, std::size_t an, std::size_t b, std::size_t bn) {
    return an != 0 && bn != 0 && a < b + bn && b < a + an;
}

void FuzzPlain(Reader& r, Op op, Key key, int keep) {
    Arena arena;
    const Bytes message = Record(r, op);
    const std::uint8_t nulls = r.Byte();
    const std::size_t dataPos = 8192 + r.Byte() % 16;
    std::copy(message.begin(), message.end(), arena.bytes() + dataPos);
    const void* data = (nulls & 1) != 0 ? nullptr : arena.bytes() + dataPos;

    // The same call on buffers of its own (with the same NULL, if any).
    const Bytes copy = message;
    std::size_t room = 0;
    const velmorantix_result queried = Plain(op, data == nullptr ? nullptr : copy.data(),
                                             copy.size(), key, keep, nullptr, 0, &room);
    const bool query = (nulls & 2) != 0;
    std::size_t* const noLength = nullptr;
    const bool lengthNull = (nulls & 0x0C) == 0x0C;
    const std::size_t capacity = Room(r, room);
    const std::size_t outPos = OutputPlace(r, dataPos);
    if (outPos + capacity + 1 > kArenaBytes) {
        return;
    }
    Bytes alone(capacity + 1, 0xEE);
    std::size_t aloneLength = 77;
    const velmorantix_result expected =
        Plain(op, data == nullptr ? nullptr : copy.data(), copy.size(), key, keep,
              query ? nullptr : alone.data(), capacity, lengthNull ? noLength : &aloneLength);

    const Bytes before = arena.Snapshot();
    std::size_t length = 77;
    const velmorantix_result got =
        Plain(op, data, message.size(), key, keep, query ? nullptr : arena.bytes() + outPos,
              capacity, lengthNull ? noLength : &length);
    FUZZ_CHECK(got == expected);
    FUZZ_CHECK(length == aloneLength);
    if (got != VELMORANTIX_OK || query) {
        FUZZ_CHECK(arena.Snapshot() == before);
        return;
    }
    FUZZ_CHECK(std::equal(alone.begin(), alone.begin() + static_cast<std::ptrdiff_t>(length),
                          arena.bytes() + outPos));
    // What it writes: the room its size query gives; lenient decoding only
    // what it decodes.
    const std::size_t written = op == kDecodeLenient ? length : room;
    FUZZ_CHECK(queried == VELMORANTIX_OK && written <= capacity);
    FUZZ_CHECK(UnchangedOutside(before, arena, outPos, outPos + written));
}

void FuzzRecords(Reader& r, Op op, Key key, int keep) {
    Arena arena;
    const std::size_t count = r.Byte() % 17;
    std::vector<Bytes> records(count);
    for (Bytes& record : records) {
        record = Record(r, op);
    }
    // The records laid out after a prefix that is none of them.
    const std::size_t skip = r.Byte() % 8;
    std::vector<std::uint64_t> offsets = {skip};
    for (const Bytes& record : records) {
        offsets.push_back(offsets.back() + record.size());
    }
    const std::size_t dataPos = 8192 + r.Byte() % 16;
    std::uint8_t* data = arena.bytes() + dataPos;
    for (std::size_t i = 0; i < count; ++i) {
        std::copy(records[i].begin(), records[i].end(), data + offsets[i]);
    }
    const std::uint8_t faults = r.Byte();
    // Now and then an offset set to anything: the call must refuse offsets
    // that decrease before it reads a record; others must stay in the data.
    if ((faults & 0x10) != 0) {
        const std::size_t at = r.Byte() % (count + 1);
        const std::uint64_t was = offsets[at];
        offsets[at] = r.Byte() < 128 ? r.Byte() : (std::uint64_t{r.Byte()} << 56) | r.Byte();
        if (std::is_sorted(offsets.begin(), offsets.end()) && offsets[count] > 2048) {
            offsets[at] = was;
        }
    }

    // The output: apart or at a shift from the first record.
    const std::size_t outPos = OutputPlace(r, dataPos + skip);
    // The offsets: apart, or where the output goes.
    const std::uint8_t offsetsHow = r.Byte();
    std::size_t offsetsWord = 512 + offsetsHow % 4;
    if (offsetsHow >= 200) {
        offsetsWord = (outPos + 7) / 8 + offsetsHow % 8;
    }
    // The output offsets: apart, over the offsets, next to them, over the
    // data or over the output (refused).
    const std::uint8_t outOffsetsHow = r.Byte();
    std::size_t outOffsetsWord = 3584;
    if (outOffsetsHow >= 96 && outOffsetsHow < 160) {
        outOffsetsWord = offsetsWord;
    } else if (outOffsetsHow >= 160 && outOffsetsHow < 208) {
        outOffsetsWord = offsetsWord + outOffsetsHow % 7 - 3;
    } else if (outOffsetsHow >= 208 && outOffsetsHow < 240) {
        outOffsetsWord = dataPos / 8 + outOffsetsHow % 8;
    } else if (outOffsetsHow >= 240) {
        outOffsetsWord = outPos / 8 + outOffsetsHow % 4;
    }
    if (offsetsWord + count + 1 > kWords || outOffsetsWord + count + 1 > kWords) {
        return;
    }
    std::copy(offsets.begin(), offsets.end(), arena.words.data() + offsetsWord);

    // What the call reads, as it lies once everything is laid out (the
    // offsets may lie over the data).
    const bool sorted = std::is_sorted(offsets.begin(), offsets.end());
    std::vector<Bytes> input;
    if (sorted) {
        for (std::size_t i = 0; i < count; ++i) {
            input.emplace_back(data + offsets[i], data + offsets[i + 1]);
        }
    }

    // The faults the call may report (any of them, when there are
    // several), and what one plain call a record gives.
    std::vector<velmorantix_result> allowed;
    const bool badKey = UsesKey(op) && ((key.data == nullptr && key.length != 0) ||
                                        key.length > VELMORANTIX_MAX_KEY_LENGTH);
    if (badKey) {
        allowed.push_back(key.data == nullptr ? VELMORANTIX_ERROR_NULL_ARGUMENT
                                              : VELMORANTIX_ERROR_KEY_TOO_LONG);
    }
    std::size_t room = 0;
    Bytes wanted;
    std::vector<std::uint64_t> wantedOffsets = {0};
    for (const Bytes& record : input) {
        // With a bad key, the records' own faults are still looked for.
        const Answer a = PlainAlone(op, record, badKey ? Key{nullptr, 0} : key, keep);
        if (a.result != VELMORANTIX_OK) {
            allowed.push_back(a.result);
            break;
        }
        room += a.room;
        wanted.insert(wanted.end(), a.out.begin(), a.out.end());
        wantedOffsets.push_back(wanted.size());
    }
    if (!sorted) {
        allowed.push_back(VELMORANTIX_ERROR_BAD_OFFSETS);
    }
    if (offsets[count] > std::numeric_limits<std::size_t>::max()) {
        allowed.push_back(VELMORANTIX_ERROR_TOO_LARGE);
    }

    // The arguments, some of them NULL or a count that wraps.
    const void* dataArg = (faults & 1) != 0 ? nullptr : data;
    const std::uint64_t* offsetsArg = arena.words.data() + offsetsWord;
    if ((faults & 2) != 0) {
        offsetsArg = nullptr;
        if (count != 0) {
            allowed.push_back(VELMORANTIX_ERROR_NULL_ARGUMENT);
        }
    }
    if (dataArg == nullptr && offsetsArg != nullptr && offsets[count] != 0) {
        allowed.push_back(VELMORANTIX_ERROR_NULL_ARGUMENT);
    }
    std::size_t countArg = count;
    if ((faults & 0x60) == 0x60) {
        constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
        const std::uint8_t which = r.Byte();
        countArg = which < 128 ? kMax - which % 3 : kMax / 8 + which % 3;
        allowed.push_back(VELMORANTIX_ERROR_TOO_LARGE);
    }
    const bool query = (faults & 4) != 0;
    // NULL output offsets are allowed with the size query only.
    std::uint64_t* outOffsetsArg = arena.words.data() + outOffsetsWord;
    if ((faults & 8) != 0) {
        outOffsetsArg = nullptr;
        if (!query) {
            allowed.push_back(VELMORANTIX_ERROR_NULL_ARGUMENT);
        }
    }
    std::size_t* lengthArg = nullptr;
    std::size_t length = 77;
    if ((faults & 0x80) == 0 || r.Byte() >= 16) {
        lengthArg = &length;
    } else {
        allowed.push_back(VELMORANTIX_ERROR_NULL_ARGUMENT);
    }
    const bool hasFault = !allowed.empty();
    // The room the call needs and writes: what its size query gives;
    // lenient decoding needs only what it writes.
    const std::size_t needed = op == kDecodeRecordsLenient ? wanted.size() : room;
    const std::size_t capacity = Room(r, room);
    if (outPos + capacity > kArenaBytes) {
        return;
    }
    const bool outputsOverlap =
        outOffsetsArg != nullptr && Overlap(outPos, capacity, outOffsetsWord * 8, (count + 1) * 8);
    bool shortRoom = false;
    if (!query) {
        if (outputsOverlap) {
            allowed.push_back(VELMORANTIX_ERROR_OVERLAP);
        }
        shortRoom = capacity < needed;
    }

    const Bytes before = arena.Snapshot();
    const velmorantix_result got =
        Batch(op, dataArg, offsetsArg, countArg, key, keep,
              query ? nullptr : arena.bytes() + outPos, capacity, outOffsetsArg, lengthArg);
    if (!allowed.empty() || shortRoom) {
        FUZZ_CHECK(got != VELMORANTIX_OK);
        FUZZ_CHECK(arena.Snapshot() == before);
        if (got == VELMORANTIX_ERROR_BUFFER_TOO_SMALL) {
            // Short room is told only once the records have passed.
            FUZZ_CHECK(shortRoom && !hasFault);
            FUZZ_CHECK(length == room);
        } else {
            FUZZ_CHECK(std::find(allowed.begin(), allowed.end(), got) != allowed.end());
            FUZZ_CHECK(length == 77);
        }
        return;
    }
    if (got != VELMORANTIX_OK) {
        std::fprintf(stderr, "unexpected %s: %s\n", velmorantix_result_name(got),
                     velmorantix_last_error());
    }
    FUZZ_CHECK(got == VELMORANTIX_OK);
    if (query) {
        FUZZ_CHECK(length == room);
        FUZZ_CHECK(arena.Snapshot() == before);
        return;
    }
    FUZZ_CHECK(length == wanted.size());
    FUZZ_CHECK(std::equal(wanted.begin(), wanted.end(), arena.bytes() + outPos));
    FUZZ_CHECK(std::equal(wantedOffsets.begin(), wantedOffsets.end(),
                          arena.words.data() + outOffsetsWord));
    // Nothing is written outside the output and its offsets. Both lie in
    // the arena, the offsets after the output or before it.
    Bytes expectedArena = before;
    std::copy(arena.bytes() + outPos, arena.bytes() + outPos + needed,
              expectedArena.begin() + static_cast<std::ptrdiff_t>(outPos));
    std::copy(arena.bytes() + outOffsetsWord * 8, arena.bytes() + (outOffsetsWord + count + 1) * 8,
              expectedArena.begin() + static_cast<std::ptrdiff_t>(outOffsetsWord * 8));
    FUZZ_CHECK(arena.Snapshot() == expectedArena);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r(data, size);
    const auto op = static_cast<Op>(r.Byte() % kOps);
    // A key of 0 to 17 bytes (17 is one too many), sometimes NULL.
    const std::uint8_t keyHow = r.Byte();
    const Bytes keyBytes = r.Take(keyHow % 18);
    const Key key{(keyHow & 0x80) != 0 ? nullptr : keyBytes.data(), keyBytes.size()};
    const int keep = (keyHow & 0x40) != 0 ? 1 : 0;
    if (op < kEncrypt) {
        FuzzRecords(r, op, key, keep);
    } else {
        FuzzPlain(r, op, key, keep);
    }
    return 0;
}
