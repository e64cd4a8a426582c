// The escaped form of texts passed on command lines and in request queries: only letters,
// digits, "@*_+-./", "~" and decimal digits remain. Texts are handled as UTF-16 units (a
// character outside the BMP is escaped as its two surrogates).
#pragma once

#include <string>

// Every unit that is not a letter, digit or one of "@*_+-./" becomes "%u" and four upper-case
// hexadecimal digits; then every special character of the result ("/*-+=!@#%&:;'\"\\< >")
// becomes "~" and its decimal code.
std::wstring EscapeArgumentText(const std::wstring& text);

// The reverse: "~" tokens first, then "%uXXXX" and "%XX" sequences. Hexadecimal digits are
// read as far as they go ("%uZZZZ" gives the unit 0). A "%" too close to the end for its
// digits throws std::wstring "unicode decode error decoding " followed by the text.
std::wstring UnescapeArgumentText(const std::wstring& text);
