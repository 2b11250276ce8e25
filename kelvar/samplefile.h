// Sample file reader: the lines of a plain or gzip-compressed sample file, read forward through
// one large buffer; files of the other usual compressors are refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

class SampleFile {
public:
    enum class Next { line, end, error };

    SampleFile() = default;
    ~SampleFile();
    SampleFile(const SampleFile&) = delete;
    SampleFile& operator=(const SampleFile&) = delete;

    // Opens the file; false when it cannot be opened or is a directory. /dev/stdin is standard
    // input as it is already open, never opened anew. A file that starts with the gzip magic bytes is read as its decompressed
    // content, one gzip member after another. One that starts with the magic bytes of xz, zstd
    // or bzip2 is not read: the first nextLine gives `error`, naming the format.
    bool open(const std::string& path);

    // The next line, without its line feed. A carriage return that ends a line (before its
    // line feed, or before the end of the file) is part of the line end and is dropped too, so
    // that a file saved on Windows, or one whose lines end either way, reads as the same file
    // with line feeds alone; a carriage return anywhere else stays. A last line without a line
    // feed is a line; the empty rest after a final line feed is not. The view stays valid until
    // the next call. After `error`, error() tells what went wrong.
    Next nextLine(std::string_view& line);

    const std::string& error() const { return error_; }

private:
    bool fill();                                  // more bytes after end_; false at end or error
    long readRaw(char* into, std::size_t room);   // read(2) without EINTR; -1 on error
    bool detectCompression();
    long inflateInto(char* into, std::size_t room);
    bool fail(const std::string& reason);
    static void dropCarriageReturn(std::string_view& line);

    std::string path_;
    int fd_ = -1;
    std::vector<char> buffer_;    // decompressed bytes; [begin_, end_) not handed out yet
    std::size_t begin_ = 0, end_ = 0;
    std::size_t scanned_ = 0;     // bytes after begin_ known to hold no line feed
    bool atEnd_ = false;          // no byte follows end_
    bool failed_ = false;
    std::string error_;

    bool compressed_ = false;
    bool zInitialised_ = false;
    bool memberDone_ = false;     // the last gzip member ended; another may follow
    bool rawEnd_ = false;         // the compressed input is exhausted
    z_stream zs_{};
    std::vector<unsigned char> raw_;
};
