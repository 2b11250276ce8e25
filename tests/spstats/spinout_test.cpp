// Run description and sample reader of spstats on files they accept: what they leave in the
// run description fields and in the rows of each locus. Refused files are covered end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "e2e.h"
#include "ms_blocks.h"
#include "spalloc.h"
#include "spinout.h"

namespace {

struct Conditions {
    std::vector<int> nseqA, nseqB, nsites;
    long ndatasets;
    std::string datafile;
};

Conditions read_conditions(const e2e::TempDir& dir, const std::string& content) {
    dir.write("spinput.txt", content);
    int nloc = 0;
    int *a = nullptr, *b = nullptr, *s = nullptr;
    Conditions c;
    get_initial_conditions(dir.file("spinput.txt").c_str(), &a, &b, &nloc, &s, &c.ndatasets, &c.datafile);
    c.nseqA.assign(a, a + nloc);
    c.nseqB.assign(b, b + nloc);
    c.nsites.assign(s, s + nloc);
    free_int_vector(a);
    free_int_vector(b);
    free_int_vector(s);
    return c;
}

}  // namespace

TEST(GetInitialConditions, AcceptedLayouts) {
    const std::string long_comment(30000, '#');
    struct Case {
        const char* what;
        std::string content;
        std::vector<int> nseqA, nseqB, nsites;
        long ndatasets;
        const char* datafile;
    };
    const Case cases[] = {
        {"two loci, one value a line", "2\n20\n20\n500\n18\n22\n1000\n1000\nsamples.ms\n",
         {20, 18}, {20, 22}, {500, 1000}, 1000, "samples.ms"},
        {"leading blank lines, comments, a real for nloc, further words after the name",
         "\n  \t\n\n2.5 loci\n20 A\n +20\tB\n  500 sites\n1\n1\n1\n7\n  data.ms more words\n",
         {20, 1}, {20, 1}, {500, 1}, 7, "data.ms"},
        {"CRLF line ends, no final line feed", "1\r\n3\r\n4\r\n5\r\n0\r\nx.ms", {3}, {4}, {5}, 0, "x.ms"},
        {"lines after the name change nothing", "1\n3\n4\n5\n2\nx.ms\nnot a number\n\n", {3}, {4}, {5}, 2, "x.ms"},
        {"a line far longer than any buffer, then the next line", "1\n3 " + long_comment + "\n4\n5\n9\nx.ms\n",
         {3}, {4}, {5}, 9, "x.ms"},
        {"a long name and large counts", "1\n300000\n1\n2000000\n50000000000\n" + std::string(3000, 'n') + "\n",
         {300000}, {1}, {2000000}, 50000000000L, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::TempDir dir;
        const Conditions got = read_conditions(dir, c.content);
        EXPECT_EQ(got.nseqA, c.nseqA);
        EXPECT_EQ(got.nseqB, c.nseqB);
        EXPECT_EQ(got.nsites, c.nsites);
        EXPECT_EQ(got.ndatasets, c.ndatasets);
        EXPECT_EQ(got.datafile, c.datafile ? std::string(c.datafile) : std::string(3000, 'n'));
    }
}

namespace {

// The loci of one replicate read one after another as the driver reads them; the rows of each
// locus are copied out before the next is read, since they share the reader's store, which
// starts with stale characters so that a row left unterminated shows.
struct Replicate {
    std::vector<int> nseg;
    std::vector<std::vector<std::string>> seqA, seqB;
    std::vector<std::string> outgroup;
};

std::vector<std::string> copy_rows(char** rows, int n, int nseg) {
    std::vector<std::string> copies;
    for (int j = 0; j < n; ++j) {
        EXPECT_EQ(std::strlen(rows[j]), static_cast<std::size_t>(nseg)) << "row " << j;
        copies.emplace_back(rows[j]);
    }
    return copies;
}

struct Samples {
    std::vector<int> nseqA, nseqB, nsites;
    locus_sample sample;

    Samples(std::vector<int> a, std::vector<int> b, std::vector<int> s)
        : nseqA(std::move(a)), nseqB(std::move(b)), nsites(std::move(s)) {
        char** rows = layout_rows(&sample.store, 1, 1000);
        std::memset(rows[0], 'x', 1000);
    }
    ~Samples() { free_row_store(&sample.store); }
    Replicate read(line_reader* in, long i) {
        Replicate r;
        float reference = 0.0f;
        for (std::size_t l = 0; l < nsites.size(); ++l) {
            get_locus(in, i, static_cast<int>(l), nseqA[l], nseqB[l], nsites[l], &reference,
                      &sample);
            r.nseg.push_back(sample.nseg);
            r.seqA.push_back(copy_rows(sample.seqA, nseqA[l], sample.nseg));
            r.seqB.push_back(copy_rows(sample.seqB, nseqB[l], sample.nseg));
            r.outgroup.push_back(copy_rows(&sample.outgroup, 1, sample.nseg)[0]);
        }
        return r;
    }
};

std::string zeros(int n) { return std::string(static_cast<std::size_t>(n), '0'); }

}  // namespace

TEST(GetLocus, HandMadeBlocksFillRowsWithTheirLinesFirstSites) {
    e2e::TempDir dir;
    // Locus 0: 2 + 1 sequences of 6 sites; locus 1: 3 + 2 sequences of 100 sites.
    dir.write("samples.ms",
              "ms 5 2 -t 5\n12345\n\n"
              "//x 1 2 3 4 5 6 7 8 9 10 11 12\n"  // not a block: first word is not "//"
              "// 1 10.0 0.5 2 0 0 1.0 0.1 0.2 0.3 0.4 1.5\n"
              "segsites: 3\npositions: 0.1 0.5 0.9\n101\n011\n110\n"
              "\n// 2 10.0 0.5 2 0 0 1.0 0.1 0.2 0.3 0.4 1.50000001\n"  // equal as a float
              "segsites: 0\n"
              "\r\n// 3 10.0 0.5 2 0 0 1.0 0.1 0.2 0.3 0.4 2\r\n"
              "segsites:    2\r\npositions: 0.2 0.4\r\n10\r\n01\r\n11\r\n"
              "// 4 10.0 0.5 2 0 0 1.0 0.1 0.2 0.3 0.4 2 extra values 13 14\n"
              "segsites: 120\npositions: ...\n" +
                  std::string(120, '1') + "\n" + std::string(100, '0') + std::string(20, '1') + "\n" +
                  std::string(110, '1') + "\n" + std::string(100, '1') + "\n" + zeros(105));
    Samples s({2, 3}, {1, 2}, {6, 100});
    line_reader in;
    ASSERT_TRUE(open_line_reader(&in, dir.file("samples.ms").c_str()));

    Replicate r = s.read(&in, 0);
    using rows = std::vector<std::string>;
    EXPECT_EQ(r.nseg, (std::vector<int>{3, 0}));
    EXPECT_EQ(r.seqA[0], (rows{"101", "011"}));
    EXPECT_EQ(r.seqB[0], (rows{"110"}));
    EXPECT_EQ(r.outgroup[0], "000");
    EXPECT_EQ(r.seqA[1], (rows{"", "", ""}));  // no segregating site: empty rows
    EXPECT_EQ(r.seqB[1], (rows{"", ""}));
    EXPECT_EQ(r.outgroup[1], "");

    r = s.read(&in, 1);
    EXPECT_EQ(r.nseg, (std::vector<int>{2, 100}));
    EXPECT_EQ(r.seqA[0], (rows{"10", "01"}));  // the carriage return is not a site
    EXPECT_EQ(r.seqB[0], (rows{"11"}));
    // S of 120 at 100 sites: the first 100 of each line
    EXPECT_EQ(r.seqA[1], (rows{std::string(100, '1'), zeros(100), std::string(100, '1')}));
    // the last row without a line feed
    EXPECT_EQ(r.seqB[1], (rows{std::string(100, '1'), zeros(100)}));
    EXPECT_EQ(r.outgroup[1], zeros(100));
    close_line_reader(&in);
}

TEST(GetLocus, RealisticSamplesWithPositionsLinesOfTensOfThousandsOfCharacters) {
    e2e::TempDir dir;
    // Four blocks of 4 + 4 sequences with a few thousand segregating sites each: two replicates
    // of two loci. Locus 0 has room for every site (more than 9999), locus 1 keeps 2000.
    const e2e::RunResult made =
        dir.run(e2e::command(SCRM_EXECUTABLE, "8 4 -t 400 -I 2 4 4 1 -seed 11") + " | " +
                e2e::command(std::string(SCRIPTS_DIR) + "/add-params.sh", "2 > samples.ms"));
    ASSERT_EQ(made.status, 0) << made.err;

    // The expected rows, taken from the file by a plain reading of its blocks.
    const std::vector<ms::Block> blocks = ms::read_blocks(dir.read("samples.ms"), {8});
    ASSERT_EQ(blocks.size(), 4u);
    for (const ms::Block& block : blocks) EXPECT_GT(block.positions.size(), 10000u);

    Samples s({4, 4}, {4, 4}, {12000, 2000});
    line_reader in;
    ASSERT_TRUE(open_line_reader(&in, dir.file("samples.ms").c_str()));
    for (long i = 0; i < 2; ++i) {
        const Replicate r = s.read(&in, i);
        for (std::size_t l = 0; l < 2; ++l) {
            const auto& block = blocks[static_cast<std::size_t>(2 * i) + l].haplotypes;
            const int S = static_cast<int>(block[0].size());
            ASSERT_LT(S, 12000);
            ASSERT_EQ(r.nseg[l], std::min(S, s.nsites[l])) << "replicate " << i << " locus " << l;
            for (std::size_t j = 0; j < 8; ++j) {
                const std::string expected =
                    block[j].substr(0, static_cast<std::size_t>(r.nseg[l]));
                const std::string& row = j < 4 ? r.seqA[l][j] : r.seqB[l][j - 4];
                EXPECT_EQ(row, expected) << "replicate " << i << " locus " << l << " haplotype " << j;
            }
        }
    }
    close_line_reader(&in);
}

TEST(ConvertParameters, CountsAndLastValueAsTheScanPatternGivesThem) {
    // Each line is checked against the conversion pattern itself.
    const char* const lines[] = {
        "1 10.0 0.5 2 0 0 1.0 0.1 0.2 0.3 0.4 7\n",
        "1 10.0 0.5 2 0 0 1.0 0.1 0.2 0.3 0.4\n",             // eleven values
        "1 10.0 0.5 2 0 0 1.0 0.1 0.2 0.3 0.4 1.5 13 14\n",   // more than twelve
        "1.5 0.5 2 0 0 1.0 0.1 0.2 0.3 0.4 9\n",              // an integer runs into a real
        "  -3\t+2e3   -1.5E-2 4 5 6 nan inf -inf 1e50 0x1p3 .25\r\n",
        "1 2 3 4.5 6 7 8 9 10 11 12 13\n",                    // a real where an integer stands
        "1 2 3 x 5 6 7 8 9 10 11 12\n",
        "1 2 3 4 5 6 7 8 9 10 11 -\n",
        "1 2 3 4 5 6 7 8 9 10 11 1e\n",                       // partial forms of a real
        "1 2 3 4 5 6 7 8 9 10 11 0x\n",
        "1 2 3 4 5 6 7 8 9 10 11 infin\n",
        "1 2 3 4 5 6 7 8 9 10 1e 5\n",
        "\n",
        "",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        int i[4];
        float f[8];
        const int expected = std::sscanf(line, "%d %f %f %d %d %d %f %f %f %f %f %f", &i[0], &f[0], &f[1],
                                         &i[1], &i[2], &i[3], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7]);
        float last = -1.0f;
        const int got = convert_parameters(line, &last);
        EXPECT_EQ(got, expected < 0 ? 0 : expected);
        if (expected == 12) {
            EXPECT_EQ(std::memcmp(&last, &f[7], sizeof last), 0);
        }
    }
}

