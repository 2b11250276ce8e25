// Sample line parser: per-site derived counts of the two populations, misorientation of sites,
// and the joint site-frequency spectrum printed when a sample ends.
#include "parser.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

bool insideSite = false;
std::int32_t L = 0;
std::int32_t individual = 0;
std::vector<std::int32_t> MutOfSitePop1;
std::vector<std::int32_t> MutOfSitePop2;
std::vector<std::int32_t> PropSite;
std::size_t found = std::string::npos;

namespace {

// Scales rand() to [0, 1] in single precision.
constexpr float kRandScale = 4.656613e-10f;
static_assert(kRandScale == 1.0f / 2147483648.0f, "the scale must be exactly 2^-31");

// First haplotype line of a sample: sizes the per-site vectors and draws which sites are
// misoriented. A proportion of exactly 0 draws no random number at all.
void startSample(std::int32_t length, double proportion) {
    L = length;
    const std::size_t sites = static_cast<std::size_t>(L);
    PropSite.resize(sites);
    MutOfSitePop1.resize(sites);
    MutOfSitePop2.resize(sites);
    for (std::size_t i = 0; i < sites; ++i) {
        MutOfSitePop1[i] = 0;
        MutOfSitePop2[i] = 0;
        if (proportion == 0.0) {
            PropSite[i] = 0;
        } else {
            const float u = static_cast<float>(std::rand()) * kRandScale;
            PropSite[i] = proportion >= static_cast<double>(u) ? 1 : 0;
        }
    }
}

// Adds the derived alleles of one haplotype line, after misorientation, to its population.
void countHaplotype(std::string& line, std::vector<std::int32_t>& counts) {
    const std::size_t sites = static_cast<std::size_t>(L);
    for (std::size_t i = 0; i < sites; ++i) {
        if (PropSite[i] == 1) line[i] = line[i] == '1' ? '0' : '1';
        if (line[i] == '1') ++counts[i];
    }
}

void haplotypeLine(std::string& line, const std::int32_t& nPop1, double proportion) {
    if (L == 0) {
        startSample(static_cast<std::int32_t>(line.size()), proportion);
    } else if (line.size() < static_cast<std::size_t>(L)) {
        throw std::runtime_error("Haplotype line of " + std::to_string(line.size()) +
                                 " sites is shorter than the first line of its sample (" +
                                 std::to_string(L) + " sites)");
    }
    countHaplotype(line, individual < nPop1 ? MutOfSitePop1 : MutOfSitePop2);
    ++individual;
}

// Ends the open sample: builds its spectrum, prints it and forgets the sample.
void closeSample(const std::int32_t& nPop1, const std::int32_t& nPop2) {
    insideSite = false;
    const std::int64_t columns = std::int64_t{nPop2} + 1;
    std::vector<std::int32_t> table(
        static_cast<std::size_t>((std::int64_t{nPop1} + 1) * columns), 0);
    const std::size_t sites = static_cast<std::size_t>(L);
    for (std::size_t i = 0; i < sites; ++i) {
        const std::int32_t c1 = MutOfSitePop1[i], c2 = MutOfSitePop2[i];
        if (c1 < 0 || c1 > nPop1 || c2 < 0 || c2 > nPop2)
            throw std::runtime_error("Wrong array index!");
        ++table[static_cast<std::size_t>(c1 * columns + c2)];
    }
    printjsfs(table, nPop1, nPop2);
    individual = 0;
    L = 0;
}

}  // namespace

void parseLine(std::string line, const std::int32_t& nPop1, const std::int32_t& nPop2,
               const double& proportion) {
    found = line.find("//");
    if (line.empty()) {
        if (insideSite) closeSample(nPop1, nPop2);
    } else if (found != std::string::npos) {
        insideSite = true;
    } else if (insideSite && (line[0] == '0' || line[0] == '1')) {
        haplotypeLine(line, nPop1, proportion);
    }
}

void printjsfs(const std::vector<std::int32_t>& table, const std::int32_t& nPop1,
               const std::int32_t& nPop2) {
    const std::size_t columns = static_cast<std::size_t>(nPop2) + 1;
    for (std::size_t i = 0; i <= static_cast<std::size_t>(nPop1); ++i)
        for (std::size_t j = 0; j < columns; ++j) std::cout << table[i * columns + j] << ' ';
    std::cout << '\n' << std::flush;
}
