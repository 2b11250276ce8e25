// Full disks, file-size limits, unprivileged runs, cut sample files and killed runs.
#include "faults.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace e2e {

// Puts a program under conditions that stop it early and judges what its outputs then hold. Runs
// with a file-size limit and runs to be killed are forked here; other helpers mount a small file
// system, change permissions or build shell text for the caller to run. The text checks return an
// empty string when all is well and otherwise the reason, so a test can compare them with "" and
// show it. The kill test times one whole run, then holds what each killed run left against that
// run's outputs.
SmallDisk::SmallDisk(const std::string& dir, std::size_t bytes) : dir_(dir) {
    if (geteuid() != 0) {
        why_not_ = "mounting a small tmpfs needs root";
        return;
    }
    // The open mode lets a command that has given up root write to the mount too.
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
        why_not_ = std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree at once, even while a process still has a file
    // open on it; a plain unmount would fail as busy.
    if (mounted()) ::umount2(dir_.c_str(), MNT_DETACH);
}

std::string unprivileged(const std::string& command) {
    // Root passes over permission bits, so a read-only directory would not stop it. The prefix
    // reaches only the first simple command: of "a && b", b would still run as root.
    if (geteuid() != 0) return command;
    return "setpriv --reuid=65534 --regid=65534 --clear-groups -- " + command;
}

std::string unprivileged_unavailable() {
    if (geteuid() != 0) return "";
    // A trial run finds both a missing setpriv and a refused switch of user.
    if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups -- true 2>/dev/null") != 0)
        return "running as root, and setpriv cannot switch to the user nobody";
    return "";
}

void open_to_all(const TempDir& dir, bool writable) {
    // mkdtemp makes the directory for its owner alone, so another user could not even enter it.
    // Mode 0555 allows listing and entering but no new files.
    fs::permissions(dir.path(), writable ? fs::perms::all : static_cast<fs::perms>(0555));
}

std::string cut_feed(const std::string& source, std::size_t bytes, const std::string& fifo) {
    // Opening the fifo for writing waits for a reader, hence the background job; the outer braces
    // keep mkfifo itself in the foreground. The sleep holds the write end open, so the reader gets
    // the bytes, waits about 0.3 s and only then meets the end of the file.
    return "mkfifo " + quote(fifo) + " && { { head -c " + std::to_string(bytes) + " " + quote(source) +
           "; sleep 0.3; } >" + quote(fifo) + " & }";
}

std::string not_a_start(const std::string& partial, const std::string& full) {
    if (partial.size() <= full.size() && full.compare(0, partial.size(), partial) == 0) return "";
    std::size_t at = 0;
    while (at < partial.size() && at < full.size() && partial[at] == full[at]) ++at;
    // The excerpt starts up to 40 bytes before the difference and holds at most 80: a difference
    // at byte 100 shows bytes 60 to 139.
    return "differs from the uninterrupted output at byte " + std::to_string(at) + " of " +
           std::to_string(partial.size()) + ": ..." + partial.substr(at < 40 ? 0 : at - 40, 80);
}

std::string torn_rows(const std::string& partial, const std::string& full, Rows rows) {
    const std::string differs = not_a_start(partial, full);
    if (!differs.empty()) return differs;
    const std::size_t n = partial.size();
    // Where line feeds stand between rows, the next byte of the full text decides: "a" cut from
    // "a\nb" is whole, but "a\n" is torn, as the row after it has begun. The index n is in range
    // there, since partial is a proper start of full.
    const bool complete = rows == Rows::end_with_line_feed
                              ? n == 0 || partial[n - 1] == '\n'
                              : n == full.size() || full[n] == '\n';
    if (complete) return "";
    const std::size_t row_start = partial.rfind('\n');
    return "the last row is torn: \"" +
           partial.substr(row_start == std::string::npos ? 0 : row_start + 1) + "\"";
}

std::size_t row_count(const std::string& text) {
    std::size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

std::size_t samples_before_cut(const std::string& text) {
    std::size_t begun = text.compare(0, 2, "//") == 0 ? 1 : 0;
    for (std::size_t at = text.find("\n//"); at != std::string::npos; at = text.find("\n//", at + 1)) ++begun;
    // The last sample begun may be incomplete and is left out: three "//" lines give 2, one or
    // none gives 0.
    return begun > 0 ? begun - 1 : 0;
}

namespace {

// Starts `command` through the shell in `dir`, its standard streams on /dev/null.
pid_t start_in(const std::string& dir, const std::string& command) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // _exit ends the child without flushing stdio buffers copied from the parent or running
        // its exit handlers.
        if (chdir(dir.c_str()) != 0) _exit(127);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits for the end of `pid`, killing it with SIGKILL once `seconds` have passed; true when the
// kill stopped it.
bool kill_after(pid_t pid, double seconds) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The process may have ended since the last poll. It is not yet reaped, so its pid cannot have
    // passed to another process, and the status below then shows a normal end.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Reads both pipes to their ends, whichever has data first.
void drain(int out_fd, int err_fd, RunResult& result) {
    // Reading one pipe to its end first could hang: the child would block on the other once that
    // was full.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* texts[2] = {&result.out, &result.err};
    char buffer[4096];
    int open_pipes = 2;
    while (open_pipes > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report only a hang-up, so any event leads to a read. poll passes
            // over entries whose descriptor is negative.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
}

}  // namespace

RunResult run_with_file_size_limit(const TempDir& dir, const std::string& command, std::size_t bytes) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("cannot make pipes");
    const pid_t pid = fork();
    if (pid == 0) {
        // Past the limit a write now fails with EFBIG instead of killing the program. The ignored
        // signal and the limit both survive execl; the limit does not touch the pipes.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]), close(err[0]), close(out[1]), close(err[1]);
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // While the parent held these write ends, drain would never see the end of the pipes.
    close(out[1]), close(err[1]);
    RunResult result;
    // Draining comes before waiting: a child blocked on a full pipe would never end.
    drain(out[0], err[0], result);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
    return result;
}

void expect_kills_cut_the_outputs_short(const std::function<void(const TempDir&)>& prepare,
                                        const std::string& command,
                                        const std::vector<std::string>& outputs,
                                        const std::vector<double>& fractions) {
    TempDir whole;
    prepare(whole);
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = start_in(whole.path(), command);
    int status = 0;
    waitpid(pid, &status, 0);
    const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "uninterrupted run of " << command;

    int stopped = 0;
    for (double fraction : fractions) {
        TempDir killed;
        prepare(killed);
        // With a whole run of 2 s, a fraction of 0.25 kills after 0.5 s.
        const double moment = fraction * duration;
        stopped += kill_after(start_in(killed.path(), command), moment);
        for (const std::string& output : outputs) {
            // An output not yet created counts as empty, which is a start of any text.
            const std::string partial = killed.exists(output) ? killed.read(output) : "";
            EXPECT_EQ(not_a_start(partial, whole.read(output)), "")
                << output << " after a kill at " << moment << " s of " << duration << " s";
        }
    }
    // Without one run really stopped, the comparisons would show nothing about kills.
    EXPECT_GT(stopped, 0) << "every run ended before its kill: " << duration << " s";
}

}  // namespace e2e
