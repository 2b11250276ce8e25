// End-to-end runs of spstats in a fresh directory: its standard output, the files it writes
// and its exit status, for complete runs and for every kind of refused input or output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

// The text opens with an empty line and has no line end after corr_pi, because each row brings its
// own leading newline. A table without rows is therefore exactly this string. It names 32 columns:
// the replicate number, 15 pairs of mean and deviation, and corr_pi.
const std::string kHeader =
    "\ndataset\tbialsites_avg\tbialsites_std\tsf_avg\tsf_std\tsxA_avg\tsxA_std\tsxB_avg\tsxB_std"
    "\tss_avg\tss_std\tWald_avg\tWald_std\tpiA_avg\tpiA_std\tpiB_avg\tpiB_std\tthetaA_avg"
    "\tthetaA_std\tthetaB_avg\tthetaB_std\tDtajA_avg\tDtajA_std\tDtajB_avg\tDtajB_std\tdivAB_avg"
    "\tdivAB_std\tnetdivAB_avg\tnetdivAB_std\tFST_avg\tFST_std\tcorr_pi";

// Two loci: 2 + 1 sequences of 4 sites, then 1 + 1 sequences of 3 sites; five replicates.
const std::string kConditions = "2\n2\n1\n4\n1\n1\n3\n5\nsamples.ms\n";
// The copy of the run description as it stands in "spoutput.txt" and at the head of "error.txt".
// The text after its first colon doesn't depend on the name of the description file, which the
// test of the file names relies on.
const std::string kCopy =
    "The following informations have been successfully loaded from spinput.txt:"
    "\n\tnumber of loci : 2"
    "\n\tnumber of sequences in species A at locus 0: 2"
    "\n\tnumber of sequences in species B at locus 0: 1"
    "\n\t\tnumber of sites at locus 0: 4"
    "\n\tnumber of sequences in species A at locus 1: 1"
    "\n\tnumber of sequences in species B at locus 1: 1"
    "\n\t\tnumber of sites at locus 1: 3"
    "\n\tnumber of replicate datasets: 5 "
    "\n\tgeneric name of the datasets: samples.ms\n\n";
// Standard output carries one newline more than the copies in the files, so the two can't be
// compared with the same string.
const std::string kEcho = "\n" + kCopy;

// A parameter line has twelve values: the locus number counted from 1, ten fixed ones, and `last`.
// It is a string so that a test can also put the whole line, line end included, into the message
// it expects.
std::string block_start(int locus, const std::string& last) {
    return "// " + std::to_string(locus + 1) + " 10.0 0.5 2 0 0 1.0 0.1 0.2 0.3 0.4 " + last + "\n";
}

// The blocks of one replicate of kConditions, twelfth value r.
std::string replicate(int r) {
    // Both blocks get the same twelfth value. A block whose value differs from that of locus 0 is
    // refused, as the case "twelfth value differs at locus 1" shows.
    const std::string last = std::to_string(r);
    // The empty line before each block matters to the refused samples: they search for "\n//" from
    // position 1, which passes over the one at the start and finds the border between the two
    // loci. The 3 and 2 segregating sites give the first columns of the row: mean 2.5 and
    // deviation sqrt(0.25 + 0.25) = 0.707.
    return "\n" + block_start(0, last) + "segsites: 3\npositions: 0.1 0.2 0.3\n101\n011\n110\n" +
           "\n" + block_start(1, last) + "segsites: 2\npositions: 0.1 0.2\n10\n01\n";
}

// `row` with every "-nan" replaced by this platform's printing of 0/0: "-nan" on x86-64, whose
// 0/0 has its sign bit set, "nan" where 0/0 is a positive NaN (aarch64).
std::string with_platform_nan(std::string row) {
    volatile float zero = 0.0f;  // divided at run time, as in the program, not by the compiler
    char nan[16];
    // The precision has no effect on a NaN, so the buffer receives just the word and perhaps a
    // sign, at most a few characters.
    std::snprintf(nan, sizeof nan, "%.7f", static_cast<double>(zero / zero));
    // The search goes on one character further each time. Where the platform itself prints "-nan",
    // the text just put in matches again, and a search from the same place would never end.
    for (std::size_t at = row.find("-nan"); at != std::string::npos; at = row.find("-nan", at + 1))
        row.replace(at, 4, nan);
    return row;
}

