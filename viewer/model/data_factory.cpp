/*
 * Turns fractional day numbers into text by strftime-like patterns, holds a set of date and time
 * patterns read from a control section, and creates studies, slices and loaders through one
 * process-wide factory. LoadDateFormats takes the section from a study and fills the factory's
 * patterns while they are still pending; SDateFormats::Format then picks a pattern and hands it to
 * FormatDateDirectives. The slice creators choose the class by the study's modality kind. The
 * factory pointer is atomic: the first factory constructed holds it until its destruction, and
 * Instance makes one on demand.
 */
#include "viewer/model/data_factory.h"

#include <atomic>
#include <cmath>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/cache/server_info.h"
#include "viewer/core/trans_engine.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/dynamic_slice.h"
#include "viewer/model/mammo_slice.h"
#include "viewer/model/slice.h"
#include "viewer/model/study.h"

namespace {

constexpr unsigned kUnknownId = 31195;
// Set and cleared by compare-exchange in the constructor and destructor, so a second factory
// neither replaces the first nor unregisters it.
std::atomic<CDataFactory*> g_factory{nullptr};

std::wstring Unknown() {
  return CTransEngine::GetInstance()->LoadString(kUnknownId);
}

bool IsEnglishInterface() {
  // 9 is the Windows primary language id for English.
  return CTransEngine::GetInstance()->primaryLanguage == 9;
}

void Replace(std::wstring& s, wchar_t from, wchar_t to) {
  for (auto& c : s)
    if (c == from) c = to;
}

// Blank input returns early because both searches would give npos and substr would throw on that
// start.
std::wstring Trim(const std::wstring& s) {
  const std::size_t b = s.find_first_not_of(L" \t\r\n");
  if (b == std::wstring::npos) return L"";
  return s.substr(b, s.find_last_not_of(L" \t\r\n") - b + 1);
}

const wchar_t* const kMonths[] = {L"January",   L"February", L"March",    L"April",
                                  L"May",       L"June",     L"July",     L"August",
                                  L"September", L"October",  L"November", L"December"};
// Sunday comes first so that the weekday number of FormatDateDirectives indexes the table
// directly.
const wchar_t* const kDays[] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                L"Thursday", L"Friday", L"Saturday"};

}  // namespace

