// Layout of the character arrays of spstats: rows in index order over one contiguous block.
#include <gtest/gtest.h>

#include <cstring>

#include "spalloc.h"

TEST(Charmatrix, RowsFollowOneAnotherOverOneBlock) {
    // Rows 0 to 2, columns 0 to 4: three rows of five characters.
    char** m = charmatrix(0, 2, 0, 4);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(m[r], m[0] + 5 * r);
        std::memset(m[r], 'a' + r, 4);
        m[r][4] = '\0';
    }
    EXPECT_STREQ(m[0], "aaaa");
    EXPECT_STREQ(m[1], "bbbb");
    EXPECT_STREQ(m[2], "cccc");
    free_charmatrix(m, 0, 0);
}

TEST(Char3tensor, AllRowsOfTheFirstIndexFirstEachRunningOverTheLastIndex) {
    // t[0..1][0..2][0..3]: six rows of four characters in the order t[0][0], t[0][1], ...
    char*** t = char3tensor(0, 1, 0, 2, 0, 3);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(t[r][c], t[0][0] + 4 * (3 * r + c));
            std::memset(t[r][c], '0' + 3 * r + c, 3);
            t[r][c][3] = '\0';
        }
    EXPECT_STREQ(t[0][2], "222");
    EXPECT_STREQ(t[1][0], "333");
    EXPECT_STREQ(t[1][2], "555");
    free_char3tensor(t, 0, 0, 0);
}

TEST(AllocVectors, HoldTheirCountOfElements) {
    int* v = alloc_int_vector(7);
    for (int i = 0; i < 7; ++i) v[i] = i;
    EXPECT_EQ(v[6], 6);
    free_int_vector(v);
    result_poly* res = alloc_result_poly(4);
    res[3].FST = -9999.0f;
    EXPECT_EQ(res[3].FST, -9999.0f);
    free_result_poly(res);
}
