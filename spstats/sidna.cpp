// Per-locus polymorphism and divergence statistics, and their summary over the loci.
#include "sidna.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The column counts of a locus, as integers (the record holds them as floats).
struct ColumnCounts {
    int bialsites = 0;
    int multisites = 0;
    int sf = 0;
    int sxA = 0;
    int sxB = 0;
    int ss = 0;
};

// Adds a column of class c to the counts and returns its run code.
int count_column(ColumnClass c, ColumnCounts* counts) {
    switch (c) {
        case ColumnClass::invariant: return kUnclassified;
        case ColumnClass::multiple_states: ++counts->multisites; return kUnclassified;
        case ColumnClass::same_fixed_state: ++counts->bialsites; return kUnclassified;
        case ColumnClass::fixed_difference:
            ++counts->bialsites;
            ++counts->sf;
            return 1;
        case ColumnClass::exclusive_A:
            ++counts->bialsites;
            ++counts->sxA;
            return 0;
        case ColumnClass::exclusive_B:
            ++counts->bialsites;
            ++counts->sxB;
            return 0;
        case ColumnClass::shared:
            ++counts->bialsites;
            ++counts->ss;
            return 0;
    }
    return kUnclassified;
}

long pair_count(int n) { return static_cast<long>(n) * (n - 1) / 2; }

// The pair sum when no pair differs at any column: `pairs` additions of 0 / L to 0.0, which
// stay 0 unless 0 / L is not a number, worked out without walking the pairs.
double zero_difference_sum(long pairs, int L) {
    if (pairs <= 0) return 0.0;
    return 0.0 + 0.0 / static_cast<double>(L);
}

// ---- Column by column on the bytes: any characters ----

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

// The pair sums of the byte rows. A species without a segregating site has all its rows
// equal, and so do both species when, besides, their first rows agree: those sums are 0
// without the walk over the pairs, which a locus declaring many sequences would make long.
PairSums byte_pair_sums(char** seqA, int nA, char** seqB, int nB, int nseg, int L) {
    PairSums s;
    s.S_A = segregating_sites(seqA, nA, nseg);
    s.S_B = segregating_sites(seqB, nB, nseg);
    s.within_A = s.S_A == 0 ? zero_difference_sum(pair_count(nA), L)
                            : within_pair_sum(seqA, nA, nseg, L);
    s.within_B = s.S_B == 0 ? zero_difference_sum(pair_count(nB), L)
                            : within_pair_sum(seqB, nB, nseg, L);
    const bool all_equal =
        s.S_A == 0 && s.S_B == 0 && count_differences(seqA[0], seqB[0], nseg) == 0;
    s.between = all_equal ? zero_difference_sum(static_cast<long>(nA) * nB, L)
                          : between_pair_sum(seqA, nA, seqB, nB, nseg, L);
    return s;
}

// ---- Packed: rows of '0' and '1' as bits, 64 columns to a word ----

using word_t = std::uint64_t;
constexpr int kWordBits = 64;
constexpr word_t kLowBitOfEachByte = 0x0101010101010101u;
constexpr word_t kBinaryBytes = 0x3131313131313131u;  // "11111111": '0' | 1 and '1' | 1
// Multiplying the low bits of eight bytes by this gathers byte i's bit into bit 56 + i.
constexpr word_t kGatherLowBits = 0x0102040810204080u;

int words_for(int nseg) { return (nseg + kWordBits - 1) / kWordBits; }

// Offset of row i among rows of `words` words.
std::size_t row_offset(int i, int words) {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(words);
}

// Packs the first nseg bytes of row into words: bit j % 64 of word j / 64 is set for a '1' in
// column j, and the bits past nseg are 0. False when one of those bytes is neither '0' nor '1'.
// Sixteen bytes at a time with SSE2 (part of every x86-64), then eight at a time, then one.
bool pack_row(const char* row, int nseg, word_t* out) {
    word_t word = 0;
    int j = 0;
    // Adds the bits of the `count` columns from j on; a word is stored once its 64 are in.
    const auto append = [&](word_t bits, int count) {
        word |= bits << (j % kWordBits);
        j += count;
        if (j % kWordBits == 0) {
            out[j / kWordBits - 1] = word;
            word = 0;
        }
    };
#if defined(__SSE2__)
    const __m128i ones = _mm_set1_epi8('1');
    const __m128i low_bits = _mm_set1_epi8(1);
    while (j + 16 <= nseg) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(bytes, low_bits), ones)) != 0xFFFF)
            return false;
        append(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, ones))), 16);
    }
