/*
 * Tracks the viewer's start-up stage and visibility and feeds exam lists in when the stage allows
 * it. SetState releases stages, which wakes WaitForStage and makes them pending; ReportStage then
 * turns a pending stage into a reached one, publishes it and runs an exam list that was waiting
 * for it. Exam lists are resolved to study ids, loaded through the host and posted to the main
 * frame. stateLock guards the stages, listeners and parameters, examsLock the deferred list, and
 * host requests for exams run with neither held.
 */
#include "viewer/frames/state_manager.h"

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <mutex>

#include "platform/base/env.h"
#include "platform/base/sysinfo.h"
#include "platform/ui/window.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/escaped_argument.h"

namespace {

// The application's lock time-out.
constexpr DWORD kAppLockTimeOut = 5000;

constexpr long kResultFail = static_cast<long>(0x80004005u);  // E_FAIL
// Answered when the resolution yields no study, or when ResolveStudyList has no list to post.
constexpr long kNothingToDo = 87;

// A name's index is its stage number: StageFromName and StageName convert by index, so the order
// must follow the ZOR_STAGE values.
const wchar_t* const kStageNames[] = {L"NONE",           L"EMPTY",    L"GET_PRIORS",
                                      L"GET_STUDY_FILE", L"CREATE_MAINFRAME", L"APPLY_HP",
                                      L"LOAD_VISIBLE",   L"LOAD_ALL"};

std::atomic<IStateManagerHost*> g_host{nullptr};

std::mutex g_instanceLock;
CZorStateManager* g_instance = nullptr;

// The length test comes first, so a text shorter than the prefix is a mismatch and is not read
// past its end.
bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  for (std::size_t i = 0; prefix[i]; ++i) {
    if (i >= text.size() || std::towupper(text[i]) != std::towupper(prefix[i])) return false;
  }
  return true;
}

// UnescapeArgumentText reports text it cannot unescape by throwing a std::wstring. Only that type
// is caught; other exceptions reach the caller.
std::wstring Decode(const std::wstring& value) {
  try {
    return UnescapeArgumentText(value);
  } catch (const std::wstring&) {
    return value;  // not escaped text: taken as it stands
  }
}

// Keeps the order of first appearance and drops empty and repeated parts: "A,,B,A" gives A and B.
// After the last part start becomes size + 1, which ends the loop.
std::vector<std::wstring> SplitUnique(const std::wstring& joined) {
  std::vector<std::wstring> out;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find(L',', start);
    if (end == std::wstring::npos) end = joined.size();
    std::wstring v = joined.substr(start, end - start);
    if (!v.empty() && std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    start = end + 1;
  }
  return out;
}

// The host's option is enough by itself; the environment variable is read only when the host is
// null or says no.
bool CheckArchiveSwitch(IStateManagerHost* host) {
  if (host && host->CheckArchiveOption()) return true;
  std::wstring value;
  return plat::GetEnv(std::wstring_view(L"ZOR_CHECK_ARCHIVE_STATUS"), value) &&
         ParseBoolText(value.c_str());
}

// Step 3 of the exam resolution: the result list, or false when the resolution failed.
bool Resolve(IStateManagerHost* host, int kind, bool checkArchive, const std::wstring& joined,
             std::vector<SGetPriorsParams::SResult>& results) {
  SGetPriorsParams params;
  params.kind = kind;
  params.checkArchive = checkArchive;
  params.values = SplitUnique(joined);
  // Plain NCD values without the archive check are already study ids, so they need no host request
  // and pass through with state 1.
  if (kind != SGetPriorsParams::NCD || checkArchive) {
    if (!host || !host->Acc2NCDPriors(params)) {
      DebugTrace(L"CResStore::Acc2NCDPriors(studies) failed (maybe bad acc #): \"%s\"\n",
                 joined.c_str());
      return false;
    }
    results = params.results;
  } else {
    results.clear();
    for (const auto& v : params.values) results.push_back({v, 1});
  }
  return true;
}

