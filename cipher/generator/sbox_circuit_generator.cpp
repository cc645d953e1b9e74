// Derives Boolean circuits for the eight S-boxes of the block cipher, for
// bitsliced evaluation, and prints them as C++ (des_sbox_circuits.inc).
//
// Method. An S-box maps six input bits x0..x5 to four output bits (the
// cipher's bit order: output j is bit j of the table value, x0 and x5 pick
// the row, x1..x4 the column). For each choice of two "select" inputs (u, v)
// out of the six, every output bit is written in algebraic normal form over
// them:
//     y = T0 ^ (v & T1) ^ (u & T2) ^ (u & v & T3)
// where T0..T3 are functions of the other four inputs. Each Tk is the XOR of
// a set of basis signals over those four inputs, taken either as the 16
// minterms or as the 16 monomials of their algebraic normal form. The XOR
// sums of all 16 Tk of an S-box are built together, sharing the most common
// pairs first (greedy common-subexpression elimination). The generator
// keeps, per S-box, the choice of select pair and basis with the fewest
// gates. Gates are AND, OR, XOR and NOT on whole words.
//
//   sbox_circuit_generator > des_sbox_circuits.inc

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cipher/des_tables.hpp"

namespace {

enum class Op { Input, And, Or, Xor, Not, One };

struct Gate {
    Op op;
    int a = -1;
    int b = -1;
};

// A straight-line program; signal i is gate i. Signals 0-5 are x0..x5.
struct Circuit {
    std::vector<Gate> gates;
    std::array<int, 4> outputs{};

    int Add(Op op, int a = -1, int b = -1) {
        gates.push_back({op, a, b});
        return static_cast<int>(gates.size()) - 1;
    }
    int GateCount() const {
        int n = 0;
        for (const Gate& g : gates) {
            n += g.op != Op::Input && g.op != Op::One;
        }
        return n;
    }
};

// Output bit j of the S-box for the 6-bit input whose bit i is xi.
int SBoxBit(int box, int input, int j) {
    auto x = [input](int i) { return (input >> i) & 1; };
    const int row = 2 * x(0) + x(5);
    const int column = 8 * x(1) + 4 * x(2) + 2 * x(3) + x(4);
    return (velmorantix::des::SBOX[box][row][column] >> j) & 1;
}

// Builds XOR sums of basis signals for every target, sharing pairs greedily.
// Returns the signal of each target (-1 for an empty sum, the constant 0).
std::vector<int> BuildXorSums(Circuit& c, std::vector<std::set<int>> targets) {
    for (;;) {
        std::map<std::pair<int, int>, int> pairs;
        for (const auto& t : targets) {
            for (auto i = t.begin(); i != t.end(); ++i) {
                for (auto k = std::next(i); k != t.end(); ++k) {
                    ++pairs[{*i, *k}];
                }
            }
        }
        std::pair<int, int> best{-1, -1};
        int count = 1;
        for (const auto& [pair, n] : pairs) {
            if (n > count) {
                best = pair;
                count = n;
            }
        }
        if (best.first < 0) {
            break;
        }
        const int g = c.Add(Op::Xor, best.first, best.second);
        for (auto& t : targets) {
            if (t.count(best.first) && t.count(best.second)) {
                t.erase(best.first);
                t.erase(best.second);
                t.insert(g);
            }
        }
    }
    std::vector<int> signals;
    for (const auto& t : targets) {
        int s = -1;
        for (int member : t) {
            s = s < 0 ? member : c.Add(Op::Xor, s, member);
        }
        signals.push_back(s);
    }
    return signals;
}

// The circuit for one S-box with select inputs u, v and the given basis.
Circuit Build(int box, int u, int v, bool monomialBasis) {
    Circuit c;
    for (int i = 0; i < 6; ++i) {
        c.Add(Op::Input);
    }
    std::vector<int> rest;
    for (int i = 0; i < 6; ++i) {
        if (i != u && i != v) {
            rest.push_back(i);
        }
    }
    // The 16 basis signals over the four other inputs, indexed by a 4-bit
    // mask m over rest[0..3]. basis[0] is the constant 1 for monomials.
    std::array<int, 16> basis{};
    const int one = c.Add(Op::One);
    if (monomialBasis) {
        basis[0] = one;
        for (int m = 1; m < 16; ++m) {
            const int low = m & -m;
            const int bit = __builtin_ctz(static_cast<unsigned>(m));
            basis[m] = m == low ? rest[bit] : c.Add(Op::And, basis[m & ~low], basis[low]);
        }
    } else {
        // Minterms from two halves: the four literals' products per pair.
        auto halves = [&c](int p, int q) {
            std::array<int, 4> h{};
            const int both = c.Add(Op::And, p, q);
            h[3] = both;
            h[1] = c.Add(Op::Xor, p, both); // p & ~q
            h[2] = c.Add(Op::Xor, q, both); // q & ~p
            h[0] = c.Add(Op::Not, c.Add(Op::Or, p, q));
            return h;
        };
        const auto low = halves(rest[0], rest[1]);
        const auto high = halves(rest[2], rest[3]);
        for (int m = 0; m < 16; ++m) {
            basis[m] = c.Add(Op::And, low[m & 3], high[m >> 2]);
        }
    }
    // Tk of each output as a set of basis signals.
    std::vector<std::set<int>> targets;
    for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < 4; ++k) {
            // The function of the rest at u = k >> 1, v = k & 1 ...
            std::array<int, 16> value{};
            for (int m = 0; m < 16; ++m) {
                auto f = [&](int uu, int vv) {
                    int input = (uu << u) | (vv << v);
                    for (int i = 0; i < 4; ++i) {
                        input |= ((m >> i) & 1) << rest[i];
                    }
                    return SBoxBit(box, input, j);
                };
                // ... combined into the ANF coefficient of u^(k>>1) v^(k&1).
                switch (k) {
                case 0:
                    value[m] = f(0, 0);
                    break;
                case 1:
                    value[m] = f(0, 0) ^ f(0, 1);
                    break;
                case 2:
                    value[m] = f(0, 0) ^ f(1, 0);
                    break;
                default:
                    value[m] = f(0, 0) ^ f(0, 1) ^ f(1, 0) ^ f(1, 1);
                    break;
                }
            }
            if (monomialBasis) {
                // Moebius transform: truth table to ANF coefficients.
                for (int i = 0; i < 4; ++i) {
                    for (int m = 0; m < 16; ++m) {
                        if (m & (1 << i)) {
                            value[m] ^= value[m ^ (1 << i)];
                        }
                    }
                }
            }
            std::set<int> t;
            for (int m = 0; m < 16; ++m) {
                if (value[m]) {
                    t.insert(basis[m]);
                }
            }
            targets.push_back(t);
        }
    }
    const std::vector<int> sums = BuildXorSums(c, targets);
    const int uv = c.Add(Op::And, u, v);
    for (int j = 0; j < 4; ++j) {
        const int* t = &sums[static_cast<std::size_t>(4 * j)];
        int y = t[0];
        const int selectors[3] = {v, u, uv};
        for (int k = 1; k < 4; ++k) {
            if (t[k] < 0) {
                continue;
            }
            const int term =
                t[k] == one ? selectors[k - 1] : c.Add(Op::And, selectors[k - 1], t[k]);
            y = y < 0 ? term : c.Add(Op::Xor, y, term);
        }
        c.outputs[static_cast<std::size_t>(j)] = y;
    }
    return c;
}

