/*
 * Holds a patient's history in six keyed record caches, sends the server requests, and answers
 * lookups, copies and snapshots from the caches. A reading call goes through CRecordCache::Get,
 * which runs its loader without the cache lock. The order and note loaders hand their records back
 * to be filed, while the prior, anatomic and ECG loaders hand back none, so the caller gets what
 * stands under the key after the load. SendRequest builds the query, sends it through Transport
 * and turns a thrown error into a warning and false. The cache locks, m_stateLock and m_keptLock
 * are taken one after another, never nested, and none is held during a request.
 */
#include "viewer/priors/model/priors_mngr.h"

#include <algorithm>
#include <chrono>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/cache/request_url.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/model/image_model.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_loader.h"
#include "viewer/priors/model/priors_internal.h"
#include "viewer/transports/http_common.h"

const unsigned char* ViewerPriorsResourcePack(std::size_t* size);

// ---- CRecordCache ----------------------------------------------------------------------------

template <class T>
bool CRecordCache<T>::Get(const std::wstring& key, List* out, const std::function<SLoad()>& load,
                          const std::function<void(List&, Ptr)>& insert) {
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    // Looked up again after each wait: a load that entered nothing leaves the key absent and
    // unmarked, and then this reader goes on to load it itself.
    auto it = m_map.find(key);
    if (it != m_map.end()) {
      if (out) *out = it->second;
      return true;
    }
    if (!m_inFlight.count(key)) break;
    // Another reader loads this key: wait for that load only.
    if (!m_loaded.wait_for(lock, std::chrono::milliseconds(priors_internal::kLockTimeoutMs),
                           [&] { return !m_inFlight.count(key); })) {
      return false;
    }
  }
  // The mark is set under the same lock as the failed lookup, so two readers can't both start a
  // load of one key. A loader must not call Get for its own key: it would wait on its own mark
  // until the timeout.
  m_inFlight.insert(key);
  // Remembered before the lock is released, so that a Clear during the load shows up as a
  // different number afterwards.
  const std::uint64_t generation = m_generation;
  lock.unlock();
  SLoad result;
  // An exception has to end here. If it left Get, the key would stay marked in flight and later
  // readers of it would wait out the full timeout. It counts as a failed load with no records.
  try {
    result = load();
  } catch (...) {
    result = SLoad();
  }
  lock.lock();
  m_inFlight.erase(key);
  if (generation == m_generation) {
    // A failed load with out given enters an empty list, so later readers are answered from the
    // cache without a new load. With out null a failed load leaves the key absent, and the next
    // reader tries again.
    if ((result.ok && result.enter) || out) {
      // The list may already hold records that were filed through Modify while the lock was open;
      // insert merges into them. It runs under the cache lock, which is not recursive, so it must
      // not call this cache.
      List& list = m_map[key];
      for (Ptr& record : result.records) insert(list, std::move(record));
      if (out) *out = list;
    }
  } else if (out) {
    // Cleared while loading: the caller gets what it asked for, the cache keeps nothing.
    *out = std::move(result.records);
  }
  // Waiters for different keys share one condition variable, so all are woken and each tests its
  // own key.
  m_loaded.notify_all();
  return true;
}

template <class T>
bool CRecordCache<T>::Modify(const std::wstring& key, const std::function<void(List&)>& fn,
                             std::uint64_t generation) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (generation != kAnyGeneration && generation != m_generation) return false;
  // fn runs under the lock and must not call back into this cache. An absent key is created even
  // when fn adds nothing, and Has then answers true for it.
  fn(m_map[key]);
  return true;
}

template <class T>
bool CRecordCache<T>::Has(const std::wstring& key) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_map.count(key) != 0;
}

template <class T>
bool CRecordCache<T>::Find(const std::wstring& key, List& out) const {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_map.find(key);
  if (it == m_map.end()) return false;
  out = it->second;
  return true;
}

template <class T>
std::vector<std::pair<std::wstring, typename CRecordCache<T>::List>> CRecordCache<T>::Entries()
    const {
  std::lock_guard<std::mutex> lock(m_lock);
  // The lists are copied but the records in them are shared, so a caller can walk the result
  // without the lock while the cache changes.
  return {m_map.begin(), m_map.end()};
}

