// Runs a command with its standard output sent to a file and prints, on one line, its
// wall-clock seconds, its peak resident memory in KiB and its exit status (128 + the signal
// number when a signal ended it).
// Usage: measure OUTPUT_FILE COMMAND [ARG ...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

double seconds_since(const timespec& start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: measure OUTPUT_FILE COMMAND [ARG ...]\n");
        return 2;
    }
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("measure: fork");
        return 1;
    }
    if (child == 0) {
        const int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0) {
            std::perror("measure: output file");
            _exit(126);
        }
        close(out);
        execvp(argv[2], argv + 2);
        std::perror("measure: cannot run the command");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) < 0) {
        std::perror("measure: wait");
        return 1;
    }
    const double wall = seconds_since(start);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%.3f %ld %d\n", wall, usage.ru_maxrss, code);
    return 0;
}
