// Per-locus statistics from the allele counts of each column.
#include "locus_reference.h"

#include "popgen.h"

namespace popgen {

// Counts the '1's of each species in a column, adds the column's diversity and divergence to
// running sums, and classes it as shared, exclusive, fixed or uncoded. The sums become per-site
// values only after the loop, and the final statistics are derived from them.
static int derived(const std::vector<std::string>& rows, int column) {
    int c = 0;
    for (const std::string& r : rows) c += r[column] == '1';
    return c;
}

// Share of sequence pairs that differ in a column: one derived copy among four gives 1 * 3 / 6 =
// 0.5.
static double pairwise(int c, int n) { return c * double(n - c) / (n * (n - 1) / 2.0); }

LocusReference locus_reference(const std::vector<std::string>& A, const std::vector<std::string>& B,
                               int L, int nseg) {
    const int nA = static_cast<int>(A.size()), nB = static_cast<int>(B.size()), n = nA + nB;
    LocusReference r;
    int SA = 0, SB = 0;
    std::vector<int> codes;
    for (int j = 0; j < nseg; ++j) {
        const int cA = derived(A, j), cB = derived(B, j);
        r.piA += pairwise(cA, nA);
        r.piB += pairwise(cB, nB);
        r.piT += pairwise(cA + cB, n);
        r.divAB += (cA * double(nB - cB) + double(nA - cA) * cB) / (double(nA) * nB);
        const bool polyA = cA > 0 && cA < nA, polyB = cB > 0 && cB < nB;
        SA += polyA;
        SB += polyB;
        if (polyA && polyB) ++r.ss;
        else if (polyA) ++r.sxA;
        else if (polyB) ++r.sxB;
        else if ((cA == nA) != (cB == nB)) ++r.sf;  // fixed in both, for different alleles
        else continue;                               // fixed in both for one allele: no code
        codes.push_back(polyA || polyB ? 0 : 1);
    }
    const int n1 = r.sf, n0 = r.sxA + r.sxB + r.ss;
    if (n0 > 4 && n1 > 4) {
        // Counts runs of equal codes: five 0s then five 1s give 2, the first run plus one change.
        r.wald = 1;
        for (size_t k = 1; k < codes.size(); ++k) r.wald += codes[k] != codes[k - 1];
    }
    for (double* per_site : {&r.piA, &r.piB, &r.piT, &r.divAB}) *per_site /= L;
    r.thetaA = SA / harmonic(nA, 1) / L;
    r.thetaB = SB / harmonic(nB, 1) / L;
    // piA is per site by now, so L turns it back into the whole-locus difference that is compared
    // with SA.
    r.DA = tajima_d(nA, SA, r.piA * L);
    r.DB = tajima_d(nB, SB, r.piB * L);
    r.netdivAB = r.divAB - (r.piA + r.piB) / 2;
    if (r.piT >= 1e-7) r.FST = (r.piT - (r.piA + r.piB) / 2) / r.piT;
    return r;
}

}  // namespace popgen
