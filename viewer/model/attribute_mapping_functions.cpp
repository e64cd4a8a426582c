// The mapping functions: how the viewer reads enhanced multi-frame objects (functional
// groups), PET quantities, calibrated pixel spacing, lossy-compression history, view codes and
// date-time pairs into display texts.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cwctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "viewer/core/debug_trace.h"
#include "viewer/model/attribute_mapping.h"
#include "viewer/model/compression_names.h"
#include "viewer/model/image_orientation.h"
#include "viewer/model/metadata.h"
#include "viewer/model/modality.h"
#include "viewer/model/number_text.h"

namespace AttributeMapping {

namespace {

constexpr std::uint32_t kSharedGroups = 0x52009229u;
constexpr std::uint32_t kPerFrameGroups = 0x52009230u;
constexpr std::uint32_t kModality = 0x00080060u;
constexpr std::uint32_t kSopClass = 0x00080016u;
constexpr std::uint32_t kImagerPixelSpacing = 0x00181164u;
constexpr std::uint32_t kMagnification = 0x00181114u;
constexpr std::uint32_t kPixelSpacing = 0x00280030u;
constexpr std::uint32_t kPixelMeasures = 0x00289110u;

// The clock fields start at -1 because 0 is a valid hour, minute and second; HasClock is true only
// when all three were set, so midnight counts as a clock and a bare date does not.
struct STimeParts {
  int year = 0, month = 0, day = 0;
  int hour = -1, minute = -1, second = -1;
  double fraction = 0;
  bool HasClock() const { return hour != -1 && minute != -1 && second != -1; }
};

// Null metadata and a failed lookup both come out as empty text, so a caller may pass m unchecked
// as long as it treats empty as "no value".
std::wstring PlainText(const CMetaData* m, std::uint32_t tag) {
  std::wstring text;
  return m && m->GetValue(tag, text) ? text : std::wstring();
}

// At most one point; without the points an optional leading minus and decimal digits.
bool IsNumericText(const std::wstring& text) {
  // The text is judged with its points taken out: "-1.5" becomes "-15" and passes, while "1.2.3"
  // loses two characters and fails. A plus sign, an exponent, a blank or a backslash fails too, so
  // a multi-valued text is never numeric.
  std::wstring digits;
  for (wchar_t c : text)
    if (c != L'.') digits += c;
  if (text.size() - digits.size() > 1) return false;
  if (!digits.empty() && digits[0] == L'-') digits.erase(0, 1);
  if (digits.empty()) return false;
  for (wchar_t c : digits)
    if (c < L'0' || c > L'9') return false;
  return true;
}

// Text that cannot be read gives 0, the same as a real zero; callers that divide by the result
// test for 0 first.
double ToNumber(const std::wstring& text) {
  const wchar_t* p = text.c_str();
  double value = 0;
  return ReadDouble(p, value) ? value : 0;
}

// The numeric value of a tag: true when its text is not empty and numeric.
bool NumericValue(const CMetaData* m, std::uint32_t tag, double& value) {
  const std::wstring text = PlainText(m, tag);
  if (text.empty() || !IsNumericText(text)) return false;
  value = ToNumber(text);
  return true;
}

// Splits a multi-valued text at its backslashes. Empty text gives no parts at all, but empty
// values inside a text are kept, so positions still match: "1\\3" gives "1", "" and "3".
std::vector<std::wstring> Split(const std::wstring& text) {
  std::vector<std::wstring> parts;
  if (text.empty()) return parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(L'\\', start);
    parts.push_back(text.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
    if (at == std::wstring::npos) break;
    start = at + 1;
  }
  return parts;
}

// Reads up to two digits and stops at the first other character or the end of the text, keeping
// what it has: "07" gives 7, "1x" gives 1, "x1" gives 0.
int Pair(const std::wstring& text, std::size_t at) {
  int value = 0;
  for (std::size_t i = at; i < at + 2 && i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return value;
    value = value * 10 + (text[i] - L'0');
  }
  return value;
}

// The same reading as Pair for up to count digits; used for the four-digit year.
int Leading(const std::wstring& text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count && i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return value;
    value = value * 10 + (text[i] - L'0');
  }
  return value;
}

// Fills as many fields as the text has digits for and leaves the others at their defaults:
// "20240131" sets year, month and day and keeps the clock at -1. Anything from the first point on
// is dropped, so the fraction stays 0.
STimeParts SplitDicomDateTime(const std::wstring& text) {
  STimeParts parts;
  const std::wstring head = text.substr(0, text.find(L'.'));
  if (head.size() <= 3) return parts;
  parts.year = Leading(head, 0, 4);
  int* fields[] = {&parts.month, &parts.day, &parts.hour, &parts.minute, &parts.second};
  std::size_t at = 4;
  for (int* field : fields) {
    // The subtraction is unsigned but cannot wrap: head has at least four characters, and at moves
    // on by two only after two more were found.
    if (head.size() - at < 2) break;
    *field = Pair(head, at);
    at += 2;
  }
  return parts;
}

// HHMMSS with an optional fraction; false (parts unchanged) for any other form.
bool ParseTime(const std::wstring& text, STimeParts& parts) {
  const std::size_t point = text.find(L'.');
  const std::wstring head = text.substr(0, point);
  // Only the length is tested, not the digits, since Pair turns other characters into 0. A shorter
  // time such as "0930" is refused before any field is written.
  if (head.size() != 6) return false;
  parts.hour = Pair(head, 0);
  parts.minute = Pair(head, 2);
  parts.second = Pair(head, 4);
  // The leading "0" makes ".25" read as 0.25.
  parts.fraction = point == std::wstring::npos ? 0 : ToNumber(L"0" + text.substr(point));
  return true;
}

// Milliseconds since midnight, 01:00:00.5 being 3600500. It needs parts that ParseTime has filled,
// as the -1 defaults would count as negative time.
double Milliseconds(const STimeParts& t) {
  return t.hour * 3600000.0 + t.minute * 60000.0 + t.second * 1000.0 + t.fraction * 1000.0;
}

std::wstring Format(const wchar_t* format, int a, int b, int c) {
  wchar_t buffer[64];
  std::swprintf(buffer, 64, format, a, b, c);
  return buffer;
}

// Six digits after the point, as in "3.783784e-04". to_chars ignores the locale, so the decimal
// separator is a point on every system.
std::wstring Scientific(double value) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 6);
  return std::wstring(buffer, result.ptr);
}

bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
  const std::wstring other = b;
  if (a.size() != other.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(other[i])) return false;
  return true;
}

// Values that are not numeric are left out of both results, so the average stays right: "33\x\34"
// gives count 2 and sum 67.
void SumNumericValues(const CMetaData* m, std::uint32_t tag, int& count, double& sum) {
  count = 0;
  sum = 0;
  for (const std::wstring& value : Split(PlainText(m, tag))) {
    if (!IsNumericText(value)) continue;
    ++count;
    sum += ToNumber(value);
  }
}

// Writes one place for each item of the sequence, even when the item lacks the tag, so the n-th
// value belongs to the n-th item in every list built from the same sequence. Within an item the
// first element that yields the tag wins.
std::wstring JoinItemValues(const SMetaDataNode& sequence, std::uint32_t tag) {
  std::wstring out;
  for (std::size_t i = 0; i < sequence.children.size(); ++i) {
    if (i) out += L'\\';
    for (const SMetaDataNode& element : sequence.children[i].children) {
      std::wstring text;
      if (element.FindValue(tag, text)) {
        out += text;
        break;
      }
    }
  }
  return out;
}

// Gives "value\scheme" for a code item, or empty text when either half is missing. The loop ends
// at the scheme element, so the value has to come before it, as it does in ascending tag order.
std::wstring FormatCodeItem(const SMetaDataNode& item) {
  std::wstring value, scheme;
  for (const SMetaDataNode& element : item.children) {
    if (element.tag == 0x00080100u) value = element.text;
    if (element.tag == 0x00080102u) {
      scheme = element.text;
      break;
    }
  }
  return value.empty() || scheme.empty() ? std::wstring() : value + L"\\" + scheme;
}

