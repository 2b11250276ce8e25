// spstats on a sample file far smaller than the sizes its run description declares: a locus of
// a million sequences per species without segregating site is a few bytes of input, and its
// statistics come without comparing a million million pairs.
#include <gtest/gtest.h>

#include <string>

#include "e2e.h"

namespace {

TEST(SpstatsEmptyLocus, AMillionSequencesWithoutSegregatingSiteGiveTheRowOfIdenticalRows) {
    e2e::TempDir dir;
    dir.write("spinput.txt", "1\n1000000\n1000000\n10\n1\nsamples.ms\n");
    dir.write("samples.ms", "// 1 2 3 4 5 6 7 8 9 10 11 12\nsegsites: 0\n");
    const e2e::RunResult run = dir.run(e2e::quote(PROGRAM_BIN));
    ASSERT_EQ(run.status, 0) << run.out;

    // Counts and diversities 0, Wald -9, FST undefined at the only locus (mean and deviation
    // 0), and the correlation over one locus 0/0.
    std::string want = "\n0";
    for (int column = 0; column < 10; ++column) want += "\t0.000";
    want += "\t-9.000\t0.000";
    for (int column = 0; column < 18; ++column) want += "\t0.0000000";
    want += "\t-nan";
    const std::string table = dir.read("ABCstat.txt");
    EXPECT_EQ(table.substr(table.rfind('\n')), want);
}

}  // namespace
