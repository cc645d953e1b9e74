// Loaded with LD_PRELOAD: a file system without unnamed temporary files.
// Every open with O_TMPFILE fails as such a file system's would, so the tool
// takes its named-temporary way; all other opens go through unchanged.

// This file defines open itself, which the checked variants would define
// inline.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

bool Refused(int flags) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return true;
    }
    return false;
}

// The mode argument is there only with O_CREAT or O_TMPFILE.
mode_t ModeOf(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t)
                                                                      : 0;
}

template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using OpenFunction = int (*)(const char*, int, ...);
using OpenAtFunction = int (*)(int, const char*, int, ...);

} // namespace

extern "C" {

#define VELMORANTIX_SHIM_OPEN(name)                                                                \
    __attribute__((visibility("default"))) int name(const char* path, int flags, ...) {            \
        va_list arguments;                                                                         \
        va_start(arguments, flags);                                                                \
        const mode_t mode = ModeOf(flags, arguments);                                              \
        va_end(arguments);                                                                         \
        static const auto next = Next<OpenFunction>(#name);                                        \
        return Refused(flags) ? -1 : next(path, flags, mode);                                      \
    }

#define VELMORANTIX_SHIM_OPENAT(name)                                                              \
    __attribute__((visibility("default"))) int name(int folder, const char* path, int flags,       \
                                                    ...) {                                         \
        va_list arguments;                                                                         \
        va_start(arguments, flags);                                                                \
        const mode_t mode = ModeOf(flags, arguments);                                              \
        va_end(arguments);                                                                         \
        static const auto next = Next<OpenAtFunction>(#name);                                      \
        return Refused(flags) ? -1 : next(folder, path, flags, mode);                              \
    }

VELMORANTIX_SHIM_OPEN(open)
VELMORANTIX_SHIM_OPEN(open64)
VELMORANTIX_SHIM_OPENAT(openat)
VELMORANTIX_SHIM_OPENAT(openat64)

} // extern "C"
