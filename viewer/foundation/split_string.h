// Splitting a text at any of a set of delimiter characters.
#pragma once

#include <string>
#include <vector>

// The pieces of the text between any of the delimiter characters, in order; empty pieces are
// skipped; a null text gives an empty list.
std::vector<std::wstring> SplitString(const wchar_t* text, const wchar_t* delimiters);
