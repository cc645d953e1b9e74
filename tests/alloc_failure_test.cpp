// Out of memory at every allocation the module makes: each call reports it
// as its interface says, lets no exception out, and leaks nothing.

#include <gtest/gtest.h>

#include <cstring>

#include "support/counting_allocator.hpp"
#include "support/module_host.hpp"

namespace velmorantix::testing {
namespace {

namespace alloc = allocator;

IBasePlugin* Create() {
    return ModuleHost::Instance().CreatePlugin();
}

class AllocationFailure : public ::testing::Test {
protected:
    void SetUp() override {
        ModuleHost::Instance(); // load before counting
        alloc::StartTracking();
    }
    void TearDown() override {
        alloc::FailAfter(-1);
        EXPECT_EQ(alloc::StopTracking(), 0u) << "blocks left live by the module";
    }
};

TEST_F(AllocationFailure, CreatePluginReturnsNullAndLeavesTheSlotEmpty) {
    alloc::FailAfter(0);
    IBasePlugin* plugin = nullptr;
    EXPECT_NO_THROW(plugin = Create());
    EXPECT_TRUE(alloc::FailureHappened());
    EXPECT_EQ(plugin, nullptr);

    plugin = Create();
    ASSERT_NE(plugin, nullptr) << "a later call must succeed";
    EXPECT_EQ(Create(), plugin);
    plugin->Release();
}

TEST_F(AllocationFailure, QueryServiceFailsAndALaterQuerySucceeds) {
    IBasePlugin* plugin = Create();
    ASSERT_NE(plugin, nullptr);
    IBaseInterface* out = reinterpret_cast<IBaseInterface*>(plugin); // must be overwritten
    alloc::FailAfter(0);
    bool ok = true;
    EXPECT_NO_THROW(ok = plugin->QueryService(CRYPT_SERVICE_ID, &out));
    EXPECT_TRUE(alloc::FailureHappened());
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(plugin->GetLastErrorCode(), -1);

    ASSERT_TRUE(plugin->QueryService(CRYPT_SERVICE_ID, &out));
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(plugin->GetLastErrorCode(), 0);
    plugin->Release();
}

TEST_F(AllocationFailure, EncryptAndDecryptAllocateNothing) {
    IBasePlugin* plugin = Create();
    IBaseInterface* found = nullptr;
    ASSERT_TRUE(plugin->QueryService(CRYPT_SERVICE_ID, &found));
    auto* service = static_cast<ICryptService*>(found);
    const std::uint8_t in[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    const std::uint8_t key[16] = {42};
    std::uint8_t out[16];
    // Any allocation would fail, and the calls still succeed: the -2 (out
    // of memory) of the interface cannot happen.
    alloc::FailAfter(0);
    std::int32_t result = 1;
    EXPECT_NO_THROW(result = service->Encrypt(in, 13, out, key, 16));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(service->Decrypt(out, 16, out, key, 16), 0);
    EXPECT_FALSE(alloc::FailureHappened()) << "Encrypt or Decrypt allocated";
    plugin->Release();
}

TEST_F(AllocationFailure, EveryFailurePointOfAWholeSessionIsClean) {
    // Fail the first allocation of a session, then the second, and so on,
    // until a session makes fewer allocations than the one that is to fail:
    // then every failure point has been tried, however many there are.
    constexpr long kMostAllocations = 10000; // a session making more is a fault too
    long skip = 0;
    for (;; ++skip) {
        ASSERT_LT(skip, kMostAllocations) << "a session never stops allocating";
        // No SCOPED_TRACE here: gtest keeps its trace storage, which would
        // count as a block left live.
        alloc::FailAfter(skip);
        EXPECT_NO_THROW({
            IBasePlugin* plugin = Create();
            if (plugin != nullptr) {
                IBaseInterface* found = nullptr;
                if (plugin->QueryService(CRYPT_SERVICE_ID, &found)) {
                    auto* service = static_cast<ICryptService*>(found);
                    std::uint8_t block[8] = {7};
                    const std::int32_t r = service->Encrypt(block, 5, block, block, 8);
                    EXPECT_TRUE(r == 0 || r == -2) << r << " failing allocation " << skip;
                } else {
                    EXPECT_EQ(plugin->GetLastErrorCode(), -1) << "failing allocation " << skip;
                }
                plugin->Release();
            }
        });
        const bool failed = alloc::FailureHappened();
        alloc::FailAfter(-1);
        if (!failed) {
            break;
        }
    }
    EXPECT_GT(skip, 0) << "a session allocates at least the plugin";
}

TEST(Wiping, NoFreedBlockHoldsThePlaintext) {
    IBasePlugin* plugin = Create();
    IBaseInterface* found = nullptr;
    ASSERT_TRUE(plugin->QueryService(CRYPT_SERVICE_ID, &found));
    auto* service = static_cast<ICryptService*>(found);
    const char secret[] = "a recognisable secret plaintext";
    const auto* plain = reinterpret_cast<const std::uint8_t*>(secret);
    const std::int32_t length = sizeof secret - 1;
    std::vector<std::uint8_t> out(
        static_cast<std::size_t>(service->Encrypt(plain, length, nullptr, plain, 8)));
    // Any eight consecutive bytes of the secret in a freed block count.
    alloc::WatchFreedBlocksFor(plain + 4, 8);
    EXPECT_EQ(service->Encrypt(plain, length, out.data(), plain, 8), 0);
    EXPECT_EQ(
        service->Decrypt(out.data(), static_cast<std::int32_t>(out.size()), out.data(), plain, 8),
        0);
    EXPECT_EQ(alloc::FreedWhileWatching(), 0u) << "the cipher keeps no heap copy";
    EXPECT_EQ(alloc::StopWatching(), 0u) << "plaintext found in a freed block";
    plugin->Release();
}

} // namespace
} // namespace velmorantix::testing
