// Memory freed by one chunk's work kept for the next.
#pragma once

namespace velmorantix::cli {

// The module hands each chunk's result back in memory of its own, which the
// tool frees a chunk later: about a megabyte at a time, on every worker.
// glibc would give such memory back to the system at once and take it
// again for the next chunk, and fresh memory is slow to touch (each page a
// fault, far slower under a hypervisor). This keeps what is freed in the
// heap, for the next chunk to reuse; elsewhere it does nothing.
void KeepFreedMemoryForReuse() noexcept;

} // namespace velmorantix::cli
