// The round keys of a call in whichever form an engine takes them. The
// order in which the passes of single and two-key triple mode use them is
// ForEachPass, in cipher/engine_common.inc.
#pragma once

#include "cipher/direction.hpp"

namespace velmorantix::des {

template <typename RoundKeys> struct KeyPair {
    RoundKeys first;     // of key bytes 0-7
    RoundKeys second;    // of key bytes 8-15; set in triple mode only
    bool triple = false; // the key was longer than 8 bytes
};

} // namespace velmorantix::des
