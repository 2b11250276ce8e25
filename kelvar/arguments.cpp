// Command line of kelvar: two labels, the two sample sizes, loci per replicate, the sample file
// and an optional seed.
#include "arguments.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

const char* const kUsage =
    "usage: kelvar label1 label2 nPop1 nPop2 nloci samplefile [seed]\n"
    "       kelvar --help\n"
    "  Prints the joint site-frequency spectrum of every sample of samplefile (ms format), the\n"
    "  first nPop1 haplotype lines of a sample being population 1 and the next nPop2 population 2.\n"
    "  Sites are misoriented with the proportion of their replicate (nloci samples), read from\n"
    "  the file \"prop\" of the working directory. seed: unsigned seed of the random generator\n"
    "  (default: the current time). samplefile may be gzip-compressed, and may be /dev/stdin.\n"
    "  Exit status: 0 after a complete run or --help, 1 after an error, 2 for a wrong number of\n"
    "  arguments.";

// A whole decimal number filling the whole text, within [low, high].
bool wholeNumber(const char* text, long long low, long long high, long long& value) {
    // strtoll sets errno on overflow but never clears it, so a value left by an earlier call would
    // make a good number fail below.
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    // Empty text leaves end at text, "12x" leaves it at the x, and an overflow sets errno. Leading
    // blanks and a sign pass, as strtoll takes them. value is written even on refusal, so use it
    // only after true.
    return end != text && *end == '\0' && errno == 0 && value >= low && value <= high;
}

std::string refusal(int position, const char* name, long long low, long long high,
                    const char* text) {
    return "Argument " + std::to_string(position) + " (" + name + ") must be a whole number from " +
           std::to_string(low) + " to " + std::to_string(high) + ", not \"" + text + "\"";
}

}  // namespace

ArgumentCheck parseArguments(int argc, const char* const* argv, Arguments& args) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return {0, kUsage, true};
    // argc counts the program name: six arguments make 7, a seed makes 8. Past this line argv[1]
    // to argv[6] exist.
    if (argc != 7 && argc != 8) return {2, kUsage};
    const long long int32Max = std::numeric_limits<std::int32_t>::max();
    long long nPop1 = 0, nPop2 = 0, nloci = 0;
    if (!wholeNumber(argv[3], 0, int32Max, nPop1))
        return {1, refusal(3, "nPop1", 0, int32Max, argv[3])};
    if (!wholeNumber(argv[4], 0, int32Max, nPop2))
        return {1, refusal(4, "nPop2", 0, int32Max, argv[4])};
    // At least 1: main's sample counter is already 1 when compared with nloci, so 0 would never
    // restart a replicate.
    if (!wholeNumber(argv[5], 1, int32Max, nloci))
        return {1, refusal(5, "nloci", 1, int32Max, argv[5])};
    // args stays untouched until all three numbers pass; a bad seed is refused after these fields
    // are set.
    args.label1 = argv[1];
    args.label2 = argv[2];
    args.nPop1 = static_cast<std::int32_t>(nPop1);
    args.nPop2 = static_cast<std::int32_t>(nPop2);
    args.nloci = static_cast<float>(nloci);
    args.samplePath = argv[6];
    if (argc == 8) {
        // Parsing as long long lets "-1" be refused instead of wrapping to a large unsigned seed.
        const long long seedMax = std::numeric_limits<unsigned>::max();
        long long seed = 0;
        if (!wholeNumber(argv[7], 0, seedMax, seed))
            return {1, refusal(7, "seed", 0, seedMax, argv[7])};
        // Tells a given seed of 0 from no seed, for which main takes the time.
        args.seeded = true;
        args.seed = static_cast<unsigned>(seed);
    }
    return {};
}
