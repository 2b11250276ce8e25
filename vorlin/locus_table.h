// The locus table: per-locus lengths, sample sizes, theta and rho, read from a text file.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace vorlin {

// One value per locus in each list; the lists are independent and may differ in length.
struct locusdata {
    std::vector<double> lengths;          // line 1
    std::vector<double> theta;            // line 4
    std::vector<double> rho;              // line 5
    std::vector<std::uint32_t> nsam_sp1;  // line 2
    std::vector<std::uint32_t> nsam_sp2;  // line 3
};

// The leading floating-point part of `word` (0 if none), rounded to single precision.
double decimal_value(const std::string& word);

// The leading base-10 integer part of `word` (0 if none), wrapped to 32 unsigned bits.
std::uint32_t integer_value(const std::string& word);

// Reads lines 1 to 5 of a table; line 0 and lines after 5 are ignored, and a word starting
// with "#" ends its line.
locusdata parse_locus_table(std::istream& in);

// Reads the table at `path` into `out`; false when it cannot be opened or read.
bool read_locus_table(const std::string& path, locusdata& out);

}  // namespace vorlin
