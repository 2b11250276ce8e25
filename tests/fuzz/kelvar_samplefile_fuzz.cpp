// Fuzz target: kelvar's sample file reader on one input held in a memory file. A plain input
// must come back as its own lines (without the carriage returns of Windows line ends when its
// first line ends in "\r\n"); a gzip one must be read to its end or refused.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "samplefile.h"

namespace {

// The lines joined again, each with the line feed that ended it in the file.
std::string readBack(SampleFile& file, bool& failed) {
    std::string text;
    std::string_view line;
    SampleFile::Next next;
    while ((next = file.nextLine(line)) == SampleFile::Next::line) {
        text.append(line);
        text += '\n';
    }
    failed = next == SampleFile::Next::error;
    return text;
}

// What the reader must give back for a plain input: every line with a line feed, and without
// the carriage return ending it when the first line feed of the input follows one.
std::string expectedLines(std::string_view input) {
    const std::size_t firstFeed = input.find('\n');
    const bool windows =
        firstFeed != std::string_view::npos && firstFeed > 0 && input[firstFeed - 1] == '\r';
    std::string expected;
    while (!input.empty()) {
        const std::size_t feed = input.find('\n');
        std::string_view line = input.substr(0, feed);
        input.remove_prefix(feed == std::string_view::npos ? input.size() : feed + 1);
        if (windows && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        expected.append(line);
        expected += '\n';
    }
    return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("kelvar-samples", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return 0;
    }
    bool failed = false;
    std::string text;
    {
        SampleFile file;
        if (!file.open("/proc/self/fd/" + std::to_string(fd))) std::abort();
        text = readBack(file, failed);
        if (failed && file.error().empty()) std::abort();
    }
    ::close(fd);
    const bool compressed = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    if (!compressed) {
        const std::string expected =
            expectedLines(std::string_view(reinterpret_cast<const char*>(data), size));
        if (failed || text != expected) std::abort();
    }
    return 0;
}
