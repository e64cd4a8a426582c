// Reading option words and their values from a kit argument list, for the buffer routines.
#pragma once

#include <string>
#include <vector>

#include "tessal/codecs/j2k_kit.h"

namespace zorkdu {

// Finds `option` and consumes it. Returns false when the option is absent.
bool take_flag(kdu::kdu_args& args, const char* option);
// Finds `option`, consumes it and its value and returns the value in `value`. A missing
// value is the kit error "\"<option>\" argument requires <form>.".
bool take_value(kdu::kdu_args& args, const char* option, const char* form, std::string& value);

// Value checks; each raises "\"<option>\" argument requires <form>." when the text does
// not have the form.
int int_value(const std::string& text, const char* option, const char* form, long lo, long hi);
double real_value(const std::string& text, const char* option, const char* form, double lo,
                  double hi);
std::vector<std::string> split_list(const std::string& text, char separator = ',');
// "{<a>,<b>},{<c>,<d>}": the four numbers in order.
std::vector<double> brace_pairs(const std::string& text, const char* option, const char* form,
                                std::size_t pairs);
[[noreturn]] void bad_value(const char* option, const char* form);

}  // namespace zorkdu
