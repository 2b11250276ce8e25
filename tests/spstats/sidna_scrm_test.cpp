// Per-locus statistics of realistic coalescent samples against an independent computation
// from the allele counts of each column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "e2e.h"
#include "locus_reference.h"
#include "ms_blocks.h"
#include "sidna.h"
#include "sidna_rows.h"

namespace {

struct LocusSpec {
    int nA, nB, L;
    const char* model;  // scrm options after the sample size and replicate count
    int seed;
};

// Two species; some loci diverged without gene flow (fixed differences), one almost without
// mutation (no segregating site), one with more segregating sites than sites.
const LocusSpec kLoci[] = {
    {10, 12, 500, "-t 8 -I 2 10 12 1.0", 11},
    {4, 7, 1000, "-t 3 -I 2 4 7 0.5", 12},
    {20, 15, 200, "-t 15 -I 2 20 15 0 -ej 2.0 2 1", 13},
    {5, 6, 300, "-t 0.0005 -I 2 5 6 1.0", 14},
    {8, 9, 20, "-t 40 -I 2 8 9 0 -ej 1.0 2 1", 15},
    {30, 25, 2000, "-t 20 -I 2 30 25 0.05 -ej 3.0 2 1", 16},
};

// One simulated locus laid out as the sample reader leaves it: the first nseg = min(S, L)
// characters of each haplotype line, then '0' up to L characters.
struct Sample {
    int S = 0, nseg = 0;
    std::vector<std::string> A, B;
};

Sample simulate(const LocusSpec& spec) {
    e2e::TempDir dir;
    const e2e::RunResult run =
        dir.run(e2e::command(SCRM_EXECUTABLE, std::to_string(spec.nA + spec.nB) + " 1 " + spec.model +
                                                  " -seed " + std::to_string(spec.seed)));
    if (run.status != 0) throw std::runtime_error("scrm failed: " + run.err);

    const ms::Block block = ms::read_blocks(run.out, {spec.nA + spec.nB}).at(0);
    Sample s;
    s.S = block.segsites;
    s.nseg = std::min(s.S, spec.L);
    for (int i = 0; i < spec.nA + spec.nB; ++i) {
        std::string row(spec.L, '0');
        if (s.S > 0) row.replace(0, s.nseg, block.haplotypes[i].substr(0, s.nseg));
        (i < spec.nA ? s.A : s.B).push_back(row);
    }
    return s;
}

void expect_close(const char* what, float got, double want, double relative) {
    EXPECT_NEAR(got, want, relative * std::max(1e-3, std::fabs(want))) << what;
}

TEST(ScrmLoci, StatisticsMatchTheAlleleCountComputation) {
    bool without_sites = false, capped = false, runs_defined = false;
    for (const LocusSpec& spec : kLoci) {
        SCOPED_TRACE(spec.model);
        const Sample s = simulate(spec);
        without_sites = without_sites || s.S == 0;
        capped = capped || s.S > spec.L;
        Rows A(s.A), B(s.B);
        const std::string outgroup(spec.L, '0');
        result_poly res;
        compute_polyl(spec.nA, spec.nB, spec.L, s.nseg, A.get(), B.get(), outgroup.c_str(), &res);

        const popgen::LocusReference r = popgen::locus_reference(s.A, s.B, spec.L, s.nseg);
        runs_defined = runs_defined || r.wald != -9;
        EXPECT_EQ(res.totsites, spec.L);
        EXPECT_EQ(res.bialsites, s.nseg);  // every simulated column is biallelic
        EXPECT_EQ(res.multisites, 0);
        EXPECT_EQ(res.sf, r.sf);
        EXPECT_EQ(res.sxA, r.sxA);
        EXPECT_EQ(res.sxB, r.sxB);
        EXPECT_EQ(res.ss, r.ss);
        EXPECT_EQ(res.Wald, r.wald);
        expect_close("piA", res.piA, r.piA, 1e-5);
        expect_close("piB", res.piB, r.piB, 1e-5);
        expect_close("thetaA", res.thetaA, r.thetaA, 1e-5);
        expect_close("thetaB", res.thetaB, r.thetaB, 1e-5);
        expect_close("DtajA", res.DtajA, r.DA, 1e-3);
        expect_close("DtajB", res.DtajB, r.DB, 1e-3);
        expect_close("divAB", res.divAB, r.divAB, 1e-5);
        expect_close("netdivAB", res.netdivAB, r.netdivAB, 1e-4);
        if (r.FST == -9999)
            EXPECT_EQ(res.FST, -9999);
        else
            expect_close("FST", res.FST, r.FST, 1e-4);
    }
    // The fixture covers the cases it is meant to.
    EXPECT_TRUE(without_sites);
    EXPECT_TRUE(capped);
    EXPECT_TRUE(runs_defined);
}

}  // namespace
