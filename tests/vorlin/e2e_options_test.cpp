// Option rules as a table of command lines and argument files: precedence, lists, prefixes,
// ambiguity, bad values, quiet; and the help listing and version banner word for word.
#include "reference.h"

#include "e2e.h"

#include <gtest/gtest.h>

using vorlin_test::reference_table;
using vorlin_test::vorlin;

namespace {

// One run of the program and what it must leave behind. Accepted rows of the table spell out the
// last three fields; refused rows leave them at their defaults, where they go unread, because then
// only the absence of the prior table is checked.
struct OptionCase {
    std::string arguments;
    // The file is written for every case, even when empty, but it matters only where the arguments
    // name it.
    std::string arg_file;  // written as "args" in the run's directory
    std::string input;     // standard input
    int status;
    // The whole of standard error, compared exactly, so an empty text means the run must be
    // silent.
    std::string err;
    // When status is 0: the settings the prior table must have been drawn with.
    std::uint32_t seed = 1234;
    std::vector<double> prop = {0, 0};
    std::uint32_t nreps = 1000;
};

// Expected when the locus table cannot be used. Its row in the table has quiet=1 in the argument
// file, and the message must appear all the same.
const std::string bad_bpfile = "bpfile name is not valid.  Please enter a valid bpfile\n";

// Both files must be in place before the program starts. The directory belongs to the caller, who
// reads the prior table from it after the run. The locus table is named bpfile, the name the
// program looks for when no --bpfile is given.
e2e::RunResult run_case(const OptionCase& c, const e2e::TempDir& dir) {
    dir.write("bpfile", vorlin_test::locus_table);
    dir.write("args", c.arg_file);
    return dir.run(vorlin(c.arguments), c.input);
}

// Compared byte for byte with standard error, so tabs, trailing blanks and the blank lines at both
// ends count. The adjacent literals join without separators; each line feed has to be written out.
const std::string banner =
    "\n"
    "\n\tVorlin Mars 2014 : the vorlin developers\n"
    "\tversion Mars 2014:\n"
    "\tExample lines assuming 10 multilocus simulations of 20 loci (second argument of ms=200)\n"
    "\t\t* ./vorlin --bpfile bpfile_test.txt --arg-file argfile_test.txt --prior anal --seed 123 |\n"
    "\t\t\t tobrel tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 tbs -m 2 1 tbs -n 1 tbs -n 2 tbs -ej tbs 2 1 -eN tbs tbs # for 'iso(=SI)' \n"
    "\t\t\t tobrel tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 tbs -m 2 1 tbs -n 1 tbs -n 2 tbs -ej tbs 2 1 -eN tbs tbs # for 'island(=IM)' \n"
    "\t\t\t tobrel tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 0 -m 2 1 0 -n 1 tbs -n 2 tbs -ema tbs 2 0 tbs tbs 0 -ej tbs 2 1 -eN tbs tbs # for 'sym(=AM)' \n"
    "\t\t\t tobrel tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 0 -m 2 1 0 -n 1 tbs -n 2 tbs -em tbs 1 2 tbs -em tbs 2 1 tbs -em tbs 1 2 0 -em tbs 2 1 0 -em tbs 1 2 tbs -em tbs 2 1 tbs -ej tbs 2 1 -eN tbs tbs # for 'psym(=PAM)' \n"
    "\t\t\t tobrel tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 tbs -m 2 1 tbs -n 1 tbs -n 2 tbs -eM tbs 0 -ej tbs 2 1 -eN tbs tbs # for 'allo(=SC)' \n"
    "\t\t\t tobrel tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 tbs -m 2 1 tbs -n 1 tbs -n 2 tbs -em tbs 1 2 0 -em tbs 2 1 0 -em tbs 1 2 tbs -em tbs 2 1 tbs -em tbs 1 2 0 -em tbs 2 1 0 -ej tbs 2 1 -eN tbs tbs # for 'pallo(=PSC)' \n"
    "\t\t\t tobrel tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 tbs -m 2 1 tbs -n 1 tbs -n 2 tbs # for 'eqmig(=EM)' \n"
    "\t\t* 7 models according to their temporal pattern of migration\n"
    "\t\t* 2x2 alternative models of migration : 'homo vs hetero' and 'sym vs asym' for homogeneous/heterogeneous/symetrical/asymetrical migration\n"
    "\n\n";

}  // namespace

