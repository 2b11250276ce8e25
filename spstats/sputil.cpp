// Logging, the time text of the progress log, and small numeric helpers.
#include "sputil.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

void write(const char* logfile, const char* text) {
    std::fputs(text, stdout);
    std::FILE* log = std::fopen(logfile, "a");
    if (!log) {
        std::printf("\nError in writing %s : cannot open file", text);
        std::exit(1);
    }
    std::fputs(text, log);
    std::fclose(log);
}

void get_time_short(char* dest) {
    const std::time_t now = std::time(nullptr);
    const char* date = std::asctime(std::localtime(&now));  // "Www Mmm ddd hh:mm:ss yyyy\n"
    std::memcpy(dest, date + 7, 13);
    dest[13] = '\0';
}

double sqr(float x) { return static_cast<double>(x) * static_cast<double>(x); }

double comp_std(long n, double sum, double sum_of_squares) {
    if (n <= 1) return 0.0;
    const double count = static_cast<double>(n);
    return std::sqrt((sum_of_squares - sum * sum / count) / (count - 1.0));
}