// Two numbers of an "a\b" text.
void SplitPair(const std::wstring& text, double& a, double& b) {
  // A missing second value counts as 0, so "0.5" gives 0.5 and 0.
  const std::vector<std::wstring> parts = Split(text);
  a = parts.empty() ? 0 : ToNumber(parts[0]);
  b = parts.size() < 2 ? 0 : ToNumber(parts[1]);
}

// The text of a tag inside the shared functional groups; empty without them.
std::wstring SharedGroupValue(const CMetaData* m, std::uint32_t tag) {
  // m is used without a null check here and in SharedMacroValue; their callers return early on
  // null metadata.
  const SMetaDataNode* shared = m->FindElement(kSharedGroups);
  std::wstring text;
  if (shared) shared->FindValue(tag, text);
  return text;
}

// The text of inner in the macro sequence of the shared functional groups.
std::wstring SharedMacroValue(const CMetaData* m, std::uint32_t macro, std::uint32_t inner) {
  const SMetaDataNode* shared = m->FindElement(kSharedGroups);
  if (!shared) return std::wstring();
  // The search for inner starts at the macro's own element, so the same tag under another macro of
  // the shared groups is not picked up.
  const SMetaDataNode* node = shared->FindChildElement(macro);
  std::wstring text;
  if (node) node->FindValue(inner, text);
  return text;
}

// The frame's own spacing comes first, then the one shared by all frames, then "0\0". A null or
// out-of-range frame number goes straight to the shared value.
std::wstring TomosynthesisSpacing(const CMetaData* m, const int* frame) {
  const SMetaDataNode* perFrame = m->FindElement(kPerFrameGroups);
  if (perFrame && frame && *frame >= 1 &&
      static_cast<std::size_t>(*frame) <= perFrame->children.size()) {
    // The frame number is 1-based and the items are 0-based: frame 3 reads item 2.
    const SMetaDataNode& item = perFrame->children[static_cast<std::size_t>(*frame) - 1];
    for (const SMetaDataNode& element : item.children) {
      if (element.tag != kPixelMeasures) continue;
      std::wstring text;
      if (element.FindValue(kPixelSpacing, text) && !text.empty()) return text;
      // Only the first pixel measures element of the frame is looked at; if it has no spacing, the
      // shared groups decide.
      break;
    }
  }
  const std::wstring shared = SharedMacroValue(m, kPixelMeasures, kPixelSpacing);
  return shared.empty() ? L"0\\0" : shared;
}

}  // namespace

std::wstring map_buildStringFilter(const CMetaData* m, std::uint32_t key, const int*) {
  return PlainText(m, key);
}

// Text that is not one plain number gives empty, not "0"; a multi-valued "1\2" is dropped as well.
std::wstring map_getNumericValue(const CMetaData* m, std::uint32_t key, const int*) {
  const std::wstring text = PlainText(m, key);
  return IsNumericText(text) ? text : std::wstring();
}

// The comparison is exact: only the text "1" selects embedded overlays, so "01" gives empty text.
std::wstring map_setOverlayType(const CMetaData* m, std::uint32_t key, const int*) {
  return PlainText(m, key) == L"1" ? L"inPixelData" : L"";
}

// Without one of the two scan markers the answer is "N", also for null metadata. A marked text
// that has no "DOC_" part is "Y".
std::wstring map_isDocument(const CMetaData* m, std::uint32_t key, const int*) {
  const std::wstring text = PlainText(m, key);
  if (text.empty() || (text.find(L"DI Scanned Document") == std::wstring::npos &&
                       text.find(L"DI SCAN DOC") == std::wstring::npos))
    return L"N";
  const std::size_t p = text.find(L"DOC_");
  if (p == std::wstring::npos) return L"Y";
  const std::wstring after = text.substr(p + 4, p + 5);
  return after.find_first_of(L"ABC") != std::wstring::npos ? L"Y" : L"N";
}

