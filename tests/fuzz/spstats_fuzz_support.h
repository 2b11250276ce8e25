// What the spstats fuzz targets share: spstats ends the process on every refusal, so the
// harnesses are linked with -Wl,--wrap=exit and its exit becomes an exception while a target
// runs; and a scratch working directory for the files the target writes. Included by one
// harness per executable.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace spstats_fuzz {

// Thrown in place of the program's exit while a target runs.
struct exit_called {
    int status;
};
inline bool running_target = false;

// A fresh directory that becomes the working directory while the target runs (it writes its
// log there) and is removed with its files afterwards; standard output goes to /dev/null.
// `input` names the file the harness writes there.
class scratch_dir {
public:
    explicit scratch_dir(const char* input) : input_(input) {
        char pattern[] = "/tmp/spstats-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        path_ = pattern;
        home_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (home_ < 0 || ::chdir(path_.c_str()) != 0) std::abort();
        std::fflush(stdout);
        saved_stdout_ = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_stdout_ < 0 || null < 0 || ::dup2(null, 1) < 0) std::abort();
        ::close(null);
    }
    ~scratch_dir() {
        std::fflush(stdout);
        ::dup2(saved_stdout_, 1);
        ::close(saved_stdout_);
        for (const char* name : {input_, "error.txt", "erreur"}) ::unlink(name);
        if (::fchdir(home_) != 0) std::abort();
        ::close(home_);
        ::rmdir(path_.c_str());
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

private:
    const char* input_;
    std::string path_;
    int home_ = -1;
    int saved_stdout_ = -1;
};

inline void write_file(const char* name, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(name, "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
}

}  // namespace spstats_fuzz

extern "C" void __real_exit(int status);
extern "C" void __wrap_exit(int status) {
    if (spstats_fuzz::running_target) throw spstats_fuzz::exit_called{status};
    __real_exit(status);
}
