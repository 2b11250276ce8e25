// Logging, message formatting, time text and the numeric helpers of spstats.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "compressor_heads.h"
#include "e2e.h"
#include "sputil.h"

// Checks the numeric helpers by value, the time and message formatting by exact text, the log
// writer on both of its outputs, and the line reader on files built for each case. For the reader,
// gzip() packs a text in memory and lines_of() runs a whole file through the open, read and close
// sequence, so a test can compare plain and packed copies of one content. Reading stops on a false
// read_line() for the end and for an error alike, so the tests look at the failed flag after it.
// Each test that needs files makes its own temporary directory and shares nothing with the others.
TEST(CompStd, SampleDeviationWithDivisorNMinusOne) {
    // Values 0.2 and 0.4: mean 0.3, deviation sqrt(0.02).
    EXPECT_DOUBLE_EQ(comp_std(2, 0.6, 0.2), std::sqrt((0.2 - 0.36 / 2) / 1));
    // The arguments are the count, the sum and the sum of squares. With one value the divisor n -
    // 1 is 0, and the expected result is 0 rather than a NaN from 0 / 0.
    EXPECT_EQ(comp_std(1, 5.0, 25.0), 0.0);
    EXPECT_EQ(comp_std(0, 0.0, 0.0), 0.0);
    // The sum 2.0 gives 2.0 * 2.0 / 2 = 2.0, more than the sum of squares 1.9, so the root is
    // taken of -0.1 and the NaN must reach the caller.
    EXPECT_TRUE(std::isnan(comp_std(2, 2.0, 1.9)));  // negative radicand is not clamped
}

TEST(Sqr, FormsTheProductInDouble) {
    const float x = 0.1f;
    // The square of 0.1f needs 48 significant bits: a double holds it exactly, a float would round
    // it. A product formed in float and widened afterwards would therefore compare unequal.
    EXPECT_EQ(sqr(x), static_cast<double>(x) * static_cast<double>(x));
}

