// Records through the wrapper and the C interface give exactly the bytes of
// one call per record, and a faulty record fails the whole batch.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "support/module_host.hpp"
#include "velmorantix/host.hpp"
#include "velmorantix/velmorantix.h"

namespace velmorantix::testing {
namespace {

using host::Records;

// The lengths that matter: every length up to a few blocks, around a
// multiple of 8 and of 3 further on, and a long one.
std::vector<std::size_t> Lengths() {
    // Gives 45 lengths: 0 to 40, then four more. 64 is a multiple of 8, 63 of 3 and 65 of neither;
    // 1000 is 125 whole blocks of 8 but leaves one byte over in groups of 3.
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 40; ++n) {
        lengths.push_back(n);
    }
    lengths.insert(lengths.end(), {63, 64, 65, 1000});
    return lengths;
}

// Lays the parts end to end and notes where each one ends. Only ends are pushed, so this counts on
// a new Records already holding the leading 0: parts of 3 and 5 bytes give the offsets 0, 3, 8. An
// empty part repeats the offset before it.
Records Join(const std::vector<Bytes>& parts) {
    Records joined;
    for (const Bytes& part : parts) {
        joined.data.insert(joined.data.end(), part.begin(), part.end());
        joined.offsets.push_back(joined.data.size());
    }
    return joined;
}

// The way back from Join: copies each record out by its offsets, so that comparing with a vector
// of single-call results checks the boundaries between records as well as the bytes.
std::vector<Bytes> Split(const Records& records) {
    std::vector<Bytes> parts;
    for (std::size_t i = 0; i < records.size(); ++i) {
        parts.emplace_back(records[i].begin(), records[i].end());
    }
    return parts;
}

// Takes the generator by reference, so that successive records differ while a fixed seed in the
// test gives the same ones on each run.
Bytes Random(std::size_t n, std::mt19937& rng) {
    Bytes bytes(n);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(rng());
    }
    // Some records end in zero bytes, which a dropped fill takes too.
    if (n > 2 && n % 5 == 0) {
        // With n = 5, 10, 40 or 1000 the last two bytes become zero. The 40-byte record is the
        // telling one: it is whole blocks with no fill, yet its own last bytes look like fill.
        bytes[n - 1] = 0;
        bytes[n - 2] = 0;
    }
    return bytes;
}

// The C interface's form: a size query, then the call.
template <typename Call> Records ThroughC(std::size_t count, Call&& call) {
    // Runs a C call twice, first with no buffer to learn the room, then with a buffer of that
    // size. The checks are EXPECT, not ASSERT, because a function that returns a value cannot use
    // ASSERT. Use it for batches that give some output: with room 0 the vector's pointer may be
    // null, and the second call would then be another size query.
    std::size_t room = 0;
    EXPECT_EQ(call(nullptr, 0, nullptr, &room), VELMORANTIX_OK) << velmorantix_last_error();
    Records out;
    out.data.resize(room);
    out.offsets.resize(count + 1);
    std::size_t n = 0;
    EXPECT_EQ(call(out.data.data(), out.data.size(), out.offsets.data(), &n), VELMORANTIX_OK)
        << velmorantix_last_error();
    // The second call's length is the one that counts. The buffer is cut to it, and the last
    // output offset must agree with it, or Split would read records that do not match the data.
    out.data.resize(n);
    EXPECT_EQ(out.offsets.back(), n);
    return out;
}

// Opens the same module twice, through the wrapper and through the C interface, so that a test can
// hold the results of one against the other.
class RecordsTest : public ::testing::Test {
protected:
    // ASSERT here keeps the test body from running when the module cannot be opened, since the C
    // calls below all need c_.
    void SetUp() override {
        ASSERT_EQ(velmorantix_open(VELMORANTIX_MODULE_PATH, &c_), VELMORANTIX_OK)
            << velmorantix_last_error();
    }
    void TearDown() override { velmorantix_close(c_); }

    const host::Module module_{VELMORANTIX_MODULE_PATH};
    // Must stay declared after module_: members are initialized in the order of their declaration,
    // and this one is made from the module.
    const host::Cipher cipher_ = module_.cipher();
    velmorantix_module* c_ = nullptr;
};

