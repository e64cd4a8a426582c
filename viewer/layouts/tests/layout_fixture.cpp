/*
 * Puts a small application around the layout code: real documents, views and frames from a
 * document template, with a shell object that registers itself as the global layout shell and
 * integrations for as long as it lives. A series travels from OpenStudyDocument to the new
 * document through a static pointer, and events sent to that document pass the filter stack before
 * they are logged and applied. The main frame has to be created before documents can be opened.
 * The frame's window procedure and the shell share the deferred-close state, so a close request
 * that arrives in a deferred section is carried out when the outermost section ends. Calls to
 * outside programs are recorded rather than performed.
 */
#include "layout_fixture.h"

#include <unistd.h>

#include <filesystem>
#include <typeinfo>

#include "platform/ui/dc.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/window.h"
#include "viewer/layouts/application_layout_data.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace layouttest {

// The template creates documents through the default constructor, which takes no series, so
// OpenStudyDocument leaves it here for the duration of the call.
TestSeries* TestStudyDoc::s_nextSeries = nullptr;
int TestStudyDoc::s_alive = 0;

namespace {
// Gives the main frame's window procedure access to the close state; it holds one shell, so two
// must not live at the same time.
TestShell* g_testShell = nullptr;
}

void TestStudy::SetLayoutPlaceholders(const std::vector<CSeriesPlaceholder>& placeholders) {
  // Stands for the hanging-protocol algorithm: a placeholder takes the series its feature 0
  // names.
  m_placeholders = placeholders;
  for (CSeriesPlaceholder& p : m_placeholders) {
    // A series carried in by the caller's placeholder is dropped, so a placeholder without a match
    // ends with null.
    p.m_series = nullptr;
    if (!p.m_layoutData.m_features.HasFeature(0)) continue;
    for (auto& s : m_series)
      if (s->m_id == p.m_layoutData.m_features.GetText(0)) {
        // The search goes on after a hit: if two series share an identifier, the placeholder keeps
        // the last one, while both get the layout data.
        p.m_series = s.get();
        s->m_layoutData = p.m_layoutData;
      }
  }
}

// ---- the study document

class TestView : public View {
  UI_DECLARE_DYNCREATE(TestView)
 public:
  void OnDraw(Dc* dc) override {
    Rect r;
    GetClientRect(&r);
    auto* doc = dynamic_cast<TestStudyDoc*>(GetDocument());
    // A document without a series, or a view without a study document, is painted white; otherwise
    // the series colour lets a test recognise the window on screen.
    dc->FillSolidRect(&r, doc && doc->m_series ? doc->m_series->m_colour : RGB(255, 255, 255));
  }
};
UI_IMPLEMENT_DYNCREATE(TestView, View)

class TestChildFrame : public MdiChildWnd {
  UI_DECLARE_DYNCREATE(TestChildFrame)
};
UI_IMPLEMENT_DYNCREATE(TestChildFrame, MdiChildWnd)

UI_IMPLEMENT_DYNCREATE(TestStudyDoc, Document)

TestStudyDoc::TestStudyDoc() : m_series(s_nextSeries) {
  ++s_alive;
}

TestStudyDoc::~TestStudyDoc() {
  --s_alive;
}

void TestStudyDoc::OnAppMessage(Object* sender, int hint, CBaseMsg* event) {
  (void)sender;
  (void)hint;
  // A swallowed event is only counted: it is not logged, changes no state and does not reach
  // m_onEvent.
  if (CDocEventsFilter::Swallows(event)) {
    ++m_swallowed;
    return;
  }
  // The name is that of the dynamic type, so tests have to compare it with typeid(...).name() and
  // not with a spelled-out class name.
  m_events.push_back(typeid(*event).name());
  if (auto* grid = dynamic_cast<CPageLayoutEvent*>(event)) {
    m_grid[0] = grid->m_grid[0];
    m_grid[1] = grid->m_grid[1];
  } else if (typeid(*event) == typeid(CZoomEvent)) {
    // The zoom needs the exact type, whereas the grid branch also takes derived events. The
    // assignment leaves the flag of m_zoom as it was.
    m_zoom = *static_cast<CZoomEvent*>(event);
  }
  if (m_onEvent) m_onEvent(event);  // last: it may close the document
}

