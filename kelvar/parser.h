// Sample line parser: per-site derived counts of the two populations, misorientation of sites,
// and the joint site-frequency spectrum printed when a sample ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Parser state, kept between calls of parseLine (one parser per process).
extern bool insideSite;                           // a header line was read, its sample is open
extern std::int32_t L;                            // sites of the open sample, 0 before its first haplotype
extern std::int32_t individual;                   // haplotype lines of the open sample counted so far
// Per site, the "1" count of the population's haplotype lines as read; when the sample ends,
// the count after misorientation (m - c at a misoriented site, m the population's lines).
extern std::vector<std::int32_t> MutOfSitePop1;
extern std::vector<std::int32_t> MutOfSitePop2;
extern std::vector<std::int32_t> PropSite;        // per site, 1 when misoriented in this sample
extern std::size_t found;                         // position of "//" in the last line parsed, or npos:
                                                  // a header line holds "//" anywhere

// What the lines of the open sample showed besides its counts: where counting stops, whether
// the sample is complete when the file ends in it, and where it stands in the file.
struct SampleMarks {
    bool haplotypesBegun = false;   // a haplotype line was counted since the last header line
    bool countingStopped = false;   // no haplotype line is counted until the next header line
    bool segsitesSeen = false;      // a "segsites:" line followed the last header line
    bool sitesDeclared = false;     // and it did not give 0 sites
    bool positionsSeen = false;     // a "positions:" line followed the last header line
    std::int64_t sample = 0;        // samples opened so far: the number of the open one
    std::int64_t line = 0;          // lines parsed so far: the number of the last one
};
extern SampleMarks sampleMarks;

// Reads one line of the sample stream (without its line feed); the caller's text is not changed.
// nPop1 and nPop2 are 0 or more. Prints the spectrum of a sample at the empty line that ends it.
// Once haplotype lines have begun after a header line, any line but a haplotype line, a header
// line or a blank one stops the counting until the next header line; so does a "segsites: 0"
// line. Throws std::runtime_error naming the sample and the line when a sample holds more
// haplotype lines than nPop1 + nPop2, when a haplotype line is shorter than the first one, and
// at the empty line of an incomplete sample (as closeLastSample tells one); the spectrum of
// that sample is not printed.
void parseLine(std::string_view line, const std::int32_t& nPop1, const std::int32_t& nPop2,
               const double& proportion);

// End of the sample file: prints the sample still open, if complete. An open sample is
// incomplete without its "segsites:" line or, when that gives sites, without its "positions:"
// line or with fewer than nPop1 + nPop2 haplotype lines: then std::runtime_error names it.
void closeLastSample(const std::int32_t& nPop1, const std::int32_t& nPop2);

// Back to the parser state of a fresh process.
void resetParser();

// Writes the (nPop1 + 1) x (nPop2 + 1) table, row-major, every cell followed by a space, on one
// line of standard output, in one write. Throws std::runtime_error when it cannot be written.
void printjsfs(const std::vector<std::int32_t>& table, const std::int32_t& nPop1,
               const std::int32_t& nPop2);
