/*
 * Holds the identity and state of one study part, fills it from a reply section or a control file,
 * and runs its load, delete, hide and save requests. The requests share RequestQuery for the query
 * text and RunRequest for transport and error reporting; the object id and the state flags change
 * only after a request succeeded. Every part enters a process-wide live set when constructed and
 * leaves it first thing in its destructor. Threads that hold a bare pointer go through LockIfLive,
 * which ties that set to the part's own lock. Saves of storage kinds 2 and 3 bypass the request
 * text and go to the registered sender.
 */
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <atomic>
#include <cwctype>

#include "platform/base/text.h"
#include "viewer/cache/file_cache.h"
#include "viewer/cache/request_url.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/foundation/date_time.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/model/dicom_file.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_loader.h"
#include "viewer/model/session_info.h"
#include "viewer/model/study_envelope.h"
#include "viewer/model/study_envelope_faces.h"

namespace {

// A function-local static is built on first use, so a part constructed during static
// initialization of another source file still finds the mutex ready.
std::mutex& LiveMutex() {
  static std::mutex mutex;
  return mutex;
}

// Holds bare addresses and owns nothing; read or change it only with LiveMutex held.
std::set<const CStudyPart*>& LiveParts() {
  static std::set<const CStudyPart*> parts;
  return parts;
}

// Not owned, and null until SetStudyPartObjectSender is called; while it is null, SaveFromServer
// fails for storage kinds 2 and 3. Atomic because save threads read it.
std::atomic<IStudyPartObjectSender*> g_sender{nullptr};

std::wstring Upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

bool EqualNoCase(const std::wstring& a, const wchar_t* b) { return Upper(a) == Upper(b); }

std::wstring Trim(const std::wstring& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::iswspace(s[b])) ++b;
  while (e > b && std::iswspace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Items of a text split at the separator, empty items dropped.
std::vector<std::wstring> SplitItems(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> out;
  std::size_t start = 0;
  // The last round may start at text.size(), where find gives npos and nothing is added. "a||b"
  // yields "a" and "b": the round starting at 2 finds the bar at 2, so its item is empty and
  // dropped.
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::wstring::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// All pieces, empty ones kept (paths and UIDs pair by position).
std::vector<std::wstring> SplitAll(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> out;
  std::size_t start = 0;
  // Returns at least one piece: empty text gives one empty piece, and "a;;b" gives "a", "" and
  // "b".
  for (;;) {
    const std::size_t end = text.find(separator, start);
    out.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) return out;
    start = end + 1;
  }
}

// Anything outside this list, including empty text, counts as false.
bool ReadBool(const std::wstring& text) {
  const std::wstring t = Upper(Trim(text));
  return t == L"YES" || t == L"Y" || t == L"1" || t == L"+" || t == L"TRUE";
}

// Dots become slashes and everything from the first bar on is cut before parsing, so
// "MM.DD.YYYY|x" is parsed as "MM/DD/YYYY".
DateValue ParseUsDate(std::wstring text) {
  for (wchar_t& c : text)
    if (c == L'.') c = L'/';
  const std::size_t bar = text.find(L'|');
  if (bar != std::wstring::npos) text.resize(bar);
  return ParseDateTime(text.c_str());
}

// The translated text of a string id.
std::wstring Translated(unsigned int id) {
  CTransEngine* engine = CTransEngine::GetInstance();
  return engine ? engine->LoadString(id) : std::wstring();
}

}  // namespace

void SetStudyPartObjectSender(IStudyPartObjectSender* sender) { g_sender.store(sender); }

// Compares both halves in upper case, so UID pairs that differ only in letter case are one key.
bool CStudyPart::SUidKeyLess::operator()(const std::pair<std::wstring, std::wstring>& a,
                                         const std::pair<std::wstring, std::wstring>& b) const {
  const std::wstring ua = Upper(a.first), ub = Upper(b.first);
  if (ua != ub) return ua < ub;
  return Upper(a.second) < Upper(b.second);
}

CStudyPart::CStudyPart() {
  m_ownerName = s_session_info.GetFullName();
  const DateValue now = CurrentDateTime();
  m_creationDate = now.date;
  m_creationDateValid = now.status == DateStatus::valid;
  // Registration comes last, after the owner name and creation date are filled.
  std::lock_guard<std::mutex> guard(LiveMutex());
  LiveParts().insert(this);
}

// The storage kind is copied here because the assignment leaves it alone. The copy needs its own
// entry in the live set, which goes by address.
CStudyPart::CStudyPart(const CStudyPart& other) : m_storageKind(other.m_storageKind) {
  *this = other;
  std::lock_guard<std::mutex> guard(LiveMutex());
  LiveParts().insert(this);
}

// Everything but the storage kind, the path map, the lock and the DICOM objects.
CStudyPart& CStudyPart::operator=(const CStudyPart& other) {
  if (this != &other) {
    m_objectId = other.m_objectId;
    m_owner = other.m_owner;
    m_studyId = other.m_studyId;
    m_studyUid = other.m_studyUid;
    m_ownerName = other.m_ownerName;
    m_creationDate = other.m_creationDate;
    m_creationDateValid = other.m_creationDateValid;
    m_description = other.m_description;
    m_stored = other.m_stored;
    m_loaded = other.m_loaded;
    m_modified = other.m_modified;
    m_hidden = other.m_hidden;
    m_storageLocations = other.m_storageLocations;
    m_keys = other.m_keys;
    m_storedAfterLoad = other.m_storedAfterLoad;
    m_dicomData = other.m_dicomData;
  }
  return *this;
}

// The match is exact and lower case; any other name falls back to 0, the "ini" kind. Kind 1 has no
// name in StorageKindName, so it does not survive a round trip through the two functions.
int CStudyPart::StorageKindFromName(const std::wstring& name) {
  if (name == L"nio") return 3;
  if (name == L"hx") return 2;
  return 0;
}

std::wstring CStudyPart::StorageKindName(int kind) {
  switch (kind) {
    case 0: return L"ini";
    case 2: return L"hx";
    case 3: return L"nio";
    default: return {};
  }
}

// A null owner detaches the part but keeps the study id it had, so later requests can still name
// the study.
void CStudyPart::SetOwner(CStudyEnvelope* owner) {
  m_owner = owner;
  if (owner) m_studyId = owner->GetStudyId();
}

// Keys are stored in upper case; Contains folds its argument the same way, and the two must stay
// in step.
void CStudyPart::AddKey(const std::wstring& key) { m_keys.insert(Upper(key)); }

bool CStudyPart::Contains(const std::wstring& text) const {
  return !text.empty() && m_keys.count(Upper(text)) != 0;
}

// Resets the state flags, storage kind and locations, then fills them from one section of the
// server's reply. Returns the section's type text.
std::wstring CStudyPart::ReadReplySection(CControlSectionModel& section, CStudyEnvelope* owner) {
  m_objectId = section.GetData(L"ObjectID", L"");
  m_stored = m_loaded = m_modified = false;
  m_hidden = ReadBool(section.GetData(L"Hidden", L""));
  const std::wstring type = section.GetData(L"Type", L"");
  // An RPPS section names its user and date in other fields (UpdatedBy, LastUpdateDate) and gets
  // kind 2 when its storage is "DB".
  const bool rpps = EqualNoCase(type, L"RPPS");
  m_ownerName = section.GetData(rpps ? L"UpdatedBy" : L"Owner", L"");
  const std::wstring storage = section.GetData(L"Storage", L"");
  m_storageKind = 0;
  m_storageLocations.clear();
  m_pathUids.clear();
  // Empty storage leaves kind 0 without locations; any text other than "DB" is a list of storages
  // separated by bars.
  if (!storage.empty() && !EqualNoCase(storage, L"DB")) {
    const auto storages = SplitItems(storage, L'|');
    const auto ids = SplitItems(m_objectId, L'|');
    const auto paths = SplitItems(section.GetData(L"PATH", L""), L'|');
    const auto hosts = SplitItems(section.GetData(L"HTTP_HOST", L""), L'|');
    const auto proxies = SplitItems(section.GetData(L"proxyPipeTo", L""), L'|');
    const auto uids = SplitItems(section.GetData(L"SOP Instance UID", L""), L'|');
    const std::size_t n = storages.size();
    // The lists pair by position, so ids and paths need one item per storage; otherwise the kind
    // stays 0. Storage "DIR|FILE", ObjectID "7|8" and PATH "a;b|c" put a and b under DIR/7 and c
    // under FILE/8.
    if (ids.size() == n && paths.size() == n) {
      m_storageKind = 3;
      // Hosts and proxies are optional: either none at all or one per storage. Any other count
      // leaves kind 3 with no locations.
      if ((hosts.empty() || hosts.size() == n) && (proxies.empty() || proxies.size() == n)) {
        for (std::size_t i = 0; i < n; ++i) {
          auto& target = m_storageLocations[storages[i]][ids[i]][{hosts.empty() ? L"" : hosts[i],
                                                                  proxies.empty() ? L"" : proxies[i]}];
          for (const std::wstring& path : SplitItems(paths[i], L';')) target.insert(path);
        }
      }
    }
    if (paths.size() == uids.size()) {
      for (std::size_t i = 0; i < paths.size(); ++i) {
        // SplitAll keeps empty pieces so that positions still match: "a;;c" with "1;;3" pairs c
        // with 3. An item whose piece counts differ is skipped.
        const auto p = SplitAll(paths[i], L';'), u = SplitAll(uids[i], L';');
        if (p.size() != u.size()) continue;
        for (std::size_t k = 0; k < p.size(); ++k) m_pathUids[p[k]] = u[k];
      }
    } else {
      DebugTrace(L"ERROR: Missing SOP UID's for GSPS/KIN/DICOMOBJ section\n");
    }
  } else if (!storage.empty()) {
    m_storageKind = rpps ? 2 : 0;
  }
  const std::wstring date = section.GetData(rpps ? L"LastUpdateDate" : L"CreationDate", L"");
  if (!date.empty()) {
    const DateValue parsed = ParseUsDate(date);
    m_creationDate = parsed.date;
    m_creationDateValid = parsed.status == DateStatus::valid;
  } else {
    const DateValue now = CurrentDateTime();
    m_creationDate = now.date;
    // A section without a date counts as created now.
    m_creationDateValid = true;
  }
  m_description = section.GetData(L"Description", L"");
  SetOwner(owner);
  return type;
}

bool CStudyPart::LoadCfm(CControlFileModel& file) {
  CBasicControlSection* base = file.FindSection(L"Base");
  if (!base) return false;
  m_ownerName = base->GetData(L"Owner", L"");
  if (base->NodeExsist(L"CreationDate")) {
    const DateValue parsed = ParseUsDate(base->GetData(L"CreationDate", L""));
    m_creationDate = parsed.date;
    m_creationDateValid = parsed.status == DateStatus::valid;
  }
  // The file can only switch hiding on; a part already hidden by the reply section stays hidden.
  if (!m_hidden) m_hidden = ReadBool(base->GetData(L"Hidden", L""));
  SetPartLabel(base->GetData(L"Label", L""));
  return true;
}

bool CStudyPart::Save(CControlFileModel& file) {
  CBasicControlSection* base = file.FindSection(L"Base");
  if (!base) base = file.AddSection(L"Base");
  if (!base) return false;
  base->AddEntry(L"StudyID", m_studyId);
  base->AddEntry(L"StudyUID", m_studyUid);
  base->AddEntry(L"Owner", m_ownerName);
  // An invalid date is written as empty text, so no made-up date reaches the file.
  base->AddEntry(L"CreationDate", m_creationDateValid ? FormatDateTime(m_creationDate) : std::wstring());
  base->AddEntry(L"Info", m_description);
  base->AddEntry(L"Label", GetPartLabel());
  return true;
}

// The object id may be empty, as in a first save. The "on" parameter is left out when null; only
// HideOnServer passes it.
std::wstring CStudyPart::RequestQuery(const wchar_t* action, const wchar_t* on) const {
  CRequestUrl url;
  url.SetParam(L"action", action);
  url.SetParam(L"type", GetPartType());
  url.SetParam(L"ncdStudy", m_studyId);
  url.SetParam(L"uidStudy", m_studyUid);
  url.SetParam(L"objectid", m_objectId);
  if (on) url.SetParam(L"on", on);
  return url.GetUrl();
}

// Turns every exception into one warning and a false result, so callers need no handlers of their
// own. The context is a format text whose %s takes the query.
bool CStudyPart::RunRequest(const std::wstring& query, const std::string* body,
                            std::vector<std::uint8_t>& reply, const wchar_t* context,
                            const wchar_t* failure) {
  CReportError report;
  reply.clear();
  try {
    SServerZavazuInfo info = CResStore::GetLoadCtrl();
    info.objectName = L"studypart" + info.sessionQuery + query;
    info.requestName = L"studypart";
    info.transportKind = SecureTransportKind(info.transportKind, GetWebSecurityLevel());
    // The hold is built from info, so all its fields, the transport kind included, must be set
    // before this line.
    CCacheHold hold(info);
    if (!hold.Get()) throw CRuntimeException(0, L"Cannot get file cache");
    // The body goes as UTF-8; a request without one is a plain get.
    hold.Get()->Request(body ? plat::Utf8ToWide(*body) : std::wstring(), reply);
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  if (!report.HasError()) return true;
  report.AddContext(context, query.c_str());
  report.ShowWarning(L"%s", failure);
  return false;
}

// For kind 0 the reply is itself the control file text. For other kinds a temporary part loads the
// objects and writes itself into the loader, leaving this part untouched.
bool CStudyPart::CreateCfmFromServer(CControlFileModel& loader) {
  if (m_objectId.empty()) return false;
  if (m_storageKind != 0) {
    std::unique_ptr<CStudyPart> temporary = CreateForCfm();
    if (!temporary) return false;
    try {
      return temporary->ForceLoadFromServer() && temporary->Save(loader) &&
             temporary->SaveContent(loader);
    } catch (CBaseException& e) {
      CReportError report;
      report.SetError(e);
      report.AddContext(L"CStudyPart::CreateCfmFromServer failed.");
      report.ShowWarning(L"%s", Translated(31134).c_str());
      return false;
    }
  }
  const std::wstring query = RequestQuery(L"load");
  std::vector<std::uint8_t> reply;
  if (!RunRequest(query, nullptr, reply, L"CStudyPart::CreateCfmFromServer failed. Parameters: %s.",
                  Translated(31134).c_str())) {
    return false;
  }
  const std::wstring text =
      plat::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
  return loader.LoadControlStream(text, true);
}

bool CStudyPart::DeleteOnServer() {
  // Without an object id there is nothing on the server to delete, so this is a success without a
  // request. Clearing the id below makes a second call end here.
  if (m_objectId.empty()) return true;
  std::vector<std::uint8_t> reply;
  if (!RunRequest(RequestQuery(L"delete"), nullptr, reply,
                  L"CStudyPart::DeleteOnServer failed. Parameters: %s.", Translated(31136).c_str())) {
    return false;
  }
  m_objectId.clear();
  m_stored = false;
  return true;
}

bool CStudyPart::HideOnServer(bool hide) {
  if (m_objectId.empty()) return true;
  std::vector<std::uint8_t> reply;
  if (!RunRequest(RequestQuery(L"hide", hide ? L"true" : L"false"), nullptr, reply,
                  L"CStudyPart::HideOnServer failed. Parameters: %s.", Translated(31137).c_str())) {
    return false;
  }
  m_hidden = hide;
  return true;
}

bool CStudyPart::SaveFromServer(int layoutMode) {
  // Only layout mode 0 is saved; any other mode fails before anything is sent.
  if (layoutMode != 0) return false;
  if (m_storageKind == 2 || m_storageKind == 3) {
    // Read once into a local, so that a sender reset on another thread cannot become null between
    // the test and the call.
    IStudyPartObjectSender* sender = g_sender.load();
    if (!sender || !sender->SendStudyPartObjects(*this)) return false;
    m_modified = false;
    m_stored = true;
    m_objectId.clear();  // the server gives DICOM parts no object id
    return true;
  }
  const std::wstring query = RequestQuery(L"save");
  CBasicConfigFileLoader file;
  if (!Save(file) || !SaveContent(file)) return false;
  m_lastSaveBody = plat::WideToUtf8(file.SaveToText());
  std::vector<std::uint8_t> reply;
  if (!RunRequest(query, &m_lastSaveBody, reply, L"CStudyPart::SaveFromServer failed. Parameters: %s.",
                  Translated(31135).c_str())) {
    return false;
  }
  // The reply is the new object id as plain text; line ends and blanks around it are trimmed. An
  // empty id counts as a failed save even though the request itself went through, and the part
  // stays modified.
  const std::wstring id = Trim(
      plat::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size())));
  if (id.empty()) {
    CReportError report;
    report.Error(0);
    report.AddContext(L"CStudyPart::SaveFromServer failed. Parameters: %s.", query.c_str());
    report.ShowWarning(L"%s", Translated(31135).c_str());
    return false;
  }
  m_objectId = id;
  m_modified = false;
  m_stored = true;
  return true;
}

