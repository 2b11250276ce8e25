// kelvar killed with SIGKILL at several moments of a run of 20,000 spectra of 21 x 21 cells,
// its samples read from a FIFO fed with the same file over and over: the spectra written are
// those of the uninterrupted run cut short, every complete line the line of that run and only
// the last one possibly incomplete. Each line is one write (checked with strace by the output
// tests), but the kernel may end a write to a regular file at a page boundary when SIGKILL
// arrives, which no program can prevent.
#include <gtest/gtest.h>

#include <string>

#include "e2e.h"
#include "faults.h"

TEST(KelvarKill, SpectraAreTheUninterruptedOnesCutShort) {
    e2e::TempDir made;
    const e2e::RunResult run = made.run("bash " + e2e::quote(std::string(SCRIPTS_DIR) + "/make-samples.sh") +
                                        " 4 200 20:20:30 >samples.ms");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto prepare = [](const e2e::TempDir& dir) { dir.write("prop", "star prop \n* 0.2\n"); };
    const std::string feed = "mkfifo samples.ms && { for i in $(seq 100); do cat " +
                             e2e::quote(made.file("samples.ms")) + "; done >samples.ms & } && ";
    e2e::expect_kills_cut_the_outputs_short(
        prepare, feed + "exec " + e2e::quote(PROGRAM_BIN) + " A B 20 20 1 samples.ms 3 >spectra.txt",
        {"spectra.txt"});
}
