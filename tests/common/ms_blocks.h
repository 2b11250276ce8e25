// Test support: the locus blocks of an ms-format sample text, read plainly line by line, for the
// computations the tests compare the programs with.
#pragma once

#include <string>
#include <vector>

namespace ms {

// One locus block: its "segsites:" line and the lines that follow it.
struct Block {
    int segsites = 0;                     // the number on the "segsites:" line
    std::string positions;                // the "positions:" line; empty when segsites is 0
    std::vector<std::string> haplotypes;  // one line per sequence; none when segsites is 0
};

// Every block of `text` in order, found by its "segsites:" line. A block with segregating sites
// has a positions line and haplotype lines: block b has sequences[b % sequences.size()] of them
// (the loci of a replicate in turn). Throws std::runtime_error when the text ends inside a block.
std::vector<Block> read_blocks(const std::string& text, const std::vector<int>& sequences);

}  // namespace ms
