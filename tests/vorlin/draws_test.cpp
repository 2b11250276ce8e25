// The replicate loop in process: bounds of the prior, batches around the batch size against the
// GSL draws, and the first failing batch ending the loop with its status.
#include "draws.h"

#include "reference.h"

#include "e2e.h"

#include <gtest/gtest.h>

using vorlin::write_status;

TEST(DrawBounds, SmallestAndLargestOfTheList) {
    struct Case { std::vector<double> values; double lo, hi; };
    // A single value is both bounds, and the list with negative values shows that neither bound
    // starts from 0 or depends on the order given.
    const Case cases[] = {{{0.5}, 0.5, 0.5}, {{0.3, 0.1, 0.2}, 0.1, 0.3}, {{-1, 2.5, -3, 0}, -3, 2.5}};
    for (const Case& c : cases) {
        EXPECT_EQ(vorlin::min(c.values), c.lo);
        EXPECT_EQ(vorlin::max(c.values), c.hi);
    }
}

TEST(RunDraws, BatchesAppendEveryDrawInOrder) {
    // The counts cover no draw at all, a single one, both sides of 1000, an exact 2000, and 2345,
    // which leaves a remainder of 345 after the last full thousand.
    for (std::uint32_t nreps : {0u, 1u, 999u, 1000u, 1001u, 2000u, 2345u}) {
        e2e::TempDir dir;
        vorlin::args settings;
        settings.prior = dir.file("prior");
        settings.nreps = nreps;
        settings.seed = 17;
        settings.prop = {0.3, 0.1, 0.2};
        std::ofstream header;
        // The table must be started first, since run_draws() only appends rows. The header stream
        // is still open when the file is read back, so its line has to reach the file before the
        // rows do.
        ASSERT_EQ(vorlin::open_prior_table(header, settings.prior), write_status::ok);
        EXPECT_EQ(vorlin::run_draws(settings, {}), write_status::ok) << nreps;
        EXPECT_EQ(dir.read("prior"), vorlin_test::reference_table(17, settings.prop, nreps)) << nreps;
    }
}

TEST(RunDraws, FirstFailingBatchEndsTheLoop) {
    e2e::TempDir dir;
    struct Case { std::string prior; std::string model; write_status expected; };
    // The first path cannot be opened, /dev/full opens but refuses the data, and "ISO" differs
    // from the accepted "iso" only in case. Each cause must come back as its own status.
    const Case cases[] = {
        {dir.file("no/such/dir/prior"), "iso", write_status::open_failed},
        {"/dev/full", "iso", write_status::write_failed},
        {dir.file("prior"), "ISO", write_status::model_refused},
    };
    for (const Case& c : cases) {
        vorlin::args settings;
        settings.prior = c.prior;
        settings.model = c.model;
        settings.nreps = 2500;
        EXPECT_EQ(vorlin::run_draws(settings, {}), c.expected) << c.prior << " " << c.model;
    }
    EXPECT_FALSE(dir.exists("prior"));  // a refused model writes no row
}