// Posts a study list to the main frame; the record is freed when it cannot be posted.
void PostStudyList(IStateManagerHost* host, unsigned int message,
                   std::vector<CStudyEnvelope*> studies) {
  plat::ui::Hwnd frame = host ? host->GetMainFrame() : nullptr;
  auto* record = new SNewStudyList;
  record->studies = std::move(studies);
  // The posted message is handled after this function has returned, so the record has to live on
  // the heap and is left alone once the post succeeds.
  if (!frame || !plat::ui::PostMessage(frame, message, 0,
                                       reinterpret_cast<plat::ui::win::LPARAM>(record))) {
    delete record;
  }
}

}  // namespace

// The match is exact, including letter case. A null or unknown name counts as the last stage,
// LOAD_ALL.
int StageFromName(const wchar_t* name) {
  if (!name) return ZOR_STAGE_LOAD_ALL;
  for (int i = 0; i <= ZOR_STAGE_LOAD_ALL; ++i) {
    if (std::wstring(name) == kStageNames[i]) return i;
  }
  return ZOR_STAGE_LOAD_ALL;
}

std::wstring StageName(int stage) {
  if (stage < 0 || stage > ZOR_STAGE_LOAD_ALL) return L"";
  return kStageNames[stage];
}

// Stage 5 while visible gives "APPLY_HP:1"; StateFromText reads the same form back.
std::wstring StateToText(const SZorState& state) {
  return StageName(state.stage) + L":" + (state.visible ? L"1" : L"0");
}

// Without a colon the state is visible, so "APPLY_HP" means stage 5 shown and "APPLY_HP:0" stage 5
// hidden. An empty text gives LOAD_ALL, visible.
SZorState StateFromText(const std::wstring& text) {
  SZorState state;
  const std::size_t colon = text.find(L':');
  state.stage = StageFromName(text.substr(0, colon).c_str());
  state.visible = true;
  if (colon != std::wstring::npos) {
    state.visible = std::wcstol(text.c_str() + colon + 1, nullptr, 10) != 0;
  }
  return state;
}

// A leading digit selects the numeric reading: "10" is true and "0" is false. Otherwise only the
// four words below count, in any letter case, so "-1" is false.
bool ParseBoolText(const wchar_t* text) {
  if (!text || !*text) return false;
  if (std::iswdigit(*text)) return std::wcstol(text, nullptr, 10) != 0;
  std::wstring upper(text);
  for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  return upper == L"Y" || upper == L"TRUE" || upper == L"YES" || upper == L"T";
}

void SetStateManagerHost(IStateManagerHost* host) { g_host.store(host); }
IStateManagerHost* GetStateManagerHost() { return g_host.load(); }

// Windows gives the same message number for the same string, so sender and receiver must use
// identical text.
const wchar_t* const CZorStateManager::kNewExamsMessage =
    L"CZorStateManager::MSG_CZorStateManager_NEW_EXAMS";
const wchar_t* const CZorStateManager::kNewComparisonMessage =
    L"CZorStateManager::MSG_CZorStateManager_NEW_COMPARISON";
const wchar_t* const CZorStateManager::kDifferentPatientMessage =
    L"CZor2App::MSG_SHOW_DIFFERENT_PATIENT_DIALOG";

unsigned int CZorStateManager::NewExamsMessage() {
  static const unsigned int id = plat::ui::RegisterWindowMessage(kNewExamsMessage);
  return id;
}

unsigned int CZorStateManager::NewComparisonMessage() {
  static const unsigned int id = plat::ui::RegisterWindowMessage(kNewComparisonMessage);
  return id;
}

// With create false the result is null until some caller has created the instance.
CZorStateManager* CZorStateManager::Instance(bool create) {
  std::lock_guard<std::mutex> g(g_instanceLock);
  if (!g_instance && create) g_instance = new CZorStateManager;
  return g_instance;
}

