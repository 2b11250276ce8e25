// Sample file reader: the lines of a plain or gzip-compressed sample file, read forward through
// one large buffer; files of the other usual compressors are refused.
#include "samplefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace {

// Large reads: the kernel's 4 KiB default would cost a system call every few lines.
constexpr std::size_t kBufferSize = std::size_t{1} << 18;
constexpr std::size_t kMaxInflateRoom = std::numeric_limits<uInt>::max();
constexpr unsigned char kGzipMagic0 = 0x1f, kGzipMagic1 = 0x8b;
// The longest magic looked for: bzip2's "BZh", its block size and the six bytes of a block or
// of the stream's end.
constexpr std::size_t kMagicBytes = 10;

bool startsWith(const unsigned char* head, std::size_t size,
                std::initializer_list<unsigned char> magic) {
    return size >= magic.size() && std::equal(magic.begin(), magic.end(), head);
}

// The compressor whose magic bytes start the file, when it is one that is not read: its name
// and the command that decompresses to standard output; nullptr otherwise.
struct OtherCompressor {
    const char* name;
    const char* command;
};
const OtherCompressor* otherCompressor(const unsigned char* head, std::size_t size) {
    static const OtherCompressor xz{"xz", "xz -dc"}, zstd{"zstd", "zstd -dc"},
        bzip2{"bzip2", "bzip2 -dc"};
    if (startsWith(head, size, {0xfd, '7', 'z', 'X', 'Z', 0x00})) return &xz;
    if (startsWith(head, size, {0x28, 0xb5, 0x2f, 0xfd})) return &zstd;
    // A zstd skippable frame: 0x184d2a50 to 0x184d2a5f, little-endian.
    if (size >= 4 && (head[0] & 0xf0) == 0x50 &&
        startsWith(head + 1, size - 1, {0x2a, 0x4d, 0x18}))
        return &zstd;
    // "BZh1" to "BZh9" alone could start a line of text: the block or end-of-stream magic that
    // follows makes it bzip2.
    if (size >= kMagicBytes && startsWith(head, size, {'B', 'Z', 'h'}) && head[3] >= '1' &&
        head[3] <= '9' &&
        (startsWith(head + 4, size - 4, {0x31, 0x41, 0x59, 0x26, 0x53, 0x59}) ||
         startsWith(head + 4, size - 4, {0x17, 0x72, 0x45, 0x38, 0x50, 0x90})))
        return &bzip2;
    return nullptr;
}

