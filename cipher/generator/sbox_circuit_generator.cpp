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
// One or two outputs may take a selector pair of their own instead; their
// T functions are then built in a second pool, shared with the others only
// where a signal comes out the same.
//
// Each output is then assembled from its T functions in whichever of three
// forms is shortest: as above, or with U & T1 ^ U & V & T3 as
// U & (T1 ^ V & T3) (or the same in V), which needs no selector product
// when no other output shares it.
//
// Last, resubstitution over the whole circuit: a gate whose function can
// be rebuilt in up to three gates from signals that stay anyway is, when
// that frees more gates than it adds. Then again with don't-cares: a gate
// need only keep its value on the inputs where it reaches an output (a T
// function behind U & matters only where U is 1). Optionally a seeded walk
// follows: gates rebuilt at random for no gain, each step followed by the
// resubstitution, the smallest circuit on the way kept (Polish).
//
// The search tries every selector pair with a number of seeds; for each it
// takes the best common base point, then improves the base points one
// output at a time; the best few choices are searched again with a pilot
// and more seeds; last, one or two outputs of the best are moved to every
// other selector pair. That takes minutes, so it is run by hand (--search) and
// its choice per S-box is kept in kChosen below; the default run rebuilds
// just those circuits, checks each on all 64 inputs and prints them.
//
//   sbox_circuit_generator > des_sbox_circuits.inc
//   sbox_circuit_generator --search      (prints a new kChosen to stderr)
//   sbox_circuit_generator --refine      (from kChosen: base points and seeds
//                                         with the pilot, then the last step)
//   sbox_circuit_generator --polish      (from kChosen, also built with other
//                                         seeds: the walk with a few seeds)

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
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
        const auto t = static_cast<Table4>(Apply(op, At(a), b < 0 ? 0 : At(b)));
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
// NOLINTNEXTLINE(misc-no-recursion): the pilot's look-ahead builds with it, one level deep.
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
            const std::uint32_t bit = 1U << t;
            for (const Table4 want : {targets[static_cast<std::size_t>(t)],
                                      static_cast<Table4>(~targets[static_cast<std::size_t>(t)])}) {
                isTarget[want] |= bit;
                touched.push_back(want);
                for (int p = 0; p < pool.Size(); ++p) {
                    const auto f = static_cast<Table4>(want ^ pool.At(p));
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
    // Bit j: output j takes u2 and v2 as its selectors instead, its T
    // functions built in a pool of their own.
    unsigned second = 0;
    int u2 = 0;
    int v2 = 0;
    // The walk over the finished circuit (see Polish): its seed and length;
    // none when 0.
    std::uint32_t polishSeed = 0;
    int polishSteps = 0;

    int A(int j) const { return (bases >> (2 * j + 1)) & 1; }
    int B(int j) const { return (bases >> (2 * j)) & 1; }
    int Group(int j) const { return static_cast<int>((second >> j) & 1); }
    int U(int j) const { return Group(j) == 0 ? u : u2; }
    int V(int j) const { return Group(j) == 0 ? v : v2; }
};

// The four non-selector inputs, in order.
std::array<int, 4> Others(int u, int v) {
    std::array<int, 4> rest{};
    for (int i = 0, n = 0; i < 6 && n < 4; ++i) {
        if (i != u && i != v) {
            rest[static_cast<std::size_t>(n++)] = i;
        }
    }
    return rest;
}

// The 16-bit table of a six-input function that does not depend on u or v,
// read at u = uValue, v = vValue.
Table4 Restrict(std::uint64_t t, int u, int v, int uValue, int vValue) {
    const std::array<int, 4> rest = Others(u, v);
    Table4 r = 0;
    for (int k = 0; k < 16; ++k) {
        int input = (uValue << u) | (vValue << v);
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
        const int u = ch.U(j);
        const int v = ch.V(j);
        const Table4 f00 = Restrict(y, u, v, a, b);
        const Table4 f10 = Restrict(y, u, v, a ^ 1, b);
        const Table4 f01 = Restrict(y, u, v, a, b ^ 1);
        const Table4 f11 = Restrict(y, u, v, a ^ 1, b ^ 1);
        targets[4 * static_cast<std::size_t>(j)] = f00;
        targets[4 * static_cast<std::size_t>(j) + 1] = f00 ^ f10;
        targets[4 * static_cast<std::size_t>(j) + 2] = f00 ^ f01;
        targets[4 * static_cast<std::size_t>(j) + 3] = f00 ^ f10 ^ f01 ^ f11;
    }
    std::array<std::vector<Table4>, 2> open;
    for (std::size_t t = 0; t < targets.size(); ++t) {
        if (targets[t] != 0 && targets[t] != 0xFFFF) {
            open[static_cast<std::size_t>(ch.Group(static_cast<int>(t / 4)))].push_back(targets[t]);
        }
    }
    std::array<Pool, 2> pools;
    std::mt19937 random(ch.seed);
    for (std::size_t g = 0; g < 2; ++g) {
        if (!BuildTargets(pools[g], open[g], random, ch.pilot)) {
            return false;
        }
    }
    // The pools' signals as circuit signals, built on demand (only those
    // the outputs use).
    const std::array<std::array<int, 4>, 2> rests{Others(ch.u, ch.v), Others(ch.u2, ch.v2)};
    struct Partial {
        Circuit circuit;
        std::array<std::vector<int>, 2> signals;
    };
    // U = u ^ a and V = v ^ b, as a signal or as the complement of one.
    struct Literal {
        int signal;
        bool complemented;
    };
    // Output j into p. Nested in U, U & T1 ^ U & V & T3 is made as
    // U & (T1 ^ V & T3), and likewise in V: no selector product, which the
    // other outputs may not share.
    enum class Form { Flat, InU, InV };
    auto assemble = [&](Partial& p, int j, Form form) {
        Circuit& c = p.circuit;
        const auto group = static_cast<std::size_t>(ch.Group(j));
        const Pool& pool = pools[group];
        const std::array<int, 4>& rest = rests[group];
        std::vector<int>& signal = p.signals[group];
        const int u = ch.U(j);
        const int v = ch.V(j);
        // NOLINTNEXTLINE(misc-no-recursion): down a gate's inputs, no deeper than the circuit.
        auto lower = [&](auto&& self, int q) -> int {
            int& s = signal[static_cast<std::size_t>(q)];
            if (s < 0) {
                const PoolGate& g = pool.GateAt(q);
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
        // l & t of two literals, the complements absorbed: AND-NOT takes
        // one, and ~l & ~t is the complement of l | t.
        auto product = [&](Literal l, Literal t) -> Literal {
            if (l.complemented && t.complemented) {
                return {c.Add(Op::Or, l.signal, t.signal), true};
            }
            if (l.complemented) {
                return {c.Add(Op::AndNot, l.signal, t.signal), false};
            }
            if (t.complemented) {
                return {c.Add(Op::AndNot, t.signal, l.signal), false};
            }
            return {c.Add(Op::And, l.signal, t.signal), false};
        };
        const Literal uSel{u, ch.A(j) == 1};
        const Literal vSel{v, ch.B(j) == 1};
        int y = -1;
        bool yComplemented = false;
        auto xorIn = [&](Literal term) {
            y = y < 0 ? term.signal : c.Add(Op::Xor, y, term.signal);
            yComplemented = yComplemented != term.complemented;
        };
        // A target as a literal; constants are not asked for.
        auto targetLiteral = [&](Table4 t) {
            bool comp = false;
            const int s = target(t, comp);
            return Literal{s, comp};
        };
        // s & t for a target t, 1 standing for the whole selector term.
        auto term = [&](Literal s, Table4 t) {
            return t == 0xFFFF ? s : product(s, targetLiteral(t));
        };
        auto at = [&](int k) {
            return targets[4 * static_cast<std::size_t>(j) + static_cast<std::size_t>(k)];
        };
        const Table4 t0 = at(0);
        if (t0 == 0xFFFF) {
            yComplemented = true;
        } else if (t0 != 0) {
            xorIn(targetLiteral(t0));
        }
        if (form != Form::Flat) {
            // The outer selector and its target, the inner ones.
            const bool inU = form == Form::InU;
            const Literal outer = inU ? uSel : vSel;
            const Literal innerSel = inU ? vSel : uSel;
            const Table4 outerT = at(inU ? 1 : 2);
            const Table4 innerT = at(inU ? 2 : 1);
            if (innerT != 0) {
                xorIn(term(innerSel, innerT));
            }
            Literal inner = term(innerSel, at(3));
            if (outerT == 0xFFFF) {
                inner.complemented = !inner.complemented;
            } else if (outerT != 0) {
                const Literal t = targetLiteral(outerT);
                inner = {c.Add(Op::Xor, t.signal, inner.signal),
                         t.complemented != inner.complemented};
            }
            xorIn(product(outer, inner));
        } else {
            for (int k = 1; k < 4; ++k) {
                if (at(k) == 0) {
                    continue;
                }
                const Literal sel = k == 1 ? uSel : k == 2 ? vSel : product(uSel, vSel);
                xorIn(term(sel, at(k)));
            }
        }
        if (y < 0) {
            return false; // a constant output: not an S-box
        }
        c.outputs[static_cast<std::size_t>(j)] = y;
        c.inverted |= (yComplemented ? 1U : 0U) << j;
        return true;
    };
    // Every combination of forms, the shortest kept.
    const Partial start{c,
                        {std::vector<int>(static_cast<std::size_t>(pools[0].Size()), -1),
                         std::vector<int>(static_cast<std::size_t>(pools[1].Size()), -1)}};
    Partial done;
    bool any = false;
    for (int combination = 0; combination < 81; ++combination) {
        Partial p = start;
        bool ok = true;
        for (int j = 0, rest = combination; j < 4 && ok; ++j, rest /= 3) {
            const Form form = rest % 3 == 0 ? Form::Flat : rest % 3 == 1 ? Form::InU : Form::InV;
            // Without T3 the forms are the same.
            ok = (form == Form::Flat || targets[4 * static_cast<std::size_t>(j) + 3] != 0) &&
                 assemble(p, j, form);
        }
        if (ok && (!any || p.circuit.GateCount() < done.circuit.GateCount())) {
            done = std::move(p);
            any = true;
        }
    }
    if (!any) {
        return false;
    }
    c = std::move(done.circuit);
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

// ---- Resubstitution over the whole circuit ---------------------------
// A gate's function is rebuilt from signals that stay anyway, in up to
// three gates, when that frees more gates than it costs: the gates only it
// used (its fanout-free cone) go. An output may come back complemented when
// nothing else uses it. Repeated until nothing more is found.

// The circuit rebuilt from its outputs, in depth-first order, so that a
// gate may be rewired to any signal outside its fanout.
Circuit Rebuild(const Circuit& c) {
    Circuit kept;
    std::vector<int> renumber(c.gates.size(), -1);
    for (std::size_t i = 0; i < 6; ++i) {
        renumber[i] = static_cast<int>(i);
    }
    // Depth first without recursion: a signal is built once its inputs are.
    std::vector<int> stack;
    for (std::size_t j = 0; j < 4; ++j) {
        stack.push_back(c.outputs[j]);
        while (!stack.empty()) {
            const int s = stack.back();
            if (renumber[static_cast<std::size_t>(s)] >= 0) {
                stack.pop_back();
                continue;
            }
            const Gate& g = c.gates[static_cast<std::size_t>(s)];
            const bool bReady = g.b < 0 || renumber[static_cast<std::size_t>(g.b)] >= 0;
            const bool aReady = renumber[static_cast<std::size_t>(g.a)] >= 0;
            if (!bReady) {
                stack.push_back(g.b);
            }
            if (!aReady) {
                stack.push_back(g.a);
            }
            if (aReady && bReady) {
                stack.pop_back();
                renumber[static_cast<std::size_t>(s)] =
                    kept.Add(g.op, renumber[static_cast<std::size_t>(g.a)],
                             g.b < 0 ? -1 : renumber[static_cast<std::size_t>(g.b)]);
            }
        }
        kept.outputs[j] = renumber[static_cast<std::size_t>(c.outputs[j])];
    }
    kept.inverted = c.inverted;
    return kept;
}

// A gate over signals that stay, or over new gates: signal n + k is the
// k-th gate of the replacement.
struct NewGate {
    Op op;
    int a;
    int b;
    std::uint64_t table;
};

// Truth tables to indices, the first one kept: an open-addressed table, as
// the searches below look up millions of functions.
class TableIndex {
public:
    explicit TableIndex(std::size_t most) {
        std::size_t size = 16;
        while (size < 2 * most) {
            size *= 2;
        }
        keys_.assign(size, 0);
        values_.assign(size, -1);
    }
    // False if t was there already.
    bool Insert(std::uint64_t t, int value) {
        std::size_t at = Slot(t);
        while (values_[at] >= 0) {
            if (keys_[at] == t) {
                return false;
            }
            at = (at + 1) & (keys_.size() - 1);
        }
        keys_[at] = t;
        values_[at] = value;
        return true;
    }
    int Find(std::uint64_t t) const {
        for (std::size_t at = Slot(t); values_[at] >= 0; at = (at + 1) & (keys_.size() - 1)) {
            if (keys_[at] == t) {
                return values_[at];
            }
        }
        return -1;
    }

private:
    std::size_t Slot(std::uint64_t t) const {
        return static_cast<std::size_t>((t * 0x9E3779B97F4A7C15ULL) >> 32) & (keys_.size() - 1);
    }

    std::vector<std::uint64_t> keys_;
    std::vector<int> values_;
};

// Finds `want` as one gate over a signal of `first` (a table and how to
// make it) and a divisor; the table of the divisor in `other`.
class Divisors {
public:
    // Only the inputs in `care` count: elsewhere the function may be anything.
    Divisors(const std::vector<std::uint64_t>& tables, std::vector<int> signals, int next,
             std::uint64_t care = ~std::uint64_t{0})
        : tables_(tables), signals_(std::move(signals)), care_(care), bySignal_(signals_.size()),
          byGate_(3 * signals_.size() * signals_.size()) {
        for (const int s : signals_) {
            bySignal_.Insert(tables_[static_cast<std::size_t>(s)] & care_, s);
            caredTables_.push_back(tables_[static_cast<std::size_t>(s)] & care_);
        }
        for (std::size_t i = 0; i < signals_.size(); ++i) {
            const std::uint64_t ta = Table(signals_[i]);
            for (std::size_t k = 0; k < signals_.size(); ++k) {
                if (k == i) {
                    continue;
                }
                const std::uint64_t tb = Table(signals_[k]);
                for (const Op op : kBinaryOps) {
                    if (op != Op::AndNot && k < i) {
                        continue;
                    }
                    const std::uint64_t t = Apply(op, ta, tb);
                    if (bySignal_.Find(t & care_) < 0 &&
                        byGate_.Insert(t & care_, static_cast<int>(gates_.size()))) {
                        gates_.push_back({op, signals_[i], signals_[k], t});
                        caredGates_.push_back(t & care_);
                    }
                }
            }
        }
        next_ = next;
    }

    // `want` as new gates (the last one makes it), at most `most` of them.
    bool Find(std::uint64_t want, int most, std::vector<NewGate>& out) const {
        const int one = byGate_.Find(want & care_);
        if (one >= 0) {
            out = {gates_[static_cast<std::size_t>(one)]};
            return true;
        }
        if (most < 2) {
            return false;
        }
        for (const NewGate& g : gates_) {
            int d = -1;
            Op op = Op::Input;
            if (Over(
                    g.table, want, [this](std::uint64_t t) { return SignalOf(t); }, op, d)) {
                out = {g, Top(op, next_, d, want)};
                return true;
            }
        }
        if (most < 3) {
            return false;
        }
        // Two gates side by side and one over both.
        for (const NewGate& g : gates_) {
            const int viaXor = byGate_.Find((want ^ g.table) & care_);
            if (viaXor >= 0) {
                out = {
                    g, gates_[static_cast<std::size_t>(viaXor)], {Op::Xor, next_, next_ + 1, want}};
                return true;
            }
        }
        // A chain: a gate, a gate over it and a divisor, XOR another. Not
        // XOR over XOR: g ^ d ^ e is g and the gate d ^ e side by side.
        for (const int e : signals_) {
            const std::uint64_t rest = want ^ Table(e);
            const std::uint64_t w = rest & care_;
            for (std::size_t k = 0; k < gates_.size(); ++k) {
                // The test Over begins with, over a plain array: this loop is
                // where the walk spends its time.
                const std::uint64_t tc = caredGates_[k];
                if ((w & ~tc) != 0 && (tc & ~w) != 0 && (w & tc) != 0) {
                    continue;
                }
                const NewGate& g = gates_[k];
                int d = -1;
                Op op = Op::Input;
                if (Over(
                        g.table, rest, [](std::uint64_t) { return -1; }, op, d)) {
                    out = {g, Top(op, next_, d, rest), {Op::Xor, next_ + 1, e, want}};
                    return true;
                }
            }
        }
        return false;
    }

private:
    std::uint64_t Table(int s) const { return tables_[static_cast<std::size_t>(s)]; }
    int SignalOf(std::uint64_t t) const { return bySignal_.Find(t & care_); }
    // want = op(t, d) for a divisor d; Op::Not stands for ~d & t.
    template <typename Lookup>
    bool Over(std::uint64_t t, std::uint64_t want, Lookup lookup, Op& op, int& d) const {
        d = lookup(want ^ t);
        if (d >= 0) {
            op = Op::Xor;
            return true;
        }
        // All of it within the care set, where the divisors' tables are kept.
        const std::uint64_t w = want & care_;
        const std::uint64_t tc = t & care_;
        const bool within = (w & ~tc) == 0;
        const bool around = (tc & ~w) == 0;
        const bool apart = (w & tc) == 0;
        if (!within && !around && !apart) {
            return false;
        }
        for (std::size_t k = 0; k < caredTables_.size(); ++k) {
            const std::uint64_t te = caredTables_[k];
            if (within && (tc & te) == w) {
                op = Op::And;
            } else if (around && (tc | te) == w) {
                op = Op::Or;
            } else if (apart && (~tc & te) == w) {
                op = Op::AndNot;
            } else if (within && (tc & ~te) == w) {
                op = Op::Not;
            } else {
                continue;
            }
            d = signals_[k];
            return true;
        }
        return false;
    }
    static NewGate Top(Op op, int made, int d, std::uint64_t want) {
        if (op == Op::Not) {
            return {Op::AndNot, d, made, want};
        }
        return {op, made, d, want};
    }

    const std::vector<std::uint64_t>& tables_;
    std::vector<int> signals_;
    std::uint64_t care_;
    std::vector<std::uint64_t> caredTables_; // of signals_, within care_
    TableIndex bySignal_;
    TableIndex byGate_;
    std::vector<NewGate> gates_;
    std::vector<std::uint64_t> caredGates_; // of gates_, within care_
    int next_ = 0;
};

// The inputs where g's value reaches an output: elsewhere it may change.
std::uint64_t CareSet(const Circuit& c, int g) {
    std::vector<std::uint64_t> flipped = c.tables;
    flipped[static_cast<std::size_t>(g)] = ~flipped[static_cast<std::size_t>(g)];
    for (std::size_t i = static_cast<std::size_t>(g) + 1; i < c.gates.size(); ++i) {
        const Gate& gate = c.gates[i];
        flipped[i] = Apply(gate.op, flipped[static_cast<std::size_t>(gate.a)],
                           gate.b < 0 ? 0 : flipped[static_cast<std::size_t>(gate.b)]);
    }
    std::uint64_t care = 0;
    for (const int o : c.outputs) {
        care |= c.tables[static_cast<std::size_t>(o)] ^ flipped[static_cast<std::size_t>(o)];
    }
    return care;
}

// One resubstitution at gate g, if it frees at least minGain more gates
// than it adds; the rewired circuit in c. With a generator, the signals are
// taken in a shuffled order, so that another replacement may turn up. With
// don't-cares, g need only keep its value where it reaches an output.
bool ResubstituteAt(Circuit& c, int g, int minGain = 1, std::mt19937* random = nullptr,
                    bool dontCares = false) {
    const std::size_t n = c.gates.size();
    std::vector<int> refs(n, 0);
    for (std::size_t i = 6; i < n; ++i) {
        ++refs[static_cast<std::size_t>(c.gates[i].a)];
        if (c.gates[i].b >= 0) {
            ++refs[static_cast<std::size_t>(c.gates[i].b)];
        }
    }
    const bool gateUses = refs[static_cast<std::size_t>(g)] > 0;
    unsigned outputBits = 0;
    for (std::size_t j = 0; j < 4; ++j) {
        if (c.outputs[j] == g) {
            outputBits |= 1U << j;
        }
        ++refs[static_cast<std::size_t>(c.outputs[j])];
    }
    if (refs[static_cast<std::size_t>(g)] == 0) {
        return false;
    }
    // The fanout-free cone of g, g included.
    std::vector<bool> freed(n, false);
    int freedCount = 0;
    for (std::vector<int> release{g}; !release.empty();) {
        const int s = release.back();
        release.pop_back();
        freed[static_cast<std::size_t>(s)] = true;
        ++freedCount;
        const Gate& gate = c.gates[static_cast<std::size_t>(s)];
        for (const int f : {gate.a, gate.b}) {
            if (f >= 6 && --refs[static_cast<std::size_t>(f)] == 0) {
                release.push_back(f);
            }
        }
    }
    if (freedCount < 1 + minGain) {
        return false;
    }
    // Signals in g's fanout would make a loop.
    std::vector<bool> fanout(n, false);
    fanout[static_cast<std::size_t>(g)] = true;
    for (std::size_t i = static_cast<std::size_t>(g) + 1; i < n; ++i) {
        const Gate& gate = c.gates[i];
        fanout[i] = fanout[static_cast<std::size_t>(gate.a)] ||
                    (gate.b >= 0 && fanout[static_cast<std::size_t>(gate.b)]);
    }
    std::vector<int> signals;
    for (std::size_t i = 0; i < n; ++i) {
        if (!freed[i] && !fanout[i]) {
            signals.push_back(static_cast<int>(i));
        }
    }
    if (random != nullptr) {
        // By hand: std::shuffle may differ from one library to another.
        for (std::size_t i = signals.size(); i > 1; --i) {
            std::swap(signals[i - 1], signals[(*random)() % i]);
        }
    }
    const int next = static_cast<int>(n);
    const Divisors divisors(c.tables, std::move(signals), next,
                            dontCares ? CareSet(c, g) : ~std::uint64_t{0});
    const std::uint64_t table = c.tables[static_cast<std::size_t>(g)];
    for (int most = 1; most <= std::min(freedCount - minGain, 3); ++most) {
        for (const bool complemented : {false, true}) {
            // Only outputs use g: they can take it complemented.
            if (complemented && gateUses) {
                continue;
            }
            std::vector<NewGate> made;
            if (!divisors.Find(complemented ? ~table : table, most, made)) {
                continue;
            }
            for (std::size_t k = 0; k + 1 < made.size(); ++k) {
                // Outside the care set the table is not the one searched for.
                c.gates.push_back({made[k].op, made[k].a, made[k].b});
                c.tables.push_back(Apply(made[k].op, c.tables[static_cast<std::size_t>(made[k].a)],
                                         c.tables[static_cast<std::size_t>(made[k].b)]));
            }
            c.gates[static_cast<std::size_t>(g)] = {made.back().op, made.back().a, made.back().b};
            if (complemented) {
                c.inverted ^= outputBits;
            }
            c = Rebuild(c);
            return true;
        }
    }
    return false;
}

Circuit Resubstitute(Circuit c, bool dontCares = false) {
    for (bool again = true; again;) {
        again = false;
        for (int g = static_cast<int>(c.gates.size()); g-- > 6;) {
            if (ResubstituteAt(c, g, 1, nullptr, dontCares)) {
                again = true;
                break;
            }
        }
    }
    return c;
}

// A walk over circuits of no more gates: a gate picked at random is
// rebuilt from other signals (where its value reaches an output) even when
// that frees no more than it adds, then whatever pays is resubstituted.
// Returns the smallest circuit seen and the step after which it was.
Circuit Polish(Circuit c, std::uint32_t seed, int steps, int* lastStep = nullptr) {
    std::mt19937 random(seed);
    Circuit best = c;
    for (int step = 0; step < steps; ++step) {
        const int g = 6 + static_cast<int>(random() % (c.gates.size() - 6));
        if (!ResubstituteAt(c, g, 0, &random, true)) {
            continue;
        }
        c = Resubstitute(c, true);
        if (c.GateCount() < best.GateCount()) {
            best = c;
            if (lastStep != nullptr) {
                *lastStep = step + 1;
            }
        }
    }
    return best;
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
// Resubstitution takes a while; the first stage of the search ranks
// without it.
int Evaluate(int box, const Choice& ch, Circuit* out, bool resubstitute = true) {
    Circuit c;
    if (!Build(box, ch, c)) {
        return 1 << 20;
    }
    Circuit kept = Prune(c);
    if (resubstitute) {
        kept = Resubstitute(Resubstitute(kept), true);
        if (ch.polishSteps > 0) {
            kept = Polish(kept, ch.polishSeed, ch.polishSteps);
        }
    }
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

// The search's choice per S-box: selectors, base point, seed, pilot, the
// outputs with selectors of their own, and the walk (see Polish).
constexpr Choice kChosen[8] = {
    {1, 4, 0xFF, 19, 12, 0x0, 0, 0, 2, 323},   // S1: 50 gates
    {2, 3, 0xC3, 0, 12},                       // S2: 47 gates
    {0, 1, 0xF8, 27, 12, 0x0, 0, 0, 2, 568},   // S3: 47 gates
    {0, 5, 0xC1, 9, 12, 0x0, 0, 0, 4, 95},     // S4: 34 gates
    {1, 4, 0xFB, 92, 12},                      // S5: 52 gates
    {2, 3, 0x40, 10, 12, 0x0, 0, 0, 3, 360},   // S6: 48 gates
    {0, 5, 0x20, 438, 12, 0x0, 0, 0, 27, 578}, // S7: 46 gates
    {0, 5, 0x40, 66, 12, 0x0, 0, 0, 23, 227},  // S8: 39 gates
};

constexpr std::uint32_t kSeeds = 64;

// The best base points for one selector pair and seed.
int Improve(int box, Choice& ch) {
    constexpr bool kResubstitute = false;
    int best = 1 << 30;
    Choice bestChoice = ch;
    for (int base = 0; base < 4; ++base) {
        Choice c = ch;
        c.bases = base * 0x55;
        const int n = Evaluate(box, c, nullptr, kResubstitute);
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
                const int n = Evaluate(box, c, nullptr, kResubstitute);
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

constexpr std::size_t kShortlist = 10; // per S-box, into the second stage
constexpr int kPilot = 12;
constexpr std::uint32_t kPilotSeeds = 32;
constexpr int kThreads = 6;

constexpr std::uint32_t kSplitSeeds = 4;
constexpr int kSplitShortlist = 4;

// Third stage: one or two outputs moved to selectors of their own, with
// base points and seeds tried greedily and the best few with the pilot.
void Split(int box, Choice& best, int& count) {
    std::vector<std::pair<int, Choice>> shortlist;
    for (unsigned second = 1; second < 15; ++second) {
        if (std::popcount(second) > 2) {
            continue;
        }
        for (int u2 = 0; u2 < 6; ++u2) {
            for (int v2 = u2 + 1; v2 < 6; ++v2) {
                if (u2 == best.u && v2 == best.v) {
                    continue;
                }
                for (int bases = 0; bases < 256; ++bases) {
                    // Only the moved outputs' base points change.
                    unsigned kept = 0;
                    for (int j = 0; j < 4; ++j) {
                        kept |= ((second >> j) & 1) != 0 ? 0 : 3U << (2 * j);
                    }
                    if ((static_cast<unsigned>(bases) & kept) !=
                        (static_cast<unsigned>(best.bases) & kept)) {
                        continue;
                    }
                    for (std::uint32_t seed = 0; seed < kSplitSeeds; ++seed) {
                        Choice ch = best;
                        ch.second = second;
                        ch.u2 = u2;
                        ch.v2 = v2;
                        ch.bases = bases;
                        ch.seed = seed;
                        ch.pilot = 0;
                        shortlist.emplace_back(Evaluate(box, ch, nullptr, false), ch);
                    }
                }
            }
        }
    }
    std::stable_sort(shortlist.begin(), shortlist.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    shortlist.resize(std::min<std::size_t>(shortlist.size(), kSplitShortlist));
    for (const auto& entry : shortlist) {
        for (std::uint32_t seed = 0; seed < kPilotSeeds; ++seed) {
            Choice ch = entry.second;
            ch.seed = seed;
            ch.pilot = kPilot;
            const int n = Evaluate(box, ch, nullptr);
            if (n < count) {
                count = n;
                best = ch;
            }
        }
        const int n = Evaluate(box, entry.second, nullptr);
        if (n < count) {
            count = n;
            best = entry.second;
        }
    }
}

void PrintChosen(const Choice* chosen, const int* counts) {
    int total = 0;
    std::fprintf(stderr, "constexpr Choice kChosen[8] = {\n");
    for (int box = 0; box < 8; ++box) {
        const Choice& ch = chosen[box];
        std::fprintf(stderr, "    {%d, %d, 0x%02X, %u, %d", ch.u, ch.v, ch.bases, ch.seed,
                     ch.pilot);
        if (ch.second != 0 || ch.polishSteps > 0) {
            std::fprintf(stderr, ", 0x%X, %d, %d", ch.second, ch.u2, ch.v2);
        }
        if (ch.polishSteps > 0) {
            std::fprintf(stderr, ", %u, %d", ch.polishSeed, ch.polishSteps);
        }
        std::fprintf(stderr, "}, // S%d: %d gates\n", box + 1, counts[box]);
        total += counts[box];
    }
    std::fprintf(stderr, "}; // %d gates, %.2f per S-box\n", total, total / 8.0);
}

// Runs work(box) for the eight boxes, shared among a few threads: the
// machine is not ours alone.
template <typename Work> void ForEachBox(Work work) {
    std::atomic<int> nextBox{0};
    std::vector<std::thread> workers;
    workers.reserve(kThreads);
    for (int w = 0; w < kThreads; ++w) {
        workers.emplace_back([&work, &nextBox] {
            for (int box = nextBox++; box < 8; box = nextBox++) {
                work(box);
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
}

constexpr std::uint32_t kRefineSeeds = 128;
constexpr std::uint32_t kBaseSeeds = 8;

// From kChosen: the base points again one output at a time, now with the
// pilot and a few seeds; more seeds for the result; then the third stage.
void Refine() {
    Choice chosen[8];
    int counts[8];
    ForEachBox([&chosen, &counts](int box) {
        chosen[box] = kChosen[box];
        counts[box] = Evaluate(box, chosen[box], nullptr);
        for (bool better = true; better;) {
            better = false;
            for (int j = 0; j < 4; ++j) {
                for (int base = 0; base < 4; ++base) {
                    for (std::uint32_t seed = 0; seed < kBaseSeeds; ++seed) {
                        Choice ch = chosen[box];
                        ch.bases = (ch.bases & ~(3 << (2 * j))) | (base << (2 * j));
                        ch.seed = seed;
                        const int n = Evaluate(box, ch, nullptr);
                        if (n < counts[box]) {
                            counts[box] = n;
                            chosen[box] = ch;
                            better = true;
                        }
                    }
                }
            }
        }
        for (std::uint32_t seed = 0; seed < kRefineSeeds; ++seed) {
            Choice ch = chosen[box];
            ch.seed = seed;
            const int n = Evaluate(box, ch, nullptr);
            if (n < counts[box]) {
                counts[box] = n;
                chosen[box] = ch;
            }
        }
        Split(box, chosen[box], counts[box]);
    });
    PrintChosen(chosen, counts);
}

constexpr std::uint32_t kPolishBuilds = 32; // seeds of the build, besides kChosen's
constexpr std::uint32_t kPolishSeeds = 4;   // walks from each
constexpr int kPolishSteps = 600;

// From kChosen, and from the same choice built with other seeds: the walk
// over each finished circuit with a few seeds. The fewest gates kept, then
// the shortest walk (the default run repeats it), then the lower seeds.
void PolishChosen() {
    Choice chosen[8];
    int counts[8];
    for (int box = 0; box < 8; ++box) {
        chosen[box] = kChosen[box];
        counts[box] = Evaluate(box, chosen[box], nullptr);
    }
    const auto key = [](int n, const Choice& ch) {
        return std::tuple(n, ch.polishSteps, ch.seed, ch.polishSeed);
    };
    // Jobs by build then box, so that every thread stays busy.
    std::atomic<std::uint32_t> nextJob{0};
    std::mutex lock;
    std::vector<std::thread> workers;
    workers.reserve(kThreads);
    for (int w = 0; w < kThreads; ++w) {
        workers.emplace_back([&] {
            for (std::uint32_t job = nextJob++; job < 8 * (kPolishBuilds + 1); job = nextJob++) {
                const int box = static_cast<int>(job % 8);
                Choice ch = kChosen[box];
                ch.seed = job < 8 ? ch.seed : job / 8 - 1;
                ch.polishSeed = 0;
                ch.polishSteps = 0;
                Circuit start;
                const int built = Evaluate(box, ch, &start);
                auto offer = [&](int n, const Choice& c) {
                    const std::lock_guard<std::mutex> hold(lock);
                    if (key(n, c) < key(counts[box], chosen[box])) {
                        counts[box] = n;
                        chosen[box] = c;
                    }
                };
                offer(built, ch);
                for (std::uint32_t seed = 1; seed <= kPolishSeeds; ++seed) {
                    int steps = 0;
                    const int n = Polish(start, seed, kPolishSteps, &steps).GateCount();
                    if (steps > 0) {
                        Choice walked = ch;
                        walked.polishSeed = seed;
                        walked.polishSteps = steps;
                        offer(n, walked);
                    }
                }
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    PrintChosen(chosen, counts);
}

void Search() {
    Choice chosen[8];
    int counts[8];
    auto searchBox = [&chosen, &counts](int box) {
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
        // One entry per selector pair and base points: the pilot stage
        // tries its own seeds.
        std::vector<std::pair<int, Choice>> distinct;
        for (const auto& entry : shortlist) {
            const bool seen = std::any_of(distinct.begin(), distinct.end(), [&](const auto& d) {
                return d.second.u == entry.second.u && d.second.v == entry.second.v &&
                       d.second.bases == entry.second.bases;
            });
            if (!seen && distinct.size() < kShortlist) {
                distinct.push_back(entry);
            }
        }
        // Second stage: the same choices with the pilot search.
        int best = 1 << 30;
        for (const auto& [count, choice] : distinct) {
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
        Split(box, chosen[box], counts[box]);
    };
    ForEachBox(searchBox);
    PrintChosen(chosen, counts);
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
    if (argc > 1 && std::strcmp(argv[1], "--refine") == 0) {
        Refine();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--polish") == 0) {
        PolishChosen();
        return 0;
    }
    std::printf("// Generated by cipher/generator/sbox_circuit_generator.cpp; do not edit.\n"
                "// Bitsliced S-boxes: x[0..5] are the six input bits of a box (x[0] and\n"
                "// x[5] choose the row), y[j] is bit j of the table value, or its\n"
                "// complement where bit j of kInvertedOutputs[box] is set. W is any word\n"
                "// type with &, |, ^ and ~, and AndNot(a, b) is ~a & b.\n");
    // One thread: the cross builds run this under an emulator, where
    // threads cost far more than they save.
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
