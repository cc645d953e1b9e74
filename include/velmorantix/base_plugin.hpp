// IBasePlugin: the plugin object that CreatePlugin returns.
//
// Frozen: slots 2 to 9 follow the two slots of IBaseInterface in this order.
// The plugin's operations create objects on first use without locking and
// record a last-result code, so a host calls them from one thread at a time.
#pragma once

#include <cstdint>

#include "velmorantix/base_interface.hpp"

namespace velmorantix {

class IBasePlugin : public IBaseInterface {
public:
    // Slot 2. Stores a value for the host; the plugin never interprets it.
    // Leaves the last-result code as it was.
    virtual void SetHostContext(std::int32_t value) = 0;

    // Slot 3. Always succeeds (returns true); the plugin is usable without it.
    virtual bool Initialize() = 0;

    // Slot 4. Looks up a service by identifier (CRYPT_SERVICE_ID is the only
    // one). On success stores the service in *out, sets the last-result code
    // to 0 and returns true. On failure (unknown identifier, out of memory)
    // stores null in *out, sets the code to -1 and returns false; a null out
    // fails the same way without writing anything. The plugin owns the
    // service: it stays valid until the plugin is released, and repeated
    // queries return the same object.
    virtual bool QueryService(std::int32_t serviceId, IBaseInterface** out) = 0;

    // Slot 5. Returns 1 and releases nothing.
    virtual std::int32_t Uninitialize() = 0;

    // Slot 6. The plugin's identifier, a NUL-terminated string in static
    // storage, valid while the module is loaded.
    virtual const char* GetGuid() = 0;

    // Slot 7. The plugin's version number (257, that is 0x0101).
    virtual std::int32_t GetVersion() = 0;

    // Slot 8. The plugin's name, a NUL-terminated string in static storage.
    virtual const char* GetName() = 0;

    // Slot 9. Always true. Leaves the last-result code as it was.
    virtual bool IsReady() = 0;

protected:
    ~IBasePlugin() = default;
};

static_assert(sizeof(IBasePlugin) == sizeof(void*), "one vtable pointer, no data");

} // namespace velmorantix
