// Archive states, study transfers, remote priors and remote repositories.
#include <algorithm>
#include <atomic>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/cache/request_url.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/model/image_model.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_loader.h"
#include "viewer/model/study_envelope.h"
#include "viewer/priors/model/priors_internal.h"
#include "viewer/priors/model/priors_mngr.h"

using namespace priors_internal;

namespace {
// Not owned, and null until a frame is set. Atomic, so a frame can be swapped while another thread
// handles a reply.
std::atomic<IPriorsMainFrame*> g_mainFrame{nullptr};
}  // namespace

// Returns the former frame, so a caller can put it back; passing null stops the notifications.
IPriorsMainFrame* SetPriorsMainFrame(IPriorsMainFrame* frame) { return g_mainFrame.exchange(frame); }

namespace {

using Params = std::vector<std::pair<std::wstring, std::wstring>>;

CPriorsMngr::SCommandRequest Command(Params parameters, unsigned message, const wchar_t* failure) {
  CPriorsMngr::SCommandRequest r;
  r.parameters = std::move(parameters);
  r.message = LoadText(message);
  r.failureText = failure;
  return r;
}

}  // namespace

// Asks the servers in turn, and the first reply with a StudyOnlineStatus section decides. A failed
// request, an empty or unreadable reply or a missing section moves on to the next server;
// ARCHIVE_UNKNOWN means none of them told. Nothing is stored here, that is left to the callers.
int CPriorsMngr::UpdateArchiveStatus(const std::wstring& patientKey, const std::wstring& studyId,
                                     bool remote) {
  for (const SServerZavazuInfo& server : GetServers()) {
    SCommandRequest r = Command({{L"ncdpatient", patientKey},
                                 {L"Command", L"CheckStudyOnlineStatus"},
                                 {L"ncdstudy", studyId}},
                                31114, L"CPriorsMngr::UpdateArchiveStatus failed");
    if (!SendRequest(r, server, false)) continue;
    const std::wstring text = Trim(r.reply);
    if (text.empty()) continue;
    ReplyPtr reply = LoadReply(text, CResStore::GetLoadCtrl());
    if (!reply) continue;
    if (CBasicControlSection* s = reply->FindSection(L"StudyOnlineStatus")) {
      // Remote studies report their state as text in a field of their own, local ones as a number
      // that has to be decoded.
      if (remote) return ArchiveStateFromText(s->GetData(L"REMOTE_STUDY_CACHE_STATUS", L"").c_str());
      return DecodeArchiveState(s->GetIntData(L"ARCHIVESTATUS", 0));
    }
  }
  return ARCHIVE_UNKNOWN;
}

// Goes to the prior's own server alone, so GetServerZavazu must not be null. Success means the
// request was sent and accepted by SendRequest; the new state has to be read separately.
bool CPriorsMngr::TransferStudy(CPriorStudy& prior, bool bringOnline) {
  SCommandRequest r = Command({{L"ncdpatient", prior.GetPatientKey()},
                               {L"Command", L"TransferStudy"},
                               {L"ncdstudy", prior.GetServerStudyId()},
                               {L"direction", bringOnline ? L"cold2hot" : L"hot2cold"}},
                              bringOnline ? 31122 : 31123, L"CPriorsMngr::TransferStudy failed");
  return SendRequest(r, *prior.GetServerZavazu(), false);
}

// For callers with just a server and a study id: no patient key is sent and no record is updated.
bool CPriorsMngr::bring_online(const SServerZavazuInfo& server, const std::wstring& studyId) {
  SCommandRequest r = Command({{L"Command", L"TransferStudy"},
                               {L"direction", L"cold2hot"},
                               {L"ncdstudy", studyId}},
                              31114, L"CPriorsMngr::bring_online failed");
  return SendRequest(r, server, false);
}