// The expected bytes come from the wrapper's single calls, one per record. Then each batch form,
// from the wrapper (joined data or a vector of records) and from C, must give those same bytes
// once split again.
TEST_F(RecordsTest, EachRecordIsItsOwnCallInEveryForm) {
    std::mt19937 rng(7);
    std::vector<Bytes> plain;
    for (const std::size_t n : Lengths()) {
        plain.push_back(Random(n, rng));
    }
    // Records in a shuffled order, so neighbours differ in length.
    std::shuffle(plain.begin(), plain.end(), rng);
    const Records joined = Join(plain);
    const std::size_t count = plain.size();

    // The two keys have 8 and 16 bytes, and the trace name follows from that length. The loop
    // variable is a std::string so that size() and data() are at hand for the C calls.
    for (const std::string key : {"8 bytes!", "sixteen bytes ok"}) {
        SCOPED_TRACE(key.size() == 8 ? "single" : "triple");
        // opened has the zero fill dropped and kept still has it. Neither is compared with plain:
        // a 5-byte record seals to 8 bytes, so kept has three more bytes than plain, and opened
        // may have fewer when the record itself ends in zeros.
        std::vector<Bytes> sealed, opened, kept;
        for (const Bytes& p : plain) {
            sealed.push_back(cipher_.encrypt(p, key));
            opened.push_back(cipher_.decrypt(sealed.back(), key));
            kept.push_back(cipher_.decrypt(sealed.back(), key, true));
        }
        // The input for the decrypting batches. Its offsets differ from those of joined, because
        // each ciphertext is filled up to whole blocks: records of 5, 8 and 0 bytes take 8, 8 and
        // 0 here.
        const Records sealedJoined = Join(sealed);

        EXPECT_EQ(Split(cipher_.encryptRecords(joined.data, joined.offsets, key)), sealed);
        EXPECT_EQ(Split(cipher_.encryptRecords(plain, key)), sealed);
        EXPECT_EQ(Split(cipher_.decryptRecords(sealedJoined.data, sealedJoined.offsets, key)),
                  opened);
        EXPECT_EQ(Split(cipher_.decryptRecords(sealed, key, true)), kept);

        EXPECT_EQ(Split(ThroughC(
                      count,
                      [&](void* out, std::size_t room, std::uint64_t* offsets, std::size_t* n) {
                          return velmorantix_encrypt_records(
                              c_, joined.data.data(), joined.offsets.data(), count, key.data(),
                              key.size(), out, room, offsets, n);
                      })),
                  sealed);
        // The C interface takes the choice as an int: 0 drops the fill, 1 keeps it, and the
        // expected list is picked to match.
        for (const int keep : {0, 1}) {
            EXPECT_EQ(Split(ThroughC(
                          count,
                          [&](void* out, std::size_t room, std::uint64_t* offsets, std::size_t* n) {
                              return velmorantix_decrypt_records(
                                  c_, sealedJoined.data.data(), sealedJoined.offsets.data(), count,
                                  key.data(), key.size(), keep, out, room, offsets, n);
                          })),
                      keep != 0 ? kept : opened);
        }
    }

    // The texts are held as Bytes rather than strings, so that Join and Split serve for them as
    // they do for the binary records.
    std::vector<Bytes> texts;
    for (const Bytes& p : plain) {
        const std::string text = cipher_.base64Encode(p);
        texts.emplace_back(text.begin(), text.end());
    }
    const Records textJoined = Join(texts);
    EXPECT_EQ(Split(cipher_.base64EncodeRecords(joined.data, joined.offsets)), texts);
    EXPECT_EQ(
        Split(ThroughC(count,
                       [&](void* out, std::size_t room, std::uint64_t* offsets, std::size_t* n) {
                           return velmorantix_base64_encode_records(
                               c_, joined.data.data(), joined.offsets.data(), count,
                               static_cast<char*>(out), room, offsets, n);
                       })),
        texts);
    // The texts come straight from the encoder, so strict and lenient decoding must both give back
    // plain, through the joined form, the vector form and C.
    for (const auto mode : {host::Base64Mode::Strict, host::Base64Mode::Lenient}) {
        EXPECT_EQ(Split(cipher_.base64DecodeRecords(textJoined.data, textJoined.offsets, mode)),
                  plain);
        EXPECT_EQ(Split(cipher_.base64DecodeRecords(texts, mode)), plain);
        // The strict and lenient C functions take the same arguments, so one pointer and one
        // lambda cover both.
        const auto decode = mode == host::Base64Mode::Strict
                                ? velmorantix_base64_decode_records
                                : velmorantix_base64_decode_records_lenient;
        EXPECT_EQ(Split(ThroughC(
                      count,
                      [&](void* out, std::size_t room, std::uint64_t* offsets, std::size_t* n) {
                          return decode(c_, reinterpret_cast<const char*>(textJoined.data.data()),
                                        textJoined.offsets.data(), count, out, room, offsets, n);
                      })),
                  plain);
    }
}

// Records that are all whole blocks go through the cipher as one run, not
// laid out one by one; the run may start anywhere in the data (a slice of a
// column) and be longer than what the cipher takes at a time.
TEST_F(RecordsTest, WholeBlockRecordsFromAnywhereInTheData) {
    std::mt19937 rng(11);
    std::vector<Bytes> plain;
    // Each length is a multiple of 8, so no record needs fill. 70000 is 8750 blocks and goes
    // beyond 64 KiB (65536 bytes) by itself; the zeros put an empty record inside the run and
    // another near its end.
    for (const std::size_t n : {8, 0, 16, 64, 1000, 8, 70000, 0, 24}) {
        plain.push_back(Random(n, rng));
    }
    Records joined = Join(plain);
    // A prefix that is no record of the batch: the offsets start past it.
    const Bytes prefix = Random(13, rng);
    // 13 is no multiple of 8, so the first record, and with it the whole run, starts off any block
    // boundary of the buffer.
    joined.data.insert(joined.data.begin(), prefix.begin(), prefix.end());
    // The first offset moves too, so the lengths stay the same: 0, 8, 8, 24 become 13, 21, 21, 37.
    // Code that took the first offset for 0 would read the prefix as record data.
    for (std::uint64_t& offset : joined.offsets) {
        offset += prefix.size();
    }
    const std::size_t count = plain.size();
    for (const std::string key : {"8 bytes!", "sixteen bytes ok"}) {
        SCOPED_TRACE(key.size() == 8 ? "single" : "triple");
        std::vector<Bytes> sealed;
        for (const Bytes& p : plain) {
            sealed.push_back(cipher_.encrypt(p, key));
        }
        EXPECT_EQ(Split(cipher_.encryptRecords(joined.data, joined.offsets, key)), sealed);
        EXPECT_EQ(Split(ThroughC(
                      count,
                      [&](void* out, std::size_t room, std::uint64_t* offsets, std::size_t* n) {
                          return velmorantix_encrypt_records(
                              c_, joined.data.data(), joined.offsets.data(), count, key.data(),
                              key.size(), out, room, offsets, n);
                      })),
                  sealed);
        // Whole blocks gain no fill, so the ciphertexts have the lengths of the plaintexts, and
        // the same prefix makes a slice of them as well.
        Records sealedJoined = Join(sealed);
        sealedJoined.data.insert(sealedJoined.data.begin(), prefix.begin(), prefix.end());
        for (std::uint64_t& offset : sealedJoined.offsets) {
            offset += prefix.size();
        }
        // The fill is kept here, because the records of 1000 and 70000 bytes end in two zero
        // bytes. Dropping the fill would take those as well, and the result would no longer equal
        // plain.
        EXPECT_EQ(Split(cipher_.decryptRecords(sealedJoined.data, sealedJoined.offsets, key, true)),
                  plain);
    }
}

