// The plugin frame as a host sees it: identity, the singleton, the
// last-result code, service lookup and lifetime.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>

#include "support/module_host.hpp"

namespace velmorantix::testing {
namespace {

using PluginFrame = PluginTest;

// Initialize and Uninitialize are called here on a plugin that stays in use, and they need only
// report success.
TEST_F(PluginFrame, ReportsItsFixedIdentity) {
    EXPECT_STREQ(plugin->GetName(), "Velmorantix");
    EXPECT_STREQ(plugin->GetGuid(), "29615389-7F1E-457b-BE24-EA04A507306E");
    // 32 hex digits and 4 hyphens, without braces.
    EXPECT_EQ(std::strlen(plugin->GetGuid()), 36u);
    EXPECT_EQ(plugin->GetVersion(), 257);
    EXPECT_TRUE(plugin->IsReady());
    EXPECT_TRUE(plugin->Initialize());
    EXPECT_EQ(plugin->Uninitialize(), 1);
}

// The fixture already holds the plugin, so these are repeat calls; comparing pointers shows that
// no second object is made.
TEST_F(PluginFrame, CreatePluginReturnsTheSameObjectUntilReleased) {
    EXPECT_EQ(ModuleHost::Instance().CreatePlugin(), plugin);
    EXPECT_EQ(ModuleHost::Instance().CreatePlugin(), plugin);
}

// Asks again for the service the fixture already has and expects the same pointer.
TEST_F(PluginFrame, ServiceIsOneObjectOwnedByThePlugin) {
    IBaseInterface* again = nullptr;
    ASSERT_TRUE(plugin->QueryService(CRYPT_SERVICE_ID, &again));
    EXPECT_EQ(again, service);
    // The host does not own the service: its Release leaves it working.
    service->Release();
    const Bytes key = FromHex("0123456789abcdef");
    // Starts at 1, so that the 0 checked below must have been written by the call.
    std::int32_t status = 1;
    EncryptBytes(service, FromText("x"), key, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(service->GetLastErrorCode(), 0);
}

// The service reports failure through the return value of the call; its own code stays 0.
TEST_F(PluginFrame, ServiceResultCodeStaysZeroAfterAFailedCall) {
    std::uint8_t out[8];
    EXPECT_EQ(service->Encrypt(nullptr, 0, out, nullptr, 0), -1);
    // 3 bytes are not a whole block of 8.
    EXPECT_EQ(service->Decrypt(out, 3, out, out, 8), -1);
    EXPECT_EQ(service->GetLastErrorCode(), 0);
}

// The unknown id 2 puts the plugin's code at -1 first. One service call that succeeds and one
// refused for its zero length must then leave it there.
TEST_F(PluginFrame, ServiceCallsLeaveThePluginCodeAlone) {
    IBaseInterface* none = nullptr;
    plugin->QueryService(2, &none);
    ASSERT_EQ(plugin->GetLastErrorCode(), -1);
    std::uint8_t block[8] = {};
    EXPECT_EQ(service->Encrypt(block, 8, block, block, 8), 0);
    EXPECT_EQ(service->Encrypt(block, 0, block, block, 8), -1);
    EXPECT_EQ(plugin->GetLastErrorCode(), -1);
}

TEST_F(PluginFrame, UnknownServiceIdentifiersFail) {
    // 0 and 2 are the neighbours of the one known id, 1. 257 is 0x101, whose low byte is 1, so a
    // lookup that compared only that byte would wrongly match it.
    for (std::int32_t id : {0, -1, 2, 3, 257, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(plugin->GetName() != nullptr); // code back to 0
        IBaseInterface* out = service;             // must be overwritten
        EXPECT_FALSE(plugin->QueryService(id, &out));
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(plugin->GetLastErrorCode(), -1);
    }
}

// The known id fails here as well: without a place for the result, the lookup counts as failed and
// sets the code to -1.
TEST_F(PluginFrame, QueryServiceWithNullOutFailsWithoutWriting) {
    EXPECT_FALSE(plugin->QueryService(CRYPT_SERVICE_ID, nullptr));
    EXPECT_EQ(plugin->GetLastErrorCode(), -1);
    EXPECT_FALSE(plugin->QueryService(7, nullptr));
    EXPECT_EQ(plugin->GetLastErrorCode(), -1);
}

// Each operation, run once with the code at -1 and once at 0, must leave
// the code as the table says: "reset" operations set 0, the others keep it.
struct CodeRule {
    const char* name;
    // A std::function and not a plain pointer, because one entry captures a local variable.
    std::function<void(IBasePlugin*)> call;
    // True if the call leaves 0 whatever the code was; false if the earlier code must survive.
    bool resets;
};

TEST_F(PluginFrame, EachOperationSetsOrKeepsTheLastResultCode) {
    // Captured by reference in the table below, so it has to outlive the loop.
    IBaseInterface* out = nullptr;
    const CodeRule rules[] = {
        {"Initialize", [](IBasePlugin* p) { EXPECT_TRUE(p->Initialize()); }, true},
        {"Uninitialize", [](IBasePlugin* p) { EXPECT_EQ(p->Uninitialize(), 1); }, true},
        {"GetGuid", [](IBasePlugin* p) { p->GetGuid(); }, true},
        {"GetVersion", [](IBasePlugin* p) { p->GetVersion(); }, true},
        {"GetName", [](IBasePlugin* p) { p->GetName(); }, true},
        {"QueryService(1)",
         [&out](IBasePlugin* p) { EXPECT_TRUE(p->QueryService(CRYPT_SERVICE_ID, &out)); }, true},
        {"IsReady", [](IBasePlugin* p) { EXPECT_TRUE(p->IsReady()); }, false},
        {"SetHostContext", [](IBasePlugin* p) { p->SetHostContext(-12345); }, false},
        {"GetLastErrorCode", [](IBasePlugin* p) { p->GetLastErrorCode(); }, false},
    };
    // Must come before the loop, which changes the code.
    EXPECT_EQ(plugin->GetLastErrorCode(), 0) << "a new plugin starts at 0";
    for (const CodeRule& rule : rules) {
        SCOPED_TRACE(rule.name);
        // From failure.
        IBaseInterface* none = nullptr;
        // 99 is an unknown id, used to put the code at -1 before the rule runs.
        EXPECT_FALSE(plugin->QueryService(99, &none));
        rule.call(plugin);
        EXPECT_EQ(plugin->GetLastErrorCode(), rule.resets ? 0 : -1);
        // From success.
        plugin->GetName();
        // From 0 both kinds of operation must end at 0, so this pass catches a call that sets a
        // failure code of its own.
        rule.call(plugin);
        EXPECT_EQ(plugin->GetLastErrorCode(), 0);
    }
}

// A plain TEST without the fixture, because it has to release the plugin itself and create the
// next one.
TEST(PluginLifetime, ReleaseThenCreateBuildsAFreshPlugin) {
    IBasePlugin* first = ModuleHost::Instance().CreatePlugin();
    ASSERT_NE(first, nullptr);
    IBaseInterface* none = nullptr;
    first->QueryService(5, &none);
    ASSERT_EQ(first->GetLastErrorCode(), -1);
    IBaseInterface* firstService = nullptr;
    ASSERT_TRUE(first->QueryService(CRYPT_SERVICE_ID, &firstService));
    // The successful lookup just before reset the code to 0. Failing once more releases the first
    // plugin at -1, so the 0 read from the second shows fresh state. Pointers are not compared,
    // since a new object may get the old address.
    first->QueryService(5, &none);
    first->Release();

    // The released object is gone; what comes back is a new plugin in its
    // initial state with a working service.
    IBasePlugin* second = ModuleHost::Instance().CreatePlugin();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetLastErrorCode(), 0);
    EXPECT_STREQ(second->GetName(), "Velmorantix");
    IBaseInterface* found = nullptr;
    ASSERT_TRUE(second->QueryService(CRYPT_SERVICE_ID, &found));
    auto* service = static_cast<ICryptService*>(found);
    std::int32_t status = 1;
    const Bytes cipher = EncryptBytes(service, FromText("abc"), FromText("k"), &status);
    EXPECT_EQ(status, 0);
    // Three bytes are filled up to one block of 8.
    EXPECT_EQ(cipher.size(), 8u);
    EXPECT_EQ(ModuleHost::Instance().CreatePlugin(), second);
    // Leaves no live plugin behind for the tests that follow.
    second->Release();
}

} // namespace
} // namespace velmorantix::testing
