/*
 * Translates between modality codes, abbreviations, SOP class UIDs and preset text by linear scans
 * of two static tables. Lists and preset text are cut into pieces, and each piece goes through
 * StringToModality, which answers 0 for what it does not know. The way back goes through
 * ModalityToString, whose null makes the callers here skip the entry or return empty text. The
 * abbreviations returned point to string literals, so nobody frees them.
 */
#include "viewer/model/modality.h"

#include <cwchar>
#include <cwctype>

namespace {

bool EqualNoCase(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b)
    if (std::towlower(*a) != std::towlower(*b)) return false;
  // At least one text has ended here, and they are equal only if both have: "CT" does not match
  // "CT-PT".
  return *a == *b;
}

std::wstring Trimmed(const std::wstring& s) {
  const auto first = s.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return {};
  const auto last = s.find_last_not_of(L" \t\r\n");
  return s.substr(first, last - first + 1);
}

// The non-empty tokens between separators.
std::vector<std::wstring> Tokens(const wchar_t* text, const wchar_t* separators) {
  std::vector<std::wstring> tokens;
  std::wstring current;
  for (const wchar_t* p = text; *p; ++p) {
    if (std::wcschr(separators, *p)) {
      // Empty pieces are left out, so "CT;;MR" gives two tokens. A piece of blanks does count as a
      // token.
      if (!current.empty()) tokens.push_back(current);
      current.clear();
    } else {
      current += *p;
    }
  }
  if (!current.empty()) tokens.push_back(current);
  return tokens;
}

}  // namespace

const std::vector<SModalityRow>& ModalityTable() {
  // The row order decides text lookups, which take the first match: "OT" stands at codes 0 and 8,
  // and the row of code 0 is met first.
  static const std::vector<SModalityRow> table = {
      {0, L"OT", false},        {1, L"CT", true},         {2, L"MR", true},
      {3, L"NM", true},         {4, L"US", true},         {5, L"CR", true},
      {6, L"PT", true},         {7, L"XA", true},         {8, L"OT", true},
      {9, L"BI", true},         {10, L"CD", true},        {11, L"DD", true},
      {12, L"ES", true},        {13, L"LS", true},        {14, L"MA", true},
      {15, L"MS", true},        {16, L"RG", true},        {17, L"ST", true},
      {18, L"TG", true},        {19, L"RF", true},        {20, L"RTIMAGE", true},
      {21, L"RTDOSE", false},   {22, L"RTSTRUCT", false}, {23, L"RTPLAN", false},
      {24, L"RTRECORD", false}, {25, L"HC", true},        {26, L"DX", true},
      {27, L"MG", true},        {28, L"IO", true},        {29, L"PX", true},
      {30, L"GM", true},        {31, L"SM", true},        {32, L"XC", true},
      {33, L"PR", false},       {34, L"AU", false},       {35, L"ECG", false},
      {36, L"EPS", false},      {37, L"HD", false},       {38, L"SR", false},
      {39, L"IV", true},        {40, L"IVOCT", true},     {41, L"IVUS", true},
      {42, L"DG", true},        {43, L"OP", true},        {44, L"SMR", true},
      {45, L"OCT", true},       {46, L"OPR", true},       {47, L"OPV", true},
      {48, L"OPM", true},       {49, L"KO", false},       {50, L"SEG", false},
      {51, L"REG", false},      {52, L"CT-PT", false},
  };
  return table;
}

