// The packed statistics of rows of '0' and '1' against the byte-by-byte ones, to the bit, with
// the double pair sums they are rounded from, on realistic coalescent samples, random rows
// around the word boundaries and hand-made loci; the pair sums against their definition;
// loci declaring many sequences without a segregating column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "sidna.h"
#include "sidna_rows.h"

namespace {

static_assert(sizeof(result_poly) == 17 * sizeof(float), "result_poly is seventeen floats");

struct Locus {
    std::vector<std::string> A, B;
    int L = 0, nseg = 0;
    std::string outgroup;  // empty: '0' over the locus, as the sample reader leaves it
};

std::string describe(const result_poly& r) {
    float v[17];
    std::memcpy(v, &r, sizeof v);
    std::ostringstream out;
    out.precision(9);
    for (float x : v) out << x << ' ';
    return out.str();
}

// A record whose every field holds `fill`, so that a field left unwritten shows.
result_poly filled(float fill) {
    float v[17];
    std::fill(v, v + 17, fill);
    result_poly r;
    std::memcpy(&r, v, sizeof r);
    return r;
}

struct PathResult {
    result_poly res;
    PairSums sums;        // the double sums the diversity statistics are rounded from
    std::string printed;  // the runs test's messages
    bool packed = true;
};

std::string describe(const PairSums& s) {
    std::ostringstream out;
    out.precision(17);
    out << s.within_A << ' ' << s.within_B << ' ' << s.between << ' ' << s.S_A << ' ' << s.S_B;
    return out.str();
}

// The pair sums to the bit: a change in the order of the additions shows here even where
// rounding to single precision hides it from the statistics.
void expect_same_sums(const PairSums& got, const PairSums& want, const char* what) {
    const double g[] = {got.within_A, got.within_B, got.between};
    const double w[] = {want.within_A, want.within_B, want.between};
    EXPECT_EQ(std::memcmp(g, w, sizeof g), 0)
        << what << " " << describe(got) << "\nwanted " << describe(want);
    EXPECT_EQ(got.S_A, want.S_A);
    EXPECT_EQ(got.S_B, want.S_B);
}

// Runs one path on fresh copies of the rows (the paths must not depend on each other).
template <typename Path>
PathResult run_path(const Locus& c, float fill, Path path) {
    Rows A(c.A), B(c.B);
    const std::string outgroup = c.outgroup.empty() ? std::string(c.L, '0') : c.outgroup;
    PathResult r;
    r.res = filled(fill);
    testing::internal::CaptureStdout();
    r.packed = path(A, B, outgroup.c_str(), &r.res, &r.sums);
    r.printed = testing::internal::GetCapturedStdout();
    return r;
}

// Every way of computing the locus gives the bytes of the plain one, and the packed one its
// pair sums to the bit; the packed one takes the locus exactly when `binary` says so.
void expect_paths_agree(const Locus& c, bool binary) {
    const auto plain = run_path(c, 12345.0f, [&](Rows& A, Rows& B, const char* o, result_poly* r,
                                                 PairSums* sums) {
        compute_polyl_plain(A.count(), B.count(), c.L, c.nseg, A.get(), B.get(), o, r, nullptr, sums);
        return true;
    });
    const auto whole = run_path(c, -4321.0f, [&](Rows& A, Rows& B, const char* o, result_poly* r,
                                                 PairSums*) {
        compute_polyl(A.count(), B.count(), c.L, c.nseg, A.get(), B.get(), o, r);
        return true;
    });
    EXPECT_EQ(std::memcmp(&whole.res, &plain.res, sizeof(result_poly)), 0)
        << "compute_polyl " << describe(whole.res) << "\nplain         " << describe(plain.res);
    EXPECT_EQ(whole.printed, plain.printed);
    for (bool instruction : {false, true}) {
        SCOPED_TRACE(instruction ? "popcount instruction" : "portable popcount");
        const auto packed = run_path(c, -4321.0f, [&](Rows& A, Rows& B, const char* o,
                                                      result_poly* r, PairSums* sums) {
            return compute_polyl_packed(A.count(), B.count(), c.L, c.nseg, A.get(), B.get(), o,
                                        instruction, r, nullptr, sums);
        });
        ASSERT_EQ(packed.packed, binary);
        if (!binary) {
            const result_poly untouched = filled(-4321.0f);
            EXPECT_EQ(std::memcmp(&packed.res, &untouched, sizeof(result_poly)), 0)
                << "a refused locus leaves the record as it was";
            continue;
        }
        EXPECT_EQ(std::memcmp(&packed.res, &plain.res, sizeof(result_poly)), 0)
            << "packed " << describe(packed.res) << "\nplain  " << describe(plain.res);
        expect_same_sums(packed.sums, plain.sums, "packed");
        EXPECT_EQ(packed.printed, plain.printed);
    }
}

// Every block of an ms stream, laid out as the sample reader leaves it for a locus of L sites.
std::vector<Locus> read_blocks(const std::string& ms, int nA, int nB, int L) {
    std::istringstream in(ms);
    std::vector<Locus> loci;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("segsites:", 0) != 0) continue;
        Locus c;
        const int S = std::stoi(line.substr(10));
        c.L = L;
        c.nseg = std::min(S, L);
        if (S > 0) std::getline(in, line);  // positions
        for (int i = 0; i < nA + nB; ++i) {
            std::string row(L, '0');
            if (S > 0) {
                std::getline(in, line);
                row.replace(0, c.nseg, line.substr(0, c.nseg));
            }
            (i < nA ? c.A : c.B).push_back(row);
        }
        loci.push_back(c);
    }
    return loci;
}

