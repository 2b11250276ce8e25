// Spectrum lines on standard output: each in one write, and never a torn line left in a file.
#pragma once

#include <string_view>

// Writes one whole line to standard output. When the write fails and standard output is a
// regular file, the file is cut back to where the line began; then std::runtime_error says why.
void writeSpectrumLine(std::string_view line);
