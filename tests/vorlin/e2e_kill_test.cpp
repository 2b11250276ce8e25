// vorlin killed with SIGKILL at several moments of a long run: the prior table is the one of
// the uninterrupted run cut short, every complete row the row of that run and only the last
// one possibly incomplete.
#include "reference.h"

#include "e2e.h"
#include "faults.h"

#include <gtest/gtest.h>

TEST(VorlinKill, PriorTableIsTheUninterruptedOneCutShort) {
    const auto prepare = [](const e2e::TempDir& dir) { dir.write("bpfile", vorlin_test::locus_table); };
    e2e::expect_kills_cut_the_outputs_short(
        prepare, "exec " + vorlin_test::vorlin("--nreps 500000 --seed 8 --prop 0 --prop 0.5 --prior prior"),
        {"prior"});
}
