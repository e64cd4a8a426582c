/*
 * Turns the raw texts of study file sections into the values the viewer works with: trimmed names,
 * dates, times, flags and defaults. Lookups go through CSomeInfo, which guards against a missing
 * section, and the derived records then tidy or convert what comes back. Study and birth dates
 * pass through the two text parsers at the end of that path, and the combined date-time methods
 * build on their results. RISInfo works differently: it copies its texts once and afterwards needs
 * no section.
 */
#include "viewer/model/study_records.h"

#include <cmath>

#include "platform/base/text.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/data_factory.h"

namespace {

constexpr unsigned kUnknownId = 31195;

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

// Text made up only of characters from the set gives an empty string; characters inside the text
// are kept.
std::wstring Trim(const std::wstring& s, const wchar_t* set = L" \t\r\n") {
  const std::size_t b = s.find_first_not_of(set);
  if (b == std::wstring::npos) return L"";
  return s.substr(b, s.find_last_not_of(set) - b + 1);
}

std::wstring CommasToCarets(std::wstring s) {
  for (auto& c : s)
    if (c == L',') c = L'^';
  return s;
}

}  // namespace

CSomeInfo::~CSomeInfo() {
  // Letting go through Attach deletes an owned section. During destruction the call resolves to
  // this class's own Attach, not to an override.
  Attach(nullptr, false);
}

void CSomeInfo::Attach(CControlSectionModel* section, bool owns) {
  // Attaching the same pointer again must not delete it, since it stays in use; only the ownership
  // flag changes then.
  if (m_owns && m_section != section) delete m_section;
  m_section = section;
  m_owns = owns;
}

// After this the record no longer deletes a section it owned, so whoever detaches it must see to
// its lifetime.
void CSomeInfo::Detach() {
  m_section = nullptr;
  m_owns = false;
}

OptText CSomeInfo::GetString(const std::wstring& key) const {
  if (!m_section) return std::nullopt;
  return m_section->GetData(key);
}

bool CSomeInfo::GetBool(const std::wstring& key) const {
  return m_section && m_section->GetBoolData(key, false);
}

int CSomeInfo::GetInt(const std::wstring& key) const {
  return m_section ? m_section->GetIntData(key, 0) : 0;
}

DateValue CSomeInfo::GetDateTime(const std::wstring& key, bool* hasTime) const {
  if (!m_section) {
    if (hasTime) *hasTime = true;
    return DateValue{0, DateStatus::valid};
  }
  return m_section->GetDateTimeData(key, hasTime);
}

DateValue CSomeInfo::GetDate(const std::wstring& key) const {
  if (!m_section) return DateValue{0, DateStatus::null};
  return m_section->GetDateData(key);
}

// For " 2024-03-05 10:15" the loops pick out "2024-03-05" and only that reaches the parser. Blanks
// here are spaces and tabs, not line ends.
DateValue ParseStudyDateText(const OptText& text) {
  DateValue v{0, DateStatus::invalid};
  if (!text) return v;
  std::size_t b = 0;
  while (b < text->size() && IsBlank((*text)[b])) ++b;
  std::size_t e = b;
  while (e < text->size() && !IsBlank((*text)[e])) ++e;
  const DateValue parsed = ParseDateTime(text->substr(b, e - b).c_str());
  if (parsed.status != DateStatus::valid) return v;
  const double day = std::trunc(parsed.date);
  // Day 0 is what a text holding only a time of day would give, so it is not accepted as a date.
  if (day == 0) return v;
  return DateValue{day, DateStatus::valid};
}

DateValue ParseStudyTimeText(const OptText& text) {
  DateValue v{0, DateStatus::invalid};
  if (!text) return v;
  // The cut at 8 characters drops fractions of a second: "10:15:30.250" is read as "10:15:30".
  // Leading blanks are not skipped and use up part of the 8.
  const DateValue parsed = ParseDateTime(text->substr(0, 8).c_str());
  if (parsed.status != DateStatus::valid) return v;
  // Keeps only the part of the day, so a parsed 45000.25 becomes 0.25, which is 06:00.
  return DateValue{parsed.date - std::trunc(parsed.date), DateStatus::valid};
}

OptText CPatientInfo::GetOriginalPatientName() const {
  OptText original = GetString(L"Original Patient Name");
  if (original) {
    const std::wstring trimmed = Trim(*original);
    if (!trimmed.empty()) return trimmed;
  }
  const OptText name = GetPatientName();
  // With no patient name to fall back on, a blank original name gives an empty text and a missing
  // one stays absent, so callers can tell the two apart.
  if (!name) return original ? OptText(L"") : std::nullopt;
  return CommasToCarets(*name);
}

std::wstring CPatientInfo::GetPatientAge() const {
  const OptText age = GetString(L"Patient Age");
  if (age && !age->empty()) return *age;
  return CTransEngine::GetInstance()->LoadString(kUnknownId);
}

DateValue CPatientInfo::GetBirthDate() const {
  return ParseStudyDateText(GetBirthDateText());
}

OptText CStudyInfo::GetReferringPhysician() const {
  const OptText raw = GetReferringPhysicianRaw();
  if (!raw) return raw;
  const std::wstring trimmed = Trim(*raw);
  // A name of blanks alone comes back as a present, empty text; only a missing key gives an absent
  // one.
  return trimmed.empty() ? trimmed : CommasToCarets(trimmed);
}

DateValue CStudyInfo::GetStudyDate() const {
  return ParseStudyDateText(GetStudyDateText());
}
DateValue CStudyInfo::GetStudyTime() const {
  return ParseStudyTimeText(GetStudyTimeText());
}

