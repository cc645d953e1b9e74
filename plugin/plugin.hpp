// CPlugin: the module's one plugin object.
#pragma once

#include <cstdint>

#include "velmorantix/base_plugin.hpp"
#include "velmorantix/destroy_event.hpp"

namespace velmorantix {

class CCryptImpl;

// IBasePlugin is the primary base, so a CPlugin pointer and its IBasePlugin
// pointer are one address; IDestroyEvent is the second base.
class CPlugin final : public IBasePlugin, public IDestroyEvent {
public:
    CPlugin() = default;

    CPlugin(const CPlugin&) = delete;
    CPlugin& operator=(const CPlugin&) = delete;

    // Frees the service, clears the module's plugin slot and frees the plugin.
    void Release() override;
    std::int32_t GetLastErrorCode() override { return errorCode; }

    void SetHostContext(std::int32_t value) override { hostContext = value; }
    bool Initialize() override;
    bool QueryService(std::int32_t serviceId, IBaseInterface** out) noexcept override;
    std::int32_t Uninitialize() override;
    const char* GetGuid() override;
    std::int32_t GetVersion() override;
    const char* GetName() override;
    bool IsReady() override { return true; }

    void OnDestroy() override {}

private:
    ~CPlugin();

    std::int32_t errorCode = 0;   // 0 or -1: the last operation that records one
    std::int32_t hostContext = 0; // the host's, stored and never read
    CCryptImpl* cryptService = nullptr;
};

} // namespace velmorantix
