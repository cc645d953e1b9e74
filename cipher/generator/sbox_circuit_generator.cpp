// Derives Boolean circuits for the eight S-boxes of the block cipher, for
// bitsliced evaluation, and prints them as C++ (des_sbox_circuits.inc).
//
// Method. An S-box maps six input bits x0..x5 to four output bits (the
// cipher's bit order: output j is bit j of the table value, x0 and x5 pick
// the row, x1..x4 the column). Two inputs u and v are taken as selectors
// and every output is expanded around a base point (a, b) of them, which
// may differ from output to output:
//     y = T0 ^ (U & T1) ^ (V & T2) ^ (U & V & T3),  U = u ^ a, V = v ^ b
// where T0..T3 are functions of the other four inputs: the output at the
// base point and its differences along u, v and both.
//
// The sixteen T functions of an S-box are built together by a greedy
// search over a pool of signals that starts with the four inputs. A target
// counts as built when it or its complement is in the pool: AND-NOT absorbs
// a complement, and an output that comes out complemented is left so and
// marked in kInvertedOutputs (the rounds that use the circuits make up for
// it at no cost). At each step the search adds a gate that builds a target
// outright if one exists; otherwise the gate (AND, OR, XOR, AND-NOT or NOT
// of pool signals) that brings the most targets within one more gate, then
// within two (a gate and an XOR); otherwise the gate closest to a target in
// Hamming distance. Ties are broken by a seeded generator. With a pilot,
// each such step tries the best few gates and finishes the search from
// each, keeping the one that ends with the fewest gates.
//
// The search tries every selector pair with a number of seeds; for each it
// takes the best common base point, then improves the base points one
// output at a time; the best few choices are searched again with a pilot.
// That takes minutes, so it is run by hand (--search) and
// its choice per S-box is kept in kChosen below; the default run rebuilds
// just those circuits, checks each on all 64 inputs and prints them.
//
//   sbox_circuit_generator > des_sbox_circuits.inc
//   sbox_circuit_generator --search      (prints a new kChosen to stderr)

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cipher/des_tables.hpp"

namespace {

// ---- Functions of the six inputs as 64-bit truth tables ----------------
// Bit k of a table is the function's value for the input whose bit i is xi.

std::uint64_t InputTable(int i) {
    std::uint64_t t = 0;
    for (int k = 0; k < 64; ++k) {
        t |= static_cast<std::uint64_t>((k >> i) & 1) << k;
    }
    return t;
}

std::uint64_t OutputTable(int box, int j) {
    std::uint64_t t = 0;
    for (int k = 0; k < 64; ++k) {
        auto x = [k](int i) { return (k >> i) & 1; };
        const int row = 2 * x(0) + x(5);
        const int column = 8 * x(1) + 4 * x(2) + 2 * x(3) + x(4);
        t |= static_cast<std::uint64_t>((velmorantix::des::SBOX[box][row][column] >> j) & 1) << k;
    }
    return t;
}

enum class Op { Input, And, Or, Xor, AndNot, Not }; // AndNot(a, b) = ~a & b

std::uint64_t Apply(Op op, std::uint64_t a, std::uint64_t b) {
    switch (op) {
    case Op::And:
        return a & b;
    case Op::Or:
        return a | b;
    case Op::Xor:
        return a ^ b;
    case Op::AndNot:
        return ~a & b;
    case Op::Not:
        return ~a;
    case Op::Input:
        break;
    }
    return 0;
}

struct Gate {
    Op op;
    int a = -1;
    int b = -1;
};

// A straight-line program; signals 0-5 are x0..x5. A signal whose function
// is already there is not built twice.
struct Circuit {
    std::vector<Gate> gates;
    std::vector<std::uint64_t> tables;
    std::map<std::uint64_t, int> byTable;
    std::array<int, 4> outputs{};
    // Bit j: output j is given complemented. Whoever uses the circuit keeps
    // track of that for less than the NOT would cost (see the bitsliced
    // rounds).
    unsigned inverted = 0;