// Texts as hosts meet them: wrapped, unpadded, with CR LF; strict records
// read them as one strict call each, lenient ones exactly as the module.
TEST_F(RecordsTest, Base64TextsDecodeAsOneCallEach) {
    // Several of these end without padding, and once joined the next text follows at once.
    // Decoding has to stop at the record's own offset: "QUJDRA" is followed by more letters that
    // would otherwise be read as part of it.
    const std::vector<std::string> strict = {
        "QUJD", "QUJDRA==", "QUJDRA", "QUJDRA=\n=", "QUJD\r\nRA==\n", "", "\n", "QQ", "QU\r\nJD"};
    const std::vector<std::string> lenient = {"QUJD RA==", "QQ==QUJD", "QUJD=RUY", "Q",
                                              "QUJDR",     "",         "*",        "QUJD\nRA"};
    for (const auto mode : {host::Base64Mode::Strict, host::Base64Mode::Lenient}) {
        const auto& texts = mode == host::Base64Mode::Strict ? strict : lenient;
        std::vector<Bytes> expected;
        for (const std::string& text : texts) {
            // The single call sets the expected bytes, so the strict list may hold only texts that
            // strict decoding accepts. A text it refuses belongs in the lenient list or in the
            // tests of faulty records.
            expected.push_back(cipher_.base64DecodeBytes(text, mode));
        }
        EXPECT_EQ(Split(cipher_.base64DecodeRecords(texts, mode)), expected);
    }
}