template <class T>
void CRecordCache<T>::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_map.clear();
  // In-flight marks stay in place, since those loads are still running. Their waiters find the key
  // absent once the mark goes, and load it anew.
  ++m_generation;
}

template <class T>
std::uint64_t CRecordCache<T>::Generation() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_generation;
}

// The member bodies live in this source file, so other sources can link only to the record types
// instantiated here. A new record type needs its own line.
template class CRecordCache<CPriorStudy>;
template class CRecordCache<CNote>;
template class CRecordCache<COrder>;

// ---- helpers ---------------------------------------------------------------------------------

namespace priors_internal {

std::wstring LoadText(unsigned id) {
  (void)ViewerPriorsResourcePack(nullptr);  // the module's texts are linked in
  return CTransEngine::GetInstance()->LoadString(id);
}

// Strips spaces, tabs and line ends from both ends and keeps inner ones: "  a b\r\n" has b = 2 and
// e = 4, which gives the three characters "a b". Text of blanks alone gives an empty string.
std::wstring Trim(const std::wstring& text) {
  const std::size_t b = text.find_first_not_of(L" \t\r\n");
  if (b == std::wstring::npos) return L"";
  const std::size_t e = text.find_last_not_of(L" \t\r\n");
  return text.substr(b, e - b + 1);
}

// Builds a record over one section of a reply, or null when the section can't be loaded. The index
// counts from 0 but section names count from 1: index 0 reads "Study#1", or "XDS_REPORT#1" for
// kind 2.
std::shared_ptr<CPriorStudy> MakePrior(const std::shared_ptr<CConfigFileLoader>& reply,
                                       const SServerZavazuInfo& server, int index, int kind) {
  auto record = std::make_shared<CHeldPrior>();
  if (!record->LoadFromControlFile(server, *reply, index, kind)) return nullptr;
  // The record shares ownership of the reply, so its section outlives the cache that held the
  // record.
  record->reply = reply;
  record->section =
      reply->FindSection(plat::Format(L"%s#%d", kind == 2 ? L"XDS_REPORT" : L"Study", index + 1));
  return record;
}

// Bounds a count by the sections really present, so a loop over it can't run past them: 50 with 12
// sections gives 12, and -1 gives 0.
int SectionLimit(CConfigFileLoader& file, int count) {
  return std::max(0, std::min(count, file.GetSectionCount()));
}

}  // namespace priors_internal

using namespace priors_internal;

// The comparison is exact, so "success" in lower case gives 3.
int RepositoryStatusFromText(const std::wstring& text) {
  if (text == L"Waiting") return 0;
  if (text == L"Success") return 1;
  if (text == L"Partial") return 2;
  return 3;
}

// The result keeps the parameter's name: in "a=1&exid=77&b=2" start is 4 and end is 11, which
// gives "exid=77".
std::wstring ExidParameter(const std::wstring& requestBase) {
  const std::size_t start = requestBase.find(L"exid=");
  if (start == std::wstring::npos) return L"";
  const std::size_t end = requestBase.find(L'&', start);
  return requestBase.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

int CommandTransportKind(int kind, int securityLevel) {
  if (kind == TRANSPORT_HTTP || kind == TRANSPORT_HTTP_PIPE || kind == TRANSPORT_TESSAL ||
      kind == TRANSPORT_TESSAL_IIS)
    kind = TRANSPORT_HTTP;
  // Tested last so that the security level overrides every kind, not only the web ones: a pipe
  // kind becomes HTTPS at level 1 and plain HTTP at level 0.
  if (securityLevel == 1 || securityLevel == 2) kind = TRANSPORT_HTTPS;
  return kind;
}

std::wstring ServerHost(const std::wstring& server) {
  const std::size_t colon = server.find(L':');
  return colon == std::wstring::npos ? server : server.substr(0, colon);
}

// ---- the manager -----------------------------------------------------------------------------

CPriorsMngr& CPriorsMngr::GetInstance() {
  static CPriorsMngr manager;
  return manager;
}

CPriorsMngr::CPriorsMngr() = default;

CPriorsMngr::~CPriorsMngr() { ClearAll(); }

// The manager doesn't own the transport. Transport() uses the pointer after releasing the lock, so
// it must outlive any request already running, even once it has been replaced.
void CPriorsMngr::SetTransport(IPriorsTransport* transport) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_transport = transport;
}

