/*
 * Drives CZorStateManager through its start-up stages with a recording host in place of the
 * application. Setting a state releases the events of the stages it passes, which lets waiting
 * threads go on. Reporting a stage marks it reached, publishes that through the plug-in link, and
 * may run an exam list that was put off until then. Such lists end as a record posted to the main
 * frame window, so a test has to pump messages before it looks at the result. The manager is a
 * single shared instance, which the fixture releases and creates again for each test.
 */
#include "viewer/frames/state_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/base/debug.h"
#include "platform/base/env.h"
#include "platform/base/sysinfo.h"
#include "platform/ui/window.h"

namespace {

namespace win = plat::ui::win;

// Study envelopes are only handed around by pointer here.
CStudyEnvelope* Study(int n) { return reinterpret_cast<CStudyEnvelope*>(static_cast<intptr_t>(0x1000 * n)); }

// Records what the plug-in link is asked to publish.
class RecordingLink : public IViewsteerHandler {
 public:
  // Keeps the request in its structured form, so tests can check topic and fields without parsing
  // text. The text returned carries just the topic.
  std::wstring SerializePublish(const SBusPublishRequest& request) override {
    std::lock_guard<std::mutex> g(lock);
    requests.push_back(request);
    return L"<msg topic=\"" + request.topic + L"\"/>";
  }
  long PublishBusXml(const std::wstring& xml) override {
    std::lock_guard<std::mutex> g(lock);
    published.push_back(xml);
    return 0;
  }
  // Guards both lists, so the link may be called from more than one thread.
  std::mutex lock;
  std::vector<SBusPublishRequest> requests;
  std::vector<std::wstring> published;
};

// The application, the resource store and the plug-in link as the manager sees them.
class Host : public IStateManagerHost {
 public:
  // Returns the link at once, so no test waits for a plug-in to connect.
  IViewsteerHandler* WaitForViewsteerHandler() override { return &link; }
  plat::Event* GetExitEvent() override { return &exitEvent; }
  void EventStageNone() override { ++stageNoneEvents; }
  bool CheckArchiveOption() override { return checkArchive; }
  // Looks up each value in resolved and leaves out the ones it does not know. An unknown number is
  // thus a successful call with no results, which is a different case from failResolution.
  bool Acc2NCDPriors(SGetPriorsParams& params) override {
    // Stored before the failure check, so a failed resolution can be counted as well.
    resolutions.push_back(params);
    if (failResolution) return false;
    for (const auto& v : params.values) {
      auto it = resolved.find(v);
      if (it != resolved.end()) params.results.push_back(it->second);
    }
    return true;
  }
  // Hands back the studies found in loadable and reports success even when some are missing, so
  // the caller has to compare the result with what it asked for.
  bool ExecuteStartupRequest(const std::vector<std::wstring>& ids,
                             std::vector<std::pair<std::wstring, CStudyEnvelope*>>& loaded) override {
    for (const auto& id : ids) {
      startupRequests.push_back(id);
      auto it = loadable.find(id);
      if (it != loadable.end()) loaded.emplace_back(id, it->second);
    }
    return true;
  }
  CStudyEnvelope* FindHeldStudy(const std::wstring& id) override {
    auto it = held.find(id);
    return it == held.end() ? nullptr : it->second;
  }
  bool AreSamePatients(const std::vector<CStudyEnvelope*>&) override { return samePatients; }
  void PostToApplicationThread(unsigned int message) override { appMessages.push_back(message); }
  void GetComparison(std::vector<CStudyEnvelope*>& s, std::vector<std::wstring>& i) override {
    s = compStudies;
    i = compIds;
  }
  void SetComparison(const std::vector<CStudyEnvelope*>& s,
                     const std::vector<std::wstring>& i) override {
    compStudies = s;
    compIds = i;
  }
  void SetComparisonIds(const std::vector<std::wstring>& i) override { compIds = i; }
  void SetComparisonFlag(bool on) override { compFlag = on; }
  void SetComparisonModes(int a, int b) override { modes = {a, b}; }
  std::vector<CStudyEnvelope*> GetOpenStudySlots() override { return openSlots; }
  bool IsStudyDisplayed(CStudyEnvelope* s) override { return displayed.count(s) != 0; }
  plat::ui::Hwnd GetMainFrame() override { return mainFrame; }
  // The three flag setters write to one list, so the order of the calls can be checked together
  // with their values.
  void SetCdp(bool on) override { flags.push_back(L"CDP=" + std::to_wstring(on)); }
  void SetAsDone(bool on) override { flags.push_back(L"ASDONE=" + std::to_wstring(on)); }
  void SetDoneFlags(const std::wstring& v) override { flags.push_back(L"DONE_FLAGS=" + v); }

