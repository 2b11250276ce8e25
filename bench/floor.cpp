// The floor of the benchmarks: reads a file line by line with std::getline into one reused
// string and counts its "1" characters, which every program that reads the samples must at
// least do. Prints the count.
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: floor FILE\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "floor: cannot open " << argv[1] << "\n";
        return 1;
    }
    std::string line;
    unsigned long ones = 0;
    while (std::getline(in, line))
        for (char c : line) ones += c == '1';
    std::cout << ones << "\n";
    return 0;
}