    Circuit() {
        for (int i = 0; i < 6; ++i) {
            gates.push_back({Op::Input});
            tables.push_back(InputTable(i));
            byTable.emplace(tables.back(), i);
        }
    }
    int Add(Op op, int a, int b = -1) {
        const std::uint64_t t = Apply(op, tables[static_cast<std::size_t>(a)],
                                      b < 0 ? 0 : tables[static_cast<std::size_t>(b)]);
        const auto found = byTable.find(t);
        if (found != byTable.end()) {
            return found->second;
        }
        gates.push_back({op, a, b});
        tables.push_back(t);
        byTable.emplace(t, static_cast<int>(gates.size()) - 1);
        return static_cast<int>(gates.size()) - 1;
    }
    int Find(std::uint64_t t) const {
        const auto found = byTable.find(t);
        return found == byTable.end() ? -1 : found->second;
    }
    int GateCount() const { return static_cast<int>(gates.size()) - 6; }
};

// ---- The greedy search over functions of four inputs -------------------
// 16-bit truth tables: bit k is the value for the input whose bit i is the
// i-th of the four non-selector inputs.

using Table4 = std::uint16_t;

struct PoolGate {
    Op op;
    int a = -1;
    int b = -1;
};

class Pool {
public:
    Pool() : where_(1 << 16, -1) {
        for (int i = 0; i < 4; ++i) {
            Table4 t = 0;
            for (int k = 0; k < 16; ++k) {
                t = static_cast<Table4>(t | (((k >> i) & 1) << k));
            }
            Push(t, {Op::Input, i});
        }
    }

    bool Has(Table4 t) const { return where_[t] >= 0; }
    // Built, or its complement is.
    bool Covers(Table4 t) const { return Has(t) || Has(static_cast<Table4>(~t)); }
    int Where(Table4 t) const { return where_[t]; }
    int Size() const { return static_cast<int>(tables_.size()); }
    Table4 At(int i) const { return tables_[static_cast<std::size_t>(i)]; }
    const PoolGate& GateAt(int i) const { return gates_[static_cast<std::size_t>(i)]; }

    void Add(Op op, int a, int b) {
        const Table4 t = static_cast<Table4>(Apply(op, At(a), b < 0 ? 0 : At(b)));
        if (!Has(t)) {
            Push(t, {op, a, b});
        }
    }

private:
    void Push(Table4 t, PoolGate g) {
        where_[t] = static_cast<int>(tables_.size());
        tables_.push_back(t);
        gates_.push_back(g);
    }