// Walks the pattern once, copying plain characters and expanding each % directive. A date that
// cannot be split into parts gives an empty string, not the "unknown" text.
std::wstring FormatDateDirectives(const std::wstring& format, double date) {
  plat::TimeParts p;
  if (!PartsFromDate(date, p)) return L"";
  // 1899-12-30 was a Saturday.
  const long long day = static_cast<long long>(std::floor(date));
  // The +7 and second remainder keep the index in 0..6 for days before the epoch, where % is
  // negative. Day 2 (1900-01-01) gives (2 + 6) % 7 = 1, Monday; day -8 gives -2, then 5, Friday.
  const int weekday = static_cast<int>(((day + 6) % 7 + 7) % 7);
  static const int kCumulative[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const bool leap = (p.year % 4 == 0 && p.year % 100 != 0) || p.year % 400 == 0;
  // The leap day counts only from March on: 1 March 2024 is 59 + 1 + 1 = 61, and %j prints 061.
  const int yearDay = kCumulative[p.month - 1] + static_cast<int>(p.day) + (leap && p.month > 2);
  // Hours 0 and 12 both show as 12; 13 shows as 1.
  const unsigned h12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
  std::wstring out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A % that ends the pattern has no directive and is copied as it stands.
    if (format[i] != L'%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    wchar_t d = format[++i];
    if (d == L'#' && i + 1 < format.size()) d = format[++i];  // the Windows "no padding" flag
    switch (d) {
      case L'a':
        out += std::wstring(kDays[weekday]).substr(0, 3);
        break;
      case L'A':
        out += kDays[weekday];
        break;
      case L'b':
      case L'h':
        out += std::wstring(kMonths[p.month - 1]).substr(0, 3);
        break;
      case L'B':
        out += kMonths[p.month - 1];
        break;
      case L'd':
        out += plat::Format(L"%02u", p.day);
        break;
      case L'e':
        out += plat::Format(L"%2u", p.day);
        break;
      case L'H':
        out += plat::Format(L"%02u", p.hour);
        break;
      case L'I':
        out += plat::Format(L"%02u", h12);
        break;
      case L'j':
        out += plat::Format(L"%03d", yearDay);
        break;
      case L'm':
        out += plat::Format(L"%02u", p.month);
        break;
      case L'M':
        out += plat::Format(L"%02u", p.minute);
        break;
      case L'p':
        out += p.hour < 12 ? L"AM" : L"PM";
        break;
      case L'S':
        out += plat::Format(L"%02u", p.second);
        break;
      case L'w':
        out += plat::Format(L"%d", weekday);
        break;
      case L'y':
        out += plat::Format(L"%02u", p.year % 100);
        break;
      case L'Y':
        out += plat::Format(L"%u", p.year);
        break;
      case L'%':
        out += L'%';
        break;
      default:
        // Unknown directives stay visible in the output with their percent sign.
        out += L'%';
        out += d;
        break;
    }
  }
  return out;
}

bool SDateFormats::Load(CControlSectionModel* section) {
  // Cleared before the section is tested, so the fallback patterns below count as loaded too.
  pending = false;
  if (!section) {
    shortTime = mediumTime = L"%H:%M:%S";
    longTime = L"%I:%M:%S %p";
    const std::wstring date = IsEnglishInterface() ? L"%b-%d-%Y" : L"%m-%d-%Y";
    shortDate = mediumDate = longDate = date;
    shortDateTime = mediumDateTime = date;
    longDateTime = date + L" %I:%M %p";
    defaultDateName.clear();
    defaultDate.clear();
    defaultTime.clear();
    defaultDateTime.clear();
    return false;
  }
  // A missing key becomes an empty pattern, which Format answers with the "unknown" text.
  const auto read = [&](const wchar_t* key) { return section->GetData(key).value_or(L""); };
  shortTime = read(L"Short time");
  mediumTime = read(L"Medium time");
  longTime = read(L"Long time");
  shortDate = read(L"Short date");
  mediumDate = read(L"Medium date");
  longDate = read(L"Long date");
  shortDateTime = read(L"Short date time");
  mediumDateTime = read(L"Medium date time");
  longDateTime = read(L"Long date time");
  if (IsEnglishInterface()) {
    // English patterns show month names and four-digit years: "%m/%d/%y %H:%M" becomes "%b/%d/%Y
    // %H:%M". The replacement is case-sensitive, so the minutes directive %M survives, but it
    // touches literal letters as well. The three time-only patterns are left alone.
    for (std::wstring* f :
         {&shortDate, &mediumDate, &longDate, &shortDateTime, &mediumDateTime, &longDateTime}) {
      Replace(*f, L'm', L'b');
      Replace(*f, L'B', L'b');
      Replace(*f, L'y', L'Y');
    }
  }
  // The defaults are copies, so they must be taken after the English rewriting above.
  defaultDateName = read(L"Default date");
  if (plat::EqualNoCase(defaultDateName, L"Short")) {
    defaultDate = shortDate, defaultTime = shortTime, defaultDateTime = shortDateTime;
  } else if (plat::EqualNoCase(defaultDateName, L"Medium")) {
    defaultDate = mediumDate, defaultTime = mediumTime, defaultDateTime = mediumDateTime;
  } else if (plat::EqualNoCase(defaultDateName, L"Long")) {
    defaultDate = longDate, defaultTime = longTime, defaultDateTime = longDateTime;
  } else {
    defaultDate.clear(), defaultTime.clear(), defaultDateTime.clear();
  }
  return true;
}

void SDateFormats::Format(std::wstring& out, const DateValue& value, const std::wstring& format,
                          bool asGiven) const {
  if (value.status != DateStatus::valid || format.empty()) {
    out = Unknown();
    return;
  }
  // The caller's own pattern is used, trimmed and with the year widened to four digits: "%d.%m.%y"
  // prints 05.03.2024 for 5 March 2024.
  if (asGiven) {
    std::wstring f = Trim(format);
    Replace(f, L'y', L'Y');
    out = FormatDateDirectives(f, value.date);
    return;
  }
  // Here the pattern serves only as a key: it must match one of the stored date-time patterns,
  // ignoring case, and the date-only pattern of the same length class is printed. When patterns
  // coincide, long wins over medium and medium over short.
  if (plat::EqualNoCase(format, longDateTime)) {
    out = FormatDateDirectives(longDate, value.date);
  } else if (plat::EqualNoCase(format, mediumDateTime)) {
    out = FormatDateDirectives(mediumDate, value.date);
  } else if (plat::EqualNoCase(format, shortDateTime)) {
    out = FormatDateDirectives(shortDate, value.date);
  } else {
    out = Unknown();
  }
}

CDataFactory::CDataFactory() {
  CDataFactory* expected = nullptr;
  // Succeeds only while no factory is registered.
  g_factory.compare_exchange_strong(expected, this);
}

CDataFactory::~CDataFactory() {
  CDataFactory* expected = this;
  g_factory.compare_exchange_strong(expected, nullptr);
}

CDataFactory& CDataFactory::Instance() {
  if (CDataFactory* f = g_factory.load()) return *f;
  // Static initialisation runs the lambda once even with concurrent callers, and the constructor
  // registers the object itself.
  static CDataFactory* const made = [] {
    auto* f = new CDataFactory();  // kept until exit
    return f;
  }();
  // Read again because another factory may have registered meanwhile, and that one takes
  // precedence. If it has since been destroyed the pointer is null and the kept factory answers.
  CDataFactory* f = g_factory.load();
  return f ? *f : *made;
}

std::unique_ptr<CStudy> CDataFactory::CreateStudy(const SServerZavazuInfo& zavazu) {
  return std::make_unique<CStudy>(zavazu);
}

// The mammography and dynamic slice kinds are the plain slice until they are built: a
// mammography study's slices and a series' frames are plain slices over the descriptor.
namespace {
constexpr int kMammographyKind = 27;
}

std::unique_ptr<CSlice> CDataFactory::CreateSlice(const SServerZavazuInfo& zavazu,
                                                  CStudyModel* study) {
  // A null study is allowed and gets the plain slice.
  if (study && study->GetModalityKind() == kMammographyKind)
    return std::make_unique<CMammoSlice>(zavazu, true);
  return std::make_unique<CSlice>(zavazu);
}

std::unique_ptr<CSlice> CDataFactory::CreateDynamicSlice(const SServerZavazuInfo& zavazu,
                                                         CStudyModel* study, int frame) {
  // frame: the shared-store flag of the new image.
  if (study && study->GetModalityKind() == kMammographyKind)
    return std::make_unique<CMammoSlice>(zavazu, frame != 0);
  return std::make_unique<CDynamicSlice>(zavazu, frame != 0);
}

std::unique_ptr<CConfigFileLoader> CDataFactory::CreateConfigFileLoader(
    const SServerZavazuInfo& zavazu) {
  return std::make_unique<CConfigFileLoader>(zavazu);
}

std::unique_ptr<CControlSection> CDataFactory::CreateControlSection() {
  return std::make_unique<CControlSection>();
}

bool CDataFactory::LoadDateFormats(CStudyModel* study) {
  if (!study) return false;
  CControlSectionModel* section = study->GetTimeFormatsSection();
  // Returning before Load leaves the formats pending, so a later study that has the section can
  // still supply them.
  if (!section) return false;
  // The first section loaded stays in force; later studies return true without changing the
  // patterns while pending stays false.
  if (m_formats.pending) m_formats.Load(section);
  return true;
}