FrameWnd* TestStudyDoc::GetLayoutFrame() const {
  return Views().empty() ? nullptr : Views().front()->GetParentFrame();
}

void TestStudyDoc::SetShownInLayout(bool shown) {
  m_shown = shown;
  // Only hiding touches the window here; with true the call just records the state.
  if (FrameWnd* frame = GetLayoutFrame(); frame && !shown) frame->ShowWindow(SW_HIDE);
}

Document* TestStudyDoc::CopyToNewWindow() {
  return GetLayoutShell() ? GetLayoutShell()->OpenStudyDocument(m_series, nullptr) : nullptr;
}

// ---- windows of the main frame

LRESULT NamedContainer::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Reports the background as erased, which leaves all drawing to the WM_PAINT branch.
  if (message == WM_ERASEBKGND) return 1;
  if (message == WM_PAINT) {
    PaintDc dc(this);
    Rect r;
    GetClientRect(&r);
    dc.FillSolidRect(&r, RGB(0, 0, 0));
    return 0;
  }
  return Window::WindowProc(message, wParam, lParam);
}

UI_IMPLEMENT_DYNCREATE(TestMainFrame, MdiFrameWnd)

void TestMainFrame::RecalcLayout(BOOL bNotify) {
  // While a lock is held the request is noted and nothing is counted, so m_recalcs holds real
  // layouts only.
  if (RequestDeferred()) return;
  ++m_recalcs;
  MdiFrameWnd::RecalcLayout(bNotify);
}

LRESULT TestMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Inside a deferred section the close is remembered and the message consumed, so the frame stays
  // alive until EndDeferredClose.
  if (message == WM_CLOSE && g_testShell && g_testShell->deferredCloseDepth > 0) {
    g_testShell->mainClosePending = true;
    return 0;
  }
  // Covers WM_APP up to WM_APP + 99, and only while a handler is set; otherwise the message goes
  // on to the base class.
  if (message >= WM_APP && message < WM_APP + 100 && m_onPosted) {
    m_onPosted(message, wParam);
    return 0;
  }
  return MdiFrameWnd::WindowProc(message, wParam, lParam);
}

// ---- the shell

TestShell::TestShell() {
  g_testShell = this;
  SetLayoutShell(this);
  SetLayoutIntegrations(this);
  tmpl = new MultiDocTemplate(7002, UI_RUNTIME_CLASS(TestStudyDoc), UI_RUNTIME_CLASS(TestChildFrame),
                              UI_RUNTIME_CLASS(TestView));
  app.AddDocTemplate(tmpl);
}

TestShell::~TestShell() {
  // Documents go first, while the frame and the registered shell still exist for them; the global
  // pointers are cleared last. The studies are members and outlive this body, so the documents'
  // series pointers stay valid during the close.
  CloseAllDocuments();
  RemoveContainersExcept({});
  DestroyMainFrame();
  for (auto& s : studies) ForgetStudyLayout(s.get());
  SetLayoutShell(nullptr);
  SetLayoutIntegrations(nullptr);
  g_testShell = nullptr;
}

void TestShell::CreateMainFrame() {
  main = new TestMainFrame;
  // A failed assertion returns from this function only. mainHwnd then stays null, and GetMainFrame
  // reports no frame.
  ASSERT_TRUE(main->LoadFrame(7001));
  // The handle is kept beside the pointer so that later checks can ask whether the window exists
  // without touching the frame object.
  mainHwnd = main->m_hWnd;
  app.m_pMainWnd = main;
  const DisplaySnapshot displays = CurrentDisplays();
  main->MoveWindow(displays.monitors.at(0).rect);
  main->ShowWindow(SW_SHOW);
}

