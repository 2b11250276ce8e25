// Locus table: word conversions, which line fills which list, comments, and unreadable files.
#include "locus_table.h"

#include "e2e.h"

#include <gtest/gtest.h>

#include <sstream>

using vorlin::locusdata;

// The narrowing to float happens after strtod has read the word as a double, so the expected value
// for "0.1" is built from 0.1f, while 1000, -3.25 and 2500 fit a float exactly and come back
// unchanged.
TEST(LocusTableConversions, DecimalWordsAreRoundedToSinglePrecision) {
    struct Case { const char* word; double expected; };
    const Case cases[] = {
        {"0.1", static_cast<double>(0.1f)},  // not the double nearest to 0.1
        {"1000", 1000},
        {"-3.25", -3.25},
        {"2.5e3x", 2500},  // leading number taken, the rest dropped
        {"abc", 0},
        {"1e-50", 0},  // below single precision
    };
    for (const Case& c : cases) EXPECT_EQ(vorlin::decimal_value(c.word), c.expected) << c.word;
    // Fails if the narrowing is ever dropped: 0.1f widens to about 0.10000000149, which is not the
    // double 0.1.
    EXPECT_NE(vorlin::decimal_value("0.1"), 0.1);
}

// Base ten is fixed, so "012" is 12 rather than octal 10, and "0x1A" stops at the x and gives 0.
// "-1" is parsed as a signed value first and wraps to 4294967295 in the cast to 32 bits.
TEST(LocusTableConversions, IntegerWordsAreBaseTenAndWrapToUnsigned) {
    struct Case { const char* word; std::uint32_t expected; };
    const Case cases[] = {
        {"20", 20}, {"3.5", 3}, {"012", 12}, {"0x1A", 0}, {"12abc", 12},
        {"x", 0}, {"-1", 4294967295u}, {"+7", 7},
    };
    for (const Case& c : cases) EXPECT_EQ(vorlin::integer_value(c.word), c.expected) << c.word;
}

TEST(LocusTableLines, EachLineFillsItsListAndHashWordsEndTheLine) {
    std::istringstream in(
        "5 6 7\n"              // line 0: a header, ignored even though it holds numbers
        "1000 800 #x 9\n"      // a word starting with # ends the line
        "10\t12 \r\n"          // tabs and a carriage return are white space
        "15 a#b 17\n"          // a # inside a word is no comment
        "0.1 2\n"
        "0 1.5\n"
        "99 98\n");            // line 6 and later: ignored
    const locusdata t = vorlin::parse_locus_table(in);
    EXPECT_EQ(t.lengths, (std::vector<double>{1000, 800}));
    EXPECT_EQ(t.nsam_sp1, (std::vector<std::uint32_t>{10, 12}));
    // "a#b" reaches integer_value like any other word, has no leading digits and is stored as 0,
    // so 17 keeps its third place. The list ends up longer than nsam_sp1, which the parser accepts
    // without comparing lengths.
    EXPECT_EQ(t.nsam_sp2, (std::vector<std::uint32_t>{15, 0, 17}));
    EXPECT_EQ(t.theta, (std::vector<double>{static_cast<float>(0.1), 2}));
    EXPECT_EQ(t.rho, (std::vector<double>{0, 1.5}));
}

TEST(LocusTableLines, CommentAndEmptyLinesStillCount) {
    std::istringstream in("header\n# lengths left out\n\n3 4\n0.5\n1\n");
    const locusdata t = vorlin::parse_locus_table(in);
    EXPECT_TRUE(t.lengths.empty());
    EXPECT_TRUE(t.nsam_sp1.empty());
    EXPECT_EQ(t.nsam_sp2, (std::vector<std::uint32_t>{3, 4}));
    EXPECT_EQ(t.theta, (std::vector<double>{0.5}));
    EXPECT_EQ(t.rho, (std::vector<double>{1}));
}

TEST(LocusTableLines, EmptyOrHeaderOnlyTablesGiveEmptyLists) {
    for (const char* text : {"", "header only\n", "header only"}) {
        std::istringstream in(text);
        const locusdata t = vorlin::parse_locus_table(in);
        EXPECT_TRUE(t.lengths.empty() && t.theta.empty() && t.rho.empty() && t.nsam_sp1.empty() &&
                    t.nsam_sp2.empty())
            << text;
    }
}

TEST(LocusTableLines, LastLineWithoutLineFeedIsRead) {
    std::istringstream last_line_unended("header\n1 2");
    EXPECT_EQ(vorlin::parse_locus_table(last_line_unended).lengths, (std::vector<double>{1, 2}));
}

TEST(LocusTableFile, ReadsAFileAndRefusesMissingOrDirectoryPaths) {
    e2e::TempDir dir;
    dir.write("bpfile", "h\n1000\n10\n12\n0.1\n0\n");
    locusdata t;
    ASSERT_TRUE(vorlin::read_locus_table(dir.file("bpfile"), t));
    EXPECT_EQ(t.lengths, (std::vector<double>{1000}));
    EXPECT_EQ(t.nsam_sp2, (std::vector<std::uint32_t>{12}));

    EXPECT_FALSE(vorlin::read_locus_table(dir.file("missing"), t));
    EXPECT_FALSE(vorlin::read_locus_table(dir.file("no/such/dir/bpfile"), t));
    // On Linux a directory can be opened as an ifstream and fails only at the first read, so this
    // case depends on the check of file.bad() after parsing; the two paths above already fail at
    // the open.
    EXPECT_FALSE(vorlin::read_locus_table(dir.path(), t));
}
