// Test support: textbook population-genetics formulas in double precision, to check the
// single-precision statistics of the programs against.
#pragma once

namespace popgen {

// The sum of 1 / i^power for i from 1 to n - 1 (a1 with power 1, a2 with power 2).
double harmonic(int n, int power);

// Tajima's D of n sequences with S segregating sites and k mean pairwise differences; 0 when S is 0.
double tajima_d(int n, int S, double k);

}  // namespace popgen
