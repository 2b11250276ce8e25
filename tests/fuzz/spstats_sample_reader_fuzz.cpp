// Fuzz target: the spstats sample reader on arbitrary sample files, plain or gzip. The first
// bytes of an input choose the run description (one to three loci of one to four sequences
// per species and one to forty sites); the rest is the sample file, read for up to three
// replicates. Every replicate read must leave each row as its line's first sites followed by
// '0' up to the locus length; every refusal goes through the program's exit, which this
// harness turns into an exception.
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
    int maxA = 0, maxB = 0, maxsites = 0;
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
        if (s->nseqA[l] > s->maxA) s->maxA = s->nseqA[l];
        if (s->nseqB[l] > s->maxB) s->maxB = s->nseqB[l];
        if (s->nsites[l] > s->maxsites) s->maxsites = s->nsites[l];
    }
    *data += used;
    *size -= used;
    return true;
}

// Rows past their nseg first characters must be '0' up to nsites, then the terminator.
void check_rows(char** rows, int n, int nseg, int nsites) {
    for (int j = 0; j < n; ++j) {
        if (rows[j][nsites] != '\0') std::abort();
        for (int k = nseg; k < nsites; ++k)
            if (rows[j][k] != '0') std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    shape s;
    if (!take_shape(&data, &size, &s)) return 0;
    spstats_fuzz::scratch_dir dir("samples.ms");
    spstats_fuzz::write_file("samples.ms", data, size);

    const long last = s.nloc - 1;
    char*** seqA = char3tensor(0, last, 0, s.maxA, 0, s.maxsites + 1);
    char*** seqB = char3tensor(0, last, 0, s.maxB, 0, s.maxsites + 1);
    char** outgroup = charmatrix(0, last, 0, s.maxsites + 1);
    int nseg[kMaxLoci];
    for (int l = 0; l < s.nloc; ++l) nseg[l] = -1;
    // Stale characters where no reader wrote yet, so that a row left unpadded shows.
    const size_t row = static_cast<size_t>(s.maxsites) + 2;
    std::memset(seqA[0][0], 'x', static_cast<size_t>(s.nloc) * static_cast<size_t>(s.maxA + 1) * row);
    std::memset(seqB[0][0], 'x', static_cast<size_t>(s.nloc) * static_cast<size_t>(s.maxB + 1) * row);

    line_reader in;
    if (!open_line_reader(&in, "samples.ms", compression::detect)) std::abort();
    spstats_fuzz::running_target = true;
    try {
        for (long i = 0; i < kReplicates; ++i) {
            get_dataset(&in, i, s.nseqA, s.nseqB, s.nloc, s.nsites, seqA, seqB, outgroup, nseg);
            for (int l = 0; l < s.nloc; ++l) {
                if (nseg[l] < 0 || nseg[l] > s.nsites[l]) std::abort();
                check_rows(seqA[l], s.nseqA[l], nseg[l], s.nsites[l]);
                check_rows(seqB[l], s.nseqB[l], nseg[l], s.nsites[l]);
                check_rows(&outgroup[l], 1, 0, s.nsites[l]);
            }
        }
        spstats_fuzz::running_target = false;
    } catch (const spstats_fuzz::exit_called& e) {
        spstats_fuzz::running_target = false;
        if (e.status != 1) std::abort();
    }
    close_line_reader(&in);
    free_charmatrix(outgroup, 0, 0);
    free_char3tensor(seqB, 0, 0, 0);
    free_char3tensor(seqA, 0, 0, 0);
    return 0;
}
