// The ms-format block reader of the tests.
#include "ms_blocks.h"

#include <sstream>
#include <stdexcept>

namespace ms {

// Scans for lines starting with "segsites:" and skips the others; after a positive count it takes
// the following lines as they stand, so where a block ends depends on the sequence counts passed
// in.
std::vector<Block> read_blocks(const std::string& text, const std::vector<int>& sequences) {
    std::istringstream in(text);
    std::vector<Block> blocks;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("segsites:", 0) != 0) continue;
        Block block;
        block.segsites = std::stoi(line.substr(9));
        if (block.segsites > 0) {
            if (!std::getline(in, block.positions))
                throw std::runtime_error("sample text ends before a positions line");
            // The block is not stored yet, so blocks.size() is its own index: with two loci,
            // blocks 0, 1, 2 use entries 0, 1, 0. Blocks without sites also advance it.
            const int count = sequences[blocks.size() % sequences.size()];
            for (int h = 0; h < count; ++h) {
                if (!std::getline(in, line))
                    throw std::runtime_error("sample text ends before haplotype " + std::to_string(h));
                block.haplotypes.push_back(line);
            }
        }
        blocks.push_back(block);
    }
    return blocks;
}

}  // namespace ms