// /dev/stdin is read through a copy of descriptor 0 rather than opened: on Linux the open goes
// through /proc/self/fd/0 and opens a FIFO anew, which blocks until another writer comes when
// the one that filled it has already closed its end.
int openInput(const std::string& path) {
    if (path == "/dev/stdin") return ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

SampleFile::~SampleFile() {
    if (zInitialised_) inflateEnd(&zs_);
    if (fd_ >= 0) ::close(fd_);
}

bool SampleFile::open(const std::string& path) {
    path_ = path;
    fd_ = openInput(path);
    if (fd_ < 0) return false;
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || S_ISDIR(status.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    buffer_.resize(kBufferSize);
    detectCompression();  // a read error here is reported by the first nextLine
    return true;
}

bool SampleFile::fail(const std::string& reason) {
    failed_ = true;
    error_ = "Cannot read the sample file " + path_ + ": " + reason;
    return false;
}

long SampleFile::readRaw(char* into, std::size_t room) {
    for (;;) {
        const ssize_t n = ::read(fd_, into, room);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

// Reads the first bytes of the file into the buffer; when they are the gzip magic, moves them
// to the compressed input and starts the decompressor. The magic of another compressor is
// refused with its name.
bool SampleFile::detectCompression() {
    bool rawEnd = false;  // the file holds no more than the bytes read here
    while (end_ < kMagicBytes && !rawEnd) {
        const long n = readRaw(buffer_.data() + end_, buffer_.size() - end_);
        if (n < 0) return fail(std::strerror(errno));
        rawEnd = n == 0;
        end_ += static_cast<std::size_t>(n);
    }
    const unsigned char* head = reinterpret_cast<const unsigned char*>(buffer_.data());
    if (const OtherCompressor* other = otherCompressor(head, end_)) {
        end_ = 0;
        return fail(std::string("it is ") + other->name +
                    "-compressed; decompress it first, or pipe it through " + other->command);
    }
    if (end_ < 2 || head[0] != kGzipMagic0 || head[1] != kGzipMagic1) {
        atEnd_ = rawEnd;
        return end_ > 0;
    }
    compressed_ = true;
    rawEnd_ = rawEnd;
    raw_.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(end_));
    raw_.resize(kBufferSize);
    zs_.next_in = raw_.data();
    zs_.avail_in = static_cast<uInt>(end_);
    end_ = 0;
    // 16 + MAX_WBITS: gzip wrapper only, so data that is not gzip is a damaged file.
    if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) return fail("cannot start decompression");
    zInitialised_ = true;
    return true;
}

// Decompresses into [into, into + room); 0 at the clean end of the last member, -1 on error.
long SampleFile::inflateInto(char* into, std::size_t room) {
    for (;;) {
        if (zs_.avail_in == 0 && !rawEnd_) {
            const long n = readRaw(reinterpret_cast<char*>(raw_.data()), raw_.size());
            if (n < 0) {
                fail(std::strerror(errno));
                return -1;
            }
            if (n == 0) rawEnd_ = true;
            zs_.next_in = raw_.data();
            zs_.avail_in = static_cast<uInt>(n);
        }
        if (zs_.avail_in == 0 && rawEnd_) {
            if (memberDone_) return 0;
            fail("the compressed data ends early");
            return -1;
        }
        if (memberDone_) {  // bytes follow a member: they must be the next member
            inflateReset(&zs_);
            memberDone_ = false;
        }
        zs_.next_out = reinterpret_cast<unsigned char*>(into);
        zs_.avail_out = static_cast<uInt>(std::min<std::size_t>(room, kMaxInflateRoom));
        const int result = inflate(&zs_, Z_NO_FLUSH);
        const std::size_t produced =
            std::min<std::size_t>(room, kMaxInflateRoom) - zs_.avail_out;
        if (result == Z_STREAM_END) memberDone_ = true;
        else if (result != Z_OK && result != Z_BUF_ERROR) {
            fail(std::string("damaged compressed data (") + (zs_.msg ? zs_.msg : "unknown error") +
                 ")");
            return -1;
        }
        if (produced > 0) return static_cast<long>(produced);
        if (result == Z_BUF_ERROR && zs_.avail_in > 0) {  // no progress with input and room
            fail("damaged compressed data (no progress)");
            return -1;
        }
    }
}

bool SampleFile::fill() {
    if (failed_ || atEnd_) return false;
    if (begin_ > 0) {  // keep the pending bytes at the front of the buffer
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // A line longer than the buffer: make room for more of it.
    if (end_ == buffer_.size()) buffer_.resize(2 * buffer_.size());
    char* into = buffer_.data() + end_;
    const std::size_t room = buffer_.size() - end_;
    const long n = compressed_ ? inflateInto(into, room) : readRaw(into, room);
    if (n < 0) {
        if (!failed_) fail(std::strerror(errno));
        return false;
    }
    if (n == 0) {
        atEnd_ = true;
        return false;
    }
    end_ += static_cast<std::size_t>(n);
    return true;
}

// Drops the carriage return that ends a line: with the line feed after it (or the end of the
// file) it is the line end of a file saved on Windows, on whichever lines it stands.
void SampleFile::dropCarriageReturn(std::string_view& line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
}

SampleFile::Next SampleFile::nextLine(std::string_view& line) {
    if (fd_ < 0) {
        fail("the file is not open");
        return Next::error;
    }
    if (failed_) return Next::error;
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const void* feed = std::memchr(start + scanned_, '\n', end_ - begin_ - scanned_);
        if (feed) {
            const char* stop = static_cast<const char*>(feed);
            line = std::string_view(start, static_cast<std::size_t>(stop - start));
            begin_ += line.size() + 1;
            scanned_ = 0;
            dropCarriageReturn(line);
            return Next::line;
        }
        scanned_ = end_ - begin_;
        if (!fill()) break;
    }
    if (failed_) return Next::error;
    if (begin_ == end_) return Next::end;
    line = std::string_view(buffer_.data() + begin_, end_ - begin_);  // no final line feed
    begin_ = end_;
    scanned_ = 0;
    dropCarriageReturn(line);
    return Next::line;
}
