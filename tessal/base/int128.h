// Signed 128-bit integers held as eight 16-bit words, most significant word first.
#pragma once

#include <cstdint>
#include <string>

// sum := a + b modulo 2^128, word by word from the least significant with carry. sum may be a
// or b.
void Int128Add(const std::uint16_t a[8], const std::uint16_t b[8], std::uint16_t sum[8]);
// Three-way comparison of the eight words as unsigned 16-bit values from the most
// significant: -1, 0 or 1. (Signed order also needs the sign: see PriorityKey.)
int Int128CompareWords(const std::uint16_t a[8], const std::uint16_t b[8]);
// The decimal text of the two's-complement value, with a leading '-' when negative.
std::wstring Int128ToDecimal(const std::uint16_t value[8]);
// quotient := a / b and, when remainder is not null, remainder := a % b, both truncated toward
// zero; signed treats a and b as two's complement (the remainder takes a's sign). False, with
// nothing written, for a divisor of zero.
bool Int128Divide(const std::uint16_t a[8], const std::uint16_t b[8], std::uint16_t quotient[8],
                  std::uint16_t* remainder, bool isSigned);
// The text of the value in base 2..36 (digits 0-9, then A onward); in base 10 a negative
// value has a leading '-', other bases show the words unsigned. Empty for another base.
std::wstring Int128ToText(const std::uint16_t value[8], int base);
