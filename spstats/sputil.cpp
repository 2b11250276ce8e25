// Logging, the time text of the progress log, message formatting and small numeric helpers.
#include "sputil.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void write(const char* logfile, const char* text) {
    std::fputs(text, stdout);
    std::FILE* log = std::fopen(logfile, "a");
    bool written = log != nullptr;
    if (log) {
        written = std::fputs(text, log) >= 0;
        written = std::fclose(log) == 0 && written;
    }
    if (!written) {
        std::printf("\nError in writing %s : cannot open file", text);
        std::exit(1);
    }
}

std::string format_text(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    return text;
}

void format_time_short(const std::tm& t, char* dest) {
    // Characters 8 to 20 of the 24-character date text "Www Mmm ddd hh:mm:ss yyyy".
    const auto two_digits = [](int v, char* at) {
        at[0] = static_cast<char>('0' + v / 10 % 10);
        at[1] = static_cast<char>('0' + v % 10);
    };
    const int day = t.tm_mday % 100;
    dest[0] = ' ';
    dest[1] = day >= 10 ? static_cast<char>('0' + day / 10) : ' ';
    dest[2] = static_cast<char>('0' + day % 10);
    dest[3] = ' ';
    two_digits(t.tm_hour, dest + 4);
    dest[6] = ':';
    two_digits(t.tm_min, dest + 7);
    dest[9] = ':';
    two_digits(t.tm_sec, dest + 10);
    dest[12] = ' ';
    dest[13] = '\0';
}

void get_time_short(char* dest) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) local = std::tm{};
    format_time_short(local, dest);
}

double sqr(float x) { return static_cast<double>(x) * static_cast<double>(x); }

double comp_std(long n, double sum, double sum_of_squares) {
    if (n <= 1) return 0.0;
    const double count = static_cast<double>(n);
    return std::sqrt((sum_of_squares - sum * sum / count) / (count - 1.0));
}
