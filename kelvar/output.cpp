// Spectrum lines on standard output: each in one write, and never a torn line left in a file.
#include "output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Removes the `written` bytes of a failed line from the end of a regular file; true when
// nothing of it is left.
bool cutBack(int fd, std::size_t written) {
    if (written == 0) return true;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < static_cast<off_t>(written)) return false;
    return ::ftruncate(fd, end - static_cast<off_t>(written)) == 0;
}

}  // namespace

void writeSpectrumLine(std::string_view line) {
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.data() + written, line.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const std::string reason = n < 0 ? std::strerror(errno) : "nothing was written";
        const bool clean = cutBack(STDOUT_FILENO, written);
        throw std::runtime_error("Cannot write the spectra to standard output: " + reason +
                                 (clean ? "" : " (the last line is incomplete)"));
    }
}
