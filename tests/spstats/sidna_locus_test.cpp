// Per-locus statistics on small hand-made loci whose values are worked out by hand, the runs
// test and Tajima's D.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "sidna.h"
#include "sidna_rows.h"

namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

struct Field {
    const char* name;
    float result_poly::*member;
    double tolerance;  // relative, and absolute near 0
};

// Tajima's D goes through differences of nearly equal single-precision terms: looser.
const Field kFields[] = {
    {"totsites", &result_poly::totsites, 0},   {"bialsites", &result_poly::bialsites, 0},
    {"multisites", &result_poly::multisites, 0}, {"sf", &result_poly::sf, 0},
    {"sxA", &result_poly::sxA, 0},             {"sxB", &result_poly::sxB, 0},
    {"ss", &result_poly::ss, 0},               {"piA", &result_poly::piA, 1e-6},
    {"piB", &result_poly::piB, 1e-6},          {"thetaA", &result_poly::thetaA, 1e-6},
    {"thetaB", &result_poly::thetaB, 1e-6},    {"DtajA", &result_poly::DtajA, 1e-4},
    {"DtajB", &result_poly::DtajB, 1e-4},      {"divAB", &result_poly::divAB, 1e-6},
    {"netdivAB", &result_poly::netdivAB, 1e-6}, {"FST", &result_poly::FST, 1e-6},
    {"Wald", &result_poly::Wald, 0},
};

void expect_record(const result_poly& got, const result_poly& want) {
    for (const Field& f : kFields) {
        const float g = got.*f.member, w = want.*f.member;
        if (std::isnan(w))
            EXPECT_TRUE(std::isnan(g)) << f.name << " = " << g << ", expected nan";
        else
            EXPECT_NEAR(g, w, f.tolerance * std::max(1.0, std::fabs(double(w)))) << f.name;
    }
}

struct LocusCase {
    const char* name;
    std::vector<std::string> A, B;
    int L, nseg;
    std::string outgroup;  // empty: '0' over the locus, as the sample reader leaves it
    // totsites bial multi sf sxA sxB ss piA piB thetaA thetaB DtajA DtajB divAB netdivAB FST Wald
    result_poly want;
};

// Names the case in messages (instead of dumping its bytes).
void PrintTo(const LocusCase& c, std::ostream* os) { *os << c.name; }

result_poly run_locus(const LocusCase& c) {
    Rows A(c.A), B(c.B);
    const std::string outgroup = c.outgroup.empty() ? std::string(c.L, '0') : c.outgroup;
    result_poly res;
    // Every field must be written: start from values no call produces.
    for (const Field& f : kFields) res.*f.member = 12345.0f;
    compute_polyl(A.count(), B.count(), c.L, c.nseg, A.get(), B.get(), outgroup.c_str(), &res);
    return res;
}

// Columns after nseg ("xy", "zw", ...) hold junk that must never be read.
const LocusCase kCases[] = {
    {"FixedExclusiveShared",
     // columns: fixed (A 1, B 0), exclusive to A, exclusive to B, shared
     {"1101xy", "1000zw"},
     {"0011ab", "0000cd", "0010ef", "0000gh"},
     10, 4, "",
     // piA 2/10 over 1 pair; piB (2+1+2+1+0+1)/10 over 6 pairs; thetaB 2/(1+1/2+1/3)/10;
     // divAB 20/10 over 8 pairs; piT (0.2+0.7+2.0)/15; two sequences with S > 0: DtajA 0/0
     {10, 4, 0, 1, 1, 1, 1, 0.2f, 0.7f / 6, 0.2f, 0.1090909f, kNan, 0.5915801f, 0.25f,
      0.25f - (0.2f + 0.7f / 6) / 2, 0.1810345f, -9}},
    {"ThreeStatesCountOnlyAsMultisites",
     // col 0: 'A' and 0xC1 (differ in the high bit) in A, 'G' in B; col 1: three states in A;
     // col 2: 'a' and 'A' in A, 'a' in B, outgroup '0'. Their differences still count.
     {"A0a", "\xC1" "1A", "A2a", "\xC1" "0A"},
     {"G0a", "G0a"},
     6, 3, "",
     {6, 0, 3, 0, 0, 0, 0, 13.0f / 36, 0, 3 / 1.8333333f / 6, 0, 2.9339764f, 0, 16.0f / 48,
      16.0f / 48 - 13.0f / 72, 0.4396552f, -9}},
    {"SameFixedStateAndInvariantColumn",
     // col 0: both species '1', outgroup '0': biallelic only; col 1: '0' everywhere: nowhere
     {"10", "10"},
     {"10", "10", "10"},
     7, 2, "",
     {7, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -9999, -9}},
    {"OutgroupOutsideThePolymorphism",
     // outgroup 'T': T/C in A is exclusive; C/G in A is not biallelic; C against G fixed is not
     // a fixed difference; C against T is
     {"TCCC", "CGCC"},
     {"TCGT", "TCGT"},
     4, 4, "TTTT",
     {4, 2, 2, 1, 1, 0, 0, 0.5f, 0, 0.5f, 0, kNan, 0, 0.75f, 0.5f, 0.5714286f, -9}},
    {"FiveFixedThenFivePolymorphismsMakeTwoRuns",
     {"1111111111", "1111100000"},
     {"0000000000", "0000000000"},
     10, 10, "",
     {10, 10, 0, 5, 5, 0, 0, 0.5f, 0, 0.5f, 0, kNan, 0, 0.75f, 0.5f, 0.5714286f, 2}},
    {"AlternatingCodesMakeTenRuns",
     {"1111111111", "1010101010"},
     {"0000000000", "0000000000"},
     10, 10, "",
     {10, 10, 0, 5, 5, 0, 0, 0.5f, 0, 0.5f, 0, kNan, 0, 0.75f, 0.5f, 0.5714286f, 10}},
    {"FourFixedDifferencesLeaveTheRunsTestUndefined",
     {"1111111111", "1111000000"},
     {"0000000000", "0000000000"},
     10, 10, "",
     {10, 10, 0, 4, 6, 0, 0, 0.6f, 0, 0.6f, 0, kNan, 0, 0.7f, 0.4f, 0.4705882f, -9}},
    {"OneSequenceInASpecies",
     // A has no pairs: pi 0/0, theta 0/0 (a1 = 0), D 0 (S = 0); netdivAB and FST follow
     {"10"},
     {"00", "01"},
     4, 2, "",
     {4, 2, 0, 1, 0, 1, 0, kNan, 0.25f, kNan, 0.25f, 0, kNan, 0.375f, kNan, kNan, -9}},
    {"NoSegregatingSites",
     {"xyzzy", "zzzzz", "yyyyy"},
     {"abcde", "edcba", "aaaaa", "bbbbb"},
     5, 0, "",
     {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -9999, -9}},
};