TEST(FormatTimeShort, DayRightAlignedInThreeThenTimeAndBlank) {
    struct Case {
        int mday, hour, min, sec;
        const char* text;
    };
    // The day is padded with blanks and the clock fields with zeros, so each text has the same 13
    // characters: three for the day, a blank, eight for the time and a closing blank.
    const Case cases[] = {
        {5, 14, 3, 7, "  5 14:03:07 "},
        {25, 9, 5, 0, " 25 09:05:00 "},
        {31, 23, 59, 59, " 31 23:59:59 "},
        {1, 0, 0, 0, "  1 00:00:00 "},
    };
    for (const Case& c : cases) {
        std::tm t{};
        t.tm_mday = c.mday;
        t.tm_hour = c.hour;
        t.tm_min = c.min;
        t.tm_sec = c.sec;
        char text[16];
        // Stale characters make the terminator something format_time_short() has to write itself;
        // zeros left in the buffer would hide its absence.
        std::memset(text, 'x', sizeof text);
        format_time_short(t, text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(GetTimeShort, CurrentTimeHasTheSameShape) {
    // Exactly the 13 characters and their terminator; a longer format needs a larger buffer here
    // and in callers that size theirs the same way.
    char text[14];
    get_time_short(text);
    ASSERT_EQ(std::strlen(text), 13u);
    // A day has at most two digits, so the first of its three columns is blank on any date. The
    // second is left unchecked because it is blank only up to the 9th.
    EXPECT_EQ(text[0], ' ');
    EXPECT_NE(text[2], ' ');  // the day's last digit
    EXPECT_EQ(text[3], ' ');
    EXPECT_EQ(text[6], ':');
    EXPECT_EQ(text[9], ':');
    EXPECT_EQ(text[12], ' ');
}

TEST(FormatText, ResultOfAnyLength) {
    const std::string line(20000, '1');
    // The result has 20017 characters, 17 of them before the inserted line, so formatting into a
    // small fixed buffer would cut it.
    EXPECT_EQ(format_text("Dataset %ld Line: %s", 12L, line.c_str()), "Dataset 12 Line: " + line);
    EXPECT_EQ(format_text("%s", ""), "");
}

TEST(Write, PrintsAndAppendsTextsExactlyAsGiven) {
    e2e::TempDir dir;
    const std::string log = dir.file("log.txt");
    testing::internal::CaptureStdout();
    write(log.c_str(), "\nfirst");
    // The second call must add to the file, not truncate it, and neither call may put in a line
    // feed of its own: the two texts join into one line.
    write(log.c_str(), " second\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nfirst second\n");
    EXPECT_EQ(dir.read("log.txt"), "\nfirst second\n");
}

namespace {

// text as one gzip member.
std::string gzip(const std::string& text) {
    // Zeroed allocator fields make zlib use its default allocators; deflateInit2 reads them, so
    // they must be set before it.
    z_stream z{};
    // Window bits of 15 ask for the largest window, and the added 16 selects a gzip header and
    // trailer instead of the zlib ones.
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound is taken after the initialisation because it depends on the stream's settings.
    // With that much room a single deflate call with Z_FINISH can complete, which the check for
    // Z_STREAM_END relies on.
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // The bound is usually larger than the packed data; without the cut, zero bytes would follow
    // the member in the test files.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Every line the reader hands out, each as read (with its line end).
std::vector<std::string> lines_of(const std::string& path, compression mode) {
    line_reader in;
    EXPECT_TRUE(open_line_reader(&in, path.c_str(), mode));
    std::vector<std::string> lines;
    while (read_line(&in)) {
        EXPECT_EQ(in.line[in.length], '\0');  // zero-terminated
        // The length comes from the reader, not from strlen, so a line with a zero byte inside is
        // kept whole.
        lines.emplace_back(in.line, static_cast<std::size_t>(in.length));
    }
    EXPECT_FALSE(in.failed);
    close_line_reader(&in);
    return lines;
}

}  // namespace

TEST(LineReader, LineEndsEmptyLinesNoFinalLineFeedAndLinesLongerThanAnyBuffer) {
    const std::string huge(3 << 20, '1');  // three times the reader's buffer
    struct Case {
        const char* what;
        std::string content;
        std::vector<std::string> lines;
    };
    // The zero byte case passes explicit lengths, since a string built from the bare literal would
    // end at the zero byte.
    const Case cases[] = {
        {"empty file", "", {}},
        {"line feeds", "a\nbc\n", {"a\n", "bc\n"}},
        {"carriage returns are kept", "a\r\nb\r\n", {"a\r\n", "b\r\n"}},
        {"empty lines", "\n\nx\n\n", {"\n", "\n", "x\n", "\n"}},
        {"no final line feed", "a\nlast", {"a\n", "last"}},
        {"a line longer than the buffer between short ones", "s\n" + huge + "\nt", {"s\n", huge + "\n", "t"}},
        {"a zero byte inside a line", std::string("a\0b\nc\n", 6), {std::string("a\0b\n", 4), "c\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::TempDir dir;
        dir.write("plain", c.content);
        dir.write("one.gz", gzip(c.content));
        // The cut ignores line ends, so a line can begin in one gzip member and end in the next:
        // "a\nlast" is packed as "a\nl" and "ast", and must still give "last" as one line. The
        // empty content gives two empty members.
        const std::size_t half = c.content.size() / 2;
        dir.write("two.gz", gzip(c.content.substr(0, half)) + gzip(c.content.substr(half)));
        for (const char* name : {"plain", "one.gz", "two.gz"}) {
            SCOPED_TRACE(name);
            const std::vector<std::string> got = lines_of(dir.file(name), compression::detect);
            ASSERT_EQ(got.size(), c.lines.size());
            // Comparing inside EXPECT_TRUE keeps a mismatch in the line of 3 MB from being printed
            // in full; only its index is shown.
            for (std::size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(got[k] == c.lines[k]) << "line " << k;
        }
    }
}

TEST(LineReader, GzipBytesAreTextUnlessDetectionIsAsked) {
    e2e::TempDir dir;
    const std::string packed = gzip("1\n2\n");
    dir.write("f", packed);
    std::string all;
    // Packed bytes may hold line feeds anywhere, so the number of lines means nothing here; only
    // the joined pieces have to equal the file.
    for (const std::string& line : lines_of(dir.file("f"), compression::plain)) all += line;
    EXPECT_EQ(all, packed);
    EXPECT_EQ(lines_of(dir.file("f"), compression::detect), (std::vector<std::string>{"1\n", "2\n"}));
    dir.write("g", "\x1f");  // the first magic byte alone is text
    EXPECT_EQ(lines_of(dir.file("g"), compression::detect), (std::vector<std::string>{"\x1f"}));
}

TEST(LineReader, FilesOfOtherCompressorsAreRefusedByName) {
    // The first bytes of what xz, zstd and bzip2 write, alone and followed by more data; and
    // text that starts alike.
    e2e::TempDir dir;
    for (const CompressorHead& c : compressor_heads()) {
        for (const std::string& content : {c.head, c.head + "\x01\x02//\nsegsites: 0\n"}) {
            SCOPED_TRACE(testing::PrintToString(content));
            dir.write("f", content);
            line_reader in;
            // Opening succeeds even for a refused format: the refusal comes with the first
            // read_line().
            ASSERT_TRUE(open_line_reader(&in, dir.file("f").c_str(), compression::detect));
            // An entry without a format name is text that merely resembles a compressor's first
            // bytes, and must come out byte for byte.
            if (!c.format) {
                std::string all;
                while (read_line(&in)) all.append(in.line, static_cast<std::size_t>(in.length));
                EXPECT_FALSE(in.failed) << in.error;
                EXPECT_EQ(all, content);
                continue;
            }
            EXPECT_FALSE(read_line(&in));
            EXPECT_TRUE(in.failed);
            const std::string format = c.format;
            EXPECT_EQ(std::string(in.error), "it is " + format + "-compressed; decompress it first, "
                                             "or pipe it through " + format + " -dc");
            // Asked for no detection, the reader hands the bytes out as they are.
            EXPECT_EQ(lines_of(dir.file("f"), compression::plain).at(0).substr(0, c.head.size()), c.head);
        }
    }
}

TEST(LineReader, UnreadLineGivesTheSameLineAgain) {
    e2e::TempDir dir;
    dir.write("f", "one\ntwo\nlast");
    line_reader in;
    ASSERT_TRUE(open_line_reader(&in, dir.file("f").c_str()));
    ASSERT_TRUE(read_line(&in));
    unread_line(&in);
    ASSERT_TRUE(read_line(&in));
    EXPECT_STREQ(in.line, "one\n");
    ASSERT_TRUE(read_line(&in));
    EXPECT_STREQ(in.line, "two\n");
    ASSERT_TRUE(read_line(&in));
    // The last line has no line feed and the input is used up behind it, yet the line put back
    // must be given again before the end is reported.
    unread_line(&in);
    ASSERT_TRUE(read_line(&in));
    EXPECT_STREQ(in.line, "last");
    EXPECT_FALSE(read_line(&in));
    EXPECT_FALSE(in.failed);
    close_line_reader(&in);
}

TEST(LineReader, ReadErrorsAreToldFromTheEnd) {
    e2e::TempDir dir;
    line_reader in;
    EXPECT_FALSE(open_line_reader(&in, dir.file("missing").c_str()));
    // Opening a directory for reading works, and the error appears only when bytes are asked for.
    ASSERT_TRUE(open_line_reader(&in, dir.path().c_str(), compression::detect));  // a directory
    EXPECT_FALSE(read_line(&in));
    EXPECT_TRUE(in.failed);
    close_line_reader(&in);
    // A gzip header without optional fields takes 10 bytes, so 2 bytes of packed data are left and
    // the trailer is gone. The reader must report this as a failure, not as an empty file.
    dir.write("cut.gz", gzip("a\nb\n").substr(0, 12));
    ASSERT_TRUE(open_line_reader(&in, dir.file("cut.gz").c_str(), compression::detect));
    EXPECT_FALSE(read_line(&in));
    EXPECT_TRUE(in.failed);
    EXPECT_STREQ(in.error, "truncated compressed data");
    close_line_reader(&in);
}