const std::vector<SSopClassRow>& SopClassTable() {
  // A row is chosen by abbreviation and frame flag together, so a modality with a single UID needs
  // it in two rows. PT has only the single-frame row and therefore no UID for a multi-frame image.
  static const std::vector<SSopClassRow> table = {
      {L"CR", true, L"1.2.840.10008.5.1.4.1.1.1"},
      {L"CR", false, L"1.2.840.10008.5.1.4.1.1.1"},
      {L"CT-PT", true, L"1.2.840.10008.5.1.4.1.1.2.1"},
      {L"CT-PT", false, L"1.2.840.10008.5.1.4.1.1.2"},
      {L"CT", true, L"1.2.840.10008.5.1.4.1.1.2.1"},
      {L"CT", false, L"1.2.840.10008.5.1.4.1.1.2"},
      {L"DR", true, L"1.2.840.10008.5.1.4.1.1.7"},
      {L"DR", false, L"1.2.840.10008.5.1.4.1.1.7"},
      {L"DX", true, L"1.2.840.10008.5.1.4.1.1.1.1"},
      {L"DX", false, L"1.2.840.10008.5.1.4.1.1.1.1"},
      {L"ES", true, L"1.2.840.10008.5.1.4.1.1.77.1.1"},
      {L"ES", false, L"1.2.840.10008.5.1.4.1.1.77.1.1"},
      {L"GM", true, L"1.2.840.10008.5.1.4.1.1.77.1.2"},
      {L"GM", false, L"1.2.840.10008.5.1.4.1.1.77.1.2"},
      {L"IO", true, L"1.2.840.10008.5.1.4.1.1.1.3"},
      {L"IO", false, L"1.2.840.10008.5.1.4.1.1.1.3"},
      {L"MG", true, L"1.2.840.10008.5.1.4.1.1.1.2"},
      {L"MG", false, L"1.2.840.10008.5.1.4.1.1.1.2"},
      {L"MM", true, L"1.2.840.10008.5.1.4.1.1.7"},
      {L"MM", false, L"1.2.840.10008.5.1.4.1.1.7"},
      {L"MR", true, L"1.2.840.10008.5.1.4.1.1.4.1"},
      {L"MR", false, L"1.2.840.10008.5.1.4.1.1.4"},
      {L"NM", true, L"1.2.840.10008.5.1.4.1.1.20"},
      {L"NM", false, L"1.2.840.10008.5.1.4.1.1.20"},
      {L"OT", true, L"1.2.840.10008.5.1.4.1.1.7"},
      {L"OT", false, L"1.2.840.10008.5.1.4.1.1.7"},
      {L"PR", true, L"1.2.840.10008.5.1.4.1.1.11.1"},
      {L"PR", false, L"1.2.840.10008.5.1.4.1.1.11.1"},
      {L"PT", false, L"1.2.840.10008.5.1.4.1.1.128"},
      {L"RF", true, L"1.2.840.10008.5.1.4.1.1.12.2"},
      {L"RF", false, L"1.2.840.10008.5.1.4.1.1.12.2"},
      {L"RTIMAGE", true, L"1.2.840.10008.5.1.4.1.1.481.1"},
      {L"RTIMAGE", false, L"1.2.840.10008.5.1.4.1.1.481.1"},
      {L"SM", true, L"1.2.840.10008.5.1.4.1.1.77.1.3"},
      {L"SM", false, L"1.2.840.10008.5.1.4.1.1.77.1.3"},
      {L"SR", true, L"1.2.840.10008.5.1.4.1.1.88.50"},
      {L"SR", false, L"1.2.840.10008.5.1.4.1.1.88.50"},
      {L"US", true, L"1.2.840.10008.5.1.4.1.1.3.1"},
      {L"US", false, L"1.2.840.10008.5.1.4.1.1.6.1"},
      {L"XA", true, L"1.2.840.10008.5.1.4.1.1.12.1"},
      {L"XA", false, L"1.2.840.10008.5.1.4.1.1.12.1"},
      {L"XC", true, L"1.2.840.10008.5.1.4.1.1.77.1.4"},
      {L"XC", false, L"1.2.840.10008.5.1.4.1.1.77.1.4"},
  };
  return table;
}

const wchar_t* ModalityToString(int code) {
  for (const SModalityRow& row : ModalityTable())
    if (row.code == code) return row.abbreviation;
  return nullptr;
}

const wchar_t* ImageModalityToString(int code) {
  for (const SModalityRow& row : ModalityTable())
    if (row.code == code) return row.image ? row.abbreviation : nullptr;
  return nullptr;
}

