// spstats on the stored realistic samples against the table recomputed here from the allele
// counts of every locus: means and sample deviations over the loci (loci without diversity left
// out of FST), and the correlation of the two species' diversities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "locus_reference.h"
#include "ms_blocks.h"

namespace {

const std::string kFixture = std::string(FIXTURES_DIR) + "/spstats/realistic/";

struct Locus {
    int nA, nB, L;
};

// The loci of a run description that holds one value a line.
std::vector<Locus> read_loci(const std::string& run_description) {
    std::istringstream in(run_description);
    int nloc = 0;
    in >> nloc;
    std::vector<Locus> loci(static_cast<std::size_t>(nloc));
    for (Locus& l : loci) in >> l.nA >> l.nB >> l.L;
    return loci;
}

// The columns of one locus in table order, bialsites to FST; every simulated column is biallelic.
std::vector<double> columns(const Locus& locus, const ms::Block& block) {
    const int nseg = std::min(block.segsites, locus.L);
    std::vector<std::string> A(locus.nA), B(locus.nB);  // no lines without segregating sites
    for (std::size_t h = 0; h < block.haplotypes.size(); ++h)
        (h < A.size() ? A[h] : B[h - A.size()]) = block.haplotypes[h];
    const popgen::LocusReference r = popgen::locus_reference(A, B, locus.L, nseg);
    return {double(nseg), double(r.sf), double(r.sxA), double(r.sxB), double(r.ss), r.wald,
            r.piA, r.piB, r.thetaA, r.thetaB, r.DA, r.DB, r.divAB, r.netdivAB, r.FST};
}

// Mean and sample deviation of the values, the FST sentinel left out; 0 and 0 without values.
void summarise(std::vector<double> values, bool fst, std::vector<double>* row) {
    if (fst) values.erase(std::remove(values.begin(), values.end(), -9999.0), values.end());
    const double n = double(values.size());
    double mean = 0, squares = 0;
    for (double v : values) mean += v / n;
    for (double v : values) squares += (v - mean) * (v - mean);
    row->push_back(values.empty() ? 0 : mean);
    row->push_back(values.size() > 1 ? std::sqrt(squares / (n - 1)) : 0);
}

double correlation(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = double(x.size());
    double mx = 0, my = 0, sxy = 0, sxx = 0, syy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) mx += x[i] / n, my += y[i] / n;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxy / std::sqrt(sxx * syy);
}

// The expected row of one replicate: 15 means and deviations, then corr_pi.
std::vector<double> expected_row(const std::vector<Locus>& loci, const ms::Block* blocks) {
    std::vector<std::vector<double>> per_column(15);
    for (std::size_t l = 0; l < loci.size(); ++l) {
        const std::vector<double> c = columns(loci[l], blocks[l]);
        for (std::size_t k = 0; k < c.size(); ++k) per_column[k].push_back(c[k]);
    }
    std::vector<double> row;
    for (std::size_t k = 0; k < per_column.size(); ++k) summarise(per_column[k], k == 14, &row);
    row.push_back(correlation(per_column[6], per_column[7]));
    return row;
}

std::vector<std::vector<double>> table_rows(const std::string& table) {
    std::istringstream in(table);
    std::string line;
    std::getline(in, line);  // empty line
    std::getline(in, line);  // header
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        std::istringstream cells(line);
        std::vector<double> row;
        for (std::string cell; std::getline(cells, cell, '\t');) row.push_back(std::stod(cell));
        rows.push_back(row);
    }
    return rows;
}

TEST(SpstatsRealistic, TableAgreesWithTheAlleleCountComputation) {
    e2e::TempDir dir;
    const std::string run_description = e2e::read_file(kFixture + "spinput.txt");
    const std::string samples = e2e::read_file(kFixture + "samples.ms");
    dir.write("spinput.txt", run_description);
    dir.write("samples.ms", samples);
    ASSERT_EQ(dir.run(e2e::command(PROGRAM_BIN)).status, 0);
    const std::vector<std::vector<double>> rows = table_rows(dir.read("ABCstat.txt"));

    const std::vector<Locus> loci = read_loci(run_description);
    std::vector<int> sequences;
    for (const Locus& l : loci) sequences.push_back(l.nA + l.nB);
    const std::vector<ms::Block> blocks = ms::read_blocks(samples, sequences);
    ASSERT_EQ(rows.size(), 20u);
    ASSERT_EQ(blocks.size(), rows.size() * loci.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE("replicate " + std::to_string(r));
        const std::vector<double> want = expected_row(loci, &blocks[r * loci.size()]);
        ASSERT_EQ(rows[r].size(), want.size() + 1);
        EXPECT_EQ(rows[r][0], double(r));
        for (std::size_t k = 0; k < want.size(); ++k) {
            // Counts are printed with three decimals; the other columns with seven, from
            // single-precision values within a few 1e-5 of the double computation here.
            const double tolerance = k < 12 ? 0.0005 + 1e-9 : 1e-7 + 1e-4 * std::fabs(want[k]);
            EXPECT_NEAR(rows[r][k + 1], want[k], tolerance) << "column " << k + 1;
        }
    }
}

}  // namespace
