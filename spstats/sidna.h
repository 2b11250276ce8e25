// Per-locus polymorphism and divergence statistics, and their summary over the loci.
#pragma once

#include <string>

// The seventeen statistics of one locus, in the order of the table's columns' stems.
struct result_poly {
    float totsites;    // locus length L
    float bialsites;   // columns with exactly two states
    float multisites;  // columns with more than two states
    float sf;          // fixed differences
    float sxA;         // polymorphisms exclusive to species A
    float sxB;         // polymorphisms exclusive to species B
    float ss;          // shared polymorphisms
    float piA;         // nucleotide diversity of A per site
    float piB;         // nucleotide diversity of B per site
    float thetaA;      // Watterson's theta of A per site
    float thetaB;      // Watterson's theta of B per site
    float DtajA;       // Tajima's D of A
    float DtajB;       // Tajima's D of B
    float divAB;       // mean differences per site between A and B
    float netdivAB;    // divAB minus the mean within-species diversity
    float FST;         // fixation index; -9999 when undefined
    float Wald;        // number of runs of fixed differences and polymorphisms; -9 when undefined
};

// Fills res with the statistics of one locus: nA and nB sequences (rows of seqA and seqB),
// L sites, of which the first nseg columns are the segregating sites; outgroup holds the
// ancestral character of each column. The runs test sees one code per segregating column; a
// column that is neither fixed nor polymorphic has a code of its own. The warnings of the runs
// test go to standard output, or to the end of *warnings when it is given.
void compute_polyl(int nA, int nB, int L, int nseg, char** seqA, char** seqB, const char* outgroup,
                   result_poly* res, std::string* warnings = nullptr);

// What the diversity statistics are made from: the double sums of the differences per site
// over the pairs within A, within B and between them, each added in pair order, and each
// species' number of segregating sites.
struct PairSums {
    double within_A = 0.0;
    double within_B = 0.0;
    double between = 0.0;
    int S_A = 0;
    int S_B = 0;
};

// The two ways compute_polyl works, with the same results to the bit, pair sums included. The
// plain one compares the rows byte by byte, column by column, whatever their characters. The
// packed one holds a row of '0' and '1' as bits and counts differences 64 columns at a time,
// with the processor's popcount instruction when popcount_instruction is true and the processor
// has one; it returns false, leaving res and the sums as they were, when a row or the outgroup
// holds another byte among the first nseg columns (or its memory cannot be had). compute_polyl
// tries the packed one first. The pair sums are stored in `sums` when it is not null.
void compute_polyl_plain(int nA, int nB, int L, int nseg, char** seqA, char** seqB,
                         const char* outgroup, result_poly* res, std::string* warnings = nullptr,
                         PairSums* sums = nullptr);
bool compute_polyl_packed(int nA, int nB, int L, int nseg, char** seqA, char** seqB,
                          const char* outgroup, bool popcount_instruction, result_poly* res,
                          std::string* warnings = nullptr, PairSums* sums = nullptr);

// Number of runs of equal codes among the n run codes (1 fixed difference, 0 polymorphism), or
// -9 when either code occurs fewer than five times. Codes of another value, and more runs than
// codes, are reported on standard output, or at the end of *warnings when it is given.
double WaldWolfowitz(int n, const int* codes, std::string* warnings = nullptr);

// Tajima's D from the sample size n, the number of segregating sites S and the mean number of
// pairwise differences k of the locus; 0 when S is 0.
void compute_DTajima(int n, int S, float k, float* D);

// Pearson correlation of piA and piB over the records 0 to nloc - 1.
float pearson_corr_pi(const result_poly* res, int nloc);

// The result array holds nloc per-locus records, then the sum record (sums, then means) and
// the square record (sums of squares, then standard deviations).
inline result_poly& sum_record(result_poly* res, int nloc) { return res[nloc]; }
inline const result_poly& sum_record(const result_poly* res, int nloc) { return res[nloc]; }
inline result_poly& square_record(result_poly* res, int nloc) { return res[nloc + 1]; }
inline const result_poly& square_record(const result_poly* res, int nloc) { return res[nloc + 1]; }

// Summary over the loci of one replicate, held in its sum and square records. The FST
// sentinel -9999 is left out of its mean and deviation: finish_summary counts the loci that
// carry it.
void reset_summary(result_poly* res, int nloc);
void add_locus_to_summary(result_poly* res, int nloc, int locus);
void finish_summary(result_poly* res, int nloc);
