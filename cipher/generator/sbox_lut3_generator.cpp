// Derives circuits of three-input gates for the eight S-boxes of the block
// cipher, for bitsliced evaluation on machines with a three-input logic
// instruction (AVX-512's vpternlogq), and prints them as C++
// (des_sbox_circuits_lut3.inc).
//
// A gate is any Boolean function of three signals, given by its 8-bit truth
// table: bit a*4 + b*2 + c of the table is the gate's value when its first
// input is a, its second b and its third c (the convention of vpternlogq,
// whose first operand is a). An S-box maps six input bits x0..x5 to four
// output bits in the cipher's order: output j is bit j of the table value,
// x0 and x5 pick the row, x1..x4 the column.
//
// Method. A complement costs nothing here (a gate takes its inputs in either
// polarity by its table), so a function counts as built when it or its
// complement is a signal, and every output comes out exact at the end.
//
// Construction: the outputs are built one after another into one circuit,
// each by Make, which builds a function needed only on a set of the 64
// inputs (its care set):
//   1. a signal that already gives it there;
//   2. else one gate over three signals that gives it there;
//   3. else the smallest of a few ways to split it:
//      - a selector s (an input, or a gate that splits the care set): the
//        function is built on the half of the care set where s has one
//        value, then on the other half (unless a gate over s, the first
//        half and one more signal already does), and a gate over s and the
//        two halves joins them. The second half's target may be the
//        function or its XOR with the first half, and needs to hold only
//        where the first half does not decide the output by itself;
//      - a pair of signals p and q that leave the fewest inputs undecided
//        (where the function takes both values within a cell of p and q):
//        a third signal r is built for those, and a gate over p, q and r
//        gives the function. r need only give the function or its
//        complement in each cell; as a signal there already or one new
//        gate, every such polarity is tried.
//      Deeper down, fewer of each are tried. At the top, among ways of the
//      same size, the one that leaves the outputs still to build nearer (by
//      the same count of undecided inputs) is kept.
// Or all four outputs are split alike on one input: their halves on one side
// of it are built first, then each output's other half and its joining gate
// (the halves of different outputs then share more).
// A new gate's value outside its care set is set to agree with the whole
// target as far as its table can, so that later halves find more done.
// Choices among equals are made by a seeded generator.
//
// Improvement: resubstitution with don't-cares. A gate's value matters only
// where it reaches an output; there it is rebuilt, where that saves gates,
// as another signal or as one gate over three (the gates only it used go,
// but for those the new form reads). Then a seeded walk: gates are rebuilt
// at random for no gain, each step followed by the resubstitution, and the
// smallest circuit on the way is kept.
//
// Rebuilding: from a finished circuit, one output (now and then two) is torn
// out, the gates only it needed going, and built again by the construction
// with all the other gates there to use, then resubstituted; a result no
// larger is taken, so the walk drifts among circuits of one size and finds
// smaller ones on the way (--rebuild, on four threads). A step's result as
// small as the best yet also goes through resubstitution by two gates: a
// gate rebuilt as F(p, q, G(a, b, c)) from five signals outside its
// fanout, where that frees three gates or more of its cone (slower, so
// kept for the walk's most promising circuits). Its finds are kept as
// circuits in kRebuilt, as a walk that long is too slow to repeat in the
// default run.
//
// Order: vpternlogq overwrites its first operand, so a compiler copies an
// operand that is still needed afterwards. The finished circuit's gates are
// put in the order that leaves fewest gates without an input used last by
// them (EvaluationOrder), and each gate takes such an input first.
//
// The search tries every output order and split with many seeds per S-box,
// then walks from the best few with seeds of their own, for as long as it
// is given. That takes long, so it is run by hand (--search, on four
// threads) and its choice per S-box is kept in kChosen below; the default
// run (one thread) takes kRebuilt's circuits and rebuilds kChosen's for the
// other S-boxes, checks each on all 64 inputs, orders and prints them.
//
//   sbox_lut3_generator > des_sbox_circuits_lut3.inc
//   sbox_lut3_generator --search [SECONDS [EFFORT [SEED]]]
//       (default 600 s, effort 0, seeds from 1; prints a new kChosen to
//       stderr; a later run goes on from a higher first seed)
//   sbox_lut3_generator --refine [SECONDS]   (the same with kChosen's order
//                                             and split, new seeds)
//   sbox_lut3_generator --rebuild [SECONDS [SEED [S-BOX...]]]
//       (rebuilding walks from the chosen circuits, of all S-boxes or those
//       named, 1-8; prints a new kRebuilt to stderr)
//
// Everything here is integer arithmetic with a generator of its own, so that
// every platform prints the same file.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cipher/des_tables.hpp"

namespace {

using Table = std::uint64_t; // bit k: the value for the input whose bit i is xi

constexpr Table kAll = ~Table{0};

Table InputTable(int i) {
    Table t = 0;
    for (int k = 0; k < 64; ++k) {
        t |= static_cast<Table>((k >> i) & 1) << k;
    }
    return t;
}

Table OutputTable(int box, int j) {
    Table t = 0;
    for (int k = 0; k < 64; ++k) {
        auto x = [k](int i) { return (k >> i) & 1; };
        const int row = 2 * x(0) + x(5);
        const int column = 8 * x(1) + 4 * x(2) + 2 * x(3) + x(4);
        t |= static_cast<Table>((velmorantix::des::SBOX[box][row][column] >> j) & 1) << k;
    }
    return t;
}

// splitmix64: the same numbers on every platform.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }

private:
    std::uint64_t state_;
};

// The eight cells of three signals: cell m holds the inputs where
// (a, b, c) = (m >> 2 & 1, m >> 1 & 1, m & 1).
std::array<Table, 8> Cells(Table a, Table b, Table c) {
    const Table ab[4] = {~a & ~b, ~a & b, a & ~b, a & b};
    std::array<Table, 8> cells{};
    for (std::size_t m = 0; m < 4; ++m) {
        cells[2 * m] = ab[m] & ~c;
        cells[2 * m + 1] = ab[m] & c;
    }
    return cells;
}

Table Apply(std::uint8_t function, Table a, Table b, Table c) {
    const std::array<Table, 8> cells = Cells(a, b, c);
    Table t = 0;
    for (std::size_t m = 0; m < 8; ++m) {
        if (((function >> m) & 1) != 0) {
            t |= cells[m];
        }
    }
    return t;
}

// The table of a gate over a, b and c that equals want on care, if there
// is one (-1 if not). A cell with no input of the care set takes the value
// most of want's inputs in it have, so that the gate is also near want
// elsewhere.
int Fit(Table want, Table care, Table a, Table b, Table c) {
    const std::array<Table, 8> cells = Cells(a, b, c);
    int function = 0;
    for (std::size_t m = 0; m < 8; ++m) {
        const Table cared = cells[m] & care;
        const Table ones = want & cared;
        if (ones != 0 && ones != cared) {
            return -1;
        }
        const bool one =
            cared != 0 ? ones != 0 : 2 * std::popcount(want & cells[m]) > std::popcount(cells[m]);
        function |= (one ? 1 : 0) << m;
    }
    return function;
}

// The cells of a and b (within care) where want takes both values: a third
// signal must give want or its complement within each. Their number.
int SplitCells(Table want, Table care, Table a, Table b, std::array<Table, 4>& split) {
    int count = 0;
    for (const Table cell : {care & ~a & ~b, care & ~a & b, care & a & ~b, care & a & b}) {
        const Table ones = want & cell;
        if (ones != 0 && ones != cell) {
            split[static_cast<std::size_t>(count++)] = cell;
        }
    }
    return count;
}

// Whether t, with a pair whose split cells these are, makes want a
// function of three signals: the hot loop of the searches.
bool Separates(Table want, const std::array<Table, 4>& split, int count, Table t) {
    for (int k = 0; k < count; ++k) {
        const Table cell = split[static_cast<std::size_t>(k)];
        const Table d = (t ^ want) & cell;
        if (d != 0 && d != cell) {
            return false;
        }
    }
    return true;
}

// The same function with its input k complemented.
std::uint8_t FlipInput(std::uint8_t function, int k) {
    const int bit = 4 >> k;
    std::uint8_t flipped = 0;
    for (int m = 0; m < 8; ++m) {
        if (((function >> m) & 1) != 0) {
            flipped = static_cast<std::uint8_t>(flipped | (1 << (m ^ bit)));
        }
    }
    return flipped;
}

// ---- Circuits ------------------------------------------------------------

constexpr int kMaxSignals = 96;

struct Gate {
    std::array<int, 3> in{};
    std::uint8_t function = 0;
};