struct ScrmCase {
    int nA, nB, L, replicates;
    const char* model;  // scrm options after the sample size and replicate count
};

// The sizes users simulate (20 + 20 with recombination and migration, 100 + 100 at theta 50),
// single sequences, a locus with more segregating sites than sites, and one with hardly any.
const ScrmCase kScrm[] = {
    {20, 20, 1000, 40, "-t 10 -r 10 1000 -I 2 20 20 1"},
    {100, 100, 1000, 3, "-t 50 -r 10 1000 -I 2 100 100 1"},
    {1, 1, 500, 10, "-t 5 -I 2 1 1 0.5"},
    {1, 6, 300, 10, "-t 8 -I 2 1 6 0.5"},
    {2, 3, 40, 10, "-t 30 -I 2 2 3 0 -ej 1.0 2 1"},
    {12, 9, 20, 10, "-t 40 -I 2 12 9 0 -ej 1.0 2 1"},
    {15, 15, 200, 20, "-t 0.05 -I 2 15 15 1"},
    {30, 25, 2000, 5, "-t 20 -I 2 30 25 0.05 -ej 3.0 2 1"},
};

TEST(PackedLocus, ScrmSamplesGiveTheBytesOfThePlainComputation) {
    bool empty = false, capped = false, wide = false;
    int seed = 20;
    for (const ScrmCase& spec : kScrm) {
        SCOPED_TRACE(spec.model);
        e2e::TempDir dir;
        const e2e::RunResult run = dir.run(
            std::string(SCRM_EXECUTABLE) + " " + std::to_string(spec.nA + spec.nB) + " " +
            std::to_string(spec.replicates) + " " + spec.model + " -seed " + std::to_string(++seed));
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<Locus> loci = read_blocks(run.out, spec.nA, spec.nB, spec.L);
        ASSERT_EQ(loci.size(), static_cast<std::size_t>(spec.replicates));
        for (const Locus& c : loci) {
            SCOPED_TRACE("nseg " + std::to_string(c.nseg));
            empty = empty || c.nseg == 0;
            capped = capped || c.nseg == c.L;
            wide = wide || c.nseg > 4 * 64;
            expect_paths_agree(c, true);
        }
    }
    // The fixture covers what it is meant to.
    EXPECT_TRUE(empty);
    EXPECT_TRUE(capped);
    EXPECT_TRUE(wide);
}

// The pair sums by their definition: the differences of each pair over the first nseg columns,
// divided by L, added in double in pair order (i < k within a species, then every row of A
// against every row of B); S of a species counts the columns where a row differs from the first.
PairSums reference_sums(const Locus& c) {
    const auto differences = [&](const std::string& x, const std::string& y) {
        int d = 0;
        for (int j = 0; j < c.nseg; ++j) d += x[j] != y[j];
        return d;
    };
    const auto per_site = [&](int d) { return static_cast<double>(d) / static_cast<double>(c.L); };
    const auto within = [&](const std::vector<std::string>& rows) {
        double sum = 0.0;
        for (std::size_t i = 0; i < rows.size(); ++i)
            for (std::size_t k = i + 1; k < rows.size(); ++k) sum += per_site(differences(rows[i], rows[k]));
        return sum;
    };
    const auto segregating = [&](const std::vector<std::string>& rows) {
        int S = 0;
        for (int j = 0; j < c.nseg; ++j)
            S += std::any_of(rows.begin(), rows.end(), [&](const std::string& r) { return r[j] != rows[0][j]; });
        return S;
    };
    PairSums s;
    s.within_A = within(c.A);
    s.within_B = within(c.B);
    for (const std::string& a : c.A)
        for (const std::string& b : c.B) s.between += per_site(differences(a, b));
    s.S_A = segregating(c.A);
    s.S_B = segregating(c.B);
    return s;
}

