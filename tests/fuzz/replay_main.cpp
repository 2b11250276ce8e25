// Replays inputs through a fuzz harness without libFuzzer: the empty input first, then every
// file named and every file of every folder named (sorted; a missing folder holds none), each
// fed once to LLVMFuzzerTestOneInput. A crash, a sanitizer report or a hang fails the test.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> input_files(int argc, char** argv) {
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path place(argv[i]);
        if (fs::is_directory(place)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(place))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else if (fs::is_regular_file(place)) {
            files.push_back(place);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<fs::path> files = input_files(argc, argv);
    if (files.empty()) {
        std::fprintf(stderr, "no input to replay: the seed corpus is missing\n");
        return 1;
    }
    // libFuzzer never passes a null pointer, not even for the empty input: neither does this.
    static const std::uint8_t nothing = 0;
    LLVMFuzzerTestOneInput(&nothing, 0);
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        std::fprintf(stderr, "%s\n", file.c_str());
        const std::uint8_t* data =
            bytes.empty() ? &nothing : reinterpret_cast<const std::uint8_t*>(bytes.data());
        LLVMFuzzerTestOneInput(data, bytes.size());
    }
    std::printf("%zu inputs replayed\n", files.size() + 1);
    return 0;
}
