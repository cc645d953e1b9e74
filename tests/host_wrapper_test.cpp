// The header-only host wrapper: loading, sharing the plugin, buffer sizing
// and the errors it turns result codes into.

#include "velmorantix/host.hpp"

#include <gtest/gtest.h>

#include "support/module_host.hpp"

namespace velmorantix::testing {
namespace {

using host::Error;

void ExpectError(const std::function<void()>& call, Error::Kind kind, const std::string& words) {
    try {
        call();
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
    const char* const library = "libm.so.6";
#endif
    ExpectError([&] { host::Module{library}; }, Error::Kind::Load, "CreatePlugin");
}

TEST(HostWrapper, RoundTripsAndKnowsTheIdentity) {
    host::Module module(VELMORANTIX_MODULE_PATH);
    EXPECT_EQ(module.name(), "Velmorantix");
    EXPECT_EQ(module.guid(), "29615389-7F1E-457b-BE24-EA04A507306E");
    EXPECT_EQ(module.version(), 257);
    host::Cipher cipher = module.cipher();
    const Bytes key = FromHex("0123456789abcdef");
    const Bytes sealed = cipher.encrypt(FromText("Now is the time for all "), key);
    EXPECT_EQ(ToHex(sealed), "4423cffd32b387f360afc6b29777d640ead5b2268b93a057");
    const std::string text = cipher.base64Encode(sealed);
    const Bytes opened = cipher.decrypt(cipher.base64DecodeBytes(text), key);
    EXPECT_EQ(opened, FromText("Now is the time for all "));

    const Bytes padded = cipher.decrypt(cipher.encrypt("hello", ""), Bytes{});
    ASSERT_EQ(padded.size(), 8u);
    EXPECT_EQ(host::LengthWithoutZeroFill(padded), 5u);
}

TEST(HostWrapper, ErrorsSayWhatWasWrong) {
    host::Module module(VELMORANTIX_MODULE_PATH);
    host::Cipher cipher = module.cipher();
    const Bytes key(8, 1);
    ExpectError([&] { cipher.encrypt(Bytes{}, key); }, Error::Kind::Argument, "empty");
    ExpectError([&] { cipher.encrypt(Bytes(8), Bytes(17)); }, Error::Kind::Argument,
                "key of 17 bytes is too long");
    ExpectError([&] { cipher.decrypt(Bytes(13), key); }, Error::Kind::Argument,
                "13 bytes is not a whole number of 8-byte blocks");
    ExpectError([&] { cipher.decrypt(Bytes{}, key); }, Error::Kind::Argument, "empty");
    Bytes small(8);
    ExpectError([&] { cipher.encryptInto(Bytes(9), small, key); }, Error::Kind::Argument,
                "padded size");
}

TEST(HostWrapper, ModulesOfOneFileShareThePluginSafely) {
    auto first = std::make_unique<host::Module>(VELMORANTIX_MODULE_PATH);
    host::Module second(VELMORANTIX_MODULE_PATH);
    EXPECT_EQ(&first->plugin(), &second.plugin());
    first.reset(); // must not release the plugin under the second
    EXPECT_EQ(second.name(), "Velmorantix");
    EXPECT_EQ(second.cipher().encrypt("x", "k").size(), 8u);

    host::Module moved = std::move(second);
    EXPECT_EQ(moved.version(), 257);
    ExpectError([&] { (void)second.name(); }, Error::Kind::Load,
                "moved"); // NOLINT(bugprone-use-after-move)
}

TEST(HostWrapper, ZeroFillIsAtMostSevenBytes) {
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