// A straight-line program; signals 0-5 are x0..x5, gates follow in order.
struct Circuit {
    int size = 6;
    std::array<Table, kMaxSignals> tables{};
    std::array<Gate, kMaxSignals> gates{};
    std::array<int, 4> outputs{};

    Circuit() {
        for (int i = 0; i < 6; ++i) {
            tables[static_cast<std::size_t>(i)] = InputTable(i);
        }
    }
    int GateCount() const { return size - 6; }
    Table At(int s) const { return tables[static_cast<std::size_t>(s)]; }
    // -1 when full: the construction then gives up on that branch.
    int Add(int a, int b, int c, int function) {
        if (size == kMaxSignals) {
            return -1;
        }
        const auto f = static_cast<std::uint8_t>(function);
        gates[static_cast<std::size_t>(size)] = {{a, b, c}, f};
        tables[static_cast<std::size_t>(size)] = Apply(f, At(a), At(b), At(c));
        return size++;
    }
};

// A signal that gives want or its complement on care, or -1.
int FindSignal(const Circuit& c, Table want, Table care) {
    for (int s = 0; s < c.size; ++s) {
        const Table d = (c.At(s) ^ want) & care;
        if (d == 0 || d == care) {
            return s;
        }
    }
    return -1;
}

// Signals in a shuffled order, so that ties go different ways by seed.
std::vector<int> Shuffled(int n, Random& random) {
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        order[static_cast<std::size_t>(i)] = i;
    }
    for (std::size_t i = order.size(); i > 1; --i) {
        std::swap(order[i - 1], order[static_cast<std::size_t>(random.Below(static_cast<int>(i)))]);
    }
    return order;
}

// One gate over three signals that gives want on care: adds it and returns
// it, or -1.
int AddFitting(Circuit& c, Table want, Table care, Random& random) {
    const std::vector<int> order = Shuffled(c.size, random);
    const int n = c.size;
    std::array<Table, 4> split{};
    for (int i = 0; i < n; ++i) {
        const int a = order[static_cast<std::size_t>(i)];
        for (int j = i + 1; j < n; ++j) {
            const int b = order[static_cast<std::size_t>(j)];
            const int count = SplitCells(want, care, c.At(a), c.At(b), split);
            for (int k = j + 1; k < n; ++k) {
                const int t = order[static_cast<std::size_t>(k)];
                if (Separates(want, split, count, c.At(t))) {
                    return c.Add(a, b, t, Fit(want, care, c.At(a), c.At(b), c.At(t)));
                }
            }
        }
    }
    return -1;
}

// One gate over s, g and a third signal that gives want on care, or -1.
int AddJoining(Circuit& c, Table want, Table care, int s, int g, Random& random) {
    const std::vector<int> order = Shuffled(c.size, random);
    std::array<Table, 4> split{};
    const int count = SplitCells(want, care, c.At(s), c.At(g), split);
    for (const int e : order) {
        if (e == s || e == g) {
            continue;
        }
        if (Separates(want, split, count, c.At(e))) {
            return c.Add(s, g, e, Fit(want, care, c.At(s), c.At(g), c.At(e)));
        }
    }
    return -1;
}

// How widely Make searches at each depth (deeper than the last, as at the
// last): the inputs tried as selectors, the gates tried as selectors (at
// random among those that split the care set), whether both halves are
// tried first and both forms of the second half, and the pairs of signals
// tried with a third input.
struct Effort {
    std::array<int, 7> selectors;
    std::array<int, 7> gateSelectors;
    std::array<bool, 7> bothOrders;
    std::array<bool, 7> bothForms;
    std::array<int, 7> pairs;
};

// Two of them, for variety: a Choice names one (Choice::effort).
constexpr Effort kEfforts[2] = {{{6, 4, 2, 1, 1, 1, 1},
                                 {4, 2, 1, 0, 0, 0, 0},
                                 {true, true, false, false, false, false, false},
                                 {true, false, false, false, false, false, false},
                                 {8, 4, 2, 1, 0, 0, 0}},
                                {{6, 6, 2, 1, 1, 1, 1},
                                 {4, 4, 1, 0, 0, 0, 0},
                                 {true, true, false, false, false, false, false},
                                 {true, true, false, false, false, false, false},
                                 {8, 8, 2, 1, 0, 0, 0}}};

// How far the circuit is from the functions still to build: for each, the
// inputs left undecided by the best pair of signals (see the pairs in
// Make). The construction prefers, among circuits of a size, the nearer.
int Distance(const Circuit& c, const std::vector<Table>& pending, Table care) {
    int total = 0;
    std::array<Table, 4> split{};
    for (const Table want : pending) {
        int best = 64;
        for (int p = 0; p < c.size && best > 0; ++p) {
            for (int q = p + 1; q < c.size; ++q) {
                const int count = SplitCells(want, care, c.At(p), c.At(q), split);
                Table open = 0;
                for (int k = 0; k < count; ++k) {
                    open |= split[static_cast<std::size_t>(k)];
                }
                best = std::min(best, std::popcount(open));
            }
        }
        total += best;
    }
    return total;
}

