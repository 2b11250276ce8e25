// End-to-end runs of spstats on sample files as simulators and studies produce them: trees and
// segment lines, more sequences than the run description gives, gzip-compressed files, files
// of other compressors, and files read through standard input. Each faulty input stands next to the same input without
// the fault, whose table must stay what it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "e2e.h"

namespace {

const std::string kHeaderStart = "\ndataset\tbialsites_avg\t";

e2e::RunResult spstats(const e2e::TempDir& dir, const std::string& args = "") {
    return dir.run(e2e::quote(PROGRAM_BIN) + (args.empty() ? "" : " " + args));
}

// Runs a shell command in dir that must succeed.
void shell(const e2e::TempDir& dir, const std::string& command) {
    const e2e::RunResult r = dir.run(command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
}

std::string scrm(const std::string& args) { return e2e::quote(SCRM_EXECUTABLE) + " " + args; }
std::string add_params(int nloc) {
    return e2e::quote(std::string(SCRIPTS_DIR) + "/add-params.sh") + " " + std::to_string(nloc);
}

// A run description of nloc loci of nA + nB sequences and nsites sites.
std::string conditions(int nloc, int nA, int nB, int nsites, int ndatasets, const std::string& file) {
    std::string text = std::to_string(nloc) + "\n";
    for (int l = 0; l < nloc; ++l)
        text += std::to_string(nA) + "\n" + std::to_string(nB) + "\n" + std::to_string(nsites) + "\n";
    return text + std::to_string(ndatasets) + "\n" + file + "\n";
}

// The table spstats writes for the given run description, with status 0.
std::string table_of(const e2e::TempDir& dir, const std::string& description) {
    dir.write("spinput.txt", description);
    const e2e::RunResult r = spstats(dir);
    EXPECT_EQ(r.status, 0) << r.out;
    return dir.read("ABCstat.txt");
}

// The data rows of a table, each with its leading line feed.
std::string rows_of(const std::string& table) {
    const std::size_t first = table.find('\n', 1);
    return first == std::string::npos ? "" : table.substr(first);
}

}  // namespace

TEST(SpstatsSamples, TreesAndSegmentLinesGiveTheTableOfTheSameFileWithout) {
    // Recombining loci, so that most blocks carry several trees and "time:" lines. Seed 50
    // once gave bialsites 0 instead of 58 at its single locus.
    struct Case {
        const char* options;
        int seed;
        int nloc;
    };
    const Case cases[] = {{"-T", 50, 1}, {"-L", 50, 1}, {"-T -L", 50, 1}, {"-T", 7, 3}, {"-L", 8, 3}, {"-T -L", 9, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " seed " + std::to_string(c.seed));
        e2e::TempDir dir;
        shell(dir, scrm("20 " + std::to_string(6 * c.nloc) + " -t 10 -r 8 1000 -I 2 10 10 1 " + c.options +
                        " -seed " + std::to_string(c.seed)) +
                       " | " + add_params(c.nloc) + " > trees.ms");
        shell(dir, "grep -v -e '^(' -e '^\\[' -e '^time:' trees.ms > plain.ms");
        ASSERT_NE(dir.read("trees.ms"), dir.read("plain.ms"));
        const std::string with = table_of(dir, conditions(c.nloc, 10, 10, 1000, 6, "trees.ms"));
        const std::string without = table_of(dir, conditions(c.nloc, 10, 10, 1000, 6, "plain.ms"));
        EXPECT_EQ(with, without);
        EXPECT_EQ(rows_of(without).find("\n0\t0.000\t"), std::string::npos);  // sites were counted
    }
}

TEST(SpstatsSamples, MoreSequencesThanTheRunDescriptionAreRefused) {
    // Two loci of 12 + 12 sequences in the file. Read as 12 + 12 they give a table; as 10 + 10,
    // or with one species short, the first block's 25th line is one more haplotype line.
    e2e::TempDir dir;
    shell(dir, scrm("24 8 -t 8 -I 2 12 12 1 -seed 3") + " | " + add_params(2) + " > samples.ms");
    const std::string good = table_of(dir, conditions(2, 12, 12, 200, 4, "samples.ms"));
    EXPECT_EQ(std::count(good.begin(), good.end(), '\n'), 5);
    struct Case {
        int nA, nB;
    };
    for (const Case c : {Case{10, 10}, Case{12, 11}, Case{1, 1}}) {
        SCOPED_TRACE(std::to_string(c.nA) + " + " + std::to_string(c.nB));
        dir.write("spinput.txt", conditions(2, c.nA, c.nB, 200, 4, "samples.ms"));
        const e2e::RunResult r = spstats(dir);
        EXPECT_EQ(r.status, 1);
        const std::string message = "error in reading dataset 0 : locus 0 has more haplotype lines than the " +
                                    std::to_string(c.nA) + " sequences of species A and " +
                                    std::to_string(c.nB) + " of species B of the run description ";
        EXPECT_NE(r.out.find(message + "Dataset 0 Line: "), std::string::npos) << r.out;
        EXPECT_EQ(dir.read("ABCstat.txt").find("\n0\t"), std::string::npos);
    }
}

TEST(SpstatsSamples, ExtraHaplotypeLineInALaterReplicateKeepsTheEarlierRows) {
    // One locus of 2 + 2 sequences; replicate 2 has a fifth haplotype line. What follows the
    // other blocks (an empty line, a command line, a seed line, a "//" line) is no haplotype.
    auto block = [](int r, const std::string& rows) {
        return "// 1 1.0 0.5 1 0 0 1.0 0.1 0.2 0.3 0.4 " + std::to_string(r) + "\nsegsites: 3\npositions: 1 2 3\n" + rows;
    };
    const std::string rows = "110\n011\n000\n101\n";
    const std::string head = "scrm 4 3 -t 2\n101 202 303\n\n" + block(0, rows) + "\n" + block(1, rows) +
                             "scrm 4 3 -t 2\n112 1 1\n" + block(2, rows);
    e2e::TempDir dir;
    dir.write("samples.ms", head + "\n");
    const std::string good = table_of(dir, conditions(1, 2, 2, 3, 3, "samples.ms"));
    dir.write("samples.ms", head + "111\n");
    const e2e::RunResult r = spstats(dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("error in reading dataset 2 : locus 0 has more haplotype lines than the 2 sequences "
                         "of species A and 2 of species B of the run description Dataset 2 Line: 111\n"),
              std::string::npos)
        << r.out;
    const std::size_t two = good.find("\n2\t");
    ASSERT_NE(two, std::string::npos);
    EXPECT_EQ(dir.read("ABCstat.txt"), good.substr(0, two));
}

TEST(SpstatsSamples, CompressedFilesGiveTheTableOfThePlainFile) {
    // Three loci, ten replicates; the file is also split after replicate 4 into two gzip
    // members, and read through standard input.
    e2e::TempDir dir;
    shell(dir, scrm("30 30 -t 6 -r 4 500 -I 2 14 16 1 -seed 21") + " | " + add_params(3) + " > samples.ms");
    const std::string plain = table_of(dir, conditions(3, 14, 16, 500, 10, "samples.ms"));
    shell(dir, "gzip -c samples.ms > one.gz");
    shell(dir, "n=$(grep -n '^// .* 5$' samples.ms | head -1 | cut -d: -f1) && head -n $((n - 1)) samples.ms | "
               "gzip -c > two.gz && tail -n +$n samples.ms | gzip -c >> two.gz");
    struct Case {
        const char* what;
        const char* datafile;
        const char* feed;  // piped into spstats, or nullptr
    };
    const Case cases[] = {
        {"one member", "one.gz", nullptr},
        {"two members", "two.gz", nullptr},
        {"gzip through standard input", "/dev/stdin", "one.gz"},
        {"two members through standard input", "/dev/stdin", "two.gz"},
        {"plain text through standard input", "/dev/stdin", "samples.ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("spinput.txt", conditions(3, 14, 16, 500, 10, c.datafile));
        const std::string command = e2e::quote(PROGRAM_BIN);
        const e2e::RunResult r = dir.run(c.feed ? "cat " + std::string(c.feed) + " | " + command : command);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(dir.read("ABCstat.txt"), plain);
    }
}

// A chunk of the study gives spstats the sample stream as standard input and names /dev/stdin
// in the run description: when the writer has filled a FIFO and closed its end before spstats
// starts, opening /dev/stdin anew would wait for another writer. The samples fit in the FIFO's
// 64 KiB.
TEST(SpstatsSamples, AFifoWhoseWriterHasClosedIsReadThroughStandardInput) {
    e2e::TempDir dir;
    shell(dir, scrm("30 6 -t 6 -r 4 500 -I 2 14 16 1 -seed 21") + " | " + add_params(3) + " > samples.ms");
    ASSERT_LT(dir.read("samples.ms").size(), 65536u);
    const std::string plain = table_of(dir, conditions(3, 14, 16, 500, 2, "samples.ms"));
    dir.write("spinput.txt", conditions(3, 14, 16, 500, 2, "/dev/stdin"));
    const e2e::RunResult r = dir.run("mkfifo f && { cat samples.ms >f & exec 3<f; wait; } && timeout 20 " +
                                     e2e::quote(PROGRAM_BIN) + " <&3");
    EXPECT_EQ(r.status, 0) << r.out;  // 124: stopped by the timeout
    EXPECT_EQ(dir.read("ABCstat.txt"), plain);
}

TEST(SpstatsSamples, FilesOfOtherCompressorsAreRefusedByName) {
    // Read as text, their bytes would give no block: the message names the format and says how
    // to read them, and the way it gives reads them.
    e2e::TempDir dir;
    shell(dir, scrm("30 4 -t 6 -I 2 14 16 1 -seed 23") + " | " + add_params(2) + " > samples.ms");
    const std::string plain = table_of(dir, conditions(2, 14, 16, 500, 2, "samples.ms"));
    struct Compressor {
        const char* tool;     // writes the compressed data to standard output
        const char* package;  // the Debian package that has it
        const char* format;   // as the message names it
    };
    const Compressor compressors[] = {
        {"xz -c", "xz-utils", "xz"}, {"zstd -q -c", "zstd", "zstd"}, {"bzip2 -c", "bzip2", "bzip2"}};
    const std::string header = plain.substr(0, plain.find('\n', 1));
    for (const Compressor& z : compressors) {
        SCOPED_TRACE(z.tool);
        const e2e::RunResult made = dir.run(std::string(z.tool) + " samples.ms > s.z");
        ASSERT_EQ(made.status, 0) << z.tool << " is needed: apt-get install " << z.package;
        const std::string format = z.format;
        const std::string why = "error in reading dataset 0 : the sample file cannot be read: it is " +
                                format + "-compressed; decompress it first, or pipe it through " +
                                format + " -dc";
        for (const char* feed : {"", "cat s.z | "}) {
            SCOPED_TRACE(feed);
            dir.write("spinput.txt", conditions(2, 14, 16, 500, 2, *feed ? "/dev/stdin" : "s.z"));
            const e2e::RunResult r = dir.run(feed + e2e::quote(PROGRAM_BIN));
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find(why), std::string::npos) << r.out;
            EXPECT_EQ(dir.read("ABCstat.txt"), header);
        }
        const e2e::RunResult r = dir.run(format + " -dc s.z | " + e2e::quote(PROGRAM_BIN));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(dir.read("ABCstat.txt"), plain);
    }
}

TEST(SpstatsSamples, DamagedCompressedFilesAreReadErrorsAfterTheCompleteRows) {
    e2e::TempDir dir;
    shell(dir, scrm("30 30 -t 6 -I 2 14 16 1 -seed 22") + " | " + add_params(3) + " > samples.ms");
    const std::string plain = table_of(dir, conditions(3, 14, 16, 500, 10, "samples.ms"));
    shell(dir, "gzip -c samples.ms > good.gz");
    const std::string gz = dir.read("good.gz");
    std::string bad_crc = gz, bad_start = gz;
    bad_crc[gz.size() - 8] = static_cast<char>(bad_crc[gz.size() - 8] ^ 0x55);  // the data's checksum
    bad_start[40] = static_cast<char>(bad_start[40] ^ 0xff);                  // its first deflate block
    struct Case {
        const char* what;
        std::string content;
        const char* why;
        bool all_rows;  // every replicate was decompressed before the damage showed
    };
    // The whole member is decompressed in one piece here, so its checksum fails before any
    // row; in a large member only the rows of the last piece would be lost.
    const Case cases[] = {
        {"checksum", bad_crc, "damaged compressed data", false},
        {"first block", bad_start, "damaged compressed data", false},
        {"cut in the middle", gz.substr(0, gz.size() / 2), "truncated compressed data", false},
        {"second member cut after its header", gz + gz.substr(0, 10), "truncated compressed data", true},
        {"trailing bytes that are no gzip member", gz + "not gzip\n", "damaged compressed data", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("bad.gz", c.content);
        dir.write("spinput.txt", conditions(3, 14, 16, 500, 10, "bad.gz"));
        const e2e::RunResult r = spstats(dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(" : the sample file cannot be read: " + std::string(c.why)), std::string::npos) << r.out;
        const std::string table = dir.read("ABCstat.txt");
        EXPECT_EQ(table, plain.substr(0, table.size()));  // complete rows of the plain run only
        EXPECT_TRUE(table.size() == plain.size() || plain[table.size()] == '\n');
        if (c.all_rows) EXPECT_EQ(table, plain);
        else EXPECT_LT(table.size(), plain.size());
    }
}

TEST(SpstatsSamples, JoinedSimulatorRunsGiveTheTableOfTheirBlocksAlone) {
    // Five runs of two replicates, one after another: each run's last block is followed at
    // once by the next run's command line, then its seed, which begins with "1". Few sites per
    // block, so those lines are longer than the haplotypes.
    e2e::TempDir dir;
    std::string runs;
    for (int seed = 1000; seed < 1005; ++seed)
        runs += (runs.empty() ? "" : "; ") + scrm("20 2 -t 1 -I 2 10 10 1 -seed " + std::to_string(seed));
    shell(dir, "{ " + runs + "; } | " + add_params(1) + " > joined.ms");
    shell(dir, "awk '/^scrm /{skip = 2} skip > 0 {skip--; next} {print}' joined.ms > blocks.ms");
    ASSERT_NE(dir.read("joined.ms"), dir.read("blocks.ms"));
    const std::string joined = table_of(dir, conditions(1, 10, 10, 100, 10, "joined.ms"));
    EXPECT_EQ(joined, table_of(dir, conditions(1, 10, 10, 100, 10, "blocks.ms")));
    EXPECT_EQ(std::count(joined.begin(), joined.end(), '\n'), 11);
}
