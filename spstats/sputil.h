// Logging, the time text of the progress log, and small numeric helpers.
#pragma once

// Prints text on standard output and appends it to logfile, both exactly as given. When the
// log file cannot be opened, reports it on standard output and ends the process with status 1.
void write(const char* logfile, const char* text);

// Writes the 13-character local time text "ddd hh:mm:ss " (day right-aligned in three
// characters) and its terminator into dest, which holds at least 14 characters.
void get_time_short(char* dest);

// x * x formed in double precision.
double sqr(float x);

// Sample standard deviation (divisor n - 1) from a count, a sum and a sum of squares; 0 when
// n is 1 or less. The radicand is not clamped, so rounding may give not-a-number.
double comp_std(long n, double sum, double sum_of_squares);