// The lock covers only the deletion itself. Instance hands out a bare pointer, so no thread may
// still be using one when this runs.
void CZorStateManager::ReleaseInstance() {
  std::lock_guard<std::mutex> g(g_instanceLock);
  delete g_instance;
  g_instance = nullptr;
}

CZorStateManager::CZorStateManager() {
  // Fills the list in ascending order, which SetState's walk depends on. NONE gets no stage event,
  // as noneEvent stands for it, so WaitForStage on NONE answers false.
  for (int s = ZOR_STAGE_EMPTY; s <= ZOR_STAGE_LOAD_ALL; ++s) {
    stageList.push_back(s);
    stageEvents[s] = std::make_unique<plat::Event>(true, false);
  }
}

CZorStateManager::~CZorStateManager() = default;

// Reached is the highest stage reached and pending the lowest one outstanding; with none
// outstanding both are equal. Reached {1, 2} and pending {3, 4} give 2 and 3. ReportStage calls
// this while holding stateLock, so the same thread must be able to take the lock again.
void CZorStateManager::GetStages(int* reached, int* pending) {
  CLock lock(&stateLock, kAppLockTimeOut);
  const int r = reachedStages.empty() ? ZOR_STAGE_EMPTY : *reachedStages.rbegin();
  if (reached) *reached = r;
  if (pending) *pending = pendingStages.empty() ? r : *pendingStages.begin();
}

int CZorStateManager::GetReachedStage() {
  int reached = ZOR_STAGE_EMPTY;
  GetStages(&reached, nullptr);
  return reached;
}

SZorState CZorStateManager::GetState() {
  CLock lock(&stateLock, kAppLockTimeOut);
  return SZorState{stage, visible};
}

// SetState calls listeners through these pointers, so a listener must stay alive as long as states
// can change.
void CZorStateManager::AddListener(IStateChangeListener* listener) {
  if (!listener) return;
  CLock lock(&stateLock, kAppLockTimeOut);
  listeners.insert(listener);
}

bool CZorStateManager::SetStateFromText(const SZorState& state) {
  return Instance(true)->SetState(state);
}

bool CZorStateManager::SetStateFromOption(const std::wstring& text) {
  return SetStateFromText(StateFromText(text));
}

// Moves to a new state, releases the stages passed on the way and tells the listeners. An
// unchanged state is accepted with no signal or callback. False can mean that the change was
// refused or that a listener objected after it had taken effect.
bool CZorStateManager::SetState(const SZorState& next) {
  const SZorState current = GetState();
  if (next == current) return true;
  if (next.stage == ZOR_STAGE_NONE) {
    // Set ahead of the other checks, so that interruptible waits wake even if the change itself is
    // refused further down.
    noneEvent.Set();
    noneRequested = true;
  } else if (next.stage < current.stage && next.visible == current.visible) {
    return true;  // stages never go back
  }
  IStateManagerHost* host = GetStateManagerHost();
  plat::Event* exitEvent = host ? host->GetExitEvent() : nullptr;
  // A zero time-out only polls. Once exit is signalled only NONE is accepted, and it goes straight
  // to the host without touching the stored state or the listeners.
  if (exitEvent && exitEvent->Wait(0) == WAIT_OBJECT_0) {
    if (next.stage != ZOR_STAGE_NONE) return false;
    host->EventStageNone();
    return true;
  }
  if (next.stage < ZOR_STAGE_NONE || next.stage > ZOR_STAGE_LOAD_ALL) {
    DebugTrace(L"CZorStateManager::SetStateFromText");
    return false;
  }
  std::vector<IStateChangeListener*> told;
  {
    CLock lock(&stateLock, kAppLockTimeOut);
    if (lock.IsTimeOut()) return false;
    // Collects the stages after the current one up to and including the new one: from 2 to 5 it
    // releases 3, 4 and 5. From NONE and hidden, counting starts at once, so going to 3 releases
    // 1, 2 and 3. Changing only the visibility at stage 4 releases nothing.
    bool counting = stage == ZOR_STAGE_NONE && !visible;
    std::vector<int> released;
    for (int s : stageList) {
      if (s == next.stage) {
        if (counting) released.push_back(s);
        break;
      }
      if (counting) released.push_back(s);
      if (s == stage) counting = true;
    }
    for (int s : released) {
      // The stage becomes pending before its event is set, because ReportStage accepts only
      // pending stages from the threads this wakes.
      pendingStages.insert(s);
      stageEvents[s]->Set();
    }
    stage = next.stage;
    visible = next.visible;
    // A copy, so the callbacks run without stateLock and may add listeners without disturbing the
    // loop.
    told.assign(listeners.begin(), listeners.end());
  }
  SWindowStateRecord record;
  record.stage = next.stage;
  record.visible = next.visible ? 1 : 0;
  bool accepted = true;
  for (IStateChangeListener* l : told) {
    // One objection does not stop the round: the remaining listeners are still told, and the new
    // state stays in place.
    if (l->OnWindowStateChanged(record) != 0) accepted = false;
  }
  return accepted;
}

