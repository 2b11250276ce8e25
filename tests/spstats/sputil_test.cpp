// Logging, time text and the numeric helpers of spstats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "e2e.h"
#include "sputil.h"

TEST(CompStd, SampleDeviationWithDivisorNMinusOne) {
    // Values 0.2 and 0.4: mean 0.3, deviation sqrt(0.02).
    EXPECT_DOUBLE_EQ(comp_std(2, 0.6, 0.2), std::sqrt((0.2 - 0.36 / 2) / 1));
    EXPECT_EQ(comp_std(1, 5.0, 25.0), 0.0);
    EXPECT_EQ(comp_std(0, 0.0, 0.0), 0.0);
    EXPECT_TRUE(std::isnan(comp_std(2, 2.0, 1.9)));  // negative radicand is not clamped
}

TEST(Sqr, FormsTheProductInDouble) {
    const float x = 0.1f;
    EXPECT_EQ(sqr(x), static_cast<double>(x) * static_cast<double>(x));
}

TEST(GetTimeShort, ThirteenCharactersDayRightAlignedThenTime) {
    char text[14];
    get_time_short(text);
    ASSERT_EQ(std::strlen(text), 13u);
    EXPECT_EQ(text[3], ' ');
    EXPECT_EQ(text[6], ':');
    EXPECT_EQ(text[9], ':');
    EXPECT_EQ(text[12], ' ');
    EXPECT_NE(text[2], ' ');  // the day's last digit
}
