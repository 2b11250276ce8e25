// Fuzz target: the spstats run description reader on arbitrary file contents. Every input
// is either read (and its counts are then within their ranges) or refused through the
// program's exit, which this harness turns into an exception.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "spalloc.h"
#include "spinout.h"
#include "spstats_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    spstats_fuzz::scratch_dir dir("spinput.txt");
    spstats_fuzz::write_file("spinput.txt", data, size);
    int nloc = 0;
    long ndatasets = 0;
    int *nseqA = nullptr, *nseqB = nullptr, *nsites = nullptr;
    std::string datafile;
    spstats_fuzz::running_target = true;
    try {
        get_initial_conditions("spinput.txt", &nseqA, &nseqB, &nloc, &nsites, &ndatasets, &datafile);
        spstats_fuzz::running_target = false;
        // What is accepted is within the ranges the rest of the program relies on.
        if (nloc < 1 || ndatasets < 0 || datafile.empty()) std::abort();
        for (int l = 0; l < nloc; ++l)
            if (nseqA[l] < 1 || nseqB[l] < 1 || nsites[l] < 1) std::abort();
    } catch (const spstats_fuzz::exit_called& e) {
        spstats_fuzz::running_target = false;
        if (e.status != 1) std::abort();
    }
    free_int_vector(nseqA);
    free_int_vector(nseqB);
    free_int_vector(nsites);
    return 0;
}
