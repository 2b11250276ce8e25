// Allocation of the vectors, records and character rows of spstats. Every failure is logged
// and ends the process with status 1, so callers never check the result. Nothing is
// initialised: callers fill what they use.
#pragma once

#include <cstddef>

#include "sidna.h"

int* alloc_int_vector(long n);
result_poly* alloc_result_poly(long n);

// The character rows of one locus over one block that is kept from locus to locus and grows
// only when a locus needs more room than any before it, so that its size follows the largest
// locus read rather than the run description.
struct row_store {
    char* block = nullptr;
    std::size_t block_size = 0;  // characters the block holds
    char** rows = nullptr;
    std::size_t row_capacity = 0;  // entries the table of row starts holds
};

// Lays out nrow rows of ncol characters each, one after the other over the block, and returns
// the table of their starts (store->rows). What the rows held before is not kept.
char** layout_rows(row_store* store, long nrow, long ncol);

// Release what the functions above made.
void free_int_vector(int* v);
void free_result_poly(result_poly* v);
void free_row_store(row_store* store);
