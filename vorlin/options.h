// The run settings of vorlin and their reading from the command line and an argument file.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace vorlin {

// One field per option, filled by start_up.
struct args {
    std::string bpfile = "bpfile";
    std::string prior = "priorfile";
    std::string model = "iso";
    std::string mig = "homo";
    std::string dir = "asym";
    std::string size = "equal";
    std::uint32_t nreps = 1000;
    std::uint32_t seed = 1234;
    std::vector<double> prop = {0, 0};
    bool version = false;
    bool help = false;
    bool quiet = false;
    std::string arg_file;
};

// What start-up decided: go on with the run, or end the program with `status`.
struct startup {
    bool proceed = false;
    int status = 0;
};

// Reads the options into `a`: the command line first (final), then the argument file, read
// from `in` when its name is "-". Help, the version banner and option errors go to `err`,
// which quiet puts in its bad state so that every later message is discarded.
startup start_up(int argc, const char* const argv[], std::istream& in, std::ostream& err, args& a);

// The values separated by single spaces, each as a default-formatted stream writes a double.
std::string list_text(const std::vector<double>& values);

}  // namespace vorlin
