// kelvar driver: command line, seeding, the "prop" file and its replicate schedule, and the line
// loop that feeds every line of the sample file to the parser.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "arguments.h"
#include "propfile.h"
#include "parser.h"

namespace {

// Feeds every line to the parser. At the first sample of every replicate (samples 1,
// nloci + 1, ...) the next proportion is read from "prop"; at its end the last one stays.
void readSamples(std::istream& samples, const Arguments& args) {
    double proportion = 0.0;
    std::int32_t sample = 0;
    std::string line;
    while (samples.good()) {
        std::getline(samples, line);
        if (line.find("//") != std::string::npos) {
            ++sample;
            if (sample == 1) lireFichier(proportion);
            if (static_cast<float>(sample) == args.nloci) sample = 0;
        }
        parseLine(line, args.nPop1, args.nPop2, proportion);
    }
    // A file without a final line feed gives no closing empty line: close the last sample here.
    if (insideSite) parseLine(std::string(), args.nPop1, args.nPop2, proportion);
}

bool openSamples(const std::string& path, std::ifstream& samples) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) return false;
    samples.open(path);
    return samples.is_open();
}

// Runs the line loop; returns the exit status after reporting any failure.
int process(std::ifstream& samples, const Arguments& args) {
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

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    const ArgumentCheck check = parseArguments(argc, argv, args);
    if (check.status != 0) {
        std::cerr << check.message << '\n';
        return check.status;
    }
    std::srand(args.seeded ? args.seed : static_cast<unsigned>(std::time(nullptr)));
    if (!ouvrirFichierE()) {
        std::cerr << "Cannot open file prop\n";
        return 1;
    }
    std::ifstream samples;
    int status = 1;
    if (openSamples(args.samplePath, samples)) status = process(samples, args);
    else std::cerr << "Cannot open file\n";
    std::fclose(fichierE);
    fichierE = nullptr;
    if (!std::cout.flush()) {
        std::cerr << "Cannot write the spectra to standard output\n";
        status = 1;
    }
    return status;
}
