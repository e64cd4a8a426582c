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
