// Command line of kelvar: two labels, the two sample sizes, loci per replicate, the sample file
// and an optional seed.
#pragma once

#include <cstdint>
#include <string>

struct Arguments {
    std::string label1, label2;   // population labels, shown nowhere
    std::int32_t nPop1 = 0;       // haplotypes of population 1: the first nPop1 lines of a sample
    std::int32_t nPop2 = 0;       // haplotypes of population 2
    float nloci = 1.0f;           // samples per multilocus replicate
    std::string samplePath;       // ms-format sample file
    bool seeded = false;          // a seed was given
    unsigned seed = 0;            // seed for srand when seeded
};

struct ArgumentCheck {
    int status = 0;       // 0 when the command line is good, else the exit status
    std::string message;  // what to tell the user when status is not 0, or the help text
    bool help = false;    // --help or -h alone: print message on standard output, status 0
};

// Converts argv[1..6] (and argv[7], the seed, when present) into args; "--help" or "-h" alone
// asks for the usage text.
ArgumentCheck parseArguments(int argc, const char* const* argv, Arguments& args);