    std::vector<int> where_;
    std::vector<Table4> tables_;
    std::vector<PoolGate> gates_;
};

constexpr Op kBinaryOps[] = {Op::And, Op::Or, Op::Xor, Op::AndNot};

// A candidate gate: op over pool signals a and b (b may come first for
// AND-NOT; b is -1 for NOT).
struct Candidate {
    Op op;
    int a;
    int b;
    Table4 table;
};

template <typename Visit> void ForEachCandidate(const Pool& pool, Visit visit) {
    const int n = pool.Size();
    for (int a = 0; a < n; ++a) {
        visit(Candidate{Op::Not, a, -1, static_cast<Table4>(~pool.At(a))});
        for (int b = 0; b < n; ++b) {
            if (a == b) {
                continue;
            }
            for (const Op op : kBinaryOps) {
                // AND, OR and XOR are symmetric: each pair once.
                if (op != Op::AndNot && b < a) {
                    continue;
                }
                visit(Candidate{op, a, b, static_cast<Table4>(Apply(op, pool.At(a), pool.At(b)))});
            }
        }
    }
}

// The number of gates the targets need from the pool.
int UsedGates(const Pool& pool, const std::vector<Table4>& targets) {
    std::vector<bool> used(static_cast<std::size_t>(pool.Size()), false);
    for (const Table4 t : targets) {
        const int at = pool.Has(t) ? pool.Where(t) : pool.Where(static_cast<Table4>(~t));
        used[static_cast<std::size_t>(at)] = true;
    }
    int n = 0;
    for (int i = pool.Size(); i-- > 0;) {
        if (used[static_cast<std::size_t>(i)]) {
            const PoolGate& g = pool.GateAt(i);
            if (g.op != Op::Input) {
                ++n;
                used[static_cast<std::size_t>(g.a)] = true;
                if (g.b >= 0) {
                    used[static_cast<std::size_t>(g.b)] = true;
                }
            }
        }
    }
    return n;
}

// Builds every target (or its complement) into the pool. False if the
// search ran away. With a pilot of k, each scored step tries the k best
// gates, finishes the search greedily after each, and keeps the one that
// ended with the fewest gates.
bool BuildTargets(Pool& pool, const std::vector<Table4>& targets, std::mt19937& random, int pilot) {
    // Per function: the targets it is (or is the complement of), and the
    // targets one XOR with a pool signal away from it.
    std::vector<std::uint32_t> isTarget(1 << 16, 0);
    std::vector<std::uint32_t> xorAway(1 << 16, 0);
    std::vector<int> touched;
    struct Scored {
        long score;
        std::uint32_t tieBreak;
        Candidate c;
    };
    std::vector<Scored> ranked;
    for (int step = 0; step < 200; ++step) {
        std::vector<int> open;
        for (std::size_t t = 0; t < targets.size(); ++t) {
            if (!pool.Covers(targets[t])) {
                open.push_back(static_cast<int>(t));
            }
        }
        if (open.empty()) {
            return true;
        }
        // A gate that builds a target outright.
        bool built = false;
        ForEachCandidate(pool, [&](const Candidate& c) {
            if (built) {
                return;
            }
            for (const int t : open) {
                const Table4 want = targets[static_cast<std::size_t>(t)];
                if (c.table == want || c.table == static_cast<Table4>(~want)) {
                    pool.Add(c.op, c.a, c.b);
                    built = true;
                    return;
                }
            }
        });
        if (built) {
            continue;
        }
        for (const int f : touched) {
            isTarget[static_cast<std::size_t>(f)] = 0;
            xorAway[static_cast<std::size_t>(f)] = 0;
        }
        touched.clear();
        for (const int t : open) {
            const std::uint32_t bit = 1u << t;
            for (const Table4 want : {targets[static_cast<std::size_t>(t)],
                                      static_cast<Table4>(~targets[static_cast<std::size_t>(t)])}) {
                isTarget[want] |= bit;
                touched.push_back(want);
                for (int p = 0; p < pool.Size(); ++p) {
                    const Table4 f = static_cast<Table4>(want ^ pool.At(p));
                    xorAway[f] |= bit;
                    touched.push_back(f);
                }
            }
        }
        // Score: targets one gate away once the candidate is in, then
        // targets a gate and an XOR away.
        ranked.clear();
        ForEachCandidate(pool, [&](const Candidate& c) {
            if (pool.Has(c.table)) {
                return;
            }
            std::uint32_t near = xorAway[c.table];
            std::uint32_t nearer = 0;
            for (int r = 0; r < pool.Size(); ++r) {
                const Table4 g = c.table;
                const Table4 p = pool.At(r);
                const Table4 made[5] = {static_cast<Table4>(g & p), static_cast<Table4>(g | p),
                                        static_cast<Table4>(g ^ p), static_cast<Table4>(~g & p),
                                        static_cast<Table4>(g & ~p)};
                for (const Table4 h : made) {
                    near |= isTarget[h];
                    nearer |= xorAway[h];
                }
            }
            nearer &= ~near;
            const long score = 64L * std::popcount(near) + std::popcount(nearer);
            if (score > 0) {
                ranked.push_back({score, static_cast<std::uint32_t>(random()), c});
            }
        });
        Candidate best{};
        if (ranked.empty()) {
            // Nothing within reach: the gate closest to a target.
            int closest = 17;
            ForEachCandidate(pool, [&](const Candidate& c) {
                if (pool.Has(c.table)) {
                    return;
                }
                for (const int t : open) {
                    const Table4 want = targets[static_cast<std::size_t>(t)];
                    const int d =
                        std::min(std::popcount(static_cast<unsigned>(c.table ^ want)),
                                 16 - std::popcount(static_cast<unsigned>(c.table ^ want)));
                    if (d < closest) {
                        closest = d;
                        best = c;
                    }
                }
            });
        } else {
            const std::size_t keep = std::min<std::size_t>(ranked.size(), pilot > 0 ? pilot : 1);
            std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep),
                              ranked.end(), [](const Scored& x, const Scored& y) {
                                  return x.score != y.score ? x.score > y.score
                                                            : x.tieBreak < y.tieBreak;
                              });
            best = ranked[0].c;
            if (pilot > 0) {
                int fewest = 1 << 30;
                for (std::size_t k = 0; k < keep; ++k) {
                    Pool trial = pool;
                    std::mt19937 trialRandom = random;
                    trial.Add(ranked[k].c.op, ranked[k].c.a, ranked[k].c.b);
                    if (BuildTargets(trial, targets, trialRandom, 0)) {
                        const int n = UsedGates(trial, targets);
                        if (n < fewest) {
                            fewest = n;
                            best = ranked[k].c;
                        }
                    }
                }
            }
        }
        pool.Add(best.op, best.a, best.b);
    }
    return false;
}

