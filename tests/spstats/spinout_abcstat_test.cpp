// The rows of the statistics table: column order, formats and non-finite values.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "e2e.h"
#include "sidna.h"
#include "spinout.h"

namespace {

// Two loci with pi values of perfect correlation, and summary records whose fields carry
// distinct values, so that any column out of place shows in the row.
std::vector<result_poly> records() {
    std::vector<result_poly> res(4, result_poly{});
    res[0].piA = 0.1f;
    res[0].piB = 0.2f;
    res[1].piA = 0.3f;
    res[1].piB = 0.6f;
    result_poly& mean = res[2];
    result_poly& deviation = res[3];
    mean = {99, 1, 99, 2, 3, 4, 5, 0.0625f, 0.125f, 0.25f, 0.5f, -1.5f, 1.25f, 0.03125f, 0.75f, 0.3f, 12};
    deviation = {99, 1.0005f, 99, 2.5f, 3.5f, 4.5f, 5.5f, 0.0001f, 0.0002f, 0.0003f, 0.0004f, 0.0005f,
                 0.0006f, 0.0007f, std::numeric_limits<float>::infinity(),
                 std::numeric_limits<float>::quiet_NaN(), 14.8492424f};
    return res;
}

}  // namespace

TEST(WriteABCstat, AppendsOneRowInColumnOrderWithItsFormats) {
    e2e::TempDir dir;
    const std::string table = dir.file("ABCstat.txt");
    dir.write("ABCstat.txt", "header");
    const std::vector<result_poly> res = records();
    write_ABCstat(table.c_str(), 7, 2, res.data());
    write_ABCstat(table.c_str(), 8, 2, res.data());
    const std::string row =
        "\t1.000\t1.000\t2.000\t2.500\t3.000\t3.500\t4.000\t4.500\t5.000\t5.500\t12.000\t14.849"
        "\t0.0625000\t0.0001000\t0.1250000\t0.0002000\t0.2500000\t0.0003000\t0.5000000\t0.0004000"
        "\t-1.5000000\t0.0005000\t1.2500000\t0.0006000\t0.0312500\t0.0007000\t0.7500000\tinf"
        "\t0.3000000\tnan\t1.0000000";
    EXPECT_EQ(dir.read("ABCstat.txt"), "header\n7" + row + "\n8" + row);
}