// The row of every replicate of kConditions, worked out by hand. Locus 0: two exclusive
// polymorphisms of A and one fixed difference, piA 0.5, DtajA 0/0 (two sequences), divAB 0.5;
// locus 1: two fixed differences between single sequences, divAB 2/3. One sequence in B at
// locus 0 and in both species at locus 1 make their pi, theta, netdiv and FST 0/0, which the
// standard formatted output prints as -nan on x86-64, the reference platform.
const std::string kRowValues = with_platform_nan(
    "\t2.500\t0.707\t1.500\t0.707\t1.000\t1.414\t0.000\t0.000\t0.000\t0.000\t-9.000\t0.000"
    "\t-nan\t-nan\t-nan\t-nan\t-nan\t-nan\t-nan\t-nan\t-nan\t-nan\t0.0000000\t0.0000000"
    "\t0.5833334\t0.1178509\t-nan\t-nan\t-nan\t-nan\t-nan");

// "ABCstat.txt" after the first n replicates of kConditions.
std::string table(int n) {
    // With n = 0 the result is the bare header. Rows differ only in their number, since the
    // replicates of kConditions share their haplotypes and the twelfth value enters no statistic.
    std::string text = kHeader;
    for (int r = 0; r < n; ++r) text += "\n" + std::to_string(r) + kRowValues;
    return text;
}

std::string replicates(int n) {
    // Two lines that belong to no block come first, the command and the seeds, so every run on
    // this text also checks that they are passed over before the first "//" line.
    std::string text = "ms 3 5 -t 2\n1 2 3\n";
    for (int r = 0; r < n; ++r) text += replicate(r);
    return text;
}

// Without `args` the program falls back on "spinput.txt" and "spoutput.txt". The other file names,
// "error.txt" and "ABCstat.txt", can't be chosen from the command line.
e2e::RunResult spstats(const e2e::TempDir& dir, const std::string& args = "") {
    return dir.run(e2e::command(PROGRAM_BIN, args));
}

// Replaces the 13-character time text after every "Time: " by "T".
std::string mask_times(std::string text) {
    const std::string mark = "Time: ";
    // The time differs from run to run but has a fixed width, so cutting 13 characters leaves
    // whatever follows it intact. The mark itself stays in the text, hence the step of one before
    // the next search.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
        text.replace(at + mark.size(), 13, "T");
    return text;
}

}  // namespace

TEST(SpstatsRun, CompleteRunWritesEchoCopiesAndHeaderAndEndsWithStatusZero) {
    e2e::TempDir dir;
    dir.write("spinput.txt", kConditions);
    dir.write("samples.ms", replicates(7));  // two more than asked for: ignored
    // Leftovers of an earlier run must vanish from both files once the run description is
    // accepted. A refused description behaves differently: its message is added after the old log.
    dir.write("error.txt", "previous run");
    dir.write("ABCstat.txt", "old table");
    const e2e::RunResult r = spstats(dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kEcho);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("spoutput.txt"), kCopy);
    EXPECT_EQ(dir.read("error.txt"), kCopy);
    // The sample file holds seven replicates and the description asks for five, so the table must
    // stop at row 4.
    EXPECT_EQ(dir.read("ABCstat.txt"), table(5));
}

TEST(SpstatsRun, NoReplicatesStillNeedsTheSampleFile) {
    e2e::TempDir dir;
    dir.write("spinput.txt", "1\n1\n1\n1\n0\nsamples.ms\n");
    // The directory has no "samples.ms" yet. The file has to open even though not one replicate
    // will be read from it.
    EXPECT_EQ(spstats(dir).status, 1);
    // An empty file is enough now, because with 0 replicates no block is looked for.
    dir.write("samples.ms", "");
    const e2e::RunResult r = spstats(dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("ABCstat.txt"), kHeader);
}