// Builds want on care into c (see the method above); the signal, or -1 if
// the circuit ran full. Pending: the outputs still to build after this one.
// NOLINTNEXTLINE(misc-no-recursion): a level a split, a few deep.
int Make(Circuit& c, Table want, Table care, unsigned selectors, Random& random, int depth,
         const std::vector<Table>& pending, const Effort& effort) {
    const int found = FindSignal(c, want, care);
    if (found >= 0) {
        return found;
    }
    const int fitted = AddFitting(c, want, care, random);
    if (fitted >= 0 || c.size + 1 >= kMaxSignals) {
        return fitted;
    }
    const auto d = static_cast<std::size_t>(std::min(depth, 6));
    std::vector<int> useful;
    for (int s = 0; s < 6; ++s) {
        const Table x = InputTable(s);
        if (((selectors >> s) & 1) != 0 && (care & x) != 0 && (care & ~x) != 0) {
            useful.push_back(s);
        }
    }
    for (std::size_t i = useful.size(); i > 1; --i) {
        std::swap(useful[i - 1],
                  useful[static_cast<std::size_t>(random.Below(static_cast<int>(i)))]);
    }
    useful.resize(
        std::min<std::size_t>(useful.size(), static_cast<std::size_t>(effort.selectors[d])));
    // Gates that split the care set, a few at random.
    {
        std::vector<int> gates;
        for (int s = 6; s < c.size; ++s) {
            if ((care & c.At(s)) != 0 && (care & ~c.At(s)) != 0) {
                gates.push_back(s);
            }
        }
        for (int k = 0; k < effort.gateSelectors[d] && !gates.empty(); ++k) {
            const auto at = static_cast<std::size_t>(random.Below(static_cast<int>(gates.size())));
            useful.push_back(gates[at]);
            gates.erase(gates.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    Circuit best;
    int bestSignal = -1;
    int bestDistance = 1 << 30;
    // Smaller first; at the top, among equals, nearer the outputs to come.
    auto better = [&](const Circuit& trial) {
        if (bestSignal < 0 || trial.size < best.size) {
            bestDistance = depth == 0 && !pending.empty() ? Distance(trial, pending, care) : 0;
            return true;
        }
        if (depth != 0 || pending.empty() || trial.size > best.size) {
            return false;
        }
        const int distance = Distance(trial, pending, care);
        if (distance < bestDistance) {
            bestDistance = distance;
            return true;
        }
        return false;
    };
    for (const int s : useful) {
        const Table x = c.At(s);
        const unsigned rest = s < 6 ? selectors & ~(1U << s) : selectors;
        for (int first = 0; first < (effort.bothOrders[d] ? 2 : 1); ++first) {
            const Table half = (first == 0) == ((random.Next() & 1) != 0) ? x : ~x;
            for (int form = 0; form < (effort.bothForms[d] ? 2 : 1); ++form) {
                Circuit trial = c;
                const int g0 =
                    Make(trial, want, care & half, rest, random, depth + 1, pending, effort);
                if (g0 < 0) {
                    continue;
                }
                int joined = AddJoining(trial, want, care, s, g0, random);
                if (joined < 0 && trial.size < kMaxSignals) {
                    // The second half, where g0 alone does not decide the
                    // output: inputs of one g0 value on which want is
                    // constant are settled by the joining gate.
                    const Table other = care & ~half;
                    const Table g = trial.At(g0);
                    Table need = other;
                    for (const Table part : {other & g, other & ~g}) {
                        if ((want & part) == 0 || (want & part) == part) {
                            need &= ~part;
                        }
                    }
                    const Table target = form == 0 ? want : want ^ g;
                    const int g1 = need == 0 ? g0
                                             : Make(trial, target, need, rest, random, depth + 1,
                                                    pending, effort);
                    if (g1 >= 0) {
                        const int f = Fit(want, care, x, g, trial.At(g1));
                        joined = f < 0 ? -1 : trial.Add(s, g0, g1, f);
                    }
                }
                if (joined >= 0 && better(trial)) {
                    best = trial;
                    bestSignal = joined;
                }
            }
        }
    }
    if (effort.pairs[d] > 0) {
        struct Scored {
            int residual;
            std::uint32_t tieBreak;
            int p;
            int q;
        };
        std::vector<Scored> ranked;
        const int whole = std::popcount(care);
        for (int p = 0; p < c.size; ++p) {
            for (int q = p + 1; q < c.size; ++q) {
                const Table pt = c.At(p);
                const Table qt = c.At(q);
                Table open = 0;
                for (const Table cell :
                     {care & ~pt & ~qt, care & ~pt & qt, care & pt & ~qt, care & pt & qt}) {
                    const Table ones = want & cell;
                    if (ones != 0 && ones != cell) {
                        open |= cell;
                    }
                }
                const int residual = open == care ? whole : std::popcount(open);
                if (residual < whole) {
                    ranked.push_back({residual, static_cast<std::uint32_t>(random.Next()), p, q});
                }
            }
        }
        const std::size_t keep =
            std::min<std::size_t>(ranked.size(), static_cast<std::size_t>(effort.pairs[d]));
        std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep),
                          ranked.end(), [](const Scored& x, const Scored& y) {
                              return x.residual != y.residual ? x.residual < y.residual
                                                              : x.tieBreak < y.tieBreak;
                          });
        for (std::size_t k = 0; k < keep; ++k) {
            const Table pt = c.At(ranked[k].p);
            const Table qt = c.At(ranked[k].q);
            std::array<Table, 4> split{};
            const int count = SplitCells(want, care, pt, qt, split);
            Table subCare = 0;
            for (int i = 0; i < count; ++i) {
                subCare |= split[static_cast<std::size_t>(i)];
            }
            // The third input as a signal there already or one new gate,
            // in every polarity of the cells; else built, in one polarity.
            bool cheap = false;
            for (int flips = 0; flips < (1 << (count - 1)); ++flips) {
                Table sub = want;
                for (int i = 1; i < count; ++i) {
                    if (((flips >> (i - 1)) & 1) != 0) {
                        sub ^= split[static_cast<std::size_t>(i)];
                    }
                }
                Circuit trial = c;
                int r = FindSignal(trial, sub, subCare);
                if (r < 0) {
                    r = AddFitting(trial, sub, subCare, random);
                }
                if (r < 0 || trial.size == kMaxSignals) {
                    continue;
                }
                const int joined =
                    trial.Add(ranked[k].p, ranked[k].q, r, Fit(want, care, pt, qt, trial.At(r)));
                cheap = true;
                if (better(trial)) {
                    best = trial;
                    bestSignal = joined;
                }
            }
            if (cheap) {
                continue;
            }
            Table sub = want;
            for (int i = 0; i < count; ++i) {
                if ((random.Next() & 1) != 0) {
                    sub ^= split[static_cast<std::size_t>(i)];
                }
            }
            Circuit trial = c;
            const int r = Make(trial, sub, subCare, selectors, random, depth + 1, pending, effort);
            if (r < 0 || trial.size == kMaxSignals) {
                continue;
            }
            const int f = Fit(want, care, pt, qt, trial.At(r));
            const int joined = f < 0 ? -1 : trial.Add(ranked[k].p, ranked[k].q, r, f);
            if (joined >= 0 && better(trial)) {
                best = trial;
                bestSignal = joined;
            }
        }
    }
    if (bestSignal >= 0) {
        c = best;
    }
    return bestSignal;
}

// ---- Rewriting circuits --------------------------------------------------

// Drops the gates no output needs and puts the rest in depth-first order
// from the outputs, so that a gate may then take any signal outside its
// fanout as an input.
Circuit Rebuild(const Circuit& c) {
    Circuit kept;
    std::array<int, kMaxSignals> renumber{};
    renumber.fill(-1);
    for (std::size_t i = 0; i < 6; ++i) {
        renumber[i] = static_cast<int>(i);
    }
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
            bool ready = true;
            for (int k = 3; k-- > 0;) {
                if (renumber[static_cast<std::size_t>(g.in[static_cast<std::size_t>(k)])] < 0) {
                    stack.push_back(g.in[static_cast<std::size_t>(k)]);
                    ready = false;
                }
            }
            if (ready) {
                stack.pop_back();
                renumber[static_cast<std::size_t>(s)] =
                    kept.Add(renumber[static_cast<std::size_t>(g.in[0])],
                             renumber[static_cast<std::size_t>(g.in[1])],
                             renumber[static_cast<std::size_t>(g.in[2])], g.function);
            }
        }
        kept.outputs[j] = renumber[static_cast<std::size_t>(c.outputs[j])];
    }
    return kept;
}

// Makes every output exact: a gate that gives an output's complement takes
// the complemented table, and the gates over it read it complemented.
bool MakeOutputsExact(Circuit& c, int box) {
    for (int j = 0; j < 4; ++j) {
        const int o = c.outputs[static_cast<std::size_t>(j)];
        if (c.At(o) == OutputTable(box, j)) {
            continue;
        }
        if (o < 6 || c.At(o) != ~OutputTable(box, j)) {
            return false;
        }
        Gate& g = c.gates[static_cast<std::size_t>(o)];
        g.function = static_cast<std::uint8_t>(~g.function);
        c.tables[static_cast<std::size_t>(o)] = ~c.At(o);
        for (int s = o + 1; s < c.size; ++s) {
            Gate& user = c.gates[static_cast<std::size_t>(s)];
            for (int k = 0; k < 3; ++k) {
                if (user.in[static_cast<std::size_t>(k)] == o) {
                    user.function = FlipInput(user.function, k);
                }
            }
        }
    }
    return true;
}

bool Verify(const Circuit& c, int box) {
    Circuit again;
    for (int s = 6; s < c.size; ++s) {
        const Gate& g = c.gates[static_cast<std::size_t>(s)];
        if (g.in[0] >= s || g.in[1] >= s || g.in[2] >= s) {
            return false;
        }
        again.Add(g.in[0], g.in[1], g.in[2], g.function);
    }
    for (int j = 0; j < 4; ++j) {
        if (again.At(c.outputs[static_cast<std::size_t>(j)]) != OutputTable(box, j)) {
            return false;
        }
    }
    return true;
}

// The inputs where g's value reaches an output: elsewhere it may change.
Table CareSet(const Circuit& c, int g) {
    std::array<Table, kMaxSignals> flipped = c.tables;
    flipped[static_cast<std::size_t>(g)] = ~flipped[static_cast<std::size_t>(g)];
    for (int s = g + 1; s < c.size; ++s) {
        const Gate& gate = c.gates[static_cast<std::size_t>(s)];
        flipped[static_cast<std::size_t>(s)] =
            Apply(gate.function, flipped[static_cast<std::size_t>(gate.in[0])],
                  flipped[static_cast<std::size_t>(gate.in[1])],
                  flipped[static_cast<std::size_t>(gate.in[2])]);
    }
    Table care = 0;
    for (const int o : c.outputs) {
        care |= c.At(o) ^ flipped[static_cast<std::size_t>(o)];
    }
    return care;
}

// What rebuilding gate g may draw on: the gates only g uses (its cone),
// for each gate in the cone the part of the cone under it (itself
// included), which stays if a new form reads that gate; the signals outside
// g's fanout, in a shuffled order; and the inputs where g's value matters.
struct Window {
    using Set = std::bitset<kMaxSignals>;
    int coneSize = 0;
    bool isOutput = false;
    Table care = 0;
    Table want = 0;
    std::vector<int> signals;
    std::array<Set, kMaxSignals> under{};

    // The gates of the cone that stay when a new form reads these signals.
    int Kept(std::initializer_list<int> in) const {
        Set k;
        for (const int s : in) {
            k |= under[static_cast<std::size_t>(s)];
        }
        return static_cast<int>(k.count());
    }
};

