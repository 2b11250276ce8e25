// End-to-end runs of spstats on replicates whose loci it reads and computes one at a time:
// refusals met at a later locus of a replicate, loci of very different sizes side by side, and
// loci with more segregating sites than sites.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

e2e::RunResult spstats(const e2e::TempDir& dir) { return dir.run(e2e::quote(PROGRAM_BIN)); }

// Three loci: 2 + 2 sequences of 13 sites whose columns include a three-state one (its runs
// test prints a warning), 1 + 1 of 3 sites, 2 + 1 of 4 sites; two replicates.
const std::string kConditions = "3\n2\n2\n13\n1\n1\n3\n2\n1\n4\n2\nsamples.ms\n";
const std::string kWarning = "n0+n1<>n \n";

std::string block_start(int locus, int last) {
    return "\n// " + std::to_string(locus + 1) + " 10.0 0.5 3 0 0 1.0 0.1 0.2 0.3 0.4 " +
           std::to_string(last) + "\n";
}

const std::string kLocus0 =
    "segsites: 13\npositions: 1 2 3 4 5 6 7 8 9 10 11 12 13\n"
    "11A1101111111\n11C1101100000\n00G0000100000\n00G0000100000\n";
const std::string kLocus1 = "segsites: 2\npositions: 0.1 0.2\n10\n01\n";
const std::string kLocus2 = "segsites: 3\npositions: 0.1 0.2 0.3\n101\n011\n110\n";

std::string replicate(int r) {
    return block_start(0, r) + kLocus0 + block_start(1, r) + kLocus1 + block_start(2, r) + kLocus2;
}

}  // namespace

