#include "cipher/des_compact.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher/des_compact_wiring.hpp"
#include "cipher/key_pair.hpp"

namespace velmorantix::des::compact {

#include "cipher/engine_common.inc"

namespace {

using namespace wiring;

// kSBoxTruth rotated left by the place P gives each bit: rotated right by
// v, it has the output bit for input v in its place.
constexpr auto kSBoxBits = [] {
    auto bits = kSBoxTruth;
    for (int s = 0; s < 8; ++s) {
        for (int j = 0; j < 4; ++j) {
            bits[s][j] = std::rotl(bits[s][j], kPInverse.of[4 * s + j]);
        }
    }
    return bits;
}();

// The low 32 bits of bits rotated right by v, where v (0 to 63) comes from
// the key and the data.
//
// What the compact forms rely on to take the same time whatever the
// operands: a 64-bit rotate by a register count on the 64-bit targets
// (x86-64 ror, ARM64 ror, s390x rllg); on 32-bit x86, which has none (the
// compiler's two-register form branches on bit 5 of the count), the 32-bit
// rotate and shift by a register count (ror, shr), bit 5 picking the half
// with a mask; and in the AVX2 compact form, vpsllvq and vpshufb. No branch
// or address depends on the key or the data (the constant-time test under
// valgrind on x86-64 and i686, the object-code check of the round function
// on every Linux target).
inline std::uint32_t RotatedLow(std::uint64_t bits, int v) noexcept {
    if constexpr (sizeof(std::uintptr_t) >= sizeof(std::uint64_t)) {
        return static_cast<std::uint32_t>(std::rotr(bits, v));
    } else {
        const auto low = static_cast<std::uint32_t>(bits);
        const auto high = static_cast<std::uint32_t>(bits >> 32);
        const std::uint32_t swap = (low ^ high) & (0U - static_cast<std::uint32_t>((v >> 5) & 1));
        // The half the result's bit 0 comes from, and the one after it.
        const std::uint32_t first = low ^ swap;
        const std::uint32_t second = high ^ swap;
        const int w = v & 31;
        const std::uint32_t fromFirst = ~std::uint32_t{0} >> w;
        return (std::rotr(first, w) & fromFirst) | (std::rotr(second, w) & ~fromFirst);
    }
}

// f(R, K) = P(S(E(R) xor K)).
template <int S> inline std::uint32_t Box(std::uint32_t half, std::uint64_t key) noexcept {
    const int v =
        static_cast<int>((std::rotr(half, ExpansionShift(S)) ^ (key >> kKeyOffset[S])) & 63);
    std::uint32_t f = 0;
    for (int j = 0; j < 4; ++j) {
        f |= RotatedLow(kSBoxBits[S][j], v) & (std::uint32_t{1} << kPInverse.of[4 * S + j]);
    }
    return f;
}

inline std::uint32_t F(std::uint32_t half, std::uint64_t key) noexcept {
    return (Box<0>(half, key) | Box<1>(half, key)) | (Box<2>(half, key) | Box<3>(half, key)) |
           ((Box<4>(half, key) | Box<5>(half, key)) | (Box<6>(half, key) | Box<7>(half, key)));
}

#ifdef VELMORANTIX_INSPECT_ROUND
// The round function out of line, in a build of this file for the tests
// alone: a check of its object code finds no branch in it on any target
// (tests/check_branch_free.cmake). In the module it is inlined among the
// loops over blocks and passes, whose branches depend on lengths only.
[[gnu::used, gnu::noinline]] std::uint32_t InspectedRound(std::uint32_t half,
                                                          std::uint64_t key) noexcept {
    return F(half, key);
}
#endif

// The 16 rounds without the exchange after the last (difference C).
void Pass(std::uint32_t& left, std::uint32_t& right, const RoundKeys& keys,
          Direction direction) noexcept {
    if (direction == Direction::Encrypt) {
        for (int step = 0; step < 16; step += 2) {
            left ^= F(right, keys[step]);
            right ^= F(left, keys[step + 1]);
        }
    } else {
        for (int step = 15; step > 0; step -= 2) {
            right ^= F(left, keys[step]);
            left ^= F(right, keys[step - 1]);
        }
    }
}

std::uint64_t TransformBlock(std::uint64_t block, const Keys& keys, Direction direction) noexcept {
    const std::uint64_t state = Select<kIp>(block);
    auto left = static_cast<std::uint32_t>(state);
    auto right = static_cast<std::uint32_t>(state >> 32);
    // The IP^-1 of one pass and the IP of the next cancel out.
    ForEachPass(keys, direction,
                [&](const RoundKeys& roundKeys, Direction d) { Pass(left, right, roundKeys, d); });
    return Select<kIpInverse>(left | (std::uint64_t{right} << 32));
}

} // namespace

void ExpandKey(const std::uint8_t* bytes8, RoundKeys& keys) noexcept {
    std::uint64_t key = 0;
    for (int i = 0; i < 8; ++i) {
        key |= std::uint64_t{bytes8[i]} << (8 * i);
    }
    // Each half twice over, so a rotation is a plain shift.
    const std::uint64_t c = Select<kPc1C>(key);
    const std::uint64_t d = Select<kPc1D>(key);
    const std::uint64_t cc = c | (c << 28);
    const std::uint64_t dd = d | (d << 28);
    for (int r = 0; r < 16; r += 2) {
        const std::uint64_t cPair =
            ((cc >> kRotation[r]) & kLow28) | (((cc >> kRotation[r + 1]) & kLow28) << 32);
        const std::uint64_t dPair =
            ((dd >> kRotation[r]) & kLow28) | (((dd >> kRotation[r + 1]) & kLow28) << 32);
        const std::uint64_t fromC = Select<kPc2CPair>(cPair);
        const std::uint64_t fromD = Select<kPc2DPair>(dPair);
        keys[r] = (fromC & kLow32) | (fromD << 32);
        keys[r + 1] = (fromC >> 32) | (fromD & ~kLow32);
    }
}

void Transform(std::uint8_t* out, const std::uint8_t* in, std::size_t length, const Keys& keys,
               Direction direction) noexcept {
    const std::size_t blocks = (length + 7) / 8;
    std::uint64_t held[kMaxBlocks];
    for (std::size_t k = 0; k < blocks; ++k) {
        held[k] = BlockAt(in, length, k);
    }
    for (std::size_t k = 0; k < blocks; ++k) {
        StoreBlock(TransformBlock(held[k], keys, direction), out + 8 * k);
    }
}

} // namespace velmorantix::des::compact