TEST_F(RecordsTest, EmptyBatchesAndEmptyRecords) {
    // An empty batch may be given as no records or as no offsets at all. Either way the result is
    // zero records, and its offsets are a single 0, not an empty list.
    const std::vector<Bytes> none;
    EXPECT_EQ(cipher_.encryptRecords(none, "key").size(), 0u);
    EXPECT_EQ(cipher_.encryptRecords(host::ByteView(), host::Offsets(), "key").offsets,
              std::vector<std::uint64_t>{0});
    // Three empty records are not the same as no records: they give four offsets, all 0, and no
    // data.
    const std::vector<Bytes> empties(3);
    const Records sealed = cipher_.encryptRecords(empties, "key");
    EXPECT_EQ(sealed.offsets, (std::vector<std::uint64_t>{0, 0, 0, 0}));
    EXPECT_EQ(Split(cipher_.base64EncodeRecords(empties)), empties);

    // Starts at 99 so that the zero checked afterwards must have been written by the call.
    std::size_t n = 99;
    EXPECT_EQ(velmorantix_encrypt_records(c_, nullptr, nullptr, 0, "k", 1, nullptr, 0, nullptr, &n),
              VELMORANTIX_OK);
    EXPECT_EQ(n, 0u);
    std::uint64_t offsets = 7;
    const std::uint64_t zero = 0;
    // A batch of no records with one offset. The output pointer only has to be non-null, to make
    // this a call and not a size query; its room is 0, so it may name the same variable as the
    // output offsets without the two overlapping. The 7 in that variable must become 0.
    EXPECT_EQ(
        velmorantix_decrypt_records(c_, nullptr, &zero, 0, "k", 1, 0, &offsets, 0, &offsets, &n),
        VELMORANTIX_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(offsets, 0u);
}

// A faulty record at the start, in the middle or at the end fails the batch
// with its index, and the output is left as it was.
TEST_F(RecordsTest, AFaultyRecordFailsTheBatchAndNamesIt) {
    // Says which of the five records is spoiled; the name only serves the trace.
    struct Fault {
        const char* name;
        std::size_t at;
    };
    for (const Fault fault : {Fault{"start", 0}, Fault{"middle", 2}, Fault{"end", 4}}) {
        SCOPED_TRACE(fault.name);
        std::vector<Bytes> sealed(5, cipher_.encrypt("a record", "key"));
        // "a record" is 8 bytes and seals to one block, so losing a byte leaves 7, which is not
        // whole blocks. With the fault at 2 the joined offsets are 0, 8, 16, 23, 31, 39: they rise
        // as they should, and only the length of record 2 is wrong.
        sealed[fault.at].pop_back();
        const Records joined = Join(sealed);
        // The index in the message counts from 0, as the loop's fault.at does.
        const std::string index = "record " + std::to_string(fault.at) + ": ";
        try {
            (void)cipher_.decryptRecords(joined.data, joined.offsets, "key");
            ADD_FAILURE() << "decrypted";
        } catch (const host::Error& e) {
            EXPECT_EQ(e.kind(), host::Error::Kind::NotWholeBlocks);
            EXPECT_NE(std::string(e.what()).find(index + "ciphertext of 7 bytes"),
                      std::string::npos)
                << e.what();
        }
        // The 0xAA bytes, the 77s and the 99 are marks: a call that wrote anything before finding
        // the fault would disturb them. The room of 64 is more than the batch needs, so the error
        // can only be about the record and not about a short buffer.
        Bytes out(64, 0xAA);
        std::vector<std::uint64_t> outOffsets(6, 77);
        std::size_t n = 99;
        EXPECT_EQ(velmorantix_decrypt_records(c_, joined.data.data(), joined.offsets.data(), 5,
                                              "key", 3, 0, out.data(), out.size(),
                                              outOffsets.data(), &n),
                  VELMORANTIX_ERROR_NOT_WHOLE_BLOCKS);
        EXPECT_NE(std::string(velmorantix_last_error()).find(index), std::string::npos);
        EXPECT_EQ(out, Bytes(64, 0xAA));
        EXPECT_EQ(outOffsets, std::vector<std::uint64_t>(6, 77));

        std::vector<std::string> texts(5, "QUJD");
        // The space stands at byte 2 of its own text, and the message must count from there. With
        // the fault at 4 it is byte 18 of the joined data, yet the offset told is still 2.
        texts[fault.at] = "QU D";
        std::vector<Bytes> textBytes;
        for (const std::string& text : texts) {
            textBytes.emplace_back(text.begin(), text.end());
        }
        const Records textJoined = Join(textBytes);
        EXPECT_EQ(velmorantix_base64_decode_records(
                      c_, reinterpret_cast<const char*>(textJoined.data.data()),
                      textJoined.offsets.data(), 5, out.data(), out.size(), outOffsets.data(), &n),
                  VELMORANTIX_ERROR_INVALID_BASE64);
        EXPECT_NE(std::string(velmorantix_last_error())
                      .find(index + "invalid Base64 text: byte "
                                    "0x20 at offset 2"),
                  std::string::npos)
            << velmorantix_last_error();
        EXPECT_EQ(out, Bytes(64, 0xAA));
    }
}

// The C calls check the records as they write and size the output only
// when the room is short or asked for: a faulty record is still told
// first on every path, and short room still gives the room needed, with
// nothing written.
TEST_F(RecordsTest, TheRoomIsToldOnlyOnceTheRecordsHavePassed) {
    const std::vector<Bytes> sealed(5, cipher_.encrypt("a record", "key"));
    const std::vector<std::string> texts(5, "QUJD");
    using Call = std::function<velmorantix_result(const Records&, std::size_t, void*, std::size_t,
                                                  std::uint64_t*, std::size_t*)>;
    // One C call with what it takes to test it: make builds the input with a fault at a given
    // index, needed is the exact output for five good records, and fault is the result expected
    // for a bad one. The room needed is 5 times 8 = 40 bytes for decryption and 5 times 3 = 15 for
    // the texts "QUJD".
    struct Form {
        const char* name;
        Records (*make)(const std::vector<Bytes>&, const std::vector<std::string>&, std::size_t);
        Call call;
        std::size_t needed;
        velmorantix_result fault;
    };
    const auto decryptInput = [](const std::vector<Bytes>& records, const std::vector<std::string>&,
                                 std::size_t at) {
        std::vector<Bytes> copy = records;
        // An index past the last record spoils nothing, which is how kNoFault gives a good batch
        // through the same function.
        if (at < copy.size()) {
            copy[at].pop_back();
        }
        return Join(copy);
    };
    const auto decodeInput = [](const std::vector<Bytes>&, const std::vector<std::string>& records,
                                std::size_t at) {
        std::vector<Bytes> copy;
        for (const std::string& text : records) {
            copy.emplace_back(text.begin(), text.end());
        }
        if (at < copy.size()) {
            // Turns "QUJD" into "QU D", which strict decoding refuses; the length stays 4, so the
            // offsets do not change.
            copy[at][2] = ' ';
        }
        return Join(copy);
    };
    const Form forms[] = {
        {"decrypt", decryptInput,
         [this](const Records& in, std::size_t count, void* out, std::size_t room,
                std::uint64_t* outOffsets, std::size_t* n) {
             return velmorantix_decrypt_records(c_, in.data.data(), in.offsets.data(), count, "key",
                                                3, 0, out, room, outOffsets, n);
         },
         40, VELMORANTIX_ERROR_NOT_WHOLE_BLOCKS},
        {"strict Base64", decodeInput,
         [this](const Records& in, std::size_t count, void* out, std::size_t room,
                std::uint64_t* outOffsets, std::size_t* n) {
             return velmorantix_base64_decode_records(
                 c_, reinterpret_cast<const char*>(in.data.data()), in.offsets.data(), count, out,
                 room, outOffsets, n);
         },
         15, VELMORANTIX_ERROR_INVALID_BASE64},
    };
    // One past the last index of the five records, so neither input builder finds a record to
    // spoil. It has to grow with the batch if more records are added.
    constexpr std::size_t kNoFault = 5;
    for (const Form& form : forms) {
        for (const std::size_t at : {std::size_t{0}, std::size_t{2}, std::size_t{4}, kNoFault}) {
            // A size query, short room, the room exactly.
            for (const std::size_t room : {std::size_t{0}, form.needed - 1, form.needed}) {
                SCOPED_TRACE(std::string(form.name) + ", fault at " + std::to_string(at) +
                             ", room " + std::to_string(room));
                const Records in = form.make(sealed, texts, at);
                Bytes out(64, 0xAA);
                std::vector<std::uint64_t> outOffsets(6, 77);
                std::size_t n = 99;
                // Room 0 goes with a null buffer and so asks for the size. The short room is one
                // byte less than needed, 39 or 14, the closest a buffer can come to being large
                // enough.
                const velmorantix_result result =
                    form.call(in, 5, room == 0 ? nullptr : out.data(), room, outOffsets.data(), &n);
                // The fault comes first whatever the room: a size query and a call with short room
                // must also name the record, rather than give a size for a batch that cannot
                // succeed.
                if (at != kNoFault) {
                    EXPECT_EQ(result, form.fault);
                    EXPECT_NE(std::string(velmorantix_last_error())
                                  .find("record " + std::to_string(at) + ": "),
                              std::string::npos)
                        << velmorantix_last_error();
                } else if (room == form.needed) {
                    EXPECT_EQ(result, VELMORANTIX_OK);
                    EXPECT_EQ(n, form.needed);
                    // The one case in which the output is written, so the checks below for
                    // untouched buffers must be skipped.
                    continue;
                } else {
                    // With good records, short room is an error and a size query is not, but both
                    // must report the full size in n so that the host can allocate and call again.
                    EXPECT_EQ(result,
                              room == 0 ? VELMORANTIX_OK : VELMORANTIX_ERROR_BUFFER_TOO_SMALL);
                    EXPECT_EQ(n, form.needed);
                }
                EXPECT_EQ(out, Bytes(64, 0xAA));
                EXPECT_EQ(outOffsets, std::vector<std::uint64_t>(6, 77));
            }
        }
    }
}

// The data is 16 bytes. The first list goes back from 8 to 4, the second ends at 24, past the
// data, and the third starts past it already, though its record has a plausible length of 4. All
// must be refused before a length is worked out, since 4 - 8 in unsigned numbers wraps to a huge
// value.
TEST_F(RecordsTest, OffsetsThatDecreaseOrRunPastTheDataAreRefused) {
    const Bytes data(16);
    for (const std::vector<std::uint64_t>& offsets :
         {std::vector<std::uint64_t>{0, 8, 4}, {0, 8, 24}, {20, 24}}) {
        try {
            (void)cipher_.encryptRecords(data, offsets, "k");
            ADD_FAILURE() << "accepted";
        } catch (const host::Error& e) {
            EXPECT_EQ(e.kind(), host::Error::Kind::BadOffsets) << e.what();
        }
    }
    // In C the last offset says how long the data is; one that decreases is
    // refused, by the size query too.
    const std::vector<std::uint64_t> decreasing = {0, 8, 4};
    std::size_t n = 0;
    EXPECT_EQ(velmorantix_encrypt_records(c_, data.data(), decreasing.data(), 2, "k", 1, nullptr, 0,
                                          nullptr, &n),
              VELMORANTIX_ERROR_BAD_OFFSETS);
    Bytes out(64);
    std::vector<std::uint64_t> outOffsets(3);
    EXPECT_EQ(velmorantix_decrypt_records(c_, data.data(), decreasing.data(), 2, "k", 1, 0,
                                          out.data(), out.size(), outOffsets.data(), &n),
              VELMORANTIX_ERROR_BAD_OFFSETS);
    // The message names the place in the list and the value there: offset 2 is 4, less than the 8
    // before it.
    EXPECT_NE(std::string(velmorantix_last_error()).find("offset 2 (4) is less than"),
              std::string::npos);
}

// The C records calls as one shape: data, offsets, count, then the output,
// its room, its offsets and its length; the key and the mode are bound.
using CRecordCall =
    std::function<velmorantix_result(const void*, const std::uint64_t*, std::size_t, void*,
                                     std::size_t, std::uint64_t*, std::size_t*)>;

struct CRecordForm {
    const char* name;
    CRecordCall call;
};

// The order is part of the contract: the overlap test picks forms by their place, 0 for encrypt up
// to 5 for the lenient decode, so a new form belongs at the end. Each lambda copies the key, so
// the forms outlive the string passed in, but the module is only a pointer and has to stay open
// while they are used.
std::vector<CRecordForm> CRecordForms(velmorantix_module* c, const std::string& key) {
    return {
        {"encrypt",
         [c, key](const void* data, const std::uint64_t* offsets, std::size_t count, void* out,
                  std::size_t room, std::uint64_t* outOffsets, std::size_t* n) {
             return velmorantix_encrypt_records(c, data, offsets, count, key.data(), key.size(),
                                                out, room, outOffsets, n);
         }},
        {"decrypt",
         [c, key](const void* data, const std::uint64_t* offsets, std::size_t count, void* out,
                  std::size_t room, std::uint64_t* outOffsets, std::size_t* n) {
             return velmorantix_decrypt_records(c, data, offsets, count, key.data(), key.size(), 0,
                                                out, room, outOffsets, n);
         }},
        {"decrypt keeping the fill",
         [c, key](const void* data, const std::uint64_t* offsets, std::size_t count, void* out,
                  std::size_t room, std::uint64_t* outOffsets, std::size_t* n) {
             return velmorantix_decrypt_records(c, data, offsets, count, key.data(), key.size(), 1,
                                                out, room, outOffsets, n);
         }},
        {"Base64 encode",
         [c](const void* data, const std::uint64_t* offsets, std::size_t count, void* out,
             std::size_t room, std::uint64_t* outOffsets, std::size_t* n) {
             return velmorantix_base64_encode_records(c, data, offsets, count,
                                                      static_cast<char*>(out), room, outOffsets, n);
         }},
        {"strict Base64 decode",
         [c](const void* data, const std::uint64_t* offsets, std::size_t count, void* out,
             std::size_t room, std::uint64_t* outOffsets, std::size_t* n) {
             return velmorantix_base64_decode_records(c, static_cast<const char*>(data), offsets,
                                                      count, out, room, outOffsets, n);
         }},
        {"lenient Base64 decode",
         [c](const void* data, const std::uint64_t* offsets, std::size_t count, void* out,
             std::size_t room, std::uint64_t* outOffsets, std::size_t* n) {
             return velmorantix_base64_decode_records_lenient(
                 c, static_cast<const char*>(data), offsets, count, out, room, outOffsets, n);
         }},
    };
}

// Empty records may come with no data at all (NULL, or an empty vector's
// null pointer); nothing of theirs reaches a libc call, which UBSan checks.
TEST_F(RecordsTest, EmptyRecordsWithNullDataReachNoLibcCall) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{3}}) {
        // One offset more than there are records, all 0, so each record is empty and the data's
        // length is 0.
        const std::vector<std::uint64_t> offsets(count + 1, 0);
        for (const CRecordForm& form : CRecordForms(c_, "k")) {
            SCOPED_TRACE(std::string(form.name) + ", " + std::to_string(count) + " records");
            std::size_t n = 99;
            // The size query, with no output offsets either: they may be left out when only the
            // length is asked for.
            EXPECT_EQ(form.call(nullptr, offsets.data(), count, nullptr, 0, nullptr, &n),
                      VELMORANTIX_OK)
                << velmorantix_last_error();
            EXPECT_EQ(n, 0u);
            // A real byte behind a room of 0. It makes the pointer non-null, so that this is a
            // call that writes the offsets, and it would show a write past the room.
            std::uint8_t out = 0xAA;
            std::vector<std::uint64_t> outOffsets(count + 1, 77);
            n = 99;
            EXPECT_EQ(form.call(nullptr, offsets.data(), count, &out, 0, outOffsets.data(), &n),
                      VELMORANTIX_OK)
                << velmorantix_last_error();
            EXPECT_EQ(n, 0u);
            EXPECT_EQ(outOffsets, offsets);
            EXPECT_EQ(out, 0xAA);
        }
        for (const auto mode : {host::Base64Mode::Strict, host::Base64Mode::Lenient}) {
            EXPECT_EQ(cipher_.base64DecodeRecords(host::ByteView(), offsets, mode).offsets,
                      offsets);
        }
        EXPECT_EQ(cipher_.encryptRecords(host::ByteView(), offsets, "k").offsets, offsets);
        EXPECT_EQ(cipher_.decryptRecords(host::ByteView(), offsets, "k").offsets, offsets);
        EXPECT_EQ(cipher_.base64EncodeRecords(host::ByteView(), offsets).offsets, offsets);
    }
    // No offsets at all are no records: out_offsets[0] is still written.
    // Data is NULL only when empty: the last offset says how long it is.
    const std::uint64_t past = 54;
    for (const CRecordForm& form : CRecordForms(c_, "k")) {
        SCOPED_TRACE(form.name);
        std::uint8_t out = 0xAA;
        std::uint64_t outOffset = 77;
        std::size_t n = 99;
        EXPECT_EQ(form.call(nullptr, nullptr, 0, &out, 1, &outOffset, &n), VELMORANTIX_OK);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(outOffset, 0u);
        EXPECT_EQ(form.call(nullptr, &past, 0, &out, 1, &outOffset, &n),
                  VELMORANTIX_ERROR_NULL_ARGUMENT);
    }
}

