// Joint spectra of ms samples computed from their haplotype columns, independently of
// kelvar's reading rules, for the end-to-end tests.
#pragma once

#include <string>
#include <vector>

#include "ms_blocks.h"

// Joint spectra computed from the haplotype columns of every block, independently of the
// program's reading rules. With flip, every site's counts are (n1 - c1, n2 - c2).
inline std::string columnSpectra(const std::string& samples, int n1, int n2, bool flip) {
    std::string spectra;
    for (const ms::Block& block : ms::read_blocks(samples, {n1 + n2})) {
        std::vector<int> table((n1 + 1) * (n2 + 1), 0);
        for (int s = 0; s < block.segsites; ++s) {
            int c1 = 0, c2 = 0;
            for (int h = 0; h < n1 + n2; ++h)
                if (block.haplotypes[h][s] == '1') ++(h < n1 ? c1 : c2);
            if (flip) c1 = n1 - c1, c2 = n2 - c2;
            ++table[c1 * (n2 + 1) + c2];
        }
        for (int cell : table) spectra += std::to_string(cell) + " ";
        spectra += "\n";
    }
    return spectra;
}
