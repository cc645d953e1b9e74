// The header-only host wrapper: loading, sharing the plugin, buffer sizing
// and the errors it turns result codes into.

#include "velmorantix/host.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/module_host.hpp"

namespace velmorantix::testing {
namespace {

using host::Error;

// Drives the wrapper against the real module, from loading it to encrypting, decrypting and
// Base64. A test opens a host::Module, takes a Cipher from it and compares results with fixed
// bytes or with a reference encryption. Failures are expected as host::Error, and ExpectError
// checks both the kind and a fragment of the message. Modules opened on the same path share one
// plugin within the process, which the sharing tests establish by comparing addresses, once in
// sequence and once from threads released together.
void ExpectError(const std::function<void()>& call, Error::Kind kind, const std::string& words) {
    try {
        call();
        // Recorded without throwing, so the handler below does not see it. An exception of another
        // type is not caught here and leaves the helper.
        ADD_FAILURE() << "no error; expected one saying: " << words;
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
        EXPECT_NE(std::string(e.what()).find(words), std::string::npos) << e.what();
    }
}

TEST(HostWrapper, LoadFailureCarriesTheLoadersMessage) {
    ExpectError([] { host::Module("/nonexistent/libvelmorantix.so.1"); }, Error::Kind::Load,
                "/nonexistent/libvelmorantix.so.1");
    // A real library without the factory.
#if defined(_WIN32)
    const char* const library = "kernel32.dll";
#else
    // This library loads, so the error has to come from looking up the factory, and its message
    // must name the missing symbol.
    const char* const library = "libm.so.6";
#endif
    // The braces are needed: host::Module(library); would declare a new variable called library
    // instead of constructing a temporary.
    ExpectError([&] { host::Module{library}; }, Error::Kind::Load, "CreatePlugin");
    ExpectError([] { host::Module(""); }, Error::Kind::Load, "the module's path is empty");
}

// The installed headers name the module file alike on every architecture;
// the build must give it that name.
TEST(HostWrapper, LooksForTheModuleByTheNameTheBuildGivesIt) {
    EXPECT_STREQ(host::kModuleFileName, VELMORANTIX_BUILT_MODULE_FILE_NAME);
}

// path() is where the file is, made absolute, also when it was named from
// the current folder.
TEST(HostWrapper, SaysWhichFileItLoaded) {
    namespace fs = std::filesystem;
    const fs::path module = VELMORANTIX_MODULE_PATH;
    const std::string absolute = host::Module(module.string()).path();
    const fs::path back = fs::current_path();
    fs::current_path(module.parent_path());
    const fs::path folder = fs::current_path();
    const std::string relative = host::Module((fs::path(".") / module.filename()).string()).path();
    fs::current_path(back);
    for (const std::string& path : {absolute, relative}) {
        EXPECT_TRUE(fs::path(path).is_absolute()) << path;
        EXPECT_TRUE(fs::equivalent(path, module)) << path;
    }
#if !defined(_WIN32)
    // As named, without the "./".
    EXPECT_EQ(absolute, module.string());
    EXPECT_EQ(relative, (folder / module.filename()).string());
#endif
}

TEST(HostWrapper, RoundTripsAndKnowsTheIdentity) {
    const host::Module module(VELMORANTIX_MODULE_PATH);
    EXPECT_EQ(module.name(), "Velmorantix");
    EXPECT_EQ(module.guid(), "29615389-7F1E-457b-BE24-EA04A507306E");
    EXPECT_EQ(module.version(), 257);
    host::Cipher cipher = module.cipher();
    const Bytes key = FromHex("0123456789abcdef");
    // The text is 24 bytes, exactly three blocks, so the ciphertext is 24 bytes too and no fill is
    // involved.
    const Bytes sealed = cipher.encrypt(FromText("Now is the time for all "), key);
    EXPECT_EQ(ToHex(sealed), "4423cffd32b387f360afc6b29777d640ead5b2268b93a057");
    const std::string text = cipher.base64Encode(sealed);
    const Bytes opened = cipher.decrypt(cipher.base64DecodeBytes(text), key);
    EXPECT_EQ(opened, FromText("Now is the time for all "));

    // The zero fill is dropped unless it is asked for.
    const Bytes sealedHello = cipher.encrypt("hello", "");
    // "hello" was filled with three zeros to reach 8 bytes. The default call strips them and
    // returns 5 bytes; passing true returns all 8.
    EXPECT_EQ(cipher.decrypt(sealedHello, Bytes{}), FromText("hello"));
    const Bytes padded = cipher.decrypt(sealedHello, Bytes{}, true);
    ASSERT_EQ(padded.size(), 8u);
    EXPECT_EQ(host::LengthWithoutZeroFill(padded), 5u);
    Bytes into(8);
    // The buffer has room for the whole block, while the return value counts only the bytes that
    // belong to the message: 5 without the fill, 8 with it.
    EXPECT_EQ(cipher.decryptInto(sealedHello, into, ""), 5u);
    EXPECT_EQ(cipher.decryptInto(sealedHello, into, "", true), 8u);
    // Compares the whole buffer, fill included, with what the allocating form returned.
    EXPECT_EQ(into, padded);
}

TEST(HostWrapper, ErrorsSayWhatWasWrong) {
    const host::Module module(VELMORANTIX_MODULE_PATH);
    const host::Cipher cipher = module.cipher();
    const Bytes key(8, 1);
    ExpectError([&] { cipher.encrypt(Bytes(8), Bytes(17)); }, Error::Kind::KeyTooLong,
                "key of 17 bytes is too long");
    ExpectError([&] { cipher.decrypt(Bytes(13), key); }, Error::Kind::NotWholeBlocks,
                "13 bytes is not a whole number of 8-byte blocks");
    Bytes small(8);
    // Too small is a kind of its own, with the room needed; too large is
    // the wrong buffer.
    ExpectError([&] { cipher.encryptInto(Bytes(9), small, key); }, Error::Kind::OutputTooSmall,
                "padded size");
    Bytes large(24);
    ExpectError([&] { cipher.encryptInto(Bytes(9), large, key); }, Error::Kind::Argument,
                "padded size");
    ExpectError([&] { (void)cipher.encryptor(Bytes(17)); }, Error::Kind::KeyTooLong,
                "key of 17 bytes is too long");
    ExpectError([&] { (void)cipher.base64Decode("QUJD RA=="); }, Error::Kind::InvalidBase64,
                "byte 0x20 at offset 4");
    ExpectError([] { (void)host::Cipher::CheckedPaddedSize(SIZE_MAX - 3); }, Error::Kind::TooLarge,
                "cannot be padded");
}

TEST(HostWrapper, EmptyInputGivesEmptyOutput) {
    const host::Module module(VELMORANTIX_MODULE_PATH);
    const host::Cipher cipher = module.cipher();
    EXPECT_TRUE(cipher.encrypt(Bytes{}, "key").empty());
    EXPECT_TRUE(cipher.encrypt("", "key").empty());
    EXPECT_TRUE(cipher.decrypt(Bytes{}, "key").empty());
    // An empty vector may have a null data pointer. These two calls have no result to compare; the
    // test passes if neither throws.
    Bytes none;
    cipher.encryptInto(Bytes{}, none, "key");
    cipher.decryptInto(Bytes{}, none, "key");
}

// Every kind of bytes a host holds, for data and for keys, gives the bytes
// a vector of std::uint8_t gives.
TEST(HostWrapper, TakesEveryByteType) {
    const host::Module module(VELMORANTIX_MODULE_PATH);
    const host::Cipher cipher = module.cipher();
    const std::string text = "sixteen byte msg";
    // The reference that the data and key variants below must reproduce.
    const Bytes expected = cipher.encrypt(FromText(text), FromText("key 1234"));

    std::array<std::uint8_t, 16> array{};
    std::memcpy(array.data(), text.data(), 16);
    std::vector<std::byte> bytes(16);
    std::memcpy(bytes.data(), text.data(), 16);
    std::vector<char> chars(text.begin(), text.end());
    std::vector<unsigned char> uchars(text.begin(), text.end());
    std::uint8_t cArray[16];
    std::memcpy(cArray, text.data(), 16);
    std::span<std::uint8_t> mutableSpan(array);
    std::span<const std::byte> byteSpan(bytes);

    // Literals and const char* end in a zero that must not count as data. The text is 16 bytes, so
    // counting it would make 17 and give 24 bytes of ciphertext instead of 16. The array and span
    // forms carry no terminator and rely on their size alone.
    const std::pair<const char*, Bytes> data[] = {
        {"std::array<uint8_t, 16>", cipher.encrypt(array, "key 1234")},
        {"const std::array", cipher.encrypt(std::as_const(array), "key 1234")},
        {"std::span<uint8_t>", cipher.encrypt(mutableSpan, "key 1234")},
        {"std::span<const std::byte>", cipher.encrypt(byteSpan, "key 1234")},
        {"std::vector<std::byte>", cipher.encrypt(bytes, "key 1234")},
        {"std::vector<char>", cipher.encrypt(chars, "key 1234")},
        {"std::vector<unsigned char>", cipher.encrypt(uchars, "key 1234")},
        {"uint8_t[16]", cipher.encrypt(cArray, "key 1234")},
        {"std::string", cipher.encrypt(text, "key 1234")},
        {"std::string_view", cipher.encrypt(std::string_view(text), "key 1234")},
        {"literal", cipher.encrypt("sixteen byte msg", "key 1234")},
        {"const char*", cipher.encrypt(text.c_str(), "key 1234")},
    };
    for (const auto& [what, sealed] : data) {
        EXPECT_EQ(ToHex(sealed), ToHex(expected)) << "data as " << what;
    }

    const std::string keyText = "key 1234";
    std::array<std::byte, 8> byteKey{};
    std::memcpy(byteKey.data(), keyText.data(), 8);
    const std::vector<char> charKey(keyText.begin(), keyText.end());
    // The data stays a std::string here and only the key's type varies, so a mismatch points at
    // the key's conversion.
    const std::pair<const char*, Bytes> keys[] = {
        {"std::array<std::byte, 8>", cipher.encrypt(text, byteKey)},
        {"std::vector<char>", cipher.encrypt(text, charKey)},
        {"std::string", cipher.encrypt(text, keyText)},
        {"std::string_view", cipher.encrypt(text, std::string_view(keyText))},
    };
    for (const auto& [what, sealed] : keys) {
        EXPECT_EQ(ToHex(sealed), ToHex(expected)) << "key as " << what;
    }

    // Outputs of every writable kind.
    std::array<std::byte, 16> intoBytes{};
    cipher.encryptInto(text, intoBytes, "key 1234");
    EXPECT_EQ(std::memcmp(intoBytes.data(), expected.data(), 16), 0);
    std::vector<char> intoChars(16);
    cipher.decryptInto(expected, intoChars, "key 1234");
    EXPECT_EQ(std::string(intoChars.begin(), intoChars.end()), text);
}

// Modules of one file in one process share the one plugin, and none of them
// ends it: a Cipher stays usable after the Module it came from is gone.
TEST(HostWrapper, ModulesShareThePluginAndNeverEndIt) {
    // Held by pointer so that it can be destroyed in the middle of the test while the others live
    // on.
    auto first = std::make_unique<host::Module>(VELMORANTIX_MODULE_PATH);
    const host::Module second(VELMORANTIX_MODULE_PATH);
    // Comparing addresses shows it is the same object, not merely an equal one.
    EXPECT_EQ(&first->plugin(), &second.plugin());
    const host::Cipher kept = first->cipher();
    first.reset();
    EXPECT_EQ(second.name(), "Velmorantix");
    // One byte is padded to a full block of 8.
    EXPECT_EQ(kept.encrypt("x", "k").size(), 8u);
    const host::Module copy = second;
    EXPECT_EQ(&copy.plugin(), &second.plugin());
}

// Threads that open the module at the same moment, each the first to do so
// in its eyes, get the one plugin and service. Run alone (as ctest does), the
// plugin is new here, so ThreadSanitizer sees the creation race if there is
// one.
TEST(HostWrapper, ThreadsOpeningAtOnceShareOnePlugin) {
    constexpr int kThreads = 8;
    // The count must equal the number of threads: with more, the waiting threads would never be
    // released.
    std::latch start(kThreads);
    // Sized before the threads start, so each writes its own element and nothing is reallocated
    // under another.
    std::vector<std::unique_ptr<host::Module>> opened(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value because the loop goes on changing it while the thread runs; the
        // rest is captured by reference and outlives the threads through the joins below.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            opened[static_cast<std::size_t>(i)] =
                std::make_unique<host::Module>(VELMORANTIX_MODULE_PATH);
            EXPECT_EQ(opened[static_cast<std::size_t>(i)]->version(), 257);
        });
    }
    // Joining makes each thread's write to opened visible here, so the checks below need no lock.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& module : opened) {
        // Asserted because the pointer is dereferenced on the next lines.
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(&module->plugin(), &opened.front()->plugin());
        EXPECT_EQ(module->cipher().encrypt("x", "k"), opened.front()->cipher().encrypt("x", "k"));
    }
}

TEST(HostWrapper, ZeroFillIsAtMostSevenBytes) {
    // Padding adds at most seven zeros, so no more than seven are taken off: eight zeros keep one
    // byte. Zeros before the last nonzero byte belong to the message, so a, 0, c and five zeros
    // keep 3. Bytes(8, 0) needs its parentheses; braces would make a two-byte vector.
    const std::pair<Bytes, std::size_t> cases[] = {
        {Bytes{}, 0},
        {Bytes{'a', 0, 0, 0, 0, 0, 0, 0}, 1},
        {Bytes(8, 0), 1},
        {Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 8},
        {Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 0}, 7},
        {Bytes{'a', 0, 'c', 0, 0, 0, 0, 0}, 3},
    };
    for (const auto& [plain, kept] : cases) {
        EXPECT_EQ(host::LengthWithoutZeroFill(plain), kept) << ToHex(plain);
    }
}

} // namespace
} // namespace velmorantix::testing