TEST(PackedLocus, BothPathsAddThePairSumsInPairOrder) {
    // Realistic loci, where d / L is seldom exact in binary and hundreds of pairs are added: a
    // sum added in another order differs in its last bits, and those bits reach the table only
    // now and then, when rounding to single precision falls on the other side.
    e2e::TempDir dir;
    const e2e::RunResult run =
        dir.run(std::string(SCRM_EXECUTABLE) + " 50 6 -t 12 -r 8 700 -I 2 24 26 1 -seed 9");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Locus> loci = read_blocks(run.out, 24, 26, 700);
    ASSERT_EQ(loci.size(), 6u);
    for (const Locus& c : loci) {
        SCOPED_TRACE("nseg " + std::to_string(c.nseg));
        const PairSums want = reference_sums(c);
        const auto plain = run_path(c, 0.0f, [&](Rows& A, Rows& B, const char* o, result_poly* r,
                                                 PairSums* sums) {
            compute_polyl_plain(A.count(), B.count(), c.L, c.nseg, A.get(), B.get(), o, r, nullptr, sums);
            return true;
        });
        expect_same_sums(plain.sums, want, "plain");
        for (bool instruction : {false, true}) {
            const auto packed = run_path(c, 0.0f, [&](Rows& A, Rows& B, const char* o,
                                                      result_poly* r, PairSums* sums) {
                return compute_polyl_packed(A.count(), B.count(), c.L, c.nseg, A.get(), B.get(), o,
                                            instruction, r, nullptr, sums);
            });
            ASSERT_TRUE(packed.packed);
            expect_same_sums(packed.sums, want, instruction ? "packed, popcount instruction"
                                                            : "packed, portable popcount");
        }
    }
}

TEST(PackedLocus, RandomRowsAroundTheWordBoundaries) {
    // Lengths on both sides of the 8-, 16- and 64-column steps of the packing, and of one to
    // five words; sparse, even and dense derived states, species dense against sparse (fixed
    // differences among polymorphisms, for the runs test), and outgroups with '1' in them.
    const int lengths[] = {1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 127, 128, 129, 200, 256, 257, 321};
    const double densities[][2] = {{0.03, 0.03}, {0.5, 0.5}, {0.97, 0.97}, {0.9, 0.05}};
    std::mt19937 random(7);
    for (int nseg : lengths) {
        for (const auto& density : densities) {
            SCOPED_TRACE("nseg " + std::to_string(nseg) + ", densities " +
                         std::to_string(density[0]) + " " + std::to_string(density[1]));
            std::bernoulli_distribution one_A(density[0]), one_B(density[1]), outgroup_one(0.1);
            Locus c;
            c.L = nseg + static_cast<int>(random() % 3);
            const auto row = [&](std::bernoulli_distribution& d) {
                std::string r(c.L, '0');
                for (int j = 0; j < nseg; ++j) r[j] = d(random) ? '1' : '0';
                return r;
            };
            c.nseg = nseg;
            c.A.resize(1 + random() % 12);
            c.B.resize(1 + random() % 12);
            for (std::string& r : c.A) r = row(one_A);
            for (std::string& r : c.B) r = row(one_B);
            c.outgroup = row(outgroup_one);
            expect_paths_agree(c, true);
        }
    }
}

struct HandMade {
    const char* name;
    Locus locus;
    bool binary;
};

void PrintTo(const HandMade& c, std::ostream* os) { *os << c.name; }

