// Sample line parser: per-site derived counts of the two populations, misorientation of sites,
// and the joint site-frequency spectrum printed when a sample ends.
#include "parser.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "output.h"

bool insideSite = false;
std::int32_t L = 0;
std::int32_t individual = 0;
std::vector<std::int32_t> MutOfSitePop1;
std::vector<std::int32_t> MutOfSitePop2;
std::vector<std::int32_t> PropSite;
std::size_t found = std::string_view::npos;
SampleMarks sampleMarks;

namespace {

// Scales rand() to [0, 1] in single precision.
constexpr float kRandScale = 4.656613e-10f;
static_assert(kRandScale == 1.0f / 2147483648.0f, "the scale must be exactly 2^-31");

constexpr std::string_view kHeaderMark = "//";
constexpr std::string_view kSegsites = "segsites:";
constexpr std::string_view kPositions = "positions:";

bool startsWith(std::string_view line, std::string_view prefix) {
    return line.substr(0, prefix.size()) == prefix;
}

bool isHaplotypeLine(std::string_view line) { return line[0] == '0' || line[0] == '1'; }

// Blanks and carriage returns only: such a line neither closes a sample nor stops its counting.
bool isBlankLine(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// A "segsites:" line whose number is 0.
bool declaresNoSites(std::string_view line) {
    std::string_view rest = line.substr(kSegsites.size());
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    long long sites = -1;
    const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), sites);
    return parsed.ec == std::errc() && sites == 0;
}

// "Sample n, line m": the open sample and the line being parsed, for messages.
std::string placeOfLine() {
    return "Sample " + std::to_string(sampleMarks.sample) + ", line " +
           std::to_string(sampleMarks.line);
}

void clearLineMarks() {
    sampleMarks.haplotypesBegun = false;
    sampleMarks.countingStopped = false;
    sampleMarks.segsitesSeen = false;
    sampleMarks.sitesDeclared = false;
    sampleMarks.positionsSeen = false;
}

// First haplotype line of a sample: sizes the per-site vectors and draws which sites are
// misoriented. A proportion of exactly 0 draws no random number at all.
void startSample(std::int32_t length, double proportion) {
    L = length;
    const std::size_t sites = static_cast<std::size_t>(L);
    PropSite.resize(sites);
    MutOfSitePop1.assign(sites, 0);
    MutOfSitePop2.assign(sites, 0);
    for (std::size_t i = 0; i < sites; ++i) {
        if (proportion == 0.0) {
            PropSite[i] = 0;
        } else {
            const float u = static_cast<float>(std::rand()) * kRandScale;
            PropSite[i] = proportion >= static_cast<double>(u) ? 1 : 0;
        }
    }
}

// Adds the "1" characters of the first L sites of a haplotype line to its population's counts.
void countHaplotype(const char* sites, std::vector<std::int32_t>& counts) {
    std::int32_t* count = counts.data();
    const std::size_t length = static_cast<std::size_t>(L);
    for (std::size_t i = 0; i < length; ++i) count[i] += sites[i] == '1' ? 1 : 0;
}