#endif
    while (j + 8 <= nseg) {
        word_t bytes;
        std::memcpy(&bytes, row + j, sizeof bytes);
        if ((bytes | kLowBitOfEachByte) != kBinaryBytes) return false;
        append((bytes & kLowBitOfEachByte) * kGatherLowBits >> 56, 8);
    }
    while (j < nseg) {
        const char c = row[j];
        if (c != '0' && c != '1') return false;
        append(c == '1', 1);
    }
    if (nseg % kWordBits != 0) out[nseg / kWordBits] = word;
    return true;
}

// Rows may lie far apart in memory (the reader's follow one another, a caller's may not):
// fetching two rows ahead hides the wait for each row's first bytes.
bool pack_rows(char** rows, int n, int nseg, int words, word_t* out) {
    if (nseg == 0) return true;  // nothing to pack, however many rows
    for (int i = 0; i < n; ++i) {
        if (i + 2 < n) {
            __builtin_prefetch(rows[i + 2]);
            if (nseg > 64) __builtin_prefetch(rows[i + 2] + 64);
        }
        if (!pack_row(rows[i], nseg, out + row_offset(i, words))) return false;
    }
    return true;
}

// A locus packed, in one block of memory: the rows of A, of B, the outgroup, one row of
// words for each mask of the columns' states, and the table of d / L for every count d of
// differences.
struct PackedLocus {
    int nA = 0, nB = 0, nseg = 0, words = 0;
    void* block = nullptr;
    word_t* A = nullptr;            // nA rows of `words` words
    word_t* B = nullptr;            // nB rows
    word_t* outgroup = nullptr;     // one row
    word_t* any_A = nullptr;        // a '1' in some row of A
    word_t* all_A = nullptr;        // a '1' in every row of A
    word_t* any_B = nullptr;
    word_t* all_B = nullptr;
    word_t* polymorphic = nullptr;  // columns polymorphic in A or B: run code 0
    word_t* fixed = nullptr;        // fixed differences: run code 1
    double* per_site = nullptr;     // per_site[d] = d / L, for d from 0 to nseg
};

constexpr std::size_t kMaskRows = 6;

// Lays out the block; false when it cannot be had (the byte path then does the work).
bool allocate_packed(int nA, int nB, int nseg, PackedLocus* p) {
    p->nA = nA;
    p->nB = nB;
    p->nseg = nseg;
    p->words = words_for(nseg);
    const std::size_t words = static_cast<std::size_t>(p->words);
    const std::size_t rows = static_cast<std::size_t>(nA) + static_cast<std::size_t>(nB) + 1;
    const std::size_t bytes = (rows + kMaskRows) * words * sizeof(word_t) +
                              (static_cast<std::size_t>(nseg) + 1) * sizeof(double);
    p->block = std::malloc(bytes);
    if (!p->block) return false;
    p->A = static_cast<word_t*>(p->block);
    p->B = p->A + row_offset(nA, p->words);
    p->outgroup = p->B + row_offset(nB, p->words);
    p->any_A = p->outgroup + words;
    p->all_A = p->any_A + words;
    p->any_B = p->all_A + words;
    p->all_B = p->any_B + words;
    p->polymorphic = p->all_B + words;
    p->fixed = p->polymorphic + words;
    p->per_site = reinterpret_cast<double*>(p->fixed + words);
    return true;
}

// The sums over the rows of one species, word by word: bits where some row has a '1' and
// bits where every row has one.
void fold_rows(const word_t* rows, int n, int words, word_t* any, word_t* all) {
    for (int w = 0; w < words; ++w) {
        any[w] = 0;
        all[w] = ~word_t{0};
    }
    for (int i = 0; i < n; ++i) {
        const word_t* row = rows + row_offset(i, words);
        for (int w = 0; w < words; ++w) {
            any[w] |= row[w];
            all[w] &= row[w];
        }
    }
}

// Bits set in x. Always inlined, it compiles to the processor's instruction inside the kernels
// built for it and to the portable count everywhere else.
[[gnu::always_inline]] inline int bit_count(word_t x) { return __builtin_popcountll(x); }