// True means the wait ended, not that the stage came: an interruptible caller has to look at
// interrupted as well. False covers a time-out and a stage that has no event.
bool CZorStateManager::WaitForStage(bool* interrupted, int waitedStage, bool interruptible,
                                    DWORD timeoutMs) {
  plat::Event* event = nullptr;
  {
    CLock lock(&stateLock, kAppLockTimeOut);
    auto it = stageEvents.find(waitedStage);
    // The events are made in the constructor and stay in the map, so the pointer can be waited on
    // after the lock is released.
    if (it != stageEvents.end()) event = it->second.get();
  }
  if (!event) return false;
  if (!interruptible) {
    if (event->Wait(timeoutMs) != WAIT_OBJECT_0) return false;
    if (interrupted) *interrupted = false;
    return true;
  }
  IStateManagerHost* host = GetStateManagerHost();
  plat::Event* exitEvent = host ? host->GetExitEvent() : nullptr;
  // The order carries meaning: index 0 is the stage itself, 1 and 2 are interruptions. A missing
  // exit event is last, so a count of 2 leaves it out.
  plat::Waitable* objects[3] = {event, &noneEvent, exitEvent};
  const DWORD count = exitEvent ? 3 : 2;
  const DWORD r = plat::WaitMany(objects, count, false, timeoutMs);
  if (r == WAIT_OBJECT_0) {
    if (interrupted) *interrupted = false;
    return true;
  }
  if (r > WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + count) {
    if (interrupted) *interrupted = true;
    return true;
  }
  return false;
}

