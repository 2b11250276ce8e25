// The locus table: per-locus lengths, sample sizes, theta and rho, read from a text file.
#include "locus_table.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vorlin {

double decimal_value(const std::string& word) {
    return static_cast<float>(std::strtod(word.c_str(), nullptr));
}

std::uint32_t integer_value(const std::string& word) {
    return static_cast<std::uint32_t>(std::strtol(word.c_str(), nullptr, 10));
}

namespace {

// Appends the word to the list that line `line` fills; other lines keep nothing.
void store_word(const std::string& word, std::size_t line, locusdata& table) {
    switch (line) {
        case 1: table.lengths.push_back(decimal_value(word)); break;
        case 2: table.nsam_sp1.push_back(integer_value(word)); break;
        case 3: table.nsam_sp2.push_back(integer_value(word)); break;
        case 4: table.theta.push_back(decimal_value(word)); break;
        case 5: table.rho.push_back(decimal_value(word)); break;
        default: break;
    }
}

}  // namespace

locusdata parse_locus_table(std::istream& in) {
    locusdata table;
    std::string text, word;
    std::istringstream words;
    for (std::size_t line = 0; std::getline(in, text); ++line) {
        if (line < 1 || line > 5) continue;
        words.clear();
        words.str(text);
        while (words >> word && word[0] != '#') store_word(word, line, table);
    }
    return table;
}

bool read_locus_table(const std::string& path, locusdata& out) {
    std::ifstream file(path);
    if (!file) return false;
    out = parse_locus_table(file);
    // A read error (a directory, for one) would otherwise look like an empty table.
    return !file.bad();
}

}  // namespace vorlin
