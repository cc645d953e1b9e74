// IDestroyEvent: a notification interface, a root of its own.
//
// Frozen: one slot.
#pragma once

namespace velmorantix {

class IDestroyEvent {
public:
    // Slot 0. Told that the owner is about to go away.
    virtual void OnDestroy() = 0;

protected:
    ~IDestroyEvent() = default;
};

static_assert(sizeof(IDestroyEvent) == sizeof(void*), "one vtable pointer, no data");

} // namespace velmorantix
