// Test support: the statistics of one locus of spstats recomputed in double precision from the
// derived-allele ('1') counts of each column, to check the program's single-precision ones.
#pragma once

#include <string>
#include <vector>

namespace popgen {

struct LocusReference {
    double piA = 0, piB = 0, thetaA = 0, thetaB = 0, DA = 0, DB = 0, divAB = 0, piT = 0;
    double netdivAB = 0;
    double FST = -9999;  // -9999 when the locus has no diversity
    int sf = 0, sxA = 0, sxB = 0, ss = 0;
    double wald = -9;  // -9 when fewer than five fixed differences or polymorphisms
};

// The rows of species A and B over the first `nseg` columns of a locus of `L` sites.
LocusReference locus_reference(const std::vector<std::string>& A, const std::vector<std::string>& B,
                               int L, int nseg);

}  // namespace popgen
