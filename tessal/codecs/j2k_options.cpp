/*
 * Takes options out of the kit's argument list and turns their text into checked values. The
 * readers first position the list with find() and then consume words with advance(), so that order
 * has to be kept. A number is accepted only if its whole text converts, and a malformed value ends
 * in bad_value(), which raises the kit error and does not return.
 */
#include "tessal/codecs/j2k_options.h"

#include <cerrno>
#include <cstdlib>

namespace zorkdu {

void bad_value(const char* option, const char* form) {
  kdu::kdu_raise_error(std::string("\"") + option + "\" argument requires " + form + ".");
}

bool take_flag(kdu::kdu_args& args, const char* option) {
  if (args.find(option) == nullptr) return false;
  args.advance();
  return true;
}

bool take_value(kdu::kdu_args& args, const char* option, const char* form, std::string& value) {
  if (args.find(option) == nullptr) return false;
  // The first advance() drops the option word and yields its value; the text is copied before the
  // second one consumes it.
  const char* v = args.advance();
  if (v == nullptr) bad_value(option, form);
  value = v;
  args.advance();
  return true;
}

int int_value(const std::string& text, const char* option, const char* form, long lo, long hi) {
  // strtol reports overflow through errno but does not clear it, so an old value would look like a
  // failure.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // Empty text converts nothing yet leaves `end` at the terminator, hence its own test; "12x" is
  // refused because `end` stops at the x.
  if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) bad_value(option, form);
  return static_cast<int>(v);
}

double real_value(const std::string& text, const char* option, const char* form, double lo,
                  double hi) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The negated comparisons also refuse NaN, which strtod can return and which compares false with
  // both bounds.
  if (text.empty() || *end != '\0' || errno != 0 || !(v >= lo) || !(v <= hi))
    bad_value(option, form);
  return v;
}

// Empty pieces are kept: "1,,2" gives "1", "" and "2", and an empty text gives one empty piece.
std::vector<std::string> split_list(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : text) {
    if (ch == separator) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(ch);
    }
  }
  out.push_back(cur);
  return out;
}

std::vector<double> brace_pairs(const std::string& text, const char* option, const char* form,
                                std::size_t pairs) {
  std::vector<double> out;
  std::size_t pos = 0;
  for (std::size_t p = 0; p < pairs; ++p) {
    if (p > 0) {
      if (pos >= text.size() || text[pos] != ',') bad_value(option, form);
      ++pos;
    }
    if (pos >= text.size() || text[pos] != '{') bad_value(option, form);
    const std::size_t close = text.find('}', pos);
    if (close == std::string::npos) bad_value(option, form);
    const std::vector<std::string> nums = split_list(text.substr(pos + 1, close - pos - 1));
    if (nums.size() != 2) bad_value(option, form);
    for (const std::string& n : nums) {
      errno = 0;
      char* end = nullptr;
      const double v = std::strtod(n.c_str(), &end);
      if (n.empty() || *end != '\0' || errno != 0) bad_value(option, form);
      out.push_back(v);
    }
    pos = close + 1;
  }
  // Text after the last expected pair is an error, so "{1,2},{3,4}" passes for two pairs but not
  // for one.
  if (pos != text.size()) bad_value(option, form);
  return out;
}

}  // namespace zorkdu
