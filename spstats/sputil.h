// Logging, the time text of the progress log, message formatting and small numeric helpers.
#pragma once

#include <ctime>
#include <string>

// Prints text on standard output and appends it to logfile, both exactly as given. When the
// log file cannot be opened or written, reports it on standard output and ends the process
// with status 1.
void write(const char* logfile, const char* text);

// printf-style formatting into a string of whatever length the result needs.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the 13-character time text "ddd hh:mm:ss " of t (day of the month right-aligned in
// three characters, a trailing blank) and its terminator into dest, which holds 14 characters.
void format_time_short(const std::tm& t, char* dest);

// The same text for the current local time.
void get_time_short(char* dest);

// x * x formed in double precision.
double sqr(float x);

// Sample standard deviation (divisor n - 1) from a count, a sum and a sum of squares; 0 when
// n is 1 or less. The radicand is not clamped, so rounding may give not-a-number.
double comp_std(long n, double sum, double sum_of_squares);
