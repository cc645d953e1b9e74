// What the processor and the operating system let the module run.
#pragma once

namespace velmorantix::dispatch {

// True when the processor has AVX2 and the operating system saves the YMM
// registers across context switches. On glibc this is the C library's own
// verdict, which also honours the platform's switch for turning features
// off (GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2); elsewhere it asks the
// processor (cpuid, and xgetbv for the OS). Callers cache the answer.
bool CpuSupportsAvx2() noexcept;

} // namespace velmorantix::dispatch
