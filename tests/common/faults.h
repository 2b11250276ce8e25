// Support for the fault and kill tests: a small full disk, a file-size limit, an unprivileged
// user, a sample file cut while being read, a program killed mid-run, and the checks that an
// output is the start of an uninterrupted run's, cut at a row boundary after a failed write.
#pragma once

#include "e2e.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

// A tmpfs of `bytes` mounted over a directory, possible only as root; unmounted when destroyed.
// Write the directory's files after mounting: they then take room on the small disk.
class SmallDisk {
public:
    SmallDisk(const std::string& dir, std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return why_not_.empty(); }
    const std::string& why_not() const { return why_not_; }  // why no disk was mounted

private:
    std::string dir_;
    std::string why_not_;
};

// Runs `command` through the shell in `dir` with a file-size limit of `bytes` and SIGXFSZ
// ignored, so that a write past the limit fails (EFBIG) instead of killing the process. The
// standard streams are captured through pipes, which the limit does not cut.
RunResult run_with_file_size_limit(const TempDir& dir, const std::string& command, std::size_t bytes);

// Root ignores file permissions: `command` prefixed to run as the user nobody when the tests run
// as root, unchanged otherwise. `unprivileged_unavailable` tells why that cannot be done here ("" when it
// can). The directory the command runs in must be open to that user (see open_to_all).
std::string unprivileged(const std::string& command);
std::string unprivileged_unavailable();

// Lets every user enter and read `dir`; `writable` also lets them create files in it, and
// otherwise nobody can, its owner included (root aside).
void open_to_all(const TempDir& dir, bool writable);

// Shell text making the FIFO `fifo` in the working directory and starting a writer that sends
// the first `bytes` bytes of `source`, pauses while the reader waits for more, and then stops.
std::string cut_feed(const std::string& source, std::size_t bytes, const std::string& fifo);

// How the rows of an output are delimited.
enum class Rows {
    end_with_line_feed,    // "row\n": a cut is complete after a line feed
    start_with_line_feed,  // "\nrow": a cut is complete before a line feed or at the end
};

// "" when `partial` is the start of `full`; otherwise where they differ.
std::string not_a_start(const std::string& partial, const std::string& full);

// "" when `partial` is `full` cut at a row boundary; otherwise what differs.
std::string torn_rows(const std::string& partial, const std::string& full, Rows rows);

// Number of rows in an output: line feeds for both kinds of rows (a header counts as one).
std::size_t row_count(const std::string& text);

// The samples complete in `text`, a sample file cut inside a sample: every sample but the one
// whose "//" line (whole or cut) comes last.
std::size_t samples_before_cut(const std::string& text);

// Runs `command` through the shell, which must end it by exec'ing the program so that the kill
// reaches the program itself ("... && exec PROGRAM ARGS"), once to its end in a directory set
// up by `prepare`, then again in fresh directories, each killed with SIGKILL at one of
// `fractions` of the first run's duration. Expects each of the files `outputs` of a killed run
// to be the start of the uninterrupted one: each complete row is the row of the uninterrupted run, and
// only the last row may be incomplete, since the kernel may end a single write to a regular
// file at a page boundary when SIGKILL arrives. Expects at least one kill to have stopped a run.
void expect_kills_cut_the_outputs_short(const std::function<void(const TempDir&)>& prepare,
                                        const std::string& command,
                                        const std::vector<std::string>& outputs,
                                        const std::vector<double>& fractions = {0.15, 0.35, 0.55, 0.75});

}  // namespace e2e
