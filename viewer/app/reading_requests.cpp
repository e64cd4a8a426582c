/*
 * Builds command requests from the load control, sends them through the cache and reports the
 * outcome. Reading control tells the main frame by posted messages, so it can run on a worker as
 * well as on the calling thread; ModifyStudy shows its failure in a box instead. When a caller
 * must wait, RunWhilePainting moves the request to a thread and keeps the windows painted.
 * Background workers are kept in a shared list under a lock until JoinReadingControlThreads
 * collects them.
 */
#include "viewer/app/reading_requests.h"

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/format.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/sync/waitable.h"
#include "platform/ui/window.h"
#include "viewer/cache/request_url.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/frames/frame_messages.h"
#include "viewer/frames/main_frame.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_loader.h"
#include "viewer/priors/model/priors_mngr.h"

namespace {

std::mutex g_workersLock;
std::vector<std::thread> g_workers;

// Posts the table message with this id; an id that is not in the table posts nothing. The texts
// are copied to the heap because the message is handled after the caller's strings may be gone,
// and only once a frame is known to exist, so the early return leaves nothing allocated.
void PostToFrame(unsigned int number, std::wstring* kind = nullptr, std::wstring* text = nullptr) {
  int count = 0;
  const SFrameMessage* messages = FrameMessages(&count);
  for (int i = 0; i < count; ++i) {
    if (messages[i].id != number) continue;
    CMainFrame* frame = GetMainFrame();
    if (!frame || !frame->GetSafeHwnd()) return;  // no frame: nobody to tell
    plat::ui::win::WPARAM w = 0;
    plat::ui::win::LPARAM l = 0;
    if (kind) w = reinterpret_cast<plat::ui::win::WPARAM>(new CFrameTextRecord(*kind));
    if (text) l = reinterpret_cast<plat::ui::win::LPARAM>(new CFrameTextRecord(*text));
    PostFrameMessage(frame->GetSafeHwnd(), messages[i], w, l);
    return;
  }
}

// The load control with the request text of the command: "command" + the session part +
// the parameters.
SServerZavazuInfo CommandInfo(const wchar_t* command, const std::wstring& query) {
  // This is a copy, so the changes below do not touch the shared load control.
  SServerZavazuInfo info = CResStore::GetLoadCtrl();
  std::wstring session = info.sessionQuery;
  // The separator stands in for an empty session: the object name becomes "process_command;"
  // followed by the parameters.
  if (session.empty()) session = L";";
  info.objectName = command + session + query;
  info.requestName = command;
  info.requestType = 24;
  info.transportKind = CommandTransportKind(info.transportKind, GetWebSecurityLevel());
  return info;
}

std::vector<std::uint8_t> Send(const SServerZavazuInfo& info) {
  CCacheHold hold(info);
  if (!hold.Get()) throw CRuntimeException(0, L"Cannot get file cache");
  std::vector<std::uint8_t> reply;
  hold.Get()->Request(L"", reply);
  return reply;
}

// Runs the request on a worker while this thread paints, runs its windows' timers and serves
// sent messages, but takes no input; the request's own time-out bounds the wait.
template <typename F>
auto RunWhilePainting(F request) -> decltype(request()) {
  // Without a main frame there is nothing to keep painted, so the request runs directly on this
  // thread.
  if (!GetMainFrame()) return request();
  using Result = decltype(request());
  Result result{};
  std::exception_ptr failure;
  plat::Event done(true, false);
  std::thread worker([&] {
    try {
      // Both outcomes are stored before the event is set. An exception must not leave the thread
      // function, as that would end the process, and the event must be set after a failure too, or
      // the loop below would never finish.
      result = request();
    } catch (...) {
      failure = std::current_exception();
    }
    done.Set();
  });
  plat::Waitable* const objects[] = {&done};
  while (plat::ui::MsgWaitForMultipleObjects(1, objects, plat::ui::win::FALSE, 1000,
                                             plat::ui::win::QS_ALLINPUT) != WAIT_OBJECT_0) {
    // Paints and window timers only (sent messages are served by the peek); input, closing and
    // posted requests wait in the queue for the application's loop.
    plat::ui::win::MSG msg;
    bool any = false;
    for (plat::ui::win::UINT only : {plat::ui::win::WM_PAINT, plat::ui::win::WM_TIMER})
      while (plat::ui::PeekMessage(&msg, nullptr, only, only, plat::ui::win::PM_REMOVE)) {
        any = true;
        if (msg.hwnd) plat::ui::DispatchMessage(&msg);
      }
    // Messages left queued wake the wait again: no busy loop over them.
    if (!any) plat::Sleep(5);
  }
  // The worker writes to locals of this function, so it must have ended before they are read or go
  // out of scope.
  worker.join();
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace

bool DoReadingControl(const std::wstring& action, const std::wstring& list) {
  CRequestUrl url;
  url.SetParam(L"action", action);
  url.SetParam(L"list", list);
  url.SetParam(L"pid", std::to_wstring(plat::ProcessId()));
  const SServerZavazuInfo info = CommandInfo(L"process_command", url.GetUrl());
  CReportError report;  // recorded and logged, never shown
  bool ok = false;
  std::wstring text;
  try {
    const std::vector<std::uint8_t> reply = Send(info);
    const std::string_view bytes(reinterpret_cast<const char*>(reply.data()), reply.size());
    // The reply counts as text only when it is not empty, does not start with a zero byte and is
    // valid UTF-8. Any other reply is still a success, as only an exception makes the request
    // fail.
    if (!bytes.empty() && bytes[0] != 0 && plat::TryUtf8ToWide(bytes, text))
      DebugTrace(L"_do_reading_control: Receiveed %s\n", text.c_str());
    ok = true;
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  if (!ok) {
    DebugTrace(L"reading_control() failed. Study list: %s. Command: %s. Parameters: %s.\n", list.c_str(),
               action.c_str(), url.GetUrl());
    PostToFrame(0x71E);
    return false;
  }
  PostToFrame(0x71F);
  if (action == L"CheckOut" && !text.empty()) {
    std::wstring kind = action;
    PostToFrame(0x72D, &kind, &text);
  }
  return true;
}

bool StartReadingControlThread(const std::wstring& action, const std::wstring& list,
                               bool synchronous) {
  if (CResStore::GetLoadCtrl().transportKind == TRANSPORT_I5_ADAPTOR || list.empty()) return false;
  if (synchronous) return RunWhilePainting([&] { return DoReadingControl(action, list); });
  try {
    std::lock_guard<std::mutex> lock(g_workersLock);
    // The strings are captured by value because the worker can outlive the caller's arguments. Its
    // result is dropped here; the frame learns it from the posted messages.
    g_workers.emplace_back([action, list] { DoReadingControl(action, list); });
    return true;
  } catch (...) {
    return false;
  }
}

void JoinReadingControlThreads() {
  std::vector<std::thread> workers;
  {
    // The list is emptied under the lock and joined outside it, so a long request does not block
    // another start. Workers started after the swap are not waited for.
    std::lock_guard<std::mutex> lock(g_workersLock);
    workers.swap(g_workers);
  }
  for (std::thread& t : workers)
    if (t.joinable()) t.join();
}

bool ModifyStudy(const std::wstring& studyName, const std::wstring& modification) {
  CRequestUrl url;
  url.SetParam(L"action", modification);
  url.SetParam(L"id", studyName);
  CReportError report;
  // The reply itself is not used. A failure on the worker is rethrown on this thread, so it ends
  // in the report that decides the answer.
  try {
    const SServerZavazuInfo info = CommandInfo(L"modifystudy", url.GetUrl());
    (void)RunWhilePainting([&] { return Send(info); });
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  if (!report.HasError()) return true;
  report.ShowReport(REPORT_WARNING, CTransEngine::GetInstance()->LoadString(4309),
                    plat::Format(L"\nmodify_study() failed. Study name: %s. Modification: %s",
                                 studyName.c_str(), modification.c_str()));
  return false;
}
