// The round keys of a call in whichever form an engine takes them, and the
// order in which the passes of single and two-key triple mode use them.
#pragma once

#include "cipher/direction.hpp"

namespace velmorantix::des {

template <typename RoundKeys> struct KeyPair {
    RoundKeys first;     // of key bytes 0-7
    RoundKeys second;    // of key bytes 8-15; set in triple mode only
    bool triple = false; // the key was longer than 8 bytes
};

// One block transform as passes of 16 rounds: single mode is one pass with
// the first key; triple mode is encrypt-decrypt-encrypt, so it runs the
// first key in the direction asked, the second in the opposite one, the
// first again. pass(roundKeys, direction) runs one pass.
template <typename RoundKeys, typename Pass>
inline void ForEachPass(const KeyPair<RoundKeys>& keys, Direction direction, Pass&& pass) {
    pass(keys.first, direction);
    if (keys.triple) {
        pass(keys.second, Opposite(direction));
        pass(keys.first, direction);
    }
}

} // namespace velmorantix::des
