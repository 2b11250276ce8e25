// Fuzz target: kelvar's sample file reader on one input held in a memory file. A plain input
// must come back as its own lines (without the carriage return that ends a line); a gzip one
// must be read to its end or refused; one of xz, zstd or bzip2 must be refused by name.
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
// the carriage return ending it.
std::string expectedLines(std::string_view input) {
    std::string expected;
    while (!input.empty()) {
        const std::size_t feed = input.find('\n');
        std::string_view line = input.substr(0, feed);
        input.remove_prefix(feed == std::string_view::npos ? input.size() : feed + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        expected.append(line);
        expected += '\n';
    }
    return expected;
}

bool startsWith(std::string_view input, std::string_view magic) {
    return input.substr(0, magic.size()) == magic;
}

// Whether the input starts as the data of xz, zstd (a frame, or a skippable frame first) or
// bzip2 does, which the reader must refuse; for bzip2 only the first bytes, which text may
// hold too, so that "maybe" is the answer there.
enum class OtherMagic { no, yes, maybe };
OtherMagic otherMagic(std::string_view input) {
    using namespace std::string_view_literals;
    if (startsWith(input, "\xfd" "7zXZ\0"sv) || startsWith(input, "\x28\xb5\x2f\xfd"sv))
        return OtherMagic::yes;
    if (input.size() >= 4 && (input[0] & 0xf0) == 0x50 && input.substr(1, 3) == "\x2a\x4d\x18"sv)
        return OtherMagic::yes;
    return startsWith(input, "BZh") ? OtherMagic::maybe : OtherMagic::no;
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
    std::string text, error;
    {
        SampleFile file;
        if (!file.open("/proc/self/fd/" + std::to_string(fd))) std::abort();
        text = readBack(file, failed);
        error = file.error();
        if (failed && error.empty()) std::abort();
    }
    ::close(fd);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const OtherMagic other = otherMagic(input);
    const bool refusedByName =
        failed && error.find("-compressed; decompress it first") != std::string::npos;
    if (other == OtherMagic::yes && !refusedByName) std::abort();
    if (refusedByName && other == OtherMagic::no) std::abort();
    const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    if (!gzip && other != OtherMagic::yes && !refusedByName) {
        if (failed || text != expectedLines(input)) std::abort();
    }
    return 0;
}
