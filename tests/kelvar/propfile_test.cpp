// Unit tests of the "prop" reader: values introduced by "*", read one per call.
#include "propfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Result of one call: the returned end flag, and the caller's variable afterwards, recorded at the
// end too so that the tests see whether it was left alone.
struct Read {
    bool end;
    double value;
    bool operator==(const Read& other) const { return end == other.end && value == other.value; }
};

// GoogleTest finds this function by argument lookup and uses it to show values in failure
// messages.
void PrintTo(const Read& r, std::ostream* os) { *os << (r.end ? "end " : "read ") << r.value; }

// Reads `calls` values from a file holding `content`, starting from the value -1.
std::vector<Read> readAll(const std::string& content, int calls) {
    // lireFichier takes no file argument and reads from this global, so it must be set before the
    // first call.
    fichierE = std::tmpfile();
    std::fputs(content.c_str(), fichierE);
    // Moves back to the first byte; a stream also needs repositioning between writing and reading.
    std::rewind(fichierE);
    std::vector<Read> reads;
    // No content in the table holds -1, so an expected -1 means that the variable was never
    // assigned.
    double value = -1.0;
    for (int i = 0; i < calls; ++i) {
        const bool end = lireFichier(value);
        reads.push_back({end, value});
    }
    std::fclose(fichierE);
    fichierE = nullptr;
    return reads;
}

struct PropCase {
    const char* name;
    const char* content;
    std::vector<Read> expected;
};

TEST(LireFichier, ReadsTheNumberAfterEachStar) {
    const std::vector<PropCase> cases = {
        {"prior table", "star prop \n* 0.5\n* 1e-05\n* 0\n",
         {{false, 0.5}, {false, 1e-05}, {false, 0.0}, {true, 0.0}}},
        {"text before the first star is skipped", "p 9 9\nlabel 7\n* 0.25\n",
         {{false, 0.25}, {true, 0.25}}},
        {"a value glued to its star", "*0.25*0.75", {{false, 0.25}, {false, 0.75}, {true, 0.75}}},
        {"blanks and line ends between star and value", "*\n\n  0.3  \n*0.4",
         {{false, 0.3}, {false, 0.4}}},
        {"no star at all", "0.5 0.6\n", {{true, -1.0}, {true, -1.0}}},
        {"a star without a number keeps the value", "* 0.5\n* abc\n* 0.7\n",
         {{false, 0.5}, {false, 0.5}, {false, 0.7}, {true, 0.7}}},
        {"empty file", "", {{true, -1.0}}},
    };
    for (const PropCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The length of the expected list sets the number of calls, so entries after the first end
        // check that repeated calls keep reporting it.
        EXPECT_EQ(readAll(c.content, static_cast<int>(c.expected.size())), c.expected);
    }
}

}  // namespace