// Differences between two packed rows. kWords > 0 fixes the number of words at compile time,
// so that the short rows of most loci are compared without a loop; 0 takes `words`, four
// words at a time into four counts that do not wait for each other.
template <int kWords>
[[gnu::always_inline]] inline int row_differences(const word_t* x, const word_t* y, int words) {
    if (kWords > 0) {
        int d = 0;
        for (int w = 0; w < kWords; ++w) d += bit_count(x[w] ^ y[w]);
        return d;
    }
    int d0 = 0, d1 = 0, d2 = 0, d3 = 0;
    int w = 0;
    for (; w + 4 <= words; w += 4) {
        d0 += bit_count(x[w] ^ y[w]);
        d1 += bit_count(x[w + 1] ^ y[w + 1]);
        d2 += bit_count(x[w + 2] ^ y[w + 2]);
        d3 += bit_count(x[w + 3] ^ y[w + 3]);
    }
    for (; w < words; ++w) d0 += bit_count(x[w] ^ y[w]);
    return d0 + d1 + d2 + d3;
}

template <int kWords>
[[gnu::always_inline]] inline double packed_within_sum(const word_t* rows, int n, int words,
                                                       const double* per_site) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const word_t* x = rows + row_offset(i, words);
        for (int k = i + 1; k < n; ++k)
            sum += per_site[row_differences<kWords>(x, rows + row_offset(k, words), words)];
    }
    return sum;
}

template <int kWords>
[[gnu::always_inline]] inline double packed_between_sum(const PackedLocus& p) {
    double sum = 0.0;
    for (int i = 0; i < p.nA; ++i) {
        const word_t* x = p.A + row_offset(i, p.words);
        for (int k = 0; k < p.nB; ++k)
            sum += p.per_site[row_differences<kWords>(
                x, p.B + row_offset(k, p.words), p.words)];
    }
    return sum;
}

// The column classes (with the masks of the run codes) and S of each species, as
// classify_column and segregating_sites give them. In a column of '0' and '1' a species is
// polymorphic where its rows' OR and AND differ; with both species fixed, their states differ
// (a fixed difference) or agree, against the outgroup (the same fixed state) or with it
// (invariant).
[[gnu::always_inline]] inline void packed_columns(PackedLocus* p, ColumnCounts* counts,
                                                  PairSums* s) {
    fold_rows(p->A, p->nA, p->words, p->any_A, p->all_A);
    fold_rows(p->B, p->nB, p->words, p->any_B, p->all_B);
    for (int w = 0; w < p->words; ++w) {
        const word_t poly_A = p->any_A[w] ^ p->all_A[w];
        const word_t poly_B = p->any_B[w] ^ p->all_B[w];
        const word_t poly = poly_A | poly_B;
        const word_t states_differ = p->all_A[w] ^ p->all_B[w];
        const word_t fixed = ~poly & states_differ;
        const word_t same_fixed = ~poly & ~states_differ & (p->all_A[w] ^ p->outgroup[w]);
        p->polymorphic[w] = poly;
        p->fixed[w] = fixed;
        counts->bialsites += bit_count(poly | fixed | same_fixed);
        counts->sf += bit_count(fixed);
        counts->sxA += bit_count(poly_A & ~poly_B);
        counts->sxB += bit_count(poly_B & ~poly_A);
        counts->ss += bit_count(poly_A & poly_B);
        s->S_A += bit_count(poly_A);
        s->S_B += bit_count(poly_B);
    }
}

// The pair sums, as byte_pair_sums gives them, once S of each species is known.
template <int kWords>
[[gnu::always_inline]] inline void packed_pair_sums(const PackedLocus& p, int L, PairSums* s) {
    s->within_A = s->S_A == 0 ? zero_difference_sum(pair_count(p.nA), L)
                              : packed_within_sum<kWords>(p.A, p.nA, p.words, p.per_site);
    s->within_B = s->S_B == 0 ? zero_difference_sum(pair_count(p.nB), L)
                              : packed_within_sum<kWords>(p.B, p.nB, p.words, p.per_site);
    const bool all_equal =
        s->S_A == 0 && s->S_B == 0 && row_differences<kWords>(p.A, p.B, p.words) == 0;
    s->between = all_equal ? zero_difference_sum(static_cast<long>(p.nA) * p.nB, L)
                           : packed_between_sum<kWords>(p);
}

