// start_up in process, with injected streams: the settings a command line and an argument file
// leave in `args`, including the ones no draw shows (model, migration, direction, size, file
// names). Help, the version banner and option errors are covered end to end.
#include "options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct Settings {
    std::string bpfile = "bpfile", prior = "priorfile", model = "iso", mig = "homo", dir = "asym",
                size = "equal";
    std::uint32_t nreps = 1000, seed = 1234;
    std::vector<double> prop = {0, 0};
    bool quiet = false;
};

struct StartUpCase {
    std::vector<const char*> words;  // after the program name
    std::string input;               // standard input, read for "--arg-file -"
    Settings want;
};

TEST(StartUp, FillsEveryFieldFromTheCommandLineThenTheArgumentFile) {
    Settings named;
    named.bpfile = "loci.txt";
    named.prior = "prior.txt";
    named.model = "island";
    named.mig = "hetero";
    named.dir = "sym";
    named.size = "unequal";
    named.nreps = 7;
    named.seed = 9;
    named.prop = {0.1, 0.3};
    Settings mixed = named;
    mixed.model = "allo";  // the command line is final; the file fills the rest
    mixed.quiet = true;
    const StartUpCase cases[] = {
        {{}, "", Settings{}},
        {{"--bpfile", "loci.txt", "--prior", "prior.txt", "-m", "island", "-M", "hetero", "--dir",
          "sym", "--size", "unequal", "-N", "7", "-s", "9", "--prop", "0.1", "--prop", "0.3"},
         "", named},
        {{"--arg-file", "-", "--model", "allo", "--quiet"},
         "bpfile=loci.txt\nprior=prior.txt\nmodel=island\nmig=hetero\ndir=sym\nsize=unequal\n"
         "nreps=7\nseed=9\nprop=0.1\nprop=0.3\n",
         mixed},
    };
    for (const StartUpCase& c : cases) {
        std::vector<const char*> argv = {"vorlin"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        std::istringstream in(c.input);
        std::ostringstream err;
        vorlin::args a;
        const vorlin::startup start =
            vorlin::start_up(static_cast<int>(argv.size()), argv.data(), in, err, a);
        const std::string label = std::to_string(c.words.size()) + " words";
        EXPECT_TRUE(start.proceed) << label;
        EXPECT_EQ(err.str(), "") << label;
        EXPECT_EQ(a.bpfile, c.want.bpfile) << label;
        EXPECT_EQ(a.prior, c.want.prior) << label;
        EXPECT_EQ(a.model, c.want.model) << label;
        EXPECT_EQ(a.mig, c.want.mig) << label;
        EXPECT_EQ(a.dir, c.want.dir) << label;
        EXPECT_EQ(a.size, c.want.size) << label;
        EXPECT_EQ(a.nreps, c.want.nreps) << label;
        EXPECT_EQ(a.seed, c.want.seed) << label;
        EXPECT_EQ(a.prop, c.want.prop) << label;
        EXPECT_EQ(a.quiet, c.want.quiet) << label;
        // Quiet discards every later message by putting the stream in its bad state.
        EXPECT_EQ(err.bad(), c.want.quiet) << label;
    }
}

}  // namespace
