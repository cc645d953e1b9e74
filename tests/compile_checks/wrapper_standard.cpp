// Compiled as C++17: the raw interfaces build there, warning-free; the
// wrapper, included as well, stops the build with its one message.

#if defined(CASE_WRAPPER_UNDER_CXX17)
#include "velmorantix/host.hpp"
#endif
#include "velmorantix/module_library.hpp"
#include "velmorantix/string_abi.hpp"
#include "velmorantix/velmorantix.hpp"

int main() {
    const velmorantix::host::ModuleLibrary library;
    const velmorantix::CreatePluginFn create = nullptr;
    return static_cast<int>(!library) + (create == nullptr ? velmorantix::CRYPT_SERVICE_ID : 0);
}
