// Temporary directories, program runs and stored expected outputs for the end-to-end tests.
#include "e2e.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace e2e {

// Gives a test a directory of its own and runs shell commands in it. A run reads its standard
// input from a file and leaves its output streams in files of a second directory, which are read
// back into the result once the shell has ended. Text got this way is compared with a stored file
// as a whole, and a mismatch is a non-fatal test failure.
static std::string make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "abc-e2e-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
    return pattern;
}

TempDir::TempDir() : path_(make_temp_dir()), io_(make_temp_dir()) {}

TempDir::~TempDir() {
    // With an error_code, a file-system error here is dropped rather than thrown out of the
    // destructor, which would end the process.
    std::error_code ignored;
    // A test may have made the directory read-only; its files must still go.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
    fs::remove_all(io_, ignored);
}

void TempDir::write(const std::string& name, const std::string& content) const {
    std::ofstream out(file(name), std::ios::binary);
    out << content;
    // The flush brings out a failed write that the stream's destructor would swallow; a failed
    // open shows here too.
    if (!out.flush()) throw std::runtime_error("cannot write " + file(name));
}

std::string TempDir::read(const std::string& name) const { return read_file(file(name)); }

bool TempDir::exists(const std::string& name) const { return fs::exists(file(name)); }

RunResult TempDir::run(const std::string& command, const std::string& input) const {
    const std::string in = io_ + "/stdin", out = io_ + "/stdout", err = io_ + "/stderr";
    {
        std::ofstream feed(in, std::ios::binary);
        feed << input;
    }
    // The parentheses make the redirections cover the whole command, even a list or a pipeline.
    const std::string line = "cd " + quote(path_) + " && (" + command + ") <" + quote(in) +
                             " >" + quote(out) + " 2>" + quote(err);
    const int raw = std::system(line.c_str());
    RunResult result;
    // The wait status is that of the shell. A shell killed by signal 9 gives 137; one that could
    // not be started leaves -1.
    if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    else if (raw != -1 && WIFSIGNALED(raw)) result.status = 128 + WTERMSIG(raw);
    result.out = read_file(out);
    result.err = read_file(err);
    return result;
}

std::string quote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        // A single quote closes the word, adds an escaped quote and reopens it: it's becomes
        // 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

std::string command(const std::string& program, const std::string& arguments) {
    return arguments.empty() ? quote(program) : quote(program) + " " + arguments;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void expect_stored(const std::string& got, const std::string& path) {
    if (std::getenv("REGENERATE")) {
        const std::string regenerated = path + ".new";
        std::ofstream(regenerated, std::ios::binary) << got;
        std::printf("Regenerated %s; difference from the stored file:\n", regenerated.c_str());
        // diff writes to the same standard output from another process, so the buffered heading
        // must go first.
        std::fflush(stdout);
        const int differs = std::system(("diff -u " + quote(path) + " " + quote(regenerated)).c_str());
        if (differs == 0) std::printf("(none)\n");
    }
    EXPECT_EQ(got, read_file(path)) << "stored in " << path;
}

}  // namespace e2e
