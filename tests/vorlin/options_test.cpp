// start_up in process, with injected streams: the fields of `args` each source fills, what
// start-up decides, and option errors whose offending text looks like a message placeholder.
#include "options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct StartCase {
    std::vector<std::string> words;  // the command line after the program name
    std::string input;               // standard input, read for "--arg-file -"
    vorlin::args expected;
};

vorlin::args with(void (*change)(vorlin::args&)) {
    vorlin::args a;
    change(a);
    return a;
}

struct Started {
    vorlin::startup start;
    vorlin::args settings;
    std::string err;
};

Started start(const std::vector<std::string>& words, const std::string& input = "") {
    std::vector<const char*> argv = {"vorlin"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    std::istringstream in(input);
    std::ostringstream err;
    Started s;
    s.start = vorlin::start_up(static_cast<int>(argv.size()), argv.data(), in, err, s.settings);
    s.err = err.str();
    return s;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += w + " ";
    return text;
}

void expect_fields(const vorlin::args& got, const vorlin::args& want, const std::string& label) {
    EXPECT_EQ(got.bpfile, want.bpfile) << label;
    EXPECT_EQ(got.prior, want.prior) << label;
    EXPECT_EQ(got.model, want.model) << label;
    EXPECT_EQ(got.mig, want.mig) << label;
    EXPECT_EQ(got.dir, want.dir) << label;
    EXPECT_EQ(got.size, want.size) << label;
    EXPECT_EQ(got.nreps, want.nreps) << label;
    EXPECT_EQ(got.seed, want.seed) << label;
    EXPECT_EQ(got.prop, want.prop) << label;
    EXPECT_EQ(got.version, want.version) << label;
    EXPECT_EQ(got.help, want.help) << label;
    EXPECT_EQ(got.quiet, want.quiet) << label;
    EXPECT_EQ(got.arg_file, want.arg_file) << label;
}

}  // namespace

TEST(StartUp, EverySourceFillsItsFields) {
    const StartCase cases[] = {
        {{}, "", vorlin::args{}},
        {{"--bpfile", "loci", "--prior", "out", "-m", "sym", "-M", "hetero", "--dir", "sym", "--size",
          "unequal", "-N", "7", "-s", "9", "--prop", "0.5", "--quiet"},
         "",
         with([](vorlin::args& a) {
             a.bpfile = "loci", a.prior = "out", a.model = "sym", a.mig = "hetero", a.dir = "sym";
             a.size = "unequal", a.nreps = 7, a.seed = 9, a.prop = {0.5}, a.quiet = true;
         })},
        // The argument file fills what the command line left out; its prop list replaces the
        // default instead of joining it. Help, version and quiet from it are recorded, too late
        // to act; its arg-file line is not read.
        {{"--arg-file", "-", "--seed", "5"},
         "seed=9\nnreps=4\nprop=0.2\nprop=0.1\nmodel=allo\nhelp=1\nversion=1\nquiet=1\narg-file=x\n",
         with([](vorlin::args& a) {
             a.arg_file = "-", a.seed = 5, a.nreps = 4, a.prop = {0.2, 0.1}, a.model = "allo";
             a.help = a.version = a.quiet = true;
         })},
        {{"--arg-file", "-", "--prop", "0.3"}, "prop=0.9\nprop=0.1\n",
         with([](vorlin::args& a) { a.arg_file = "-", a.prop = {0.3}; })},
        {{"stray", "--nreps", "2", "words"}, "", with([](vorlin::args& a) { a.nreps = 2; })},
        // Texts that look like message placeholders are values like any other.
        {{"--bpfile", "%value%", "--model", "%canonical_option%"}, "",
         with([](vorlin::args& a) { a.bpfile = "%value%", a.model = "%canonical_option%"; })},
    };
    for (const StartCase& c : cases) {
        const Started s = start(c.words, c.input);
        const std::string label = joined(c.words);
        EXPECT_TRUE(s.start.proceed) << label;
        EXPECT_EQ(s.err, "") << label;
        expect_fields(s.settings, c.expected, label);
    }
}

TEST(StartUp, HelpVersionAndErrorsEndTheStartUp) {
    struct EndCase {
        std::vector<std::string> words;
        std::string input;
        int status;
        std::string err_start;  // the message must begin with it ("" for none)
    };
    const EndCase cases[] = {
        {{"--help", "--version"}, "", 0, "  --bpfile arg (=bpfile)"},
        {{"--version", "--quiet"}, "", 1, "\n\n\tVorlin Mars 2014"},
        {{"--nreps", "x"}, "", 255, "the argument ('x') for option '--nreps' is invalid\n"},
        {{"--quiet", "--arg-file", "-"}, "seed=x\n", 255, ""},  // quiet discards later messages
    };
    for (const EndCase& c : cases) {
        const Started s = start(c.words, c.input);
        const std::string label = joined(c.words);
        EXPECT_FALSE(s.start.proceed) << label;
        EXPECT_EQ(s.start.status, c.status) << label;
        EXPECT_EQ(s.err.substr(0, c.err_start.size()), c.err_start) << label;
        if (c.err_start.empty()) {
            EXPECT_EQ(s.err, "") << label;
        }
    }
}

// The option library formats its messages by substituting placeholders such as "%value%"; an
// offending text holding one must still give its message, word for word, and not loop.
TEST(StartUp, PlaceholderTextInAnOptionErrorIsPrintedAsGiven) {
    struct ErrorCase {
        std::vector<std::string> words;
        std::string input;
        std::string err;
    };
    const ErrorCase cases[] = {
        {{"--nreps", "%value%"}, "", "the argument ('%value%') for option '--nreps' is invalid\n"},
        {{"--%canonical_option%"}, "", "unrecognised option '--%canonical_option%'\n"},
        {{"--arg-file", "-"}, "nreps=%value%\n", "the argument ('%value%') for option 'nreps' is invalid\n"},
        {{"--seed=%prefix%%option%%original_token%"}, "",
         "the argument ('%prefix%%option%%original_token%') for option '--seed' is invalid\n"},
        {{"--nreps", "a\x01p%"}, "", "the argument ('a\x01p%') for option '--nreps' is invalid\n"},
        {{"--arg-file", "-"}, "%canonical_option%=1\n", "unrecognised option '%canonical_option%'\n"},
        {{"--arg-file", "-"}, "%invalid_line%\n",
         "the options configuration file contains an invalid line '%invalid_line%'\n"},
    };
    for (const ErrorCase& c : cases) {
        const Started s = start(c.words, c.input);
        EXPECT_EQ(s.start.status, 255) << joined(c.words) << c.input;
        EXPECT_EQ(s.err, c.err) << joined(c.words) << c.input;
    }
    // Under quiet the argument file's message is discarded, without looping either.
    const Started quiet = start({"--quiet", "--arg-file", "-"}, "nreps=%value%\n");
    EXPECT_EQ(quiet.start.status, 255);
    EXPECT_EQ(quiet.err, "");
}