void CPriorsMngr::SetZeroImageFilter(const SZeroImageFilter& filter) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_filter = filter;
  m_filterSet = true;
}

std::vector<std::uint8_t> CPriorsMngr::Transport(const SServerZavazuInfo& info,
                                                 const std::string& body) {
  IPriorsTransport* transport;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    // Only the pointer is read under the lock. Holding it through the request would block the
    // server list and the flags for as long as the server takes to answer.
    transport = m_transport;
  }
  if (transport) return transport->Request(info, body);
  CCacheHold hold(info);
  if (!hold.Get()) throw CRuntimeException(0, L"Cannot get file cache");
  std::vector<std::uint8_t> reply;
  // The HTTP caches send the object text (UTF-8) as the request body.
  hold.Get()->Request(plat::Utf8ToWide(body), reply);
  return reply;
}

bool CPriorsMngr::SendRequest(SCommandRequest& request, const SServerZavazuInfo& server,
                              bool trace, const wchar_t* servlet) {
  CRequestUrl url;
  for (const auto& [name, value] : request.parameters) url.SetParam(name, value);
  const std::wstring query = url.GetUrl();
  CReportError report;
  bool ok = false;
  try {
    // A copy, because the object name, request name and transport kind are set for this request
    // only and the caller's record must stay unchanged.
    SServerZavazuInfo info = server;
    // The pieces are joined as servlet, session query, then parameters. This text can carry
    // secrets, which is why the trace below and the error context print it through MaskSecrets.
    info.objectName = servlet + info.sessionQuery + query;
    info.requestName = servlet;
    info.transportKind = CommandTransportKind(info.transportKind, GetWebSecurityLevel());
    if (trace) DebugTrace(L"Sending request\n%s\n", MaskSecrets(info.objectName).c_str());
    const std::vector<std::uint8_t> reply = Transport(info, request.body);
    const std::string_view bytes(reinterpret_cast<const char*>(reply.data()), reply.size());
    request.reply.clear();
    // An empty reply skips the conversion and counts as success with empty text.
    if (!bytes.empty() && !plat::TryUtf8ToWide(bytes, request.reply)) {
      // Not UTF-8: the request fails without a box.
      DebugTrace(L"_ConvertUTF8ToAnsi Failed: %s\n", request.failureText.c_str());
      request.reply.clear();
      return false;
    }
    if (trace) DebugTrace(L"Request output:\n%s\n", request.reply.c_str());
    ok = true;
  } catch (CBaseException& e) {
    // Errors are gathered in the report so that one warning, with the parameters as context, is
    // shown after the try block. Transport throws before request.reply is cleared, so callers
    // should read the reply only after a true result.
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  report.AddContext(L"%s. Parameters: %s.", request.failureText.c_str(),
                    MaskSecrets(query).c_str());
  if (report.HasError()) report.ShowWarning(L"%s", request.message.c_str());
  return ok && !report.HasError();
}

// Parses reply text into a loader that records can share. Null means the text was not accepted as
// a control message, so callers must test for it.
ReplyPtr CPriorsMngr::LoadReply(const std::wstring& text, const SServerZavazuInfo& server) {
  auto loader = std::make_shared<CConfigFileLoader>(server);
  loader->SetName(L"reply");
  if (!loader->LoadControlMessage(text, false)) return nullptr;
  return loader;
}

// Adds a reference that keeps the reply alive until ClearAll, whatever happens to the records made
// from it. A null reply is ignored.
void CPriorsMngr::KeepReply(const ReplyPtr& reply) {
  if (!reply) return;
  std::lock_guard<std::mutex> lock(m_keptLock);
  m_kept.push_back(reply);
}

void CPriorsMngr::AddServer(const SServerZavazuInfo& server) {
  if (server.server.empty()) throw CRuntimeException(0, L"AddServer: the server has no text");
  std::lock_guard<std::mutex> lock(m_stateLock);
  // The first registration wins: a later record with the same server text is dropped even if its
  // other fields differ. Servers keep the order in which they were added.
  for (const SServerZavazuInfo& s : m_servers)
    if (s.server == server.server) return;
  m_servers.push_back(server);
}

std::vector<SServerZavazuInfo> CPriorsMngr::GetServers() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_servers;
}

