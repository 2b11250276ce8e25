// Logging, message formatting, time text and the numeric helpers of spstats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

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

TEST(FormatTimeShort, DayRightAlignedInThreeThenTimeAndBlank) {
    struct Case {
        int mday, hour, min, sec;
        const char* text;
    };
    const Case cases[] = {
        {5, 14, 3, 7, "  5 14:03:07 "},
        {25, 9, 5, 0, " 25 09:05:00 "},
        {31, 23, 59, 59, " 31 23:59:59 "},
        {1, 0, 0, 0, "  1 00:00:00 "},
    };
    for (const Case& c : cases) {
        std::tm t{};
        t.tm_mday = c.mday;
        t.tm_hour = c.hour;
        t.tm_min = c.min;
        t.tm_sec = c.sec;
        char text[16];
        std::memset(text, 'x', sizeof text);
        format_time_short(t, text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(GetTimeShort, CurrentTimeHasTheSameShape) {
    char text[14];
    get_time_short(text);
    ASSERT_EQ(std::strlen(text), 13u);
    EXPECT_EQ(text[0], ' ');
    EXPECT_NE(text[2], ' ');  // the day's last digit
    EXPECT_EQ(text[3], ' ');
    EXPECT_EQ(text[6], ':');
    EXPECT_EQ(text[9], ':');
    EXPECT_EQ(text[12], ' ');
}

TEST(FormatText, ResultOfAnyLength) {
    const std::string line(20000, '1');
    EXPECT_EQ(format_text("Dataset %ld Line: %s", 12L, line.c_str()), "Dataset 12 Line: " + line);
    EXPECT_EQ(format_text("%s", ""), "");
}

TEST(Write, PrintsAndAppendsTextsExactlyAsGiven) {
    e2e::TempDir dir;
    const std::string log = dir.file("log.txt");
    testing::internal::CaptureStdout();
    write(log.c_str(), "\nfirst");
    write(log.c_str(), " second\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nfirst second\n");
    EXPECT_EQ(dir.read("log.txt"), "\nfirst second\n");
}
