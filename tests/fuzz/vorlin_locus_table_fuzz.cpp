// Fuzzes the locus table reader on arbitrary text.
#include "locus_table.h"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const vorlin::locusdata table = vorlin::parse_locus_table(in);
    // Every list holds at most one value per word of the text.
    if (table.lengths.size() + table.theta.size() + table.rho.size() + table.nsam_sp1.size() +
            table.nsam_sp2.size() > size)
        __builtin_trap();
    return 0;
}