// g's window, or false when g is unused or its cone has fewer than minGain
// gates (nothing to gain).
bool OpenWindow(const Circuit& c, int g, int minGain, Random& random, Window& w) {
    const int n = c.size;
    std::array<int, kMaxSignals> refs{};
    for (int s = 6; s < n; ++s) {
        for (const int in : c.gates[static_cast<std::size_t>(s)].in) {
            ++refs[static_cast<std::size_t>(in)];
        }
    }
    w.isOutput = false;
    for (const int o : c.outputs) {
        ++refs[static_cast<std::size_t>(o)];
        w.isOutput = w.isOutput || o == g;
    }
    if (refs[static_cast<std::size_t>(g)] == 0) {
        return false;
    }
    Window::Set cone;
    for (std::vector<int> release{g}; !release.empty();) {
        const int s = release.back();
        release.pop_back();
        cone.set(static_cast<std::size_t>(s));
        for (const int in : c.gates[static_cast<std::size_t>(s)].in) {
            if (in >= 6 && --refs[static_cast<std::size_t>(in)] == 0) {
                release.push_back(in);
            }
        }
    }
    w.coneSize = static_cast<int>(cone.count());
    if (w.coneSize < minGain) {
        return false;
    }
    w.under = {};
    for (int s = 6; s < g; ++s) {
        if (cone.test(static_cast<std::size_t>(s))) {
            Window::Set& u = w.under[static_cast<std::size_t>(s)];
            u.set(static_cast<std::size_t>(s));
            for (const int in : c.gates[static_cast<std::size_t>(s)].in) {
                u |= w.under[static_cast<std::size_t>(in)];
            }
        }
    }
    std::array<bool, kMaxSignals> fanout{};
    fanout[static_cast<std::size_t>(g)] = true;
    for (int s = g + 1; s < n; ++s) {
        for (const int in : c.gates[static_cast<std::size_t>(s)].in) {
            fanout[static_cast<std::size_t>(s)] =
                fanout[static_cast<std::size_t>(s)] || fanout[static_cast<std::size_t>(in)];
        }
    }
    w.signals.clear();
    for (int s = 0; s < n; ++s) {
        if (!fanout[static_cast<std::size_t>(s)]) {
            w.signals.push_back(s);
        }
    }
    for (std::size_t i = w.signals.size(); i > 1; --i) {
        std::swap(w.signals[i - 1],
                  w.signals[static_cast<std::size_t>(random.Below(static_cast<int>(i)))]);
    }
    w.care = CareSet(c, g);
    w.want = c.At(g);
    return true;
}

// Gate g rebuilt from signals outside its fanout, on the inputs where its
// value matters, by a signal or by one gate over three, when that frees at
// least minGain gates more than it adds. The gates only g uses (its cone)
// go, but for those the new form still reads. Of the candidates, taken in a
// shuffled order, the first with the most gain. The rewired circuit in c.
bool ResubstituteAt(Circuit& c, int g, int minGain, Random& random) {
    Window w;
    if (!OpenWindow(c, g, minGain, random, w)) {
        return false;
    }
    const int n = c.size;
    const Table care = w.care;
    const Table want = w.want;
    const std::vector<int>& signals = w.signals;
    // By a signal: the gates over g take it instead, complemented if need
    // be; an output must stay exact.
    int bestGain = minGain - 1;
    int bestSignal = -1;
    for (const int e : signals) {
        const Table d = (c.At(e) ^ want) & care;
        if ((d != 0 && d != care) || (w.isOutput && (d != 0 || e < 6))) {
            continue;
        }
        const int gain = w.coneSize - w.Kept({e});
        if (gain > bestGain) {
            bestGain = gain;
            bestSignal = e;
        }
    }
    if (bestSignal >= 0) {
        const int e = bestSignal;
        const bool complemented = ((c.At(e) ^ want) & care) != 0;
        for (int s = g + 1; s < n; ++s) {
            Gate& user = c.gates[static_cast<std::size_t>(s)];
            for (int k = 0; k < 3; ++k) {
                if (user.in[static_cast<std::size_t>(k)] == g) {
                    user.in[static_cast<std::size_t>(k)] = e;
                    if (complemented) {
                        user.function = FlipInput(user.function, k);
                    }
                }
            }
        }
        for (int& o : c.outputs) {
            o = o == g ? e : o;
        }
        c = Rebuild(c);
        return true;
    }
    // By one gate over three signals (an output's care set is all inputs).
    std::array<int, 3> bestIn{};
    const std::size_t m = signals.size();
    std::array<Table, 4> split{};
    for (std::size_t i = 0; i < m; ++i) {
        const Table a = c.At(signals[i]);
        for (std::size_t j = i + 1; j < m; ++j) {
            const int count = SplitCells(want, care, a, c.At(signals[j]), split);
            for (std::size_t k = j + 1; k < m; ++k) {
                if (!Separates(want, split, count, c.At(signals[k]))) {
                    continue;
                }
                const int gain = w.coneSize - 1 - w.Kept({signals[i], signals[j], signals[k]});
                if (gain <= bestGain) {
                    continue;
                }
                bestGain = gain;
                bestIn = {signals[i], signals[j], signals[k]};
            }
        }
    }
    if (bestGain < minGain) {
        return false;
    }
    Gate& gate = c.gates[static_cast<std::size_t>(g)];
    const Gate old = gate;
    gate.in = bestIn;
    gate.function = static_cast<std::uint8_t>(
        Fit(want, care, c.At(bestIn[0]), c.At(bestIn[1]), c.At(bestIn[2])));
    if (minGain == 0 && gate.in == old.in && gate.function == old.function) {
        return false;
    }
    // Rebuild recomputes the tables, which change where nothing cares, in
    // an order where every input comes first.
    c = Rebuild(c);
    return true;
}

// Resubstitution until nothing more pays.
Circuit Resubstitute(Circuit c, Random& random) {
    for (bool again = true; again;) {
        again = false;
        for (int g = c.size; g-- > 6;) {
            if (ResubstituteAt(c, g, 1, random)) {
                again = true;
                break;
            }
        }
    }
    return c;
}

// For two-gate resubstitution: of the polarities of up to four cells (cell
// 0's none, cell i's bit i - 1 of v, for v 0-7), those under which one
// cell of a third gate's inputs that meets the cells in mask, with want's
// values there in values (bit i: want is one on its part of cell i), is
// one value.
constexpr std::array<std::array<std::uint8_t, 16>, 16> kAgreeing = [] {
    std::array<std::array<std::uint8_t, 16>, 16> agreeing{};
    for (unsigned mask = 0; mask < 16; ++mask) {
        for (unsigned values = 0; values < 16; ++values) {
            for (unsigned v = 0; v < 8; ++v) {
                const unsigned taken = ((values ^ (v << 1)) & mask);
                if (taken == 0 || taken == mask) {
                    agreeing[mask][values] =
                        static_cast<std::uint8_t>(agreeing[mask][values] | (1U << v));
                }
            }
        }
    }
    return agreeing;
}();

