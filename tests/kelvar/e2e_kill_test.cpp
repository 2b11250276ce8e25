// kelvar killed with SIGKILL at several moments of a run of 2,000 spectra of 61 x 61 cells,
// its samples read from a FIFO fed with the same file over and over: the spectra written hold
// only complete lines, each the line of the uninterrupted run.
#include <gtest/gtest.h>

#include <string>

#include "e2e.h"
#include "faults.h"

TEST(KelvarKill, SpectraHoldOnlyCompleteLines) {
    e2e::TempDir made;
    const e2e::RunResult run = made.run("bash " + e2e::quote(std::string(SCRIPTS_DIR) + "/make-samples.sh") +
                                        " 4 50 60:60:30 >samples.ms");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto prepare = [](const e2e::TempDir& dir) { dir.write("prop", "star prop \n* 0.2\n"); };
    const std::string feed = "mkfifo samples.ms && { for i in $(seq 40); do cat " +
                             e2e::quote(made.file("samples.ms")) + "; done >samples.ms & } && ";
    e2e::expect_kills_keep_complete_rows(
        prepare, feed + "exec " + e2e::quote(PROGRAM_BIN) + " A B 60 60 1 samples.ms 3 >spectra.txt",
        {{"spectra.txt", e2e::Rows::end_with_line_feed}});
}