  RecordingLink link;
  plat::Event exitEvent{true, false};
  int stageNoneEvents = 0;
  bool checkArchive = false;
  bool failResolution = false;
  std::map<std::wstring, SGetPriorsParams::SResult> resolved;
  std::vector<SGetPriorsParams> resolutions;
  // A study in held is available at once, while one in loadable is found only through a start-up
  // request.
  std::map<std::wstring, CStudyEnvelope*> loadable, held;
  std::vector<std::wstring> startupRequests;
  bool samePatients = true;
  std::vector<unsigned int> appMessages;
  std::vector<CStudyEnvelope*> compStudies;
  std::vector<std::wstring> compIds;
  bool compFlag = false;
  std::pair<int, int> modes{0, 0};
  std::vector<CStudyEnvelope*> openSlots;
  std::set<CStudyEnvelope*> displayed;
  plat::ui::Hwnd mainFrame = nullptr;
  std::vector<std::wstring> flags;
};

// A hidden window standing for the main frame: keeps the study lists posted to it.
struct FrameWindow {
  // Static because the window procedure is a static function without an object; the constructor
  // empties it for each test.
  static inline std::vector<std::pair<unsigned, std::vector<CStudyEnvelope*>>> received;
  static win::LRESULT Proc(plat::ui::Hwnd h, win::UINT m, win::WPARAM w, win::LPARAM l) {
    if (m == CZorStateManager::NewExamsMessage() || m == CZorStateManager::NewComparisonMessage()) {
      auto* record = reinterpret_cast<SNewStudyList*>(l);
      received.emplace_back(m, record->studies);
      // Both kinds of list are expected to arrive with the first flag set and the other two clear.
      EXPECT_TRUE(record->flags[0]);
      EXPECT_FALSE(record->flags[1] || record->flags[2]);
      // The posted record belongs to whoever receives it, so it is freed here once the studies are
      // copied.
      delete record;
      return 0;
    }
    return plat::ui::DefWindowProc(h, m, w, l);
  }
  FrameWindow() {
    // A window class name can be registered once per process, while several tests create this
    // frame. The static local runs the registration the first time and remembers its result.
    static const bool registered = [] {
      win::WNDCLASS wc{};
      wc.lpfnWndProc = &FrameWindow::Proc;
      wc.lpszClassName = L"StateManagerTestFrame";
      return plat::ui::RegisterClass(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    hwnd = plat::ui::CreateWindowEx(0, L"StateManagerTestFrame", L"", win::WS_POPUP, 0, 0, 10, 10,
                                    nullptr, nullptr, nullptr, nullptr);
    received.clear();
  }
  ~FrameWindow() { plat::ui::DestroyWindow(hwnd); }
  // Posted messages reach the window procedure only when the thread that owns the window
  // dispatches them, so received stays empty until this is called.
  void Pump() {
    win::MSG msg;
    while (plat::ui::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) plat::ui::DispatchMessage(&msg);
  }
  plat::ui::Hwnd hwnd = nullptr;
};

// Every test starts with a manager in its initial state, hidden EMPTY. The stage numbers used
// below are 0 NONE, 1 EMPTY, 2 GET_PRIORS, 3 GET_STUDY_FILE, 4 CREATE_MAINFRAME, 5 APPLY_HP, 6
// LOAD_VISIBLE and 7 LOAD_ALL.
class StateManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops an instance that may be left from earlier, since its state and released stages would
    // carry over.
    CZorStateManager::ReleaseInstance();
    SetStateManagerHost(&host);
    m = CZorStateManager::Instance(true);
  }
  void TearDown() override {
    // The host is a member of the fixture and must not stay registered after the test.
    SetStateManagerHost(nullptr);
    CZorStateManager::ReleaseInstance();
  }
  // The stages whose events are signalled.
  std::set<int> Released() {
    // Asks for each stage with a timeout of 0, so it polls and does not block. The waits are not
    // interruptible, so a signalled exit event cannot pass for a released stage.
    std::set<int> out;
    for (int s = 1; s <= 7; ++s) {
      bool interrupted = true;
      if (m->WaitForStage(&interrupted, s, false, 0)) out.insert(s);
    }
    return out;
  }
  // Reports a stage as reached, with no reason and without forcing it to be published.
  void Reach(int stage) {
    SZorState s{stage, true};
    m->ReportStage(&s, true, nullptr, false);
  }
  Host host;
  CZorStateManager* m = nullptr;
};

// A missing flag counts as visible, any non-zero number does too, and an unknown or empty stage
// name becomes 7. Of the boolean texts, 12 and t are true, while no and x are false.
TEST(StateText, FormsAndBooleans) {
  struct Case {
    const wchar_t* text;
    int stage;
    bool visible;
  } cases[] = {
      {L"LOAD_VISIBLE:1", 6, true}, {L"GET_PRIORS:0", 2, false}, {L"EMPTY", 1, true},
      {L"NONE:0", 0, false},        {L"bogus:1", 7, true},       {L":0", 7, false},
      {L"APPLY_HP:2", 5, true},
  };
  for (const auto& c : cases) {
    const SZorState s = StateFromText(c.text);
    EXPECT_EQ(s.stage, c.stage) << c.text;
    EXPECT_EQ(s.visible, c.visible) << c.text;
  }
  EXPECT_EQ(StateToText({6, true}), L"LOAD_VISIBLE:1");
  EXPECT_EQ(StateToText({0, false}), L"NONE:0");
  EXPECT_EQ(StageFromName(nullptr), 7);
  struct B {
    const wchar_t* text;
    bool value;
  } bools[] = {{nullptr, false}, {L"", false},   {L"0", false},  {L"12", true},
               {L"y", true},     {L"True", true}, {L"yes", true}, {L"t", true},
               {L"no", false},   {L"x", false}};
  for (const auto& b : bools) EXPECT_EQ(ParseBoolText(b.text), b.value) << (b.text ? b.text : L"null");
}

// The steps build on each other: each one starts from the state and the released stages that the
// step before left.
TEST_F(StateManager, TransitionsReleaseStagesInOrder) {
  struct Step {
    const wchar_t* state;
    bool result;
    std::set<int> newlyReleased;
    SZorState after;
  } steps[] = {
      {L"EMPTY:0", true, {}, {1, false}},           // equal to the initial state
      {L"GET_PRIORS:1", true, {2}, {2, true}},      // the new stage only
      {L"EMPTY:1", true, {}, {2, true}},            // lower, same flag: ignored
      {L"EMPTY:0", true, {}, {1, false}},           // lower, other flag: state set, nothing released
      {L"GET_PRIORS:0", true, {}, {2, false}},      // already released
      {L"APPLY_HP:0", true, {3, 4, 5}, {5, false}}, // a jump releases every stage passed
      {L"NONE:0", true, {6, 7}, {0, false}},        // NONE releases every later stage
  };
  // Taken before the first step, because the table lists only what each step adds.
  std::set<int> before = Released();
  for (const auto& s : steps) {
    EXPECT_EQ(m->SetStateFromOption(s.state), s.result) << s.state;
    std::set<int> now = Released(), added;
    for (int x : now)
      if (!before.count(x)) added.insert(x);
    EXPECT_EQ(added, s.newlyReleased) << s.state;
    EXPECT_EQ(m->GetState(), s.after) << s.state;
    before = now;
  }
  // A stage outside 0..7 changes nothing.
  EXPECT_FALSE(CZorStateManager::SetStateFromText({9, true}));
  EXPECT_EQ(m->GetState(), (SZorState{0, false}));
}

// Runs the same sequence after a hidden and after a visible NONE, since the flag decides whether a
// new round of stages can begin.
TEST_F(StateManager, AfterNoneTheNextStageReleasesFromEmptyOnlyWhenHidden) {
  for (bool visible : {false, true}) {
    // The second pass needs a new instance, as the first has already reached all its stages.
    CZorStateManager::ReleaseInstance();
    m = CZorStateManager::Instance(true);
    ASSERT_TRUE(CZorStateManager::SetStateFromText({0, visible}));
    for (int s = 2; s <= 7; ++s) Reach(s);  // NONE released 2..7
    int reached = 0, pending = 0;
    m->GetStages(&reached, &pending);
    // Equal numbers mean that no released stage is still waiting to be reached.
    ASSERT_EQ(pending, reached);
    ASSERT_TRUE(m->SetStateFromOption(L"GET_PRIORS:1"));
    m->GetStages(&reached, &pending);
    if (!visible) {
      EXPECT_EQ(pending, 1) << "EMPTY and GET_PRIORS are released again";
      // Reaching EMPTY moves the pending stage on to GET_PRIORS, which shows that both had been
      // released.
      Reach(1);
      m->GetStages(&reached, &pending);
      EXPECT_EQ(pending, 2);
    } else {
      EXPECT_EQ(pending, reached) << "nothing is released";
    }
  }
}

// A listener answers 0 to accept; any other answer, here 1, makes the state change return false.
TEST_F(StateManager, ListenersAreToldAndCanRefuse) {
  struct Listener : IStateChangeListener {
    int OnWindowStateChanged(const SWindowStateRecord& r) override {
      seen.push_back({r.stage, r.visible != 0});
      return answer;
    }
    void OnWindowStateOther() override {}
    std::vector<SZorState> seen;
    int answer = 0;
  } a, b;
  m->AddListener(&a);
  // Adding the same listener again has no effect: it is told once for the change below.
  m->AddListener(&a);
  m->AddListener(&b);
  ASSERT_TRUE(m->SetStateFromOption(L"LOAD_ALL:1"));
  EXPECT_EQ(a.seen, (std::vector<SZorState>{{7, true}}));
  b.answer = 1;
  // Only the visible flag changes: accepted, nothing released, the listeners told.
  EXPECT_FALSE(m->SetStateFromOption(L"LOAD_ALL:0"));
  // The refusal by b does not keep a from being told.
  EXPECT_EQ(a.seen.size(), 2u);
  EXPECT_EQ(b.seen.back(), (SZorState{7, false}));
}

// With the exit event set another stage is refused. NONE returns true and raises the application's
// event once, but the state itself stays at hidden EMPTY.
TEST_F(StateManager, ShuttingDownOnlyNoneIsTaken) {
  host.exitEvent.Set();
  EXPECT_FALSE(m->SetStateFromOption(L"GET_PRIORS:1"));
  EXPECT_TRUE(m->SetStateFromOption(L"NONE:0"));
  EXPECT_EQ(host.stageNoneEvents, 1);
  EXPECT_EQ(m->GetState(), (SZorState{1, false}));
}

// Three threads wait for stages 3, 5 and 7 while another one releases the first two, so the events
// have to work across threads.
TEST_F(StateManager, WaitersAreReleasedByOtherThreads) {
  struct Waiter {
    int stage;
    bool interruptible;
    // Written by the waiting thread and read by the test, hence atomic; -1 stands for a wait that
    // has not finished.
    std::atomic<int> result{-1};
    std::atomic<bool> interrupted{false};
  };
  Waiter waiters[] = {{3, false}, {5, true}, {7, false}};
  std::vector<std::thread> threads;
  for (auto& w : waiters) {
    threads.emplace_back([this, &w] {
      bool interrupted = false;
      w.result = m->WaitForStage(&interrupted, w.stage, w.interruptible, 10000) ? 1 : 0;
      w.interrupted = interrupted;
    });
  }
  std::thread releaser([] {
    CZorStateManager::SetStateFromText({3, true});
    CZorStateManager::SetStateFromText({5, true});
  });
  releaser.join();
  // Only the first two threads can be joined here, since the third one still waits for stage 7.
  threads[0].join();
  threads[1].join();
  EXPECT_EQ(waiters[0].result, 1);
  EXPECT_EQ(waiters[1].result, 1);
  EXPECT_FALSE(waiters[1].interrupted);
  // Stage 7 is not released: its waiter times out (short wait here).
  bool interrupted = false;
  EXPECT_FALSE(m->WaitForStage(&interrupted, 7, false, 0));
  // Has to come before the last join, which would otherwise block until that wait ran out.
  CZorStateManager::SetStateFromText({7, true});
  threads[2].join();
  EXPECT_EQ(waiters[2].result, 1);
  // Stages without an event.
  EXPECT_FALSE(m->WaitForStage(&interrupted, 0, false, 0));
  EXPECT_FALSE(m->WaitForStage(&interrupted, 8, true, 0));
}

// The first pass ends the wait by releasing a later stage, which releases stage 4 on the way. The
// second pass ends it through the exit event.
TEST_F(StateManager, InterruptibleWaitsEndOnNoneAndOnExit) {
  for (int which = 0; which < 2; ++which) {
    CZorStateManager::ReleaseInstance();
    // A signalled event from an earlier pass would end the wait before anything is tested.
    host.exitEvent.Reset();
    m = CZorStateManager::Instance(true);
    std::atomic<int> result{-1};
    std::atomic<bool> interrupted{false};
    std::thread waiter([&] {
      bool i = false;
      result = m->WaitForStage(&i, 4, true, 10000) ? 1 : 0;
      interrupted = i;
    });
    if (which == 0) {
      // NONE from a later stage: stage 4 is not released by it, the wait is interrupted.
      CZorStateManager::SetStateFromText({6, true});
      waiter.join();
      EXPECT_EQ(result, 1);
      EXPECT_FALSE(interrupted);
    } else {
      host.exitEvent.Set();
      waiter.join();
      // The wait returns true in both passes, so a caller has to look at the interrupted flag to
      // learn whether the stage was really released.
      EXPECT_EQ(result, 1);
      EXPECT_TRUE(interrupted);
    }
  }
  // The second pass left the event set, and with it the change to stage 7 below would be refused.
  host.exitEvent.Reset();
  CZorStateManager::ReleaseInstance();
  m = CZorStateManager::Instance(true);
  ASSERT_TRUE(CZorStateManager::SetStateFromText({7, true}));
  std::atomic<bool> interrupted{false};
  std::thread waiter([&] {
    bool i = false;
    // Every stage is released already: the stage's own event comes first.
    EXPECT_TRUE(m->WaitForStage(&i, 2, true, 10000));
    interrupted = i;
  });
  waiter.join();
  EXPECT_FALSE(interrupted);
}

// Setting stage 3 releases 2 and 3 but not 4. Of the four reports below three are published, and
// the unforced one for stage 4 still returns 0.
TEST_F(StateManager, ReportsGoToThePluginLink) {
  ASSERT_TRUE(m->SetStateFromOption(L"GET_STUDY_FILE:1"));
  // Released stages are published once reached; a failure carries its reason.
  SZorState priors{2, true}, file{3, true}, frame{4, true};
  EXPECT_EQ(m->ReportStage(&priors, true, nullptr, false), 0);
  const std::wstring reason = L"no study file";
  EXPECT_EQ(m->ReportStage(&file, false, &reason, false), 0);
  // Never released: published only when forced.
  EXPECT_EQ(m->ReportStage(&frame, true, nullptr, false), 0);
  EXPECT_EQ(m->ReportStage(&frame, false, &reason, true), 0);
  ASSERT_EQ(host.link.requests.size(), 3u);
  // The source of a message is the number of the process that sends it.
  const std::wstring pid = std::to_wstring(plat::ProcessId());
  const auto& r0 = host.link.requests[0];
  EXPECT_EQ(r0.topic, L"STAGE_REACHED");
  EXPECT_EQ(r0.source, pid);
  EXPECT_EQ(r0.fields, (std::vector<std::pair<std::wstring, std::wstring>>{{L"STAGE", L"GET_PRIORS:1"}}));
  const auto& r1 = host.link.requests[1];
  EXPECT_EQ(r1.topic, L"STAGE_FAILED");
  EXPECT_EQ(r1.fields, (std::vector<std::pair<std::wstring, std::wstring>>{
                           {L"STAGE", L"GET_STUDY_FILE:1"}, {L"STAGE_FAILED_REASON", reason}}));
  // The forced failure carries the stage and the reason, like the failure before it.
  EXPECT_EQ(host.link.requests[2].fields.size(), 2u);
  EXPECT_EQ(host.link.published.size(), 3u);
  // Reached 2, stage 3 still pending (its failure did not reach it).
  int reached = 0, pending = 0;
  m->GetStages(&reached, &pending);
  EXPECT_EQ(reached, 2);
  EXPECT_EQ(pending, 3);
  EXPECT_EQ(m->GetReachedStage(), 2);
}

// Follows exam lists from being stored to being posted. What a list waits for depends on the stage
// that is pending when it arrives, and a newer list replaces the one already waiting.
TEST_F(StateManager, ExamListsWaitForTheirStage) {
  // GET_STUDY_FILE reached and nothing pending: stored until LOAD_VISIBLE, 1.
  ASSERT_TRUE(m->SetStateFromOption(L"GET_STUDY_FILE:1"));
  // Setting stage 3 released 2 and 3, so both have to be reached before nothing is pending.
  Reach(2);
  Reach(3);
  host.held[L"S1"] = Study(1);
  EXPECT_EQ(m->SetExams({L"S1"}), 1);
  int until = 0;
  EXPECT_EQ(m->GetDeferredExams(&until), std::vector<std::wstring>{L"S1"});
  EXPECT_EQ(until, 6);
  // A released stage still pending: the list waits for that stage, 0.
  ASSERT_TRUE(m->SetStateFromOption(L"CREATE_MAINFRAME:1"));
  EXPECT_EQ(m->SetExams({L"S2"}), 0);
  EXPECT_EQ(m->GetDeferredExams(&until), std::vector<std::wstring>{L"S2"});
  EXPECT_EQ(until, 4);

  // Reaching the stage runs the list: the held study goes to the main frame.
  FrameWindow frame;
  ASSERT_NE(frame.hwnd, nullptr);
  host.mainFrame = frame.hwnd;
  // The study has to be available before stage 6 runs the list, because the host finds it in held
  // or not at all here.
  host.held[L"S2"] = Study(2);
  Reach(4);
  // Nothing pending then, and CREATE_MAINFRAME reached: deferred again, until LOAD_VISIBLE.
  EXPECT_EQ(m->GetDeferredExams(&until), std::vector<std::wstring>{L"S2"});
  EXPECT_EQ(until, 6);
  ASSERT_TRUE(m->SetStateFromOption(L"LOAD_VISIBLE:1"));
  Reach(5);
  frame.Pump();
  // LOAD_VISIBLE has been released but not reached, and that is not enough to post the list.
  EXPECT_TRUE(FrameWindow::received.empty());
  Reach(6);
  EXPECT_TRUE(m->GetDeferredExams(&until).empty());
  // With no list stored the stage to wait for is 0.
  EXPECT_EQ(until, 0);
  frame.Pump();
  ASSERT_EQ(FrameWindow::received.size(), 1u);
  EXPECT_EQ(FrameWindow::received[0].second, std::vector<CStudyEnvelope*>{Study(2)});
}

// All stages up to LOAD_VISIBLE are reached first, so each list runs at once and is not stored.
TEST_F(StateManager, LoadedExamsReachTheMainFrame) {
  FrameWindow frame;
  host.mainFrame = frame.hwnd;
  ASSERT_TRUE(m->SetStateFromOption(L"LOAD_VISIBLE:1"));
  for (int s = 2; s <= 6; ++s) Reach(s);
  host.held[L"A"] = Study(1);
  host.loadable[L"B"] = Study(2);
  host.compStudies = {Study(9)};
  host.compIds = {L"Z"};
  // Escaped values are decoded; duplicates are dropped; "C" cannot be loaded.
  EXPECT_EQ(m->SetExams({L"NCD:A", L"NCD:B", L"NCD:A", L"NCD:C"}), 0);
  // A is held already, so the host is asked to load only the other two.
  EXPECT_EQ(host.startupRequests, (std::vector<std::wstring>{L"B", L"C"}));
  // The new identifiers are added behind the one that was there, and C is missing because it was
  // not loaded.
  EXPECT_EQ(host.compIds, (std::vector<std::wstring>{L"Z", L"A", L"B"}));
  frame.Pump();
  ASSERT_EQ(FrameWindow::received.size(), 1u);
  EXPECT_EQ(FrameWindow::received[0].first, CZorStateManager::NewExamsMessage());
  EXPECT_EQ(FrameWindow::received[0].second, (std::vector<CStudyEnvelope*>{Study(1), Study(2)}));
  EXPECT_TRUE(host.appMessages.empty());

  // The same set as the open slots: nothing posted.
  host.openSlots = {Study(1), Study(2)};
  EXPECT_EQ(m->SetExams({L"A", L"B"}), 0);
  frame.Pump();
  EXPECT_EQ(FrameWindow::received.size(), 1u);

  // Other patients: the application is told; zavazuion numbers are resolved.
  host.samePatients = false;
  // Number 123 leads to study A alone, which differs from the two open slots, so this list is
  // posted.
  host.resolved[L"123"] = {L"A", 1};
  EXPECT_EQ(m->SetExams({L"ACC:123"}), 0);
  ASSERT_EQ(host.resolutions.size(), 1u);
  EXPECT_EQ(host.resolutions[0].kind, SGetPriorsParams::ACC);
  ASSERT_EQ(host.appMessages.size(), 1u);
  EXPECT_EQ(host.appMessages[0], plat::ui::RegisterWindowMessage(CZorStateManager::kDifferentPatientMessage));
  frame.Pump();
  EXPECT_EQ(FrameWindow::received.size(), 2u);

  // A failed resolution changes nothing and posts nothing; an empty one is 87.
  host.failResolution = true;
  // A copy, to show that the failed call leaves the comparison identifiers as they were.
  const auto ids = host.compIds;
  EXPECT_EQ(m->SetExams({L"ACC:1"}), static_cast<long>(0x80004005u));
  EXPECT_EQ(host.compIds, ids);
  host.failResolution = false;
  EXPECT_EQ(m->SetExams({L"ACC:404"}), 87);
  // A closed main frame: the record is freed by the sender (ASan sees a leak otherwise).
  host.mainFrame = nullptr;
  // Without open slots the list cannot be dropped as already shown, so it gets as far as the
  // missing window and still returns 0.
  host.openSlots.clear();
  EXPECT_EQ(m->SetExams({L"A"}), 0);
}

// Both studies are held and could be shown, so the one with state 3 is dropped because of its
// state; the one with state 7 stays.
TEST_F(StateManager, ArchiveCheckFiltersStates) {
  FrameWindow frame;
  host.mainFrame = frame.hwnd;
  host.checkArchive = true;
  ASSERT_TRUE(m->SetStateFromOption(L"LOAD_ALL:1"));
  for (int s = 2; s <= 7; ++s) Reach(s);
  host.resolved[L"N1"] = {L"N1", 7};
  host.resolved[L"N2"] = {L"N2", 3};
  host.held[L"N1"] = Study(1);
  host.held[L"N2"] = Study(2);
  EXPECT_EQ(m->SetExams({L"N1", L"N2"}), 0);
  // With the switch on even identifiers are resolved.
  ASSERT_EQ(host.resolutions.size(), 1u);
  EXPECT_TRUE(host.resolutions[0].checkArchive);
  frame.Pump();
  ASSERT_EQ(FrameWindow::received.size(), 1u);
  EXPECT_EQ(FrameWindow::received[0].second, std::vector<CStudyEnvelope*>{Study(1)});
}

TEST_F(StateManager, EarlyExamListsSetTheComparisonIds) {
  // Nothing reached, nothing pending: pending is EMPTY.
  EXPECT_EQ(m->SetExams({L"X", L"Y"}), 0);
  // The identifiers are passed on although the host holds neither study.
  EXPECT_EQ(host.compIds, (std::vector<std::wstring>{L"X", L"Y"}));
}

// Works on the static ResolveStudyList, which posts its list here although no stage has been
// reached.
TEST_F(StateManager, ComparisonListsFindTheirCommonKind) {
  FrameWindow frame;
  host.mainFrame = frame.hwnd;
  host.resolved[L"123"] = {L"N123", 1};
  host.resolved[L"456"] = {L"N456", 1};
  host.held[L"N123"] = Study(1);
  host.held[L"N456"] = Study(2);
  // The first entry offers two kinds and the second only ACC, so ACC is the kind they share and
  // one request resolves both numbers.
  std::vector<std::wstring> list = {L"ACC:123|UID:1.2.3", L"ACC:456"};
  EXPECT_EQ(CZorStateManager::ResolveStudyList(list), 0);
  ASSERT_EQ(host.resolutions.size(), 1u);
  EXPECT_EQ(host.resolutions[0].kind, SGetPriorsParams::ACC);
  EXPECT_EQ(host.resolutions[0].values, (std::vector<std::wstring>{L"123", L"456"}));
  frame.Pump();
  ASSERT_EQ(FrameWindow::received.size(), 1u);
  EXPECT_EQ(FrameWindow::received[0].first, CZorStateManager::NewComparisonMessage());
  EXPECT_EQ(host.modes, (std::pair<int, int>{1, 1}));

  // No common kind, switch off: NCD stays, ACC is resolved alone.
  list = {L"NCD:123", L"ACC:456"};
  host.held[L"123"] = Study(3);
  // Studies 3 and 2 are asked for below, while 5 is open and displayed without being asked for.
  host.openSlots = {Study(3), Study(2), Study(5)};
  host.displayed = {Study(5)};
  EXPECT_EQ(CZorStateManager::ResolveStudyList(list), 0);
  // The list is rewritten in place, with the resolved number turned into an NCD entry.
  EXPECT_EQ(list, (std::vector<std::wstring>{L"NCD:123", L"NCD:N456"}));
  frame.Pump();
  ASSERT_EQ(FrameWindow::received.size(), 2u);
  // The displayed study not asked for is kept: comparison modes 2 and 5.
  EXPECT_EQ(FrameWindow::received[1].second,
            (std::vector<CStudyEnvelope*>{Study(3), Study(2), Study(5)}));
  EXPECT_EQ(host.modes, (std::pair<int, int>{2, 5}));
  EXPECT_TRUE(host.compFlag);

  // Fewer studies than slots and nothing kept: second mode 2.
  host.displayed.clear();
  list = {L"NCD:123"};
  EXPECT_EQ(CZorStateManager::ResolveStudyList(list), 0);
  EXPECT_EQ(host.modes, (std::pair<int, int>{1, 2}));
  EXPECT_FALSE(host.compFlag);
  // Equal to the open slots: 87.
  host.openSlots = {Study(3)};
  EXPECT_EQ(CZorStateManager::ResolveStudyList(list), 87);
  // Nothing usable: E_FAIL.
  list = {L"garbage"};
  EXPECT_EQ(CZorStateManager::ResolveStudyList(list), static_cast<long>(0x80004005u));
  // Delivers what is still queued, so that the window procedure frees the record before the window
  // is destroyed.
  frame.Pump();
}

// Each call gives the full set of flags. The second one passes on just DONE_FLAGS, since the other
// two have not changed. The third leaves out two flags, which are therefore reset to 0 and to an
// empty text. The value yes reaches the host as 1.
TEST_F(StateManager, FlagsAreSetChangedAndReset) {
  m->SetFlags({{L"CDP", L"1"}, {L"ASDONE", L"yes"}});
  m->SetFlags({{L"CDP", L"1"}, {L"ASDONE", L"yes"}, {L"DONE_FLAGS", L"5"}});
  m->SetFlags({{L"CDP", L"0"}});
  EXPECT_EQ(host.flags, (std::vector<std::wstring>{L"CDP=1", L"ASDONE=1", L"DONE_FLAGS=5",
                                                   L"CDP=0", L"ASDONE=0", L"DONE_FLAGS="}));
  // The stored set is the last one given and is not merged with the earlier ones.
  EXPECT_EQ(m->GetParams(), (std::map<std::wstring, std::wstring>{{L"CDP", L"0"}}));
}

}  // namespace
