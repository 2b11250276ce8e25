// Unit tests of the sample line parser: reading rules, misorientation draws, spectrum printing.
#include "parser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Standard output (the descriptor the spectra are written to) sent to a temporary file while
// the object lives.
class StdoutCapture {
public:
    // The members are initialized in declaration order, file_ and then saved_, so the duplicate of
    // the real output exists before dup2 replaces descriptor 1.
    StdoutCapture() : file_(std::tmpfile()), saved_(::dup(STDOUT_FILENO)) {
        // Text still waiting in the stdio buffer belongs to the real output; without this flush it
        // would be written to the temporary file later.
        std::fflush(stdout);
        ::dup2(::fileno(file_), STDOUT_FILENO);
    }
    // Descriptor 1 gets its old target back before the duplicate is closed. Closing the temporary
    // file also deletes it.
    ~StdoutCapture() {
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        std::fclose(file_);
    }
    // A copy would restore and close the same descriptor and file a second time.
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written so far; the next call returns only what follows.
    std::string take() {
        std::string text;
        // After dup2, descriptor 1 and file_ share one file offset, so this moves the place where
        // standard output writes as well. Reading to the end and rewinding again leaves it at 0.
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
        std::rewind(file_);
        // The offset must already be 0 here: truncating alone would leave the next write at its
        // old position, with null bytes filling the gap before it.
        if (::ftruncate(::fileno(file_), 0) != 0) ADD_FAILURE() << "cannot empty the capture";
        return text;
    }

private:
    // Owned temporary file; its offset is shared with standard output during the capture.
    std::FILE* file_;
    // Duplicate of the original standard output, needed to undo the redirection.
    int saved_;
};

// Resets the process-wide parser state and captures standard output.
class Parser : public ::testing::Test {
protected:
    void SetUp() override { reset(); }

    // Back to the state of a fresh process, with nothing printed.
    void reset() {
        // The parser state outlives each test and each table case, so it is cleared here, and
        // output left from earlier parsing is then discarded.
        resetParser();
        capture_.take();
    }

    // Feeds lines only and does not signal the end of input: a sample is closed by an empty line
    // in the list or by a separate call to closeLastSample.
    void feed(const Lines& lines, std::int32_t nPop1, std::int32_t nPop2, double proportion) {
        for (const std::string& line : lines) parseLine(line, nPop1, nPop2, proportion);
    }
    std::string printed() { return capture_.take(); }

private:
    StdoutCapture capture_;
};

// One input with the exact text it must print. The expected text lists (nPop1 + 1) * (nPop2 + 1)
// cells row by row, cell (c1, c2) at index c1 * (nPop2 + 1) + c2, each followed by a space.
struct ParseCase {
    const char* name;
    std::int32_t nPop1, nPop2;
    double proportion;
    Lines lines;
    const char* expected;
};