TEST(GetLocus, RowsAreTheLinesFirstSitesWhenTheSitesOfALocusShrinkAndGrow) {
    // One locus of 2 + 1 sequences of 8 sites, read five times into the same store: each row
    // must be its line's first sites, whatever the replicate before left in the store.
    struct Block {
        int s;
        std::vector<std::string> lines;
    };
    const Block blocks[] = {
        {5, {"11111", "10101", "01110"}},
        {0, {}},
        {2, {"11", "01", "10"}},
        {9, {"111111111", "000000011", "101010101"}},
        {1, {"1", "0", "1"}},
    };
    std::string file;
    for (std::size_t r = 0; r < sizeof blocks / sizeof blocks[0]; ++r) {
        file += "\n// 1 1 1 1 1 1 1 1 1 1 1 " + std::to_string(r) + "\nsegsites: " + std::to_string(blocks[r].s) + "\n";
        if (blocks[r].s > 0) file += "positions: ...\n";
        for (const std::string& line : blocks[r].lines) file += line + "\n";
    }
    e2e::TempDir dir;
    dir.write("samples.ms", file);
    Samples s({2}, {1}, {8});
    line_reader in;
    ASSERT_TRUE(open_line_reader(&in, dir.file("samples.ms").c_str()));
    for (std::size_t r = 0; r < sizeof blocks / sizeof blocks[0]; ++r) {
        SCOPED_TRACE(r);
        const Replicate got = s.read(&in, static_cast<long>(r));
        const int nseg = std::min(blocks[r].s, 8);
        EXPECT_EQ(got.nseg[0], nseg);
        auto row = [&](std::size_t j) {
            return blocks[r].s == 0 ? std::string() : blocks[r].lines[j].substr(0, 8);
        };
        EXPECT_EQ(got.seqA[0], (std::vector<std::string>{row(0), row(1)}));
        EXPECT_EQ(got.seqB[0], (std::vector<std::string>{row(2)}));
        EXPECT_EQ(got.outgroup[0], zeros(nseg));
    }
    close_line_reader(&in);
}
