// What the processor and the operating system let the module use.
#pragma once

namespace velmorantix::dispatch {

// True when the processor has AVX2 and the operating system saves the YMM
// registers across context switches (OSXSAVE, with XCR0 enabling the SSE
// and AVX state). Asks the processor every time; callers cache it.
bool CpuSupportsAvx2() noexcept;

} // namespace velmorantix::dispatch