// ---- One S-box for one choice of selectors, base point and seed ---------

struct Choice {
    int u;
    int v;
    int bases; // bits 2j + 1 and 2j: the base point (a, b) of output j
    std::uint32_t seed;
    int pilot = 0; // see BuildTargets

    int A(int j) const { return (bases >> (2 * j + 1)) & 1; }
    int B(int j) const { return (bases >> (2 * j)) & 1; }
};

// The four non-selector inputs, in order.
std::array<int, 4> Others(const Choice& ch) {
    std::array<int, 4> rest{};
    for (int i = 0, n = 0; i < 6; ++i) {
        if (i != ch.u && i != ch.v) {
            rest[static_cast<std::size_t>(n++)] = i;
        }
    }
    return rest;
}

// The 16-bit table of a six-input function that does not depend on u or v,
// read at u = uValue, v = vValue.
Table4 Restrict(std::uint64_t t, const Choice& ch, int uValue, int vValue) {
    const std::array<int, 4> rest = Others(ch);
    Table4 r = 0;
    for (int k = 0; k < 16; ++k) {
        int input = (uValue << ch.u) | (vValue << ch.v);
        for (int i = 0; i < 4; ++i) {
            input |= ((k >> i) & 1) << rest[static_cast<std::size_t>(i)];
        }
        r = static_cast<Table4>(r | (((t >> input) & 1) << k));
    }
    return r;
}