bool CPriorsMngr::ResetArchiveErrorOnServer(CPriorStudy& prior) {
  SCommandRequest r = Command({{L"ncdpatient", prior.GetPatientKey()},
                               {L"Command", L"ResetArchivonError"},
                               {L"ncdstudy", prior.GetServerStudyId()}},
                              31124, L"CPriorsMngr::ResetArchiveErrorOnServer failed");
  return SendRequest(r, *prior.GetServerZavazu(), false);
}

// Returns true even when no server gave a state; the record then holds ARCHIVE_UNKNOWN in place of
// its former state.
bool CPriorsMngr::StoreFreshState(CPriorStudy& prior) {
  const int state = UpdateArchiveStatus(prior.GetPatientKey(), prior.GetServerStudyId(), prior.IsRemote());
  prior.SetArchiveStatus(state);
  return true;
}

bool CPriorsMngr::RefreshArchiveStatus(CPriorStudy& prior) { return StoreFreshState(prior); }

bool CPriorsMngr::BringOnline(CPriorStudy& prior) {
  // A failed transfer leaves the record untouched. After a successful one the pending mark lets
  // RefreshRequestedArchiveStatuses pick the prior up while it still needs bringing online.
  if (!TransferStudy(prior, true)) return false;
  prior.SetFetchPending(true);
  if (prior.IsRemote()) return true;
  // The state is read back at once just for a local prior that needs bringing online or whose last
  // attempt ended in the cold-to-hot error.
  if (!prior.NeedsBringOnline() && prior.GetArchiveStatus() != ARCHIVE_COLD_TO_HOT_ERROR)
    return true;
  return StoreFreshState(prior);
}

// Unlike BringOnline, reads the state back after each successful transfer, for remote priors too.
bool CPriorsMngr::TakeOffline(CPriorStudy& prior) {
  if (!TransferStudy(prior, false)) return false;
  prior.SetFetchPending(true);
  return StoreFreshState(prior);
}

bool CPriorsMngr::ResetArchiveError(CPriorStudy& prior) {
  // The state is read back whatever this request returns, so the record shows what the server
  // reports now.
  ResetArchiveErrorOnServer(prior);
  return StoreFreshState(prior);
}

void CPriorsMngr::RefreshStudyArchiveStatus(CStudyEnvelope& envelope, const std::wstring& patientKey) {
  envelope.SetArchiveState(
      UpdateArchiveStatus(patientKey, envelope.GetStudyId(), envelope.IsRemoteRepositoryStudy()));
}

bool CPriorsMngr::RefreshPriors(bool requestedOnly) {
  // The priors are collected under the lock; the requests go out without it.
  PriorList priors;
  for (const auto& [key, list] : m_priors.Entries())
    for (const PriorPtr& p : list) {
      // The two modes filter differently: requestedOnly takes pending priors that still need
      // bringing online, remote ones included, while the full refresh takes every local prior. A
      // pending remote prior is thus covered by the first mode and skipped by the second.
      if (requestedOnly ? !(p->IsFetchPending() && p->NeedsBringOnline()) : p->IsRemote()) continue;
      priors.push_back(p);
    }
  bool changed = false;
  for (const PriorPtr& p : priors) {
    const int before = p->GetArchiveStatus();
    StoreFreshState(*p);
    // Compares the stored state before and after, so a caller redraws only if at least one prior
    // really changed.
    changed |= p->GetArchiveStatus() != before;
  }
  return changed;
}

bool CPriorsMngr::RefreshAllArchiveStatuses() { return RefreshPriors(false); }
bool CPriorsMngr::RefreshRequestedArchiveStatuses() { return RefreshPriors(true); }

// ---- remote priors ---------------------------------------------------------------------------

void CPriorsMngr::RequestRemotePriors(sPriorRequestParameters& request) {
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    // Set before the requests go out, because ParseRemotePriorsReply files the arriving priors
    // under this key.
    m_remotePriorsKey = request.key;
  }
  LogThreadEvent(L"RequestRemotePriorsThread", 1);
  LoadRemotePriors(request);
  LogThreadEvent(L"RequestRemotePriorsThread", 2);
}