// Records the outcome of a stage, publishes it and starts an exam list that was waiting for it. A
// failed stage stays pending. A stage that is not pending is ignored unless it is NONE or force is
// set, and force publishes it without recording it as reached.
int CZorStateManager::ReportStage(const SZorState* state, bool reached,
                                  const std::wstring* reason, bool force) {
  if (!state) return 0;
  IStateManagerHost* host = GetStateManagerHost();
  // Fetched before stateLock is taken, so any waiting here does not block the other users of the
  // lock.
  IViewsteerHandler* handler = host ? host->WaitForViewsteerHandler() : nullptr;
  bool wasPending = false;
  int r = ZOR_STAGE_EMPTY, p = ZOR_STAGE_EMPTY;
  {
    CLock lock(&stateLock, kAppLockTimeOut);
    wasPending = pendingStages.count(state->stage) != 0;
    if (reached && (wasPending || state->stage == ZOR_STAGE_NONE)) {
      reachedStages.insert(state->stage);
      pendingStages.erase(state->stage);
    }
    // Read in the same locked section as the update, so r and p already reflect this report.
    GetStages(&r, &p);
  }
  if (!wasPending && state->stage != ZOR_STAGE_NONE && !force) return 0;
  if (handler) {
    SBusPublishRequest request;
    request.topic = reached ? L"STAGE_REACHED" : L"STAGE_FAILED";
    request.source = std::to_wstring(plat::ProcessId());
    request.fields.emplace_back(L"STAGE", StateToText(*state));
    if (!reached && reason && !reason->empty())
      request.fields.emplace_back(L"STAGE_FAILED_REASON", *reason);
    const std::wstring text = handler->SerializePublish(request);
    if (!text.empty()) handler->PublishBusXml(text);
  }
  if (reached && state->stage != ZOR_STAGE_NONE) {
    std::vector<std::wstring> exams;
    bool run = false;
    {
      CLock lock(&examsLock, kAppLockTimeOut);
      // Zero means nothing is deferred. A list waiting for stage 6 stays put while r is 3, 4 or 5
      // and runs when r becomes 6. Clearing it under the lock keeps a second report from running
      // it again, and the run itself may defer the list anew.
      if (!lock.IsTimeOut() && deferredUntil != 0 && deferredUntil == r) {
        exams.assign(deferredExams.begin(), deferredExams.end());
        deferredExams.clear();
        deferredUntil = 0;
        run = true;
      }
    }
    // Resolved and loaded outside the lock: start-up requests take far longer than the
    // other callers' lock time-out.
    if (run) DynamicAFSetExams(exams, r, p);
  }
  return 0;
}

long CZorStateManager::SetExams(const std::vector<std::wstring>& list) {
  int reached = ZOR_STAGE_EMPTY, pending = ZOR_STAGE_EMPTY;
  GetStages(&reached, &pending);
  return DynamicAFSetExams(list, reached, pending);
}

long CZorStateManager::DynamicAFSetExams(const std::vector<std::wstring>& list, int reached,
                                         int pending) {
  return Instance(true)->SetExamsLocked(list, reached, pending);
}

