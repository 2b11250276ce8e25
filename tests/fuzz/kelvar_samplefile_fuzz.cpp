// Fuzz target: kelvar's sample file reader on one input held in a memory file. A plain input
// must come back as its own lines; a gzip one must be read to its end or refused.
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
        std::string expected(reinterpret_cast<const char*>(data), size);
        if (!expected.empty() && expected.back() != '\n') expected += '\n';
        if (failed || text != expected) std::abort();
    }
    return 0;
}
