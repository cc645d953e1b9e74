/*
 * Manages the plugin's lifetime, service lookup and identity. The first successful query creates
 * the service, and later ones return the same object until the plugin is destroyed.
 */
#include "plugin/plugin.hpp"

#include <new>

#include "plugin/crypt_impl.hpp"
#include "plugin/identity.hpp"
#include "plugin/plugin_factory.hpp"
#include "velmorantix/crypt_service.hpp"

namespace velmorantix {

CPlugin::~CPlugin() {
    delete cryptService;
    cryptService = nullptr;
    hostContext = 0;
}

void CPlugin::Release() {
    // The slot must never hand out the freed object again.
    CPluginFactory::Forget(this);
    // The destructor frees the service too, so service pointers the host still holds dangle.
    delete this;
}

bool CPlugin::Initialize() {
    errorCode = 0;
    return true;
}

bool CPlugin::QueryService(std::int32_t serviceId, IBaseInterface** out) noexcept {
    if (out == nullptr) {
        errorCode = -1;
        return false;
    }
    if (serviceId != CRYPT_SERVICE_ID) {
        *out = nullptr;
        errorCode = -1;
        return false;
    }
    if (cryptService == nullptr) {
        // An exception leaving this noexcept method would terminate the process; on null the field
        // stays empty and a later query retries.
        cryptService = new (std::nothrow) CCryptImpl;
        if (cryptService == nullptr) {
            *out = nullptr;
            errorCode = -1;
            return false;
        }
    }
    *out = cryptService;
    errorCode = 0;
    return true;
}

// The service survives this call; only the destructor frees it.
std::int32_t CPlugin::Uninitialize() {
    errorCode = 0;
    return 1;
}

const char* CPlugin::GetGuid() {
    errorCode = 0;
    return kPluginGuid;
}

std::int32_t CPlugin::GetVersion() {
    errorCode = 0;
    return kPluginVersion;
}

const char* CPlugin::GetName() {
    errorCode = 0;
    return kPluginName;
}

} // namespace velmorantix