void TestShell::DestroyMainFrame() {
  // The window may already be gone through a close in the test, so a second call does nothing but
  // reset the pointers.
  if (mainHwnd && IsWindow(mainHwnd)) ::plat::ui::DestroyWindow(mainHwnd);
  mainHwnd = nullptr;
  main = nullptr;
}

TestStudy* TestShell::AddStudy(const std::wstring& id, const std::wstring& modality) {
  studies.push_back(std::make_unique<TestStudy>(id, modality));
  return studies.back().get();
}

TestStudyDoc* TestShell::OpenDoc(TestSeries* series) {
  return dynamic_cast<TestStudyDoc*>(OpenStudyDocument(series, main));
}

std::vector<TestStudyDoc*> TestShell::Docs() const {
  std::vector<TestStudyDoc*> docs;
  // GetNextDoc moves the position on and sets it to null after the last document, which ends the
  // loop.
  POSITION pos = tmpl->GetFirstDocPosition();
  while (pos) docs.push_back(dynamic_cast<TestStudyDoc*>(tmpl->GetNextDoc(pos)));
  return docs;
}

MdiFrameWnd* TestShell::GetMainFrame() {
  return mainHwnd && IsWindow(mainHwnd) ? main : nullptr;
}

std::vector<CStudyEnvelope*> TestShell::GetOpenStudies() {
  std::vector<CStudyEnvelope*> out;
  for (auto& s : studies) out.push_back(s.get());
  return out;
}

Document* TestShell::OpenStudyDocument(CSequence* series, Window* frame) {
  (void)frame;
  // Opening fails with null once the main frame is gone, for instance after a close during a
  // layout.
  if (!GetMainFrame()) return nullptr;
  TestStudyDoc::s_nextSeries = dynamic_cast<TestSeries*>(series);
  Document* doc = tmpl->OpenDocumentFile(nullptr);
  // Reset at once, so that a document created in another way does not inherit this series.
  TestStudyDoc::s_nextSeries = nullptr;
  return doc;
}

bool TestShell::IsShuttingDown() {
  // The zero timeout polls the event without blocking.
  return plat::WaitOne(&exitEvent, 0) == WAIT_OBJECT_0;
}

void TestShell::CloseAllDocuments() {
  app.CloseAllDocuments(FALSE);
}

bool TestShell::HasMonitorFrame(int monitor) {
  (void)monitor;
  return GetMainFrame() != nullptr;
}

CDeferredLayoutTarget* TestShell::GetRecalcTarget() {
  return GetMainFrame() ? main : nullptr;
}

void TestShell::EndDeferredClose() {
  // Sections nest: at depth 2 the first end leaves 1 and keeps the close pending, and the second
  // reaches 0 and destroys the frame.
  if (--deferredCloseDepth == 0 && mainClosePending) {
    mainClosePending = false;
    DestroyMainFrame();
  }
}

void TestShell::OpenStudyWindows(CStudyEnvelope* study) {
  PlaceStudyWindows(study);
  if (afterStudyWindows) afterStudyWindows(study);
}

SMonitorSetup TestShell::GetMonitorSetup() {
  SMonitorSetup setup;
  for (const MonitorDesc& m : CurrentDisplays().monitors) setup.monitors.push_back(m.rect);
  setup.groups = groups;
  // Comes last because the monitors and the groups have to be in place first.
  setup.ComputeGroupBounds();
  return setup;
}

void TestShell::MoveMainFrame(const Rect& rect) {
  if (!GetMainFrame()) return;
  main->MoveWindow(rect);
  main->ShowWindow(SW_SHOW);
}

void TestShell::PlaceNamedContainer(const std::wstring& name, const Rect& rect, const std::set<int>& monitors) {
  (void)monitors;
  auto it = containers.find(name);
  // A live container of this name is moved and keeps its window; a dead handle falls through and
  // is replaced below.
  if (it != containers.end() && IsWindow(it->second)) {
    MoveWindow(it->second, rect.left, rect.top, rect.Width(), rect.Height(), TRUE);
    return;
  }
  auto* container = new NamedContainer;
  if (!container->CreateEx(WS_EX_TOOLWINDOW, RegisterWndClass(0), name.c_str(), WS_POPUP | WS_VISIBLE,
                           rect.left, rect.top, rect.Width(), rect.Height(), nullptr, nullptr)) {
    // Without a window there is no PostNcDestroy to delete the object, so it is freed here.
    delete container;
    return;
  }
  containers[name] = container->m_hWnd;
}