// Builds the circuit of one S-box; false if the search failed.
bool Build(int box, const Choice& ch, Circuit& c) {
    // targets[4j + k] is Tk of output j.
    std::vector<Table4> targets(16);
    for (int j = 0; j < 4; ++j) {
        const std::uint64_t y = OutputTable(box, j);
        const int a = ch.A(j);
        const int b = ch.B(j);
        const Table4 f00 = Restrict(y, ch, a, b);
        const Table4 f10 = Restrict(y, ch, a ^ 1, b);
        const Table4 f01 = Restrict(y, ch, a, b ^ 1);
        const Table4 f11 = Restrict(y, ch, a ^ 1, b ^ 1);
        targets[static_cast<std::size_t>(4 * j)] = f00;
        targets[static_cast<std::size_t>(4 * j + 1)] = f00 ^ f10;
        targets[static_cast<std::size_t>(4 * j + 2)] = f00 ^ f01;
        targets[static_cast<std::size_t>(4 * j + 3)] = f00 ^ f10 ^ f01 ^ f11;
    }
    std::vector<Table4> open;
    for (const Table4 t : targets) {
        if (t != 0 && t != 0xFFFF) {
            open.push_back(t);
        }
    }
    Pool pool;
    std::mt19937 random(ch.seed);
    if (!BuildTargets(pool, open, random, ch.pilot)) {
        return false;
    }
    // The pool's signals as circuit signals, built on demand (only those
    // the outputs use).
    const std::array<int, 4> rest = Others(ch);
    std::vector<int> signal(static_cast<std::size_t>(pool.Size()), -1);
    auto lower = [&](auto&& self, int p) -> int {
        int& s = signal[static_cast<std::size_t>(p)];
        if (s < 0) {
            const PoolGate& g = pool.GateAt(p);
            if (g.op == Op::Input) {
                s = rest[static_cast<std::size_t>(g.a)];
            } else {
                const int a = self(self, g.a);
                s = c.Add(g.op, a, g.b < 0 ? -1 : self(self, g.b));
            }
        }
        return s;
    };
    // A target as a circuit signal and whether that is its complement.
    auto target = [&](Table4 t, bool& complemented) {
        complemented = !pool.Has(t);
        return lower(lower, pool.Where(complemented ? static_cast<Table4>(~t) : t));
    };
    const int u = ch.u;
    const int v = ch.v;
    // U = u ^ a and V = v ^ b, as a signal or as the complement of one.
    struct Literal {
        int signal;
        bool complemented;
    };
    // l & (t or ~t), with the complements absorbed where AND-NOT can.
    auto andOf = [&](Literal l, int t, bool tComplemented) {
        if (!l.complemented && !tComplemented) {
            return c.Add(Op::And, l.signal, t);
        }
        if (l.complemented && !tComplemented) {
            return c.Add(Op::AndNot, l.signal, t);
        }
        if (!l.complemented && tComplemented) {
            return c.Add(Op::AndNot, t, l.signal);
        }
        return c.Add(Op::Not, c.Add(Op::Or, l.signal, t));
    };
    auto product = [&](Literal uSel, Literal vSel) -> Literal {
        if (!uSel.complemented && !vSel.complemented) {
            return {c.Add(Op::And, u, v), false};
        }
        if (uSel.complemented && vSel.complemented) {
            return {c.Add(Op::Or, u, v), true}; // ~u & ~v = ~(u | v)
        }
        return {uSel.complemented ? c.Add(Op::AndNot, u, v) : c.Add(Op::AndNot, v, u), false};
    };
    for (int j = 0; j < 4; ++j) {
        const Literal uSel{u, ch.A(j) == 1};
        const Literal vSel{v, ch.B(j) == 1};
        int y = -1;
        bool yComplemented = false;
        auto xorIn = [&](int term) { y = y < 0 ? term : c.Add(Op::Xor, y, term); };
        const Table4 t0 = targets[static_cast<std::size_t>(4 * j)];
        if (t0 == 0xFFFF) {
            yComplemented = true;
        } else if (t0 != 0) {
            bool comp = false;
            xorIn(target(t0, comp));
            yComplemented = comp;
        }
        for (int k = 1; k < 4; ++k) {
            const Table4 t = targets[static_cast<std::size_t>(4 * j + k)];
            if (t == 0) {
                continue;
            }
            const Literal sel = k == 1 ? uSel : k == 2 ? vSel : product(uSel, vSel);
            if (t == 0xFFFF) {
                if (sel.complemented) {
                    // y ^ ~s = ~(y ^ s)
                    yComplemented = !yComplemented;
                }
                xorIn(sel.signal);
                continue;
            }
            bool comp = false;
            const int ts = target(t, comp);
            if (sel.complemented && comp) {
                // ~s & ~t = ~(s | t): xor the OR in and flip the output.
                xorIn(c.Add(Op::Or, sel.signal, ts));
                yComplemented = !yComplemented;
                continue;
            }
            xorIn(andOf(sel, ts, comp));
        }
        if (y < 0) {
            return false; // a constant output: not an S-box
        }
        c.outputs[static_cast<std::size_t>(j)] = y;
        c.inverted |= (yComplemented ? 1u : 0u) << j;
    }
    return true;
}

