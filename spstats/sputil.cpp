// Logging and the one failure path, the buffered line reader of the input files, the time
// text of the progress log, message formatting and small numeric helpers.
#include "sputil.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

const char* const kLogFile = "error.txt";

void write(const char* logfile, const char* text) {
    std::fputs(text, stdout);
    std::FILE* log = std::fopen(logfile, "a");
    bool written = log != nullptr;
    if (log) {
        written = std::fputs(text, log) >= 0;
        written = std::fclose(log) == 0 && written;
    }
    if (!written) {
        std::printf("\nError in writing %s : cannot open file", text);
        std::exit(1);
    }
}

void fail(const std::string& message, const std::string& second, const char* logfile) {
    write(logfile, message.c_str());
    if (!second.empty()) write(logfile, second.c_str());
    std::exit(1);
}

std::string format_text(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    return text;
}

namespace {

// Sample files run to hundreds of megabytes: they are read in large pieces, and compressed
// data in pieces of its own.
constexpr std::size_t kReadBufferSize = std::size_t{1} << 20;
constexpr std::size_t kCompressedChunk = std::size_t{1} << 18;
constexpr unsigned char kGzipMagic[2] = {0x1f, 0x8b};
// The first bytes looked at: bzip2's "BZh", its block size and the six bytes of a block or of
// the end of the stream make the longest magic.
constexpr std::size_t kHeadBytes = 10;

// read(2) without the interruptions: the bytes read, 0 at the end, -1 on an error.
long read_some(int fd, void* dest, std::size_t room) {
    for (;;) {
        const ssize_t n = ::read(fd, dest, room);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

}  // namespace

struct line_inflater {
    z_stream stream{};
    bool input_end = false;        // the file has given its last byte
    bool between_members = false;  // the last member ended; another may follow
    unsigned char input[kCompressedChunk];
};

namespace {

bool mark_failed(line_reader* in, const char* why) {
    in->failed = true;
    in->error = why;
    return false;
}

// Decompresses into dest[0..room-1] until at least one byte is there: the bytes made, 0 at
// the clean end of the last member, -1 on damaged or truncated data or a read error.
long inflate_some(line_reader* in, char* dest, std::size_t room) {
    // zlib counts the room in 32 bits: a larger buffer (a line over 4 GiB) is filled in parts.
    room = std::min<std::size_t>(room, std::numeric_limits<uInt>::max());
    line_inflater* g = in->inflater;
    z_stream& z = g->stream;
    z.next_out = reinterpret_cast<Bytef*>(dest);
    z.avail_out = static_cast<uInt>(room);
    while (z.avail_out == room) {
        if (z.avail_in == 0 && !g->input_end) {
            const long n = read_some(in->fd, g->input, sizeof g->input);
            if (n < 0) return mark_failed(in, std::strerror(errno)), -1;
            if (n == 0) g->input_end = true;
            z.next_in = g->input;
            z.avail_in = static_cast<uInt>(n);
        }
        if (z.avail_in == 0 && g->input_end) {
            if (g->between_members) return 0;
            return mark_failed(in, "truncated compressed data"), -1;
        }
        if (g->between_members) {
            if (inflateReset(&z) != Z_OK) return mark_failed(in, "damaged compressed data"), -1;
            g->between_members = false;
        }
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) g->between_members = true;
        else if (rc == Z_MEM_ERROR) throw std::bad_alloc();
        else if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_in == 0))
            return mark_failed(in, "damaged compressed data"), -1;
    }
    return static_cast<long>(room - z.avail_out);
}

// Moves the unread bytes to the front, grows the buffer when a line fills it, and reads more
// after them; false on a read error.
bool refill(line_reader* in) {
    if (in->start > 0) {
        std::memmove(in->buffer, in->buffer + in->start, in->end - in->start);
        in->end -= in->start;
        in->start = 0;
    }
    if (in->end + 1 >= in->capacity) {
        char* grown = static_cast<char*>(std::realloc(in->buffer, 2 * in->capacity));
        if (!grown) throw std::bad_alloc();
        in->buffer = grown;
        in->capacity *= 2;
    }
    char* dest = in->buffer + in->end;
    const std::size_t room = in->capacity - 1 - in->end;
    const long n = in->inflater ? inflate_some(in, dest, room) : read_some(in->fd, dest, room);
    if (n < 0 && !in->failed) mark_failed(in, std::strerror(errno));
    if (n <= 0) in->at_end = true;
    if (n > 0) in->end += static_cast<std::size_t>(n);
    in->buffer[in->end] = '\0';
    return n >= 0;
}

// Makes the next len bytes the current line, zero-terminated in place.
bool hand_out(line_reader* in, std::size_t len) {
    in->line = in->buffer + in->start;
    in->length = static_cast<long>(len);
    in->covered = in->line[len];
    in->line[len] = '\0';
    in->start += len;
    in->scanned = 0;
    return true;
}

bool has_prefix(const unsigned char* head, std::size_t got, const char* magic, std::size_t n) {
    return got >= n && std::memcmp(head, magic, n) == 0;
}