// Gate g rebuilt as two gates, F(p, q, r) with r = G(a, b, c), from signals
// outside its fanout, when that frees at least minGain gates more than the
// two add: the pair p, q leaves cells (of its values, within the care set)
// where want takes both values, and r must give want or its complement in
// each, which some triple of signals does. Of the candidates, in the
// window's shuffled order, the first with the most gain. The rewired
// circuit in c.
bool ResubstituteTwoAt(Circuit& c, int g, int minGain, Random& random) {
    if (c.size == kMaxSignals) {
        return false;
    }
    Window w;
    if (!OpenWindow(c, g, minGain + 2, random, w)) {
        return false;
    }
    const Table care = w.care;
    const Table want = w.want;
    const std::vector<int>& signals = w.signals;
    const std::size_t m = signals.size();
    struct Triple {
        std::array<int, 3> in;
        std::array<Table, 8> cells;
    };
    std::vector<Triple> triples;
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = i + 1; j < m; ++j) {
            for (std::size_t k = j + 1; k < m; ++k) {
                triples.push_back({{signals[i], signals[j], signals[k]},
                                   Cells(c.At(signals[i]), c.At(signals[j]), c.At(signals[k]))});
            }
        }
    }
    int bestGain = minGain - 1;
    std::array<int, 5> bestIn{};
    Table bestSub = 0;
    Table bestSubCare = 0;
    std::array<Table, 4> split{};
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = i + 1; j < m; ++j) {
            const int p = signals[i];
            const int q = signals[j];
            if (w.coneSize - 2 - w.Kept({p, q}) <= bestGain) {
                continue;
            }
            const int count = SplitCells(want, care, c.At(p), c.At(q), split);
            if (count == 0) {
                continue;
            }
            for (const Triple& t : triples) {
                std::array<std::uint8_t, 8> mask{};
                std::array<std::uint8_t, 8> values{};
                bool constant = true;
                for (int s = 0; s < count && constant; ++s) {
                    const Table cell = split[static_cast<std::size_t>(s)];
                    for (std::size_t k = 0; k < 8; ++k) {
                        const Table part = t.cells[k] & cell;
                        const Table ones = want & part;
                        if (ones != 0 && ones != part) {
                            constant = false;
                            break;
                        }
                        if (part != 0) {
                            mask[k] = static_cast<std::uint8_t>(mask[k] | (1U << s));
                            values[k] =
                                static_cast<std::uint8_t>(values[k] | ((ones != 0 ? 1U : 0U) << s));
                        }
                    }
                }
                if (!constant) {
                    continue;
                }
                unsigned agree = 0xFF;
                for (std::size_t k = 0; k < 8 && agree != 0; ++k) {
                    agree &= kAgreeing[mask[k]][values[k]];
                }
                if (agree == 0) {
                    continue;
                }
                const int gain = w.coneSize - 2 - w.Kept({p, q, t.in[0], t.in[1], t.in[2]});
                if (gain <= bestGain) {
                    continue;
                }
                bestGain = gain;
                bestIn = {p, q, t.in[0], t.in[1], t.in[2]};
                const auto v = static_cast<unsigned>(std::countr_zero(agree));
                bestSub = want;
                bestSubCare = 0;
                for (int s = 0; s < count; ++s) {
                    const Table cell = split[static_cast<std::size_t>(s)];
                    bestSubCare |= cell;
                    if (s > 0 && ((v >> (s - 1)) & 1) != 0) {
                        bestSub ^= cell;
                    }
                }
            }
        }
    }
    if (bestGain < minGain) {
        return false;
    }
    const int r =
        c.Add(bestIn[2], bestIn[3], bestIn[4],
              Fit(bestSub, bestSubCare, c.At(bestIn[2]), c.At(bestIn[3]), c.At(bestIn[4])));
    Gate& gate = c.gates[static_cast<std::size_t>(g)];
    gate.in = {bestIn[0], bestIn[1], r};
    gate.function =
        static_cast<std::uint8_t>(Fit(want, care, c.At(bestIn[0]), c.At(bestIn[1]), c.At(r)));
    c = Rebuild(c);
    return true;
}

// Resubstitution, by one gate and by two, until nothing more pays.
Circuit ResubstituteDeep(Circuit c, Random& random) {
    c = Resubstitute(c, random);
    for (bool again = true; again;) {
        again = false;
        for (int g = c.size; g-- > 6;) {
            if (ResubstituteTwoAt(c, g, 1, random)) {
                c = Resubstitute(c, random);
                again = true;
                break;
            }
        }
    }
    return c;
}

// The walk: a gate picked at random is rebuilt from other signals for no
// gain, then whatever pays is resubstituted. Returns the smallest circuit
// seen and the step after which it was.
Circuit Walk(Circuit c, std::uint64_t seed, int steps, int* lastStep = nullptr) {
    Random random(seed);
    Circuit best = c;
    for (int step = 0; step < steps; ++step) {
        const int g = 6 + random.Below(c.size - 6);
        if (!ResubstituteAt(c, g, 0, random)) {
            continue;
        }
        c = Resubstitute(c, random);
        if (c.size < best.size) {
            best = c;
            if (lastStep != nullptr) {
                *lastStep = step + 1;
            }
        }
    }
    return best;
}

// ---- One S-box for one choice --------------------------------------------

struct Choice {
    int order;          // the outputs' build order: a permutation's number, 0-23
    std::uint32_t seed; // of the construction
    std::uint32_t walkSeed = 0;
    int walkSteps = 0; // none when 0
    // 0: each output built whole; else input (split - 1) / 2 splits every
    // output alike, its half (split - 1) % 2 of all four built first.
    int split = 0;
    int effort = 0; // which of kEfforts
};

std::array<int, 4> Permutation(int number) {
    std::array<int, 4> p{0, 1, 2, 3};
    for (int i = 0; i < number; ++i) {
        std::next_permutation(p.begin(), p.end());
    }
    return p;
}

// The four outputs on care into c, their signals in made. With splits
// (codes as Choice::split), the first input splits every output alike: the
// half it names of all four is built first (so, in turn, by the rest of the
// splits), then each output's other half and the gate that joins the two.
// NOLINTNEXTLINE(misc-no-recursion): a level a split, two at most.
bool MakeOutputs(Circuit& c, int box, const std::array<int, 4>& order, Table care,
                 unsigned selectors, const std::vector<int>& splits, std::size_t next,
                 Random& random, const Effort& effort, std::array<int, 4>& made) {
    std::vector<Table> pending;
    if (next == splits.size()) {
        for (std::size_t k = 0; k < 4; ++k) {
            pending.clear();
            for (std::size_t later = k + 1; later < 4; ++later) {
                pending.push_back(OutputTable(box, order[later]));
            }
            const int j = order[k];
            made[static_cast<std::size_t>(j)] =
                Make(c, OutputTable(box, j), care, selectors, random, 0, pending, effort);
            if (made[static_cast<std::size_t>(j)] < 0) {
                return false;
            }
        }
        return true;
    }
    const int s = (splits[next] - 1) / 2;
    const Table x = InputTable(s);
    const Table half = care & ((splits[next] - 1) % 2 == 0 ? ~x : x);
    const Table other = care & ~half;
    const unsigned rest = selectors & ~(1U << s);
    std::array<int, 4> first{};
    if (!MakeOutputs(c, box, order, half, rest, splits, next + 1, random, effort, first)) {
        return false;
    }
    for (const int j : order) {
        const Table want = OutputTable(box, j);
        const int g0 = first[static_cast<std::size_t>(j)];
        int joined = AddJoining(c, want, care, s, g0, random);
        if (joined < 0) {
            // As in Make: the other half where g0 does not decide, in
            // whichever form is smaller.
            const Table g = c.At(g0);
            Table need = other;
            for (const Table part : {other & g, other & ~g}) {
                if ((want & part) == 0 || (want & part) == part) {
                    need &= ~part;
                }
            }
            Circuit best;
            int bestSignal = -1;
            for (const Table target : {want, want ^ g}) {
                Circuit trial = c;
                const int g1 =
                    need == 0 ? g0 : Make(trial, target, need, rest, random, 0, pending, effort);
                if (g1 < 0 || trial.size == kMaxSignals) {
                    continue;
                }
                const int f = Fit(want, care, x, g, trial.At(g1));
                const int joinedHere = f < 0 ? -1 : trial.Add(s, g0, g1, f);
                if (joinedHere >= 0 && (bestSignal < 0 || trial.size < best.size)) {
                    best = trial;
                    bestSignal = joinedHere;
                }
            }
            if (bestSignal < 0) {
                return false;
            }
            c = best;
            joined = bestSignal;
        }
        made[static_cast<std::size_t>(j)] = joined;
    }
    return true;
}

// The circuit before the walk, or false if the construction failed.
bool Construct(int box, const Choice& ch, Circuit& out) {
    Circuit c;
    Random random(ch.seed * 0x100000001B3ULL + static_cast<std::uint64_t>(box));
    std::vector<int> splits;
    if (ch.split > 0) {
        splits.push_back(ch.split);
    }
    if (!MakeOutputs(c, box, Permutation(ch.order), kAll, 0x3F, splits, 0, random,
                     kEfforts[static_cast<std::size_t>(ch.effort)], c.outputs)) {
        return false;
    }
    c = Rebuild(c);
    c = Resubstitute(c, random);
    if (!MakeOutputsExact(c, box)) {
        return false;
    }
    out = c;
    return true;
}

// The finished circuit's gate count, or a large number on failure.
int Evaluate(int box, const Choice& ch, Circuit* out) {
    Circuit c;
    if (!Construct(box, ch, c)) {
        return 1 << 20;
    }
    if (ch.walkSteps > 0) {
        c = Walk(c, ch.walkSeed, ch.walkSteps);
        if (!MakeOutputsExact(c, box)) {
            return 1 << 20;
        }
    }
    if (!Verify(c, box)) {
        std::fprintf(stderr, "S%d: a circuit failed its check\n", box + 1);
        std::exit(1);
    }
    if (out != nullptr) {
        *out = c;
    }
    return c.GateCount();
}

