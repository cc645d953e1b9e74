// Transposing 64 x 64 bit matrices held as 64 words, bit c of word r being
// element (r, c). Used to turn 64 blocks into 64 bit-slices and back.
#pragma once

#include <cstdint>

namespace velmorantix {

namespace transpose_detail {

template <int Width>
inline constexpr std::uint64_t kKeepMask = [] {
    std::uint64_t m = 0;
    for (int i = 0; i < 64; ++i) {
        if ((i / Width) % 2 == 0) {
            m |= std::uint64_t{1} << i;
        }
    }
    return m;
}();

// Exchanges the Width x Width blocks off the diagonal between rows lo and
// hi: lo's bits outside mask come from hi shifted up, hi's bits in mask
// from lo shifted down. A word type with a cheaper way for some width
// specialises this.
template <int Width, typename W> inline void SwapPair(W& lo, W& hi, W mask) {
    const W t = ((lo >> Width) ^ hi) & mask;
    lo = lo ^ (t << Width);
    hi = hi ^ t;
}

// One round of masked swaps on eight rows whose indices differ in the bits
// 1, 2 and 4 of Step: the Width x Width blocks off the diagonal trade
// places. Width is a constant so every shift is immediate.
template <int Width, int Step, typename W> inline void SwapBlocks(W* rows, W mask) {
    constexpr int kPartner = Width / Step;
    for (int r = 0; r < 8; r = ((r | kPartner) + 1) & ~kPartner) {
        SwapPair<Width>(rows[r], rows[r | kPartner], mask);
    }
}

// Three rounds of swaps on the eight rows base + Step * i, held in locals
// so that they stay in registers: read with row(index), written with
// put(index, word).
template <int Step, typename W, typename Widen, typename Row, typename Put>
inline void SwapGroup(int base, Row row, Put put, Widen widen) {
    W rows[8];
    for (int i = 0; i < 8; ++i) {
        rows[i] = row(base + Step * i);
    }
    SwapBlocks<4 * Step, Step>(rows, widen(kKeepMask<4 * Step>));
    SwapBlocks<2 * Step, Step>(rows, widen(kKeepMask<2 * Step>));
    SwapBlocks<Step, Step>(rows, widen(kKeepMask<Step>));
    for (int i = 0; i < 8; ++i) {
        put(base + Step * i, rows[i]);
    }
}

} // namespace transpose_detail

// For any word type whose 64-bit lanes are separate matrices (W with &, ^
// and shifts by a constant within each 64-bit lane); widen turns a 64-bit
// constant into a W. The matrix comes from row(r) and goes to put(r, word);
// a holds it in between. Afterwards bit c of word r is what bit r of word c
// was, in every lane. No branch or address depends on the contents.
//
// The six rounds of swaps (block widths 32 down to 1) commute, so they run
// as two passes over the matrix: widths 1, 2, 4 within each run of eight
// consecutive rows, then widths 8, 16, 32 among rows eight apart. All of
// the matrix is read before any of it is put.
template <typename W, typename Widen, typename Row, typename Put>
inline void TransposeLanes64(W* a, Row row, Put put, Widen widen) {
    const auto keep = [a](int r, W w) { a[r] = w; };
    for (int base = 0; base < 64; base += 8) {
        transpose_detail::SwapGroup<1, W>(base, row, keep, widen);
    }
    const auto held = [a](int r) { return a[r]; };
    for (int base = 0; base < 8; ++base) {
        transpose_detail::SwapGroup<8, W>(base, held, put, widen);
    }
}

// In place.
template <typename W, typename Widen> inline void TransposeLanes64(W* a, Widen widen) {
    TransposeLanes64(
        a, [a](int r) { return a[r]; }, [a](int r, W w) { a[r] = w; }, widen);
}

// The portable instantiation on 64-bit words, out of line.
void Transpose64(std::uint64_t* a) noexcept;

} // namespace velmorantix
