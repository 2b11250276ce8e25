// spstats on a full disk, under a file-size limit, in an unwritable directory and on a sample
// file cut while being read: its message, status 1, and an "ABCstat.txt" holding only complete
// rows of the uninterrupted run.
#include <gtest/gtest.h>

#include <string>

#include "e2e.h"
#include "faults.h"

namespace {

using e2e::Rows;
using e2e::TempDir;

// Twenty replicates of five loci (tests/spstats/realistic).
const std::string kFixture = std::string(FIXTURES_DIR) + "/spstats/realistic/";
const int kLoci = 5;

std::string spstats(const std::string& args = "") {
    return e2e::quote(PROGRAM_BIN) + (args.empty() ? "" : " " + args);
}

// The run description of the fixture naming `samples` as its sample file.
std::string conditions(const std::string& samples) {
    std::string text = e2e::read_file(kFixture + "spinput.txt");
    text.resize(text.rfind("samples.ms"));
    return text + samples + "\n";
}

// "ABCstat.txt" of an uninterrupted run on the fixture.
const std::string& whole_table() {
    static const std::string table = [] {
        TempDir dir;
        dir.write("spinput.txt", conditions(kFixture + "samples.ms"));
        const e2e::RunResult r = dir.run(spstats());
        EXPECT_EQ(r.status, 0) << r.out;
        return dir.read("ABCstat.txt");
    }();
    return table;
}

// Inputs outside the directory under test, so that they take none of its room.
struct Inputs {
    TempDir dir;
    Inputs() { dir.write("spinput.txt", conditions(kFixture + "samples.ms")); }
    std::string args() const { return e2e::quote(dir.file("spinput.txt")) + " spoutput.txt"; }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kRowFailure = "\nError in  write_ABCstat :\n\tCannot write file ABCstat.txt";

}  // namespace

TEST(SpstatsFaults, FullDiskKeepsOnlyCompleteRows) {
    const Inputs inputs;
    TempDir dir;
    const e2e::SmallDisk disk(dir.path(), 12 * 1024);  // a page each for the copy and the log
    if (!disk.mounted()) {
        // Where no small disk can be mounted, every write of the table fails on /dev/full.
        ASSERT_EQ(dir.run("ln -s /dev/full ABCstat.txt").status, 0);
        const e2e::RunResult r = dir.run(spstats(inputs.args()));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.out, "Error in  initialize_write_ABCstat")) << r.out;
        GTEST_SKIP() << disk.why_not() << ": only the /dev/full case ran";
    }
    const e2e::RunResult r = dir.run(spstats(inputs.args()));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, kRowFailure)) << r.out;
    const std::string table = dir.read("ABCstat.txt");
    EXPECT_GT(e2e::row_count(table), 2u);
    EXPECT_EQ(e2e::torn_rows(table, whole_table(), Rows::start_with_line_feed), "");
}

TEST(SpstatsFaults, FileSizeLimitKeepsOnlyCompleteRows) {
    for (const std::size_t limit : {1000u, 3000u, 5000u}) {
        SCOPED_TRACE(limit);
        const Inputs inputs;
        TempDir dir;
        const e2e::RunResult r = e2e::run_with_file_size_limit(dir, spstats(inputs.args()), limit);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.out, kRowFailure)) << r.out;
        EXPECT_TRUE(contains(dir.read("error.txt"), kRowFailure));
        const std::string table = dir.read("ABCstat.txt");
        EXPECT_GT(table.size() + 300, limit);  // no more than the torn row is gone
        EXPECT_EQ(e2e::torn_rows(table, whole_table(), Rows::start_with_line_feed), "");
    }
}

TEST(SpstatsFaults, UnwritableDirectoryWritesNothing) {
    const std::string why_not = e2e::unprivileged_unavailable();
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    const Inputs inputs;
    TempDir dir;
    e2e::open_to_all(inputs.dir, false);
    e2e::open_to_all(dir, false);
    const e2e::RunResult r = dir.run(e2e::unprivileged(spstats(inputs.args())));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "Cannot open file spoutput.txt")) << r.out;
    EXPECT_FALSE(dir.exists("ABCstat.txt"));
}

// The sample file is a FIFO whose writer stops partway through a sample: the replicates read
// before it keep their rows, the one it cuts is refused.
TEST(SpstatsFaults, SampleFileCutWhileBeingRead) {
    const std::string samples = e2e::read_file(kFixture + "samples.ms");
    // The first block from the seventh on with segregating sites, and its lines.
    std::size_t block = 0;
    for (int b = 0; b < 7; ++b) block = samples.find("\n//", block + 1);
    while (samples.find("positions:", block) > samples.find("\n//", block + 1))
        block = samples.find("\n//", block + 1);
    const std::size_t positions = samples.find("positions:", block);
    const std::size_t haplotype0 = samples.find('\n', positions) + 1;
    const std::size_t haplotype1 = samples.find('\n', haplotype0) + 1;
    const std::size_t haplotype2 = samples.find('\n', haplotype1) + 1;
    struct Cut {
        const char* where;
        std::size_t bytes;
    };
    const Cut cuts[] = {
        {"inside a // line", block + 8},
        {"inside a positions line", positions + 20},
        {"at a line end inside the haplotypes", haplotype2},
        {"inside a haplotype line", haplotype1 + 2},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.where);
        TempDir dir;
        dir.write("spinput.txt", conditions("samples.ms"));
        const e2e::RunResult r = dir.run(e2e::cut_feed(kFixture + "samples.ms", cut.bytes, "samples.ms") +
                                         " && " + spstats());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.out, "error in reading dataset")) << r.out;
        const std::string table = dir.read("ABCstat.txt");
        EXPECT_EQ(e2e::torn_rows(table, whole_table(), Rows::start_with_line_feed), "");
        const std::size_t complete = e2e::samples_before_cut(samples.substr(0, cut.bytes)) / kLoci;
        EXPECT_EQ(e2e::row_count(table), 1 + complete);  // the header's line feed and one per row
    }
}