int StringToModality(const wchar_t* text, bool takeFirstPart, bool skipCatchAll) {
  if (!text) return MODALITY_OT;
  std::wstring value = text;
  if (takeFirstPart) {
    // With the cut "CT-PT" becomes "CT" and gives 1; without it the whole text matches the row of
    // code 52. A separator in first place is not cut at, as that would leave nothing to look up.
    const auto cut = value.find_first_of(L",;-");
    if (cut != std::wstring::npos && cut != 0) value.resize(cut);
  }
  for (const SModalityRow& row : ModalityTable()) {
    if (skipCatchAll && row.code == MODALITY_OT) continue;
    if (EqualNoCase(value.c_str(), row.abbreviation)) return row.code;
  }
  // Unknown text ends here with 0 even when the row of code 0 was passed over.
  return MODALITY_OT;
}

std::vector<int> ParseModalityList(const wchar_t* text, bool skipCatchAll,
                                   const wchar_t* separators) {
  std::vector<int> codes;
  if (!text) return codes;
  // The hyphen is a default separator, so "CT-PT" gives 1 and 6; a caller that wants 52 must pass
  // separators without it. Positions are kept for unknown tokens: "CT; ;MR" gives 1, 0, 2.
  for (const std::wstring& token : Tokens(text, separators ? separators : L",;-"))
    codes.push_back(StringToModality(Trimmed(token).c_str(), false, skipCatchAll));
  return codes;
}

int MainModalityOfList(const wchar_t* text) {
  int main = MODALITY_OT;
  if (!text) return main;
  for (const std::wstring& token : Tokens(text, L",;-")) {
    const int code = StringToModality(Trimmed(token).c_str());
    // Each recognised token replaces the one before, while code 0 leaves it: "CT,PT,OT" gives 6.
    if (code != MODALITY_OT) main = code;
  }
  return main;
}

std::wstring ModalityToSopClassUid(int code, bool multiFrame) {
  // The lookup goes by abbreviation and not by code, so codes 0 and 8 both reach the "OT" rows.
  const wchar_t* name = ModalityToString(code);
  if (!name) return {};
  for (const SSopClassRow& row : SopClassTable())
    if (row.multiFrame == multiFrame && EqualNoCase(row.modality, name)) return row.sopClassUid;
  return {};
}

std::wstring ProportionalWindowText(const std::map<int, int>& presets) {
  std::wstring text;
  // The map's order gives ascending codes: 1 with 40 and 2 with 30 become "CT:40;MR:30;". Codes
  // outside the table are left out.
  for (const auto& [code, value] : presets) {
    const wchar_t* name = ModalityToString(code);
    if (!name) continue;
    text += name;
    text += L':';
    text += std::to_wstring(value);
    text += L';';
  }
  return text;
}

void ParseProportionalWindowText(const wchar_t* text, std::map<int, int>& presets) {
  presets.clear();
  if (!text) return;
  const std::wstring s = text;
  std::size_t pos = 0;
  // For "CT:40;MR:30" the first round finds the colon at 2 and the semicolon at 5, stores 40 under
  // code 1 and goes on at 6. The last entry needs no semicolon, and a rest without a colon ends
  // the reading.
  while (pos < s.size()) {
    const auto colon = s.find(L':', pos);
    if (colon == std::wstring::npos) break;
    auto semicolon = s.find(L';', colon + 1);
    if (semicolon == std::wstring::npos) semicolon = s.size();
    // The name is looked up as it stands, without trimming; an unknown one goes under code 0. A
    // value that does not start with a number reads as 0.
    const int code = StringToModality(s.substr(pos, colon - pos).c_str());
    const int value = static_cast<int>(
        std::wcstol(s.substr(colon + 1, semicolon - colon - 1).c_str(), nullptr, 10));
    presets.emplace(code, value);  // an existing code keeps its entry
    pos = semicolon + 1;
  }
}