const HandMade kHandMade[] = {
    {"NoSegregatingSite", {{"xy", "zz"}, {"ab"}, 5, 0, ""}, true},
    {"EveryRowAlike",  // no segregating site, both species fixed for '1': same fixed state
     {{"0110", "0110"}, {"0110", "0110", "0110"}, 4, 4, ""}, true},
    {"BothSpeciesFixedApart",  // no segregating site, fixed differences only
     {{"1111100000", "1111100000"}, {"0000000000"}, 10, 10, ""}, true},
    {"OneSequenceEach", {{"10110"}, {"00111"}, 9, 5, ""}, true},
    {"SharedPolymorphismsEnterTheRunsTest",  // five fixed, two exclusive to A, three shared
     {{"1111110101", "1111101010"}, {"0000000110", "0000000001"}, 10, 10, ""}, true},
    {"OutgroupAgainstBothSpecies", {{"0110", "0111"}, {"0100", "0101"}, 4, 4, "1011"}, true},
    {"JunkPastTheSegregatingColumns", {{"0110xy", "0111zw"}, {"0100ab", "1101cd"}, 10, 4, ""},
     true},
    {"NonBinaryOutgroup", {{"0110", "0111"}, {"0100", "0101"}, 4, 4, "0N00"}, false},
    {"ThreeStates", {{"A0a", "C1A", "A2a", "C0A"}, {"G0a", "G0a"}, 6, 3, ""}, false},
    {"LowerAndUpperCase", {{"0101", "0111"}, {"0a01", "0A01"}, 4, 4, ""}, false},
};

class PackedHandMadeLocus : public testing::TestWithParam<HandMade> {};

TEST_P(PackedHandMadeLocus, GivesTheBytesOfThePlainComputation) {
    expect_paths_agree(GetParam().locus, GetParam().binary);
}

INSTANTIATE_TEST_SUITE_P(Cases, PackedHandMadeLocus, testing::ValuesIn(kHandMade),
                         [](const testing::TestParamInfo<HandMade>& info) {
                             return std::string(info.param.name);
                         });

TEST(PackedLocus, AnyOtherByteInAnyColumnSendsTheLocusToTheBytePath) {
    // 27 columns: the first sixteen are packed together, the next eight together, the last
    // three one by one. Each byte differs from '0' or '1' in a single bit, or is a terminator.
    const int columns[] = {0, 9, 15, 16, 23, 24, 26};
    const char bytes[] = {'2', '3', 'p', 'q', '\xb0', '\xb1', '\x10', '\0'};
    const std::string base = "011010011100101011110000101";
    for (int column : columns) {
        for (char byte : bytes) {
            SCOPED_TRACE("column " + std::to_string(column) + ", byte " + std::to_string(byte));
            for (int row = 0; row < 3; ++row) {  // a row of A, of B, and the outgroup
                Locus c{{base, "110101101011110100011011100"}, {base, base}, 27, 27, ""};
                std::string& target = row == 0 ? c.A[1] : row == 1 ? c.B[0] : c.outgroup;
                if (row == 2) target = std::string(27, '0');
                target[column] = byte;
                expect_paths_agree(c, false);
            }
        }
    }
}

// Rows shared by many sequences, as a sample file that declares them gives them: a pointer to
// the same text for every sequence.
struct ManyRows {
    ManyRows(long n, const char* text) : pointers(static_cast<std::size_t>(n), const_cast<char*>(text)) {}
    std::vector<char*> pointers;
};

TEST(PackedLocus, ManySequencesWithoutSegregatingSiteSkipThePairs) {
    // A million sequences in each species make about 1.5e12 pairs: the statistics are the ones of
    // identical rows, found without comparing any pair.
    const int n = 1000000;
    struct Case {
        const char* row;
        int nseg;
        float bialsites;
    } cases[] = {
        {"", 0, 0},      // "segsites: 0"
        {"0110", 4, 2},  // two columns of '1' against the outgroup '0'
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.nseg);
        ManyRows A(n, k.row), B(n, k.row);
        const std::string outgroup(8, '0');
        for (int path = 0; path < 2; ++path) {
            result_poly r = filled(12345.0f);
            if (path == 0)
                compute_polyl(n, n, 8, k.nseg, A.pointers.data(), B.pointers.data(), outgroup.c_str(), &r);
            else
                compute_polyl_plain(n, n, 8, k.nseg, A.pointers.data(), B.pointers.data(), outgroup.c_str(), &r);
            EXPECT_EQ(r.totsites, 8);
            EXPECT_EQ(r.bialsites, k.bialsites);
            EXPECT_EQ(r.sf + r.sxA + r.sxB + r.ss + r.multisites, 0);
            EXPECT_EQ(r.piA, 0);
            EXPECT_EQ(r.piB, 0);
            EXPECT_EQ(r.thetaA, 0);
            EXPECT_EQ(r.thetaB, 0);
            EXPECT_EQ(r.DtajA, 0);
            EXPECT_EQ(r.DtajB, 0);
            EXPECT_EQ(r.divAB, 0);
            EXPECT_EQ(r.netdivAB, 0);
            EXPECT_EQ(r.FST, -9999);
            EXPECT_EQ(r.Wald, -9);
        }
    }
}

}  // namespace