// A count whose count + 1 offsets no array can hold (SIZE_MAX wraps
// count + 1 to none) is refused by the size query and the call alike,
// before any offset is read; so is output that a size_t cannot count.
TEST_F(RecordsTest, CountsAndSizesPastASizeAreTooLarge) {
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    const Bytes data(24, 0x41);
    // Offsets of a real, short array: a call that believed the count would
    // read past it (ASan says so).
    const std::vector<std::uint64_t> offsets = {0, 8, 16, 24};
    // SIZE_MAX plus one wraps to 0 offsets. SIZE_MAX / 8 is the least count whose offsets overflow
    // in bytes: with a 64-bit size_t it is 2^61 - 1, so 2^61 offsets of 8 bytes make 2^64, which
    // wraps to 0 as well.
    for (const std::size_t count : {kMax, kMax - 1, kMax / 8}) {
        for (const CRecordForm& form : CRecordForms(c_, "k")) {
            for (const bool query : {true, false}) {
                SCOPED_TRACE(std::string(form.name) + ", count " + std::to_string(count) +
                             (query ? ", size query" : ", call"));
                Bytes out(64, 0xAA);
                std::vector<std::uint64_t> outOffsets(4, 77);
                std::size_t n = 99;
                EXPECT_EQ(form.call(data.data(), offsets.data(), count,
                                    query ? nullptr : out.data(), out.size(), outOffsets.data(),
                                    &n),
                          VELMORANTIX_ERROR_TOO_LARGE);
                // No length is told for a refused count, so the host must look at the result
                // before it uses n.
                EXPECT_EQ(n, 99u);
                EXPECT_EQ(out, Bytes(64, 0xAA));
                EXPECT_EQ(outOffsets, std::vector<std::uint64_t>(4, 77));
            }
        }
    }

    // Sizes: fills past the largest offset; a length past a 32-bit size_t.
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
    constexpr bool kNarrow = sizeof(std::size_t) < sizeof(std::uint64_t);
    // Sizes are worked out from the offsets alone, so lengths near the top of 64 bits can be tried
    // without any such data in memory.
    struct Size {
        const char* name;
        std::vector<std::uint64_t> offsets;
        std::size_t (*size)(host::Offsets);
        bool tooLarge;
    };
    // A length of 2^64 - 1 filled up to a multiple of 8 would be 2^64, one past the top; in Base64
    // it grows by a third. The 4 GiB sizes fit a 64-bit size_t and are too large only for a 32-bit
    // one. The last list starts at 8, so its size is the difference and not the last offset.
    const Size sizes[] = {
        {"encrypted, fill past the top", {0, kTop}, host::Cipher::EncryptedRecordsSize, true},
        {"Base64, past the top", {0, kTop}, host::Cipher::Base64EncodedRecordsSize, true},
        {"decrypted, 4 GiB",
         {0, std::uint64_t{1} << 32},
         host::Cipher::DecryptedRecordsSize,
         kNarrow},
        {"encrypted, 4 GiB",
         {8, (std::uint64_t{1} << 32) + 8},
         host::Cipher::EncryptedRecordsSize,
         kNarrow},
    };
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name);
        if (size.tooLarge) {
            try {
                (void)size.size(size.offsets);
                ADD_FAILURE() << "sized";
            } catch (const host::Error& e) {
                EXPECT_EQ(e.kind(), host::Error::Kind::TooLarge) << e.what();
            }
        } else {
            // 4 GiB is whole blocks, so encryption adds no fill and both sizes equal the plain
            // difference of the offsets.
            EXPECT_EQ(size.size(size.offsets), size.offsets[1] - size.offsets[0]);
        }
    }
    // In C the last offset is the data's length, which a size_t must count.
    if (kNarrow) {
        const std::vector<std::uint64_t> far = {0, std::uint64_t{1} << 32};
        for (const CRecordForm& form : CRecordForms(c_, "k")) {
            SCOPED_TRACE(form.name);
            std::size_t n = 99;
            EXPECT_EQ(form.call(data.data(), far.data(), 1, nullptr, 0, nullptr, &n),
                      VELMORANTIX_ERROR_TOO_LARGE);
            EXPECT_EQ(n, 99u);
        }
    }
}