// Joins the entries' values, then defers, hands over ids or loads, depending on the stage. Returns
// 0 when the list was stored early or handled, 1 when it resolved but must wait for a later stage,
// and an error code otherwise. examsLock is held only inside store.
long CZorStateManager::SetExamsLocked(const std::vector<std::wstring>& list, int reached,
                                      int pending) {
  int kind = SGetPriorsParams::NCD;
  std::wstring joined;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::wstring& entry = list[i];
    int k = SGetPriorsParams::NCD;
    if (StartsWithNoCase(entry, L"ACC:"))
      k = SGetPriorsParams::ACC;
    else if (StartsWithNoCase(entry, L"UID:"))
      k = SGetPriorsParams::UID;
    // The first entry's prefix decides how the whole list is resolved, so a list should hold one
    // kind only.
    if (i == 0) kind = k;
    const std::size_t colon = entry.find(L':');
    // Everything up to the first colon is dropped: "ACC:12" gives "12", while "12" stays whole and
    // counts as NCD.
    const std::wstring value = colon == std::wstring::npos ? entry : entry.substr(colon + 1);
    if (i) joined += L",";
    joined += Decode(value);
  }
  DebugTrace(L"CZor2App::DynamicAFSetExams( %s )\n", joined.c_str());

  auto store = [&](int until) {
    CLock lock(&examsLock, kAppLockTimeOut);
    // Keeps the raw entries rather than the joined text, since the later run parses them again
    // from the start.
    deferredExams.assign(list.begin(), list.end());
    deferredUntil = until;
  };
  // Stages are still outstanding, so the list waits unresolved for the next one. With 2 reached
  // and 3 pending it waits for 3; if 4 is pending by then, it is stored again for 4, and so on
  // until LOAD_VISIBLE is reached.
  if (reached != pending && reached <= ZOR_STAGE_APPLY_HP) {
    store(pending);
    return 0;
  }
  IStateManagerHost* host = GetStateManagerHost();
  const bool checkArchive = CheckArchiveSwitch(host);
  std::vector<SGetPriorsParams::SResult> results;
  if (!Resolve(host, kind, checkArchive, joined, results)) return kResultFail;

  // From here either nothing is outstanding, so pending equals reached, or at least LOAD_VISIBLE
  // has been reached.
  switch (pending) {
    case ZOR_STAGE_GET_STUDY_FILE:
    case ZOR_STAGE_CREATE_MAINFRAME:
      store(ZOR_STAGE_LOAD_VISIBLE);
      return 1;
    case ZOR_STAGE_APPLY_HP:
      store(ZOR_STAGE_LOAD_ALL);
      return 1;
    case ZOR_STAGE_EMPTY:
    case ZOR_STAGE_GET_PRIORS: {
      std::vector<std::wstring> ids;
      for (const auto& r : results) ids.push_back(r.id);
      // This early only the ids are handed over; the studies are not loaded here.
      if (host) host->SetComparisonIds(ids);
      return 0;
    }
    case ZOR_STAGE_LOAD_VISIBLE:
    case ZOR_STAGE_LOAD_ALL:
      break;
    default:
      return kResultFail;
  }
  if (results.empty()) return kNothingToDo;
  std::vector<CStudyEnvelope*> studies, ordered;
  std::vector<std::wstring> ids;
  LoadAndHandOver(results, checkArchive, studies, ids, ordered);
  // The message only announces the mismatch; the hand-over goes on regardless.
  if (host && !host->AreSamePatients(studies)) {
    host->PostToApplicationThread(plat::ui::RegisterWindowMessage(kDifferentPatientMessage));
  }
  if (host) host->SetComparison(studies, ids);
  const std::vector<CStudyEnvelope*> open =
      host ? host->GetOpenStudySlots() : std::vector<CStudyEnvelope*>{};
  // Compares pointers in order, so the same studies in a different order count as a change and are
  // posted.
  if (ordered == open) {
    DebugTrace(L"CZorStateManager::DynamicAFSetExams(): No study change detected\n");
    return 0;
  }
  PostStudyList(host, NewExamsMessage(), std::move(ordered));
  return 0;
}

// Extends the host's comparison with the resolved studies. studies and ids run in parallel, index
// by index, while ordered lists only the requested studies in request order. A study that cannot
// be had is left out without failing the call.
long CZorStateManager::LoadAndHandOver(const std::vector<SGetPriorsParams::SResult>& results,
                                       bool checkArchive, std::vector<CStudyEnvelope*>& studies,
                                       std::vector<std::wstring>& ids,
                                       std::vector<CStudyEnvelope*>& ordered) {
  IStateManagerHost* host = GetStateManagerHost();
  studies.clear();
  ids.clear();
  if (host) host->GetComparison(studies, ids);
  std::map<std::wstring, CStudyEnvelope*> byId;
  for (std::size_t i = 0; i < ids.size() && i < studies.size(); ++i) byId[ids[i]] = studies[i];
  // Adds to ids and studies together to keep them in step; an id already listed is not added
  // again.
  auto append = [&](const std::wstring& id, CStudyEnvelope* study) {
    byId[id] = study;
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
      ids.push_back(id);
      studies.push_back(study);
    }
  };
  std::vector<std::wstring> toLoad;
  for (const auto& r : results) {
    if (r.id.empty()) continue;
    // With the check on, only states 1, 2 and 7 go on to be looked up or loaded. Others are traced
    // and skipped, and the rest of the list continues.
    if (checkArchive && r.archiveState != 1 && r.archiveState != 2 && r.archiveState != 7) {
      DebugTrace(
          L"CZorStateManager::DynamicAFSetExams failed : Archive state of study(ncd=%s) is %d\n",
          r.id.c_str(), r.archiveState);
      continue;
    }
    // Studies the host already holds are reused, and the remaining ids go out together in one
    // request.
    CStudyEnvelope* held = host ? host->FindHeldStudy(r.id) : nullptr;
    if (held)
      append(r.id, held);
    else
      toLoad.push_back(r.id);
  }
  if (!toLoad.empty() && host) {
    std::vector<std::pair<std::wstring, CStudyEnvelope*>> loaded;
    host->ExecuteStartupRequest(toLoad, loaded);
    for (const auto& [id, study] : loaded) {
      if (study) append(id, study);
    }
  }
  // Built from the results because held studies are appended before loaded ones. With A and C
  // held, B loaded and no earlier comparison, studies is A, C, B but ordered is A, B, C.
  ordered.clear();
  for (const auto& r : results) {
    auto it = byId.find(r.id);
    if (it != byId.end() && it->second) ordered.push_back(it->second);
  }
  return 0;
}

