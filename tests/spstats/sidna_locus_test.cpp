// Per-locus statistics on small hand-made loci whose values are worked out by hand, the runs
// test and Tajima's D.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "popgen.h"
#include "result_poly_fields.h"
#include "sidna.h"
#include "sidna_rows.h"

namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Relative tolerance of a field, absolute near 0: counts are exact; Tajima's D goes through
// differences of nearly equal single-precision terms: looser.
double tolerance(float result_poly::*field) {
    for (auto count : {&result_poly::totsites, &result_poly::bialsites, &result_poly::multisites,
                       &result_poly::sf, &result_poly::sxA, &result_poly::sxB, &result_poly::ss,
                       &result_poly::Wald})
        if (field == count) return 0;
    if (field == &result_poly::DtajA || field == &result_poly::DtajB) return 1e-4;
    return 1e-6;
}

void expect_record(const result_poly& got, const result_poly& want) {
    for (std::size_t i = 0; i < kResultPolyFieldCount; ++i) {
        const char* name = kResultPolyFieldNames[i];
        const float g = got.*kResultPolyFields[i], w = want.*kResultPolyFields[i];
        if (std::isnan(w))
            EXPECT_TRUE(std::isnan(g)) << name << " = " << g << ", expected nan";
        else
            EXPECT_NEAR(g, w, tolerance(kResultPolyFields[i]) * std::max(1.0, std::fabs(double(w))))
                << name;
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
    for (auto field : kResultPolyFields) res.*field = 12345.0f;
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
        // Given a string, the warnings go to its end and nothing is printed.
        std::string warnings = "before ";
        testing::internal::CaptureStdout();
        EXPECT_EQ(WaldWolfowitz(static_cast<int>(c.codes.size()), c.codes.data(), &warnings),
                  c.runs);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(warnings, std::string("before ") + c.output);
    }
}

TEST(ComputeDTajima, MatchesTheDefinitionAndItsDegenerateCases) {
    struct {
        int n, S;
        float k;
    } cases[] = {{10, 12, 3.5f}, {10, 12, 6.1f}, {50, 80, 20.0f}, {4, 2, 1.1666667f}, {200, 3, 0.1f}};
    for (const auto& c : cases) {
        float D = 12345;
        compute_DTajima(c.n, c.S, c.k, &D);
        const double want = popgen::tajima_d(c.n, c.S, c.k);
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