bool CPriorsMngr::HasSeveralServers() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_servers.size() > 1;
}

bool CPriorsMngr::IsRemoteHistoryMode() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_remoteHistoryMode;
}

void CPriorsMngr::SetNotePermissions(bool mayReadNotes, bool mayReadReports) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_mayReadNotes = mayReadNotes;
  m_mayReadReports = mayReadReports;
}

std::vector<std::wstring> CPriorsMngr::GetEcgWarnings() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_ecgWarnings;
}

// ---- finding ---------------------------------------------------------------------------------

PriorPtr CPriorsMngr::FindPrior(const std::wstring& id) {
  // A single match is returned whatever its history search mode. With several, records of mode 3
  // are passed over, and the result is null if all of them have it.
  PriorList found;
  FindPriorsById(id, found);
  if (found.empty()) return nullptr;
  if (found.size() == 1) return found.front();
  for (const PriorPtr& p : found)
    if (plat::EqualNoCase(p->GetServerStudyId(), id) && p->GetHistorySearchMode() != 3) return p;
  return nullptr;
}

void CPriorsMngr::FindPriorsById(const std::wstring& id, PriorList& out) {
  out.clear();
  if (id.empty()) return;
  // One study can be listed under several keys, so the same id may be found more than once.
  // Matches come in key order, from a copy of the cache.
  for (const auto& [key, list] : m_priors.Entries())
    for (const PriorPtr& p : list)
      if (p->GetServerStudyId() == id) out.push_back(p);
}

// The position is that in the cached list at the time of the call, and a later insert or clear can
// make it stale. An uncached study gives -1 and starts no load.
int CPriorsMngr::IndexOfPrior(const std::wstring& id, const std::wstring& studyKey) {
  if (id.empty() || studyKey.empty()) return -1;
  PriorList list;
  if (!m_priors.Find(studyKey, list)) return -1;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i]->GetServerStudyId() == id) return static_cast<int>(i);
  return -1;
}

// True also for a study whose list was entered empty: it tells that the key is cached, not that
// priors exist.
bool CPriorsMngr::HasPriors(const std::wstring& studyKey) { return m_priors.Has(studyKey); }

PriorPtr CPriorsMngr::FindPriorInStudy(const std::wstring& id, const std::wstring& studyKey) {
  PriorList list;
  if (id.empty() || !m_priors.Find(studyKey, list)) return nullptr;
  for (const PriorPtr& p : list)
    if (p->GetServerStudyId() == id) return p;
  return nullptr;
}

PriorPtr CPriorsMngr::CopyPrior(const CPriorStudy& source) {
  // The cast is there to call GetServerZavazu on a const record.
  CPriorStudy& from = const_cast<CPriorStudy&>(source);
  auto copy = std::make_shared<CHeldPrior>();
  // The copy gets a loader of its own, so later changes to its section don't reach the source's
  // reply.
  copy->reply = std::make_shared<CConfigFileLoader>(*from.GetServerZavazu());
  copy->section = copy->reply->AddSection(L"Copy");
  // Fields are copied only from a record that holds a section; for any other the new section stays
  // empty and only the state is taken over.
  if (const auto* held = dynamic_cast<const CHeldPrior*>(&source); held && held->section)
    copy->section->Copy(*held->section, true);
  copy->Bind(copy->section, source.GetKind());
  copy->CopyStateFrom(source);
  return copy;
}

PriorPtr CPriorsMngr::ClonePriorInStudy(const std::wstring& id, const std::wstring& studyKey) {
  PriorPtr p = FindPriorInStudy(id, studyKey);
  return p ? CopyPrior(*p) : nullptr;
}

// ---- reading operations ----------------------------------------------------------------------

namespace {

// The first record with an id stays and a later one with the same id is dropped. Records without
// an id are never treated as duplicates. InsertByPriorsOrder picks the position.
void InsertPrior(PriorList& list, PriorPtr record) {
  const std::wstring id = record->GetServerStudyId();
  if (!id.empty())
    for (const PriorPtr& p : list)
      if (p->GetServerStudyId() == id) return;
  InsertByPriorsOrder(list, std::move(record));
}

}  // namespace

