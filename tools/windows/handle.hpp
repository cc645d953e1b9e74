// A Win32 handle closed when it goes.
#pragma once

#include "tools/windows/windows_api.hpp"

namespace velmorantix::cli {

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // The source is left invalid, so only one of the two closes the handle.
    Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = INVALID_HANDLE_VALUE; }
    Handle& operator=(Handle&& other) noexcept {
        // Moving onto itself would otherwise close the handle and lose it.
        if (this != &other) {
            Close();
            h_ = other.h_;
            other.h_ = INVALID_HANDLE_VALUE;
        }
        return *this;
    }

    HANDLE get() const { return h_; }
    // Both values mean no handle: CreateFileW fails with INVALID_HANDLE_VALUE, many other calls
    // with null.
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    // Closes now; false (GetLastError says why) if the close failed.
    bool Close() {
        const bool ok = !valid() || CloseHandle(h_) != 0;
        // Forgotten even when the close failed, so the destructor does not try again.
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

} // namespace velmorantix::cli
