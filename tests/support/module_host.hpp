// The tests' host: loads the built module as a plug-in host does (with the
// wrapper's loader, so dlopen or LoadLibraryExW), and hands out its plugin and
// service through the interfaces.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "velmorantix/module_library.hpp"
#include "velmorantix/velmorantix.hpp"

namespace velmorantix::testing {

using Bytes = std::vector<std::uint8_t>;

// The module, loaded once per test process; CreatePlugin resolved from it.
class ModuleHost {
public:
    static ModuleHost& Instance();

    IBasePlugin* CreatePlugin() const { return create_(); }

private:
    ModuleHost();
    host::ModuleLibrary library_;
    CreatePluginFn create_ = nullptr;
};

// A fresh plugin and its cipher service for every test; the plugin is
// released afterwards, so the next test's CreatePlugin builds a new one.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    IBasePlugin* plugin = nullptr;
    ICryptService* service = nullptr;
};

// Encrypt through the service with the size query first; the result code is
// returned through status.
Bytes EncryptBytes(ICryptService* service, const Bytes& plain, const Bytes& key,
                   std::int32_t* status = nullptr);
Bytes DecryptBytes(ICryptService* service, const Bytes& cipher, const Bytes& key,
                   std::int32_t* status = nullptr);

Bytes FromHex(const std::string& hex);
std::string ToHex(const Bytes& bytes);
Bytes FromText(const std::string& text);

} // namespace velmorantix::testing