// Everything that counts bits.
[[gnu::always_inline]] inline void packed_counts(PackedLocus* p, int L, ColumnCounts* counts,
                                                 PairSums* s) {
    packed_columns(p, counts, s);
    for (int d = 0; d <= p->nseg; ++d)
        p->per_site[d] = static_cast<double>(d) / static_cast<double>(L);
    switch (p->words) {
        case 1: packed_pair_sums<1>(*p, L, s); break;
        case 2: packed_pair_sums<2>(*p, L, s); break;
        case 3: packed_pair_sums<3>(*p, L, s); break;
        case 4: packed_pair_sums<4>(*p, L, s); break;
        default: packed_pair_sums<0>(*p, L, s); break;
    }
}

void packed_counts_portable(PackedLocus* p, int L, ColumnCounts* counts, PairSums* s) {
    packed_counts(p, L, counts, s);
}

#if defined(__x86_64__)
// The same, with the popcount instruction; called only where the processor has it.
[[gnu::target("popcnt")]] void packed_counts_popcnt(PackedLocus* p, int L, ColumnCounts* counts,
                                                     PairSums* s) {
    packed_counts(p, L, counts, s);
}
#endif

bool popcount_instruction_available() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

// Run code of column j from the packed masks, as count_column gives it.
int packed_run_code(const PackedLocus& p, int j) {
    const word_t bit = word_t{1} << (j % kWordBits);
    if (p.polymorphic[j / kWordBits] & bit) return 0;
    if (p.fixed[j / kWordBits] & bit) return 1;
    return kUnclassified;
}

// Prints text on standard output, or adds it to the end of *warnings when given.
void warn(const char* text, std::string* warnings) {
    if (warnings) *warnings += text;
    else std::fputs(text, stdout);
}

// ---- Diversity statistics from the pair sums, the same for both paths ----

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

// Diversity of one species: pi and Watterson's theta per site, and Tajima's D.
struct SpeciesDiversity {
    float pi = 0.0f;
    float theta = 0.0f;
    float D = 0.0f;
};

SpeciesDiversity species_diversity(double pair_sum, int S, int n, int L) {
    SpeciesDiversity s;
    s.pi = static_cast<float>(pair_sum) / static_cast<float>(pair_count(n));
    // With S = 0, theta is 0 / a1 / L and a1 matters only by being 0 (fewer than two
    // sequences) or not: its sum over n terms is left out.
    const float a1 = S != 0 ? harmonic_a1(n) : (n > 1 ? 1.0f : 0.0f);
    s.theta = static_cast<float>(S) / a1 / static_cast<float>(L);
    compute_DTajima(n, S, static_cast<float>(L) * s.pi, &s.D);
    return s;
}

void store_counts(const ColumnCounts& counts, result_poly* res) {
    res->bialsites = static_cast<float>(counts.bialsites);
    res->multisites = static_cast<float>(counts.multisites);
    res->sf = static_cast<float>(counts.sf);
    res->sxA = static_cast<float>(counts.sxA);
    res->sxB = static_cast<float>(counts.sxB);
    res->ss = static_cast<float>(counts.ss);
}

