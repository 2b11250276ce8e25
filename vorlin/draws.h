// The replicate loop: one uniform draw of the misorientation proportion per replicate.
#pragma once

#include "locus_table.h"
#include "options.h"
#include "prior_table.h"

#include <vector>

namespace vorlin {

// Values buffered before a batch is written to the prior table.
constexpr std::uint32_t batch_size = 1000;

// Smallest and largest element of a non-empty list.
double min(const std::vector<double>& values);
double max(const std::vector<double>& values);

// Draws `nreps` values between min and max of `prop` from an MT19937 generator seeded with
// `seed`, appending them in batches to the prior table; stops at the first failed batch.
write_status run_draws(const args& settings, const locusdata& loci);

}  // namespace vorlin
