// kelvar driver: command line, seeding, the "prop" file and its replicate schedule, and the line
// loop that feeds every line of the sample file to the parser.
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "arguments.h"
#include "parser.h"
#include "propfile.h"
#include "samplefile.h"

namespace {

// Feeds every line to the parser. At the first sample of every replicate (samples 1,
// nloci + 1, ...) the next proportion is read from "prop"; at its end the last one stays. The
// parser tells a header line by `found`, so a line is searched for "//" once; a header line
// only opens its sample, so the proportion read after it is in time for its haplotype lines.
// At the end of the file the last sample is closed; a read error ends the run without it.
void readSamples(SampleFile& samples, const Arguments& args) {
    double proportion = 0.0;
    std::int32_t sample = 0;
    std::string_view line;
    SampleFile::Next next;
    while ((next = samples.nextLine(line)) == SampleFile::Next::line) {
        parseLine(line, args.nPop1, args.nPop2, proportion);
        if (found != std::string_view::npos) {
            ++sample;
            if (sample == 1) lireFichier(proportion);
            if (static_cast<float>(sample) == args.nloci) sample = 0;
        }
    }
    if (next == SampleFile::Next::error) throw std::runtime_error(samples.error());
    closeLastSample(args.nPop1, args.nPop2);
}

// Runs the line loop; returns the exit status after reporting any failure.
int process(SampleFile& samples, const Arguments& args) {
    try {
        readSamples(samples, args);
    } catch (const std::bad_alloc&) {
        std::cerr << "Not enough memory for the spectrum of a sample\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}

int printHelp(const std::string& usage) {
    std::cout << usage << '\n';
    if (std::cout.flush()) return 0;
    std::cerr << "Cannot write the usage to standard output\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    const ArgumentCheck check = parseArguments(argc, argv, args);
    if (check.help) return printHelp(check.message);
    if (check.status != 0) {
        std::cerr << check.message << '\n';
        return check.status;
    }
    std::srand(args.seeded ? args.seed : static_cast<unsigned>(std::time(nullptr)));
    if (!ouvrirFichierE()) {
        std::cerr << "Cannot open file prop\n";
        return 1;
    }
    SampleFile samples;
    int status = 1;
    if (samples.open(args.samplePath)) status = process(samples, args);
    else std::cerr << "Cannot open file\n";
    std::fclose(fichierE);
    fichierE = nullptr;
    return status;
}
