// Fuzz target: the spstats run description reader on arbitrary file contents. Every input
// is either read (and its counts are then within their ranges) or refused through the
// program's exit, which this harness turns into an exception.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "spalloc.h"
#include "spinout.h"

namespace {

struct exit_called {
    int status;
};
bool running_target = false;

// A fresh directory that becomes the working directory while the target runs (it writes its
// log there) and is removed with its files afterwards; standard output goes to /dev/null.
class scratch_dir {
public:
    scratch_dir() {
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
        for (const char* name : {"spinput.txt", "error.txt", "erreur"}) ::unlink(name);
        if (::fchdir(home_) != 0) std::abort();
        ::close(home_);
        ::rmdir(path_.c_str());
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

private:
    std::string path_;
    int home_ = -1;
    int saved_stdout_ = -1;
};

void write_file(const char* name, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(name, "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
}

}  // namespace

extern "C" void __real_exit(int status);
extern "C" void __wrap_exit(int status) {
    if (running_target) throw exit_called{status};
    __real_exit(status);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    scratch_dir dir;
    write_file("spinput.txt", data, size);
    int nloc = 0;
    long ndatasets = 0;
    int *nseqA = nullptr, *nseqB = nullptr, *nsites = nullptr;
    std::string datafile;
    running_target = true;
    try {
        get_initial_conditions("spinput.txt", &nseqA, &nseqB, &nloc, &nsites, &ndatasets, &datafile);
        running_target = false;
        // What is accepted is within the ranges the rest of the program relies on.
        if (nloc < 1 || ndatasets < 0 || datafile.empty()) std::abort();
        for (int l = 0; l < nloc; ++l)
            if (nseqA[l] < 1 || nseqB[l] < 1 || nsites[l] < 1) std::abort();
    } catch (const exit_called& e) {
        running_target = false;
        if (e.status != 1) std::abort();
    }
    free_int_vector(nseqA);
    free_int_vector(nseqB);
    free_int_vector(nsites);
    return 0;
}