// Every field but the counts and Wald, from the pair sums.
void store_diversity(int nA, int nB, int L, const PairSums& s, result_poly* res) {
    const SpeciesDiversity a = species_diversity(s.within_A, s.S_A, nA, L);
    const SpeciesDiversity b = species_diversity(s.within_B, s.S_B, nB, L);
    res->piA = a.pi;
    res->thetaA = a.theta;
    res->DtajA = a.D;
    res->piB = b.pi;
    res->thetaB = b.theta;
    res->DtajB = b.D;

    res->divAB = static_cast<float>(s.between) / static_cast<float>(static_cast<long>(nA) * nB);
    const double mean_within = (static_cast<double>(res->piA) + static_cast<double>(res->piB)) / 2.0;
    res->netdivAB = static_cast<float>(static_cast<double>(res->divAB) - mean_within);

    // Total diversity of the pooled sample: the three double sums added into a single-precision
    // total, divided by the number of pairs of the pooled sample.
    float total = 0.0f;
    total = static_cast<float>(static_cast<double>(total) + s.within_A);
    total = static_cast<float>(static_cast<double>(total) + s.within_B);
    total = static_cast<float>(static_cast<double>(total) + s.between);
    const long pairs = pair_count(nA) + pair_count(nB) + static_cast<long>(nA) * nB;
    const float piT = total / static_cast<float>(pairs);
    if (static_cast<double>(piT) < kMinTotalDiversity)
        res->FST = kUndefinedFst;
    else
        res->FST = static_cast<float>((static_cast<double>(piT) - mean_within) /
                                      static_cast<double>(piT));
    res->totsites = static_cast<float>(L);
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

void compute_polyl_plain(int nA, int nB, int L, int nseg, char** seqA, char** seqB,
                         const char* outgroup, result_poly* res, std::string* warnings,
                         PairSums* sums) {
    // Run codes, one per column: 1 for a fixed difference, 0 for a polymorphism, and
    // kUnclassified for a column that is neither (more than two states, no variation, both
    // species fixed for a non-outgroup state), so that no entry is read unwritten. The runs test
    // leaves such entries out of n0 and n1 and reports them; with '0'/'1' samples every column
    // is classified.
    ColumnCounts counts;
    int* codes = alloc_int_vector(nseg);
    for (int j = 0; j < nseg; ++j)
        codes[j] = count_column(classify_column(seqA, nA, seqB, nB, outgroup[j], j), &counts);
    store_counts(counts, res);
    res->Wald = static_cast<float>(WaldWolfowitz(nseg, codes, warnings));
    free_int_vector(codes);

    const PairSums s = byte_pair_sums(seqA, nA, seqB, nB, nseg, L);
    store_diversity(nA, nB, L, s, res);
    if (sums) *sums = s;
}

bool compute_polyl_packed(int nA, int nB, int L, int nseg, char** seqA, char** seqB,
                          const char* outgroup, bool popcount_instruction, result_poly* res,
                          std::string* warnings, PairSums* pair_sums) {
    if (nA < 1 || nB < 1 || nseg < 0) return false;
    PackedLocus p;
    if (!allocate_packed(nA, nB, nseg, &p)) return false;
    const bool binary = pack_rows(seqA, nA, nseg, p.words, p.A) &&
                        pack_rows(seqB, nB, nseg, p.words, p.B) &&
                        pack_row(outgroup, nseg, p.outgroup);
    if (!binary) {
        std::free(p.block);
        return false;
    }

    ColumnCounts counts;
    PairSums sums;
#if defined(__x86_64__)
    if (popcount_instruction && popcount_instruction_available())
        packed_counts_popcnt(&p, L, &counts, &sums);
    else
        packed_counts_portable(&p, L, &counts, &sums);
#else
    (void)popcount_instruction;
    packed_counts_portable(&p, L, &counts, &sums);
#endif

    store_counts(counts, res);
    // The runs test counts the polymorphisms (code 0) and the fixed differences (code 1), and
    // gives -9 without a look at their order, or a message, when either is rarer than five:
    // the codes are made and written out only when it will look.
    if (counts.sxA + counts.sxB + counts.ss <= 4 || counts.sf <= 4) {
        res->Wald = static_cast<float>(kUndefinedWald);
    } else {
        int* codes = alloc_int_vector(nseg);
        for (int j = 0; j < nseg; ++j) codes[j] = packed_run_code(p, j);
        res->Wald = static_cast<float>(WaldWolfowitz(nseg, codes, warnings));
        free_int_vector(codes);
    }
    std::free(p.block);

    store_diversity(nA, nB, L, sums, res);
    if (pair_sums) *pair_sums = sums;
    return true;
}

void compute_polyl(int nA, int nB, int L, int nseg, char** seqA, char** seqB, const char* outgroup,
                   result_poly* res, std::string* warnings) {
    if (!compute_polyl_packed(nA, nB, L, nseg, seqA, seqB, outgroup, true, res, warnings))
        compute_polyl_plain(nA, nB, L, nseg, seqA, seqB, outgroup, res, warnings);
}

double WaldWolfowitz(int n, const int* codes, std::string* warnings) {
    int n0 = 0, n1 = 0, runs = 1;
    for (int k = 0; k < n; ++k) {
        if (codes[k] == 0) ++n0;
        if (codes[k] == 1) ++n1;
        if (k > 0 && codes[k] != codes[k - 1]) ++runs;
    }
    if (n0 <= 4 || n1 <= 4) return kUndefinedWald;
    if (n0 + n1 != n) warn("n0+n1<>n \n", warnings);
    if (runs > n) warn("runs>n \n", warnings);
    return static_cast<double>(runs);
}

void compute_DTajima(int n, int S, float k, float* D) {
    if (S == 0) {  // before the harmonic sums, whose n terms would change nothing
        *D = 0.0f;
        return;
    }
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
