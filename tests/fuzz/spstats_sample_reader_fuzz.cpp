// Fuzz target: the spstats sample reader on arbitrary sample files, plain or gzip. The first
// bytes of an input choose the run description (one to three loci of one to four sequences
// per species and one to forty sites); the rest is the sample file, read for up to three
// replicates, a locus at a time into one store. Every locus read must leave at most the locus
// length of columns, each row ended right after them and the outgroup all '0'; every refusal
// goes through the program's exit, which this harness turns into an exception.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "spalloc.h"
#include "spinout.h"
#include "spstats_fuzz_support.h"

namespace {

constexpr int kMaxLoci = 3;
constexpr long kReplicates = 3;

// The run description chosen by the first bytes of an input.
struct shape {
    int nloc = 1;
    int nseqA[kMaxLoci] = {}, nseqB[kMaxLoci] = {}, nsites[kMaxLoci] = {};
};

// Reads the shape from data, advancing it past the bytes used; false when too short.
bool take_shape(const uint8_t** data, size_t* size, shape* s) {
    if (*size < 1) return false;
    s->nloc = 1 + (*data)[0] % kMaxLoci;
    const size_t used = 1 + 3 * static_cast<size_t>(s->nloc);
    if (*size < used) return false;
    for (int l = 0; l < s->nloc; ++l) {
        const uint8_t* b = *data + 1 + 3 * l;
        s->nseqA[l] = 1 + b[0] % 4;
        s->nseqB[l] = 1 + b[1] % 4;
        s->nsites[l] = 1 + b[2] % 40;
    }
    *data += used;
    *size -= used;
    return true;
}

// Each row must end right after its nseg characters; the outgroup's must all be '0'.
void check_locus(const locus_sample& sample, int nA, int nB, int nsites) {
    if (sample.nseg < 0 || sample.nseg > nsites) std::abort();
    const size_t nseg = static_cast<size_t>(sample.nseg);
    for (int j = 0; j < nA; ++j)
        if (sample.seqA[j][nseg] != '\0') std::abort();
    for (int j = 0; j < nB; ++j)
        if (sample.seqB[j][nseg] != '\0') std::abort();
    if (std::strspn(sample.outgroup, "0") != nseg || sample.outgroup[nseg] != '\0') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    shape s;
    if (!take_shape(&data, &size, &s)) return 0;
    spstats_fuzz::scratch_dir dir("samples.ms");
    spstats_fuzz::write_file("samples.ms", data, size);

    // Stale characters in the store before the first locus, so that a row left unended shows.
    locus_sample sample;
    std::memset(layout_rows(&sample.store, 1, 4096)[0], 'x', 4096);

    line_reader in;
    if (!open_line_reader(&in, "samples.ms", compression::detect)) std::abort();
    spstats_fuzz::running_target = true;
    try {
        for (long i = 0; i < kReplicates; ++i) {
            float reference = 0.0f;
            for (int l = 0; l < s.nloc; ++l) {
                get_locus(&in, i, l, s.nseqA[l], s.nseqB[l], s.nsites[l], &reference, &sample);
                check_locus(sample, s.nseqA[l], s.nseqB[l], s.nsites[l]);
            }
        }
        spstats_fuzz::running_target = false;
    } catch (const spstats_fuzz::exit_called& e) {
        spstats_fuzz::running_target = false;
        if (e.status != 1) std::abort();
    }
    close_line_reader(&in);
    free_row_store(&sample.store);
    return 0;
}
