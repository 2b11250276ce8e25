// Per-locus polymorphism and divergence statistics, and their summary over the loci.
#include "sidna.h"

#include <cmath>
#include <cstdio>

#include "spalloc.h"
#include "sputil.h"

namespace {

constexpr float kUndefinedFst = -9999.0f;
constexpr double kUndefinedWald = -9.0;
constexpr double kMinTotalDiversity = 1e-7;
constexpr int kUnclassified = -1;  // run code of a column that is neither fixed nor polymorphic

// What one column of the locus is, as the counts and the runs test see it.
enum class ColumnClass {
    invariant,         // one state in the whole column: counted nowhere
    multiple_states,   // more than two states
    fixed_difference,  // both species monomorphic for different states
    exclusive_A,       // polymorphic in A only
    exclusive_B,       // polymorphic in B only
    shared,            // polymorphic in both species
    same_fixed_state,  // both species fixed for one state, the outgroup for another
};

// The states of one species in a column: the first row's character and the first one that
// differs from it, if any; `multiple` when a third state turns up (the scan stops there).
struct SpeciesStates {
    char first = 0;
    char second = 0;
    bool polymorphic = false;
    bool multiple = false;
};

SpeciesStates scan_column(char** rows, int n, int column) {
    SpeciesStates states;
    states.first = rows[0][column];
    for (int i = 1; i < n; ++i) {
        const char c = rows[i][column];
        if (c == states.first) continue;
        if (!states.polymorphic) {
            states.second = c;
            states.polymorphic = true;
        } else if (c != states.second) {
            states.multiple = true;
            break;
        }
    }
    return states;
}

// Number of distinct bytes among the first `count` entries of `states`.
int count_distinct(const char* states, int count) {
    int distinct = 0;
    for (int i = 0; i < count; ++i) {
        bool seen = false;
        for (int k = 0; k < i; ++k) seen = seen || states[k] == states[i];
        if (!seen) ++distinct;
    }
    return distinct;
}

ColumnClass classify_column(char** seqA, int nA, char** seqB, int nB, char outgroup, int column) {
    const SpeciesStates a = scan_column(seqA, nA, column);
    if (a.multiple) return ColumnClass::multiple_states;
    const SpeciesStates b = scan_column(seqB, nB, column);
    if (b.multiple) return ColumnClass::multiple_states;

    char states[5];
    int count = 0;
    states[count++] = a.first;
    if (a.polymorphic) states[count++] = a.second;
    states[count++] = b.first;
    if (b.polymorphic) states[count++] = b.second;
    states[count++] = outgroup;

    const int distinct = count_distinct(states, count);
    if (distinct == 1) return ColumnClass::invariant;
    if (distinct >= 3) return ColumnClass::multiple_states;
    if (a.polymorphic && b.polymorphic) return ColumnClass::shared;
    if (a.polymorphic) return ColumnClass::exclusive_A;
    if (b.polymorphic) return ColumnClass::exclusive_B;
    if (a.first != b.first) return ColumnClass::fixed_difference;
    return ColumnClass::same_fixed_state;
}

// Number of columns below nseg where the two rows hold different bytes.
int count_differences(const char* x, const char* y, int nseg) {
    int d = 0;
    for (int j = 0; j < nseg; ++j) d += x[j] != y[j];
    return d;
}

// Sum over the pairs of rows i < k of their differences per site, in double precision.
double within_pair_sum(char** rows, int n, int nseg, int L) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        for (int k = i + 1; k < n; ++k)
            sum += static_cast<double>(count_differences(rows[i], rows[k], nseg)) /
                   static_cast<double>(L);
    return sum;
}

// Sum over every row of A and every row of B of their differences per site, in double.
double between_pair_sum(char** seqA, int nA, char** seqB, int nB, int nseg, int L) {
    double sum = 0.0;
    for (int i = 0; i < nA; ++i)
        for (int k = 0; k < nB; ++k)
            sum += static_cast<double>(count_differences(seqA[i], seqB[k], nseg)) /
                   static_cast<double>(L);
    return sum;
}

// Number of columns below nseg where some row differs from row 0.
int segregating_sites(char** rows, int n, int nseg) {
    int S = 0;
    for (int j = 0; j < nseg; ++j) {
        for (int i = 1; i < n; ++i) {
            if (rows[i][j] != rows[0][j]) {
                ++S;
                break;
            }
        }
    }
    return S;
}

// 1/1 + 1/2 + ... + 1/(n - 1), in single precision, in ascending order.
float harmonic_a1(int n) {
    float a1 = 0.0f;
    for (int i = 1; i < n; ++i) a1 += 1.0f / static_cast<float>(i);
    return a1;
}