// Drops the gates no output needs, renumbering the rest in order.
Circuit Prune(const Circuit& c) {
    std::vector<bool> used(c.gates.size(), false);
    for (const int o : c.outputs) {
        used[static_cast<std::size_t>(o)] = true;
    }
    for (std::size_t i = c.gates.size(); i-- > 6;) {
        if (used[i]) {
            const Gate& g = c.gates[i];
            used[static_cast<std::size_t>(g.a)] = true;
            if (g.b >= 0) {
                used[static_cast<std::size_t>(g.b)] = true;
            }
        }
    }
    Circuit kept;
    std::vector<int> renumber(c.gates.size(), -1);
    for (std::size_t i = 0; i < 6; ++i) {
        renumber[i] = static_cast<int>(i);
    }
    for (std::size_t i = 6; i < c.gates.size(); ++i) {
        if (used[i]) {
            const Gate& g = c.gates[i];
            renumber[i] = kept.Add(g.op, renumber[static_cast<std::size_t>(g.a)],
                                   g.b < 0 ? -1 : renumber[static_cast<std::size_t>(g.b)]);
        }
    }
    for (int j = 0; j < 4; ++j) {
        kept.outputs[static_cast<std::size_t>(j)] =
            renumber[static_cast<std::size_t>(c.outputs[static_cast<std::size_t>(j)])];
    }
    kept.inverted = c.inverted;
    return kept;
}

bool Verify(const Circuit& c, int box) {
    for (int j = 0; j < 4; ++j) {
        const std::uint64_t flip = ((c.inverted >> j) & 1) != 0 ? ~std::uint64_t{0} : 0;
        if ((c.tables[static_cast<std::size_t>(c.outputs[static_cast<std::size_t>(j)])] ^ flip) !=
            OutputTable(box, j)) {
            return false;
        }
    }
    return true;
}

// Returns the pruned circuit's gate count, or a large number on failure.
int Evaluate(int box, const Choice& ch, Circuit* out) {
    Circuit c;
    if (!Build(box, ch, c)) {
        return 1 << 20;
    }
    Circuit kept = Prune(c);
    if (!Verify(kept, box)) {
        std::fprintf(stderr, "S%d: a circuit failed its check\n", box + 1);
        std::exit(1);
    }
    const int count = kept.GateCount();
    if (out != nullptr) {
        *out = std::move(kept);
    }
    return count;
}

// The search's choice per S-box: selectors, base point, seed.
constexpr Choice kChosen[8] = {
    {0, 1, 0x55, 3, 12}, // S1: 56 gates
    {2, 3, 0xC3, 0, 12}, // S2: 48 gates
    {0, 3, 0xA8, 0, 12}, // S3: 55 gates
    {1, 5, 0xEE, 0, 12}, // S4: 45 gates
    {1, 4, 0xFB, 1, 12}, // S5: 56 gates
    {2, 3, 0x40, 1, 12}, // S6: 51 gates
    {0, 5, 0x00, 0, 12}, // S7: 53 gates
    {3, 5, 0xFE, 0, 12}, // S8: 50 gates
};

constexpr std::uint32_t kSeeds = 64;

// The best base points for one selector pair and seed.
int Improve(int box, Choice& ch) {
    int best = 1 << 30;
    Choice bestChoice = ch;
    for (int base = 0; base < 4; ++base) {
        Choice c = ch;
        c.bases = base * 0x55;
        const int n = Evaluate(box, c, nullptr);
        if (n < best) {
            best = n;
            bestChoice = c;
        }
    }
    for (bool better = true; better;) {
        better = false;
        for (int j = 0; j < 4; ++j) {
            for (int base = 0; base < 4; ++base) {
                Choice c = bestChoice;
                c.bases = (c.bases & ~(3 << (2 * j))) | (base << (2 * j));
                const int n = Evaluate(box, c, nullptr);
                if (n < best) {
                    best = n;
                    bestChoice = c;
                    better = true;
                }
            }
        }
    }
    ch = bestChoice;
    return best;
}

constexpr int kShortlist = 6; // per S-box, into the second stage
constexpr int kPilot = 12;
constexpr std::uint32_t kPilotSeeds = 4;

