#include "viewer/print/print_text.h"

#include <charconv>
#include <cstdlib>

#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"

namespace print_text {

std::wstring FormatDouble(double value) {
  char text[400];
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) return L"0.000000";
  return std::wstring(text, r.ptr);
}

std::optional<double> ParseDoubleAt(const std::wstring& text, std::size_t* pos) {
  std::size_t i = pos ? *pos : 0;
  while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
  if (i < text.size() && text[i] == L'+') ++i;
  std::string narrow;
  for (std::size_t j = i; j < text.size() && text[j] < 0x80 && narrow.size() < 64; ++j)
    narrow.push_back(static_cast<char>(text[j]));
  double v = 0.0;
  const auto r = std::from_chars(narrow.data(), narrow.data() + narrow.size(), v);
  if (r.ec != std::errc()) return std::nullopt;
  if (pos) *pos = i + static_cast<std::size_t>(r.ptr - narrow.data());
  return v;
}

double ParseDouble(const std::wstring& text) { return ParseDoubleAt(text, nullptr).value_or(0.0); }

int ParseInt(const std::wstring& text) {
  const long long v = std::wcstoll(text.c_str(), nullptr, 10);
  if (v > 2147483647LL) return 2147483647;
  if (v < -2147483647LL - 1) return -2147483647 - 1;
  return static_cast<int>(v);
}

std::wstring FormatColor(unsigned int rgb) {
  return std::to_wstring(rgb & 0xFF) + L"," + std::to_wstring((rgb >> 8) & 0xFF) + L"," +
         std::to_wstring((rgb >> 16) & 0xFF);
}

unsigned int ParseColor(const std::wstring& text) {
  unsigned int parts[3] = {0, 0, 0};
  std::size_t i = 0;
  for (int n = 0; n < 3 && i < text.size(); ++n) {
    while (i < text.size() && !(text[i] >= L'0' && text[i] <= L'9')) ++i;
    unsigned int v = 0;
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') {
      v = v * 10 + static_cast<unsigned int>(text[i] - L'0');
      if (v > 0xFFFFFF) v = 0xFFFFFF;
      ++i;
    }
    parts[n] = v & 0xFF;
  }
  return parts[0] | (parts[1] << 8) | (parts[2] << 16);
}

std::wstring Value(CBasicControlSection* section, const wchar_t* key) {
  return section ? section->GetData(key, L"") : std::wstring();
}

double DoubleValue(CBasicControlSection* section, const wchar_t* key) {
  return ParseDouble(Value(section, key));
}

int IntValue(CBasicControlSection* section, const wchar_t* key) {
  return ParseInt(Value(section, key));
}

CBasicControlSection* GetOrCreate(CControlFileModel& file, const std::wstring& name) {
  if (CBasicControlSection* s = file.FindSection(name)) return s;
  return file.AddSection(name);
}

}  // namespace print_text
