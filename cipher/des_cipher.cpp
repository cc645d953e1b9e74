#include "cipher/des_cipher.hpp"

#include <cstring>

#include "cipher/bit_transpose.hpp"
#include "cipher/des_key_schedule.hpp"
#include "cipher/des_sbox_circuits.hpp"
#include "cipher/des_tables.hpp"
#include "cipher/secure_wipe.hpp"

namespace velmorantix {

namespace {

constexpr std::int32_t kMaxInputLength = 0x7FFFFFF8;

std::uint64_t LoadLittleEndian(const std::uint8_t* p, std::size_t n) noexcept {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v |= std::uint64_t{p[i]} << (8 * i);
    }
    return v;
}

void StoreLittleEndian(std::uint64_t v, std::uint8_t* p) noexcept {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

} // namespace

CDesCipher::~CDesCipher() {
    // Every field is key or block material (or the mode it implies). Plain
    // stores here would be dead at the end of the object's life and removed.
    SecureWipe(this, sizeof *this);
}

std::int32_t CDesCipher::EncryptPadded(const std::uint8_t* in, std::int32_t inLen,
                                       std::uint8_t* out, const std::uint8_t* key,
                                       std::int32_t keyLen) noexcept {
    if (inLen <= 0 || inLen > kMaxInputLength) {
        return -1;
    }
    const std::int32_t size = (inLen + 7) / 8 * 8;
    if (out == nullptr) {
        return size;
    }
    if (in == nullptr) {
        return -1;
    }
    return Run(out, in, inLen, key, keyLen, kEncrypt) ? 0 : -1;
}

std::int32_t CDesCipher::DecryptBuffer(const std::uint8_t* in, std::int32_t inLen,
                                       std::uint8_t* out, const std::uint8_t* key,
                                       std::int32_t keyLen) noexcept {
    // Only whole blocks: a partial block would be read past the input's end
    // and written past the caller's buffer.
    if (inLen % 8 != 0) {
        return -1;
    }
    return Run(out, in, inLen, key, keyLen, kDecrypt) ? 0 : -1;
}

bool CDesCipher::Run(std::uint8_t* out, const std::uint8_t* in, std::int32_t size,
                     const std::uint8_t* key, std::int32_t keyLen, int direction) noexcept {
    if (out == nullptr || in == nullptr || key == nullptr || keyLen < 0 || size <= 0) {
        return false;
    }
    LoadKey(key, keyLen);
    const int opposite = direction == kEncrypt ? kDecrypt : kEncrypt;
    const auto length = static_cast<std::size_t>(size);
    const std::size_t blocks = (length + 7) / 8;
    for (std::size_t first = 0; first < blocks; first += kLanes) {
        const std::size_t count = blocks - first < kLanes ? blocks - first : kLanes;
        // Read the whole batch before writing any of it, so out may be in.
        // Lanes past the last block stay zero; the last block may be partial.
        for (std::size_t k = 0; k < kLanes; ++k) {
            lanes[k] = 0;
        }
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t offset = 8 * (first + k);
            lanes[k] = LoadLittleEndian(in + offset, length - offset < 8 ? length - offset : 8);
        }
        Transpose64(lanes);
        // IP is wiring: state slice j is block bit IP[j] - 1.
        for (int j = 0; j < 64; ++j) {
            state[j] = lanes[des::IP[j] - 1];
        }
        TransformBlock(roundKeys1, direction);
        if (triple) {
            // IP^-1 of one pass followed by IP of the next cancel out.
            TransformBlock(roundKeys2, opposite);
            TransformBlock(roundKeys1, direction);
        }
        // Difference C: IP^-1 takes L and R as they stand.
        for (int i = 0; i < 64; ++i) {
            lanes[i] = state[des::IP_INV[i] - 1];
        }
        Transpose64(lanes);
        for (std::size_t k = 0; k < count; ++k) {
            StoreLittleEndian(lanes[k], out + 8 * (first + k));
        }
    }
    return true;
}

void CDesCipher::LoadKey(const std::uint8_t* key, std::int32_t keyLen) noexcept {
    std::memset(keyBuffer, 0, sizeof keyBuffer);
    std::memcpy(keyBuffer, key, static_cast<std::size_t>(keyLen < 16 ? keyLen : 16));
    BuildRoundKeys(keyBuffer, roundKeys1);
    triple = keyLen > 8;
    if (triple) {
        BuildRoundKeys(keyBuffer + 8, roundKeys2);
    }
}

void CDesCipher::BuildRoundKeys(const std::uint8_t* bytes8, RoundKeys& dest) noexcept {
    for (int round = 0; round < 16; ++round) {
        for (int k = 0; k < 48; ++k) {
            const int bit = des::kRoundKeySource[round][k];
            // 0 - bit: all ones for a set key bit, without a branch.
            dest[round][k] = Word{0} - ((bytes8[bit / 8] >> (bit % 8)) & 1u);
        }
    }
}

void CDesCipher::TransformBlock(const RoundKeys& keys, int direction) noexcept {
    // Two rounds a step, each half updated in place: after the step the
    // halves are in their places again, so no exchange is ever needed.
    Word* const left = state;
    Word* const right = state + 32;
    for (int step = 0; step < 8; ++step) {
        const int first = direction == kEncrypt ? 2 * step : 15 - 2 * step;
        const int second = direction == kEncrypt ? first + 1 : first - 1;
        // Encryption: L ^= f(R), then R ^= f(L). Decryption undoes it in the
        // opposite order: R ^= f(L), then L ^= f(R).
        Word* const a = direction == kEncrypt ? left : right;
        Word* const b = direction == kEncrypt ? right : left;
        RoundFunction(b, keys[first]);
        for (int i = 0; i < 32; ++i) {
            a[i] ^= roundOut[i];
        }
        RoundFunction(a, keys[second]);
        for (int i = 0; i < 32; ++i) {
            b[i] ^= roundOut[i];
        }
    }
}

void CDesCipher::RoundFunction(const Word* half, const Word* k) noexcept {
    for (int i = 0; i < 48; ++i) {
        expanded[i] = half[des::E[i] - 1] ^ k[i];
    }
    Substitute(substituted, expanded);
    for (int j = 0; j < 32; ++j) {
        roundOut[j] = substituted[des::P[j] - 1];
    }
}

void CDesCipher::Substitute(Word* out, const Word* in) noexcept {
    // Difference B is in the circuits: output j of a box is bit j of its value.
    des::circuits::SBox1(in + 0, out + 0);
    des::circuits::SBox2(in + 6, out + 4);
    des::circuits::SBox3(in + 12, out + 8);
    des::circuits::SBox4(in + 18, out + 12);
    des::circuits::SBox5(in + 24, out + 16);
    des::circuits::SBox6(in + 30, out + 20);
    des::circuits::SBox7(in + 36, out + 24);
    des::circuits::SBox8(in + 42, out + 28);
}

} // namespace velmorantix
