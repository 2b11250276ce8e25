// Unit tests of the sample file reader: line ends, empty lines, a last line without its line
// feed, lines longer than the read buffer, gzip members, the magic bytes of other compressors,
// and damaged or unreadable input.
#include "samplefile.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "compressor_heads.h"
#include "e2e.h"

namespace {

using Lines = std::vector<std::string>;

// One gzip member holding `content`.
std::string gzipped(const std::string& content) {
    // Zeroed allocator fields make zlib use its default memory functions.
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format.
    EXPECT_EQ(deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                           Z_DEFAULT_STRATEGY),
              Z_OK);
    // deflateBound gives room for the whole result, so the single deflate call below can finish
    // the stream and must return Z_STREAM_END.
    std::string out(deflateBound(&zs, static_cast<uLong>(content.size())), '\0');
    // The cast is needed because next_in may be declared without const; deflate only reads the
    // input.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    zs.avail_in = static_cast<uInt>(content.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // Cuts the unused part of the bound, which would otherwise follow the member as extra bytes.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Outcome of reading one file. Lines delivered before a failure are kept, and the path is stored
// because error messages contain it.
struct Read {
    std::string path;
    Lines lines;
    bool failed = false;
    std::string error;
};

// Reads until nextLine returns something other than a line, then tells a normal end from an error.
// A file that cannot be opened gets a fixed text of this helper, not one from the reader.
Read readFile(const std::string& path) {
    Read read;
    read.path = path;
    SampleFile file;
    if (!file.open(path)) {
        read.failed = true;
        read.error = "cannot open";
        return read;
    }
    // Each view is copied into a string before the next call, so the result does not depend on how
    // long the reader keeps those bytes.
    std::string_view line;
    SampleFile::Next next;
    while ((next = file.nextLine(line)) == SampleFile::Next::line) read.lines.emplace_back(line);
    read.failed = next == SampleFile::Next::error;
    read.error = file.error();
    return read;
}

// The returned strings are copies and stay valid after the temporary directory object is gone.
Read readContent(const std::string& content) {
    e2e::TempDir dir;
    dir.write("samples", content);
    return readFile(dir.file("samples"));
}

struct LineCase {
    const char* name;
    std::string content;
    Lines lines;
};

// Each content is read plain, as one gzip member and as three, and must give the same lines each
// time. A final line feed ends its line and starts no new one: "\n" is one empty line, while an
// empty file has none.
TEST(SampleFile, SplitsPlainAndCompressedContentIntoLines) {
    const std::string longLine(700000, '1');  // longer than the read buffer, twice over
    const std::vector<LineCase> cases = {
        {"empty file", "", {}},
        {"one line feed", "\n", {""}},
        {"lines and empty lines", "//\n\nsegsites: 0\n\n", {"//", "", "segsites: 0", ""}},
        {"no final line feed", "a\nb", {"a", "b"}},
        {"Windows line ends are dropped whole", "a\r\n\r\nb\nc\r", {"a", "", "b", "c"}},
        {"on every line, whatever the first one ends in", "a\n\r\nb\r\n", {"a", "", "b"}},
        {"carriage returns elsewhere stay", "\ra\rb\n\r\r\n\r \n", {"\ra\rb", "\r", "\r "}},
        {"one byte", "/", {"/"}},
        {"a line longer than the buffer", "x\n" + longLine + "\n0\n", {"x", longLine, "0"}},
        {"a long last line without line feed", longLine, {longLine}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Read plain = readContent(c.content);
        EXPECT_FALSE(plain.failed) << plain.error;
        EXPECT_EQ(plain.lines, c.lines);
        const Read compressed = readContent(gzipped(c.content));
        EXPECT_FALSE(compressed.failed) << compressed.error;
        EXPECT_EQ(compressed.lines, c.lines);
        // The same content in three members, the middle one empty, split inside a line.
        const std::size_t half = c.content.size() / 2;
        // For "a\nb" the half is 1, so the members hold "a", nothing and "\nb". The reader must
        // join them without adding a line end, and must not take the empty member for the end of
        // the data.
        const Read members = readContent(gzipped(c.content.substr(0, half)) + gzipped("") +
                                         gzipped(c.content.substr(half)));
        EXPECT_FALSE(members.failed) << members.error;
        EXPECT_EQ(members.lines, c.lines);
    }
}

// Only the end of the message is given, because the path in its middle differs from one temporary
// file to the next.
struct FailureCase {
    const char* name;
    std::string content;
    const char* error;  // the end of the message
};

TEST(SampleFile, RefusesDamagedCompressedData) {
    const std::string member = gzipped(std::string(5000, '0') + "\n" + std::string(5000, '1'));
    std::string flipped = member;
    // A gzip member ends with four checksum bytes and four length bytes, so the sixth byte from
    // the end belongs to the checksum. The compressed data stays intact and the error can appear
    // only once all of it is unpacked.
    flipped[flipped.size() - 6] ^= 0x55;  // inside the trailer's checksum
    const std::vector<FailureCase> cases = {
        {"cut short", member.substr(0, member.size() - 3), ": the compressed data ends early"},
        {"only the magic bytes", "\x1f\x8b", ": the compressed data ends early"},
        {"bytes after the member", member + "abc\n",
         ": damaged compressed data (incorrect header check)"},
        {"wrong checksum", flipped, ": damaged compressed data (incorrect data check)"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Read read = readContent(c.content);
        EXPECT_TRUE(read.failed);
        EXPECT_EQ(read.error.rfind("Cannot read the sample file ", 0), 0u) << read.error;
        const std::string end = c.error;
        // Stops the test if the message is too short, since the subtraction below would wrap
        // around and substr would throw.
        ASSERT_GE(read.error.size(), end.size());
        EXPECT_EQ(read.error.substr(read.error.size() - end.size()), end);
    }
}

// The first bytes of what xz, zstd and bzip2 write, each followed by more data and alone.
TEST(SampleFile, RefusesTheFilesOfOtherCompressorsByName) {
    for (const CompressorHead& c : compressor_heads()) {
        // The head alone checks that a file of just those few bytes is handled in the same way as
        // a longer one.
        for (const std::string& content : {c.head, c.head + "\x01\x02//\nsegsites: 0\n"}) {
            // PrintToString escapes the unprintable bytes in the trace.
            SCOPED_TRACE(testing::PrintToString(content));
            const Read read = readContent(content);
            // An entry without a format must be read as ordinary text and give at least one line.
            if (!c.format) {
                EXPECT_FALSE(read.failed) << read.error;
                EXPECT_FALSE(read.lines.empty());
                continue;
            }
            EXPECT_TRUE(read.failed);
            // The refusal must come before any line is delivered, so that compressed bytes never
            // reach the caller as samples.
            EXPECT_TRUE(read.lines.empty());
            const std::string format = c.format;
            EXPECT_EQ(read.error, "Cannot read the sample file " + read.path + ": it is " +
                                      format + "-compressed; decompress it first, or pipe it " +
                                      "through " + format + " -dc");
        }
    }
}

TEST(SampleFile, RefusesWhatCannotBeOpenedOrRead) {
    e2e::TempDir dir;
    SampleFile missing, directory;
    EXPECT_FALSE(missing.open(dir.file("none")));
    // A directory must be refused by open itself, not by the first read.
    EXPECT_FALSE(directory.open(dir.path()));
    // Reading starts at address 0 of the process, where nothing is mapped, so the system reports
    // an input/output error.
    const Read unreadable = readFile("/proc/self/mem");  // opens, but reading it fails
    EXPECT_TRUE(unreadable.failed);
    EXPECT_EQ(unreadable.error, "Cannot read the sample file /proc/self/mem: Input/output error");
}

}  // namespace
