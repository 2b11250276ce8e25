// kelvar killed with SIGKILL at several moments of a run of 20,000 spectra of 21 x 21 cells,
// its samples read from a FIFO fed with the same file over and over: the spectra written hold
// only complete lines, each the line of the uninterrupted run. Each line is one write; the
// lines here are shorter than a page because the kernel itself may cut a write of several pages
// when SIGKILL arrives between them, which no program can prevent (that every line, however
// long, goes out in one write is checked with strace by the output tests).
#include <gtest/gtest.h>

#include <string>

#include "e2e.h"
#include "faults.h"

TEST(KelvarKill, SpectraHoldOnlyCompleteLines) {
    e2e::TempDir made;
    const e2e::RunResult run = made.run("bash " + e2e::quote(std::string(SCRIPTS_DIR) + "/make-samples.sh") +
                                        " 4 200 20:20:30 >samples.ms");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto prepare = [](const e2e::TempDir& dir) { dir.write("prop", "star prop \n* 0.2\n"); };
    const std::string feed = "mkfifo samples.ms && { for i in $(seq 100); do cat " +
                             e2e::quote(made.file("samples.ms")) + "; done >samples.ms & } && ";
    e2e::expect_kills_keep_complete_rows(
        prepare, feed + "exec " + e2e::quote(PROGRAM_BIN) + " A B 20 20 1 samples.ms 3 >spectra.txt",
        {{"spectra.txt", e2e::Rows::end_with_line_feed}});
}
