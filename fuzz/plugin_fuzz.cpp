// Fuzzes the plugin frame with random sequences of operations (repeated
// CreatePlugin, Release and CreatePlugin again, queries with any identifier,
// every plugin operation) and checks the state rules after each one against
// a model.

#include <cstring>

#include "fuzz_support.hpp"

using velmorantix::IBaseInterface;
using velmorantix::IBasePlugin;
using velmorantix::ICryptService;
using velmorantix::fuzz::Reader;

// Each turn of the loop takes one byte as an operation, applies it to the plugin and updates the
// model to match. Operation 0 creates a plugin or fetches the live one, operation 1 releases it,
// and the others do nothing until a plugin exists. While one is live, the turn ends by comparing
// its last-result code with the model's. The plugin outlives a single call of this function, so a
// live one is released at the end and the next input starts with none.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r(data, size);
    // The model: the live plugin (or none), its expected last-result code and
    // the service it has handed out (or none yet).
    IBasePlugin* plugin = nullptr;
    std::int32_t code = 0;
    ICryptService* service = nullptr;
    int steps = 0;

    while (!r.Empty() && ++steps < 512) {
        const std::uint8_t op = r.Byte() % 13;
        if (op == 0) {
            IBasePlugin* p = CreatePlugin();
            FUZZ_CHECK(p != nullptr);
            if (plugin != nullptr) {
                // The model stays as it is here: a repeated create must not reset the code or the
                // service.
                FUZZ_CHECK(p == plugin);
            } else {
                plugin = p;
                code = 0;
                service = nullptr;
            }
        } else if (plugin == nullptr) {
            continue;
        } else if (op == 1) {
            plugin->Release();
            plugin = nullptr;
            service = nullptr;
            continue;
        } else if (op == 2 || op == 3) {
            // Operation 2 always asks for the known identifier, which four random bytes would
            // seldom hit.
            const std::int32_t id = op == 2 ? 1 : r.Int32();
            // A non-null start value shows that a failed query writes the null itself.
            IBaseInterface* sentinel = reinterpret_cast<IBaseInterface*>(plugin);
            IBaseInterface* out = sentinel;
            const bool ok = plugin->QueryService(id, &out);
            if (id == velmorantix::CRYPT_SERVICE_ID) {
                FUZZ_CHECK(ok && out != nullptr);
                if (service != nullptr) {
                    FUZZ_CHECK(out == service);
                }
                service = static_cast<ICryptService*>(out);
                code = 0;
            } else {
                FUZZ_CHECK(!ok && out == nullptr);
                code = -1;
            }
        } else if (op == 4) {
            // Identifiers 0 to 2 include the valid 1, which must fail too when out is null.
            FUZZ_CHECK(!plugin->QueryService(r.Byte() % 3, nullptr));
            code = -1;
        } else if (op == 5) {
            FUZZ_CHECK(std::strcmp(plugin->GetName(), "Velmorantix") == 0);
            code = 0;
        } else if (op == 6) {
            FUZZ_CHECK(std::strcmp(plugin->GetGuid(), "29615389-7F1E-457b-BE24-EA04A507306E") == 0);
            code = 0;
        } else if (op == 7) {
            FUZZ_CHECK(plugin->GetVersion() == 257);
            code = 0;
        } else if (op == 8) {
            FUZZ_CHECK(plugin->Initialize());
            code = 0;
        } else if (op == 9) {
            FUZZ_CHECK(plugin->Uninitialize() == 1);
            code = 0;
        } else if (op == 10) {
            // This and SetHostContext leave code alone, so the check below expects the earlier
            // result.
            FUZZ_CHECK(plugin->IsReady());
        } else if (op == 11) {
            plugin->SetHostContext(r.Int32());
        } else if (service != nullptr) {
            service->Release(); // does nothing: the service stays usable
            FUZZ_CHECK(service->GetLastErrorCode() == 0);
            std::uint8_t block[8] = {r.Byte()};
            const std::uint8_t key[16] = {r.Byte()};
            // Lengths 1 to 8 all pad to 8, so the block has room to be encrypted in place.
            FUZZ_CHECK(service->Encrypt(block, 1 + r.Byte() % 8, block, key, r.Byte() % 17) == 0);
            // Length 0 is refused, yet code is not set to -1: a service failure must not reach the
            // plugin's code.
            FUZZ_CHECK(service->Encrypt(block, 0, block, block, 8) == -1);
        }
        FUZZ_CHECK(plugin->GetLastErrorCode() == code);
    }
    if (plugin != nullptr) {
        plugin->Release();
    }
    return 0;
}