void CPriorsMngr::LoadRemotePriors(sPriorRequestParameters& request) {
  // Appended to the caller's request, so the same request object must not be passed in twice.
  request.parameters.emplace_back(L"ncdstudy", request.studyId);
  request.failureText = L"CPriorsMngr::LoadRemotePriors failed";
  request.message = LoadText(31190);
  // Taken by copy, since objectName is rewritten for each server. One server's failure does not
  // stop the others; SendAsyncRequest shows the warning itself.
  for (SServerZavazuInfo server : GetServers()) {
    server.objectName = L"patienthistory" + server.sessionQuery;
    SendAsyncRequest(request, server);
  }
}

bool CPriorsMngr::SendAsyncRequest(sPriorRequestParameters& request, const SServerZavazuInfo& server) {
  CRequestUrl url;
  for (const auto& [name, value] : request.parameters) url.SetParam(name, value);
  const std::wstring query = url.GetUrl();
  CReportError report;
  bool ok = false;
  try {
    SServerZavazuInfo info = server;
    info.objectName += query;
    info.requestName = L"patienthistory";
    info.transportKind = CommandTransportKind(info.transportKind, GetWebSecurityLevel());
    IPriorsTransport* transport;
    {
      std::lock_guard<std::mutex> lock(m_stateLock);
      // Only the pointer is read under the lock. The stream runs without it, as m_stateLock is
      // also taken by the code that parses replies.
      transport = m_transport;
    }
    if (transport) {
      ok = transport->RequestStream(info, request.listener);
    } else {
      // Without an installed transport the request goes through the file cache, which the hold
      // keeps for the length of this block.
      CCacheHold hold(info);
      if (!hold.Get()) throw CRuntimeException(0, L"Cannot get file cache");
      ok = hold.Get()->RequestStream(nullptr, 0, request.listener);
    }
    // A plain false becomes an exception, so that refusals and thrown errors share one reporting
    // path. The "%s" keeps percent signs in the error text from being read as format codes.
    if (!ok) {
      const std::wstring text = request.listener ? request.listener->errorText : L"";
      throw CRuntimeException(0, L"%s", text.c_str());
    }
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  report.AddContext(L"%s. Parameters: %s.", request.failureText.c_str(), query.c_str());
  if (report.HasError()) report.ShowWarning(L"%s", request.message.c_str());
  return ok;
}

// One remote study with search mode 2 is enough to set the flag; a reply without one does not
// clear it.
void CPriorsMngr::MarkRemoteHistoryMode(CConfigFileLoader& file) {
  CBasicControlSection* general = file.FindSection(L"General");
  if (!general) return;
  const int n = SectionLimit(file, general->GetIntData(L"Number Of Studies", 0));
  for (int i = 1; i <= n; ++i) {
    CBasicControlSection* s = file.FindSection(plat::Format(L"Study#%d", i));
    if (s && s->GetBoolData(L"REMOTE_REPOSITORY", false) &&
        s->GetIntData(L"PATIENT_HISTORY_SEARCH_MODE", 0) == 2) {
      std::lock_guard<std::mutex> lock(m_stateLock);
      m_remoteHistoryMode = true;
      return;
    }
  }
}

// The result is a set of bits: 1 for changed priors, 2 for reported repositories, so 3 posts both
// messages. Empty text, no servers or an unreadable reply give 0. The reply is credited to the
// first server.
int CPriorsMngr::ParseRemotePriorsReply(const std::wstring& text) {
  const std::vector<SServerZavazuInfo> servers = GetServers();
  if (text.empty() || servers.empty()) return 0;
  ReplyPtr reply = LoadReply(text, servers.front());
  if (!reply) return 0;
  MarkRemoteHistoryMode(*reply);
  std::wstring key;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    key = m_remotePriorsKey;
  }
  const int result = ParsePriorsList(reply, servers.front(), key);
  if (result != 0) KeepReply(reply);
  // Loaded once, so the null check and both posts use the same frame even if it is swapped
  // meanwhile.
  if (IPriorsMainFrame* frame = g_mainFrame.load()) {
    if (result & 1) frame->PostPriorsChanged();
    if (result & 2) frame->PostRepositoriesReported();
  }
  return result;
}