// Output that overlaps the input gives exactly the bytes of separate
// buffers, however it lies: in place, a little or a stretch before or
// after, its offsets over the input offsets too. Each form has records of
// the lengths that matter to it (fills of every size, whole blocks only,
// Base64 of every tail).
TEST_F(RecordsTest, OutputOverlappingTheInputIsExact) {
    const std::string key = "sixteen bytes ok";
    std::mt19937 rng(23);
    std::vector<Bytes> mixed;
    // The short neighbours make the overlap hard. Encrypted in place, the 1-byte record becomes 8
    // bytes and covers the 7-byte record after it before that one has been read, so writing front
    // to back without care would lose it.
    for (const std::size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 3, 0, 24, 70, 5}) {
        mixed.push_back(Random(n, rng));
    }
    std::vector<Bytes> whole;
    for (const std::size_t n : {8, 16, 0, 8, 64, 24}) {
        whole.push_back(Random(n, rng));
    }
    std::vector<Bytes> sealed, texts;
    for (const Bytes& record : mixed) {
        sealed.push_back(cipher_.encrypt(record, key));
        const std::string text = cipher_.base64Encode(record);
        texts.emplace_back(text.begin(), text.end());
    }
    texts.push_back(FromText("QUJD\nRA"));
    // Lenient decoding refuses nothing: texts strict decoding would refuse.
    std::vector<Bytes> lenientTexts = texts;
    lenientTexts.push_back(FromText("Q"));
    lenientTexts.push_back(FromText("QU*D"));
    // A stretch of the whole-buffer calls is 64 KiB: this one goes beyond.
    const Bytes longer = Random(70000, rng);
    // The long ciphertext is followed by two short ones, of 16 and 24 bytes, so records after the
    // long one are checked too.
    std::vector<Bytes> sealedLong = {cipher_.encrypt(longer, key), sealed[4], sealed[7]};

    // One kind of call, tested in its C form and its wrapper form against one, which handles a
    // single record with separate buffers and so sets the expected bytes.
    struct Form {
        const char* name;
        std::vector<Bytes> records;
        std::size_t c; // its place in CRecordForms
        std::function<Bytes(const Bytes&)> one;
        // The wrapper's Into form: gives the bytes written.
        std::function<std::size_t(host::ByteView, host::Offsets, std::span<std::uint8_t>,
                                  std::span<std::uint64_t>)>
            into;
    };
    // The bytes written are read from the last output offset, which is the end of the last record;
    // the decrypting and decoding forms return the length themselves.
    const auto encryptInto = [&](host::ByteView data, host::Offsets offsets,
                                 std::span<std::uint8_t> out, std::span<std::uint64_t> outOffsets) {
        cipher_.encryptRecordsInto(data, offsets, key, out, outOffsets);
        return static_cast<std::size_t>(outOffsets.back());
    };
    const auto decryptInto = [&](bool keep) {
        // keep is copied, because it is a parameter that is gone once the outer lambda returns.
        // The key and the cipher are held by reference and live until the end of the test.
        return [&, keep](host::ByteView data, host::Offsets offsets, std::span<std::uint8_t> out,
                         std::span<std::uint64_t> outOffsets) {
            return cipher_.decryptRecordsInto(data, offsets, key, out, outOffsets, keep);
        };
    };
    const auto decodeInto = [&](host::Base64Mode mode) {
        return [&, mode](host::ByteView data, host::Offsets offsets, std::span<std::uint8_t> out,
                         std::span<std::uint64_t> outOffsets) {
            return cipher_.base64DecodeRecordsInto(data, offsets, out, outOffsets, mode);
        };
    };
    const Form forms[] = {
        {"encrypt, fills of every size", mixed, 0,
         [&](const Bytes& r) { return cipher_.encrypt(r, key); }, encryptInto},
        {"encrypt, whole blocks", whole, 0, [&](const Bytes& r) { return cipher_.encrypt(r, key); },
         encryptInto},
        {"encrypt, past a stretch",
         {longer, mixed[1], mixed[4]},
         0,
         [&](const Bytes& r) { return cipher_.encrypt(r, key); },
         encryptInto},
        {"decrypt", sealed, 1, [&](const Bytes& r) { return cipher_.decrypt(r, key); },
         decryptInto(false)},
        {"decrypt, past a stretch", sealedLong, 1,
         [&](const Bytes& r) { return cipher_.decrypt(r, key); }, decryptInto(false)},
        {"decrypt keeping the fill", sealed, 2,
         [&](const Bytes& r) { return cipher_.decrypt(r, key, true); }, decryptInto(true)},
        {"Base64 encode", mixed, 3,
         [&](const Bytes& r) {
             const std::string text = cipher_.base64Encode(r);
             return Bytes(text.begin(), text.end());
         },
         [&](host::ByteView data, host::Offsets offsets, std::span<std::uint8_t> out,
             std::span<std::uint64_t> outOffsets) {
             cipher_.base64EncodeRecordsInto(data, offsets, out, outOffsets);
             return static_cast<std::size_t>(outOffsets.back());
         }},
        {"strict Base64 decode", texts, 4,
         [&](const Bytes& r) { return cipher_.base64DecodeBytes(std::string(r.begin(), r.end())); },
         decodeInto(host::Base64Mode::Strict)},
        {"lenient Base64 decode", lenientTexts, 5,
         [&](const Bytes& r) {
             return cipher_.base64DecodeBytes(std::string(r.begin(), r.end()),
                                              host::Base64Mode::Lenient);
         },
         decodeInto(host::Base64Mode::Lenient)},
    };
    const std::vector<CRecordForm> c = CRecordForms(c_, key);
    // Where the output starts, from the first record's start.
    const std::ptrdiff_t shifts[] = {-200, -24, -17, -9, -8, -2, -1, 0, 1, 2, 7, 8, 9, 17, 24, 200};
    for (const Form& form : forms) {
        std::vector<Bytes> expected;
        for (const Bytes& record : form.records) {
            expected.push_back(form.one(record));
        }
        // Built before any overlapping call and kept apart, since those calls overwrite their own
        // input. Its offsets start at 0 even though the input's start at 5.
        const Records wanted = Join(expected);
        Records input = Join(form.records);
        // A first offset past the data's start: the records are a slice.
        constexpr std::size_t kSkip = 5;
        input.data.insert(input.data.begin(), kSkip, 0x5A);
        for (std::uint64_t& offset : input.offsets) {
            offset += kSkip;
        }
        const std::size_t count = form.records.size();
        std::size_t room = 0;
        ASSERT_EQ(c[form.c].call(input.data.data(), input.offsets.data(), count, nullptr, 0,
                                 nullptr, &room),
                  VELMORANTIX_OK);
        // Wide enough for the largest shift. At -200 the output starts at 256 + 5 - 200 = 61,
        // still inside the arena; at 200 it ends at 461 plus the room, below the arena's 512 plus
        // input and room. A larger shift needs a larger margin.
        constexpr std::size_t kMargin = 256;
        for (const std::ptrdiff_t shift : shifts) {
            // The output offsets: apart, over the input offsets, or one
            // entry below or above them.
            for (const std::ptrdiff_t offsetsShift :
                 {std::ptrdiff_t{-1}, std::ptrdiff_t{0}, std::ptrdiff_t{1}, std::ptrdiff_t{1000}}) {
                for (const bool wrapper : {false, true}) {
                    SCOPED_TRACE(std::string(form.name) + ", shift " + std::to_string(shift) +
                                 ", output offsets shifted " + std::to_string(offsetsShift) +
                                 (wrapper ? ", wrapper" : ", C"));
                    // A fresh copy for each run, because the run before has written over its
                    // input.
                    Bytes arena(kMargin + input.data.size() + room + kMargin, 0xEE);
                    std::uint8_t* data = arena.data() + kMargin;
                    std::copy(input.data.begin(), input.data.end(), data);
                    std::uint8_t* out = data + kSkip + shift;
                    // Laid out for the four shifts: the input offsets start count + 1 entries in,
                    // so -1 stays inside the arena, and output offsets 1000 entries further on end
                    // exactly at its end. The batches have at most 16 records, so 1000 lies well
                    // apart from the input offsets.
                    std::vector<std::uint64_t> offsetArena(2 * (count + 1) + 1000, 0);
                    std::uint64_t* offsets = offsetArena.data() + (count + 1);
                    std::copy(input.offsets.begin(), input.offsets.end(), offsets);
                    std::uint64_t* outOffsets = offsets + offsetsShift;
                    std::size_t n = 99;
                    if (wrapper) {
                        // The wrapper is given the data's length as well, with the unused bytes at
                        // the front included; in C the last offset tells it.
                        n = form.into({data, input.data.size()}, {offsets, count + 1}, {out, room},
                                      {outOffsets, count + 1});
                    } else {
                        ASSERT_EQ(c[form.c].call(data, offsets, count, out, room, outOffsets, &n),
                                  VELMORANTIX_OK)
                            << velmorantix_last_error();
                    }
                    // ASSERT, because the next line builds a vector of n bytes from out, and a
                    // wrong n could read outside the arena.
                    ASSERT_EQ(n, wanted.data.size());
                    EXPECT_EQ(Bytes(out, out + n), wanted.data);
                    EXPECT_EQ(std::vector<std::uint64_t>(outOffsets, outOffsets + count + 1),
                              wanted.offsets);
                }
            }
        }
    }
}