// Rewrites the circuit without the constant: x ^ 1 becomes ~x, and drops
// gates no output needs. Returns the gates in order with new numbering.
Circuit Simplify(const Circuit& c) {
    Circuit out;
    std::vector<int> map(c.gates.size(), -1);
    std::vector<bool> isOne(c.gates.size(), false);
    for (std::size_t i = 0; i < c.gates.size(); ++i) {
        const Gate& g = c.gates[i];
        if (g.op == Op::Input) {
            map[i] = out.Add(Op::Input);
        } else if (g.op == Op::One) {
            isOne[i] = true;
        } else if (g.op == Op::Xor &&
                   (isOne[static_cast<std::size_t>(g.a)] || isOne[static_cast<std::size_t>(g.b)])) {
            const int other = isOne[static_cast<std::size_t>(g.a)] ? g.b : g.a;
            map[i] = out.Add(Op::Not, map[static_cast<std::size_t>(other)]);
        } else if (g.op == Op::And && isOne[static_cast<std::size_t>(g.b)]) {
            map[i] = map[static_cast<std::size_t>(g.a)];
        } else if (g.op == Op::And && isOne[static_cast<std::size_t>(g.a)]) {
            map[i] = map[static_cast<std::size_t>(g.b)];
        } else {
            map[i] = out.Add(g.op, map[static_cast<std::size_t>(g.a)],
                             g.b < 0 ? -1 : map[static_cast<std::size_t>(g.b)]);
        }
    }
    for (int j = 0; j < 4; ++j) {
        out.outputs[static_cast<std::size_t>(j)] =
            map[static_cast<std::size_t>(c.outputs[static_cast<std::size_t>(j)])];
    }
    // Keep only what the outputs use.
    std::vector<bool> used(out.gates.size(), false);
    for (int o : out.outputs) {
        used[static_cast<std::size_t>(o)] = true;
    }
    for (std::size_t i = out.gates.size(); i-- > 0;) {
        if (used[i]) {
            const Gate& g = out.gates[i];
            if (g.a >= 0) {
                used[static_cast<std::size_t>(g.a)] = true;
            }
            if (g.b >= 0) {
                used[static_cast<std::size_t>(g.b)] = true;
            }
        }
    }
    Circuit kept;
    std::vector<int> renumber(out.gates.size(), -1);
    for (std::size_t i = 0; i < out.gates.size(); ++i) {
        const Gate& g = out.gates[i];
        if (g.op == Op::Input || used[i]) {
            renumber[i] = kept.Add(g.op, g.a < 0 ? -1 : renumber[static_cast<std::size_t>(g.a)],
                                   g.b < 0 ? -1 : renumber[static_cast<std::size_t>(g.b)]);
        }
    }
    for (int j = 0; j < 4; ++j) {
        kept.outputs[static_cast<std::size_t>(j)] =
            renumber[static_cast<std::size_t>(out.outputs[static_cast<std::size_t>(j)])];
    }
    return kept;
}

