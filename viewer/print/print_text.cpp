/*
 * Converts numbers to and from text and reads control-file values, with a null section giving
 * empty text or 0. ParseDouble turns unreadable text into 0.0, so only ParseDoubleAt tells a
 * missing number from a real zero.
 */
#include "viewer/print/print_text.h"

#include <algorithm>
#include <cstdlib>

#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/number_text.h"

namespace print_text {

std::wstring FormatDouble(double value) { return FormatFixed(value); }

std::optional<double> ParseDoubleAt(const std::wstring& text, std::size_t* pos) {
  // A start beyond the end is clamped to the terminator, keeping the pointer inside the text.
  const std::size_t start = pos ? std::min(*pos, text.size()) : 0;
  const wchar_t* at = text.c_str() + start;
  double v = 0.0;
  // On failure pos keeps its value, so a loop must stop at nullopt.
  if (!ReadDouble(at, v)) return std::nullopt;
  if (pos) *pos = static_cast<std::size_t>(at - text.c_str());
  return v;
}

double ParseDouble(const std::wstring& text) { return ParseDoubleAt(text, nullptr).value_or(0.0); }

int ParseInt(const std::wstring& text) {
  const long long v = std::wcstoll(text.c_str(), nullptr, 10);
  // Out-of-range values clamp instead of wrapping: "3000000000" gives 2147483647.
  if (v > 2147483647LL) return 2147483647;
  if (v < -2147483647LL - 1) return -2147483647 - 1;
  return static_cast<int>(v);
}

std::wstring Value(CBasicControlSection* section, const wchar_t* key) {
  return section ? section->GetData(key, L"") : std::wstring();
}

double DoubleValue(CBasicControlSection* section, const wchar_t* key) {
  return ParseDouble(Value(section, key));
}

int IntValue(CBasicControlSection* section, const wchar_t* key) {
  return section ? section->GetIntData(key) : 0;
}

CBasicControlSection* GetOrCreate(CControlFileModel& file, const std::wstring& name) {
  if (CBasicControlSection* s = file.FindSection(name)) return s;
  return file.AddSection(name);
}

}  // namespace print_text