// 1/1² + 1/2² + ... + 1/(n - 1)², in single precision, in ascending order.
float harmonic_a2(int n) {
    float a2 = 0.0f;
    for (int i = 1; i < n; ++i) {
        const float x = static_cast<float>(i);
        a2 += 1.0f / (x * x);
    }
    return a2;
}

long pair_count(int n) { return static_cast<long>(n) * (n - 1) / 2; }

// Diversity of one species: pi and Watterson's theta per site, and Tajima's D.
struct SpeciesDiversity {
    double pair_sum = 0.0;  // kept for the total diversity of the pooled sample
    float pi = 0.0f;
    float theta = 0.0f;
    float D = 0.0f;
};

SpeciesDiversity species_diversity(char** rows, int n, int nseg, int L) {
    SpeciesDiversity s;
    s.pair_sum = within_pair_sum(rows, n, nseg, L);
    s.pi = static_cast<float>(s.pair_sum) / static_cast<float>(pair_count(n));
    const int S = segregating_sites(rows, n, nseg);
    s.theta = static_cast<float>(S) / harmonic_a1(n) / static_cast<float>(L);
    compute_DTajima(n, S, static_cast<float>(L) * s.pi, &s.D);
    return s;
}

// The sixteen fields other than FST, which the summary treats alike.
constexpr float result_poly::*kPlainFields[] = {
    &result_poly::totsites, &result_poly::bialsites, &result_poly::multisites, &result_poly::sf,
    &result_poly::sxA,      &result_poly::sxB,       &result_poly::ss,         &result_poly::piA,
    &result_poly::piB,      &result_poly::thetaA,    &result_poly::thetaB,     &result_poly::DtajA,
    &result_poly::DtajB,    &result_poly::divAB,     &result_poly::netdivAB,   &result_poly::Wald,
};

// Square record field plus x², added in double and rounded to single.
float add_square(float square, float x) {
    return static_cast<float>(static_cast<double>(square) + sqr(x));
}

}  // namespace

void compute_polyl(int nA, int nB, int L, int nseg, char** seqA, char** seqB, const char* outgroup,
                   result_poly* res) {
    res->bialsites = res->multisites = 0.0f;
    res->sf = res->sxA = res->sxB = res->ss = 0.0f;

    // Run codes, one per column: 1 for a fixed difference, 0 for a polymorphism, and
    // kUnclassified for a column that is neither (more than two states, no variation, both
    // species fixed for a non-outgroup state), so that no entry is read unwritten. The runs test
    // leaves such entries out of n0 and n1 and reports them; with '0'/'1' samples every column
    // is classified.
    int* codes = alloc_int_vector(L);
    for (int j = 0; j < nseg; ++j) {
        codes[j] = kUnclassified;
        switch (classify_column(seqA, nA, seqB, nB, outgroup[j], j)) {
            case ColumnClass::invariant: break;
            case ColumnClass::multiple_states: res->multisites += 1.0f; break;
            case ColumnClass::same_fixed_state: res->bialsites += 1.0f; break;
            case ColumnClass::fixed_difference:
                res->bialsites += 1.0f;
                res->sf += 1.0f;
                codes[j] = 1;
                break;
            case ColumnClass::exclusive_A:
                res->bialsites += 1.0f;
                res->sxA += 1.0f;
                codes[j] = 0;
                break;
            case ColumnClass::exclusive_B:
                res->bialsites += 1.0f;
                res->sxB += 1.0f;
                codes[j] = 0;
                break;
            case ColumnClass::shared:
                res->bialsites += 1.0f;
                res->ss += 1.0f;
                codes[j] = 0;
                break;
        }
    }
    res->Wald = static_cast<float>(WaldWolfowitz(nseg, codes));
    free_int_vector(codes);

    const SpeciesDiversity a = species_diversity(seqA, nA, nseg, L);
    const SpeciesDiversity b = species_diversity(seqB, nB, nseg, L);
    res->piA = a.pi;
    res->thetaA = a.theta;
    res->DtajA = a.D;
    res->piB = b.pi;
    res->thetaB = b.theta;
    res->DtajB = b.D;

    const double between = between_pair_sum(seqA, nA, seqB, nB, nseg, L);
    res->divAB = static_cast<float>(between) / static_cast<float>(static_cast<long>(nA) * nB);
    const double mean_within = (static_cast<double>(res->piA) + static_cast<double>(res->piB)) / 2.0;
    res->netdivAB = static_cast<float>(static_cast<double>(res->divAB) - mean_within);

    // Total diversity of the pooled sample: the three double sums added into a single-precision
    // total, divided by the number of pairs of the pooled sample.
    float total = 0.0f;
    total = static_cast<float>(static_cast<double>(total) + a.pair_sum);
    total = static_cast<float>(static_cast<double>(total) + b.pair_sum);
    total = static_cast<float>(static_cast<double>(total) + between);
    const long pairs = pair_count(nA) + pair_count(nB) + static_cast<long>(nA) * nB;
    const float piT = total / static_cast<float>(pairs);
    if (static_cast<double>(piT) < kMinTotalDiversity)
        res->FST = kUndefinedFst;
    else
        res->FST = static_cast<float>((static_cast<double>(piT) - mean_within) /
                                      static_cast<double>(piT));
    res->totsites = static_cast<float>(L);
}