CStudyPart::~CStudyPart() {
  {
    // The inner block releases LiveMutex before the wait below; a holder of the part's lock may
    // need that mutex to make or destroy parts, and both would then wait forever.
    std::lock_guard<std::mutex> guard(LiveMutex());
    LiveParts().erase(this);
  }
  // A holder that took the lock before the part left the live set finishes first.
  while (!m_lock.try_lock_for(std::chrono::seconds(60)))
    DebugTrace(L"CStudyPart: still waiting for the part's lock\n");
  // A mutex must not be destroyed while it is locked.
  m_lock.unlock();
}

// Compares the address without reading through it. The answer holds only for the moment of the
// call; use LockIfLive to keep the destructor waiting while the part is in use.
bool CStudyPart::IsLive(const CStudyPart* part) {
  std::lock_guard<std::mutex> guard(LiveMutex());
  return part && LiveParts().count(part) != 0;
}

// On true the caller owns the part's lock and must release it, with Unlock or an adopting guard.
// The retry has no time limit.
bool CStudyPart::LockIfLive(CStudyPart* part) {
  // The lock is taken only while the part is known live; a busy lock is retried with the live
  // set released, so that its holder can make and destroy parts meanwhile.
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(LiveMutex());
      if (!part || LiveParts().count(part) == 0) return false;
      // The destructor needs LiveMutex to leave the set, so the part cannot go away between the
      // check and this try. try_lock does not block, so the set is held only briefly.
      if (part->m_lock.try_lock()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
