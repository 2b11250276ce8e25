// Allocation of the vectors, records and character arrays of spstats. Every failure is
// logged and ends the process with status 1, so callers never check the result.
#pragma once

#include "sidna.h"

int* alloc_int_vector(long n);
result_poly* alloc_result_poly(long n);
// m[nrl..nrh][ncl..nch], rows over one contiguous block of characters.
char** charmatrix(long nrl, long nrh, long ncl, long nch);
// t[nrl..nrh][ncl..nch][ndl..ndh], all rows over one contiguous block of characters.
char*** char3tensor(long nrl, long nrh, long ncl, long nch, long ndl, long ndh);
