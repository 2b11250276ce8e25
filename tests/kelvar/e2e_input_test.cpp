// End-to-end runs of kelvar on sample files as studies produce them: simulator runs joined one
// after another, gzip-compressed files and streams, files of other compressors, line ends of
// Windows, samples short of lines, files cut short, and files that cannot be read. Each faulty
// input stands next to the same input without the fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "jsfs_oracle.h"

namespace {

using e2e::RunResult;
using e2e::TempDir;

const std::string kKelvar = e2e::quote(PROGRAM_BIN);
const std::string kScrm = e2e::quote(SCRM_EXECUTABLE);

std::size_t countLines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The first `lines` lines of text.
std::string firstLines(const std::string& text, std::size_t lines) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < lines; ++i) end = text.find('\n', end) + 1;
    return text.substr(0, end);
}

struct JoinedCase {
    const char* name;
    std::vector<std::string> runs;  // scrm arguments, one run each
    const char* fault;              // text the joined file holds where one run meets the next
};

// scrm writes no empty line after a run's last block, so in runs joined with cat the next
// run's command and seed lines stand inside the last sample of the run before.
TEST(KelvarJoinedRuns, GiveTheSpectraOfRunsSeparatedByEmptyLines) {
    const std::string shape = "10 3 -t 5 -I 2 4 6 1";
    const std::vector<JoinedCase> cases = {
        {"seed lines beginning with 1",
         {shape + " -seed 1000", shape + " -seed 1001", shape + " -seed 1019"}, "\n1001\n"},
        {"a seed line 0", {shape + " -seed 2000", shape + " -seed 0"}, "\n0\n"},
        {"a run whose last block has no sites",
         {"10 2 -t 0.001 -I 2 4 6 1 -seed 1001", shape + " -seed 1002"}, "segsites: 0\nscrm"},
        {"seed lines beginning with 2", {shape + " -seed 2000", shape + " -seed 2001"},
         "\n2001\n"},
    };
    for (const JoinedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (std::size_t r = 0; r < c.runs.size(); ++r) {
            const std::string run = "run" + std::to_string(r);
            ASSERT_EQ(dir.run(kScrm + " " + c.runs[r] + " >" + run).status, 0);
            dir.run("cat " + run + " >>joined.ms && cat " + run +
                    " >>separated.ms && echo >>separated.ms");
        }
        const std::string joined = dir.read("joined.ms");
        ASSERT_NE(joined.find(c.fault), std::string::npos) << "the fixture lacks its fault";
        const std::string samples = "A B 4 6 1 ";
        for (const char* prop : {"* 0\n", "* 1\n"}) {
            dir.write("prop", prop);
            const std::string expected = columnSpectra(joined, 4, 6, prop[2] == '1');
            for (const char* file : {"joined.ms", "separated.ms"}) {
                SCOPED_TRACE(std::string(file) + ", prop " + prop);
                const RunResult r = dir.run(kKelvar + " " + samples + file);
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(r.out, expected);
            }
        }
        // Random misorientation: the same draws in the same order.
        dir.write("prop", "* 0.3\n* 0.6\n");
        const RunResult separated = dir.run(kKelvar + " " + samples + "separated.ms 17");
        EXPECT_EQ(dir.run(kKelvar + " " + samples + "joined.ms 17").out, separated.out);
        EXPECT_EQ(countLines(separated.out), 3 * c.runs.size() - (c.runs[0].find("10 2") == 0));
    }
}

struct InputCase {
    const char* name;
    const char* command;  // makes the input and runs kelvar as $K on it
    int status;
    const char* err;      // part of standard error
};

// Replicates of two loci, 8 + 12 sequences, and the spectra of the plain file.
class KelvarSampleFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(dir_.run("bash " + e2e::quote(std::string(SCRIPTS_DIR) + "/make-samples.sh") +
                           " 21 5 8:12:6 8:12:2 >samples.ms")
                      .status,
                  0);
        dir_.write("prop", "star prop \n* 0.3\n* 0\n* 1\n* 0.6\n* 0.1\n");
        plain_ = run("K samples.ms");
        ASSERT_EQ(plain_.status, 0);
        ASSERT_EQ(countLines(plain_.out), 10u);
    }
    RunResult run(const std::string& command) const {
        return dir_.run("K() { " + kKelvar + " A B 8 12 2 \"$1\" 5; }; " + command);
    }
    void check(const InputCase& c) const {
        SCOPED_TRACE(c.name);
        const RunResult r = run(c.command);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out, plain_.out);
        } else {  // only complete spectra, each the one of the same sample in the plain file
            EXPECT_EQ(r.out, firstLines(plain_.out, countLines(r.out)));
            EXPECT_LT(r.out.size(), plain_.out.size());
        }
    }

    TempDir dir_;
    RunResult plain_;
};

