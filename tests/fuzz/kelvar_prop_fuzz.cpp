// Fuzz target: kelvar's "prop" reader, reading every value of one input until its end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "propfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<char> content(data, data + size);
    fichierE = fmemopen(content.data(), content.size(), "r");
    if (!fichierE) return 0;
    double value = -1.0;
    std::size_t reads = 0;
    while (!lireFichier(value)) {
        if (++reads > size) std::abort();  // every read consumes at least its "*"
    }
    std::fclose(fichierE);
    fichierE = nullptr;
    return 0;
}
