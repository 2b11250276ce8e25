// Allocation of the vectors, records and character arrays of spstats. Every failure is
// logged and ends the process with status 1, so callers never check the result. Nothing is
// initialised: callers fill what they use.
#pragma once

#include "sidna.h"

int* alloc_int_vector(long n);
result_poly* alloc_result_poly(long n);
// m[nrl..nrh][ncl..nch], rows over one contiguous block of characters.
char** charmatrix(long nrl, long nrh, long ncl, long nch);
// t[nrl..nrh][ncl..nch][ndl..ndh], all rows over one contiguous block of characters.
char*** char3tensor(long nrl, long nrh, long ncl, long nch, long ndl, long ndh);

// Release what the functions above made, with the same lower bounds.
void free_int_vector(int* v);
void free_result_poly(result_poly* v);
void free_charmatrix(char** m, long nrl, long ncl);
void free_char3tensor(char*** t, long nrl, long ncl, long ndl);
