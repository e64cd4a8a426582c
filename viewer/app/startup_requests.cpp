/*
 * Runs one streamed request per study on a detached thread and lets the starting thread wait for
 * the outcomes. Execute builds a shared state per study; RunRequest streams the reply through
 * SReplyListener, which feeds the study's own listener first and then appends to the record under
 * the state's lock. Two events mark the milestones: done means the record has an outcome, ended
 * means the thread has finished its work on the state. LoadSessionInfo is a separate path: one
 * blocking request whose reply must contain an account section.
 */
#include "viewer/app/startup_requests.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/sysinfo.h"
#include "platform/sync/waitable.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/cache/file_cache.h"
#include "viewer/core/debug_trace.h"
#include "viewer/series/startup_listener.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"
#include "viewer/transports/startup_request.h"

namespace {

constexpr const char kEssentialsEnd[] = "</essentials>";
std::atomic<int> g_running{0};

// Streams the reply into the record; the essentials, a failure and the end complete it.
struct SReplyListener : IFileCache::SAsyncRequestListener {
  explicit SReplyListener(CStartupRequests::SState& state) : SAsyncRequestListener(64 * 1024), state(state) {}
  bool OnData(int count) override;
  void OnComplete() override;
  void OnError(const std::wstring& text) override;
  CStartupRequests::SState& state;
};

}  // namespace

struct CStartupRequests::SState {
  SStartupRequestRecord record;
  mutable std::mutex lock;
  // Set by the first of essentials, failure or end of the request. RunRequest sets it again in any
  // case, so a waiter may see it set more than once.
  plat::Event done{true, false};
  plat::Event ended{true, false};  // the thread has left
  plat::Event* exitEvent = nullptr;
  SServerZavazuInfo location;
  // Owned by the state, so it lives as long as the thread or the CStartupRequests still holds it.
  // Null when there is no factory or the factory returned none.
  std::unique_ptr<IStartupRequestListener> listener;
};

namespace {

// The bytes go to the request's listener first: by the time the record has its essentials,
// the listener has opened the study.
bool PassToListener(IFileCache::SAsyncRequestListener& inner, const std::uint8_t* data, int count) {
  const std::size_t piece = inner.buffer.empty() ? 0 : inner.buffer.size();
  // With an empty buffer each slice would be 0 bytes and the loop would never advance, so the
  // bytes are skipped and the transfer goes on.
  if (piece == 0) return true;
  for (int at = 0; at < count;) {
    const int n = static_cast<int>(std::min<std::size_t>(piece, static_cast<std::size_t>(count - at)));
    std::copy(data + at, data + at + n, inner.buffer.begin());
    if (!inner.OnData(n)) return false;
    at += n;
  }
  return true;
}

bool SReplyListener::OnData(int count) {
  if (state.listener &&
      !PassToListener(*state.listener->AsRequestListener(), buffer.data(), count))
    return false;
  // Taken only after the listener has had the bytes, so its work does not block readers of the
  // record.
  std::lock_guard<std::mutex> hold(state.lock);
  state.record.reply.append(reinterpret_cast<const char*>(buffer.data()),
                            static_cast<std::size_t>(count));
  // Searches the whole reply so far, because the closing tag may be split between two pieces, such
  // as "</essen" and "tials>".
  if (!state.record.essentials && state.record.reply.find(kEssentialsEnd) != std::string::npos) {
    state.record.essentials = true;
    if (state.listener) state.record.envelope = state.listener->GetStudy();
    // Set after the flag and the envelope are stored, so a waiter it wakes finds both.
    state.done.Set();
  }
  // The viewer is ending: the rest of the reply is not wanted.
  return !(state.exitEvent && state.exitEvent->Wait(0) == WAIT_OBJECT_0);
}

// A failure reaches OnError after OnComplete: the request completes when the transport returns.
void SReplyListener::OnComplete() {
  if (state.listener) state.listener->AsRequestListener()->OnComplete();
}

void SReplyListener::OnError(const std::wstring& text) {
  if (state.listener) state.listener->AsRequestListener()->OnError(text);
  {
    std::lock_guard<std::mutex> hold(state.lock);
    state.record.failed = true;
    state.record.errorText = text;
  }
  state.done.Set();
}

// Takes the shared_ptr by value so the state outlives a CStartupRequests whose destructor stopped
// waiting. An exception from the request becomes ok = false, since one leaving a thread function
// would terminate the process.
void RunRequest(std::shared_ptr<CStartupRequests::SState> state) {
  SReplyListener listener(*state);
  bool ok = false;
  try {
    std::unique_ptr<IFileCache> cache(CCacheFactory::GetInstance()->GetCache(state->location, true));
    ok = cache && cache->RequestStream(nullptr, 0, &listener);
  } catch (...) {
    ok = false;
  }
  {
    std::lock_guard<std::mutex> hold(state->lock);
    // A text stored by OnError is kept; the general text only fills a gap. A request that
    // succeeded but never showed the closing tag counts as failed too.
    if (!ok) {
      state->record.failed = true;
      if (state->record.errorText.empty()) state->record.errorText = L"The start-up request failed";
    } else if (!state->record.essentials) {
      state->record.failed = true;
      state->record.errorText = L"The start-up reply holds no study essentials";
    }
    if (state->listener && !state->record.envelope) state->record.envelope = state->listener->GetStudy();
  }
  // A transfer that never started still ends its listener's waits.
  if (!ok && state->listener) state->listener->ReplyFinishedEvent().Set();
  // Needed where nothing else has set it, for example after an exception or a reply without
  // essentials; Execute would otherwise wait out its whole time.
  state->done.Set();
  --g_running;
  state->ended.Set();
}

}  // namespace

