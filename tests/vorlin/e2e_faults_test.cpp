// vorlin on a full disk, under a file-size limit and in an unwritable directory: the message,
// status 1, and a prior table holding only complete rows of the uninterrupted run.
#include "reference.h"

#include "e2e.h"
#include "faults.h"

#include <gtest/gtest.h>

using e2e::Rows;
using vorlin_test::vorlin;

namespace {

const std::string cannot_write = "Can't write the outputfile\n";
const std::string draws = "--nreps 5000 --seed 3 --prop 0 --prop 1 --prior prior";

}  // namespace

TEST(VorlinFaults, FullDiskKeepsOnlyCompleteRows) {
    e2e::TempDir dir;
    const e2e::SmallDisk disk(dir.path(), 16 * 1024);
    if (!disk.mounted()) {
        // Where no small disk can be mounted, every write fails on /dev/full.
        dir.write("bpfile", vorlin_test::locus_table);
        const e2e::RunResult run = dir.run(vorlin("--nreps 5 --prior /dev/full"));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, cannot_write);
        GTEST_SKIP() << disk.why_not() << ": only the /dev/full case ran";
    }
    dir.write("bpfile", vorlin_test::locus_table);
    const e2e::RunResult run = dir.run(vorlin(draws));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, cannot_write);
    const std::string table = dir.read("prior");
    EXPECT_GT(table.size(), 8u * 1024);  // the rows that fitted are kept
    EXPECT_EQ(e2e::torn_rows(table, vorlin_test::reference_table(3, {0, 1}, 5000), Rows::end_with_line_feed), "");
}

TEST(VorlinFaults, FileSizeLimitKeepsOnlyCompleteRows) {
    // The header alone, a first batch cut short, and a later batch cut short.
    for (const std::size_t limit : {5u, 11u, 700u, 12000u}) {
        e2e::TempDir dir;
        dir.write("bpfile", vorlin_test::locus_table);
        const e2e::RunResult run = e2e::run_with_file_size_limit(dir, vorlin(draws), limit);
        EXPECT_EQ(run.status, 1) << limit;
        EXPECT_EQ(run.err, cannot_write) << limit;
        const std::string table = dir.read("prior");
        EXPECT_GT(table.size() + 16, limit) << limit;  // nothing more than the torn row is gone
        EXPECT_EQ(e2e::torn_rows(table, vorlin_test::reference_table(3, {0, 1}, 5000), Rows::end_with_line_feed),
                  "")
            << limit;
    }
}

TEST(VorlinFaults, UnwritableDirectoryIsReportedBeforeAnyDraw) {
    const std::string why_not = e2e::unprivileged_unavailable();
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    for (const std::string quiet : {"", " --quiet"}) {
        e2e::TempDir dir;
        dir.write("bpfile", vorlin_test::locus_table);
        e2e::open_to_all(dir, false);
        const e2e::RunResult run = dir.run(e2e::unprivileged(vorlin(draws + quiet)));
        EXPECT_EQ(run.status, 1) << quiet;
        EXPECT_EQ(run.err, quiet.empty() ? "Can't open the outputfile\n" : "") << quiet;
        EXPECT_FALSE(dir.exists("prior")) << quiet;
    }
}