// The two outputs of a records call cannot share memory: no order of
// writing gives both. That is refused, with nothing written.
TEST_F(RecordsTest, OutputsOverlappingEachOtherAreRefused) {
    const std::vector<Bytes> sealed(3, cipher_.encrypt("a record", "key"));
    const Records input = Join(sealed);
    for (const CRecordForm& form : CRecordForms(c_, "key")) {
        SCOPED_TRACE(form.name);
        // The output offsets at the start, the middle or the end of out.
        for (const std::size_t at : {0, 8, 40}) {
            // A vector of 64-bit values, so that the output offsets are aligned at byte 0, 8 or
            // 40. Its 128 bytes hold the furthest case, four offsets from byte 40 to 72.
            std::vector<std::uint64_t> arena(16, 77);
            auto* out = reinterpret_cast<std::uint8_t*>(arena.data());
            std::size_t n = 99;
            // The whole room counts, not just the bytes needed. Encryption needs 24 of the 48
            // bytes, so offsets at byte 40 would lie clear of its output, yet they are still
            // inside the room and the call is refused.
            EXPECT_EQ(form.call(input.data.data(), input.offsets.data(), 3, out, 48,
                                reinterpret_cast<std::uint64_t*>(out + at), &n),
                      VELMORANTIX_ERROR_OVERLAP);
            EXPECT_EQ(n, 99u);
            EXPECT_EQ(arena, std::vector<std::uint64_t>(16, 77));
        }
    }
    Bytes out(64);
    try {
        // The wrapper must refuse the same thing: its four offsets take bytes 16 to 48 of the
        // 64-byte output. The cast only makes the overlap.
        cipher_.encryptRecordsInto(input.data, input.offsets, "key", out,
                                   {reinterpret_cast<std::uint64_t*>(out.data() + 16), 4});
        ADD_FAILURE() << "encrypted";
    } catch (const host::Error& e) {
        EXPECT_EQ(e.kind(), host::Error::Kind::Overlap) << e.what();
    }
}

} // namespace
} // namespace velmorantix::testing
