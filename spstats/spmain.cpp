// spstats driver: reads the run description and walks the replicates of the sample file one by
// one, each a locus at a time, logging its progress.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "sidna.h"
#include "spalloc.h"
#include "spinout.h"
#include "sputil.h"

namespace {

const char* const kTable = "ABCstat.txt";

const char* const kUsage =
    "usage: spstats [RUN_DESCRIPTION OUTPUT]\n"
    "  RUN_DESCRIPTION  the run description file (default \"spinput.txt\")\n"
    "  OUTPUT           receives a copy of the run description (default \"spoutput.txt\")\n"
    "Reads the sample file that the run description names (plain or gzip-compressed ms\n"
    "text) and writes one row of summary statistics per replicate to \"ABCstat.txt\" in the\n"
    "working directory. Progress and errors are printed and appended to \"error.txt\".\n"
    "Exit status: 0 after a complete run or this help, 1 after an error, 2 after wrong\n"
    "arguments.\n";

// Logs the progress line of replicate i when i is a multiple of ndatasets / 100.
void log_progress(long i, long ndatasets) {
    const long k = ndatasets / 100;
    if (k < 1 || i % k != 0) return;
    char time_text[14];
    get_time_short(time_text);
    write(kLogFile, format_text("\nReplicate: %4ld Time: %s", i, time_text).c_str());
}

int run(const std::string& infile, const std::string& outfile) {
    int nloc = 0;
    long ndatasets = 0;
    int *nseqA = nullptr, *nseqB = nullptr, *nsites = nullptr;
    std::string datafile;
    get_initial_conditions(infile.c_str(), &nseqA, &nseqB, &nloc, &nsites, &ndatasets, &datafile);
    print_initial_conditions(infile.c_str(), nseqA, nseqB, nloc, nsites, ndatasets, datafile.c_str());
    write_initial_conditions(outfile.c_str(), infile.c_str(), nseqA, nseqB, nloc, nsites, ndatasets,
                             datafile.c_str());
    write_initial_conditions(kLogFile, infile.c_str(), nseqA, nseqB, nloc, nsites, ndatasets,
                             datafile.c_str());
    initialize_write_ABCstat(kTable);

    // One locus is held at a time: its statistics are computed as soon as its block is read,
    // and the replicate keeps only the per-locus records that its summary and correlation need.
    result_poly* res = alloc_result_poly(static_cast<long>(nloc) + 2);
    locus_sample sample;
    std::string warnings;

    line_reader samples;
    if (!open_line_reader(&samples, datafile.c_str(), compression::detect)) {
        free_result_poly(res);  // released, so that no leak checker reports it
        fail(format_text("\nError in reading data set file :\n\tCannot open file %s", datafile.c_str()));
    }

    for (long i = 0; i < ndatasets; ++i) {
        log_progress(i, ndatasets);
        reset_summary(res, nloc);
        float reference = 0.0f;
        warnings.clear();
        for (int l = 0; l < nloc; ++l) {
            get_locus(&samples, i, l, nseqA[l], nseqB[l], nsites[l], &reference, &sample);
            compute_polyl(nseqA[l], nseqB[l], nsites[l], sample.nseg, sample.seqA, sample.seqB,
                          sample.outgroup, &res[l], &warnings);
            add_locus_to_summary(res, nloc, l);
        }
        // The warnings of the runs test are printed once the whole replicate has been read: a
        // replicate refused at a later locus prints its message alone.
        std::fputs(warnings.c_str(), stdout);
        finish_summary(res, nloc);
        write_ABCstat(kTable, i, nloc, res);
    }
    // A read error met just after the last block read (damaged data after it) still counts.
    fail_if_unreadable(&samples, ndatasets - 1);

    close_line_reader(&samples);
    free_row_store(&sample.store);
    free_result_poly(res);
    free_int_vector(nsites);
    free_int_vector(nseqB);
    free_int_vector(nseqA);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // No argument: the default names; two: the run description and the output file. Help
    // alone goes to standard output; any other count is refused before a file is touched.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 1 && argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        return run(argc == 3 ? argv[1] : "spinput.txt", argc == 3 ? argv[2] : "spoutput.txt");
    } catch (const std::bad_alloc&) {
        fail("\nout of memory");
    }
}
