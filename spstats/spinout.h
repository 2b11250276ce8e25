// Run description, sample file reader and the writers of the statistics table.
#pragma once

#include <string>

#include "sidna.h"
#include "spalloc.h"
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

// One locus block of the sample file as get_locus leaves it: nseg is the smaller of the
// block's number of segregating sites S and the locus's number of sites; each row holds the
// first nseg characters of its haplotype line and a terminator, and the outgroup nseg '0'
// characters (the ancestral state). The statistics read no further than nseg, so the rows are
// not padded to the locus length.
struct locus_sample {
    int nseg = 0;
    char** seqA = nullptr;  // nA rows, species A
    char** seqB = nullptr;  // nB rows, species B
    char* outgroup = nullptr;
    row_store store;  // where the rows are, reused from locus to locus
};

// Reads the block of locus l of replicate i (nA and nB sequences, nsites sites) from the
// current position of in into sample. At locus 0, *reference becomes the twelfth parameter
// value of the "//" line; at the other loci the value must equal it. Trees and segment lines
// between a "//" line and its count line are skipped. Returns only on success; every error
// (a block followed by more haplotype lines than the run description gives, too) is logged to
// "error.txt" and ends the process with status 1.
void get_locus(line_reader* in, long i, int l, int nA, int nB, int nsites, float* reference,
               locus_sample* sample);
