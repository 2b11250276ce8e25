// Sample line parser: per-site derived counts of the two populations, misorientation of sites,
// and the joint site-frequency spectrum printed when a sample ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Parser state, kept between calls of parseLine (one parser per process).
extern bool insideSite;                           // a header line was read, its sample is open
extern std::int32_t L;                            // sites of the open sample, 0 before its first haplotype
extern std::int32_t individual;                   // haplotype lines of the open sample counted so far
extern std::vector<std::int32_t> MutOfSitePop1;   // per site, "1" count in population 1
extern std::vector<std::int32_t> MutOfSitePop2;   // per site, "1" count in population 2
extern std::vector<std::int32_t> PropSite;        // per site, 1 when misoriented in this sample
extern std::size_t found;                         // position of "//" in the last line, or npos

// Reads one line of the sample stream (without its line feed). Prints the spectrum of a sample
// at the empty line that ends it. Throws std::runtime_error("Wrong array index!") when a count
// leaves its range, and std::runtime_error when a haplotype line is shorter than the first one.
void parseLine(std::string line, const std::int32_t& nPop1, const std::int32_t& nPop2,
               const double& proportion);

// Writes the (nPop1 + 1) x (nPop2 + 1) table, row-major, every cell followed by a space, on one
// line of standard output, and flushes it.
void printjsfs(const std::vector<std::int32_t>& table, const std::int32_t& nPop1,
               const std::int32_t& nPop2);