TEST(SpstatsLoci, RefusalAtALaterLocusPrintsItsMessageAloneAndKeepsTheRowsBeforeIt) {
    // Replicate 1 is refused at locus 1 or 2, after its locus 0 (with its warning) was read:
    // the output must be the one of a replicate refused before any of its loci is computed,
    // the warnings of replicate 0, then the message, and the table the row of replicate 0.
    e2e::TempDir dir;
    dir.write("spinput.txt", kConditions);
    dir.write("samples.ms", replicate(0) + replicate(1));
    const e2e::RunResult whole = spstats(dir);
    ASSERT_EQ(whole.status, 0) << whole.out;
    const std::string copy = dir.read("spoutput.txt");
    ASSERT_EQ(whole.out, "\n" + copy + kWarning + kWarning);
    const std::string table = dir.read("ABCstat.txt");
    const std::size_t second = table.find("\n1\t");
    ASSERT_NE(second, std::string::npos);
    const std::string first_row_only = table.substr(0, second);

    const std::string start = replicate(0) + block_start(0, 1) + kLocus0;
    const std::string differs = block_start(2, 5).substr(1);
    struct Case {
        const char* what;
        std::string samples;
        std::string messages;
    };
    const Case cases[] = {
        {"twelfth value differs at the last locus",
         start + block_start(1, 1) + kLocus1 + "\n" + differs + kLocus2,
         "error in reading dataset 1: Last Parameter locus 2 = 5.000000 whereas Last Parameter locus 0 = "
         "1.000000Dataset 1 Line: " +
             differs},
        {"haplotype shorter than the sites at locus 1",
         start + block_start(1, 1) + "segsites: 2\npositions: 1 2\n10\n0\n",
         "error in reading dataset 1 : haplotype 0 in species B at locus 1 has 1 characters, fewer than its 2 "
         "segregating sites"},
        {"one more haplotype line at locus 1",
         start + block_start(1, 1) + kLocus1 + "11\n" + block_start(2, 1) + kLocus2,
         "error in reading dataset 1 : locus 1 has more haplotype lines than the 1 sequences of species A and 1 "
         "of species B of the run description Dataset 1 Line: 11\n"},
        {"ends before haplotype 0 of B at the last locus",
         start + block_start(1, 1) + kLocus1 + block_start(2, 1) +
             "segsites: 3\npositions: 1 2 3\n101\n011\n",
         "error in reading dataset : cannot read seq of haplotype 0 in species B"},
        {"ends before the last locus", start + block_start(1, 1) + kLocus1,
         "error in reading dataset 1 : cannot read datasetfile "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("samples.ms", c.samples);
        dir.write("error.txt", "");
        const e2e::RunResult r = spstats(dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "\n" + copy + kWarning + c.messages);
        EXPECT_EQ(dir.read("error.txt"), copy + c.messages);
        EXPECT_EQ(dir.read("ABCstat.txt"), first_row_only);
    }
}

namespace {

struct Locus {
    int nA, nB, L;
};

std::string conditions(const std::vector<Locus>& loci, int ndatasets) {
    std::string text = std::to_string(loci.size()) + "\n";
    for (const Locus& l : loci)
        text +=
            std::to_string(l.nA) + "\n" + std::to_string(l.nB) + "\n" + std::to_string(l.L) + "\n";
    return text + std::to_string(ndatasets) + "\nsamples.ms\n";
}

// The sample text with every block of more segregating sites than its locus's sites cut to
// the first L: its count line says L and its haplotype lines keep their first L characters.
// Counts the blocks cut at each locus in cut.
std::string cut_to_locus_lengths(const std::string& text, const std::vector<Locus>& loci,
                                 std::vector<int>* cut) {
    std::istringstream in(text);
    std::string out, line;
    std::size_t block = 0;
    int keep = -1, rows = 0;  // characters to keep on the next `rows` haplotype lines
    while (std::getline(in, line)) {
        if (line.rfind("segsites: ", 0) == 0) {
            const std::size_t l = block++ % loci.size();
            const Locus& locus = loci[l];
            keep = -1;
            rows = 0;
            if (std::stoi(line.substr(10)) > locus.L) {
                line = "segsites: " + std::to_string(locus.L);
                keep = locus.L;
                rows = locus.nA + locus.nB + 1;  // the positions line first, left whole
                ++(*cut)[l];
            }
        } else if (rows > 0) {
            if (line.rfind("positions:", 0) != 0) line.resize(static_cast<std::size_t>(keep));
            --rows;
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace

TEST(SpstatsLoci, SegregatingSitesBeyondTheLocusLengthAreLeftOutWhateverTheLociBesideIt) {
    // Loci of very different sizes in one replicate: two sequences with a few sites, 30 + 30
    // sequences of a 20,000-site locus with about twice as many segregating sites (lines of
    // some 40,000 characters), and 6 + 3 sequences of 100 sites. Their table must be the one of
    // the same file with every block cut to its locus's first L sites.
    const std::vector<Locus> loci = {{1, 1, 10}, {30, 30, 20000}, {6, 3, 100}};
    e2e::TempDir dir;
    const e2e::RunResult made = dir.run(e2e::command(std::string(SCRIPTS_DIR) + "/make-samples.sh",
                                                     "29 4 1:1:30 30:30:9000 6:3:40 > samples.ms"));
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string samples = dir.read("samples.ms");
    dir.write("spinput.txt", conditions(loci, 4));
    const e2e::RunResult whole = spstats(dir);
    ASSERT_EQ(whole.status, 0) << whole.out;
    const std::string table = dir.read("ABCstat.txt");

    std::vector<int> cut(loci.size());
    dir.write("samples.ms", cut_to_locus_lengths(samples, loci, &cut));
    EXPECT_EQ(cut[1], 4);  // the long locus of every replicate
    EXPECT_GE(cut[0] + cut[2], 2);
    const e2e::RunResult cut_run = spstats(dir);
    ASSERT_EQ(cut_run.status, 0) << cut_run.out;
    EXPECT_EQ(dir.read("ABCstat.txt"), table);
    EXPECT_EQ(cut_run.out, whole.out);
}
