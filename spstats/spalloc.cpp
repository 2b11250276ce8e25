// Allocation of the vectors, records and character arrays of spstats.
#include "spalloc.h"

#include <cstdint>
#include <cstdlib>

#include "sputil.h"

namespace {

// Number of indices in lo..hi, or 0 when the range is empty.
std::size_t extent(long lo, long hi) { return hi < lo ? 0 : static_cast<std::size_t>(hi - lo) + 1; }

// a * b, or SIZE_MAX when the product does not fit, so that the allocation fails cleanly.
std::size_t checked_product(std::size_t a, std::size_t b) {
    if (a != 0 && b > SIZE_MAX / a) return SIZE_MAX;
    return a * b;
}

// Room for count elements (at least one, so that the first entry of an empty table can
// still hold the start of the block below it) plus one spare byte.
template <typename T>
T* allocate(std::size_t count) {
    if (count == 0) count = 1;
    if (count > (SIZE_MAX - 1) / sizeof(T)) return nullptr;
    return static_cast<T*>(std::malloc(count * sizeof(T) + 1));
}

}  // namespace

int* alloc_int_vector(long n) {
    int* v = allocate<int>(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!v) fail("\nout of memory in alloc_int_vector");
    return v;
}

result_poly* alloc_result_poly(long n) {
    result_poly* v = allocate<result_poly>(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!v) fail("\nOut of memory in alloc_result_poly");
    return v;
}

char** charmatrix(long nrl, long nrh, long ncl, long nch) {
    const std::size_t nrow = extent(nrl, nrh), ncol = extent(ncl, nch);
    char** m = allocate<char*>(nrow);
    if (!m) fail("\nout of memory in charmatrix");
    char* block = allocate<char>(checked_product(nrow, ncol));
    if (!block) {
        std::free(m);  // what a failure leaves is released, so no leak checker reports it
        fail("\nout of memory in charmatrix");
    }
    // Entry r - nrl holds row r; the returned table is shifted so that m[r] is row r.
    m[0] = block - ncl;
    for (std::size_t r = 1; r < nrow; ++r) m[r] = block + r * ncol - ncl;
    return m - nrl;
}

char*** char3tensor(long nrl, long nrh, long ncl, long nch, long ndl, long ndh) {
    const std::size_t nrow = extent(nrl, nrh), ncol = extent(ncl, nch), ndep = extent(ndl, ndh);
    char*** t = allocate<char**>(nrow);
    if (!t) fail("\nallocation failure 1 in char3tensor()", "", kTensorLogFile);
    char** rows = allocate<char*>(checked_product(nrow, ncol));
    if (!rows) {
        std::free(t);  // what a failure leaves is released, so no leak checker reports it
        fail("\nallocation failure 2 in char3tensor()", "", kTensorLogFile);
    }
    char* block = allocate<char>(checked_product(checked_product(nrow, ncol), ndep));
    if (!block) {
        std::free(rows);
        std::free(t);
        fail("\nallocation failure 3 in char3tensor()", "", kTensorLogFile);
    }
    t[0] = rows - ncl;
    rows[0] = block - ndl;
    for (std::size_t r = 0; r < nrow; ++r) {
        t[r] = rows + r * ncol - ncl;
        for (std::size_t c = 0; c < ncol; ++c) rows[r * ncol + c] = block + (r * ncol + c) * ndep - ndl;
    }
    return t - nrl;
}

void free_int_vector(int* v) { std::free(v); }

void free_result_poly(result_poly* v) { std::free(v); }

void free_charmatrix(char** m, long nrl, long ncl) {
    m += nrl;
    std::free(m[0] + ncl);
    std::free(m);
}

void free_char3tensor(char*** t, long nrl, long ncl, long ndl) {
    t += nrl;
    std::free(t[0][ncl] + ndl);
    std::free(t[0] + ncl);
    std::free(t);
}
