// The replicate loop: one uniform draw of the misorientation proportion per replicate.
#include "draws.h"

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <fstream>
#include <memory>

namespace vorlin {

// Starting from the first element avoids a sentinel value but makes an empty list undefined
// behaviour.
double min(const std::vector<double>& values) {
    double smallest = values[0];
    for (double v : values)
        if (v < smallest) smallest = v;
    return smallest;
}

double max(const std::vector<double>& values) {
    double largest = values[0];
    for (double v : values)
        if (v > largest) largest = v;
    return largest;
}

write_status run_draws(const args& settings, const locusdata& loci) {
    const std::unique_ptr<gsl_rng, void (*)(gsl_rng*)> rng(gsl_rng_alloc(gsl_rng_mt19937), gsl_rng_free);
    gsl_rng_set(rng.get(), settings.seed);
    std::vector<double> buffer(batch_size, 0.0);
    std::uint32_t count = 0;
    std::ofstream batch;
    const double lo = min(settings.prop), hi = max(settings.prop);
    for (std::uint32_t r = 0; r < settings.nreps; ++r) {
        // Checked before the draw, so a full buffer is written only when another value is due. The
        // loop relies on vec_write setting count back to 0 to keep the index below batch_size.
        if (count == batch_size) {
            const write_status status = vec_write(batch, settings.prior, count, loci, buffer, settings);
            if (status != write_status::ok) return status;
        }
        buffer[count++] = gsl_ran_flat(rng.get(), lo, hi);
    }
    // Writes the remainder: 2500 replicates give batches at r = 1000 and r = 2000, then 500 values
    // here. With zero replicates nothing is written.
    if (count > 0) return vec_write(batch, settings.prior, count, loci, buffer, settings);
    return write_status::ok;
}

}  // namespace vorlin