// The search's choice per S-box: output order, seed, the walk, the split
// and the effort.
constexpr Choice kChosen[8] = {
    {3, 3, 0, 0, 4},    // S1: 26 gates
    {4, 1, 0, 0, 1},    // S2: 25 gates
    {18, 2, 0, 0, 0},   // S3: 25 gates
    {5, 1, 0, 0, 11},   // S4: 19 gates
    {7, 10, 0, 0, 10},  // S5: 26 gates
    {19, 8, 0, 0, 0},   // S6: 24 gates
    {4, 3, 0, 0, 0, 1}, // S7: 24 gates
    {14, 5, 0, 0, 12},  // S8: 23 gates
};

// The S-boxes whose circuit the rebuilding search (--rebuild) took below
// kChosen's, as it printed them: the gates in order, each "a b c F" (its
// inputs, signals 0-5 being x0..x5 and gate k signal 6 + k, and its table
// in hexadecimal), then after ';' the four outputs' signals. Empty where
// kChosen's circuit stands; an entry here stands over kChosen's, so a
// construction from --search that does better replaces it only once the
// entry goes.
constexpr const char* kRebuilt[8] = {
    "4 3 5 92, 5 0 2 62, 4 7 5 CD, 5 2 0 F2, 4 9 0 C1, 3 8 10 6C, 4 2 5 D4, 2 11 12 9B, 8 10 2 94, "
    "3 13 14 CA, 5 13 0 E7, 6 15 16 5E, 17 11 1 9C, 6 10 7 29, 2 6 19 C6, 20 0 2 8E, 12 17 21 36, "
    "1 13 19 4A, 21 22 23 68, 20 3 16 92, 1 25 10 BC, 12 24 26 CA, 1 15 22 CA, 6 19 15 C7, 1 29 20 "
    "AC; 18 27 28 30", // S1: 25 gates
    "5 2 1 AC, 2 5 1 86, 4 6 7 AC, 1 4 5 37, 8 3 9 D2, 1 4 3 94, 5 3 11 2F, 2 4 5 69, 1 7 13 A9, 4 "
    "12 14 C6, 0 10 15 6C, 6 7 11 69, 3 1 17 95, 11 13 2 0E, 10 18 19 D2, 20 11 13 D2, 3 14 21 C6, "
    "3 12 13 48, 23 2 14 D3, 0 22 24 6C, 23 9 25 13, 26 20 0 69, 13 18 9 2D, 0 17 28 6C; 16 25 27 "
    "29", // S2: 24 gates
    "4 3 5 69, 0 2 4 97, 3 4 1 49, 6 7 8 69, 1 6 7 DA, 6 8 3 CE, 0 6 11 CA, 6 0 3 46, 11 12 13 42, "
    "1 14 6 7C, 10 0 15 64, 4 9 16 C8, 17 10 13 D8, 12 2 18 94, 7 16 19 E2, 17 14 20 D6, 21 4 9 "
    "A9, 12 15 2 78, 18 22 23 EC, 19 4 23 CA, 1 25 6 4C, 12 24 26 6C, 2 9 21 3A, 20 3 28 E2; 18 27 "
    "29 23", // S3: 24 gates
    nullptr, // S4
    "1 2 0 AE, 5 6 2 C7, 2 0 1 E5, 3 7 8 C6, 0 5 2 9E, 3 10 5 6C, 2 5 3 BE, 1 11 12 2C, 8 10 3 D6, "
    "11 9 14 8B, 2 14 3 C1, 13 15 16 6C, 11 5 17 6E, 9 0 1 AC, 13 17 19 96, 6 8 20 53, 2 18 21 98, "
    "4 9 22 CA, 12 8 18 8E, 4 13 24 C6, 12 0 2 BD, 4 20 26 C6, 20 25 2 96, 3 28 16 6C, 4 17 29 CA; "
    "23 25 27 30", // S5: 25 gates
    nullptr,       // S6
    nullptr,       // S7
    nullptr,       // S8
};

// ---- The search ------------------------------------------------------------

constexpr int kThreads = 4; // the machine is not ours alone: pin it to four cores

void PrintChosen(const Choice* chosen, const int* counts) {
    int total = 0;
    std::fprintf(stderr, "constexpr Choice kChosen[8] = {\n");
    for (int box = 0; box < 8; ++box) {
        const Choice& ch = chosen[box];
        std::fprintf(stderr, "    {%d, %u, %u, %d, %d, %d}, // S%d: %d gates\n", ch.order, ch.seed,
                     ch.walkSeed, ch.walkSteps, ch.split, ch.effort, box + 1, counts[box]);
        total += counts[box];
    }
    std::fprintf(stderr, "}; // %d gates, %.3f per S-box\n", total, total / 8.0);
}

constexpr std::uint32_t kRefineSeeds = 1000000; // the first of --refine's
constexpr std::uint32_t kSplits = 13;           // Choice::split: none, or an input and a half
constexpr std::size_t kShortlist = 6;           // per S-box, walked in the second phase
constexpr int kWalkSteps = 400;                 // the default run repeats a walk up to its best