// Evaluates the circuit on all 64 inputs at once (bit k of a word is input k).
bool Verify(const Circuit& c, int box) {
    std::vector<std::uint64_t> w(c.gates.size());
    for (std::size_t i = 0; i < c.gates.size(); ++i) {
        const Gate& g = c.gates[i];
        const auto a = g.a >= 0 ? w[static_cast<std::size_t>(g.a)] : 0;
        const auto b = g.b >= 0 ? w[static_cast<std::size_t>(g.b)] : 0;
        switch (g.op) {
        case Op::Input: {
            std::uint64_t bits = 0;
            for (int k = 0; k < 64; ++k) {
                bits |= static_cast<std::uint64_t>((k >> i) & 1) << k;
            }
            w[i] = bits;
            break;
        }
        case Op::One:
            w[i] = ~0ull;
            break;
        case Op::And:
            w[i] = a & b;
            break;
        case Op::Or:
            w[i] = a | b;
            break;
        case Op::Xor:
            w[i] = a ^ b;
            break;
        case Op::Not:
            w[i] = ~a;
            break;
        }
    }
    for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < 64; ++k) {
            if (static_cast<int>(
                    (w[static_cast<std::size_t>(c.outputs[static_cast<std::size_t>(j)])] >> k) &
                    1) != SBoxBit(box, k, j)) {
                return false;
            }
        }
    }
    return true;
}

void Print(const Circuit& c, int box) {
    std::printf("\n// S%d: %d gates.\n", box + 1, c.GateCount());
    std::printf("template <typename W>\ninline void SBox%d(const W* x, W* y) {\n", box + 1);
    // Built with append: GCC 12 warns falsely on "literal" + string at -O3.
    auto name = [&c](int s) {
        const bool input = c.gates[static_cast<std::size_t>(s)].op == Op::Input;
        std::string text(input ? "x[" : "t");
        text.append(std::to_string(s));
        if (input) {
            text.append("]");
        }
        return text;
    };
    for (std::size_t i = 0; i < c.gates.size(); ++i) {
        const Gate& g = c.gates[i];
        std::string t("t");
        t.append(std::to_string(i));
        switch (g.op) {
        case Op::Input:
        case Op::One:
            break;
        case Op::And:
            std::printf("    const W %s = %s & %s;\n", t.c_str(), name(g.a).c_str(),
                        name(g.b).c_str());
            break;
        case Op::Or:
            std::printf("    const W %s = %s | %s;\n", t.c_str(), name(g.a).c_str(),
                        name(g.b).c_str());
            break;
        case Op::Xor:
            std::printf("    const W %s = %s ^ %s;\n", t.c_str(), name(g.a).c_str(),
                        name(g.b).c_str());
            break;
        case Op::Not:
            std::printf("    const W %s = ~%s;\n", t.c_str(), name(g.a).c_str());
            break;
        }
    }
    for (int j = 0; j < 4; ++j) {
        std::printf("    y[%d] = %s;\n", j, name(c.outputs[static_cast<std::size_t>(j)]).c_str());
    }
    std::printf("}\n");
}

} // namespace

int main() {
    std::printf("// Generated by cipher/generator/sbox_circuit_generator.cpp; do not edit.\n"
                "// Bitsliced S-boxes: x[0..5] are the six input bits of a box (x[0] and\n"
                "// x[5] choose the row), y[j] is bit j of the table value. W is any word\n"
                "// type with &, |, ^ and ~.\n");
    int total = 0;
    for (int box = 0; box < 8; ++box) {
        Circuit best;
        int bestCount = 1 << 30;
        for (int u = 0; u < 6; ++u) {
            for (int v = u + 1; v < 6; ++v) {
                for (bool monomials : {false, true}) {
                    const Circuit c = Simplify(Build(box, u, v, monomials));
                    if (!Verify(c, box)) {
                        std::fprintf(stderr, "S%d: a circuit failed its check\n", box + 1);
                        return 1;
                    }
                    if (c.GateCount() < bestCount) {
                        best = c;
                        bestCount = c.GateCount();
                    }
                }
            }
        }
        total += bestCount;
        Print(best, box);
    }
    std::printf("\n// %d gates in all, %.1f per S-box.\n", total, total / 8.0);
    return 0;
}