TEST(Options, CommandLinesAndArgumentFiles) {
    // A list from the command line replaces the file's list as a whole: --prop 0.3 over 0.9 and
    // 0.1 leaves 0.3 alone. 4294967296 is one more than 32 unsigned bits hold, and -1 must be
    // refused, not wrapped to 4294967295. Quiet silences errors met once the command line has been
    // accepted, such as a bad argument file, but not errors in the command line itself, so
    // "--quiet --nreps abc" still prints. Texts such as %value% must come back as typed, not be
    // filled in as part of the message.
    const OptionCase cases[] = {
        // Precedence: the command line is final, the argument file fills the rest.
        {"--arg-file args --seed 5 --nreps 3", "seed=9\nprop=0\nprop=1\n", "", 0, "", 5, {0, 1}, 3},
        {"--arg-file args", "seed=9\nnreps=4\nprop=0.2\nprop=0.6\n", "", 0, "", 9, {0.2, 0.6}, 4},
        {"--arg-file args --nreps 3 --prop 0.3", "prop=0.9\nprop=0.1\n", "", 0, "", 1234, {0.3}, 3},
        {"--nreps 3 --prop 0.01 --prop 0.2", "", "", 0, "", 1234, {0.01, 0.2}, 3},
        {"--arg-file - --nreps 3", "", "seed=77\nprop=0\nprop=1\n", 0, "", 77, {0, 1}, 3},
        {"--arg-file args", "# settings\n\nseed = 8 # comment\nnreps=2\nprop=0\nprop=2\n", "", 0, "",
         8, {0, 2}, 2},
        // Read once; help, version and quiet act only from the command line.
        {"--arg-file args", "arg-file=missing\nseed=6\nnreps=2\nprop=0\nprop=1\n", "", 0, "", 6, {0, 1}, 2},
        {"--arg-file args --nreps 2", "help=1\nversion=1\n", "", 0, "", 1234, {0, 0}, 2},
        {"--arg-file args --bpfile missing", "quiet=1\n", "", 1, bad_bpfile},
        {"--arg-file '' --nreps 2", "", "", 0, "", 1234, {0, 0}, 2},
        // Unusable argument files.
        {"--arg-file nope", "", "", 255, "unable to open argument file nope\n"},
        {"--quiet --arg-file nope", "", "", 255, ""},
        {"--arg-file .", "", "", 255, "unable to open argument file .\n"},
        {"--arg-file args", "bogus=1\n", "", 255, "unrecognised option 'bogus'\n"},
        {"--arg-file args", "seed=1\nseed=2\n", "", 255, "option 'seed' cannot be specified more than once\n"},
        // Names, prefixes and short letters.
        {"--nre 3 --se 11 --pro 0 --pro 1", "", "", 0, "", 11, {0, 1}, 3},
        {"-N 3 -s 8 -m island -M hetero --prop 0 --prop 1", "", "", 0, "", 8, {0, 1}, 3},
        {"-N3 -s8 --prop=0 --prop=1 --dir xyz --size xyz", "", "", 0, "", 8, {0, 1}, 3},
        {"--pr x", "", "", 255, "option '--pr' is ambiguous and matches '--prior', and '--prop'\n"},
        {"-d sym", "", "", 255, "option '-d' is ambiguous and matches '--dir', and '--size'\n"},
        {"--bogus", "", "", 255, "unrecognised option '--bogus'\n"},
        {"--seed", "", "", 255, "the required argument for option '--seed' is missing\n"},
        {"--seed 1 --seed 2", "", "", 255, "option '--seed' cannot be specified more than once\n"},
        {"stray --nreps 2 words", "", "", 0, "", 1234, {0, 0}, 2},
        // Values that do not convert, negative counts and seeds included.
        {"--nreps abc", "", "", 255, "the argument ('abc') for option '--nreps' is invalid\n"},
        {"--quiet --nreps abc", "", "", 255, "the argument ('abc') for option '--nreps' is invalid\n"},
        {"--seed 1.5", "", "", 255, "the argument ('1.5') for option '--seed' is invalid\n"},
        {"--nreps 4294967296", "", "", 255, "the argument ('4294967296') for option '--nreps' is invalid\n"},
        {"--prop x", "", "", 255, "the argument ('x') for option '--prop' is invalid\n"},
        {"--nreps -1", "", "", 255, "the argument ('-1') for option '--nreps' is invalid\n"},
        {"--nreps=-1", "", "", 255, "the argument ('-1') for option '--nreps' is invalid\n"},
        {"-N-5", "", "", 255, "the argument ('-5') for option '--nreps' is invalid\n"},
        {"--seed -3", "", "", 255, "the argument ('-3') for option '--seed' is invalid\n"},
        {"--arg-file args", "nreps=-1\n", "", 255, "the argument ('-1') for option 'nreps' is invalid\n"},
        {"--quiet --arg-file args", "seed=-1\n", "", 255, ""},
        // Offending texts holding the option library's own placeholders.
        {"--nreps %value%", "", "", 255, "the argument ('%value%') for option '--nreps' is invalid\n"},
        {"--%canonical_option%", "", "", 255, "unrecognised option '--%canonical_option%'\n"},
        {"--arg-file args", "nreps=%value%\n", "", 255, "the argument ('%value%') for option 'nreps' is invalid\n"},
        {"--quiet --arg-file args", "nreps=%value%\n", "", 255, ""},
    };
    for (const OptionCase& c : cases) {
        // A fresh directory for each case, so a prior table found after the run can only come from
        // that run.
        e2e::TempDir dir;
        const e2e::RunResult run = run_case(c, dir);
        // Many rows share the same arguments, "--arg-file args", so the file's text is needed to
        // tell which one failed.
        const std::string label = c.arguments + " | " + c.arg_file;
        EXPECT_EQ(run.status, c.status) << label;
        EXPECT_EQ(run.err, c.err) << label;
        // Standard output stays empty for accepted and refused runs alike; messages go to standard
        // error only.
        EXPECT_EQ(run.out, "") << label;
        // An accepted run is judged by its full table, which shows the seed, the prop bounds and
        // the count that were really used. No case passes --prior, so the table lands under the
        // default name, priorfile. A refused run must not even create it.
        if (c.status == 0)
            EXPECT_EQ(dir.read("priorfile"), reference_table(c.seed, c.prop, c.nreps)) << label;
        else
            EXPECT_FALSE(dir.exists("priorfile")) << label;
    }
}

