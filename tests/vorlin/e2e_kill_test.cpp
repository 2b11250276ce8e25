// vorlin killed with SIGKILL at several moments of a long run: the prior table holds only
// complete rows, each the row of the uninterrupted run.
#include "reference.h"

#include "e2e.h"
#include "faults.h"

#include <gtest/gtest.h>

TEST(VorlinKill, PriorTableHoldsOnlyCompleteRows) {
    const auto prepare = [](const e2e::TempDir& dir) { dir.write("bpfile", vorlin_test::locus_table); };
    e2e::expect_kills_keep_complete_rows(
        prepare, "exec " + vorlin_test::vorlin("--nreps 500000 --seed 8 --prop 0 --prop 0.5 --prior prior"),
        {{"prior", e2e::Rows::end_with_line_feed}});
}
