// What the processor and the operating system let the module run.
#pragma once

namespace velmorantix::dispatch {

// True when the processor has AVX2 and the operating system saves the YMM
// registers across context switches. On glibc this is the C library's own
// verdict, which also honours the platform's switch for turning features
// off (GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2); elsewhere it asks the
// processor (cpuid, and xgetbv for the OS). Callers cache the answer.
bool CpuSupportsAvx2() noexcept;

// True when AVX2 runs (above) and the processor has AVX-512 F, BW, VL,
// VBMI, VBMI2 and BITALG and GFNI, and the operating system saves the
// opmask and ZMM registers. The same sources answer; on glibc, masking
// AVX2 or AVX512F off (glibc.cpu.hwcaps=-AVX512F) turns this off too. In a
// build whose AVX-512 kernels are emulated, the processor is not asked
// about AVX-512.
bool CpuSupportsAvx512() noexcept;

} // namespace velmorantix::dispatch
