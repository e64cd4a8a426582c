// The start-up requests: one "viewerstartup" request per study, each on its own thread, all in
// parallel; each request has its own completion (its study essentials filed, a failure or the
// end of the reply), which the start-up waits for, or for the exit event, at most 60000 ms.
// Without a study the viewer logs in through "sessioninfo".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "viewer/app/cmdline_settings.h"
#include "viewer/cache/server_info.h"

namespace plat {
class Event;
}
class CStudyEnvelope;
class IStartupRequestListener;

// One request and what its reply gave.
struct SStartupRequestRecord {
  std::wstring study;
  bool first = false;
  bool failed = false;
  std::wstring errorText;  // masked text of the failure
  bool essentials = false;  // the reply's study essentials arrived
  std::string reply;        // the reply so far
  CStudyEnvelope* envelope = nullptr;  // the study the reply's listener opened
};

class CStartupRequests {
 public:
  static constexpr unsigned long kWaitMs = 60000;

  // Makes the reply listener of a request (primary: the first study's); each reply is also
  // handed to its listener as it arrives. Without one the replies are only recorded.
  using ListenerFactory = std::function<std::unique_ptr<IStartupRequestListener>(bool primary)>;
  explicit CStartupRequests(ListenerFactory listeners = nullptr);
  ~CStartupRequests();  // waits for the threads still running
  CStartupRequests(const CStartupRequests&) = delete;
  CStartupRequests& operator=(const CStartupRequests&) = delete;

  // Starts one thread per study and waits for each request's completion, the exit event or
  // the time-out. False when a thread could not be started.
  bool Execute(const std::vector<std::wstring>& studies, const SLoadCtrlRecord& loadCtrl,
               int webSecurity, plat::Event* exitEvent, unsigned long waitMs = kWaitMs);
  // The records, in study order (valid while the object lives; read after Execute).
  std::vector<SStartupRequestRecord> Records() const;
  // Threads still running.
  int Running() const;
  // Waits until every listener heard the end of its reply, the exit event or the time; true
  // when all ended.
  bool WaitForReplies(unsigned long ms, plat::Event* exitEvent);
  // Waits for the threads, at most the given time; true when none is left.
  bool WaitForThreads(unsigned long ms);

  struct SState;

 private:
  std::vector<std::shared_ptr<SState>> m_requests;
  ListenerFactory m_listeners;
};

// The location the viewer's requests go to: the server of the load control over HTTP(S).
SServerZavazuInfo DefaultServerLocation(const SLoadCtrlRecord& loadCtrl, int webSecurity);

// Logs in through the server's "sessioninfo"; false with the masked failure text.
bool LoadSessionInfo(const SLoadCtrlRecord& loadCtrl, int webSecurity, std::wstring& error);
