// Allocation of the vectors, records and character rows of spstats.
#include "spalloc.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "sputil.h"

namespace {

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

// Room for at least `need` elements in *table of *capacity. The table grows by half again at
// least, so that loci of slowly rising sizes do not cost one allocation each, or by just what
// is needed when that much more cannot be had. Nothing is copied.
template <typename T>
bool reserve(T** table, std::size_t* capacity, std::size_t need) {
    if (need <= *capacity && *table) return true;
    const std::size_t grown = std::max(need, *capacity + *capacity / 2);
    std::free(*table);
    *table = allocate<T>(grown);
    *capacity = grown;
    if (!*table && grown > need) {
        *table = allocate<T>(need);
        *capacity = need;
    }
    if (!*table) *capacity = 0;
    return *table != nullptr;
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

char** layout_rows(row_store* store, long nrow, long ncol) {
    const std::size_t nr = nrow > 0 ? static_cast<std::size_t>(nrow) : 0;
    const std::size_t nc = ncol > 0 ? static_cast<std::size_t>(ncol) : 0;
    if (!reserve(&store->rows, &store->row_capacity, nr) ||
        !reserve(&store->block, &store->block_size, checked_product(nr, nc)))
        fail("\nout of memory in layout_rows");
    for (std::size_t r = 0; r < nr; ++r) store->rows[r] = store->block + r * nc;
    return store->rows;
}

void free_int_vector(int* v) { std::free(v); }

void free_result_poly(result_poly* v) { std::free(v); }

void free_row_store(row_store* store) {
    std::free(store->block);
    std::free(store->rows);
    *store = row_store{};
}
