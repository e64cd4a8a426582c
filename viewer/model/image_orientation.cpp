/*
 * Works out how a mammography image is labelled and oriented, and keeps the flips and rotation of
 * a slice. View codes become short labels with modifier affixes, and direction cosines become
 * patient orientation letters. SMammoOrientation::Compute joins laterality, view and orientation
 * into a text key and looks up a flip code in a fixed table. SSliceOrientation uses its own text
 * form in the same way, as the key for its index and for the alternate turn. All these lookups
 * need exact text, so spacing, case and letter order must match the tables.
 */
#include "viewer/model/image_orientation.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "platform/base/env.h"
#include "platform/base/format.h"
#include "viewer/core/debug_trace.h"
#include "viewer/model/modality.h"
#include "viewer/model/number_text.h"

namespace {

// Tokens between separators; consecutive separators give no empty token.
std::vector<std::wstring> Tokens(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> tokens;
  std::wstring current;
  for (wchar_t c : text) {
    if (c == separator) {
      if (!current.empty()) tokens.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) tokens.push_back(current);
  return tokens;
}

std::wstring Upper(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

std::wstring Trimmed(const std::wstring& s) {
  const auto first = s.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return {};
  return s.substr(first, s.find_last_not_of(L" \t\r\n") - first + 1);
}

// Returns null for an unknown scheme or code, and also for a code listed under the other scheme
// only: R-1024A gives XCCL in SRT but nothing in SNM3.
const wchar_t* ViewLabel(const std::wstring& code, const std::wstring& scheme) {
  struct SRow {
    const wchar_t *code, *srt, *snm3;
  };
  static const SRow rows[] = {
      {L"R-10224", L"ML", L"ML"},     {L"R-10226", L"MLO", L"MLO"},
      {L"R-10228", L"LM", L"LM"},     {L"R-10230", L"LMO", L"LMO"},
      {L"R-10242", L"CC", L"CC"},     {L"R-10244", L"FB", L"FB"},
      {L"R-102D0", L"SIO", L"SIO"},   {L"R-40AAA", L"ISO", L"ISO"},
      {L"R-102CF", L"XCC", L"XCC"},   {L"R-1024A", L"XCCL", nullptr},
      {L"R-1024B", L"XCCM", nullptr}, {L"G-8310", L"BIOPSY", nullptr},
      {L"Y-X1770", nullptr, L"XCCL"}, {L"Y-X1771", nullptr, L"XCCM"},
  };
  const bool srt = scheme == L"SRT";
  if (!srt && scheme != L"SNM3") return nullptr;
  for (const SRow& row : rows)
    if (code == row.code) return srt ? row.srt : row.snm3;
  return nullptr;
}

struct SModifier {
  const wchar_t *code, *abbreviation;
};
// The order of the rows is the order in which the affixes appear in a label.
const SModifier kPrefixModifiers[] = {{L"R-102D6", L"M"}, {L"R-102D7", L"S"}};
const SModifier kSuffixModifiers[] = {
    {L"P2-00161", L"AC"}, {L"R-40AB2", L"AX"}, {L"R-102D5", L"ID"},
    {L"R-40ABE", L"IMF"}, {L"R-40AB3", L"NP"}, {L"R-102CA", L"RI"},
    {L"R-102D3", L"RL"},  {L"R-102D4", L"RM"}, {L"R-102C9", L"RS"},
};

void AddStandardRows(std::map<std::wstring, int>& table, const wchar_t* laterality,
                     std::initializer_list<const wchar_t*> views,
                     std::initializer_list<const wchar_t*> orientations) {
  for (const wchar_t* view : views) {
    // The code restarts for each view and is simply the position in the orientation list, so
    // reordering a list changes the flip codes.
    int code = 0;
    for (const wchar_t* orientation : orientations)
      table[std::wstring(laterality) + L", " + view + L", " + orientation] = code++;
  }
}

// The text form to the orientation index, and to the state after an alternate turn.
const std::map<std::wstring, int>& OrientationIndexMap() {
  static const std::map<std::wstring, int> map = [] {
    std::map<std::wstring, int> m;
    for (int rotation = 0; rotation < 4; ++rotation)
      for (int h = 0; h < 2; ++h)
        for (int v = 0; v < 2; ++v)
          m[plat::Format(L"%d, %d, %d", h, v, rotation)] = 4 * (rotation & 1) + 2 * h + v;
    // Only the parity of the rotation counts, so "1, 0, 1" and "1, 0, 3" both give 4 + 2 + 0 = 6.
    return m;
  }();
  return map;
}

const std::map<std::wstring, std::wstring>& AlternateTurnMap() {
  // Each step adds one to the rotation, with 3 going to 0, and moves the flips round the cycle 0,0
  // to 1,0 to 1,1 to 0,1 and back. Four alternate turns therefore restore the starting state.
  static const std::map<std::wstring, std::wstring> map = {
      {L"0, 0, 0", L"1, 0, 1"}, {L"0, 1, 0", L"0, 0, 1"}, {L"1, 0, 0", L"1, 1, 1"},
      {L"1, 1, 0", L"0, 1, 1"}, {L"0, 0, 1", L"1, 0, 2"}, {L"0, 1, 1", L"0, 0, 2"},
      {L"1, 0, 1", L"1, 1, 2"}, {L"1, 1, 1", L"0, 1, 2"}, {L"0, 0, 2", L"1, 0, 3"},
      {L"0, 1, 2", L"0, 0, 3"}, {L"1, 0, 2", L"1, 1, 3"}, {L"1, 1, 2", L"0, 1, 3"},
      {L"0, 0, 3", L"1, 0, 0"}, {L"0, 1, 3", L"0, 0, 0"}, {L"1, 0, 3", L"1, 1, 0"},
      {L"1, 1, 3", L"0, 1, 0"},
  };
  return map;
}

}  // namespace

// The text holds code, scheme and modifier count, then a code and scheme for each modifier.
// "R-10242\SRT\1\R-102D2\SRT" gives "CCCV", or just "CC" with labelsOnly. An unknown view gives an
// empty label whatever its modifiers are.
std::wstring MammoViewLabel(const std::wstring& viewCodeText, bool labelsOnly) {
  const std::vector<std::wstring> tokens = Tokens(viewCodeText, L'\\');
  if (tokens.size() < 2) return {};
  std::map<std::wstring, std::wstring> modifiers;
  long count = 0;
  if (!labelsOnly) {
    count = tokens.size() > 2 ? std::wcstol(tokens[2].c_str(), nullptr, 10) : 0;
    std::size_t next = 3;
    // The size check stops the loop when the count promises more pairs than the text holds. If a
    // modifier code is repeated, emplace keeps the first.
    for (long i = 0; i < count && next + 1 < tokens.size(); ++i, next += 2)
      modifiers.emplace(tokens[next], tokens[next + 1]);
  }
  const wchar_t* found = ViewLabel(tokens[0], tokens[1]);
  if (!found) return {};
  std::wstring label = found;
  if (!labelsOnly && count != 0) {
    // At most one of the three endings is added. R-102D2 blocks the other two even when the label
    // is neither CC nor FB.
    if (modifiers.count(L"R-102D2")) {
      if (label == L"CC" || label == L"FB") label += L"CV";
    } else if (modifiers.count(L"R-102D1")) {
      if (label == L"MLO") label += L"AT";
    } else if (modifiers.count(L"R-102C2")) {
      label += L"TAN";
    }
  }
  std::wstring prefix, suffix;
  // With labelsOnly the map is empty, so both affixes stay empty as well.
  MammoViewModifierAffixes(modifiers, prefix, suffix);
  return prefix + label + suffix;
}

// Appends to the caller's strings without clearing them first. A modifier counts only when its own
// scheme is SRT or SNM3.
void MammoViewModifierAffixes(const std::map<std::wstring, std::wstring>& modifiers,
                              std::wstring& prefix, std::wstring& suffix) {
  auto known = [&](const wchar_t* code) {
    auto it = modifiers.find(code);
    return it != modifiers.end() && (it->second == L"SRT" || it->second == L"SNM3");
  };
  for (const SModifier& m : kPrefixModifiers)
    if (known(m.code)) prefix += m.abbreviation;
  for (const SModifier& m : kSuffixModifiers)
    if (known(m.code)) suffix += m.abbreviation;
}

// Applies comma-separated patterns to a label: "M..." adds a prefix, "...AX" a suffix, and a token
// without dots replaces the label, the last one winning. "S...,M...,...AX" turns CC into "MSCCAX".
// An empty base stays empty whatever the patterns say.
std::wstring ComposeViewLabel(const std::wstring& base, const std::wstring& patterns) {
  if (base.empty()) return base;
  std::wstring label = base;
  std::vector<std::wstring> prefixes, suffixes;
  for (const std::wstring& token : Tokens(patterns, L',')) {
    if (token.size() >= 3 && token.compare(token.size() - 3, 3, L"...") == 0)
      prefixes.push_back(token.substr(0, token.size() - 3));
    else if (token.size() >= 3 && token.compare(0, 3, L"...") == 0)
      suffixes.push_back(token.substr(3));
    else
      label = token;
  }
  // With a 32-bit wchar_t, U+1F600 is compared as 0xD83D and so sorts before U+E000, as it would
  // in UTF-16.
  auto utf16Less = [](const std::wstring& a, const std::wstring& b) {
    // Ordinal comparison of the UTF-16 forms: characters above U+FFFF sort as surrogates.
    auto unit = [](wchar_t c) { return c > 0xFFFF ? 0xD800 + ((c - 0x10000) >> 10) : c; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](wchar_t x, wchar_t y) { return unit(x) < unit(y); });
  };
  // Sorting makes the result independent of the order in which the patterns are listed.
  std::sort(prefixes.begin(), prefixes.end(), utf16Less);
  std::sort(suffixes.begin(), suffixes.end(), utf16Less);
  std::wstring out;
  for (const auto& p : prefixes) out += p;
  out += label;
  for (const auto& s : suffixes) out += s;
  return out;
}

// True for a CC or FB view, in either known scheme, that lists the modifier R-102D2. The third
// token must be present because it tells how many modifier pairs to search.
bool IsCleavageView(const std::wstring& viewCodeText) {
  const std::vector<std::wstring> tokens = Tokens(viewCodeText, L'\\');
  if (tokens.size() < 3) return false;
  if (tokens[1] != L"SRT" && tokens[1] != L"SNM3") return false;
  if (tokens[0] != L"R-10242" && tokens[0] != L"R-10244") return false;
  const long count = std::wcstol(tokens[2].c_str(), nullptr, 10);
  std::size_t next = 3;
  for (long i = 0; i < count && next + 1 < tokens.size(); ++i, next += 2)
    if (tokens[next] == L"R-102D2") return true;
  return false;
}

std::wstring MammoLateralityText(const IImageAttributes& attributes, int modality) {
  // Laterality is used only when Image Laterality is absent; one that is present but empty is kept
  // as empty.
  std::wstring text =
      attributes.GetAttributeText(dicom_tag::kImageLaterality)
          .value_or(attributes.GetAttributeText(dicom_tag::kLaterality).value_or(L""));
  if (!IsMammographyModality(modality)) return text;
  // The comparison is exact, so a lower-case "r" is traced and dropped too.
  if (text != L"R" && text != L"L" && text != L"B") {
    DebugTrace(L"\nInvalid Image Laterality [%s] for Mammography.", text.c_str());
    return {};
  }
  if (auto view = attributes.GetAttributeText(dicom_tag::kViewCodeSequence))
    if (IsCleavageView(*view)) return {};
  return text;
}

bool IsDigitalMammographyForPresentation(const std::wstring& sopClassUid) {
  // The exact match leaves out the For Processing class, whose UID continues with a further
  // component.
  return sopClassUid == L"1.2.840.10008.5.1.4.1.1.1.2";
}

bool IsBreastTomosynthesis(const std::wstring& sopClassUid) {
  return sopClassUid == L"1.2.840.10008.5.1.4.1.1.13.1.3";
}

bool IsMammographyDebugOn() {
  std::wstring value;
  if (!plat::GetEnv(L"ZOR_DEBUG_MAMMOGRAPHY", value)) return false;
  // Zero, a negative number or text that does not start with a number leaves the switch off.
  return std::wcstol(value.c_str(), nullptr, 10) > 0;
}

bool IsMammographyModality(int modality) {
  return modality == MODALITY_MG;
}

// Turns the six direction cosines into orientation letters for images whose rows run front to
// back. In DICOM patient axes x grows to the left, y to the back and z to the head, so
// "0\1\0\0\0\-1" gives "P\F". Fewer than six values, or a plane that does not fit, gives an empty
// text.
std::wstring PatientOrientationFromImageOrientation(const std::wstring& imageOrientation) {
  double v[6];
  int count = 0;
  for (const std::wstring& token : Tokens(imageOrientation, L'\\')) {
    if (count == 6) break;
    const std::wstring t = Trimmed(token);
    const wchar_t* p = t.c_str();
    double value = 0;
    ReadDouble(p, value);  // a token that is no number counts as 0
    v[count++] = value;
  }
  if (count < 6) return {};
  const double rowX = v[0], rowY = v[1], rowZ = v[2], colX = v[3], colY = v[4], colZ = v[5];
  // The row must have no x or z part and the column no y part, tested exactly; the tolerance of
  // 0.18 applies only to the remaining components.
  if (rowX != 0 || rowZ != 0 || colY != 0) return {};
  if (rowY >= -0.18 && rowY <= 0.18) return {};
  std::wstring text = rowY > 0.18 ? L"P\\" : L"A\\";
  // The head or foot letter comes before the left or right one, as in table entries like "A\FR". A
  // component within 0.18 of zero adds no letter.
  if (colZ > 0.18)
    text += L'H';
  else if (colZ < -0.18)
    text += L'F';
  if (colX > 0.18)
    text += L'L';
  else if (colX < -0.18)
    text += L'R';
  return text;
}

const std::map<std::wstring, int>& StandardOrientationTable() {
  // In each list bit 0 of the code reverses the row direction and bit 1 the column direction,
  // relative to the first entry. For a left CC view "A\R" is 0, "P\R" is 1, "A\L" is 2 and "P\L"
  // is 3.
  static const std::map<std::wstring, int> table = [] {
    std::map<std::wstring, int> t;
    AddStandardRows(t, L"L", {L"CC", L"XCCL", L"FB"}, {L"A\\R", L"P\\R", L"A\\L", L"P\\L"});
    AddStandardRows(t, L"R", {L"CC", L"XCCL", L"FB"}, {L"P\\L", L"A\\L", L"P\\R", L"A\\R"});
    AddStandardRows(t, L"L", {L"ML", L"LM"}, {L"A\\F", L"P\\F", L"A\\H", L"P\\H"});
    AddStandardRows(t, L"R", {L"ML", L"LM"}, {L"P\\F", L"A\\F", L"P\\H", L"A\\H"});
    AddStandardRows(t, L"L", {L"MLO", L"LMO"}, {L"A\\FR", L"P\\FR", L"A\\HL", L"P\\HL"});
    AddStandardRows(t, L"R", {L"MLO", L"LMO"}, {L"P\\FL", L"A\\FL", L"P\\HR", L"A\\HR"});
    AddStandardRows(t, L"L", {L"SIO", L"ISO"}, {L"A\\FL", L"P\\FL", L"A\\HR", L"P\\HR"});
    AddStandardRows(t, L"R", {L"SIO", L"ISO"}, {L"P\\FR", L"A\\FR", L"P\\HL", L"A\\HL"});
    return t;
  }();
  return table;
}

// Needed before the same object is used for another image, because Compute fills only texts that
// are empty. The attributes pointer is left alone.
void SMammoOrientation::Reset() {
  lateralityCode = 0;
  flipCode = 0;
  lateralityText.clear();
  viewText.clear();
  patientOrientationText.clear();
}

// Texts set beforehand take precedence over the attributes. On false the two codes keep their
// previous values, so the caller must look at the result before using them.
bool SMammoOrientation::Compute() {
  if (attributes) {
    if (lateralityText.empty())
      lateralityText =
          Upper(attributes->GetAttributeText(dicom_tag::kImageLaterality)
                    .value_or(attributes->GetAttributeText(dicom_tag::kLaterality).value_or(L"")));
    if (viewText.empty()) {
      // The bare label is asked for because the table knows views without affixes. A view code
      // that is present but unknown leaves the text empty; the view position is then not
      // consulted, and the lookup fails.
      if (auto code = attributes->GetAttributeText(dicom_tag::kViewCodeSequence))
        viewText = Upper(MammoViewLabel(*code, true));
      else
        viewText = Upper(attributes->GetAttributeText(dicom_tag::kViewPosition).value_or(L""));
    }
    if (patientOrientationText.empty()) {
      // In the same way, an image orientation that yields no letters does not fall back to the
      // patient orientation attribute.
      if (auto iop = attributes->GetAttributeText(dicom_tag::kImageOrientationPatient))
        patientOrientationText = PatientOrientationFromImageOrientation(*iop);
      else
        patientOrientationText =
            Upper(attributes->GetAttributeText(dicom_tag::kPatientOrientation).value_or(L""));
    }
  }
  const std::wstring key = BuildKey();
  if (key.empty()) return false;
  const auto& table = StandardOrientationTable();
  auto it = table.find(key);
  if (it == table.end()) return false;
  flipCode = it->second;
  lateralityCode = lateralityText == L"L" ? 1 : lateralityText == L"R" ? 2 : 0;
  return true;
}

// Must produce the same form as AddStandardRows, for example "L, CC, A\R". One missing part gives
// an empty key, which Compute treats as failure.
std::wstring SMammoOrientation::BuildKey() const {
  if (lateralityText.empty() || viewText.empty() || patientOrientationText.empty()) return {};
  return lateralityText + L", " + viewText + L", " + patientOrientationText;
}

void SSliceOrientation::ResetFlipsAndRotation() {
  flipHorizontal = 0;
  flipVertical = 0;
  rotation = 0;
  flag = 0;
}

// The flag is left out: two states that differ only in it count as equal.
bool SSliceOrientation::Differs(const SSliceOrientation& other) const {
  return flipHorizontal != other.flipHorizontal || flipVertical != other.flipVertical ||
         rotation != other.rotation;
}

std::wstring SSliceOrientation::GetText() const {
  // Both orientation maps use this form as their key, so the format has to change together with
  // them.
  return plat::Format(L"%d, %d, %d", flipHorizontal, flipVertical, rotation);
}

// Returns true only when all three numbers were read. "1, 1" sets both flips, keeps the old
// rotation and returns false. Flips become 0 or 1, but the rotation is stored without a range
// check.
bool SSliceOrientation::SetFromText(const wchar_t* text) {
  if (!text) {
    ResetFlipsAndRotation();
    return false;
  }
  int h = 0, v = 0, r = 0;
  const int read = std::swscanf(text, L"%d, %d, %d", &h, &v, &r);
  flipHorizontal = h != 0;
  flipVertical = v != 0;
  if (read >= 3) rotation = r;
  return read == 3;
}

int SSliceOrientation::OrientationIndex() const {
  const auto& map = OrientationIndexMap();
  auto it = map.find(GetText());
  // A rotation outside 0 to 3, or a flip other than 0 or 1, is not in the map and gives -1.
  return it == map.end() ? -1 : it->second;
}

// The plain turn changes only the rotation, going from 3 back to 0. The alternate turn also
// changes the flips, so "0, 0, 0" becomes "1, 0, 1"; a state missing from its table stays as it
// is.
void SSliceOrientation::Turn(bool alternate) {
  if (!alternate) {
    rotation = rotation >= 3 ? 0 : rotation + 1;
    return;
  }
  const auto& map = AlternateTurnMap();
  auto it = map.find(GetText());
  if (it != map.end()) SetFromText(it->second.c_str());
}
