// Number texts of the print model's stored forms over the data model's C-locale number
// texts, and small section helpers.
#pragma once

#include <optional>
#include <string>

class CBasicControlSection;
class CControlFileModel;

namespace print_text {

// "%f": six decimals.
std::wstring FormatDouble(double value);
// The leading decimal number after blanks; 0 when there is none.
double ParseDouble(const std::wstring& text);
// The leading number and the position after it; nullopt when none.
std::optional<double> ParseDoubleAt(const std::wstring& text, std::size_t* pos);
// The leading integer after blanks (a sign allowed); 0 when there is none.
int ParseInt(const std::wstring& text);

std::wstring Value(CBasicControlSection* section, const wchar_t* key);
double DoubleValue(CBasicControlSection* section, const wchar_t* key);
int IntValue(CBasicControlSection* section, const wchar_t* key);
// The section, created when missing; null when it cannot be had.
CBasicControlSection* GetOrCreate(CControlFileModel& file, const std::wstring& name);

}  // namespace print_text
