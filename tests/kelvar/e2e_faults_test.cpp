// kelvar with its spectra going to a full disk or past a file-size limit, in an unwritable
// directory, and on a sample file cut while being read: its message, a failure status, and
// spectra holding only complete lines of the uninterrupted run.
#include <gtest/gtest.h>

#include <string>

#include "e2e.h"
#include "faults.h"

namespace {

using e2e::Rows;
using e2e::TempDir;

const std::string kProp = "star prop \n* 0.1\n* 0.3\n* 0\n* 0.5\n";
const std::string kArguments = "A B 12 10 1 ";
// The message names the reason the system gives.
const std::string kDiskFull = "Cannot write the spectra to standard output: No space left on device\n";
const std::string kTooLarge = "Cannot write the spectra to standard output: File too large\n";

std::string kelvar(const std::string& samples) {
    return e2e::quote(PROGRAM_BIN) + " " + kArguments + e2e::quote(samples) + " 7";
}

// Thirty samples of 12 + 10 sequences, made once, and their uninterrupted spectra.
struct Samples {
    TempDir dir;
    std::string path = dir.file("samples.ms");
    std::string text;
    std::string spectra;
    Samples() {
        const e2e::RunResult made =
            dir.run("bash " + e2e::quote(std::string(SCRIPTS_DIR) + "/make-samples.sh") + " 9 30 12:10:6 >samples.ms");
        EXPECT_EQ(made.status, 0) << made.err;
        text = dir.read("samples.ms");
        dir.write("prop", kProp);
        const e2e::RunResult run = dir.run(kelvar(path));
        EXPECT_EQ(run.status, 0) << run.err;
        spectra = run.out;
    }
};

const Samples& samples() {
    static const Samples made;
    return made;
}

}  // namespace

TEST(KelvarFaults, FullDiskKeepsOnlyCompleteLines) {
    TempDir dir;
    const e2e::SmallDisk disk(dir.path(), 8 * 1024);  // a page for "prop", one for the spectra
    dir.write("prop", kProp);
    if (!disk.mounted()) {
        // Where no small disk can be mounted, every write fails on /dev/full.
        const e2e::RunResult r = dir.run(kelvar(samples().path) + " >/dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kDiskFull);
        GTEST_SKIP() << disk.why_not() << ": only the /dev/full case ran";
    }
    const e2e::RunResult r = dir.run(kelvar(samples().path) + " >spectra.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kDiskFull);
    const std::string spectra = dir.read("spectra.txt");
    EXPECT_GT(e2e::row_count(spectra), 2u);
    EXPECT_EQ(e2e::torn_rows(spectra, samples().spectra, Rows::end_with_line_feed), "");
}

TEST(KelvarFaults, FileSizeLimitKeepsOnlyCompleteLines) {
    for (const std::size_t limit : {100u, 1000u, 5000u}) {
        SCOPED_TRACE(limit);
        TempDir dir;
        dir.write("prop", kProp);
        const e2e::RunResult r =
            e2e::run_with_file_size_limit(dir, kelvar(samples().path) + " >spectra.txt", limit);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kTooLarge);
        const std::string spectra = dir.read("spectra.txt");
        EXPECT_EQ(e2e::torn_rows(spectra, samples().spectra, Rows::end_with_line_feed), "");
    }
}

// kelvar writes only to standard output: a directory it cannot write changes nothing.
TEST(KelvarFaults, UnwritableDirectoryChangesNothing) {
    const std::string why_not = e2e::unprivileged_unavailable();
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    e2e::open_to_all(samples().dir, false);
    TempDir dir;
    dir.write("prop", kProp);
    e2e::open_to_all(dir, false);
    const e2e::RunResult r = dir.run(e2e::unprivileged(kelvar(samples().path)));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, samples().spectra);
}

// The sample file is a FIFO whose writer stops partway through a sample: the samples before it
// keep their spectra, the cut one is refused with a message.
TEST(KelvarFaults, SampleFileCutWhileBeingRead) {
    const std::string& text = samples().text;
    std::size_t block = 0;
    for (int b = 0; b < 7; ++b) block = text.find("\n//", block + 1);
    while (text.find("positions:", block) > text.find("\n//", block + 1)) block = text.find("\n//", block + 1);
    const std::size_t positions = text.find("positions:", block);
    const std::size_t haplotype0 = text.find('\n', positions) + 1;
    const std::size_t haplotype5 = [&] {
        std::size_t at = haplotype0;
        for (int h = 0; h < 5; ++h) at = text.find('\n', at) + 1;
        return at;
    }();
    struct Cut {
        const char* where;
        std::size_t bytes;
    };
    const Cut cuts[] = {
        {"inside a // line", block + 8},
        {"at the end of a // line", text.find('\n', block + 1) + 1},
        {"inside a positions line", positions + 20},
        {"at a line end inside the haplotypes", haplotype5},
        {"inside a haplotype line", haplotype5 + 2},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.where);
        TempDir dir;
        dir.write("prop", kProp);
        const e2e::RunResult r =
            dir.run(e2e::cut_feed(samples().path, cut.bytes, "samples.ms") + " && " + kelvar("samples.ms"));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err, "");
        const std::size_t complete = e2e::samples_before_cut(text.substr(0, cut.bytes));
        EXPECT_EQ(e2e::row_count(r.out), complete);
        EXPECT_EQ(e2e::torn_rows(r.out, samples().spectra, Rows::end_with_line_feed), "");
    }
}