TEST(Options, HelpComesFirstAndQuietDoesNotSilenceIt) {
    // The expected listing is kept in help.txt in the test directory, so a change to an option or
    // its description has to be made there too.
    const std::string listing = e2e::read_file(std::string(TEST_DIR) + "/help.txt");
    // Help wins over --version, whose status would be 1, and over a locus table that does not
    // exist. No bpfile is written here either, so the listing must be printed before the table is
    // looked for.
    for (const char* arguments : {"--help", "--help --version", "--quiet --help", "--help --bpfile missing"}) {
        e2e::TempDir dir;
        const e2e::RunResult run = dir.run(vorlin(arguments));
        EXPECT_EQ(run.status, 0) << arguments;
        // The listing goes to standard error, even with --quiet, and standard output stays empty.
        EXPECT_EQ(run.err, listing) << arguments;
        EXPECT_EQ(run.out, "") << arguments;
        EXPECT_FALSE(dir.exists("priorfile")) << arguments;
    }
}

TEST(Options, VersionBannerReadsAndWritesNothing) {
    // "--vers" is enough as a prefix of --version. The argument file nope does not exist and would
    // end the run with status 255, so the banner has to come before that file is opened.
    for (const char* arguments : {"--version", "--version --quiet", "--vers --arg-file nope"}) {
        e2e::TempDir dir;  // no locus table: it must not be read
        const e2e::RunResult run = dir.run(vorlin(arguments));
        // The banner ends the run with status 1, unlike help, which gives 0; a script that asks
        // for the version must expect this.
        EXPECT_EQ(run.status, 1) << arguments;
        EXPECT_EQ(run.err, banner) << arguments;
        EXPECT_EQ(run.out, "") << arguments;
        EXPECT_FALSE(dir.exists("priorfile")) << arguments;
    }
}
