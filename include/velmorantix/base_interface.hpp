// IBaseInterface: the root of every interface the module hands to a host.
//
// Frozen: the order of the virtual slots below is the calling contract with
// hosts built separately from the module. Append nothing, reorder nothing.
#pragma once

#include <cstdint>

namespace velmorantix {

class IBaseInterface {
public:
    // Slot 0. Ends the object's use by the host. What it frees depends on the
    // object: the plugin frees itself and its service; the service does nothing.
    virtual void Release() = 0;

    // Slot 1. The result of the object's last operation that records one:
    // 0 success, -1 failure.
    virtual std::int32_t GetLastErrorCode() = 0;

protected:
    // Not virtual and not public: objects are destroyed through Release only,
    // and a destructor slot would shift every slot after it.
    ~IBaseInterface() = default;
};

static_assert(sizeof(IBaseInterface) == sizeof(void*), "one vtable pointer, no data");

} // namespace velmorantix
