// Support for end-to-end tests: a fresh temporary directory per case, files written into it,
// a program run inside it with its standard streams and exit status captured, and outputs
// compared with stored files that can be regenerated on purpose.
#pragma once

#include <string>

namespace e2e {

struct RunResult {
    int status = -1;    // exit status, or 128 + signal number when killed by a signal
    std::string out;    // standard output
    std::string err;    // standard error
};

// A directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

    // Runs `command` through the shell with this directory as working directory,
    // feeding `input` on standard input.
    RunResult run(const std::string& command, const std::string& input = "") const;

private:
    std::string path_;
    std::string io_;  // captured streams live outside path_, so they never mix with its files
};

// Quotes a word for the shell.
std::string quote(const std::string& word);

// The shell command that runs `program` with `arguments`: the program's path is quoted, the
// arguments are shell words as given (quote the ones that need it).
std::string command(const std::string& program, const std::string& arguments = "");

// Reads a whole file; throws std::runtime_error when it cannot be opened.
std::string read_file(const std::string& path);

// Expects `got` to equal the stored expected output at `path`. With the environment variable
// REGENERATE set, it first writes `got` beside it as `path`.new and prints the difference
// between the two: review it, then move the new file over the old one.
void expect_stored(const std::string& got, const std::string& path);

}  // namespace e2e
