// End-to-end runs of kelvar: command line, "prop" schedule, realistic samples against a spectrum
// computed here from the haplotype columns, data errors and seeded misorientation.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "jsfs_oracle.h"

namespace {

using e2e::RunResult;
using e2e::TempDir;

// `arguments` is shell text rather than a list of words, so a case can pass an empty word as '' or
// redirect standard output to /dev/full. Relative names such as samples.ms, and the "prop" file,
// are looked up in `dir`, so a test writes both there before calling.
RunResult kelvar(const TempDir& dir, const std::string& arguments) {
    return dir.run(e2e::command(PROGRAM_BIN, arguments));
}

// One sample of one site: population 1 line "1", population 2 line "0". Kept it prints
// "0 0 1 0 ", misoriented "0 1 0 0 " (with nPop1 = nPop2 = 1).
const std::string kOneSite = "\n// 1 2 3\nsegsites: 1\npositions: 0.5\n1\n0\n";
// A cell's index is the population 1 count times (nPop2 + 1) plus the population 2 count. The kept
// site counts (1, 0), so it lands at 1 * 2 + 0 = 2; misoriented, each count is taken from its
// sample size, giving (0, 1) and index 1. The space before the line feed is part of the output
// compared.
const std::string kKept = "0 0 1 0 \n";
const std::string kFlipped = "0 1 0 0 \n";

// Copies of kOneSite can be joined directly because each begins with the empty line that closes
// the sample before it.
std::string repeat(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

struct CommandCase {
    const char* name;
    const char* arguments;
    const char* prop;  // content of "prop"; nullptr: no file; "/": a directory
    // 2 for a wrong number of arguments, 1 for a bad value, an unusable file or output that cannot
    // be written.
    int status;
    const char* out;
    const char* err;   // the exact standard error, or a part of it when `exact` is false
    // A case that expects no message must set this to true: as a part, the empty string is found
    // in whatever was printed.
    bool exact;
};

TEST(KelvarCommandLine, Table) {
    // The numeric limits sit right at the edge: seed 4294967295 is the largest 32-bit value and
    // passes, one more is refused. nPop1 4294967297 is 2^32 + 1, which cut to 32 bits would become
    // 1 and look like the good run, so the refusal shows that the range is checked before
    // narrowing.
    const std::vector<CommandCase> cases = {
        {"good run", "A B 1 1 1 one.ms", "* 0\n", 0, "0 0 1 0 \n", "", true},
        {"good run with the largest seed", "A B 1 1 1 one.ms 4294967295", "* 0\n", 0,
         "0 0 1 0 \n", "", true},
        {"five arguments", "A B 1 1 1", "* 0\n", 2, "", "usage: kelvar", false},
        {"eight arguments", "A B 1 1 1 one.ms 3 4", "* 0\n", 2, "", "usage: kelvar", false},
        {"nPop1 not a number", "A B x 1 1 one.ms", "* 0\n", 1, "", "Argument 3 (nPop1)", false},
        {"nPop1 with trailing text", "A B 2x 1 1 one.ms", "* 0\n", 1, "", "Argument 3 (nPop1)",
         false},
        {"nPop1 beyond 32 bits", "A B 4294967297 1 1 one.ms", "* 0\n", 1, "",
         "Argument 3 (nPop1)", false},
        {"nPop2 negative", "A B 1 -1 1 one.ms", "* 0\n", 1, "", "Argument 4 (nPop2)", false},
        {"nPop2 empty", "A B 1 '' 1 one.ms", "* 0\n", 1, "", "Argument 4 (nPop2)", false},
        {"nloci 0", "A B 1 1 0 one.ms", "* 0\n", 1, "", "Argument 5 (nloci)", false},
        {"nloci not whole", "A B 1 1 1.5 one.ms", "* 0\n", 1, "", "Argument 5 (nloci)", false},
        {"seed negative", "A B 1 1 1 one.ms -1", "* 0\n", 1, "", "Argument 7 (seed)", false},
        {"seed too large", "A B 1 1 1 one.ms 4294967296", "* 0\n", 1, "", "Argument 7 (seed)",
         false},
        {"no prop file", "A B 1 1 1 one.ms", nullptr, 1, "", "Cannot open file prop\n", true},
        {"prop is a directory", "A B 1 1 1 one.ms", "/", 1, "", "Cannot open file prop\n", true},
        {"no sample file", "A B 1 1 1 none/one.ms", "* 0\n", 1, "", "Cannot open file\n", true},
        {"sample file is a directory", "A B 1 1 1 .", "* 0\n", 1, "", "Cannot open file\n", true},
        {"empty sample file", "A B 1 1 1 empty.ms", "* 0\n", 0, "", "", true},
        {"sample file without header", "A B 1 1 1 text.ms", "* 0\n", 0, "", "", true},
        {"standard output cannot be written", "A B 1 1 1 one.ms >/dev/full", "* 0\n", 1, "",
         "standard output", false},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("one.ms", kOneSite);
        dir.write("empty.ms", "");
        // Haplotype-like lines and an empty line, but no "//" line: without a header no sample
        // begins, so no spectrum is expected and the run still succeeds.
        dir.write("text.ms", "0101\n1111\n\n");
        // The null check comes first because building a string from a null pointer is undefined;
        // with nullptr neither branch runs and "prop" stays absent.
        if (c.prop && std::string(c.prop) == "/") dir.run("mkdir prop");
        else if (c.prop) dir.write("prop", c.prop);
        const RunResult r = kelvar(dir, c.arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        if (c.exact) EXPECT_EQ(r.err, c.err);
        else EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST(KelvarCommandLine, HelpOnStandardOutputOnlyAlone) {
    TempDir dir;  // no "prop": help needs none
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        const RunResult r = kelvar(dir, help);
        EXPECT_EQ(r.status, 0);
        // rfind with start position 0 can match only at the beginning, so this tests that the
        // output starts with the usage line.
        EXPECT_EQ(r.out.rfind("usage: kelvar label1 label2 nPop1 nPop2 nloci samplefile", 0), 0u)
            << r.out;
        EXPECT_EQ(r.err, "");
    }
    const RunResult r = kelvar(dir, "--help A");
    // With a second word the help flag is no longer honoured: the run counts as misuse, and the
    // usage text moves to standard error.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage: kelvar", 0), 0u) << r.err;
}

struct ScheduleCase {
    const char* name;
    // Samples per replicate: the proportion changes only after this many samples.
    int nloci;
    const char* prop;
    const char* pattern;  // per sample: 0 kept, 1 misoriented
};

TEST(KelvarSchedule, OneProportionPerReplicateFromProp) {
    // With two loci and values 0 1 0 1, samples 1-2 use 0, 3-4 use 1, 5-6 use 0, 7-8 use 1, and
    // 9-10 keep the last 1, giving 0011001111. A star without a number also keeps the value before
    // it, so 1 x 0 1 gives 1101. With no star the proportion is 0.
    const std::vector<ScheduleCase> cases = {
        {"prior table, two loci, last value stays", 2, "star prop \n* 0\n* 1\n* 0\n* 1\n",
         "0011001111"},
        {"one locus: a value at every sample", 1, "star prop \n* 1\n* 0\n* 1\n* 0\n", "1010"},
        {"three loci", 3, "* 1\n* 0\n", "1110000"},
        {"text before the first star", 1, "p 1 1 1\n*1\n*0\n*1\n*0", "1010"},
        {"values glued to their stars", 1, "*1*0*1*0", "1010"},
        {"too few values", 1, "* 0\n* 1\n", "0111"},
        {"no star at all", 1, "1\n1\n1\n", "000"},
        {"a star without a number", 1, "* 1\n* x\n* 0\n* 1\n", "1101"},
    };
    for (const ScheduleCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string pattern = c.pattern;
        // The pattern's length sets the number of samples. The first line stands for a simulator's
        // command line and must not be taken for data.
        dir.write("samples.ms", "ms 2 1\n" + repeat(kOneSite, static_cast<int>(pattern.size())));
        dir.write("prop", c.prop);
        std::string expected;
        for (char p : pattern) expected += p == '1' ? kFlipped : kKept;
        // Proportions of 0 and 1 leave nothing to chance, so the expected text does not depend on
        // seed 5.
        const RunResult r = kelvar(dir, "A B 1 1 " + std::to_string(c.nloci) + " samples.ms 5");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
    }
}

TEST(KelvarFileEnd, LastSampleIsPrintedWhateverTheFileEnd) {
    const std::string two = kOneSite + "\n// 1\nsegsites: 2\npositions: .1 .2\n01\n11\n";
    // In the second sample, site 1 counts (0, 1) and falls in cell 1, site 2 counts (1, 1) and
    // falls in cell 3.
    const std::string expected = kKept + "0 1 0 1 \n";
    // The text ends in turn with a line feed, without one, and with extra empty lines, which must
    // not add a spectrum.
    for (const std::string& text : {two, two.substr(0, two.size() - 1), two + "\n\n"}) {
        SCOPED_TRACE(text);
        TempDir dir;
        dir.write("samples.ms", text);
        dir.write("prop", "* 0\n");
        const RunResult r = kelvar(dir, "A B 1 1 2 samples.ms");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected);
    }
}

TEST(KelvarDataErrors, StopWithAMessageAndKeepEarlierSpectra) {
    struct Case {
        const char* name;
        std::string badSample;
        const char* err;
    };
    const std::vector<Case> cases = {
        {"more haplotype lines than nPop1 + nPop2",
         "\n//\nsegsites: 1\npositions: .5\n0\n1\n1\n",
         "Sample 2, line 13: more haplotype lines than nPop1 + nPop2 = 2\n"},
        {"a haplotype line shorter than the first",
         "\n//\nsegsites: 3\npositions: .1 .2 .3\n010\n01\n",
         "Sample 2, line 12: haplotype line of 2 sites is shorter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The good sample after the bad one shows that reading stops at the error: its spectrum
        // must not appear.
        dir.write("samples.ms", kOneSite + c.badSample + kOneSite);
        dir.write("prop", "* 0\n");
        const RunResult r = kelvar(dir, "A B 1 1 1 samples.ms");
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out, kKept);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

struct RealisticCase {
    const char* name;
    std::string generator;  // shell command writing the samples to standard output
    // `samples` is the total over all loci, for example 4 replicates of 2 loci make 8.
    int n1, n2, nloci, samples;
};

TEST(KelvarRealistic, SpectraMatchTheHaplotypeColumns) {
    const std::string make_samples = std::string(SCRIPTS_DIR) + "/make-samples.sh";
    const std::string add_params = std::string(SCRIPTS_DIR) + "/add-params.sh";
    const std::vector<RealisticCase> cases = {
        {"two loci, four replicates", e2e::command(make_samples, "11 4 8:12:6 8:12:2"), 8, 12, 2, 8},
        {"scrm output with its command and seed lines",
         e2e::command(SCRM_EXECUTABLE, "15 6 -t 4 -I 2 5 10 1.0 -seed 3") + " | " +
             e2e::command(add_params, "3"),
         5, 10, 3, 6},
        {"a locus often without segregating sites", e2e::command(make_samples, "5 6 3:4:0.1"), 3, 4,
         1, 6},
    };
    for (const RealisticCase& c : cases) {
        for (const char* prop : {"star prop \n* 0\n", "star prop \n* 1\n"}) {
            SCOPED_TRACE(std::string(c.name) + ", prop " + prop);
            TempDir dir;
            ASSERT_EQ(dir.run(c.generator + " >samples.ms").status, 0);
            dir.write("prop", prop);
            // The proportion's digit is the last character before the final line feed, hence size
            // - 2.
            const bool flip = prop[std::string(prop).size() - 2] == '1';
            const std::string expected = columnSpectra(dir.read("samples.ms"), c.n1, c.n2, flip);
            // Guards the comparison below: if the generator made too few samples, an equally short
            // output could otherwise pass.
            ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), c.samples);
            const RunResult r = kelvar(dir, "A B " + std::to_string(c.n1) + " " +
                                                std::to_string(c.n2) + " " +
                                                std::to_string(c.nloci) + " samples.ms 9");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, expected);
        }
    }
}

// One sample of `sites` sites, one haplotype "000…": a misoriented site counts (1, 0).
// Returns the number of misoriented sites read from the printed spectrum "kept flipped ".
long flippedSites(const TempDir& dir, const std::string& proportion, const std::string& seed) {
    // Replaces "prop" on each call; the caller must already have written samples.ms to `dir`.
    dir.write("prop", "* " + proportion + "\n");
    const RunResult r = kelvar(dir, "A B 1 0 1 samples.ms " + seed);
    EXPECT_EQ(r.status, 0);
    std::istringstream spectrum(r.out);
    // Empty output leaves both at -1, a count that no run can print.
    long kept = -1, flipped = -1;
    spectrum >> kept >> flipped;
    return flipped;
}

TEST(KelvarRandomMisorientation, FractionFollowsTheProportion) {
    const int sites = 20000;
    TempDir dir;
    dir.write("samples.ms", "//\nsegsites: 20000\npositions: x\n" + std::string(sites, '0') + "\n");
    for (double p : {0.3, 0.9, 0.02}) {
        SCOPED_TRACE(p);
        const double fraction = flippedSites(dir, std::to_string(p), "42") / double(sites);
        // The tolerance is four standard deviations of a binomial fraction. For p = 0.3 that is 4
        // * sqrt(0.21 / 20000), about 0.013, so 0.287 to 0.313 passes.
        EXPECT_NEAR(fraction, p, 4 * std::sqrt(p * (1 - p) / sites));
    }
    // The ends are exact: a negative proportion flips no site and 1 flips all of them.
    EXPECT_EQ(flippedSites(dir, "-0.5", "42"), 0);
    EXPECT_EQ(flippedSites(dir, "1", "42"), sites);
}

TEST(KelvarRandomMisorientation, SeedMakesRunsRepeatable) {
    TempDir dir;
    dir.write("samples.ms", "//\nsegsites: 20000\npositions: x\n" + std::string(20000, '0') + "\n");
    const long first = flippedSites(dir, "0.5", "42");
    EXPECT_EQ(flippedSites(dir, "0.5", "42"), first);
    // Only the counts are compared, and different seeds can give equal ones. At p = 0.5 the count
    // spreads by about 71 around 10000, so a tie is unlikely, and with fixed seeds the outcome
    // does not vary between runs.
    EXPECT_NE(flippedSites(dir, "0.5", "43"), first);
}

}  // namespace
