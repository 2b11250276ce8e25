// End-to-end runs of kelvar whose standard output fails or is watched: every spectrum line goes
// out in one write, and a write that fails leaves only complete lines in the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "e2e.h"

namespace {

using e2e::RunResult;
using e2e::TempDir;

const std::string kKelvar = e2e::quote(PROGRAM_BIN);

std::size_t countLines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Samples of 100 + 100 sequences: spectrum lines of 10201 cells, about 20 KB each.
void writeLargeSamples(const TempDir& dir) {
    ASSERT_EQ(dir.run(e2e::quote(SCRM_EXECUTABLE) +
                      " 200 6 -t 50 -I 2 100 100 1 -seed 4 >samples.ms")
                  .status,
              0);
    dir.write("prop", "* 0.2\n");
}

TEST(KelvarOutput, OneWritePerSpectrumLine) {
    TempDir dir;
    if (dir.run("command -v strace").status != 0) GTEST_SKIP() << "strace is not installed";
    writeLargeSamples(dir);
    // The leak checker of a sanitizer build cannot run under ptrace.
    const RunResult r = dir.run("ASAN_OPTIONS=detect_leaks=0 strace -o trace -e trace=write " +
                                kKelvar + " A B 100 100 1 samples.ms 3 >spectra.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string spectra = dir.read("spectra.txt");
    ASSERT_EQ(countLines(spectra), 6u);
    ASSERT_GT(spectra.size(), 6u * 20000u);
    EXPECT_EQ(dir.run("grep -c '^write(1,' trace").out, "6\n");
}

// A file-size limit, with the signal it raises ignored, makes a write fail part-way through a
// line: the file is cut back to the lines before it.
TEST(KelvarOutput, AFailedWriteLeavesOnlyCompleteLines) {
    TempDir dir;
    writeLargeSamples(dir);
    const std::string kelvar = kKelvar + " A B 100 100 1 samples.ms 3";
    ASSERT_EQ(dir.run(kelvar + " >spectra.txt").status, 0);
    const std::string whole = dir.read("spectra.txt");
    struct Case {
        const char* limit;  // in blocks of 512 or 1024 bytes, as the shell counts them
        const char* before;  // what the file held before the run, appended to when not empty
    };
    for (const Case& c : {Case{"60", ""}, Case{"130", ""}, Case{"60", "an earlier line\n"}}) {
        SCOPED_TRACE(std::string("ulimit -f ") + c.limit + (*c.before ? ", appending" : ""));
        dir.write("spectra.txt", c.before);
        const RunResult r = dir.run("trap '' XFSZ; ulimit -f " + std::string(c.limit) + "; " +
                                    kelvar + (*c.before ? " >>" : " >") + "spectra.txt");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Cannot write the spectra to standard output: File too large"),
                  std::string::npos)
            << r.err;
        const std::string file = dir.read("spectra.txt");
        ASSERT_EQ(file.rfind(c.before, 0), 0u);
        const std::string cut = file.substr(std::string(c.before).size());
        EXPECT_GT(cut.size(), 0u);
        EXPECT_LT(cut.size(), whole.size());
        EXPECT_EQ(cut, whole.substr(0, cut.size()));
        EXPECT_EQ(cut.back(), '\n');
    }
}

}  // namespace