void Search() {
    Choice chosen[8];
    int counts[8];
    std::vector<std::thread> workers;
    for (int box = 0; box < 8; ++box) {
        workers.emplace_back([box, &chosen, &counts] {
            // First stage: plain greedy searches, the best few kept.
            std::vector<std::pair<int, Choice>> shortlist;
            for (int u = 0; u < 6; ++u) {
                for (int v = u + 1; v < 6; ++v) {
                    for (std::uint32_t seed = 0; seed < kSeeds; ++seed) {
                        Choice ch{u, v, 0, seed};
                        shortlist.emplace_back(Improve(box, ch), ch);
                    }
                }
            }
            std::stable_sort(shortlist.begin(), shortlist.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; });
            shortlist.resize(kShortlist);
            // Second stage: the same choices with the pilot search.
            int best = 1 << 30;
            for (const auto& [count, choice] : shortlist) {
                for (std::uint32_t seed = 0; seed < kPilotSeeds; ++seed) {
                    Choice ch = choice;
                    ch.seed = seed;
                    ch.pilot = kPilot;
                    const int n = Evaluate(box, ch, nullptr);
                    if (n < best) {
                        best = n;
                        chosen[box] = ch;
                    }
                }
                if (count < best) {
                    best = count;
                    chosen[box] = choice;
                }
            }
            counts[box] = best;
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    int total = 0;
    std::fprintf(stderr, "constexpr Choice kChosen[8] = {\n");
    for (int box = 0; box < 8; ++box) {
        const Choice& ch = chosen[box];
        std::fprintf(stderr, "    {%d, %d, 0x%02X, %u, %d}, // S%d: %d gates\n", ch.u, ch.v,
                     ch.bases, ch.seed, ch.pilot, box + 1, counts[box]);
        total += counts[box];
    }
    std::fprintf(stderr, "}; // %d gates, %.2f per S-box\n", total, total / 8.0);
}

std::string Name(int s) {
    // Built with append: GCC 12 warns falsely on "literal" + string at -O3.
    std::string text(s < 6 ? "x[" : "t");
    text.append(std::to_string(s));
    if (s < 6) {
        text.append("]");
    }
    return text;
}

void Print(const Circuit& c, int box) {
    std::printf("\n// S%d: %d gates.\n", box + 1, c.GateCount());
    std::printf("template <typename W> inline void SBox%d(const W* x, W* y) {\n", box + 1);
    for (std::size_t i = 6; i < c.gates.size(); ++i) {
        const Gate& g = c.gates[i];
        const std::string t = Name(static_cast<int>(i));
        const std::string a = Name(g.a);
        const std::string b = g.b < 0 ? std::string() : Name(g.b);
        switch (g.op) {
        case Op::And:
            std::printf("    const W %s = %s & %s;\n", t.c_str(), a.c_str(), b.c_str());
            break;
        case Op::Or:
            std::printf("    const W %s = %s | %s;\n", t.c_str(), a.c_str(), b.c_str());
            break;
        case Op::Xor:
            std::printf("    const W %s = %s ^ %s;\n", t.c_str(), a.c_str(), b.c_str());
            break;
        case Op::AndNot:
            std::printf("    const W %s = AndNot(%s, %s);\n", t.c_str(), a.c_str(), b.c_str());
            break;
        case Op::Not:
            std::printf("    const W %s = ~%s;\n", t.c_str(), a.c_str());
            break;
        case Op::Input:
            break;
        }
    }
    for (int j = 0; j < 4; ++j) {
        std::printf("    y[%d] = %s;\n", j, Name(c.outputs[static_cast<std::size_t>(j)]).c_str());
    }
    std::printf("}\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--search") == 0) {
        Search();
        return 0;
    }
    std::printf("// Generated by cipher/generator/sbox_circuit_generator.cpp; do not edit.\n"
                "// Bitsliced S-boxes: x[0..5] are the six input bits of a box (x[0] and\n"
                "// x[5] choose the row), y[j] is bit j of the table value, or its\n"
                "// complement where bit j of kInvertedOutputs[box] is set. W is any word\n"
                "// type with &, |, ^ and ~, and AndNot(a, b) is ~a & b.\n");
    int total = 0;
    unsigned inverted[8];
    for (int box = 0; box < 8; ++box) {
        Circuit c;
        total += Evaluate(box, kChosen[box], &c);
        inverted[box] = c.inverted;
        Print(c, box);
    }
    std::printf("\ninline constexpr unsigned char kInvertedOutputs[8] = {");
    for (int box = 0; box < 8; ++box) {
        std::printf("%s0x%X", box == 0 ? "" : ", ", inverted[box]);
    }
    std::printf("};\n");
    std::printf("\n// %d gates in all, %.1f per S-box.\n", total, total / 8.0);
    return 0;
}