// Gives the factor that turns stored PET values into body-weight SUV, chosen by the units under
// key. "0" means that no factor can be given. For BQML it is the weight in grams divided by the
// injected dose, decayed to the series time.
std::wstring map_getSUVbw(const CMetaData* m, std::uint32_t key, const int*) {
  const std::wstring units = PlainText(m, key);
  if (units == L"GML") return L"1";
  if (units == L"CNTS") {
    // Count images carry no activity, so the factor is taken as it stands from a private element.
    const std::wstring counts = PlainText(m, 0x70531000u);
    return counts.empty() ? L"0" : counts;
  }
  if (units != L"BQML") return L"0";
  double weight = 0;
  if (!NumericValue(m, 0x00101030u, weight) || weight == 0) return L"0";
  // The formula below decays the dose to the series time, which fits only pixel values that were
  // decay-corrected to the start of the scan. From here on m is not null, because null metadata
  // already left with empty units.
  if (PlainText(m, 0x00541102u) != L"START") return L"0";
  const SMetaDataNode* radiopharmaceutical = m->FindElement(0x00540016u);
  if (!radiopharmaceutical) return L"0";
  std::wstring startText, doseText, halfLifeText;
  if (!radiopharmaceutical->FindValue(0x00181072u, startText) ||
      !radiopharmaceutical->FindValue(0x00181074u, doseText) ||
      !radiopharmaceutical->FindValue(0x00181075u, halfLifeText))
    return L"0";
  const double dose = ToNumber(doseText), halfLife = ToNumber(halfLifeText);
  STimeParts start, series;
  // Zero also stands for unreadable text here, and either zero would end up as a divisor.
  if (dose == 0 || halfLife == 0 || !ParseTime(startText, start)) return L"0";
  const std::wstring seriesText = PlainText(m, 0x00080031u);
  if (seriesText.empty() || !IsNumericText(seriesText) || !ParseTime(seriesText, series))
    return L"0";
  // Only clock times are compared, so an injection that seems later than the series is moved to
  // the day before: 23:30 against 00:30 gives +23 hours, and taking off 24 hours leaves -1 hour.
  double d = Milliseconds(start) - Milliseconds(series);
  if (d > 0) d -= 86400000.0;
  // d is zero or negative, so decay is at most 1 for a positive half-life. One hour at a half-life
  // of 3600 s gives 0.5; with 70 kg and a dose of 370000000 the result is 70000 / 185000000,
  // "3.783784e-04".
  const double decay = std::exp(std::log(2.0) * (d / 1000) / halfLife);
  // With a very short half-life the exponential can underflow to 0, which would make the quotient
  // infinite.
  if (dose * decay == 0) return L"0";
  return Scientific(weight * 1000 / (dose * decay));
}

// Stands in for a configured name that has no function, so the error appears when the key is read
// and not while the map is built.
std::wstring MapUnknownFunction(const CMetaData*, std::uint32_t, const int*) {
  throw std::runtime_error("No Such Mapping Function.");
}

// Joins a date with its companion time: "20240131" and "093005" give "2024/01/31 09:30:05". A
// value that already holds a full clock keeps its own.
std::wstring MapDate(const CMetaData* m, std::uint32_t key, const int*) {
  const std::wstring text = PlainText(m, key);
  if (text.empty()) return text;
  STimeParts parts = SplitDicomDateTime(text);
  std::uint32_t timeKey = 0;
  if (!parts.HasClock() && CMappingManager::GetInstance()->GetTimeKeyForDate(key, timeKey)) {
    const std::wstring time = PlainText(m, timeKey);
    // ParseTime leaves parts as they are when it refuses the text, so a malformed time still
    // yields the date alone.
    if (!time.empty() && IsNumericText(time)) ParseTime(time, parts);
  }
  std::wstring out = Format(L"%04d/%02d/%02d", parts.year, parts.month, parts.day);
  if (parts.HasClock() || parts.fraction != 0)
    out += Format(L" %02d:%02d:%02d", parts.hour, parts.minute, parts.second);
  return out;
}

