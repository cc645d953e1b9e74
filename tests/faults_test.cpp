// The same fault is the same result in every form of a call: the cases of
// interfaces/faults.txt through the C++ wrapper's whole-buffer calls, their
// Into forms and streams, its records calls and their Into forms, and the C
// interface's calls, size queries and streams. The Python package runs the
// same file (python/test_faults.py).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/module_host.hpp"
#include "velmorantix/host.hpp"
#include "velmorantix/velmorantix.h"

namespace velmorantix::testing {
namespace {

using host::Records;

// What a call gave: its result code's name and the particulars.
struct Outcome {
    // An Outcome built with {} is a success: OfCpp and OfC return one when nothing failed, and
    // FirstFault goes on to the next record while it sees this name.
    std::string result = "OK";
    // Absent is not the same as 0: a fault in the first record has index 0, while a fault that
    // names no record has none.
    std::optional<std::uint64_t> index;
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> needed;

    // All four members count, so a particular that is reported but not expected fails the
    // comparison just as a missing one does.
    bool operator==(const Outcome&) const = default;
};

// GoogleTest prints both sides of a failed EXPECT_EQ with this, for example "ERROR_OVERLAP index -
// offset - needed -", where "-" is an absent number as in the case file.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    const auto show = [&](const char* name, const std::optional<std::uint64_t>& n) {
        out << " " << name << " " << (n ? std::to_string(*n) : "-");
    };
    out << o.result;
    show("index", o.index);
    show("offset", o.offset);
    show("needed", o.needed);
    return out;
}

// Reads an optional decimal field, with "-" for none. std::stoull throws on a field that does not
// start with a number, so a mistyped case stops the test instead of passing as absent.
std::optional<std::uint64_t> Number(const std::string& field) {
    if (field == "-") {
        return std::nullopt;
    }
    return std::stoull(field);
}

// Text with \xNN escapes.
Bytes Text(const std::string& field) {
    Bytes out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // compare() cuts its range at the end of the field, so a lone backslash in the last place
        // is no match and is copied as it stands.
        if (field.compare(i, 2, "\\x") == 0) {
            out.push_back(
                static_cast<std::uint8_t>(std::stoi(field.substr(i + 2, 2), nullptr, 16)));
            // Three here and one from the loop's ++i step over the four characters of an escape:
            // in "a\x0Ab" the escape starts at 1, yields the byte 10, and the next turn reads the
            // "b" at 5.
            i += 3;
        } else {
            out.push_back(static_cast<std::uint8_t>(field[i]));
        }
    }
    return out;
}