// Turns entries such as "NCD:1|ACC:2" into studies and posts them as the new comparison, keeping
// other studies that are on display. The caller's list is rewritten only when its entries share no
// common prefix.
long CZorStateManager::ResolveStudyList(std::vector<std::wstring>& list) {
  IStateManagerHost* host = GetStateManagerHost();
  const bool checkArchive = CheckArchiveSwitch(host);
  // The index is passed to Resolve as the kind, so the order must match the SGetPriorsParams
  // kinds.
  static const wchar_t* const kPrefixes[] = {L"NCD:", L"ACC:", L"UID:"};
  // The value after a prefix in an entry, up to "|"; empty when the prefix is absent.
  auto valueAfter = [](const std::wstring& entry, const wchar_t* prefix, bool* found) {
    const std::size_t at = entry.find(prefix);
    *found = at != std::wstring::npos;
    if (!*found) return std::wstring();
    // Each prefix is four characters long. The search for it is case-sensitive and finds it
    // anywhere in the entry.
    const std::size_t start = at + 4;
    const std::size_t end = entry.find(L'|', start);
    return entry.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
  };
  // Picks the first prefix for which every entry has a value. "NCD:5|ACC:7" with "ACC:8" fails on
  // NCD and settles on ACC with 7 and 8. An empty list settles on none and ends in kResultFail.
  int kind = -1;
  for (int k = 0; k < 3 && kind < 0; ++k) {
    bool all = !list.empty();
    for (const auto& entry : list) {
      bool found = false;
      if (valueAfter(entry, kPrefixes[k], &found).empty()) {
        all = false;
        break;
      }
    }
    if (all) kind = k;
  }
  if (kind < 0) {
    std::vector<std::wstring> converted;
    for (const auto& entry : list) {
      for (int k = 0; k < 3; ++k) {
        bool found = false;
        const std::wstring value = valueAfter(entry, kPrefixes[k], &found);
        if (!found) continue;
        // Brings a mixed list to NCD entry by entry, using the first prefix found in each. Entries
        // that do not resolve drop out, and the call fails only if none remain. A plain NCD value
        // stays undecoded here because the join below decodes it.
        if (k != SGetPriorsParams::NCD || checkArchive) {
          std::vector<SGetPriorsParams::SResult> one;
          if (Resolve(host, k, checkArchive, Decode(value), one) && !one.empty())
            converted.push_back(L"NCD:" + one.front().id);
        } else {
          converted.push_back(L"NCD:" + value);
        }
        break;
      }
    }
    if (converted.empty()) return kResultFail;
    list = converted;
    kind = SGetPriorsParams::NCD;
  }
  std::wstring joined;
  for (std::size_t i = 0; i < list.size(); ++i) {
    bool found = false;
    const std::wstring value = valueAfter(list[i], kPrefixes[kind], &found);
    if (i) joined += L",";
    joined += Decode(value);
  }
  std::vector<SGetPriorsParams::SResult> results;
  if (!Resolve(host, kind, checkArchive, joined, results)) return kResultFail;
  if (results.empty()) return kNothingToDo;

  CZorStateManager* self = Instance(true);
  std::vector<CStudyEnvelope*> studies, ordered;
  std::vector<std::wstring> ids;
  self->LoadAndHandOver(results, checkArchive, studies, ids, ordered);
  if (host) {
    host->SetComparison(studies, ids);
    host->SetComparisonFlag(false);
  }
  const std::vector<CStudyEnvelope*> open =
      host ? host->GetOpenStudySlots() : std::vector<CStudyEnvelope*>{};
  int first = 1, second = 1;
  bool kept = false;
  // A copy of the request, since ordered grows in the loop.
  std::vector<CStudyEnvelope*> wanted = ordered;
  for (CStudyEnvelope* study : open) {
    if (std::find(wanted.begin(), wanted.end(), study) != wanted.end()) continue;
    if (host && host->IsStudyDisplayed(study)) {
      ordered.push_back(study);
      kept = true;
    }
  }
  // With A and B open, C requested and B on display, ordered becomes C, B and the modes are 2 and
  // 5. If only A is requested and B is not displayed, one study against two open gives 1 and 2.
  if (kept) {
    first = 2;
    second = 5;
    if (host) host->SetComparisonFlag(true);
  } else if (ordered.size() < open.size()) {
    second = 2;
  }
  if (host) host->SetComparisonModes(first, second);
  // The comparison and its modes are already set at this point; only the message to the frame is
  // skipped.
  if ((ordered == open && !kept) || !host || !host->GetMainFrame()) return kNothingToDo;
  PostStudyList(host, NewComparisonMessage(), std::move(ordered));
  return 0;
}