TEST_F(KelvarSampleFiles, CompressedFilesAndStreamsReadAsTheirContent) {
    const std::vector<InputCase> cases = {
        {"one gzip member", "gzip -c samples.ms >s.gz && K s.gz", 0, ""},
        {"members split inside a line, an empty one between",
         "head -c 3001 samples.ms | gzip -c >s.gz && gzip -c </dev/null >>s.gz && "
         "tail -c +3002 samples.ms | gzip -c >>s.gz && K s.gz",
         0, ""},
        {"gzip data through /dev/stdin from a pipe", "gzip -c samples.ms | K /dev/stdin", 0, ""},
        {"plain data through /dev/stdin from a pipe", "cat samples.ms | K /dev/stdin", 0, ""},
        {"compressed file cut short", "gzip -c samples.ms | head -c -30 >s.gz && K s.gz", 1,
         "Cannot read the sample file s.gz: the compressed data ends early"},
        {"bytes after the last member", "gzip -c samples.ms >s.gz && echo extra >>s.gz && K s.gz",
         1, "Cannot read the sample file s.gz: damaged compressed data"},
        {"a damaged member", "gzip -c samples.ms >s.gz && printf 'zzzz' | "
                             "dd of=s.gz bs=1 seek=400 conv=notrunc 2>/dev/null && K s.gz",
         1, "Cannot read the sample file s.gz: damaged compressed data"},
        {"a read error", "K /proc/self/mem", 1,
         "Cannot read the sample file /proc/self/mem: Input/output error"},
    };
    for (const InputCase& c : cases) check(c);
}

// A chunk of the study gives kelvar a FIFO as standard input and names /dev/stdin: when the
// writer has filled the FIFO and closed its end before kelvar starts, opening /dev/stdin anew
// would wait for another writer. The samples fit in the FIFO's 64 KiB.
TEST_F(KelvarSampleFiles, AFifoWhoseWriterHasClosedIsReadThroughStandardInput) {
    ASSERT_LT(dir_.read("samples.ms").size(), 65536u);
    const RunResult r = dir_.run("mkfifo f && { cat samples.ms >f & exec 3<f; wait; } && timeout 20 " +
                                 kKelvar + " A B 8 12 2 /dev/stdin 5 <&3");
    EXPECT_EQ(r.status, 0) << r.err;  // 124: stopped by the timeout
    EXPECT_EQ(r.out, plain_.out);
}

// Files made by the other usual compressors would read as text without a single sample: they
// are refused with the name of their format, from a file or through a pipe, and the command
// the message gives reads them.
TEST_F(KelvarSampleFiles, FilesOfOtherCompressorsAreRefusedByName) {
    struct Compressor {
        const char* tool;     // the command, which writes the compressed data to standard output
        const char* package;  // the Debian package that has it
        const char* format;   // as the message names it
    };
    const Compressor compressors[] = {
        {"xz -c", "xz-utils", "xz"}, {"zstd -q -c", "zstd", "zstd"}, {"bzip2 -c", "bzip2", "bzip2"}};
    for (const Compressor& z : compressors) {
        SCOPED_TRACE(z.tool);
        ASSERT_EQ(run(std::string(z.tool) + " samples.ms >s.z").status, 0)
            << z.tool << " is needed: apt-get install " << z.package;
        const std::string message = std::string("it is ") + z.format +
                                    "-compressed; decompress it first, or pipe it through " +
                                    z.format + " -dc";
        const std::string fromFile = "Cannot read the sample file s.z: " + message;
        const std::string fromPipe = "Cannot read the sample file /dev/stdin: " + message;
        const std::string decompress = std::string(z.format) + " -dc s.z | K /dev/stdin";
        check({"a file", "K s.z", 1, fromFile.c_str()});
        check({"a pipe", "cat s.z | K /dev/stdin", 1, fromPipe.c_str()});
        check({"a pipe that brings the magic bytes in two writes",
               "{ head -c 3 s.z; sleep 0.2; tail -c +4 s.z; } | K /dev/stdin", 1, fromPipe.c_str()});
        check({"decompressed as the message says", decompress.c_str(), 0, ""});
    }
}

// A file saved on Windows ends every line in a carriage return and a line feed: its empty
// lines must still close samples, and the carriage returns must not count as sites, on
// whichever lines they stand.
TEST_F(KelvarSampleFiles, WindowsLineEndsReadAsLineFeeds) {
    const std::vector<InputCase> cases = {
        {"every line", "sed 's/$/\\r/' samples.ms >w.ms && K w.ms", 0, ""},
        {"gzip data through /dev/stdin", "sed 's/$/\\r/' samples.ms | gzip -c | K /dev/stdin", 0,
         ""},
        {"no final line feed", "sed 's/$/\\r/' samples.ms | head -c -1 >w.ms && K w.ms", 0, ""},
        {"only the haplotype lines", "sed '/^[01]/s/$/\\r/' samples.ms >w.ms && K w.ms", 0, ""},
        {"every line but the first", "sed '2,$s/$/\\r/' samples.ms >w.ms && K w.ms", 0, ""},
        {"only the empty lines", "sed 's/^$/\\r/' samples.ms >w.ms && K w.ms", 0, ""},
    };
    for (const InputCase& c : cases) check(c);
}