void CPriorsMngr::GetPriors(const std::wstring& studyId, const std::wstring& patientKey,
                            const std::wstring& cacheKey, PriorList& out) {
  // Get leaves out untouched when its wait for another reader's load times out, so clearing first
  // makes that case an empty list.
  out.clear();
  m_priors.Get(
      cacheKey, &out,
      [&] {
        // LoadPriors' own result is not passed on: the key is entered either way, and later calls
        // are answered from the cache until ClearPriors.
        LoadPriors(studyId, patientKey, cacheKey);
        return CRecordCache<CPriorStudy>::SLoad{true, {}};
      },
      InsertPrior);
}

void CPriorsMngr::GetPriorCopies(const std::wstring& studyId, const std::wstring& patientKey,
                                 const std::wstring& cacheKey, PriorList& out) {
  PriorList sources;
  GetPriors(studyId, patientKey, cacheKey, sources);
  out.clear();
  // Each caller gets separate records, so it can change them without affecting readers of the
  // cached ones.
  for (const PriorPtr& p : sources) out.push_back(CopyPrior(*p));
}

void CPriorsMngr::GetAnatomicRelatedPriors(const std::wstring& studyId,
                                           const std::wstring& patientKey,
                                           const std::wstring& cacheKey, PriorList& out) {
  out.clear();
  m_anatomic.Get(
      cacheKey, &out,
      [&] {
        LoadAnatomicRelatedPriors(studyId, patientKey, cacheKey);
        return CRecordCache<CPriorStudy>::SLoad{true, {}};
      },
      [](PriorList& list, PriorPtr p) { list.push_back(std::move(p)); });
}

// The cache key is priorId alone; the patient, study and server matter only to the call that does
// the load. With out null the call merely fills the cache.
void CPriorsMngr::GetOrders(const std::wstring& priorId, const std::wstring& patientKey,
                            const std::wstring& studyIdentifier, const SServerZavazuInfo& server,
                            OrderList* out) {
  if (out) out->clear();
  m_orders.Get(
      priorId, out, [&] { return FetchOrders(priorId, patientKey, studyIdentifier, server); },
      [](OrderList& list, OrderPtr o) {
        // Orders are unique by id, and the first one stays. An empty id is compared like any
        // other, so only one order without an id is kept.
        const std::wstring id = o->GetServerOrderId();
        for (const OrderPtr& x : list)
          if (x->GetServerOrderId() == id) return;
        list.push_back(std::move(o));
      });
}

// Uses the server study id as the cache key, the same id TakeSnapshot looks orders up by.
void CPriorsMngr::GetOrdersForPrior(CPriorStudy& prior, OrderList* out) {
  GetOrders(prior.GetServerStudyId(), prior.GetPatientKey(), prior.GetStudyId(),
            *prior.GetServerZavazu(), out);
}

// Works like GetOrders, with its own cache: priorId is the whole key, and notes are unique by note
// id.
void CPriorsMngr::GetNotes(const std::wstring& priorId, const std::wstring& patientKey,
                           const std::wstring& studyIdentifier, const SServerZavazuInfo& server,
                           NoteList* out) {
  if (out) out->clear();
  m_notes.Get(
      priorId, out, [&] { return FetchNotes(priorId, patientKey, studyIdentifier, server); },
      [](NoteList& list, NotePtr n) {
        const std::wstring id = n->GetNoteId();
        for (const NotePtr& x : list)
          if (x->GetNoteId() == id) return;
        list.push_back(std::move(n));
      });
}

void CPriorsMngr::GetNotesForPrior(CPriorStudy& prior, NoteList* out) {
  GetNotes(prior.GetServerStudyId(), prior.GetPatientKey(), prior.GetStudyId(),
           *prior.GetServerZavazu(), out);
}

void CPriorsMngr::GetEcgs(const std::wstring& medicalRecordNumber, PriorList& out) {
  out.clear();
  // The ECG list is keyed by medical record number, not by study, so studies with the same number
  // share it.
  m_ecgs.Get(
      medicalRecordNumber, &out,
      [&] {
        LoadKemoEcgList(medicalRecordNumber);
        return CRecordCache<CPriorStudy>::SLoad{true, {}};
      },
      [](PriorList& list, PriorPtr p) { list.push_back(std::move(p)); });
}

