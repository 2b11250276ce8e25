// Allocation of spstats: the rows of a locus in order over one block, the vectors and records.
#include <gtest/gtest.h>

#include <cstring>

#include "spalloc.h"

TEST(LayoutRows, RowsFollowOneAnotherOverOneBlockThatGrowsOnlyWhenItMust) {
    // Three rows of five characters, then shapes that fit in the same room and one that does not.
    row_store store;
    char** m = layout_rows(&store, 3, 5);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(m[r], m[0] + 5 * r);
        std::memset(m[r], 'a' + r, 4);
        m[r][4] = '\0';
    }
    EXPECT_STREQ(m[0], "aaaa");
    EXPECT_STREQ(m[1], "bbbb");
    EXPECT_STREQ(m[2], "cccc");
    const char* block = store.block;
    struct {
        long nrow, ncol;
    } const fitting[] = {{1, 15}, {15, 1}, {2, 0}, {0, 7}};
    for (const auto& shape : fitting) {
        m = layout_rows(&store, shape.nrow, shape.ncol);
        EXPECT_EQ(store.block, block) << shape.nrow << " x " << shape.ncol;
        for (long r = 0; r < shape.nrow; ++r) EXPECT_EQ(m[r], block + r * shape.ncol);
    }
    // Four rows of a hundred: a larger block, every row of it writable (ASan checks).
    m = layout_rows(&store, 4, 100);
    EXPECT_GE(store.block_size, 400u);
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(m[r], m[0] + 100 * r);
        std::memset(m[r], 'z', 100);
    }
    free_row_store(&store);
    EXPECT_EQ(store.block, nullptr);
    EXPECT_EQ(store.rows, nullptr);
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