// Text that is not in HHMMSS form leaves the clock at -1 and gives empty text. The fraction is not
// shown: "093005.25" becomes "09:30:05".
std::wstring MapTime(const CMetaData* m, std::uint32_t key, const int*) {
  STimeParts parts;
  ParseTime(PlainText(m, key), parts);
  if (!parts.HasClock() && parts.fraction == 0) return std::wstring();
  return Format(L"%02d:%02d:%02d", parts.hour, parts.minute, parts.second);
}

// Tries the recommended display rate first, then a rate worked out from the frame times, then the
// cine rate. The key plays no part.
std::wstring MapFrameRate(const CMetaData* m, std::uint32_t, const int*) {
  std::wstring out = PlainText(m, 0x00082144u);
  if (!out.empty()) return out;
  const std::wstring pointer = PlainText(m, 0x00280009u);
  // The increment pointer says which element holds the frame timing, one time for all frames or a
  // list. It is compared as text, parentheses included.
  if (pointer == L"(0018,1063)") {
    double frameTime = 0;
    // Frame times are in milliseconds, so 40 gives 25 frames per second.
    if (NumericValue(m, 0x00181063u, frameTime) && frameTime != 0)
      out = FormatFixed(1000 / frameTime);
  } else if (pointer == L"(0018,1065)") {
    int count = 0;
    double sum = 0;
    SumNumericValues(m, 0x00181065u, count, sum);
    // Uses the average time of the list: "33\34\33" gives 3 * 1000 / 100 = 30.
    if (count > 0 && sum != 0) out = FormatFixed(count * 1000 / sum);
  }
  // Also reached when the pointed-to element is missing, zero or not numeric.
  if (out.empty()) out = PlainText(m, 0x00180040u);
  return out;
}

// Lists the lossy steps as "method:ratio" joined by semicolons, and gives empty text unless the
// image is flagged "01".
std::wstring MapLossyCompression(const CMetaData* m, std::uint32_t, const int*) {
  if (PlainText(m, 0x00282110u) != L"01") return std::wstring();
  std::vector<std::wstring> methods;
  if (m->HasElement(0x00282114u)) {
    methods = Split(PlainText(m, 0x00282114u));
  } else if (m->HasElement(0x00020010u)) {
    const std::wstring syntax = PlainText(m, 0x00020010u);
    methods.push_back(
        LossyMethodNameOfTransferSyntax(syntax.size() > 14 ? syntax.substr(14) : L""));
  }
  const std::vector<std::wstring> ratios = Split(PlainText(m, 0x00282112u));
  // The two lists may differ in length; the missing half of a pair stays blank, as in "A:" or
  // ":10".
  const std::size_t n = std::max(methods.size(), ratios.size());
  std::wstring out;
  // Runs from the last entry to the first, so the latest compression comes first: methods "A\B"
  // with ratios "10\5" give "B:5;A:10". The test comes before the decrement because i is unsigned.
  for (std::size_t i = n; i-- > 0;) {
    if (!out.empty()) out += L';';
    if (i < methods.size()) {
      const int method = LossyMethodFromTerm(methods[i]);
      // A term that is not recognised is shown as written instead of being lost.
      out += method == LOSSY_UNKNOWN ? methods[i] : LossyMethodName(method);
    }
    out += L':';
    if (i < ratios.size()) out += ratios[i];
  }
  return out;
}

// Empty text means the element is absent, while "NO" means it is present but lists neither
// attenuation nor scatter correction.
std::wstring MapCorrectionsApplied(const CMetaData* m, std::uint32_t, const int*) {
  if (!m || !m->HasElement(0x00280051u)) return std::wstring();
  const std::wstring text = PlainText(m, 0x00280051u);
  return text.find(L"ATTN") != std::wstring::npos || text.find(L"SCAT") != std::wstring::npos
             ? L"YES"
             : L"NO";
}