// True only when the stored value really changed, which SetFlags uses to decide whether to tell
// the host. A null value removes the parameter, while an empty string is stored like any other.
bool CZorStateManager::SetParam(const std::wstring& name, const std::wstring* value) {
  if (name.empty()) return false;
  CLock lock(&stateLock, kAppLockTimeOut);
  auto it = params.find(name);
  if (!value) {
    if (it == params.end()) return false;
    params.erase(it);
    DebugTrace(L"SStateParam PARAM: %s=null\n", name.c_str());
    return true;
  }
  if (it != params.end() && it->second == *value) return false;
  params[name] = *value;
  DebugTrace(L"SStateParam PARAM: %s=%s\n", name.c_str(), value->c_str());
  return true;
}

// Treats fields as the complete set: a flag missing from it is removed and reset at the host.
// Sending CDP "1" twice calls SetCdp(true) once, and a following empty map calls SetCdp(false).
void CZorStateManager::SetFlags(const std::map<std::wstring, std::wstring>& fields) {
  IStateManagerHost* host = GetStateManagerHost();
  static const wchar_t* const kNames[] = {L"CDP", L"ASDONE", L"DONE_FLAGS"};
  for (int i = 0; i < 3; ++i) {
    const std::wstring name = kNames[i];
    auto field = fields.find(name);
    if (field != fields.end()) {
      // SetParam stands first so that the value is stored even when there is no host to tell.
      if (!SetParam(name, &field->second) || !host) continue;
      if (i == 0) host->SetCdp(ParseBoolText(field->second.c_str()));
      if (i == 1) host->SetAsDone(ParseBoolText(field->second.c_str()));
      if (i == 2) host->SetDoneFlags(field->second);
    } else if (SetParam(name, nullptr) && host) {
      if (i == 0) host->SetCdp(false);
      if (i == 1) host->SetAsDone(false);
      if (i == 2) host->SetDoneFlags(L"");
    }
  }
}

std::map<std::wstring, std::wstring> CZorStateManager::GetParams() {
  CLock lock(&stateLock, kAppLockTimeOut);
  return params;
}

// Returns a copy taken under the lock; until is 0 when no list is waiting.
std::vector<std::wstring> CZorStateManager::GetDeferredExams(int* until) {
  CLock lock(&examsLock, kAppLockTimeOut);
  if (until) *until = deferredUntil;
  return {deferredExams.begin(), deferredExams.end()};
}
