// How a run ends: unreadable locus table, refused model, prior table that cannot be opened or
// written; messages, statuses, quiet, and what becomes of an existing prior table.
#include "reference.h"

#include "e2e.h"

#include <gtest/gtest.h>

using vorlin_test::vorlin;

namespace {

const std::string old_table = "star prop \n* 0.5\n";
const std::string bad_model =
    "\nNot an accepted model type.  Seven accepted models are iso (isolation), island (const. "
    "migration), allo/pallo (allopatry then g.f.), sym/psym (sympatry) and eqmig "
    "(migration-drift equilibrium).\n";
const std::string bad_bpfile = "bpfile name is not valid.  Please enter a valid bpfile\n";

struct EndCase {
    std::string arguments;
    int status;
    std::string err;  // without quiet; quiet runs must show nothing and end the same way
    bool table_kept;  // the old prior table is still there, unchanged
};

}  // namespace

TEST(RunEnd, FailuresBeforeAnyDrawLeaveTheOldTable) {
    const EndCase cases[] = {
        {"--bpfile missing", 1, bad_bpfile, true},
        {"--bpfile no/such/dir", 1, bad_bpfile, true},
        {"--bpfile .", 1, bad_bpfile, true},  // a directory is no table
        {"--model ISO", 1, bad_model, true},
        {"--model ISO --nreps 0", 1, bad_model, true},
        {"--model ISO --nreps 2500", 1, bad_model, true},
        {"--model ''", 1, bad_model, true},
        {"--bpfile missing --model ISO", 1, bad_bpfile, true},  // the locus table comes first
        {"--nreps 4 --model pallo", 0, "", false},
    };
    for (const EndCase& c : cases) {
        for (const std::string quiet : {"", " --quiet"}) {
            e2e::TempDir dir;
            dir.write("bpfile", vorlin_test::locus_table);
            dir.write("priorfile", old_table);
            const e2e::RunResult run = dir.run(vorlin(c.arguments + quiet));
            const std::string label = c.arguments + quiet;
            EXPECT_EQ(run.status, c.status) << label;
            EXPECT_EQ(run.err, quiet.empty() ? c.err : "") << label;
            EXPECT_EQ(run.out, "") << label;
            EXPECT_EQ(dir.read("priorfile") == old_table, c.table_kept) << label;
        }
    }
}

TEST(RunEnd, UnopenableOrUnwritablePriorTableFailsBeforeAnyDraw) {
    struct Case { std::string prior; std::string err; };
    const Case cases[] = {
        {"no/such/dir/prior", "Can't open the outputfile\n"},
        {".", "Can't open the outputfile\n"},
        {"/dev/full", "Can't write the outputfile\n"},
    };
    for (const Case& c : cases) {
        for (const std::string quiet : {"", " --quiet"}) {
            e2e::TempDir dir;
            dir.write("bpfile", vorlin_test::locus_table);
            const e2e::RunResult run = dir.run(vorlin("--nreps 5 --prior " + c.prior + quiet));
            EXPECT_EQ(run.status, 1) << c.prior << quiet;
            EXPECT_EQ(run.err, quiet.empty() ? c.err : "") << c.prior << quiet;
            EXPECT_EQ(run.out, "");
        }
    }
}