// PET images stored as MONOCHROME2 are reported as MONOCHROME1, which shows high uptake dark on a
// light ground. Other modalities keep their text unchanged.
std::wstring MapPhotometricInterpretation(const CMetaData* m, std::uint32_t key, const int*) {
  const std::wstring text = PlainText(m, key);
  if (EqualsNoCase(text, L"MONOCHROME2") && EqualsNoCase(PlainText(m, kModality), L"PT"))
    return L"MONOCHROME1";
  return text;
}

std::wstring MapCountsSource(const CMetaData* m, std::uint32_t, const int*) {
  return PlainText(m, 0x00541001u);
}

namespace {
// The contrast agent's text when it names an agent.
bool ContrastAgent(const CMetaData* m, std::wstring& agent) {
  // agent is filled even when the answer is false, so callers must go by the result. "None", "No"
  // and "OFF" match in any case, "N/A" and "0" only exactly.
  agent = PlainText(m, 0x00180010u);
  if (agent.empty()) return false;
  for (const wchar_t* none : {L"None", L"No", L"OFF"})
    if (EqualsNoCase(agent, none)) return false;
  return agent != L"N/A" && agent != L"0";
}
}  // namespace

std::wstring MapContrastAgentFlag(const CMetaData* m, std::uint32_t, const int*) {
  std::wstring agent;
  return ContrastAgent(m, agent) ? L"1" : L"0";
}

// Without an agent the text is a single blank, not empty, so a test for empty text does not detect
// that case.
std::wstring MapContrastAgentText(const CMetaData* m, std::uint32_t, const int*) {
  std::wstring agent;
  return ContrastAgent(m, agent) ? agent : L" ";
}

// Picks the spacing that may be used for measuring; "0\0" means there is none. The order of the
// tests matters, as each later step relies on the cases before it having returned.
std::wstring MapPixelSpacing(const CMetaData* m, std::uint32_t, const int* frame) {
  if (!m) return L"0\\0";
  const std::wstring sopClass = PlainText(m, kSopClass);
  // Breast tomosynthesis keeps its spacing in the functional groups, by frame.
  if (sopClass == L"1.2.840.10008.5.1.4.1.1.13.1.3") return TomosynthesisSpacing(m, frame);
  // For digital mammography the detector spacing is divided by the magnification to get the size
  // in the breast: 0.1 at a factor of 1.25 gives 0.08.
  if (sopClass == L"1.2.840.10008.5.1.4.1.1.1.2") {
    double factor = 0;
    const std::wstring imager = PlainText(m, kImagerPixelSpacing);
    const std::wstring magnification = PlainText(m, kMagnification);
    if (imager.empty() || magnification.empty() || (factor = ToNumber(magnification)) <= 0)
      return L"0\\0";
    double a = 0, b = 0;
    SplitPair(imager, a, b);
    return FormatFixed(a / factor) + L"\\" + FormatFixed(b / factor);
  }
  const std::wstring modality = PlainText(m, kModality);
  // Mammography of any other class gets no spacing, even when the elements are there.
  if (StringToModality(modality.c_str()) == MODALITY_MG) return L"0\\0";
  const std::wstring ps = PlainText(m, kPixelSpacing);
  const std::wstring ips = PlainText(m, kImagerPixelSpacing);
  if (!ps.empty() && ips.empty()) return ps;
  // When both spacings exist and differ, the pixel spacing has been corrected for geometry and is
  // used. Comparing numbers with a tolerance makes "0.1" and "0.10" equal.
  if (!ps.empty()) {
    double p0, p1, i0, i1;
    SplitPair(ps, p0, p1);
    SplitPair(ips, i0, i1);
    if (std::fabs(p0 - i0) >= 1e-8 || std::fabs(p1 - i1) >= 1e-8) return ps;
  }
  // Here the pixel spacing is either missing or just a copy of the detector spacing. The detector
  // value is then passed on only for CR and DX without a magnification element.
  if (!ips.empty())
    return (modality == L"CR" || modality == L"DX") && !m->HasElement(kMagnification) ? ips
                                                                                      : L"0\\0";
  // With neither spacing present, ultrasound regions may carry the calibration. The answer then
  // has another shape: eleven comma-separated fields, each with one backslash-separated value for
  // each region.
  const SMetaDataNode* regions = m->FindElement(0x00186011u);
  if (!regions) return L"0\\0";
  const std::uint32_t kFields[] = {0x00186012u, 0x00186016u, 0x00186018u, 0x0018601Au,
                                   0x0018601Cu, 0x0018601Eu, 0x00186024u, 0x00186026u,
                                   0x0018602Cu, 0x0018602Eu, 0x00186044u};
  std::wstring out;
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    if (i) out += L',';
    out += JoinItemValues(*regions, kFields[i]);
  }
  return out;
}