// Leaves the output untouched when it returns false.
bool CStudyInfo::GetStudyDateTime(double& out) const {
  const DateValue date = GetStudyDate();
  const DateValue time = GetStudyTime();
  const bool hasDate = date.status == DateStatus::valid;
  const bool hasTime = time.status == DateStatus::valid;
  if (!hasDate && !hasTime) return false;
  // Dates are whole days and times are fractions of a day, so 45000 and 0.25 add up to 45000.25.
  // With the time alone the result lies on day 0.
  out = (hasDate ? date.date : 0) + (hasTime ? time.date : 0);
  return true;
}

// The output is always filled: when neither part can be read it receives the translated unknown
// text, and the false result tells the caller that it is not a date.
bool CStudyInfo::FormatStudyDateTime(std::wstring& out) const {
  const DateValue date = GetStudyDate();
  const DateValue time = GetStudyTime();
  const bool hasDate = date.status == DateStatus::valid;
  const bool hasTime = time.status == DateStatus::valid;
  const SDateFormats& f = CDataFactory::Instance().GetDateFormats();
  // A configured default format wins; an empty one falls back to the long format of the same sort.
  const auto pick = [](const std::wstring& preferred, const std::wstring& fallback) {
    return preferred.empty() ? fallback : preferred;
  };
  if (hasDate && hasTime) {
    f.Format(out, DateValue{date.date + time.date, DateStatus::valid},
             pick(f.defaultDateTime, f.longDateTime), true);
  } else if (hasDate) {
    f.Format(out, date, pick(f.defaultDate, f.longDate), true);
  } else if (hasTime) {
    f.Format(out, time, pick(f.defaultTime, f.longTime), true);
  } else {
    out = CTransEngine::GetInstance()->LoadString(kUnknownId);
    return false;
  }
  return true;
}

bool CStudyInfo::GetStudySystemTime(plat::TimeParts& out) const {
  double value = 0;
  // The conversion runs only after a date or time was found, so the initial 0 is never turned into
  // time parts.
  return GetStudyDateTime(value) && PartsFromDate(value, out);
}

std::wstring CStudyInfo::GetStudyIdNumber() const {
  // Only a missing key falls back to the study name; a key that is present but empty gives an
  // empty number.
  return GetString(L"Study ID Number").value_or(m_studyName);
}

// The output flag tells which key decided, not whether the study is verified. Any non-empty
// "StudyVerified" decides, even one that reads as false; otherwise the result comes from
// "StudyCompleted".
bool CStudyInfo::GetVerification(bool& isVerified) const {
  const OptText verified = GetString(L"StudyVerified");
  if (verified && !verified->empty()) {
    isVerified = true;
    return GetBool(L"StudyVerified");
  }
  isVerified = false;
  return GetBool(L"StudyCompleted");
}

bool CStudyInfo::IsBestQualityLossless() const {
  const OptText v = GetString(L"BEST_QUALITY_AVAILABLE");
  // Lossless is assumed unless the file says "LOSSY" in any letter case, so a missing key also
  // gives true.
  return !v || !plat::EqualNoCase(*v, L"LOSSY");
}

std::wstring CStudyInfo::GetStudyDescription() const {
  return GetStudyDescriptionText().value_or(L"");
}
std::wstring CStudyInfo::GetModality() const {
  return GetModalityText().value_or(L"");
}
std::wstring CStudyInfo::GetAnatomicRegion() const {
  return GetAnatomicRegionText().value_or(L"");
}
std::wstring CStudyInfo::GetScannerModel() const {
  return GetScannerModelText().value_or(L"");
}
std::wstring CStudyInfo::GetScannerManufacturer() const {
  return GetScannerManufacturerText().value_or(L"");
}
std::wstring CStudyInfo::GetFilterValue(const std::wstring& key) const {
  return GetString(key).value_or(L"");
}

namespace {
// GetInt gives 0 for a missing section, so a stored 0 cannot be told from no setting and both take
// the default. Negative values pass through.
int OrDefault(int value, int def) {
  return value == 0 ? def : value;
}
}  // namespace

int CHipaaWatchInfo::GetUnattendedTime() const {
  return OrDefault(GetInt(L"Unattended Time"), 15);
}
int CHipaaWatchInfo::GetCountdownTime() const {
  return OrDefault(GetInt(L"Countdown Time"), 60);
}
int CHipaaWatchInfo::GetBeepInterval() const {
  return GetInt(L"Beep Interval");
}

// This and the flags below compare without regard to case but against the whole text, so "yes"
// counts while "Yes " with a trailing blank does not.
bool RISInfo::IsDictationByRis() const {
  return plat::EqualNoCase(dictation, L"RIS");
}
bool RISInfo::HasOrderEntry() const {
  return plat::EqualNoCase(orderEntry, L"Yes");
}
bool RISInfo::HasResults() const {
  return plat::EqualNoCase(results, L"Yes");
}
bool RISInfo::HasClinicalNote() const {
  return plat::EqualNoCase(clinicalNote, L"Yes");
}
bool RISInfo::HasException() const {
  return plat::EqualNoCase(exception, L"Yes");
}
std::wstring RISInfo::GetInitParameters() const {
  // "< a=<1> >" becomes "a=<1": the closing brackets at the end go together, while the inner
  // opening one stays.
  return Trim(initParameters, L" \t<>");
}

// The texts are copies, so later changes to the section show up only after another call.
void RISInfo::CopyFrom(CControlSectionModel& section) {
  const auto read = [&](const wchar_t* key) { return section.GetData(key).value_or(L""); };
  risType = read(L"RIS Type");
  initParameters = read(L"Initialization Parameters");
  dictation = read(L"Dictation");
  orderEntry = read(L"OrderEntry");
  results = read(L"Results");
  exception = read(L"Exception");
  clinicalNote = read(L"ClinicalNote");
  dsn = read(L"DSN");
  authenticationSource = read(L"Authentication Source");
}