SServerZavazuInfo DefaultServerLocation(const SLoadCtrlRecord& loadCtrl, int webSecurity) {
  SServerZavazuInfo location;
  location.transportKind = (webSecurity == 1 || webSecurity == 2) ? TRANSPORT_HTTPS : TRANSPORT_HTTP;
  location.server = loadCtrl.m_sServer;
  location.imageServlet = loadCtrl.m_sImageServlet;
  location.resourceServlet = loadCtrl.m_sResourceServlet;
  location.frameSize = loadCtrl.m_nFrameSize;
  location.addressTranslation = loadCtrl.m_bWebSuffixCut;
  // The server's protocol version ("version" option) chooses how resources are requested.
  location.majorVersion = loadCtrl.m_nVersionMajor;
  location.minorVersion = loadCtrl.m_nVersionMinor;
  return location;
}

bool LoadSessionInfo(const SLoadCtrlRecord& loadCtrl, int webSecurity, std::wstring& error) {
  SServerZavazuInfo location = DefaultServerLocation(loadCtrl, webSecurity);
  location.requestType = REQUEST_STUDY_FILE;
  location.requestName = L"sessioninfo";
  // The request base is appended as it stands, so ";rb" asks for "sessioninfo;rb"; only without
  // one is a query built from the login.
  location.objectName = L"sessioninfo" + (loadCtrl.m_sRequestBase.empty()
                                              ? StartupSessionQuery(location, loadCtrl.m_sLogin)
                                              : loadCtrl.m_sRequestBase);
  try {
    std::unique_ptr<IFileCache> cache(CCacheFactory::GetInstance()->GetCache(location, true));
    // A null cache also gives null here, so both a missing and a different transport end in the
    // same error.
    auto* http = dynamic_cast<LibCurlCache*>(cache.get());
    if (!http) {
      error = L"No transport for the server";
      return false;
    }
    std::vector<std::uint8_t> reply;
    http->Request(reply, nullptr, 0, nullptr);
    const std::string text(reply.begin(), reply.end());
    // The reply is judged by its content: an answer without this section counts as a failed login
    // even though the transfer succeeded.
    if (text.find("[Account]") == std::string::npos) {
      error = L"The server's session information holds no account";
      return false;
    }
    return true;
  } catch (...) {
    error = LibCurlCache::FailureText(std::current_exception());
    return false;
  }
}

CStartupRequests::CStartupRequests(ListenerFactory listeners) : m_listeners(std::move(listeners)) {}

// Bounded at 10 seconds, so a hanging transfer cannot hold up the end for longer. A thread still
// running then keeps its own share of its state.
CStartupRequests::~CStartupRequests() { WaitForThreads(10000); }

