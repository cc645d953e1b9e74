#include "tools/memory_reuse.hpp"

#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmorantix::cli {

void KeepFreedMemoryForReuse() noexcept {
#if defined(__GLIBC__)
    // Blocks up to this size come from the heap rather than a mapping of
    // their own, and the heap is not trimmed below it: well above a few
    // chunks' worth on every worker, and bounded.
    constexpr int kKept = 64 << 20;
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, kKept);
#endif
}

} // namespace velmorantix::cli
