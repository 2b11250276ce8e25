// spstats killed with SIGKILL at several moments of a run of 10,000 replicates, read from a
// FIFO fed with the realistic fixture over and over: "ABCstat.txt" is the table of the
// uninterrupted run cut short, every complete row the row of that run and only the last one
// possibly incomplete.
#include <gtest/gtest.h>

#include <string>

#include "e2e.h"
#include "faults.h"

TEST(SpstatsKill, TableIsTheUninterruptedOneCutShort) {
    const std::string fixture = std::string(FIXTURES_DIR) + "/spstats/realistic/";
    std::string conditions = e2e::read_file(fixture + "spinput.txt");
    conditions.replace(conditions.rfind("\n20\n"), 4, "\n10000\n");
    const auto prepare = [&](const e2e::TempDir& dir) { dir.write("spinput.txt", conditions); };
    const std::string feed = "mkfifo samples.ms && { for i in $(seq 500); do cat " +
                             e2e::quote(fixture + "samples.ms") + "; done >samples.ms & } && ";
    e2e::expect_kills_cut_the_outputs_short(
        prepare, feed + "exec " + e2e::quote(PROGRAM_BIN) + " >/dev/null", {"ABCstat.txt"});
}
