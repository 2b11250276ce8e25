// Per-locus polymorphism and divergence statistics, and their summary over the loci.
#pragma once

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
