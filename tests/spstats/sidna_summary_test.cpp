// The summary over loci (means and standard deviations, FST sentinel left out) and the
// correlation of the two species' diversities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "result_poly_fields.h"
#include "sidna.h"

namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// The seventeen fields in record order.
constexpr const auto& kFields = kResultPolyFields;

// The table's rendering of a value, so that the assertions read like the printed row.
std::string fmt(const char* format, float x) {
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<double>(x));
    return text;
}

// Runs one replicate's summary over the given per-locus records; the two summary records start
// as leftovers of an earlier replicate, which the reset must clear.
std::vector<result_poly> summarise(const std::vector<result_poly>& loci) {
    const int nloc = static_cast<int>(loci.size());
    std::vector<result_poly> res(loci);
    result_poly leftover;
    for (auto field : kFields) leftover.*field = 777.0f;
    res.push_back(leftover);
    res.push_back(leftover);
    reset_summary(res.data(), nloc);
    for (int l = 0; l < nloc; ++l) add_locus_to_summary(res.data(), nloc, l);
    finish_summary(res.data(), nloc);
    return res;
}

result_poly locus_with(float fst, float wald) {
    result_poly r{};
    r.FST = fst;
    r.Wald = wald;
    return r;
}

TEST(Summary, EveryFieldGetsItsMeanAndSampleDeviation) {
    // Field k (1 to 17) holds k at one locus and 3k at the other: mean 2k, deviation k√2.
    result_poly a, b;
    for (int k = 1; k <= 17; ++k) {
        a.*kFields[k - 1] = static_cast<float>(k);
        b.*kFields[k - 1] = static_cast<float>(3 * k);
    }
    const std::vector<result_poly> res = summarise({a, b});
    for (int k = 1; k <= 17; ++k) {
        EXPECT_FLOAT_EQ(res[2].*kFields[k - 1], 2.0f * k) << "field " << k;
        EXPECT_FLOAT_EQ(res[3].*kFields[k - 1], static_cast<float>(k * std::sqrt(2.0)))
            << "field " << k;
    }
    EXPECT_EQ(res[0].piA, 8.0f);  // the per-locus records are left as they were
}

TEST(Summary, OneLocusHasZeroDeviationsAndUndefinedCorrelation) {
    result_poly a = locus_with(0.25f, 7);
    a.piA = 0.01f;
    a.piB = 0.02f;
    a.DtajA = -1.5f;
    const std::vector<result_poly> res = summarise({a});
    EXPECT_EQ(res[1].FST, 0.25f);
    EXPECT_EQ(res[1].Wald, 7.0f);
    EXPECT_EQ(res[1].DtajA, -1.5f);
    for (auto field : kFields) EXPECT_EQ(res[2].*field, 0.0f);
    EXPECT_TRUE(std::isnan(pearson_corr_pi(res.data(), 1)));
}

TEST(Summary, FstSentinelIsLeftOutOfMeanAndDeviation) {
    struct {
        std::vector<float> fst;
        const char *mean, *dev;
    } cases[] = {
        // sqrt(0.02) = 0.14142136, but from the single-precision 0.2 and 0.4 the radicand is
        // 0.01999999 and the deviation 0.14142131
        {{0.2f, -9999, 0.4f}, "0.3000000", "0.1414213"},
        {{-9999, -9999, -9999}, "0.0000000", "0.0000000"},
        {{-9999, 0.35f}, "0.3500000", "0.0000000"},
        {{kNan, 0.2f}, "nan", "nan"},  // not-a-number is no sentinel: it enters the sums
    };
    for (const auto& c : cases) {
        std::vector<result_poly> loci;
        for (float f : c.fst) loci.push_back(locus_with(f, 0));
        const int nloc = static_cast<int>(loci.size());
        const std::vector<result_poly> res = summarise(loci);
        EXPECT_EQ(fmt("%.7f", sum_record(res.data(), nloc).FST), c.mean) << c.fst.size() << " loci";
        EXPECT_EQ(fmt("%.7f", square_record(res.data(), nloc).FST), c.dev) << c.fst.size() << " loci";
    }
    const std::vector<result_poly> res =
        summarise({locus_with(0.2f, 0), locus_with(-9999, 0), locus_with(0.4f, 0)});
    EXPECT_NEAR(res[4].FST, std::sqrt(0.02), 1e-7);
}

TEST(Summary, WaldSentinelEntersLikeAnyValue) {
    const std::vector<result_poly> res = summarise({locus_with(0.1f, 12), locus_with(0.1f, -9)});
    EXPECT_EQ(fmt("%.3f", res[2].Wald), "1.500");
    EXPECT_EQ(fmt("%.3f", res[3].Wald), "14.849");  // sqrt(220.5)
}

TEST(Summary, SumsAreSingleAndSquaresRoundedToSingle) {
    // 2^24 + 1 is not a float: summed in single precision the 1 is lost, both in the sum
    // (mean 2^23, not 2^23 + 0.5) and in the square record (2^48 + 1 rounds to 2^48), so the
    // deviation is sqrt(2^47) rather than (2^24 - 1)/sqrt(2).
    result_poly big{}, one{};
    big.piA = 16777216.0f;
    one.piA = 1.0f;
    const std::vector<result_poly> res = summarise({big, one});
    EXPECT_EQ(res[2].piA, 8388608.0f);
    EXPECT_EQ(res[3].piA, static_cast<float>(std::sqrt(140737488355328.0)));
}

TEST(PearsonCorrPi, CorrelatesTheDiversitiesOverLoci) {
    struct {
        std::vector<float> piA, piB;
        float r;
    } cases[] = {
        {{1, 2, 3, 4}, {2, 1, 4, 3}, 0.6f},
        {{0.001f, 0.002f, 0.004f}, {0.003f, 0.005f, 0.009f}, 1.0f},
        {{0.001f, 0.002f, 0.003f}, {0.03f, 0.02f, 0.01f}, -1.0f},
        {{0, 0, 0}, {0.01f, 0.02f, 0.05f}, kNan},  // one species without diversity: 0/0
    };
    for (const auto& c : cases) {
        std::vector<result_poly> res(c.piA.size() + 2);
        for (size_t i = 0; i < c.piA.size(); ++i) {
            res[i].piA = c.piA[i];
            res[i].piB = c.piB[i];
        }
        const float r = pearson_corr_pi(res.data(), static_cast<int>(c.piA.size()));
        if (std::isnan(c.r))
            EXPECT_TRUE(std::isnan(r));
        else
            EXPECT_NEAR(r, c.r, 1e-6);
    }
}

}  // namespace