// Why a file of a compressor other than gzip is not read, naming it; nullptr for any other
// start. "BZh" and a digit may start a line of text too: the block or end-of-stream magic
// after them makes it bzip2.
const char* other_compressor(const unsigned char* head, std::size_t got) {
    if (has_prefix(head, got, "\xfd" "7zXZ\0", 6))
        return "it is xz-compressed; decompress it first, or pipe it through xz -dc";
    const bool skippable_frame = got >= 4 && (head[0] & 0xf0) == 0x50 &&
                                 std::memcmp(head + 1, "\x2a\x4d\x18", 3) == 0;
    if (has_prefix(head, got, "\x28\xb5\x2f\xfd", 4) || skippable_frame)
        return "it is zstd-compressed; decompress it first, or pipe it through zstd -dc";
    if (got >= kHeadBytes && has_prefix(head, got, "BZh", 3) && head[3] >= '1' && head[3] <= '9' &&
        (std::memcmp(head + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0 ||
         std::memcmp(head + 4, "\x17\x72\x45\x38\x50\x90", 6) == 0))
        return "it is bzip2-compressed; decompress it first, or pipe it through bzip2 -dc";
    return nullptr;
}

// Reads the first bytes of the file: when they are the gzip magic bytes the rest is inflated,
// when they are those of another compressor the file is refused, otherwise they are the first
// bytes of the text.
void start_reading(line_reader* in, compression mode) {
    if (mode == compression::plain) return;
    unsigned char head[kHeadBytes];
    std::size_t got = 0;
    while (got < sizeof head) {
        const long n = read_some(in->fd, head + got, sizeof head - got);
        if (n < 0) {
            mark_failed(in, std::strerror(errno));
            in->at_end = true;
            return;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (const char* why = other_compressor(head, got)) {
        mark_failed(in, why);
        in->at_end = true;
        return;
    }
    if (got >= sizeof kGzipMagic && std::memcmp(head, kGzipMagic, sizeof kGzipMagic) == 0) {
        in->inflater = new line_inflater;
        z_stream& z = in->inflater->stream;
        if (inflateInit2(&z, 15 + 16) != Z_OK) throw std::bad_alloc();  // gzip framing only
        std::memcpy(in->inflater->input, head, got);
        z.next_in = in->inflater->input;
        z.avail_in = static_cast<uInt>(got);
        return;
    }
    std::memcpy(in->buffer, head, got);
    in->end = got;
    in->at_end = got < sizeof head;
}

// Back to the state of a reader never opened.
void clear_line_reader(line_reader* in) {
    in->fd = -1;
    in->inflater = nullptr;
    in->buffer = nullptr;
    in->capacity = in->start = in->end = in->scanned = 0;
    in->at_end = false;
    in->line = nullptr;
    in->length = -1;
    in->covered = '\0';
    in->failed = false;
    in->error = "";
}

// /dev/stdin is read through a copy of descriptor 0 rather than opened: on Linux the open goes
// through /proc/self/fd/0 and opens a FIFO anew, which blocks until another writer comes when
// the one that filled it has already closed its end.
int open_input(const char* path) {
    if (std::strcmp(path, "/dev/stdin") == 0) return ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    return ::open(path, O_RDONLY | O_CLOEXEC);
}

}  // namespace

line_reader::~line_reader() { close_line_reader(this); }

bool open_line_reader(line_reader* in, const char* path, compression mode) {
    close_line_reader(in);
    in->fd = open_input(path);
    if (in->fd < 0) return false;
    in->capacity = kReadBufferSize;
    in->buffer = static_cast<char*>(std::malloc(in->capacity));
    if (!in->buffer) throw std::bad_alloc();
    start_reading(in, mode);
    in->buffer[in->end] = '\0';
    return true;
}

bool read_line(line_reader* in) {
    if (in->line) in->line[in->length] = in->covered;
    in->line = nullptr;
    for (;;) {
        const std::size_t unread = in->end - in->start;
        const char* from = in->buffer + in->start + in->scanned;
        const void* feed = std::memchr(from, '\n', unread - in->scanned);
        if (feed)
            return hand_out(in, static_cast<std::size_t>(static_cast<const char*>(feed) - from) +
                                    in->scanned + 1);
        in->scanned = unread;
        if (in->at_end || !refill(in)) {
            if (!in->failed && in->end > in->start) return hand_out(in, in->end - in->start);
            in->length = -1;
            return false;
        }
    }
}

void unread_line(line_reader* in) {
    if (!in->line) return;
    in->line[in->length] = in->covered;
    in->start = static_cast<std::size_t>(in->line - in->buffer);
    in->scanned = 0;
    in->line = nullptr;
    in->length = -1;
}

void close_line_reader(line_reader* in) {
    if (in->inflater) {
        inflateEnd(&in->inflater->stream);
        delete in->inflater;
    }
    if (in->fd >= 0) ::close(in->fd);
    std::free(in->buffer);
    clear_line_reader(in);
}

void format_time_short(const std::tm& t, char* dest) {
    // Characters 8 to 20 of the 24-character date text "Www Mmm ddd hh:mm:ss yyyy".
    const auto two_digits = [](int v, char* at) {
        at[0] = static_cast<char>('0' + v / 10 % 10);
        at[1] = static_cast<char>('0' + v % 10);
    };
    const int day = t.tm_mday % 100;
    dest[0] = ' ';
    dest[1] = day >= 10 ? static_cast<char>('0' + day / 10) : ' ';
    dest[2] = static_cast<char>('0' + day % 10);
    dest[3] = ' ';
    two_digits(t.tm_hour, dest + 4);
    dest[6] = ':';
    two_digits(t.tm_min, dest + 7);
    dest[9] = ':';
    two_digits(t.tm_sec, dest + 10);
    dest[12] = ' ';
    dest[13] = '\0';
}

void get_time_short(char* dest) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) local = std::tm{};
    format_time_short(local, dest);
}

double sqr(float x) { return static_cast<double>(x) * static_cast<double>(x); }

double comp_std(long n, double sum, double sum_of_squares) {
    if (n <= 1) return 0.0;
    const double count = static_cast<double>(n);
    return std::sqrt((sum_of_squares - sum * sum / count) / (count - 1.0));
}
