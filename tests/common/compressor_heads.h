// Test support: the first bytes of what xz, zstd and bzip2 write, which both programs refuse
// by name, and text that starts alike, which they read as text.
#pragma once

#include <string>
#include <vector>

struct CompressorHead {
    std::string head;
    const char* format;  // nullptr: read as text
};

inline std::vector<CompressorHead> compressor_heads() {
    const std::string bzip2_block = "\x31\x41\x59\x26\x53\x59";
    return {
        {std::string("\xfd" "7zXZ\0", 6), "xz"},
        {"\x28\xb5\x2f\xfd", "zstd"},
        {"\x50\x2a\x4d\x18", "zstd"},  // skippable frames, which may come first
        {"\x5f\x2a\x4d\x18", "zstd"},
        {"BZh9" + bzip2_block, "bzip2"},
        {"BZh1\x17\x72\x45\x38\x50\x90", "bzip2"},  // an empty stream
        // Text that starts alike.
        {std::string("\xfd" "7zXZ", 5), nullptr},
        {"\x28\xb5\x2f", nullptr},
        {"\x60\x2a\x4d\x18", nullptr},
        {"BZh9 samples", nullptr},
        {"BZh0" + bzip2_block, nullptr},
        {"BZh9" + bzip2_block.substr(0, 5), nullptr},
    };
}