class HandMadeLocus : public testing::TestWithParam<LocusCase> {};

TEST_P(HandMadeLocus, GivesTheValuesWorkedOutByHand) {
    expect_record(run_locus(GetParam()), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandMadeLocus, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LocusCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(HandMadeLocus, ColumnsNotClassifiedGetTheirOwnRunCode) {
    // F F M F F I F S P P P P P: five fixed differences and five polymorphisms, with a
    // three-state column (M), an invariant column (I) and a column where both species carry
    // '1' against the outgroup '0' (S) among the fixed differences. The three unclassified
    // columns carry a code of their own: left out of n0 and n1 (so the test applies and reports
    // them), they separate the runs around them, giving seven runs.
    LocusCase c{"", {"11A1101111111", "11C1101100000"}, {"00G0000100000", "00G0000100000"},
                13, 13, "", {}};
    testing::internal::CaptureStdout();
    const result_poly res = run_locus(c);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "n0+n1<>n \n");
    EXPECT_EQ(res.sf, 5);
    EXPECT_EQ(res.sxA, 5);
    EXPECT_EQ(res.multisites, 1);
    EXPECT_EQ(res.bialsites, 11);
    EXPECT_EQ(res.Wald, 7);
}

struct RunsCase {
    std::vector<int> codes;
    double runs;
    const char* output;
};

TEST(WaldWolfowitz, CountsRunsOrLeavesTheTestUndefined) {
    const RunsCase cases[] = {
        {{1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, 2, ""},
        {{1, 0, 1, 0, 1, 0, 1, 0, 1, 0}, 10, ""},
        {{0, 0, 1, 1, 1, 1, 1, 0, 0, 0}, 3, ""},
        {{1, 1, 1, 1, 0, 0, 0, 0, 0, 0}, -9, ""},  // four fixed differences
        {{1, 1, 1, 1, 1, 0, 0, 0, 0}, -9, ""},     // four polymorphisms
        {{}, -9, ""},
        // another code is left out of n0 and n1 but still compared with its neighbours
        {{1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0}, 3, "n0+n1<>n \n"},
    };
    for (const RunsCase& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(WaldWolfowitz(static_cast<int>(c.codes.size()), c.codes.data()), c.runs);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    }
}

// Tajima's D in double precision, straight from its textbook definition.
double tajima_reference(int n, int S, double k) {
    double a1 = 0, a2 = 0;
    for (int i = 1; i < n; ++i) {
        a1 += 1.0 / i;
        a2 += 1.0 / (double(i) * i);
    }
    const double b1 = (n + 1.0) / (3.0 * (n - 1)), b2 = 2.0 * (n * n + n + 3.0) / (9.0 * n * (n - 1));
    const double c1 = b1 - 1 / a1, c2 = b2 - (n + 2.0) / (a1 * n) + a2 / (a1 * a1);
    const double e1 = c1 / a1, e2 = c2 / (a1 * a1 + a2);
    return (k - S / a1) / std::sqrt(e1 * S + e2 * S * (S - 1.0));
}

TEST(ComputeDTajima, MatchesTheDefinitionAndItsDegenerateCases) {
    struct {
        int n, S;
        float k;
    } cases[] = {{10, 12, 3.5f}, {10, 12, 6.1f}, {50, 80, 20.0f}, {4, 2, 1.1666667f}, {200, 3, 0.1f}};
    for (const auto& c : cases) {
        float D = 12345;
        compute_DTajima(c.n, c.S, c.k, &D);
        const double want = tajima_reference(c.n, c.S, c.k);
        EXPECT_NEAR(D, want, 1e-4 * std::max(1.0, std::fabs(want))) << c.n << " " << c.S;
    }
    float D = 12345;
    compute_DTajima(10, 0, 0.0f, &D);
    EXPECT_EQ(D, 0.0f);
    compute_DTajima(1, 0, 0.0f, &D);  // one sequence: S is 0
    EXPECT_EQ(D, 0.0f);
    compute_DTajima(2, 3, 3.0f, &D);  // zero variance with two sequences
    EXPECT_FALSE(std::isfinite(D));
}

}  // namespace