int CPriorsMngr::ParseRemoteRepositories(CBasicConfigFileLoader& file,
                                         const std::wstring& sectionName) {
  CBasicControlSection* section = file.FindSection(sectionName);
  return section ? ParseRemoteRepositories(file, *section) : 0;
}

// Builds the new lists in locals and swaps them in under one lock, so readers see the old set or
// the new one, not a mixture. Returns 2, the repositories bit of ParseRemotePriorsReply, when at
// least one non-local repository was found.
int CPriorsMngr::ParseRemoteRepositories(CBasicConfigFileLoader& file, CBasicControlSection& section) {
  const bool final = section.GetBoolData(L"REPOSITORY_FINAL", false);
  // Bounded by the sections present: a count of 5000 in a file of 12 sections gives 12 rounds, and
  // a negative count gives none.
  const int count = std::max(0, std::min(section.GetIntData(L"REPOSITORY_COUNT", 0), file.GetSectionCount()));
  std::vector<SRepositoryEntry> lists[4];
  int counted = 0;
  std::wstring sopStatus;
  bool hasSop = false;
  CBasicControlSection* sop = file.FindSection(L"SRSOPStatus");
  for (int n = 1; n <= count; ++n) {
    CBasicControlSection* r = file.FindSection(plat::Format(L"REPOSITORY#%d", n));
    if (!r) continue;
    SRepositoryEntry entry;
    entry.id = r->GetData(L"REPOSITORY_ID", L"");
    if (entry.id == L"LOCAL") continue;
    entry.status = RepositoryStatusFromText(r->GetData(L"STATUS", L"Waiting"));
    entry.examCount = r->GetIntData(L"EXAM_COUNT", 0);
    // The status is the index, so RepositoryStatusFromText must return 0 to 3. LOCAL entries and
    // gaps in the numbering are not counted: of three entries with one LOCAL and one missing,
    // counted is 1.
    lists[entry.status].push_back(entry);
    ++counted;
    if (sop) {
      sopStatus = sop->GetData(L"SOP_ORDER_STATUS", L"");
      hasSop = true;
    }
  }
  DebugTrace(L"ClearXEDRemotes \n");
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_repositoryFinal = final;
  m_repositoryCount = counted;
  // Runs even when nothing was counted, which empties the former lists. The order status, in
  // contrast, keeps its old value unless a new one was read.
  for (int i = 0; i < 4; ++i) m_repositories[i] = std::move(lists[i]);
  if (hasSop) m_sopOrderStatus = sopStatus;
  return counted > 0 ? 2 : 0;
}

void CPriorsMngr::SetRepositoryStatus(const std::wstring& repositoryId, const std::wstring& status) {
  if (repositoryId.empty() || status.empty()) return;
  std::lock_guard<std::mutex> lock(m_stateLock);
  // emplace does not overwrite, so the first status given for a repository stays.
  m_repositoryStatus.emplace(repositoryId, status);
}

std::map<std::wstring, std::wstring> CPriorsMngr::GetRepositoryStatuses() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return {m_repositoryStatus.begin(), m_repositoryStatus.end()};
}

std::vector<SRepositoryEntry> CPriorsMngr::GetRepositoryIds(int status) const {
  // Keeps the index inside the four lists; GetRepositoryCount and HasNoRepositories rely on this
  // check, so status -1 gives 0 and true there.
  if (status < 0 || status > 3) return {};
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_repositories[status];
}

int CPriorsMngr::GetRepositoryCount(int status) const {
  return static_cast<int>(GetRepositoryIds(status).size());
}

bool CPriorsMngr::HasNoRepositories(int status) const { return GetRepositoryIds(status).empty(); }

std::wstring CPriorsMngr::GetSopOrderStatus() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_sopOrderStatus;
}

bool CPriorsMngr::IsRepositoryFinal() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_repositoryFinal;
}