double WaldWolfowitz(int n, const int* codes) {
    int n0 = 0, n1 = 0, runs = 1;
    for (int k = 0; k < n; ++k) {
        if (codes[k] == 0) ++n0;
        if (codes[k] == 1) ++n1;
        if (k > 0 && codes[k] != codes[k - 1]) ++runs;
    }
    if (n0 <= 4 || n1 <= 4) return kUndefinedWald;
    if (n0 + n1 != n) std::printf("n0+n1<>n \n");
    if (runs > n) std::printf("runs>n \n");
    return static_cast<double>(runs);
}

void compute_DTajima(int n, int S, float k, float* D) {
    const float a1 = harmonic_a1(n);
    const float a2 = harmonic_a2(n);
    const double nd = static_cast<double>(n);
    const float b1 = static_cast<float>((nd + 1.0) / (3.0 * (nd - 1.0)));
    const float b2 = static_cast<float>(2.0 * (nd * nd + nd + 3.0) / (9.0 * nd * (nd - 1.0)));
    const double a1d = static_cast<double>(a1);
    const float c1 = static_cast<float>(static_cast<double>(b1) - 1.0 / a1d);
    const float c2 = static_cast<float>(static_cast<double>(b2) - (nd + 2.0) / (a1d * nd) +
                                        static_cast<double>(a2) / (a1d * a1d));
    const float e1 = c1 / a1;
    const float e2 = c2 / (a1 * a1 + a2);
    if (S == 0) {
        *D = 0.0f;
        return;
    }
    const float s = static_cast<float>(S);
    const float variance = e1 * s + e2 * s * (s - 1.0f);
    *D = static_cast<float>((static_cast<double>(k) - static_cast<double>(s) / a1d) /
                            std::sqrt(static_cast<double>(variance)));
}

float pearson_corr_pi(const result_poly* res, int nloc) {
    float sum_x = 0.0f, sum_y = 0.0f;
    for (int i = 0; i < nloc; ++i) {
        sum_x += res[i].piA;
        sum_y += res[i].piB;
    }
    const float mean_x = sum_x / static_cast<float>(nloc);
    const float mean_y = sum_y / static_cast<float>(nloc);
    float sxx = 0.0f, syy = 0.0f, sxy = 0.0f;
    for (int i = 0; i < nloc; ++i) {
        const float dx = res[i].piA - mean_x;
        const float dy = res[i].piB - mean_y;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    const float product = sxx * syy;
    return static_cast<float>(static_cast<double>(sxy) / std::sqrt(static_cast<double>(product)));
}

void reset_summary(result_poly* res, int nloc) {
    sum_record(res, nloc) = result_poly{};
    square_record(res, nloc) = result_poly{};
}

void add_locus_to_summary(result_poly* res, int nloc, int locus) {
    const result_poly& x = res[locus];
    result_poly& sum = sum_record(res, nloc);
    result_poly& square = square_record(res, nloc);
    for (float result_poly::*field : kPlainFields) {
        sum.*field += x.*field;
        square.*field = add_square(square.*field, x.*field);
    }
    if (x.FST == kUndefinedFst) return;
    sum.FST += x.FST;
    square.FST = add_square(square.FST, x.FST);
}

void finish_summary(result_poly* res, int nloc) {
    int undefined_fst = 0;
    for (int l = 0; l < nloc; ++l)
        if (res[l].FST == kUndefinedFst) ++undefined_fst;
    result_poly& sum = sum_record(res, nloc);
    result_poly& square = square_record(res, nloc);
    for (float result_poly::*field : kPlainFields)
        square.*field = static_cast<float>(comp_std(nloc, sum.*field, square.*field));
    const int m = nloc - undefined_fst;
    square.FST = m > 0 ? static_cast<float>(comp_std(m, sum.FST, square.FST)) : 0.0f;

    for (float result_poly::*field : kPlainFields) sum.*field /= static_cast<float>(nloc);
    sum.FST = m > 0 ? sum.FST / static_cast<float>(m) : 0.0f;
}
