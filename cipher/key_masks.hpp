// The round keys of the bitsliced engines: the 64 key bits as masks over
// all lanes (all ones for a set bit, all zeros otherwise), then their
// complements. Every round-key bit is a fixed choice among them (see
// des_key_schedule.hpp), so the key schedule costs nothing per round.
#pragma once

#include <cstdint>

#include "cipher/key_pair.hpp"

namespace velmorantix::des {

using KeyMasks = std::uint64_t[128];

using SlicedKeys = KeyPair<KeyMasks>;

} // namespace velmorantix::des
