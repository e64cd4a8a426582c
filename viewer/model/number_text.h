// Numbers in the data model's text forms, always in the C locale's notation whatever the
// process locale is: "%f" for writing, "%lf" (leading blanks skipped) for reading.
#pragma once

#include <string>

// The value as "%f" writes it, or with the given number of decimals.
std::wstring FormatFixed(double value, int decimals = 6);
// Reads one number at text (after blanks), as "%lf" does, and moves text past it; false (text
// unchanged) when none stands there.
bool ReadDouble(const wchar_t*& text, double& value);
// Reads up to count numbers separated by blanks; answers how many were read.
int ReadDoubles(const wchar_t* text, double* values, int count);