TEST_F(Parser, ReadingRules) {
    const std::vector<ParseCase> cases = {
        {"lines before the first header are ignored, even 0/1 ones", 1, 1, 0.0,
         {"01", "1 2", "", "//", "segsites: 2", "positions: .1 .2", "01", "11", ""},
         "0 1 0 1 \n"},
        {"sample without segregating sites", 2, 1, 0.0, {"//", "segsites: 0", ""},
         "0 0 0 0 0 0 \n"},
        {"nPop1 = nPop2 = 0", 0, 0, 0.0, {"//", "segsites: 0", ""}, "0 \n"},
        {"nPop1 = 0: every line counts for population 2", 0, 2, 0.0,
         {"//", "segsites: 2", "positions: .1 .2", "10", "11", ""}, "0 1 1 \n"},
        {"blank-only and carriage-return-only lines do not close a sample", 1, 1, 0.0,
         {"//", "segsites: 1", "positions: .5", "1", " ", "\r", "0", ""}, "0 0 1 0 \n"},
        {"two headers without an empty line make one sample", 1, 1, 0.0,
         {"//", "segsites: 1", "positions: .5", "1", "//", "segsites: 1", "positions: .5", "1",
          ""},
         "0 0 0 1 \n"},
        {"a header may hold // after other text", 1, 1, 0.0,
         {"text // 1 2", "segsites: 1", "positions: .5", "1", "0", ""}, "0 0 1 0 \n"},
        {"characters beyond the first line's length are ignored", 1, 1, 0.0,
         {"//", "segsites: 2", "positions: .1 .2", "10", "111", ""}, "0 1 0 1 \n"},
        {"other characters are not derived at kept sites", 1, 1, 0.0,
         {"//", "segsites: 3", "positions: .1 .2 .3", "1x1", "0?0", ""}, "1 0 2 0 \n"},
        {"other characters become derived at misoriented sites", 1, 1, 1.0,
         {"//", "segsites: 3", "positions: .1 .2 .3", "1x1", "0?0", ""}, "0 2 0 1 \n"},
        {"a kept site (1, 0)", 2, 1, 0.0,
         {"//", "segsites: 1", "positions: .5", "1", "0", "0", ""}, "0 0 1 0 0 0 \n"},
        {"a misoriented site becomes (m1 - c1, m2 - c2)", 2, 1, 1.0,
         {"//", "segsites: 1", "positions: .5", "1", "0", "0", ""}, "0 0 0 1 0 0 \n"},
        {"each sample has its own spectrum and length", 1, 1, 0.0,
         {"//", "segsites: 1", "positions: .5", "1", "0", "", "//", "segsites: 2",
          "positions: .1 .2", "01", "11", ""},
         "0 0 1 0 \n0 1 0 1 \n"},
        {"empty lines outside a sample print nothing", 1, 1, 0.0, {"", "", "0", ""}, ""},
        {"a line that is not a haplotype line ends the counting until the next header", 1, 1, 0.0,
         {"//", "segsites: 1", "positions: .5", "1", "0", "scrm 2 1", "1", "", "//",
          "segsites: 1", "positions: .5", "0", "1", ""},
         "0 0 1 0 \n0 1 0 0 \n"},
        {"after segsites: 0 nothing is counted until the next header", 1, 1, 0.0,
         {"//", "segsites: 0", "10", "", "//", "segsites: 1", "positions: .5", "1", "1", ""},
         "0 0 0 0 \n0 0 0 1 \n"},
        {"segsites: 00 also gives no sites", 1, 1, 0.0, {"//", "segsites:  00", "1", ""},
         "0 0 0 0 \n"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases run in one fixture object, so SetUp alone would not separate them.
        reset();
        feed(c.lines, c.nPop1, c.nPop2, c.proportion);
        EXPECT_EQ(printed(), c.expected);
        // Each list ends with an empty line, so no sample may be left open.
        EXPECT_FALSE(insideSite);
    }
}

// An input that must raise an error. The message is searched for inside the error text, so it may
// be only a part of it.
struct ErrorCase {
    const char* name;
    std::int32_t nPop1, nPop2;
    Lines lines;
    const char* message;
    const char* before = "";  // spectra printed before the refusal
};

TEST_F(Parser, RefusesCountsOutOfRangeShortLinesAndShortSamples) {
    const std::vector<ErrorCase> cases = {
        // Counted from the lines present, these samples would give a spectrum of other sizes.
        {"fewer lines than nPop1 + nPop2 before the empty line", 2, 2,
         {"//", "segsites: 1", "positions: .5", "1", "0", "0", "0", "", "//", "segsites: 1",
          "positions: .5", "1", "1", ""},
         "Sample 2 is incomplete at the empty line that ends it (line 14): 2 of 4 haplotype lines",
         "0 0 0 1 0 0 0 0 0 \n"},
        {"a short sample misoriented", 2, 2,
         {"//", "segsites: 1", "positions: .5", "1", "0", "1", ""},
         "Sample 1 is incomplete at the empty line that ends it (line 7): 3 of 4 haplotype lines"},
        {"counting stopped by another line before the lines due", 1, 1,
         {"//", "segsites: 1", "positions: .5", "1", "scrm 2 1", "1", ""},
         "Sample 1 is incomplete at the empty line that ends it (line 7): 1 of 2 haplotype lines"},
        {"no haplotype line at all", 1, 1, {"//", "segsites: 2", "positions: .1 .2", ""},
         "Sample 1 is incomplete at the empty line that ends it (line 4): 0 of 2 haplotype lines"},
        {"no positions line", 1, 1, {"//", "segsites: 2", "10", "01", ""},
         "Sample 1 is incomplete at the empty line that ends it (line 5): no \"positions:\" line"},
        {"no segsites line", 1, 1, {"//", "10", "01", ""},
         "Sample 1 is incomplete at the empty line that ends it (line 4): no \"segsites:\" line"},
        // Counted for population 2, the third line would move the site to a wrong cell that
        // still lies inside the 2 x 2 table.
        {"more lines than nPop1 + nPop2", 1, 1,
         {"//", "segsites: 1", "positions: .5", "0", "1", "1", ""},
         "Sample 1, line 6: more haplotype lines than nPop1 + nPop2 = 2"},
        {"a haplotype line with nPop1 = nPop2 = 0", 0, 0,
         {"//", "segsites: 1", "positions: .5", "0", ""},
         "Sample 1, line 4: more haplotype lines than nPop1 + nPop2 = 0"},
        {"a second header without an empty line adds more lines than due", 1, 1,
         {"//", "segsites: 1", "positions: .5", "1", "0", "//", "segsites: 1", "positions: .5",
          "1", "0", ""},
         "Sample 1, line 9: more haplotype lines than nPop1 + nPop2 = 2"},
        {"a line shorter than the first of its sample", 1, 1,
         {"", "//", "segsites: 1", "positions: .5", "1", "0", "", "//", "segsites: 3",
          "positions: .1 .2 .3", "101", "10"},
         "Sample 2, line 12: haplotype line of 2 sites is shorter than the first line of its "
         "sample (3 sites)",
         "0 0 1 0 \n"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        try {
            feed(c.lines, c.nPop1, c.nPop2, 0.0);
            // Reached only when feed returns normally, which means the input was accepted.
            ADD_FAILURE() << "no error raised";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        // Complete samples before the bad one keep their spectra, and the refused sample prints
        // nothing, not even part of a row.
        EXPECT_EQ(printed(), c.before);
    }
}

// Input that stops without further lines, run with one haplotype per population. Exactly one of
// the two outcomes applies: a null expected text selects the refusal.
struct EndCase {
    const char* name;
    Lines lines;
    const char* expected;  // printed spectrum, or nullptr when the sample is refused
    const char* message;   // the refusal
};

TEST_F(Parser, LastSampleAtTheEndOfTheFile) {
    const std::vector<EndCase> cases = {
        {"complete", {"//", "segsites: 1", "positions: .5", "1", "0"}, "0 0 1 0 \n", ""},
        {"no sites", {"//", "segsites: 0"}, "0 0 0 0 \n", ""},
        {"already closed", {"//", "segsites: 1", "positions: .5", "1", "0", ""}, "0 0 1 0 \n", ""},
        {"nothing open", {"ms 2 1", "1 2 3"}, "", ""},
        {"no segsites line", {"", "//", "segsites: 0", "", "// 1 2"}, nullptr,
         "Sample 2 is incomplete at the end of the file: no \"segsites:\" line"},
        {"no positions line", {"//", "segsites: 2"}, nullptr,
         "Sample 1 is incomplete at the end of the file: no \"positions:\" line"},
        {"too few haplotype lines", {"//", "segsites: 1", "positions: .5", "1"}, nullptr,
         "Sample 1 is incomplete at the end of the file: 1 of 2 haplotype lines"},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        feed(c.lines, 1, 1, 0.0);
        // Output from feeding is taken out first, so that the check in the handler sees only what
        // closeLastSample printed. In the "already closed" case the whole spectrum is in this part
        // and the call must add nothing.
        const std::string before = printed();
        try {
            closeLastSample(1, 1);
            EXPECT_EQ(before + printed(), c.expected ? c.expected : "(refused)");
        } catch (const std::runtime_error& error) {
            // Fails when an error is raised for a case that expects a spectrum.
            EXPECT_EQ(c.expected, nullptr);
            EXPECT_EQ(std::string(error.what()), c.message);
            EXPECT_EQ(printed(), "");
        }
        // Checked only for accepted cases; a refused sample may leave the flag set.
        EXPECT_FALSE(insideSite && c.expected);
    }
}

// Two haplotype lines, all 0 and then all 1. With one line per population every site has counts
// (0, 1), so 5 unflipped sites print as "0 5 0 0".
Lines sampleOf(int sites) {
    return {"//", "segsites: " + std::to_string(sites), "positions: x", std::string(sites, '0'),
            std::string(sites, '1'), ""};
}

// The misorientation rule on one draw: rand() scaled in single precision, compared in double.
int flipped(int r, double proportion) {
    // The factor is 2 to the power -31, so the product is exact and only the conversion to float
    // rounds. The largest 31-bit draw, 2147483647, rounds up to 2147483648 and gives exactly 1.0.
    const float u = static_cast<float>(r) * (1.0f / 2147483648.0f);
    // The comparison includes equality, so proportion 1.0 flips every site even when u is 1.0. A
    // negative proportion flips none, because u is at least 0.
    return proportion >= static_cast<double>(u) ? 1 : 0;
}

TEST_F(Parser, ZeroProportionDrawsNoRandomNumber) {
    std::srand(7);
    const int first = std::rand();
    std::srand(7);
    feed(sampleOf(5), 1, 1, 0.0);
    // Had feed taken a number, the generator would now return a later one than the first.
    EXPECT_EQ(std::rand(), first);
    EXPECT_EQ(PropSite, std::vector<std::int32_t>(5, 0));
    EXPECT_EQ(printed(), "0 5 0 0 \n");
}

TEST_F(Parser, OtherProportionsDrawOneNumberPerSiteAndSample) {
    const int sites = 40;
    // The value -0.5 can flip no site but must still use up its draws; only a proportion of 0
    // skips them.
    for (double proportion : {0.5, -0.5, 1.0, 0.05}) {
        SCOPED_TRACE(proportion);
        std::srand(11);
        // One draw for each site of both samples, plus the one that must come next afterwards.
        std::vector<int> draws(2 * sites + 1);
        for (int& r : draws) r = std::rand();
        std::srand(11);
        feed(sampleOf(sites), 1, 1, proportion);
        feed(sampleOf(sites), 1, 1, proportion);
        EXPECT_EQ(std::rand(), draws[2 * sites]);  // exactly `sites` draws per sample
        // PropSite is read after the second sample, so its entries match the second block of
        // draws, from index 40 to 79.
        for (int i = 0; i < sites; ++i) EXPECT_EQ(PropSite[i], flipped(draws[sites + i], proportion));
    }
}

TEST_F(Parser, DrawIsScaledInSinglePrecision) {
    // Find a draw whose single-precision value differs from its exact value, and put the
    // proportion between the two: the outcome then depends on the precision of the scaling.
    unsigned seed = 1;
    int r = 0;
    for (;; ++seed) {
        std::srand(seed);
        r = std::rand();
        // A float keeps 24 significant bits, so many draws above 2 to the power 24 change when
        // converted. A double holds every int exactly, which makes this comparison show the
        // rounding alone.
        if (static_cast<double>(static_cast<float>(r)) != static_cast<double>(r)) break;
    }
    const double single = static_cast<double>(static_cast<float>(r) * (1.0f / 2147483648.0f));
    const double exact = r / 2147483648.0;
    // The smaller value separates the two scalings. If single is the smaller, the float rule flips
    // the site (equal values flip) and exact scaling would not; if exact is the smaller, it is the
    // other way round.
    const double proportion = std::min(single, exact);
    std::srand(seed);
    feed(sampleOf(1), 1, 1, proportion);
    EXPECT_EQ(PropSite[0], single <= exact ? 1 : 0);
    // A proportion equal to the scaled draw misorients the site.
    reset();
    // The same seed repeats the draw r, for which single is the scaled value.
    std::srand(seed);
    feed(sampleOf(1), 1, 1, single);
    EXPECT_EQ(PropSite[0], 1);
}

// With sizes 1 and 2 the table has 2 x 3 cells, so the value 3 at index 3 is cell (1, 0). Sizes 0
// and 0 leave a single cell.
TEST(Printjsfs, WritesCellsRowMajorEachFollowedByASpace) {
    StdoutCapture capture;
    const std::int32_t nPop1 = 1, nPop2 = 2;
    printjsfs({0, 5, 1, 3, 2, 0}, nPop1, nPop2);
    printjsfs({12}, 0, 0);
    // The smallest 32-bit value is written as a difference because 2147483648 does not fit in an
    // int before the minus sign is applied.
    printjsfs({9, 10, 2147483647, -2147483647 - 1}, 1, 1);
    EXPECT_EQ(capture.take(), "0 5 1 3 2 0 \n12 \n9 10 2147483647 -2147483648 \n");
}

}  // namespace