void countHaplotypeLine(std::string_view line, const std::int32_t& nPop1,
                        const std::int32_t& nPop2, double proportion) {
    // A line beyond the nPop1 + nPop2 due would be counted for population 2 and give a wrong
    // spectrum: the file holds more sequences than the command line says.
    if (std::int64_t{individual} >= std::int64_t{nPop1} + nPop2)
        throw std::runtime_error(placeOfLine() + ": more haplotype lines than nPop1 + nPop2 = " +
                                 std::to_string(std::int64_t{nPop1} + nPop2));
    if (line.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::runtime_error(placeOfLine() + ": haplotype line of more than 2147483647 sites");
    const std::int32_t length = static_cast<std::int32_t>(line.size());
    if (L == 0) {
        startSample(length, proportion);
    } else if (length < L) {
        throw std::runtime_error(placeOfLine() + ": haplotype line of " + std::to_string(length) +
                                 " sites is shorter than the first line of its sample (" +
                                 std::to_string(L) + " sites)");
    }
    countHaplotype(line.data(), individual < nPop1 ? MutOfSitePop1 : MutOfSitePop2);
    ++individual;
    sampleMarks.haplotypesBegun = true;
}

// A line of the open sample that is not counted: notes the "segsites:" and "positions:" lines
// and stops the counting where the haplotype lines end.
void noteOtherSampleLine(std::string_view line) {
    if (startsWith(line, kSegsites)) {
        sampleMarks.segsitesSeen = true;
        sampleMarks.sitesDeclared = !declaresNoSites(line);
        if (!sampleMarks.sitesDeclared) sampleMarks.countingStopped = true;
    } else if (startsWith(line, kPositions)) {
        sampleMarks.positionsSeen = true;
    }
    if (sampleMarks.haplotypesBegun && !isBlankLine(line)) sampleMarks.countingStopped = true;
}

// A header line: opens a sample, or goes on with the open one, whose line marks start again.
void openSample() {
    if (!insideSite) ++sampleMarks.sample;
    insideSite = true;
    clearLineMarks();
}

// Exchanges the states of the misoriented sites in every haplotype line: with m lines in a
// population and c of them "1" at a site, m - c of them are "1" after the exchange.
void misorientCounts(const std::int32_t& nPop1) {
    const std::int32_t lines1 = std::clamp(nPop1, 0, individual);
    const std::int32_t lines2 = individual - lines1;
    const std::size_t sites = static_cast<std::size_t>(L);
    for (std::size_t i = 0; i < sites; ++i) {
        if (PropSite[i] != 1) continue;
        MutOfSitePop1[i] = lines1 - MutOfSitePop1[i];
        MutOfSitePop2[i] = lines2 - MutOfSitePop2[i];
    }
}

// Ends the open sample: builds its spectrum, prints it and forgets the sample.
void closeSample(const std::int32_t& nPop1, const std::int32_t& nPop2) {
    insideSite = false;
    clearLineMarks();
    misorientCounts(nPop1);
    const std::int64_t columns = std::int64_t{nPop2} + 1;
    std::vector<std::int32_t> table(
        static_cast<std::size_t>((std::int64_t{nPop1} + 1) * columns), 0);
    // Every count lies in its range: no more than nPop1 + nPop2 haplotype lines are counted,
    // and a misoriented count m - c stays between 0 and m.
    const std::size_t sites = static_cast<std::size_t>(L);
    for (std::size_t i = 0; i < sites; ++i)
        ++table[static_cast<std::size_t>(MutOfSitePop1[i] * columns + MutOfSitePop2[i])];
    printjsfs(table, nPop1, nPop2);
    individual = 0;
    L = 0;
}

// What the open sample lacks, at the empty line that ends it or at the end of the file: its
// "segsites:" line, or, when that gives sites, its "positions:" line or some of its haplotype
// lines. Empty when the sample is complete.
std::string missingPart(const std::int32_t& nPop1, const std::int32_t& nPop2) {
    if (!sampleMarks.segsitesSeen) return "no \"segsites:\" line";
    if (!sampleMarks.sitesDeclared) return "";
    if (!sampleMarks.positionsSeen) return "no \"positions:\" line";
    const std::int64_t due = std::int64_t{nPop1} + nPop2;
    if (individual < due)
        return std::to_string(individual) + " of " + std::to_string(due) + " haplotype lines";
    return "";
}

// The empty line that ends the open sample: prints its spectrum when the sample is complete.
void endSample(const std::int32_t& nPop1, const std::int32_t& nPop2) {
    const std::string missing = missingPart(nPop1, nPop2);
    if (!missing.empty())
        throw std::runtime_error("Sample " + std::to_string(sampleMarks.sample) +
                                 " is incomplete at the empty line that ends it (line " +
                                 std::to_string(sampleMarks.line) + "): " + missing);
    closeSample(nPop1, nPop2);
}

}  // namespace

void parseLine(std::string_view line, const std::int32_t& nPop1, const std::int32_t& nPop2,
               const double& proportion) {
    ++sampleMarks.line;
    found = line.find(kHeaderMark);
    if (line.empty()) {
        if (insideSite) endSample(nPop1, nPop2);
    } else if (found != std::string_view::npos) {
        openSample();
    } else if (insideSite) {
        if (isHaplotypeLine(line) && !sampleMarks.countingStopped)
            countHaplotypeLine(line, nPop1, nPop2, proportion);
        else
            noteOtherSampleLine(line);
    }
}

void closeLastSample(const std::int32_t& nPop1, const std::int32_t& nPop2) {
    if (!insideSite) return;
    const std::string missing = missingPart(nPop1, nPop2);
    if (!missing.empty())
        throw std::runtime_error("Sample " + std::to_string(sampleMarks.sample) +
                                 " is incomplete at the end of the file: " + missing);
    closeSample(nPop1, nPop2);
}

void resetParser() {
    insideSite = false;
    L = 0;
    individual = 0;
    MutOfSitePop1.clear();
    MutOfSitePop2.clear();
    PropSite.clear();
    found = std::string_view::npos;
    sampleMarks = SampleMarks{};
}

void printjsfs(const std::vector<std::int32_t>& table, const std::int32_t& nPop1,
               const std::int32_t& nPop2) {
    const std::size_t columns = static_cast<std::size_t>(nPop2) + 1;
    const std::size_t cells = (static_cast<std::size_t>(nPop1) + 1) * columns;
    // Every cell takes at most 11 characters ("-2147483648") and a space. Only the part written
    // below is ever read.
    const std::size_t room = cells * 12 + 1;
    const std::unique_ptr<char[]> text(new char[room]);
    char* next = text.get();
    char* const last = next + room;
    for (std::size_t cell = 0; cell < cells; ++cell) {
        const std::int32_t value = table[cell];
        if (value >= 0 && value < 10) *next++ = static_cast<char>('0' + value);  // most cells
        else next = std::to_chars(next, last, value).ptr;
        *next++ = ' ';
    }
    *next++ = '\n';
    writeSpectrumLine(std::string_view(text.get(), static_cast<std::size_t>(next - text.get())));
}
