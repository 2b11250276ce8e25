// Textbook formulas the statistics are checked against.
#include "popgen.h"

#include <cmath>

namespace popgen {

// Tajima's D is the gap between k and S / a1 over its estimated standard deviation, with both sums
// taken from harmonic, which gives 1 + 1/2 + 1/3 for n = 4 and power 1.
double harmonic(int n, int power) {
    double a = 0;
    for (int i = 1; i < n; ++i) a += 1.0 / std::pow(i, power);
    return a;
}

double tajima_d(int n, int S, double k) {
    // Without this return, S = 0 with k = 0 would give 0 / 0.
    if (S == 0) return 0;
    const double a1 = harmonic(n, 1), a2 = harmonic(n, 2);
    const double b1 = (n + 1.0) / (3.0 * (n - 1)), b2 = 2.0 * (n * n + n + 3.0) / (9.0 * n * (n - 1));
    const double c1 = b1 - 1 / a1, c2 = b2 - (n + 2.0) / (a1 * n) + a2 / (a1 * a1);
    const double e1 = c1 / a1, e2 = c2 / (a1 * a1 + a2);
    return (k - S / a1) / std::sqrt(e1 * S + e2 * S * (S - 1.0));
}

}  // namespace popgen