void CPriorsMngr::GetXdsReports(const std::wstring& studyId, PriorList& out) {
  out.clear();
  // Nothing is requested here: the reports must have been filed earlier, and a study without any
  // gives an empty list.
  m_xds.Find(studyId, out);
}

// ---- clearing --------------------------------------------------------------------------------

void CPriorsMngr::ClearPriors() {
  DebugTrace(L"ClearPriors \n");
  m_priors.Clear();
}
void CPriorsMngr::ClearOrders() { m_orders.Clear(); }
void CPriorsMngr::ClearNotes() { m_notes.Clear(); }
void CPriorsMngr::ClearAnatomicRelatedPriors() { m_anatomic.Clear(); }
void CPriorsMngr::ClearEcgs() { m_ecgs.Clear(); }
void CPriorsMngr::ClearXdsReports() {
  DebugTrace(L"ClearXDSReports \n");
  m_xds.Clear();
}

void CPriorsMngr::ClearAll() {
  ClearPriors();
  ClearAnatomicRelatedPriors();
  ClearOrders();
  ClearNotes();
  ClearEcgs();
  ClearXdsReports();
  // Taken after the cache clears have released their own locks. Records still held by callers keep
  // their own reference to their reply.
  std::lock_guard<std::mutex> lock(m_keptLock);
  m_kept.clear();
}

// ---- snapshots -------------------------------------------------------------------------------

void CPriorsMngr::TakeSnapshot(CPriorsSnapshot& snapshot,
                               const std::vector<std::wstring>& idsOfInterest, bool skipRemote) {
  // Entries follow key order and the lists inside are sorted, because snapshots are compared
  // position by position and a mere change of order must not look like a change of history.
  snapshot.entries.clear();
  for (const auto& [key, list] : m_priors.Entries()) {
    CPriorsSnapshot::SEntry entry;
    entry.key = key;
    for (const PriorPtr& p : list) {
      if (skipRemote && p->IsRemote()) continue;
      CPriorsSnapshot::SPrior item;
      item.id = p->GetServerStudyId();
      // Only priors of interest get order and note ids; for others both lists stay empty.
      // Snapshots to be compared should therefore be taken with the same ids and the same
      // skipRemote.
      if (std::find(idsOfInterest.begin(), idsOfInterest.end(), item.id) != idsOfInterest.end()) {
        NoteList notes;
        // Loads the notes if they are absent, which may send a request. Orders are only looked up,
        // so uncached ones leave orderIds empty.
        GetNotesForPrior(*p, &notes);
        OrderList orders;
        if (m_orders.Find(item.id, orders))
          for (const OrderPtr& o : orders) item.orderIds.push_back(o->GetServerOrderId());
        if (m_notes.Find(item.id, notes))
          for (const NotePtr& n : notes) item.noteIds.push_back(n->GetNoteId());
        std::sort(item.orderIds.begin(), item.orderIds.end(), OrdinalLess);
        std::sort(item.noteIds.begin(), item.noteIds.end(), OrdinalLess);
      }
      entry.priors.push_back(std::move(item));
    }
    std::sort(entry.priors.begin(), entry.priors.end(),
              [](const auto& a, const auto& b) { return OrdinalLess(a.id, b.id); });
    // A key is recorded even when skipRemote has removed all its priors, so its appearance or loss
    // still shows in a comparison.
    snapshot.entries.push_back(std::move(entry));
  }
}

void CPriorsMngr::TakeKemoSnapshot(CKemoECGSnapShot& snapshot, bool skipRemote) {
  snapshot.entries.clear();
  for (const auto& [key, list] : m_ecgs.Entries()) {
    CKemoECGSnapShot::SEntry entry;
    entry.key = key;
    for (const PriorPtr& p : list) {
      if (skipRemote && p->IsRemote()) continue;
      // Only status and date are compared, so a change in another ECG field goes unnoticed.
      entry.ecgs.push_back({p->GetStatus(), p->GetStudyDate()});
    }
    // Stable, so ECGs of equal status keep their cached order and an unchanged list gives an equal
    // snapshot: B/day 1, A/day 2, A/day 3 becomes A/day 2, A/day 3, B/day 1.
    std::stable_sort(entry.ecgs.begin(), entry.ecgs.end(),
                     [](const auto& a, const auto& b) { return OrdinalLess(a.status, b.status); });
    snapshot.entries.push_back(std::move(entry));
  }
}