TEST(SpstatsRun, NoArgumentsOrTwoNameTheFiles) {
    struct Case {
        const char* args;
        const char* input;
        const char* output;
    };
    const Case cases[] = {
        {"", "spinput.txt", "spoutput.txt"},
        {"desc.txt out.txt", "desc.txt", "out.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        e2e::TempDir dir;
        dir.write(c.input, kConditions);
        dir.write("samples.ms", replicates(5));
        const e2e::RunResult r = spstats(dir, c.args);
        EXPECT_EQ(r.status, 0);
        // The copy names the description file that was really read, so the expected text takes the
        // name from the case and the rest of kCopy from its first colon on.
        const std::string copy = "The following informations have been successfully loaded from " +
                                 std::string(c.input) + kCopy.substr(kCopy.find(':'));
        EXPECT_EQ(r.out, "\n" + copy);
        EXPECT_EQ(dir.read(c.output), copy);
        // The default output must appear in the first case and be absent in the second, where the
        // copy goes to "out.txt" in its place.
        EXPECT_EQ(dir.exists("spoutput.txt"), std::string(c.output) == "spoutput.txt");
    }
}

TEST(SpstatsRun, HelpAloneOnStandardOutputOtherArgumentCountsRefusedBeforeAnyFile) {
    struct Case {
        const char* args;
        int status;
        bool usage_on_stdout;
    };
    // Help is given only when its option stands alone. Followed by two more arguments it is a
    // wrong count like the others, with status 2.
    const Case cases[] = {
        {"--help", 0, true},
        {"-h", 0, true},
        {"spinput.txt", 2, false},  // would otherwise run on the defaults
        {"--help out.txt extra", 2, false},
        {"spinput.txt spoutput.txt extra", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        e2e::TempDir dir;
        // The directory holds a complete and valid run, so a program that went on after printing
        // its usage would replace the table below and create the two logs, and the checks would
        // notice.
        dir.write("spinput.txt", kConditions);
        dir.write("samples.ms", replicates(5));
        dir.write("ABCstat.txt", "another run's table");
        const e2e::RunResult r = spstats(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        // Requested help goes to standard output, and the usage after a wrong count goes to
        // standard error. The other stream has to stay empty in both cases.
        const std::string usage = c.usage_on_stdout ? r.out : r.err;
        EXPECT_EQ(usage.rfind("usage: spstats [RUN_DESCRIPTION OUTPUT]\n", 0), 0u) << usage;
        for (const char* word : {"spinput.txt", "spoutput.txt", "ABCstat.txt", "error.txt", "Exit status"})
            EXPECT_NE(usage.find(word), std::string::npos) << word;
        EXPECT_EQ(c.usage_on_stdout ? r.err : r.out, "");
        EXPECT_EQ(dir.read("ABCstat.txt"), "another run's table");
        EXPECT_FALSE(dir.exists("spoutput.txt"));
        EXPECT_FALSE(dir.exists("error.txt"));
    }
}

TEST(SpstatsRun, RefusedRunDescriptionsAppendTheirMessageToThePreviousLog) {
    const std::string prefix = "error in reading initial conditions : ";
    struct Case {
        const char* what;
        const char* content;  // nullptr: no file; "/": a directory
        std::string message;
    };
    // Values are taken line by line: a blank line counts as an unreadable value and is not
    // skipped. In "1\n\n3\n..." nseqA fails, and the 3 is not taken in its place. The claim of two
    // thousand million loci must end at the first absent value, not in a memory failure. Zero is
    // too small for nloc, the sequences and the sites, but allowed for ndatasets.
    const Case cases[] = {
        {"missing", nullptr, "\nError in reading initial conditions :\n\tCannot open file spinput.txt"},
        {"a directory", "/", "\nError in reading initial conditions :\n\tCannot open file spinput.txt"},
        {"empty", "", prefix + "cannot read datafile"},
        {"blank lines only", "\n  \n\t\n", prefix + "cannot read datafile"},
        {"nloc a word", "loci 2\n", prefix + "cannot read nloc"},
        {"nloc beyond 32 bits", "3000000000\n", prefix + "cannot read nloc"},
        {"two thousand million loci claimed, one line given", "2000000000\n1\n",
         prefix + "cannot read nseqBl at locus 0"},
        {"blank in place of nseqA", "1\n\n3\n4\n1\nx\n", prefix + "cannot read nseqAl at locus 0"},
        {"nseqB not an integer at locus 1", "2\n1\n1\n1\n1\nB\n1\n1\nx\n", prefix + "cannot read nseqBl at locus 1"},
        {"ends before nsites", "1\n3\n4\n", prefix + "cannot read numb sites at locus 0"},
        {"ends before ndatasets", "1\n3\n4\n5\n", prefix + "cannot read ndatasets"},
        {"ends before the name", "1\n3\n4\n5\n6\n", prefix + "cannot read datafile"},
        {"blank name", "1\n3\n4\n5\n6\n   \nx\n", prefix + "cannot read datafile"},
        {"no locus", "0\n", prefix + "nloc = 0 is below 1"},
        {"negative nloc", "-3\n", prefix + "nloc = -3 is below 1"},
        {"no sequence of A at locus 1", "2\n1\n1\n1\n0\n1\n1\n1\nx\n", prefix + "nseqA at locus 1 = 0 is below 1"},
        {"negative nseqB", "1\n1\n-1\n1\n1\nx\n", prefix + "nseqB at locus 0 = -1 is below 1"},
        {"no site", "1\n1\n1\n0\n1\nx\n", prefix + "nsites at locus 0 = 0 is below 1"},
        {"negative ndatasets", "1\n1\n1\n1\n-1\nx\n", prefix + "ndatasets = -1 is below 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::TempDir dir;
        // The null pointer of the "missing" case has to be tested first, since building a
        // std::string from it is undefined. That case falls through both branches and leaves the
        // directory without a description.
        if (c.content && std::string(c.content) == "/")
            dir.run("mkdir spinput.txt");
        else if (c.content)
            dir.write("spinput.txt", c.content);
        dir.write("error.txt", "previous run\n");
        const e2e::RunResult r = spstats(dir);
        EXPECT_EQ(r.status, 1);
        // The message stands alone, without the newline that opens the echo, because nothing is
        // echoed until the whole description has been accepted.
        EXPECT_EQ(r.out, c.message);
        // The old log survives here: the program replaces "error.txt" when it writes the copy, and
        // a refused description never gets that far.
        EXPECT_EQ(dir.read("error.txt"), "previous run\n" + c.message);
        EXPECT_FALSE(dir.exists("spoutput.txt"));
        EXPECT_FALSE(dir.exists("ABCstat.txt"));
    }
}

TEST(SpstatsRun, RefusedSampleFilesLogTheirMessagesAfterTheCopy) {
    // Put before a faulty block, these two make the failure fall in replicate 2 and leave two
    // rows. Cases that start with replicate(0) fail in replicate 1, or in replicate 0 when they
    // keep just its first locus.
    const std::string two = replicate(0) + replicate(1);
    const std::string block0 = block_start(0, "1");
    const std::string block1 = block_start(1, "0");
    // The same line with its last value left out: eleven values, one fewer than the program needs.
    const std::string eleven0 = "// 1 10.0 0.5 2 0 0 1.0 0.1 0.2 0.3 0.4\n";
    const std::string eleven1 = "// 2 10.0 0.5 2 0 0 1.0 0.1 0.2 0.3 0.4\n";
    // Used behind locus 0 of replicate 0, whose twelfth value is 0, so the message must report
    // 2.000000 against 0.000000.
    const std::string differs = block_start(1, "2");
    const std::string locus1 = "segsites: 2\npositions: 0.1 0.2\n10\n01\n";
    struct Case {
        const char* what;
        std::string samples;
        std::string messages;
        int rows;  // replicates complete before the failure
    };
    // Between the parameter line and the count line, tree lines starting with "(" or "[" and a
    // "time:" line are passed over, while a blank line or another word is refused. A sequence that
    // is absent must not be made up from the next block's "//" line. In the last case "1\r\n"
    // counts as 1 character, so the carriage return is not taken for a site. The wording for the
    // count line changes after locus 0, and the messages are compared exactly.
    const Case cases[] = {
        {"ends after replicate 1", two, "error in reading dataset 2 : cannot read datasetfile ", 2},
        {"ends right after a // line", replicate(0) + block0,
         "error in reading dataset 1 : cannot read datasetfile ", 1},
        {"eleven values at locus 0", two + eleven0 + "segsites: 0\n",
         "error in reading dataset 2 : parameters not read successfully Dataset 2 Line: " + eleven0, 2},
        {"eleven values at locus 1", replicate(0).substr(0, replicate(0).find("\n//", 1) + 1) + eleven1,
         "error in reading dataset : parameters not read successfully Dataset 0 Line: " + eleven1, 0},
        {"twelfth value differs at locus 1",
         replicate(0).substr(0, replicate(0).find("\n//", 1) + 1) + differs + locus1,
         "error in reading dataset 0: Last Parameter locus 1 = 2.000000 whereas Last Parameter locus 0 = "
         "0.000000Dataset 0 Line: " + differs, 0},
        {"no number of sites at locus 0", two + block_start(0, "2") + "segsites: many\n",
         "error in reading dataset 2 : number of seg sites not read successfully Dataset 2 Line: segsites: many\n", 2},
        {"a stray line before the count line", two + block_start(0, "2") + "tree 1\nsegsites: 0\n",
         "error in reading dataset 2 : number of seg sites not read successfully Dataset 2 Line: tree 1\n", 2},
        {"count line without its word", block_start(0, "0") + "((1:1,2:1):1,3:2);\nsites:    3\n",
         "error in reading dataset 0 : number of seg sites not read successfully Dataset 0 Line: sites:    3\n", 0},
        {"a blank line before the count line at locus 1", replicate(0) + block_start(0, "1") +
             "segsites: 0\n" + block_start(1, "1") + "time: 1 2\n\nsegsites: 0\n",
         "error in reading dataset 1 : number of seg sites not read successfully Line \n", 1},
        {"ends among the trees", block_start(0, "0") + "[3](1:1,2:1);\n",
         "error in reading dataset 0 : cannot read datasetfile ", 0},
        {"segsites line too short", block_start(0, "0") + "segs\n",
         "error in reading dataset 0 : number of seg sites not read successfully Dataset 0 Line: segs\n", 0},
        {"negative number of sites", block_start(0, "0") + "segsites: -3\n",
         "error in reading dataset 0 : number of seg sites not read successfully Dataset 0 Line: segsites: -3\n", 0},
        {"no number of sites at locus 1", replicate(0) + block_start(0, "1") +
             "segsites: 0\n" + block_start(1, "1") + "segsites:\n",
         "error in reading dataset 1 : number of seg sites not read successfully Line segsites:\n", 1},
        {"ends right after segsites", block_start(0, "0") + "segsites: 3\n",
         "error in reading dataset : cannot read seq of haplotype 0 in species A", 0},
        {"ends before haplotype 1 of A", block_start(0, "0") + "segsites: 3\npositions: 1 2 3\n101\n",
         "error in reading dataset : cannot read seq of haplotype 1 in species A", 0},
        {"one sequence short, the next block right after", block_start(0, "0") +
             "segsites: 3\npositions: 1 2 3\n101\n011\n" + block_start(1, "0") + "segsites: 2\npositions: 1 2\n10\n01\n",
         "error in reading dataset : cannot read seq of haplotype 0 in species B", 0},
        {"ends before haplotype 0 of B", replicate(0) + block_start(0, "1") + "segsites: 1\npositions: 1\n1\n0\n",
         "error in reading dataset : cannot read seq of haplotype 0 in species B", 1},
        {"haplotype shorter than the sites", two + block_start(0, "2") + "segsites: 3\npositions: 1 2 3\n101\n11\n",
         "error in reading dataset 2 : haplotype 1 in species A at locus 0 has 2 characters, fewer than "
         "its 3 segregating sites", 2},
        {"haplotype shorter at locus 1", replicate(0).substr(0, replicate(0).find("\n//", 1) + 1) + block1 +
             "segsites: 2\npositions: 0.1 0.2\n10\n1\r\n",
         "error in reading dataset 0 : haplotype 0 in species B at locus 1 has 1 characters, fewer than "
         "its 2 segregating sites", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::TempDir dir;
        dir.write("spinput.txt", kConditions);
        dir.write("samples.ms", c.samples);
        const e2e::RunResult r = spstats(dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kEcho + c.messages);
        EXPECT_EQ(dir.read("error.txt"), kCopy + c.messages);
        // The rows finished before the failure stay in the table, and the replicate in which it
        // happened leaves no trace, even if its locus 0 was complete.
        EXPECT_EQ(dir.read("ABCstat.txt"), table(c.rows));
    }
}

TEST(SpstatsRun, UnwritableOutputsAndMissingSampleFile) {
    const std::string copy_error = "\nError in writing initial conditions :\n\tCannot open file ";
    struct Case {
        const char* what;
        const char* setup;  // shell command run in the directory first
        const char* args;
        std::string out;    // after the echo
        std::string error;  // "error.txt" after the run, or "-" when it is a directory
        const char* table;  // "ABCstat.txt": "header", "none" or "directory"
    };
    // The cases follow the order in which the program opens its files: the output, "error.txt",
    // the table, then the samples. Whatever comes before the failing file is already done, so a
    // missing sample file still leaves the header. When the output can't be opened, the old log is
    // kept and extended. When the log itself can't be opened, standard output gets a second
    // message about that.
    const Case cases[] = {
        {"output file in a missing directory", "true", "spinput.txt nodir/out.txt",
         copy_error + "nodir/out.txt", "previous run\n" + copy_error + "nodir/out.txt", "none"},
        {"error.txt a directory", "rm error.txt && mkdir error.txt", "",
         copy_error + "error.txt" + "\nError in writing " + copy_error + "error.txt : cannot open file", "-", "none"},
        {"ABCstat.txt a directory", "mkdir ABCstat.txt", "",
         "\nError in  initialize_write_ABCstat :\n\tCannot open file ABCstat.txt",
         kCopy + "\nError in  initialize_write_ABCstat :\n\tCannot open file ABCstat.txt", "directory"},
        {"no sample file", "rm samples.ms", "", "\nError in reading data set file :\n\tCannot open file samples.ms",
         kCopy + "\nError in reading data set file :\n\tCannot open file samples.ms", "header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::TempDir dir;
        dir.write("spinput.txt", kConditions);
        dir.write("samples.ms", replicates(5));
        dir.write("error.txt", "previous run\n");
        // The setup comes after the files are written, so it can delete or replace them. "true"
        // changes nothing.
        ASSERT_EQ(dir.run(c.setup).status, 0);
        const e2e::RunResult r = spstats(dir, c.args);
        EXPECT_EQ(r.status, 1);
        // The description is valid in all four cases, so the echo precedes the message even when
        // no file can be written.
        EXPECT_EQ(r.out, kEcho + c.out);
        if (c.error != "-") {
            EXPECT_EQ(dir.read("error.txt"), c.error);
        }
        // This local name hides the function table() for the rest of the loop. "directory" needs
        // no check of its own, as there is no text to compare.
        const std::string table = c.table;
        if (table == "header") {
            EXPECT_EQ(dir.read("ABCstat.txt"), kHeader);
        } else if (table == "none") {
            EXPECT_FALSE(dir.exists("ABCstat.txt"));
        }
    }
}

TEST(SpstatsRun, LocusTooLargeForMemoryIsRefusedAfterTheRowsBeforeIt) {
    // 100000 + 1 sequences of two thousand million sites: replicate 0 has no segregating site,
    // replicate 1 declares two thousand million, whose rows would take far more than any
    // address space. Memory is taken for the loci as they come, so replicate 0 keeps its row.
    e2e::TempDir dir;
    // Both parameter lines have twelve values, of which just the last has to agree within a
    // replicate. Replicate 0 needs no positions or haplotype lines because it has no segregating
    // site.
    const std::string samples =
        "// 1 2 3 4 5 6 7 8 9 10 11 0\nsegsites: 0\n"
        "// 1 2 3 4 5 6 7 8 9 10 11 1\nsegsites: 2000000000\npositions: 1\n";
    dir.write("samples.ms", samples);
    dir.write("spinput.txt", "1\n100000\n1\n2000000000\n1\nsamples.ms\n");
    // By default the address sanitizer ends the process on an impossible request. With this option
    // the allocation returns null, as it does in a plain build, and the program's own handling is
    // what gets tested.
    const std::string command =
        "ASAN_OPTIONS=allocator_may_return_null=1 " + e2e::command(PROGRAM_BIN);
    // A run over replicate 0 alone supplies the expected table, so the row needn't be worked out
    // by hand. It stops before the huge block.
    ASSERT_EQ(dir.run(command).status, 0);
    const std::string one_row = dir.read("ABCstat.txt");
    ASSERT_NE(one_row, kHeader);

    // Nothing but the number of replicates changes, from 1 to 2, which brings the second block
    // into the run.
    dir.write("spinput.txt", "1\n100000\n1\n2000000000\n2\nsamples.ms\n");
    const e2e::RunResult r = dir.run(command);
    const std::string message = "\nout of memory in layout_rows";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message);
    // The message comes straight after the copy: two replicates are too few for progress lines.
    EXPECT_EQ(dir.read("error.txt"), dir.read("spoutput.txt") + message);
    EXPECT_EQ(dir.read("ABCstat.txt"), one_row);
    EXPECT_FALSE(dir.exists("erreur"));
}

TEST(SpstatsRun, ProgressLineBeforeEveryHundredthOfTheReplicates) {
    struct Case {
        long ndatasets;
        std::vector<long> logged;
    };
    std::vector<long> every(100), even;
    for (long i = 0; i < 100; ++i) every[static_cast<std::size_t>(i)] = i;
    for (long i = 0; i < 250; i += 2) even.push_back(i);
    // The step is the number of replicates divided by 100 in whole numbers. 99 gives 0 and no line
    // at all, 100 gives 1 and a line for each replicate, and 250 gives 2, so lines for 0, 2, up to
    // 248.
    const Case cases[] = {{99, {}}, {100, every}, {250, even}};
    std::string samples;
    // One text serves the three cases: 260 replicates are more than the 250 of the largest, and
    // the surplus is ignored. Blocks with no segregating site end at their count line, which keeps
    // the runs short.
    for (int r = 0; r < 260; ++r)
        samples += "\n// 1 1.0 0.5 1 0 0 1.0 0.1 0.2 0.3 0.4 " + std::to_string(r) + "\nsegsites: 0\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ndatasets);
        e2e::TempDir dir;
        dir.write("spinput.txt", "1\n2\n2\n10\n" + std::to_string(c.ndatasets) + "\nsamples.ms\n");
        dir.write("samples.ms", samples);
        const e2e::RunResult r = spstats(dir);
        EXPECT_EQ(r.status, 0);
        std::string progress;
        for (long i : c.logged) {
            char line[64];
            // The number is padded to four places, so replicate 0 is logged with three blanks in
            // front of it. "T" stands where mask_times puts it in the real output.
            std::snprintf(line, sizeof line, "\nReplicate: %4ld Time: T", i);
            progress += line;
        }
        const std::string copy = dir.read("spoutput.txt");
        // The progress lines go to the log and to standard output alike, after the copy.
        EXPECT_EQ(mask_times(dir.read("error.txt")), copy + progress);
        EXPECT_EQ(mask_times(r.out), "\n" + copy + progress);
    }
}

TEST(SpstatsRun, RealisticSamplesWithLongLinesAreReadInStep) {
    e2e::TempDir dir;
    // Three loci, five replicates; locus 0 has a few thousand segregating sites, so positions
    // lines of tens of thousands of characters, and more than 9999 sites in all.
    const e2e::RunResult made = dir.run(e2e::command(std::string(SCRIPTS_DIR) + "/make-samples.sh",
                                                     "3 5 6:6:400 4:5:2 3:3:0.01 > samples.ms"));
    ASSERT_EQ(made.status, 0) << made.err;
    dir.write("spinput.txt", "3\n6\n6\n20000\n4\n5\n1000\n3\n3\n1000\n5\nsamples.ms\n");
    const e2e::RunResult r = spstats(dir);
    EXPECT_EQ(r.status, 0) << r.out;
    // Five replicates give no progress line, so a log equal to the copy means that no message was
    // added during the run.
    EXPECT_EQ(dir.read("error.txt"), dir.read("spoutput.txt"));
    const std::string rows = dir.read("ABCstat.txt").substr(kHeader.size());
    // Every row begins with a newline and the last has none after it, so once the header is cut
    // off the newlines count the rows.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 5);
    // The search is held to position 0, so this says that the first row is not that of replicate
    // 4. With the next check it places that row further down, as expected when blocks are read in
    // step.
    EXPECT_EQ(rows.rfind("\n4\t", 0) == std::string::npos, true);
    EXPECT_NE(rows.find("\n4\t"), std::string::npos);
}

TEST(SpstatsRun, RealisticRunGivesTheStoredTable) {
    // Twenty replicates of five loci of different sample sizes and lengths, made by
    // scripts/make-samples.sh 11 20 12:10:6 8:14:3 10:10:0.005 6:6:30 15:12:2: locus 2 often has
    // no segregating site, locus 3 has more segregating sites than its 50 sites. How the table
    // was made and checked: realistic/README.md; REGENERATE=1 writes the new one beside it.
    const std::string fixture = std::string(FIXTURES_DIR) + "/spstats/realistic/";
    e2e::TempDir dir;
    dir.write("spinput.txt", e2e::read_file(fixture + "spinput.txt"));
    dir.write("samples.ms", e2e::read_file(fixture + "samples.ms"));
    const e2e::RunResult r = spstats(dir);
    EXPECT_EQ(r.status, 0) << r.out;
    e2e::expect_stored(dir.read("ABCstat.txt"), fixture + "ABCstat.txt");
}

TEST(SpstatsRun, RowThatCannotBeWrittenWholeIsTakenBackBeforeTheError) {
    // A file-size limit of 1 KiB (the signal it raises ignored): the header and the first
    // rows fit, the next row is cut short by the limit and must not stay in part.
    e2e::TempDir dir;
    dir.write("spinput.txt", kConditions);
    dir.write("samples.ms", replicates(5));
    const std::string full = table(5);
    // If the whole table fitted under the limit, no write would fail and the test would prove
    // nothing.
    ASSERT_GT(full.size(), 1024u);
    // An ignored signal stays ignored across exec, so going over the limit makes the write fail
    // and the program lives to report it. In bash the unit of "ulimit -f" is 1024 bytes. The limit
    // holds for the program's other files too, whose copy and message are short enough to fit.
    const e2e::RunResult r =
        dir.run("bash -c " + e2e::quote("trap '' XFSZ; ulimit -f 1; exec " + e2e::quote(PROGRAM_BIN)));
    EXPECT_EQ(r.status, 1);
    const std::string message = "\nError in  write_ABCstat :\n\tCannot write file ABCstat.txt";
    EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message);
    const std::string got = dir.read("ABCstat.txt");
    EXPECT_LE(got.size(), 1024u);
    int rows = 0;
    while (table(rows + 1).size() <= got.size()) ++rows;
    EXPECT_EQ(got, table(rows));
    // At least one row must have been written before the failure, otherwise taking back a later
    // row would not have been tested.
    EXPECT_GE(rows, 1);
}

TEST(SpstatsRun, MemoryExhaustedWhileReadingIsLoggedLikeTheOtherAllocationFailures) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
    // A first line of 40 million characters under an address-space limit of about 60 MB: the
    // line buffer cannot grow to hold it.
    e2e::TempDir dir;
    ASSERT_EQ(dir.run("head -c 40000000 /dev/zero | tr '\\0' 1 > spinput.txt").status, 0);
    dir.write("error.txt", "previous run\n");
    // The limit is in units of 1024 bytes and is set in the shell that exec replaces, so it
    // applies to the program and not to the test itself.
    const e2e::RunResult r = dir.run("bash -c " + e2e::quote("ulimit -v 60000; exec " + e2e::quote(PROGRAM_BIN)));
    EXPECT_EQ(r.status, 1);
    // Memory runs out on the first line of the description, before anything is echoed, so the
    // message is the whole output.
    EXPECT_EQ(r.out, "\nout of memory");
    // As with a refused description, the old log is extended and not replaced. The empty line
    // comes from its own line end followed by the newline that opens the message.
    EXPECT_EQ(dir.read("error.txt"), "previous run\n\nout of memory");
#endif
}