// Splits at runs of white space, so doubled spaces make no empty words and an empty field gives an
// empty list.
std::vector<std::string> Words(const std::string& field) {
    std::istringstream in(field);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// One case of the file. ReadFaults fills it, and Forms asks its predicates which forms of the call
// are able to express the case.
struct Fault {
    int line = 0;
    std::string call;
    std::string key;
    std::vector<Bytes> records;
    Records joined; // the records end to end, with the offsets to use
    bool offsetsGiven = false;
    // Enough leaves the size to the test, Given takes it from roomGiven, and Overlap puts the
    // output offsets inside the output itself. Only Given uses roomGiven.
    enum class Room { Enough, Given, Overlap } room = Room::Enough;
    std::size_t roomGiven = 0;
    Outcome expected;

    // A prefix match, so that the lenient call counts as decoding too and its records are read as
    // text.
    bool decoding() const { return call.rfind("base64-decode", 0) == 0; }
    bool lenient() const { return call == "base64-decode-lenient"; }
    host::Base64Mode mode() const {
        return lenient() ? host::Base64Mode::Lenient : host::Base64Mode::Strict;
    }
    // There is one more offset than there are records, since each record lies between two
    // neighbours: offsets 0, 3, 5 are two records.
    std::size_t count() const { return joined.offsets.size() - 1; }
    // C is told the data ends at the last offset.
    bool withinData() const { return joined.offsets.back() <= joined.data.size(); }
    // The single calls take one record at a time, and a room only for one.
    bool single() const {
        // Offsets given in the case may divide the data otherwise than the list of records does,
        // and overlapping needs an array of output offsets, which a single call has not got. One
        // given room would not fit several calls either.
        return !offsetsGiven && room != Room::Overlap && (room == Room::Enough || count() == 1);
    }
    // What a single call is expected to give: the records call's fault, of
    // its record but not named by it.
    Outcome singleExpected() const {
        // The offset stays as it is, although a single call sees its record's bytes alone: a
        // fault's offset is therefore counted from the start of its record, not of the joined
        // data.
        Outcome o = expected;
        o.index.reset();
        return o;
    }
};

std::vector<Fault> ReadFaults() {
    // A file that cannot be opened gives no lines and so an empty list, which the test refuses
    // before its loop.
    std::ifstream file(VELMORANTIX_FAULT_CASES);
    std::vector<Fault> faults;
    std::string line;
    // The number goes up for skipped lines too, so a failure names the line an editor shows.
    for (int number = 1; std::getline(file, line); ++number) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> fields;
        // Cuts the line at each " | ". For "a | b" the bar is at 1, the first field is "a" and the
        // next starts at 4; there no bar is found, and substr cuts the huge length down to the
        // rest of the line.
        for (std::size_t from = 0;;) {
            const std::size_t bar = line.find(" | ", from);
            fields.push_back(line.substr(from, bar - from));
            if (bar == std::string::npos) {
                break;
            }
            from = bar + 3;
        }
        // The fields in order are call, key, records, offsets, room, result, index, offset and
        // needed. A line with another number of them fails the test, but the remaining cases still
        // run.
        if (fields.size() != 9) {
            ADD_FAILURE() << "faults.txt line " << number << " is not a case: " << line;
            continue;
        }
        Fault f;
        f.line = number;
        f.call = fields[0];
        f.key = fields[1] == "-" ? "" : fields[1];
        for (const std::string& word : Words(fields[2])) {
            // decoding() looks at the call's name, so f.call has to be set before this loop. Input
            // to decode is written as text with escapes, any other input as hex.
            f.records.push_back(f.decoding() ? Text(word) : FromHex(word));
            f.joined.data.insert(f.joined.data.end(), f.records.back().begin(),
                                 f.records.back().end());
            // The end of this record is the start of the next: records of 3 and 2 bytes append 3
            // and 5.
            f.joined.offsets.push_back(f.joined.data.size());
        }
        if (fields[3] != "-") {
            f.offsetsGiven = true;
            // The given list replaces the computed one whole, its first offset included, so that a
            // case can hold offsets that do not fit the data.
            f.joined.offsets.clear();
            for (const std::string& word : Words(fields[3])) {
                f.joined.offsets.push_back(std::stoull(word));
            }
        }
        if (fields[4] == "overlap") {
            f.room = Fault::Room::Overlap;
        } else if (fields[4] != "-") {
            f.room = Fault::Room::Given;
            f.roomGiven = std::stoul(fields[4]);
        }
        f.expected = {fields[5], Number(fields[6]), Number(fields[7]), Number(fields[8])};
        faults.push_back(std::move(f));
    }
    return faults;
}

// The C result code of each kind of the wrapper's Error, by its name.
const char* ResultName(host::Error::Kind kind) {
    // A kind not listed gets a text that is no result code's name, so it shows up as a mismatch in
    // the test.
    switch (kind) {
    case host::Error::Kind::KeyTooLong:
        return "ERROR_KEY_TOO_LONG";
    case host::Error::Kind::NotWholeBlocks:
        return "ERROR_NOT_WHOLE_BLOCKS";
    case host::Error::Kind::TooLarge:
        return "ERROR_TOO_LARGE";
    case host::Error::Kind::InvalidBase64:
        return "ERROR_INVALID_BASE64";
    case host::Error::Kind::BadOffsets:
        return "ERROR_BAD_OFFSETS";
    case host::Error::Kind::OutputTooSmall:
        return "ERROR_BUFFER_TOO_SMALL";
    case host::Error::Kind::Overlap:
        return "ERROR_OVERLAP";
    default:
        return "another kind";
    }
}

// What a C++ call gave.
Outcome OfCpp(const std::function<void()>& call) {
    // Only the wrapper's own Error becomes an Outcome. Any other exception passes through and
    // GoogleTest reports it as a failure.
    try {
        call();
        return {};
    } catch (const host::Error& e) {
        Outcome o{ResultName(e.kind()), e.index(), std::nullopt, std::nullopt};
        // The offset and the needed size are read only for the kind each belongs to. For other
        // kinds they stay absent, and the case must have "-" there.
        if (e.kind() == host::Error::Kind::InvalidBase64) {
            o.offset = e.offset();
        }
        if (e.kind() == host::Error::Kind::OutputTooSmall) {
            o.needed = e.needed();
        }
        return o;
    }
}

