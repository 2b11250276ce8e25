// Test support: the prior table vorlin must write, computed with GSL directly, and the
// command line that runs the built program.
#pragma once

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"

namespace vorlin_test {

// Header and one row per draw of gsl_ran_flat between the smallest and largest of `prop`.
inline std::string reference_table(std::uint32_t seed, const std::vector<double>& prop,
                                   std::uint32_t nreps) {
    gsl_rng* rng = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(rng, seed);
    const double lo = *std::min_element(prop.begin(), prop.end());
    const double hi = *std::max_element(prop.begin(), prop.end());
    std::ostringstream table;
    table << "star prop \n";
    for (std::uint32_t r = 0; r < nreps; ++r) table << "* " << gsl_ran_flat(rng, lo, hi) << "\n";
    gsl_rng_free(rng);
    return table.str();
}

// The shell command running vorlin with `arguments`.
inline std::string vorlin(const std::string& arguments) {
    return e2e::command(PROGRAM_BIN, arguments);
}

// A small locus table of two loci.
inline const char* const locus_table = "header\n1000 800\n10 12\n10 8\n0.5 2\n0 0\n";

}  // namespace vorlin_test