// Sequences beyond nPop1 + nPop2 would be counted for population 2, moving sites to wrong
// cells that may still lie inside the table: 7 + 7 sequences read as 6 + 6 (at seed 1 every
// count stays inside it) and as 6 + 8.
TEST(KelvarSampleSizes, MoreSequencesThanTheCommandLineAreRefused) {
    TempDir dir;
    ASSERT_EQ(dir.run(kScrm + " 14 2 -t 3 -I 2 7 7 1 -seed 1 >samples.ms").status, 0);
    dir.write("prop", "* 0\n");
    const RunResult exact = dir.run(kKelvar + " A B 7 7 1 samples.ms");
    EXPECT_EQ(exact.status, 0);
    EXPECT_EQ(exact.out, columnSpectra(dir.read("samples.ms"), 7, 7, false));
    for (const char* sizes : {"6 6", "6 7"}) {
        SCOPED_TRACE(sizes);
        const RunResult r = dir.run(kKelvar + " A B " + sizes + " 1 samples.ms");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Sample 1, line "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(": more haplotype lines than nPop1 + nPop2 = "), std::string::npos)
            << r.err;
    }
}

// A sample that lost some of its lines before the empty line that ends it, in the middle of the
// file: refused with its number, after the spectra of the samples before it.
TEST_F(KelvarSampleFiles, AShortSampleBeforeItsEmptyLineIsRefused) {
    const std::string text = dir_.read("samples.ms");
    std::size_t header = 0;  // the fourth sample's "//" line
    for (int i = 0; i < 4; ++i) header = text.find("\n//", header) + 1;
    const std::size_t haplotypes = text.find('\n', text.find("positions:", header)) + 1;
    const std::size_t empty = text.find("\n\n", haplotypes) + 1;
    struct Loss {
        const char* name;
        std::size_t from, to;  // the bytes left out
        const char* err;
    };
    const std::vector<Loss> losses = {
        {"the last haplotype line", text.rfind('\n', empty - 2) + 1, empty,
         "Sample 4 is incomplete at the empty line that ends it (line "},
        {"all haplotype lines", haplotypes, empty, "): 0 of 20 haplotype lines\n"},
        {"the positions line and the haplotype lines", text.find("positions:", header), empty,
         "): no \"positions:\" line\n"},
    };
    for (const Loss& loss : losses) {
        dir_.write("short.ms", text.substr(0, loss.from) + text.substr(loss.to));
        for (const char* command : {"K short.ms", "cat short.ms | K /dev/stdin"}) {
            SCOPED_TRACE(command);
            check({loss.name, command, 1, loss.err});
            EXPECT_EQ(countLines(run(command).out), 3u) << loss.name;
        }
    }
}

// A file cut at the end of a line or inside one, at several places of its last sample, read
// as a file and as a stream whose writer stops there.
TEST_F(KelvarSampleFiles, AnIncompleteLastSampleIsRefused) {
    const std::string text = dir_.read("samples.ms");
    const std::size_t header = text.rfind("\n//") + 1;
    const std::size_t positions = text.find("positions:", header);
    const std::size_t haplotypes = text.find('\n', positions) + 1;
    std::size_t fifth = haplotypes;
    for (int i = 0; i < 5; ++i) fifth = text.find('\n', fifth) + 1;
    struct Cut {
        const char* name;
        std::size_t size;
        int status;
        std::string err;
    };
    const std::string cutLine = std::to_string(countLines(text.substr(0, fifth)) + 1);
    const std::vector<Cut> cuts = {
        {"whole file", text.size(), 0, ""},
        {"no final line feed", text.size() - 1, 0, ""},
        {"after five haplotype lines", fifth, 1,
         "Sample 10 is incomplete at the end of the file: 5 of 20 haplotype lines\n"},
        {"inside a haplotype line", fifth + 2, 1,
         "Sample 10, line " + cutLine + ": haplotype line of 2 sites is shorter"},
        {"inside the positions line", positions + 15, 1, "0 of 20 haplotype lines\n"},
        {"after the segsites line", positions, 1, "no \"positions:\" line\n"},
        {"inside the header line", header + 5, 1, "no \"segsites:\" line\n"},
    };
    for (const Cut& cut : cuts) {
        dir_.write("cut.ms", text.substr(0, cut.size));
        for (const char* command : {"K cut.ms", "cat cut.ms | K /dev/stdin"}) {
            SCOPED_TRACE(command);
            check({cut.name, command, cut.status, cut.err.c_str()});
        }
        if (cut.status != 0) {
            EXPECT_EQ(countLines(run("K cut.ms").out), 9u) << cut.name;
        }
    }
}

}  // namespace
