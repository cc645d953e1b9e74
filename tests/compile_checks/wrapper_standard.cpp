// Compiled as C++17: every header but the wrapper's builds there,
// warning-free; each of the wrapper's headers, included as well, stops the
// build with the one message.

#if defined(CASE_WRAPPER_UNDER_CXX17)
#include "velmorantix/host.hpp"
#elif defined(CASE_RECORDS_UNDER_CXX17)
#include "velmorantix/records.hpp"
#elif defined(CASE_BASE64_CHECK_UNDER_CXX17)
#include "velmorantix/base64_check.hpp"
#elif defined(CASE_BYTES_UNDER_CXX17)
#include "velmorantix/bytes.hpp"
#elif defined(CASE_SIZES_UNDER_CXX17)
#include "velmorantix/sizes.hpp"
#elif defined(CASE_CIPHER_UNDER_CXX17)
#include "velmorantix/cipher.hpp"
#elif defined(CASE_RECORD_CALLS_UNDER_CXX17)
#include "velmorantix/record_calls.hpp"
#elif defined(CASE_STREAMS_UNDER_CXX17)
#include "velmorantix/streams.hpp"
#elif defined(CASE_MODULE_UNDER_CXX17)
#include "velmorantix/module.hpp"
#endif
#include "velmorantix/constants.h"
#include "velmorantix/error.hpp"
#include "velmorantix/module_library.hpp"
#include "velmorantix/module_locator.hpp"
#include "velmorantix/pieces.hpp"
#include "velmorantix/string_abi.hpp"
#include "velmorantix/velmorantix.h"
#include "velmorantix/velmorantix.hpp"
#include "velmorantix/wipe.hpp"

int main() {
    const velmorantix::host::ModuleLibrary library;
    const velmorantix::CreatePluginFn create = nullptr;
    return static_cast<int>(!library) + (create == nullptr ? velmorantix::CRYPT_SERVICE_ID : 0);
}