void TestShell::RemoveContainersExcept(const std::set<std::wstring>& names) {
  for (auto it = containers.begin(); it != containers.end();) {
    if (names.count(it->first)) {
      ++it;
      continue;
    }
    if (IsWindow(it->second)) ::plat::ui::DestroyWindow(it->second);
    // erase returns the next valid iterator, so the loop must not advance again. An empty name set
    // removes every container.
    it = containers.erase(it);
  }
}

void TestShell::OpenMprFrame(const Rect& rect, int kind, int second, int third, CSequence* series) {
  (void)kind;
  (void)second;
  (void)third;
  (void)series;
  mprFrames.push_back(rect);
}

void TestShell::OpenNotesWindow(CStudyEnvelope* study, const Rect& rect) {
  launches.push_back({"notes", rect, -1, study ? study->GetStudyId() : L""});
}

bool TestShell::LaunchTomTec(CStudyEnvelope* study, const Rect& rect, int monitor) {
  launches.push_back({"tomtec", rect, monitor, study->GetStudyId()});
  return true;
}

bool TestShell::LaunchVq(const std::wstring& name, CSequence* series, const Rect& rect,
                         const std::vector<std::wstring>& seriesIds) {
  (void)series;
  // Recorded as "name:first id"; without identifiers the text ends at the colon.
  launches.push_back({"vq", rect, -1, name + L":" + (seriesIds.empty() ? L"" : seriesIds[0])});
  return true;
}

void TestShell::LogTiming(const wchar_t* category, int kind, const wchar_t* probe, double ms) {
  (void)kind;
  (void)ms;
  // The measured time is left out because it varies from run to run.
  probes.push_back(std::wstring(category) + L"|" + probe);
}

// ---- screens

std::string TempDir() {
  static const std::string dir = [] {
    // The process id keeps tests that run in parallel processes out of each other's directory.
    const auto d = std::filesystem::temp_directory_path() / ("zor-layouts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d.string();
  }();
  return dir;
}

bool StartScreens(const DisplaySnapshot& screens, const std::string& key) {
  static std::string started;
  // A failed start leaves the key unset, so a later call tries again. Afterwards only the keys are
  // compared, not the screens, so each arrangement needs a key of its own.
  if (started.empty()) {
    if (!testkit::StartHeadless(screens, TempDir())) return false;
    started = key;
    return true;
  }
  return started == key;
}

DisplaySnapshot ThreeScreens() {
  DisplaySnapshot snapshot;
  std::string error;
  // One screen of 1600 by 1200 followed by two of 1280 by 1024, side by side without a gap: the
  // right edge 2880 of the second is the left edge of the third.
  const bool ok = ParseDisplayConfig(
      "monitor name=\\\\.\\DISPLAY1 rect=0,0,1600,1200 primary=1\n"
      "monitor name=\\\\.\\DISPLAY2 rect=1600,0,2880,1024\n"
      "monitor name=\\\\.\\DISPLAY3 rect=2880,0,4160,1024\n",
      &snapshot, &error);
  EXPECT_TRUE(ok) << error;
  return snapshot;
}

std::vector<SMonitorGroup> GroupPerMonitor(int count) {
  std::vector<SMonitorGroup> groups;
  for (int i = 0; i < count; ++i) {
    SMonitorGroup g;
    g.d1 = 1;
    g.d2 = 1;
    // For three monitors d3 becomes 1, 0, 0 and d4 becomes 0, 1, 2, so the first group alone has a
    // different kind.
    g.d3 = i == 0 ? 1 : 0;
    g.d4 = i;
    g.count = 1;
    g.firstMonitor = i;
    groups.push_back(g);
  }
  return groups;
}

}  // namespace layouttest
