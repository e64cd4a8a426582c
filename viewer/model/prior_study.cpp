/*
 * Answers questions about one prior study from a bound control section, read anew for each value,
 * and from a few fields of its own. Bind or LoadFromControlFile has to succeed first, and only
 * once; unbound, values read as empty, 0 or false. Availability combines the fetch flag with a
 * status, which is the cache status for a remote study and the archive status for a local one.
 * Each of the two has its own lock.
 */
#include "viewer/model/prior_study.h"

#include <map>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/image_model.h"
#include "viewer/model/modality.h"

namespace {

std::wstring Resource(unsigned int id) {
  return CTransEngine::GetInstance()->LoadString(id);
}

std::wstring Trim(const std::wstring& text) {
  const wchar_t* blanks = L" \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::wstring::npos) return std::wstring();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Any text but "N" or "n" counts as set, even "0".
bool FlagSet(const std::wstring& value) {
  return !value.empty() && !plat::EqualNoCase(value, L"N");
}

}  // namespace

std::wstring CSectionValues::Text(const wchar_t* key) const {
  if (!m_section) return std::wstring();
  std::optional<std::wstring> v = m_section->GetData(key);
  if (!v || (m_nullIsMissing && *v == L"null")) return std::wstring();
  return *v;
}

// A key with an empty value is present; Text alone cannot tell it from a missing one.
bool CSectionValues::Has(const wchar_t* key) const {
  if (!m_section || !m_section->NodeExsist(key)) return false;
  return !(m_nullIsMissing && m_section->GetData(key, L"") == L"null");
}

bool CSectionValues::Bool(const wchar_t* key) const {
  return m_section && m_section->GetBoolData(key);
}

int CSectionValues::Int(const wchar_t* key) const {
  return m_section ? m_section->GetIntData(key) : 0;
}

DateValue CSectionValues::Date(const wchar_t* key) const {
  if (!Has(key)) return DateValue();
  return ParseDateTime(Text(key).c_str());
}

CPriorStudy::CPriorStudy() = default;

// The section and the kind must be in place before ApplyKindDefaults, which reads both.
bool CPriorStudy::Bind(CBasicControlSection* section, int kind) {
  if (m_values.IsBound() || !section) return false;
  m_values.BindSection(section);
  m_kind = kind;
  ApplyKindDefaults();
  return true;
}

bool CPriorStudy::LoadFromControlFile(const SServerZavazuInfo& info, CBasicConfigFileLoader& file,
                                      int index, int kind) {
  if (m_values.IsBound()) return false;
  // Index 0 with kind 2 gives "XDS_REPORT#1". The descriptor is stored before the lookup, so it
  // changes even when the section is not found.
  const std::wstring name = plat::Format(L"%s#%d", kind == 2 ? L"XDS_REPORT" : L"Study", index + 1);
  m_serverZavazu = info;
  CBasicControlSection* section = file.FindSection(name);
  if (!section) return false;
  m_values.BindSection(section);
  // Maps the stored states 1, 2, 3, 4, 5 to 2, 3, 4, 5, 1; anything else becomes 0.
  static const int kNotes[] = {0, 2, 3, 4, 5, 1};
  const int notes = m_values.Int(L"NOTES_STATE");
  m_notesState = notes >= 1 && notes <= 5 ? kNotes[notes] : 0;
  const int d = GetArchiveState();
  m_archiveStatus = d == 4 || d == 5 ? 4 : d;
  if (m_values.Has(L"REMOTE_STUDY_CACHE_STATUS"))
    m_cacheStatus = ArchiveStateFromText(m_values.Text(L"REMOTE_STUDY_CACHE_STATUS").c_str());
  m_kind = kind;
  ApplyKindDefaults();
  ReadHistorySearchMode();
  return true;
}

// A loaded state of 5 therefore stays: raising it with 3 changes nothing and returns 5.
int CPriorStudy::RaiseNotesState(int value) {
  const int previous = m_notesState;
  const int v = value >= 1 && value <= 3 ? value : 0;
  if (v > m_notesState) m_notesState = v;
  return previous;
}

void CPriorStudy::SetArchiveStatus(int status) {
  {
    // A pending fetch ends only when the status really changes to a settled one. GetArchiveStatus
    // takes the status lock inside this one, so the order is pending before status; code taking
    // them the other way round could deadlock.
    CLock hold(&m_pendingLock, 60000);
    if (m_fetchPending && status != GetArchiveStatus() && IsArchiveStateSettled(status))
      m_fetchPending = false;
  }
  StoreArchiveStatus(status);
}

// Leaves the pending flag alone, unlike SetArchiveStatus.
void CPriorStudy::StoreArchiveStatus(int status) {
  CLock hold(&m_statusLock, 60000);
  if (IsRemote())
    m_cacheStatus = status;
  else
    m_archiveStatus = status;
}

// The bound section, the mark, the user value and the history search mode are not copied.
void CPriorStudy::CopyStateFrom(const CPriorStudy& other) {
  m_serverZavazu = other.m_serverZavazu;
  m_notesState = other.m_notesState;
  m_archiveStatus = other.m_archiveStatus;
  m_cacheStatus = other.m_cacheStatus;
  m_fetchPending = other.m_fetchPending;
  for (int i = 0; i < 5; ++i) m_options[i] = other.m_options[i];
  m_kind = other.m_kind;
  m_url = other.m_url;
}

bool CPriorStudy::IsFetchPending() const {
  CLock hold(&m_pendingLock, 60000);
  return m_fetchPending;
}

void CPriorStudy::SetFetchPending(bool pending) {
  CLock hold(&m_pendingLock, 60000);
  m_fetchPending = pending;
}

// wcstol gives 0 for text without a leading number, so "A*12" counts as registered while "-1" and
// an empty id do not.
bool CPriorStudy::IsUnregistered() const {
  const std::wstring id = GetServerStudyId();
  return id.empty() || std::wcstol(id.c_str(), nullptr, 10) < 0;
}

std::wstring CPriorStudy::GetPatientAge() const {
  const std::wstring age = m_values.Text(L"PATIENT_AGE");
  return age.empty() ? Resource(31195) : age;
}

namespace {
// Both name getters rely on this: "A^B^C" becomes "A,B,C", of which one returns "C" and the other
// "A".
std::wstring NormalisedName(const std::wstring& name) {
  std::wstring out = Trim(name);
  for (wchar_t& c : out)
    if (c == L'^') c = L',';
  return out;
}
}  // namespace

void CPriorStudy::GetNameAfterLastComma(std::wstring& out) const {
  const std::wstring name = NormalisedName(GetPatientName());
  if (name.empty()) return;
  const std::size_t comma = name.rfind(L',');
  out = comma == std::wstring::npos ? name : name.substr(comma + 1);
}

void CPriorStudy::GetNameBeforeFirstComma(std::wstring& out) const {
  const std::wstring name = NormalisedName(GetPatientName());
  const std::size_t comma = name.find(L',');
  if (comma != std::wstring::npos) out = name.substr(0, comma);
}

int CPriorStudy::GetModalityCode(bool option) const {
  return StringToModality(GetModality().c_str(), option);
}

bool CPriorStudy::IsMrUsOrMg(bool option) const {
  const int code = GetModalityCode(option);
  return code == 2 || code == 4 || code == 27;
}

bool CPriorStudy::IsDictated() const {
  return FlagSet(m_values.Text(L"DICTATED_FLAG"));
}
bool CPriorStudy::IsReviewed() const {
  return FlagSet(m_values.Text(L"REVIEWED_FLAG"));
}

int CPriorStudy::GetArchiveStatus() const {
  CLock hold(&m_statusLock, 60000);
  return IsRemote() ? m_cacheStatus : m_archiveStatus;
}

// A remote study with status 2 is available even while a fetch is pending; status 5 and all local
// statuses must wait for its end.
bool CPriorStudy::IsAvailable() const {
  const int s = GetArchiveStatus();
  if (IsRemote()) return s == 2 || (s == 5 && !IsFetchPending());
  return (s == 2 || s == 3 || s == 4) && !IsFetchPending();
}

bool CPriorStudy::IsArchiveState2or7() const {
  const int d = GetArchiveState();
  return d == 2 || d == 7;
}

// A remote study reads as archive state 1 and so never qualifies.
bool CPriorStudy::NeedsBringOnline() const {
  const int d = GetArchiveState();
  return (d == 4 || d == 5 || d == 6 || d == 9 || d == 10) && GetArchiveStatus() != 1;
}

bool CPriorStudy::IsStatusFailed() const {
  const int s = GetArchiveStatus();
  return s >= 6 && s <= 10;
}

bool CPriorStudy::IsVip() const {
  const std::wstring v = m_values.Text(L"VIP_FL");
  return !v.empty() && v[0] == L'y';
}

bool CPriorStudy::IsRisOnly() const {
  return plat::EqualNoCase(m_values.Text(L"RIS Only"), L"true");
}

void CPriorStudy::GetArchiveStatusText(std::wstring& out) const {
  static const std::map<int, unsigned int> texts = {{5, 46}, {6, 47}, {9, 47}, {10, 21016}};
  auto it = texts.find(GetArchiveStatus());
  out = it == texts.end() ? std::wstring() : Resource(it->second);
}

void CPriorStudy::SetServerZavazuPath(const std::wstring& text) {
  if (!text.empty()) m_serverZavazu.pathBase = text;
}

std::wstring CPriorStudy::GetRepositoryName() const {
  const std::wstring id = GetServerStudyId();
  const std::size_t star = id.find(L'*');
  // "A*12" gives "A"; an id that begins with the star has no name before it and counts as local.
  if (star != std::wstring::npos && star >= 1) return id.substr(0, star);
  return L"Local";
}

bool CPriorStudy::GetOption(int number) const {
  return number >= 1 && number <= 5 ? m_options[number - 1] : false;
}

void CPriorStudy::SetOption(int number, bool value) {
  if (number >= 1 && number <= 5) m_options[number - 1] = value;
}

// Only switches options off, and only for unregistered studies: options 1 and 4 for kind 0, all
// five for kinds 1 and 2. Calling it again with another kind does not bring any back.
void CPriorStudy::ApplyKindDefaults() {
  if (!IsUnregistered()) return;
  if (m_kind == 0) {
    m_options[0] = false;
    m_options[3] = false;
  } else if (m_kind == 1 || m_kind == 2) {
    for (bool& o : m_options) o = false;
  }
}

// Without the key the mode keeps its previous value, initially 3.
void CPriorStudy::ReadHistorySearchMode() {
  if (m_values.Has(L"PATIENT_HISTORY_SEARCH_MODE"))
    m_historySearchMode = m_values.Int(L"PATIENT_HISTORY_SEARCH_MODE");
}

int CPriorStudy::GetArchiveState() const {
  if (!m_values.Has(L"ARCHIVESTATUS") || IsRemote()) return 1;
  return DecodeArchiveState(m_values.Int(L"ARCHIVESTATUS"));
}
