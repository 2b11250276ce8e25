// vorlin: reads its options and locus table, then writes one drawn misorientation
// proportion per replicate to the prior table. Messages go to standard error only.
#include "draws.h"
#include "locus_table.h"
#include "options.h"
#include "prior_table.h"

#include <fstream>
#include <iostream>

namespace {

// Reports a failed status on standard error and gives the exit status.
int fail(vorlin::write_status status) {
    std::cerr << vorlin::status_message(status);
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    vorlin::args settings;
    const vorlin::startup start = vorlin::start_up(argc, argv, std::cin, std::cerr, settings);
    if (!start.proceed) return start.status;

    vorlin::locusdata loci;
    if (!vorlin::read_locus_table(settings.bpfile, loci)) {
        std::cerr << "bpfile name is not valid.  Please enter a valid bpfile\n";
        return 1;
    }
    // Checked before the table is opened, so a mistyped model leaves an old table untouched.
    if (!vorlin::accepted_model(settings.model)) return fail(vorlin::write_status::model_refused);

    std::ofstream header;
    vorlin::write_status status = vorlin::open_prior_table(header, settings.prior);
    if (status != vorlin::write_status::ok) return fail(status);
    status = vorlin::run_draws(settings, loci);
    if (status != vorlin::write_status::ok) return fail(status);
    header.close();
    if (!header) return fail(vorlin::write_status::write_failed);
    return 0;
}
