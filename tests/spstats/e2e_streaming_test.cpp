// The README's streaming example, run as written from a repository into a scratch folder:
// the simulator's output goes through add-params.sh and tee to kelvar (a FIFO) and spstats
// (standard input), and both give what they give on the stored file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "e2e.h"

namespace {

// The first shell block after the README heading `heading`.
std::string readme_block(const std::string& heading) {
    const std::string readme = e2e::read_file(std::string(FIXTURES_DIR) + "/../README.md");
    const std::size_t section = readme.find("\n" + heading + "\n");
    if (section == std::string::npos) return "";
    const std::size_t start = readme.find("```sh\n", section);
    const std::size_t end = readme.find("```\n", start + 6);
    if (start == std::string::npos || end == std::string::npos) return "";
    return readme.substr(start + 6, end - start - 6);
}

std::string directory_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

TEST(SpstatsStreaming, ReadmeExampleGivesTheTablesOfTheStoredFile) {
    const std::string example = readme_block("## Streaming from the simulator");
    ASSERT_NE(example.find("tee samples.fifo | spstats"), std::string::npos) << example;
    // The folder stands for the repository the example starts from (its example/bpfile and
    // scripts/); the example makes its scratch folder under TMPDIR.
    e2e::TempDir dir;
    const std::string bin = directory_of(PROGRAM_BIN);  // vorlin, spstats and kelvar are built there
    const std::string path = "PATH=" + e2e::quote(bin) + ":" + e2e::quote(directory_of(SCRM_EXECUTABLE)) + ":\"$PATH\"";
    dir.write("bpfile", e2e::read_file(std::string(FIXTURES_DIR) + "/../example/bpfile"));
    ASSERT_EQ(dir.run("mkdir example scratch && mv bpfile example/ && ln -s " + e2e::quote(SCRIPTS_DIR) + " scripts").status, 0);
    dir.write("example.sh", "set -e\n" + example + "pwd > \"$repo/scratch-folder\"\n");
    const e2e::RunResult streamed = dir.run(path + " TMPDIR=" + e2e::quote(dir.file("scratch")) + " bash example.sh");
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    std::string scratch = dir.read("scratch-folder");
    scratch.pop_back();
    ASSERT_EQ(scratch.rfind(dir.file("scratch/"), 0), 0u) << scratch;
    EXPECT_FALSE(dir.exists("scratch/" + scratch.substr(scratch.rfind('/') + 1) + "/samples.ms"));
    const std::string table = e2e::read_file(scratch + "/ABCstat.txt");
    const std::string spectra = e2e::read_file(scratch + "/spectra.txt");
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 51);
    EXPECT_EQ(std::count(spectra.begin(), spectra.end(), '\n'), 150);

    // The same runs on the stored file: the simulator's command of the example, with its
    // output saved, then spstats and kelvar on the file.
    std::string simulate = example.substr(example.find("scrm "));
    simulate = simulate.substr(0, simulate.find(" | tee "));
    const std::string stored =
        path + " repo=" + e2e::quote(dir.path()) + " bash -c " +
        e2e::quote("set -e; cd " + e2e::quote(scratch) + "; " + simulate +
                   " > samples.ms; sed -i 's|/dev/stdin|samples.ms|' spinput.txt;"
                   " spstats > /dev/null; kelvar A B 10 10 3 samples.ms 42 > spectra.txt");
    ASSERT_EQ(dir.run(stored).status, 0);
    EXPECT_EQ(e2e::read_file(scratch + "/ABCstat.txt"), table);
    EXPECT_EQ(e2e::read_file(scratch + "/spectra.txt"), spectra);
}