// The value shared by all frames goes before the one at the top level, so enhanced and classic
// objects are both served.
std::wstring GetVOIAttribute(const CMetaData* m, std::uint32_t key, const int*) {
  if (!m) return std::wstring();
  std::wstring text = SharedGroupValue(m, key);
  if (text.empty()) text = PlainText(m, key);
  if (text.empty() && IsMammographyDebugOn())
    DebugTrace(L"\nCMappingManager::GetVOIAttribute: value for key %x is not found", key);
  return text;
}

std::wstring GetImageLaterality(const CMetaData* m, std::uint32_t key, const int*) {
  if (!m) return std::wstring();
  std::wstring text;
  try {
    // The functional groups use a frame laterality tag of their own, so key serves only for the
    // fallback at the top level.
    text = SharedGroupValue(m, 0x00209072u);
    if (text.empty()) text = PlainText(m, key);
  } catch (...) {
    // A failure is traced and ends as empty text; it does not reach the caller.
    DebugTrace(L"\nERRORRRR: Exception in CMappingManager::GetImageLaterality()");
  }
  if (text.empty() && IsMammographyDebugOn())
    DebugTrace(L"\nCMappingManager::GetImageLaterality: value for key %x not found", key);
  return text;
}

std::wstring GetPatientOrientation(const CMetaData* m, std::uint32_t key, const int*) {
  if (!m) return std::wstring();
  std::wstring text;
  try {
    // Looks in the frame orientation macro first, since enhanced objects hold the value there, and
    // falls back to key at the top level.
    text = SharedMacroValue(m, 0x00209450u, 0x00200020u);
    if (text.empty()) text = PlainText(m, key);
  } catch (...) {
    DebugTrace(L"\nERRORRRR: Exception in CMappingManager::GetPatientOrientation()");
  }
  return text;
}

// Reads the shared plane orientation only. There is no fallback to key, so an object without
// shared groups gives empty text.
std::wstring GetImageOrientation(const CMetaData* m, std::uint32_t, const int*) {
  if (!m) return std::wstring();
  std::wstring text;
  try {
    text = SharedMacroValue(m, 0x00209116u, 0x00200037u);
  } catch (...) {
    DebugTrace(L"\nERRORRRR: Exception in CMappingManager::GetImageOrientation()");
  }
  return text;
}

// Gives "code\scheme" of the first view item, followed by the number of modifiers and their pairs:
// view V\S with modifiers M\S and N\S gives "V\S\2\M\S\N\S".
std::wstring MapViewCode(const CMetaData* m, std::uint32_t, const int*) {
  const SMetaDataNode* view = m ? m->FindElement(0x00540220u) : nullptr;
  if (!view || view->children.empty()) return std::wstring();
  const SMetaDataNode& first = view->children.front();
  const std::wstring code = FormatCodeItem(first);
  if (code.empty()) return code;
  std::wstring modifiers;
  int count = 0;
  for (const SMetaDataNode& element : first.children) {
    if (element.tag != 0x00540222u) continue;
    for (const SMetaDataNode& item : element.children) {
      const std::wstring modifier = FormatCodeItem(item);
      // An incomplete modifier is neither written nor counted, so the count always equals the
      // number of pairs after it.
      if (modifier.empty()) continue;
      modifiers += L"\\" + modifier;
      ++count;
    }
    break;
  }
  if (count == 0) return code;
  return code + L"\\" + std::to_wstring(count) + modifiers;
}

}  // namespace AttributeMapping
