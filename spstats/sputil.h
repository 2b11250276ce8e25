// Logging and the one failure path, the buffered line reader of the input files, the time
// text of the progress log, message formatting and small numeric helpers.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

// The run log, where every message goes.
extern const char* const kLogFile;  // "error.txt"

// Prints text on standard output and appends it to logfile, both exactly as given. When the
// log file cannot be opened or written, reports it on standard output and ends the process
// with status 1.
void write(const char* logfile, const char* text);

// Logs message, then second when it is not empty, to logfile (the run log unless said) and
// ends the process with status 1: the one way out after an error.
[[noreturn]] void fail(const std::string& message, const std::string& second = std::string(),
                       const char* logfile = kLogFile);

// printf-style formatting into a string of whatever length the result needs.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A file read forward once through one large buffer of its own; lines are found in the buffer
// and handed out in place, so lines of any length are read whole and the steady state neither
// copies nor allocates. A file that starts with the gzip magic bytes is read as its
// decompressed content, whatever number of gzip members follow one another in it; one that
// starts with those of xz, zstd or bzip2 is not read: the first read_line fails, and error
// names the format.
struct line_inflater;  // the decompression state of a gzip file
struct line_reader {
    int fd = -1;
    line_inflater* inflater = nullptr;  // null for a plain file
    char* buffer = nullptr;             // bytes read and not yet handed out: [start, end)
    std::size_t capacity = 0;           // bytes held by buffer, one of them kept for a terminator
    std::size_t start = 0, end = 0;
    std::size_t scanned = 0;            // bytes after start already known to hold no line feed
    bool at_end = false;                // nothing more comes from the file
    char* line = nullptr;       // the current line as read, with its newline, zero-terminated
    long length = -1;           // characters in line; -1 once the file is exhausted
    char covered = '\0';        // the byte the terminator of line stands on
    bool failed = false;        // the file could not be read (as opposed to ending)
    const char* error = "";     // why, when failed

    line_reader() = default;
    line_reader(const line_reader&) = delete;
    line_reader& operator=(const line_reader&) = delete;
    // A reader still open when its scope is left (an exception on the way out) is closed.
    ~line_reader();
};

// Whether open_line_reader looks for compressed data.
enum class compression { plain, detect };

// Opens path for reading; false when it cannot be opened. /dev/stdin is standard input as it
// is already open, never opened anew.
bool open_line_reader(line_reader* in, const char* path, compression mode = compression::plain);
// Reads the next line into in->line; false at end of file or on a read error (in->failed).
bool read_line(line_reader* in);
// Gives the current line back, so that the next read_line returns it again.
void unread_line(line_reader* in);
// Closes the file and releases the buffers.
void close_line_reader(line_reader* in);

// Writes the 13-character time text "ddd hh:mm:ss " of t (day of the month right-aligned in
// three characters, a trailing blank) and its terminator into dest, which holds 14 characters.
void format_time_short(const std::tm& t, char* dest);

// The same text for the current local time.
void get_time_short(char* dest);

// x * x formed in double precision.
double sqr(float x);

// Sample standard deviation (divisor n - 1) from a count, a sum and a sum of squares; 0 when
// n is 1 or less. The radicand is not clamped, so rounding may give not-a-number.
double comp_std(long n, double sum, double sum_of_squares);