bool CStartupRequests::Execute(const std::vector<std::wstring>& studies,
                               const SLoadCtrlRecord& loadCtrl, int webSecurity,
                               plat::Event* exitEvent, unsigned long waitMs) {
  const SServerZavazuInfo defaults = DefaultServerLocation(loadCtrl, webSecurity);
  SStartupApplication application;
  application.securityLevel = webSecurity;
  application.login = loadCtrl.m_sLogin;
  application.processId = plat::ProcessId();
  for (std::size_t i = 0; i < studies.size(); ++i) {
    auto state = std::make_shared<SState>();
    state->record.study = studies[i];
    state->record.first = i == 0;
    state->exitEvent = exitEvent;
    SStartupRequestParams params;
    params.study = studies[i];
    params.firstStudy = i == 0;
    // Only the first request names further studies, at most two, each followed by a comma: A, B,
    // C, D gives "B,C,".
    if (i == 0)
      for (std::size_t j = 1; j < studies.size() && j <= 2; ++j) params.zavazuionList += studies[j] + L",";
    state->location = StartupRequestLocation(defaults, params, application);
    if (m_listeners) {
      state->listener = m_listeners(i == 0);
      if (state->listener) {
        // Set before the thread starts, as the first bytes may reach the listener at once.
        state->listener->SetStudyArgument(studies[i]);
        state->listener->SetStudyKey(StudyKeyOfArgument(studies[i]));
      }
    }
    ++g_running;
    try {
      std::thread(RunRequest, state).detach();
    } catch (...) {
      // The thread never ran, so nobody else lowers the count. This state is not added to
      // m_requests, where its ended event would never be set; the requests started earlier stay
      // there and go on.
      --g_running;
      DebugTrace(L"CResStore::ExecuteStartupRequest() failed.\n");
      return false;
    }
    DebugTrace(L"CResStore::ExecuteStartupRequest() Executed.\n");
    m_requests.push_back(state);
  }
  // Each request's own completion, the exit event or the time-out.
  const std::uint32_t start = plat::TickCount();
  for (const auto& request : m_requests) {
    // All requests share one budget: if the first takes 50000 of 60000 ms, the second gets 10000,
    // and with nothing left a finished request is still noticed by a zero wait. The unsigned
    // difference holds when the counter wraps: from 0xFFFFFF00 to 0x100 is 512 ms.
    const std::uint32_t spent = plat::TickCount() - start;
    const DWORD left = spent >= waitMs ? 0 : static_cast<DWORD>(waitMs - spent);
    plat::Waitable* objects[2] = {&request->done, exitEvent};
    const DWORD r = plat::WaitMany(objects, exitEvent ? 2 : 1, false, left);
    if (r != WAIT_OBJECT_0) {
      std::lock_guard<std::mutex> hold(request->lock);
      // The outcome may have arrived between the end of the wait and the lock; it is then kept.
      if (!request->record.essentials && !request->record.failed) {
        request->record.failed = true;
        request->record.errorText = r == WAIT_TIMEOUT ? L"The start-up request timed out"
                                                      : L"The viewer is shutting down";
      }
    }
  }
  // Says only that every thread was started; whether a study succeeded stands in its record.
  return true;
}

std::vector<SStartupRequestRecord> CStartupRequests::Records() const {
  std::vector<SStartupRequestRecord> records;
  for (const auto& request : m_requests) {
    // Each record is copied under its own lock, so it is consistent in itself, but the records may
    // stem from slightly different moments. The envelope is copied as a bare pointer.
    std::lock_guard<std::mutex> hold(request->lock);
    records.push_back(request->record);
  }
  return records;
}

int CStartupRequests::Running() const {
  int running = 0;
  for (const auto& request : m_requests)
    if (request->ended.Wait(0) != WAIT_OBJECT_0) ++running;
  return running;
}

bool CStartupRequests::WaitForReplies(unsigned long ms, plat::Event* exitEvent) {
  const std::uint32_t start = plat::TickCount();
  for (const auto& request : m_requests) {
    // Without a listener there is no end-of-reply event to wait for, so such a request does not
    // hold up the answer.
    if (!request->listener) continue;
    const std::uint32_t spent = plat::TickCount() - start;
    plat::Waitable* objects[2] = {&request->listener->ReplyFinishedEvent(), exitEvent};
    if (plat::WaitMany(objects, exitEvent ? 2 : 1, false,
                       spent >= ms ? 0 : static_cast<DWORD>(ms - spent)) != WAIT_OBJECT_0)
      return false;
  }
  return true;
}

bool CStartupRequests::WaitForThreads(unsigned long ms) {
  const std::uint32_t start = plat::TickCount();
  for (const auto& request : m_requests) {
    const std::uint32_t spent = plat::TickCount() - start;
    if (request->ended.Wait(spent >= ms ? 0 : static_cast<DWORD>(ms - spent)) != WAIT_OBJECT_0)
      return false;
  }
  return true;
}
