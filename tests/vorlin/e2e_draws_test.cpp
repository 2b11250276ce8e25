// The drawn table against GSL itself: every row, for several seeds, prop lists and counts
// around the batch size, and independence from the options that select no draw.
#include "reference.h"

#include "e2e.h"

#include <gtest/gtest.h>

using vorlin_test::reference_table;
using vorlin_test::vorlin;

namespace {

struct DrawCase {
    std::uint32_t seed;
    std::vector<double> prop;  // empty: the option is not given, so the default two zeros
    std::uint32_t nreps;
};

std::string prop_options(const std::vector<double>& prop) {
    std::ostringstream text;
    text.precision(17);
    for (double p : prop) text << " --prop " << p;
    return text.str();
}

// Runs vorlin in a fresh directory holding a small locus table; gives the prior table.
std::string drawn_table(const std::string& arguments) {
    e2e::TempDir dir;
    dir.write("bpfile", vorlin_test::locus_table);
    const e2e::RunResult run = dir.run(vorlin("--prior prior " + arguments));
    EXPECT_EQ(run.status, 0) << arguments << "\n" << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    return dir.exists("prior") ? dir.read("prior") : "(no table)";
}

}  // namespace

TEST(Draws, EveryRowEqualsTheGslDraw) {
    const DrawCase cases[] = {
        {123, {0, 0.1}, 10},
        {1234, {}, 3},                    // default prop: every value 0
        {42, {0.25}, 1000},               // one value: the prior collapses onto it
        {1, {0.3, 0.1, 0.2}, 1001},       // bounds are the smallest and largest given
        {99, {-1, 2.5}, 2000},
        {4294967295u, {0, 1e-3}, 1},      // small values are written in scientific notation
        {7, {0.2, 0.2, 0.9, 0.5}, 2500},
    };
    for (const DrawCase& c : cases) {
        const std::string arguments = "--seed " + std::to_string(c.seed) + " --nreps " +
                                      std::to_string(c.nreps) + prop_options(c.prop);
        const std::vector<double> prop = c.prop.empty() ? std::vector<double>{0, 0} : c.prop;
        EXPECT_EQ(drawn_table(arguments), reference_table(c.seed, prop, c.nreps)) << arguments;
    }
}

TEST(Draws, NoReplicatesGiveTheHeaderAlone) {
    EXPECT_EQ(drawn_table("--nreps 0 --prop 0.5 --prop 1"), "star prop \n");
}

TEST(Draws, SeedZeroIsSeed4357) {
    const std::string zero = drawn_table("--seed 0 --nreps 5 --prop 0 --prop 1");
    EXPECT_EQ(zero, drawn_table("--seed 4357 --nreps 5 --prop 0 --prop 1"));
    EXPECT_EQ(zero, reference_table(4357, {0, 1}, 5));
}

TEST(Draws, ModelMigrationSizeAndLocusTableChangeNoValue) {
    const std::string base = "--seed 31 --nreps 1200 --prop 0.05 --prop 0.15";
    const std::string expected = reference_table(31, {0.05, 0.15}, 1200);
    for (const char* model : {"island", "allo", "pallo", "sym", "psym", "iso", "eqmig"})
        EXPECT_EQ(drawn_table(base + " --model " + model), expected) << model;
    EXPECT_EQ(drawn_table(base + " --mig hetero --dir sym --size unequal"), expected);
    EXPECT_EQ(drawn_table(base + " --mig xyz --dir xyz --size xyz"), expected);

    e2e::TempDir dir;
    dir.write("other", "h\n1 2 3 4 5 6\n1\n1\n0.001\n7\n");
    const e2e::RunResult run = dir.run(vorlin(base + " --bpfile other --prior prior"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.read("prior"), expected);
}
