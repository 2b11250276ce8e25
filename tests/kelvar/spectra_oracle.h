// Joint spectra of ms samples computed from their haplotype columns, independently of
// kelvar's reading rules, for the end-to-end tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

// Joint spectra computed from the haplotype columns of every block, independently of the
// program's reading rules: a block is its "segsites:" line, the positions line and the
// haplotype lines. With flip, every site's counts are (n1 - c1, n2 - c2).
inline std::string columnSpectra(const std::string& ms, int n1, int n2, bool flip) {
    std::istringstream in(ms);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string spectra;
    for (std::size_t b = 0; b < lines.size(); ++b) {
        if (lines[b].rfind("segsites:", 0) != 0) continue;
        const int sites = std::stoi(lines[b].substr(9));
        std::vector<int> table((n1 + 1) * (n2 + 1), 0);
        for (int s = 0; s < sites; ++s) {
            int c1 = 0, c2 = 0;
            for (int h = 0; h < n1 + n2; ++h)
                if (lines[b + 2 + h][s] == '1') ++(h < n1 ? c1 : c2);
            if (flip) c1 = n1 - c1, c2 = n2 - c2;
            ++table[c1 * (n2 + 1) + c2];
        }
        for (int cell : table) spectra += std::to_string(cell) + " ";
        spectra += "\n";
    }
    return spectra;
}

