// Fuzz target: kelvar's sample line parser, fed the lines of one input and then its end. The
// first byte chooses the run: nPop1 from bits 0-2, nPop2 from bits 3-5, and the proportion
// from bits 6-7 (0, 0.3, 1 or -0.5); the other bytes are the sample file.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "parser.h"

namespace {

// Standard output, where the spectra go, sent to /dev/null while the object lives.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
    }
    ~QuietStdout() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::int32_t nPop1 = data[0] & 7;
    const std::int32_t nPop2 = (data[0] >> 3) & 7;
    const double proportions[] = {0.0, 0.3, 1.0, -0.5};
    const double proportion = proportions[data[0] >> 6];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    QuietStdout quiet;
    resetParser();
    std::srand(1);
    try {
        while (!text.empty()) {  // the lines as the sample file reader hands them over
            const std::size_t end = text.find('\n');
            parseLine(text.substr(0, end), nPop1, nPop2, proportion);
            if (end == std::string_view::npos) break;
            text.remove_prefix(end + 1);
        }
        closeLastSample(nPop1, nPop2);
    } catch (const std::runtime_error&) {
        // A refused sample: the run would end here with its message.
    }
    return 0;
}