// Runs work(job) on a few threads until the deadline, jobs numbered from 0.
template <typename Work>
void UntilDeadline(std::chrono::steady_clock::time_point deadline, Work work) {
    std::atomic<std::uint32_t> next{0};
    std::vector<std::thread> workers;
    workers.reserve(kThreads);
    for (int w = 0; w < kThreads; ++w) {
        workers.emplace_back([&] {
            while (std::chrono::steady_clock::now() < deadline) {
                work(next++);
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
}

// First, for four fifths of the time, constructions over output orders,
// splits and seeds (or, to refine, seeds for kChosen's order and split),
// the best few per S-box kept; then walks from those with seeds of their
// own.
void Search(int seconds, bool refine, int effort, std::uint32_t firstSeed) {
    Choice chosen[8];
    int counts[8];
    std::vector<std::pair<int, Choice>> shortlists[8];
    for (int box = 0; box < 8; ++box) {
        chosen[box] = kChosen[box];
        counts[box] = Evaluate(box, chosen[box], nullptr);
        shortlists[box].emplace_back(counts[box], Choice{chosen[box].order, chosen[box].seed, 0, 0,
                                                         chosen[box].split, chosen[box].effort});
    }
    std::mutex lock;
    const auto start = std::chrono::steady_clock::now();
    const auto constructed = start + std::chrono::seconds(seconds * 4 / 5);
    UntilDeadline(constructed, [&](std::uint32_t job) {
        const int box = static_cast<int>(job % 8);
        // Whole outputs and every split in turn; to refine, kChosen's order
        // and split with new seeds.
        const std::uint32_t k = job / 8;
        Choice ch{static_cast<int>(k % 24),
                  firstSeed + k / 24 / kSplits,
                  0,
                  0,
                  static_cast<int>(k / 24 % kSplits),
                  effort};
        if (refine) {
            ch = kChosen[box];
            ch.seed = kRefineSeeds + k;
            ch.walkSeed = 0;
            ch.walkSteps = 0;
        }
        const int n = Evaluate(box, ch, nullptr);
        const std::lock_guard<std::mutex> hold(lock);
        auto& list = shortlists[box];
        list.emplace_back(n, ch);
        std::stable_sort(list.begin(), list.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        if (list.size() > kShortlist) {
            list.pop_back();
        }
        if (n < counts[box]) {
            counts[box] = n;
            chosen[box] = ch;
            std::fprintf(stderr, "S%d: %d gates {%d, %u, 0, 0, %d, %d}\n", box + 1, n, ch.order,
                         ch.seed, ch.split, ch.effort);
        }
    });
    UntilDeadline(start + std::chrono::seconds(seconds), [&](std::uint32_t job) {
        const int box = static_cast<int>(job % 8);
        Choice ch;
        {
            const std::lock_guard<std::mutex> hold(lock);
            const auto& list = shortlists[box];
            ch = list[(job / 8) % list.size()].second;
        }
        Circuit begin;
        if (Evaluate(box, ch, &begin) >= (1 << 20)) {
            return;
        }
        int steps = 0;
        ch.walkSeed = job + 1;
        const int n = Walk(begin, ch.walkSeed, kWalkSteps, &steps).GateCount();
        ch.walkSteps = steps;
        const std::lock_guard<std::mutex> hold(lock);
        if (steps > 0 && n < counts[box]) {
            counts[box] = n;
            chosen[box] = ch;
            std::fprintf(stderr, "S%d: %d gates {%d, %u, %u, %d, %d, %d}\n", box + 1, n, ch.order,
                         ch.seed, ch.walkSeed, ch.walkSteps, ch.split, ch.effort);
        }
    });
    PrintChosen(chosen, counts);
}

// ---- The rebuilding search -----------------------------------------------------

// A circuit as kRebuilt writes it.
std::string CircuitText(const Circuit& c) {
    std::string text;
    for (int s = 6; s < c.size; ++s) {
        const Gate& g = c.gates[static_cast<std::size_t>(s)];
        char gate[32];
        std::snprintf(gate, sizeof gate, "%s%d %d %d %02X", s > 6 ? ", " : "", g.in[0], g.in[1],
                      g.in[2], g.function);
        text.append(gate);
    }
    text.append(";");
    for (const int o : c.outputs) {
        text.append(" ").append(std::to_string(o));
    }
    return text;
}

// kRebuilt's text back into a circuit, checked on all inputs; exits if it
// is not S-box box.
Circuit ParseCircuit(const char* text, int box) {
    Circuit c;
    const char* at = text;
    const auto number = [&](int base) {
        char* end = nullptr;
        const long value = std::strtol(at, &end, base);
        if (end == at || value < 0 || value > 255) {
            std::fprintf(stderr, "S%d: kRebuilt's text is not a circuit at \"%s\"\n", box + 1, at);
            std::exit(1);
        }
        at = end;
        while (*at == ' ' || *at == ',') {
            ++at;
        }
        return static_cast<int>(value);
    };
    while (*at != ';' && *at != '\0') {
        const int a = number(10);
        const int b = number(10);
        const int d = number(10);
        const int f = number(16);
        if (a >= c.size || b >= c.size || d >= c.size || c.Add(a, b, d, f) < 0) {
            std::fprintf(stderr, "S%d: kRebuilt's gate %d reads a later signal\n", box + 1, c.size);
            std::exit(1);
        }
    }
    if (*at == ';') {
        ++at;
    }
    for (int& o : c.outputs) {
        o = number(10);
    }
    if (!Verify(c, box)) {
        std::fprintf(stderr, "S%d: kRebuilt's circuit is not the S-box\n", box + 1);
        std::exit(1);
    }
    return c;
}

// The circuit an S-box gets: kRebuilt's, else kChosen's.
Circuit ChosenCircuit(int box) {
    if (kRebuilt[box] != nullptr) {
        return ParseCircuit(kRebuilt[box], box);
    }
    Circuit c;
    Evaluate(box, kChosen[box], &c);
    return c;
}

// c without the gates that only the outputs in torn (bit j: output j) need;
// those outputs are left pointing anywhere until built again.
Circuit WithoutOutputs(const Circuit& c, unsigned torn) {
    Circuit kept = c;
    int other = 0;
    for (int j = 0; j < 4; ++j) {
        if (((torn >> j) & 1) == 0) {
            other = c.outputs[static_cast<std::size_t>(j)];
        }
    }
    for (int j = 0; j < 4; ++j) {
        if (((torn >> j) & 1) != 0) {
            kept.outputs[static_cast<std::size_t>(j)] = other;
        }
    }
    return Rebuild(kept);
}

// A step of the rebuilding walk: one output torn out, or now and then two,
// and built again by Make in a random order and effort, with every other
// gate there to use; then resubstitution. False if the circuit ran full.
bool RebuildStep(Circuit& c, int box, Random& random) {
    unsigned torn = 1U << random.Below(4);
    if (random.Below(3) == 0) {
        torn |= 1U << random.Below(4);
    }
    const Effort& effort = kEfforts[static_cast<std::size_t>(random.Below(2))];
    const std::array<int, 4> order = Permutation(random.Below(24));
    Circuit trial = WithoutOutputs(c, torn);
    std::vector<int> todo;
    for (const int j : order) {
        if (((torn >> j) & 1) != 0) {
            todo.push_back(j);
        }
    }
    std::vector<Table> pending;
    for (std::size_t k = 0; k < todo.size(); ++k) {
        pending.clear();
        for (std::size_t later = k + 1; later < todo.size(); ++later) {
            pending.push_back(OutputTable(box, todo[later]));
        }
        const int made =
            Make(trial, OutputTable(box, todo[k]), kAll, 0x3F, random, 0, pending, effort);
        if (made < 0) {
            return false;
        }
        trial.outputs[static_cast<std::size_t>(todo[k])] = made;
    }
    c = Resubstitute(Rebuild(trial), random);
    return true;
}

// The rebuilding walk from c: each step's result is taken if it is no
// larger, so that the walk drifts among circuits of one size and finds
// smaller ones on the way. The smallest seen, its outputs exact.
Circuit RebuildWalk(Circuit c, int box, std::uint64_t seed, int steps) {
    Random random(seed);
    Circuit best = c;
    for (int step = 0; step < steps; ++step) {
        Circuit trial = c;
        if (!RebuildStep(trial, box, random) || trial.size > c.size) {
            continue;
        }
        if (trial.size <= best.size) {
            trial = ResubstituteDeep(trial, random);
        }
        c = trial;
        if (c.size < best.size) {
            best = c;
        }
    }
    if (!MakeOutputsExact(best, box) || !Verify(best, box)) {
        std::fprintf(stderr, "S%d: a rebuilt circuit failed its check\n", box + 1);
        std::exit(1);
    }
    return best;
}

constexpr int kRebuildSteps = 300; // a walk; then it starts again from the best

// Rebuilding walks from each S-box's chosen circuit (or those of boxes, bit
// b for S-box b + 1), on four threads, each from the best circuit so far;
// prints a new kRebuilt.
void RebuildSearch(int seconds, unsigned boxes, std::uint32_t firstSeed) {
    std::array<Circuit, 8> best;
    std::vector<int> selected;
    for (int box = 0; box < 8; ++box) {
        best[static_cast<std::size_t>(box)] = ChosenCircuit(box);
        if (((boxes >> box) & 1) != 0) {
            selected.push_back(box);
        }
    }
    std::mutex lock;
    UntilDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(seconds),
                  [&](std::uint32_t job) {
                      const int box = selected[job % selected.size()];
                      Circuit from;
                      {
                          const std::lock_guard<std::mutex> hold(lock);
                          from = best[static_cast<std::size_t>(box)];
                      }
                      const Circuit found = RebuildWalk(from, box, firstSeed + job, kRebuildSteps);
                      const std::lock_guard<std::mutex> hold(lock);
                      if (found.size < best[static_cast<std::size_t>(box)].size) {
                          best[static_cast<std::size_t>(box)] = found;
                          std::fprintf(stderr, "S%d: %d gates \"%s\"\n", box + 1, found.GateCount(),
                                       CircuitText(found).c_str());
                      }
                  });
    int total = 0;
    std::fprintf(stderr, "constexpr const char* kRebuilt[8] = {\n");
    for (int box = 0; box < 8; ++box) {
        const Circuit& c = best[static_cast<std::size_t>(box)];
        Circuit chosen;
        const bool better =
            Evaluate(box, kChosen[box], &chosen) > c.GateCount() || kRebuilt[box] != nullptr;
        std::fprintf(stderr, "    %s%s%s, // S%d: %d gates\n", better ? "\"" : "",
                     better ? CircuitText(c).c_str() : "nullptr", better ? "\"" : "", box + 1,
                     c.GateCount());
        total += c.GateCount();
    }
    std::fprintf(stderr, "}; // %d gates, %.3f per S-box\n", total, total / 8.0);
}

// ---- The order of evaluation ---------------------------------------------------

// The same function with its inputs taken in another order: new input k is
// old input order[k].
std::uint8_t PermuteInputs(std::uint8_t function, const std::array<int, 3>& order) {
    std::uint8_t permuted = 0;
    for (int m = 0; m < 8; ++m) {
        std::array<int, 3> old{};
        for (std::size_t k = 0; k < 3; ++k) {
            old[static_cast<std::size_t>(order[k])] = (m >> (2 - k)) & 1;
        }
        if (((function >> (old[0] * 4 + old[1] * 2 + old[2])) & 1) != 0) {
            permuted = static_cast<std::uint8_t>(permuted | (1 << m));
        }
    }
    return permuted;
}

// vpternlogq overwrites its first operand, so a gate whose first operand is
// still needed after it costs a register copy first. The gates are put in the
// order that leaves fewest of them without an input whose last use they are
// (found exactly, over the sets of gates evaluated so far; among equals the
// earlier gate first), and such an input becomes each gate's first operand,
// its table permuted to match. An output is taken as needed to the end: the
// rounds xor it into its target after the circuit.
class EvaluationOrder {
public:
    explicit EvaluationOrder(const Circuit& c) : c_(c), n_(c.GateCount()) {
        for (int i = 0; i < n_; ++i) {
            for (const int in : Inputs(i)) {
                users_[static_cast<std::size_t>(in)] |= Bit(i);
                if (in >= 6) {
                    needs_[static_cast<std::size_t>(i)] |= Bit(in - 6);
                }
            }
        }
        for (const int o : c.outputs) {
            output_[static_cast<std::size_t>(o)] = true;
        }
    }

    // The circuit in that order; copies: its gates without such an input.
    Circuit Ordered(int& copies) {
        Circuit ordered;
        std::array<int, kMaxSignals> renumber{};
        for (int s = 0; s < 6; ++s) {
            renumber[static_cast<std::size_t>(s)] = s;
        }
        copies = 0;
        for (std::uint64_t done = 0; done != All();) {
            const int left = Copies(done);
            for (int i = 0; i < n_; ++i) {
                if (!Ready(done, i)) {
                    continue;
                }
                const int last = LastUse(done, i);
                if ((last < 0 ? 1 : 0) + Copies(done | Bit(i)) != left) {
                    continue;
                }
                std::array<int, 3> order{0, 1, 2};
                if (last > 0) {
                    std::rotate(order.begin(), order.begin() + last, order.begin() + last + 1);
                }
                const Gate& g = c_.gates[static_cast<std::size_t>(i) + 6];
                std::array<int, 3> in{};
                for (std::size_t k = 0; k < 3; ++k) {
                    in[k] = renumber[static_cast<std::size_t>(
                        g.in[static_cast<std::size_t>(order[k])])];
                }
                renumber[static_cast<std::size_t>(i) + 6] =
                    ordered.Add(in[0], in[1], in[2], PermuteInputs(g.function, order));
                copies += last < 0 ? 1 : 0;
                done |= Bit(i);
                break;
            }
        }
        for (std::size_t j = 0; j < 4; ++j) {
            ordered.outputs[j] = renumber[static_cast<std::size_t>(c_.outputs[j])];
        }
        return ordered;
    }

private:
    static std::uint64_t Bit(int i) { return std::uint64_t{1} << i; }
    std::uint64_t All() const { return n_ == 64 ? ~std::uint64_t{0} : Bit(n_) - 1; }
    const std::array<int, 3>& Inputs(int i) const {
        return c_.gates[static_cast<std::size_t>(i) + 6].in;
    }
    bool Ready(std::uint64_t done, int i) const {
        return ((done >> i) & 1) == 0 && (needs_[static_cast<std::size_t>(i)] & ~done) == 0;
    }
    // Which of gate i's inputs is used last by it, after the gates done, or -1.
    int LastUse(std::uint64_t done, int i) const {
        const std::array<int, 3>& in = Inputs(i);
        for (std::size_t k = 0; k < 3; ++k) {
            const auto s = static_cast<std::size_t>(in[k]);
            if (!output_[s] && (users_[s] & ~done) == Bit(i)) {
                return static_cast<int>(k);
            }
        }
        return -1;
    }
    // The fewest gates without a last-used input once those done are.
    // NOLINTNEXTLINE(misc-no-recursion): one level a gate, a few dozen deep.
    int Copies(std::uint64_t done) {
        if (done == All()) {
            return 0;
        }
        if (const auto known = memo_.find(done); known != memo_.end()) {
            return known->second;
        }
        int best = n_;
        for (int i = 0; i < n_ && best > 0; ++i) {
            if (Ready(done, i)) {
                best = std::min(best, (LastUse(done, i) < 0 ? 1 : 0) + Copies(done | Bit(i)));
            }
        }
        memo_.emplace(done, best);
        return best;
    }

    const Circuit& c_;
    int n_;
    std::array<std::uint64_t, kMaxSignals> users_{}; // bit i: gate i reads the signal
    std::array<std::uint64_t, kMaxSignals> needs_{}; // bit i: the gate reads gate i
    std::array<bool, kMaxSignals> output_{};
    std::unordered_map<std::uint64_t, int> memo_;
};

// ---- Printing ----------------------------------------------------------------

std::string Name(int s) {
    // Built with append: GCC 12 warns falsely on "literal" + string at -O3.
    std::string text(s < 6 ? "x[" : "t");
    text.append(std::to_string(s));
    if (s < 6) {
        text.append("]");
    }
    return text;
}

void Print(const Circuit& c, int box, int copies) {
    std::printf("\n// S%d: %d gates, %d of them without an input used last.\n", box + 1,
                c.GateCount(), copies);
    std::printf("template <typename W> inline void SBox%d(const W* x, W* y) {\n", box + 1);
    for (int s = 6; s < c.size; ++s) {
        const Gate& g = c.gates[static_cast<std::size_t>(s)];
        std::printf("    const W %s = Ternary<0x%02X>(%s, %s, %s);\n", Name(s).c_str(), g.function,
                    Name(g.in[0]).c_str(), Name(g.in[1]).c_str(), Name(g.in[2]).c_str());
    }
    for (int j = 0; j < 4; ++j) {
        std::printf("    y[%d] = %s;\n", j, Name(c.outputs[static_cast<std::size_t>(j)]).c_str());
    }
    std::printf("}\n");
}

} // namespace

int main(int argc, char** argv) {
    const bool search = argc > 1 && std::strcmp(argv[1], "--search") == 0;
    const bool refine = argc > 1 && std::strcmp(argv[1], "--refine") == 0;
    if (search || refine) {
        // Seconds, then (to search) the effort and the first seed.
        long values[3] = {600, 0, 1};
        const long most[3] = {7L * 24 * 3600, 1, 1L << 30};
        const long least[3] = {1, 0, 1};
        for (int i = 2; i < argc; ++i) {
            char* end = nullptr;
            const auto at = static_cast<std::size_t>(i - 2);
            const long value = std::strtol(argv[i], &end, 10);
            if (at >= (refine ? 1U : 3U) || *end != '\0' || value < least[at] || value > most[at]) {
                std::fprintf(stderr, "%s takes seconds%s; \"%s\" is not one\n", argv[1],
                             refine ? "" : ", an effort (0 or 1) and a first seed", argv[i]);
                return 2;
            }
            values[at] = value;
        }
        Search(static_cast<int>(values[0]), refine, static_cast<int>(values[1]),
               static_cast<std::uint32_t>(values[2]));
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--rebuild") == 0) {
        // Seconds, a first seed, then the S-boxes (1-8), all if none.
        long values[2] = {600, 1};
        unsigned boxes = 0;
        for (int i = 2; i < argc; ++i) {
            char* end = nullptr;
            const long value = std::strtol(argv[i], &end, 10);
            const long most = i == 2 ? 7L * 24 * 3600 : i == 3 ? 1L << 30 : 8;
            if (*end != '\0' || value < 1 || value > most) {
                std::fprintf(stderr,
                             "--rebuild takes seconds, a first seed and S-boxes (1-8); \"%s\" "
                             "is not one\n",
                             argv[i]);
                return 2;
            }
            if (i < 4) {
                values[i - 2] = value;
            } else {
                boxes |= 1U << (value - 1);
            }
        }
        RebuildSearch(static_cast<int>(values[0]), boxes == 0 ? 0xFFU : boxes,
                      static_cast<std::uint32_t>(values[1]));
        return 0;
    }
    if (argc > 1) {
        std::fprintf(stderr,
                     "usage: %s [--search [SECONDS [EFFORT [SEED]]] | --refine [SECONDS] | "
                     "--rebuild [SECONDS [SEED [S-BOX...]]]]\n",
                     argv[0]);
        return 2;
    }
    std::printf("// Generated by cipher/generator/sbox_lut3_generator.cpp; do not edit.\n"
                "// Bitsliced S-boxes of three-input gates: x[0..5] are the six input bits\n"
                "// of a box (x[0] and x[5] choose the row), y[j] is bit j of the table\n"
                "// value. Ternary<F>(a, b, c) is the function whose value for inputs a, b, c\n"
                "// is bit a*4 + b*2 + c of F, as vpternlogq's immediate, which overwrites\n"
                "// a: the gates come in an order where most have an input used last, and\n"
                "// that input comes first, so that a compiler need not copy it.\n");
    int total = 0;
    int totalCopies = 0;
    for (int box = 0; box < 8; ++box) {
        Circuit c = ChosenCircuit(box);
        total += c.GateCount();
        int copies = 0;
        c = EvaluationOrder(c).Ordered(copies);
        if (!Verify(c, box)) {
            std::fprintf(stderr, "S%d: the ordered circuit failed its check\n", box + 1);
            return 1;
        }
        totalCopies += copies;
        Print(c, box, copies);
    }
    std::printf("\n// %d gates in all, %.3f per S-box; %d without an input used last.\n", total,
                total / 8.0, totalCopies);
    return 0;
}