// What a C call gave, its particulars read from the last error's getters.
Outcome OfC(velmorantix_result result) {
    if (result == VELMORANTIX_OK) {
        return {};
    }
    // The getters below describe the last error, so it must be the one this result came from; OfC
    // has to run before another C call can replace it.
    EXPECT_EQ(velmorantix_last_error_result(), result);
    Outcome o{velmorantix_result_name(result), std::nullopt, std::nullopt, std::nullopt};
    std::uint64_t number = 0;
    if (velmorantix_last_error_index(&number) != 0) {
        o.index = number;
    }
    if (velmorantix_last_error_offset(&number) != 0) {
        o.offset = number;
    }
    // A variable of its own, because this getter writes a size_t, which on a 32-bit build is
    // narrower than the std::uint64_t the other two write.
    std::size_t needed = 0;
    if (velmorantix_last_error_needed(&needed) != 0) {
        o.needed = needed;
    }
    return o;
}

// The first record's fault among single calls of each record.
Outcome FirstFault(const Fault& f, const std::function<Outcome(const Bytes&)>& call) {
    // Stops at the first record that fails, which is the fault a records call over the same data
    // is expected to report. With no records the outcome is OK.
    for (const Bytes& record : f.records) {
        const Outcome o = call(record);
        if (o.result != "OK") {
            return o;
        }
    }
    return {};
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so Forms can rely on c_ being
        // open.
        ASSERT_EQ(velmorantix_open(VELMORANTIX_MODULE_PATH, &c_), VELMORANTIX_OK)
            << velmorantix_last_error();
    }
    void TearDown() override { velmorantix_close(c_); }

    // The output of a records call: enough room, the room given, or the
    // output offsets within out. Words, so the offsets are aligned.
    struct Output {
        // Owns the storage that out and offsets point into. Moving an Output keeps the spans good,
        // as the vector hands over its buffer; a copy's spans would still point into the original.
        std::vector<std::uint64_t> words;
        std::span<std::uint8_t> out;
        std::span<std::uint64_t> offsets;
    };
    static Output OutputFor(const Fault& f) {
        Output o;
        // Enough room is far more than is needed: 32 bytes of data get 8 * (32 + 64) = 768.
        const std::size_t room =
            f.room == Fault::Room::Given ? f.roomGiven : 8 * (f.joined.data.size() + 64);
        // The two extra words are for the last offset and for the part of a word that room / 8
        // drops. With a room of 20 and one record there are 2 + 1 + 2 = 5 words; the last two hold
        // the offsets from byte 24 on, clear of the 20 bytes of output.
        o.words.assign(room / 8 + f.count() + 2, 0);
        o.out = {reinterpret_cast<std::uint8_t*>(o.words.data()), room};
        // For an overlap the offsets take the first words, which are also where out begins.
        o.offsets = f.room == Fault::Room::Overlap ? std::span(o.words).first(f.count() + 1)
                                                   : std::span(o.words).last(f.count() + 1);
        return o;
    }

    // Each form of the call, by name, with what it gave.
    std::vector<std::pair<std::string, Outcome>> Forms(const Fault& f) const {
        std::vector<std::pair<std::string, Outcome>> got;
        const auto add = [&](const std::string& name, const Outcome& o) {
            got.emplace_back(name, o);
        };
        const Bytes key(f.key.begin(), f.key.end());
        const Records& in = f.joined;
        const std::size_t count = f.count();
        const bool c = f.withinData();
        const bool plain = f.room == Fault::Room::Enough;
        Output o = OutputFor(f);
        // The C calls write their output length here. It is not looked at, since only the outcomes
        // are compared.
        std::size_t n = 0;
        // A single call's room: enough, or the room given.
        const auto roomFor = [&](std::size_t enough) {
            return f.room == Fault::Room::Given ? f.roomGiven : enough;
        };

        if (f.call == "encrypt" || f.call == "decrypt") {
            const bool enc = f.call == "encrypt";
            if (f.single()) {
                const auto size = [&](const Bytes& r) {
                    // Encrypting pads, so its output size is worked out from the record's;
                    // decrypted data is no longer than its input, so the input's size is enough.
                    return roomFor(enc ? host::PaddedSize(r.size()) : r.size());
                };
                // These forms provide their own output and cannot be given a room, so they are
                // left out of cases about one.
                if (plain) {
                    add("C++", FirstFault(f, [&](const Bytes& r) {
                            return OfCpp([&] {
                                (void)(enc ? cipher_.encrypt(r, key) : cipher_.decrypt(r, key));
                            });
                        }));
                    add("C++ stream", FirstFault(f, [&](const Bytes& r) {
                            // The whole life of the stream is inside one OfCpp, so a fault counts
                            // the same whether it is thrown on creation, by update or by finish.
                            return OfCpp([&] {
                                if (enc) {
                                    host::Encryptor s = cipher_.encryptor(key);
                                    (void)s.update(r);
                                    (void)s.finish();
                                } else {
                                    host::Decryptor s = cipher_.decryptor(key);
                                    (void)s.update(r);
                                    (void)s.finish();
                                }
                            });
                        }));
                    add("C stream", FirstFault(f, [&](const Bytes& r) {
                            velmorantix_stream* s = nullptr;
                            velmorantix_result result =
                                enc ? velmorantix_encryptor_new(c_, key.data(), key.size(), &s)
                                    : velmorantix_decryptor_new(c_, key.data(), key.size(), 0, &s);
                            Bytes out(r.size() + 16);
                            // Each step runs only after a success, so result keeps the first
                            // failure. finish writes over update's output, which nothing reads.
                            if (result == VELMORANTIX_OK) {
                                result = velmorantix_stream_update(s, r.data(), r.size(),
                                                                   out.data(), out.size(), &n);
                            }
                            if (result == VELMORANTIX_OK) {
                                result = velmorantix_stream_finish(s, out.data(), out.size(), &n);
                            }
                            // The stream is freed before OfC reads the last error, so this call
                            // must leave that error as it was.
                            velmorantix_stream_free(s);
                            return OfC(result);
                        }));
                }
                add("C++ Into", FirstFault(f, [&](const Bytes& r) {
                        Bytes out(size(r));
                        return OfCpp([&] {
                            if (enc) {
                                cipher_.encryptInto(r, out, key);
                            } else {
                                (void)cipher_.decryptInto(r, out, key);
                            }
                        });
                    }));
                add("C", FirstFault(f, [&](const Bytes& r) {
                        // One byte more than the room stated to the call, so that out.data() is a
                        // real pointer even when the room is 0; a null output is what the size
                        // queries pass.
                        Bytes out(size(r) + 1);
                        return OfC(enc ? velmorantix_encrypt(c_, r.data(), r.size(), key.data(),
                                                             key.size(), out.data(), size(r), &n)
                                       : velmorantix_decrypt(c_, r.data(), r.size(), key.data(),
                                                             key.size(), 0, out.data(), size(r),
                                                             &n));
                    }));
            }
            if (plain) {
                add("C++ records", OfCpp([&] {
                        (void)(enc ? cipher_.encryptRecords(in.data, in.offsets, key)
                                   : cipher_.decryptRecords(in.data, in.offsets, key));
                    }));
            }
            add("C++ records Into", OfCpp([&] {
                    if (enc) {
                        cipher_.encryptRecordsInto(in.data, in.offsets, key, o.out, o.offsets);
                    } else {
                        (void)cipher_.decryptRecordsInto(in.data, in.offsets, key, o.out,
                                                         o.offsets);
                    }
                }));
            // The C records calls get the offsets but no length of the data, so offsets of 0 and
            // 20 over 16 bytes would let them read past its end. The C++ forms see the data's size
            // and run in every case.
            if (c) {
                const auto call = [&](void* out, std::size_t room, std::uint64_t* offsets) {
                    return enc ? velmorantix_encrypt_records(c_, in.data.data(), in.offsets.data(),
                                                             count, key.data(), key.size(), out,
                                                             room, offsets, &n)
                               : velmorantix_decrypt_records(c_, in.data.data(), in.offsets.data(),
                                                             count, key.data(), key.size(), 0, out,
                                                             room, offsets, &n);
                };
                // The query has no output, so it can only show faults of the input. Cases about
                // the room or an overlap are not for it.
                if (plain) {
                    add("C records size query", OfC(call(nullptr, 0, nullptr)));
                }
                add("C records", OfC(call(o.out.data(), o.out.size(), o.offsets.data())));
            }
        } else if (f.call == "base64-encode") {
            if (f.single()) {
                add("C", FirstFault(f, [&](const Bytes& r) {
                        const std::size_t room = roomFor(host::Base64EncodedSize(r.size()));
                        std::string text(room + 1, '\0');
                        return OfC(velmorantix_base64_encode(c_, r.data(), r.size(), text.data(),
                                                             room, &n));
                    }));
            }
            if (plain) {
                add("C++ records",
                    OfCpp([&] { (void)cipher_.base64EncodeRecords(in.data, in.offsets); }));
            }
            add("C++ records Into", OfCpp([&] {
                    cipher_.base64EncodeRecordsInto(in.data, in.offsets, o.out, o.offsets);
                }));
            if (c) {
                const auto call = [&](void* out, std::size_t room, std::uint64_t* offsets) {
                    return velmorantix_base64_encode_records(c_, in.data.data(), in.offsets.data(),
                                                             count, static_cast<char*>(out), room,
                                                             offsets, &n);
                };
                if (plain) {
                    add("C records size query", OfC(call(nullptr, 0, nullptr)));
                }
                add("C records", OfC(call(o.out.data(), o.out.size(), o.offsets.data())));
            }
        } else {
            // Whatever is not named by the branches above ends up here, so a new kind of call in
            // the case file needs a branch of its own.
            const host::Base64Mode mode = f.mode();
            // The C interface has a function for each mode where the wrapper takes an argument.
            // Picking them once lets strict and lenient cases share the code below.
            const auto decode =
                f.lenient() ? velmorantix_base64_decode_lenient : velmorantix_base64_decode;
            const auto decodeRecords = f.lenient() ? velmorantix_base64_decode_records_lenient
                                                   : velmorantix_base64_decode_records;
            const auto text = [](const Bytes& r) {
                return reinterpret_cast<const char*>(r.data());
            };
            if (f.single()) {
                if (plain) {
                    add("C++", FirstFault(f, [&](const Bytes& r) {
                            return OfCpp([&] {
                                (void)cipher_.base64Decode(std::string(r.begin(), r.end()), mode);
                            });
                        }));
                    // Asking for the size must find the same fault as decoding does, invalid text
                    // included, though nothing is written.
                    add("C size query", FirstFault(f, [&](const Bytes& r) {
                            return OfC(decode(c_, text(r), r.size(), nullptr, 0, &n));
                        }));
                }
                add("C", FirstFault(f, [&](const Bytes& r) {
                        // Four characters of Base64 make at most three bytes, so the text's own
                        // length is room enough.
                        const std::size_t room = roomFor(r.size());
                        Bytes out(room + 1);
                        return OfC(decode(c_, text(r), r.size(), out.data(), room, &n));
                    }));
            }
            if (plain) {
                add("C++ records",
                    OfCpp([&] { (void)cipher_.base64DecodeRecords(in.data, in.offsets, mode); }));
            }
            add("C++ records Into", OfCpp([&] {
                    (void)cipher_.base64DecodeRecordsInto(in.data, in.offsets, o.out, o.offsets,
                                                          mode);
                }));
            if (c) {
                const auto call = [&](void* out, std::size_t room, std::uint64_t* offsets) {
                    return decodeRecords(c_, text(in.data), in.offsets.data(), count, out, room,
                                         offsets, &n);
                };
                if (plain) {
                    add("C records size query", OfC(call(nullptr, 0, nullptr)));
                }
                add("C records", OfC(call(o.out.data(), o.out.size(), o.offsets.data())));
            }
        }
        return got;
    }

    // Members are initialised in the order they are declared, and cipher_ is made from module_, so
    // module_ has to stay first.
    const host::Module module_{VELMORANTIX_MODULE_PATH};
    const host::Cipher cipher_ = module_.cipher();
    velmorantix_module* c_ = nullptr;
};

TEST_F(Faults, EveryFormOfACallReportsTheSameFault) {
    const std::vector<Fault> faults = ReadFaults();
    ASSERT_FALSE(faults.empty());
    for (const Fault& f : faults) {
        SCOPED_TRACE("faults.txt line " + std::to_string(f.line));
        const auto forms = Forms(f);
        ASSERT_FALSE(forms.empty());
        for (const auto& [name, got] : forms) {
            // The form's name decides what is expected of it: "C records size query" must name the
            // record, "C size query" must not. A new records form needs "records" in its name.
            const bool records = name.find("records") != std::string::npos;
            EXPECT_EQ(got, records ? f.expected : f.singleExpected()) << name;
        }
    }
}

} // namespace
} // namespace velmorantix::testing
