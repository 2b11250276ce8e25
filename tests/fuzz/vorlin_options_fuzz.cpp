// Fuzzes vorlin's start-up: the first line of the input is the command line, its words split
// at single spaces; the rest is an argument file, read from the injected input stream through
// "--arg-file -". Inputs naming an argument file of their own are skipped, so no file is read.
#include "options.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The words of `line` between single spaces, empty words included; none for an empty line.
std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    if (line.empty()) return words;
    std::size_t from = 0;
    for (std::size_t space; (space = line.find(' ', from)) != std::string::npos; from = space + 1)
        words.push_back(line.substr(from, space - from));
    words.push_back(line.substr(from));
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    const std::string command_line = input.substr(0, line_end);
    const std::string arg_file = line_end == std::string::npos ? "" : input.substr(line_end + 1);

    const std::vector<std::string> words = split_words(command_line);
    std::vector<const char*> argv = {"vorlin"};
    for (const std::string& word : words) {
        if (word.compare(0, 3, "--a") == 0) return 0;  // only arg-file starts so
        argv.push_back(word.c_str());
    }
    argv.push_back("--arg-file");
    argv.push_back("-");

    std::istringstream in(arg_file);
    std::ostringstream err;
    vorlin::args settings;
    const vorlin::startup start =
        vorlin::start_up(static_cast<int>(argv.size()), argv.data(), in, err, settings);
    // A run that goes on always has a prop list to draw between.
    if (start.proceed && settings.prop.empty()) __builtin_trap();
    return 0;
}
