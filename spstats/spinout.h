// Run description, sample file reader and the writers of the statistics table.
#pragma once

#include <string>

#include "sidna.h"
#include "sputil.h"

// Converts the parameter values of a "//" line (from its fourth character) as the pattern
// "%d %f %f %d %d %d %f %f %f %f %f %f" does: returns how many of the twelve convert, and
// leaves the twelfth, when it converts, in *last.
int convert_parameters(const char* text, float* last);

// Reads the run description in filename: nloc, then nseqA, nseqB and nsites for each locus,
// then ndatasets and the sample file name. The three per-locus vectors are created here with
// nloc entries. Returns only on success; every error is logged to "error.txt" and ends the
// process with status 1.
void get_initial_conditions(const char* filename, int** nseqA, int** nseqB, int* nloc, int** nsites,
                            long* ndatasets, std::string* datafile);

// Echoes the run description on standard output.
void print_initial_conditions(const char* filename, const int* nseqA, const int* nseqB, int nloc,
                              const int* nsites, long ndatasets, const char* datafile);

// Creates or overwrites target with a copy of the echo; ends the process when it cannot.
void write_initial_conditions(const char* target, const char* filename, const int* nseqA,
                              const int* nseqB, int nloc, const int* nsites, long ndatasets,
                              const char* datafile);

// Creates or truncates the statistics table at path and writes its header line, with one write.
void initialize_write_ABCstat(const char* path);

// Appends the row of one replicate to the statistics table at path, with one write: the means
// in the sum record, the standard deviations in the square record and the pi correlation over
// res[0..nloc - 1]. A row that cannot be written whole is taken back before the error ends the
// process, so the table keeps only complete rows.
void write_ABCstat(const char* path, long replicate, int nloc, const result_poly* res);

// When the sample file could not be read (in->failed), logs the error as met in reading
// replicate and ends the process; returns otherwise.
void fail_if_unreadable(const line_reader* in, long replicate);

// Reads replicate i (its nloc locus blocks) from the current position of in. For each locus l,
// nseg[l] becomes the number of segregating sites (at most nsites[l]); the first nseqA[l] rows
// of seqA[l] and nseqB[l] rows of seqB[l] receive the haplotypes padded with '0' to nsites[l]
// characters, and outgroup[l] nsites[l] '0' characters. On entry nseg[l] is the value the last
// call left, so that only the columns it filled are padded again: the caller sets every entry
// to -1 before the first call, when the arrays hold nothing yet. Trees and
// segment lines between a "//" line and its count line are skipped. Returns only on success;
// every error (a block followed by more haplotype lines than the run description gives, too)
// is logged to "error.txt" and ends the process with status 1.
void get_dataset(line_reader* in, long i, const int* nseqA, const int* nseqB, int nloc,
                 const int* nsites, char*** seqA, char*** seqB, char** outgroup, int* nseg);
