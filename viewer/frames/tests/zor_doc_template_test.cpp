/*
 * Opens container, series and placeholder documents through CZorDocTemplate and checks the
 * windows, titles and message boxes that result. The doubles are built by the code under test from
 * runtime classes, so the tests steer them through static switches and read instance counts from
 * static counters. The fixture registers those classes and a recording shell before it creates a
 * real MDI main frame, and undoes this in reverse after the windows are gone. Closing and
 * destruction are checked after pumping pending messages, because part of that work may be queued.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ui/framework/docview.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/core/trans_box.h"
#include "viewer/frames/multimonitor_support.h"
#include "viewer/frames/tests/frame_doubles.h"
#include "viewer/frames/tests/frames_fixture.h"
#include "viewer/frames/zor_doc_template.h"
#include "viewer/frames/zor_mdi_child_wnd.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
namespace testkit = plat::ui::testkit;
using ui::Rect;

// The series document of the views as the frames see it.
class TestSeriesDoc : public ui::Document, public IFrameStudyDocument {
  UI_DECLARE_DYNCREATE(TestSeriesDoc)
 public:
  // Paired with the destructor, the count shows whether a refused or closed document was really
  // destroyed, without holding a pointer to it.
  TestSeriesDoc() { ++Live(); }
  ~TestSeriesDoc() override { --Live(); }
  bool GetLayoutCells(int* c, int* r) override {
    *c = 1;
    *r = 1;
    return true;
  }
  // Binding and opening are recorded separately, so a test can tell that both calls happened and
  // got the same series.
  void BindSeries(CSequence* s) override { bound = s; }
  bool OpenSeries(CSequence* s) override {
    opened = s;
    return OpenResult();
  }
  bool IsClosable() override { return Closable(); }
  static int& Live() {
    static int n = 0;
    return n;
  }
  // Static because the document is created and opened inside one OpenStudyDocument call, which
  // leaves a test no instance to configure beforehand. The value outlives a test, so SetUp sets it
  // back to true.
  static bool& OpenResult() {
    static bool b = true;
    return b;
  }
  static bool& Closable() {
    static bool b = true;
    return b;
  }
  CSequence* bound = nullptr;
  CSequence* opened = nullptr;
};
UI_IMPLEMENT_DYNCREATE(TestSeriesDoc, Document)

// The image window of the views (CChildFrame).
class TestImageFrame : public CZorMdiChildWnd {
  UI_DECLARE_DYNCREATE(TestImageFrame)
};
UI_IMPLEMENT_DYNCREATE(TestImageFrame, CZorMdiChildWnd)

class TestPlainView : public ui::View {
  UI_DECLARE_DYNCREATE(TestPlainView)
 public:
  void OnDraw(ui::Dc*) override {}
  void OnInitialUpdate() override { ++InitialUpdates(); }
  static int& InitialUpdates() {
    static int n = 0;
    return n;
  }
};
UI_IMPLEMENT_DYNCREATE(TestPlainView, View)

class TestPlaceholderDoc : public ui::Document, public IPlaceholderDocument {
  UI_DECLARE_DYNCREATE(TestPlaceholderDoc)
 public:
  // The visibility test relies on this answer when it expects the placeholder's frame to have
  // closing disabled.
  bool IsClosable() override { return false; }
};
UI_IMPLEMENT_DYNCREATE(TestPlaceholderDoc, Document)

class TestPlaceholderFrame : public CZorMdiChildWnd {
  UI_DECLARE_DYNCREATE(TestPlaceholderFrame)
};
UI_IMPLEMENT_DYNCREATE(TestPlaceholderFrame, CZorMdiChildWnd)

// A window hosted by the container view that takes the study (or refuses it).
class TestContained : public ui::Window, public IContainedView {
  UI_DECLARE_DYNCREATE(TestContained)
 public:
  TestContained() { ++Live(); }
  ~TestContained() override { --Live(); }
  // The study is stored before the answer is given, so a refusing window has seen it too.
  bool SetStudy(IContainerStudy* s) override {
    study = s;
    return Accepts();
  }
  void Refresh() override { ++refreshed; }
  static int& Live() {
    static int n = 0;
    return n;
  }
  static bool& Accepts() {
    static bool b = true;
    return b;
  }
  IContainerStudy* study = nullptr;
  int refreshed = 0;
};
UI_IMPLEMENT_DYNCREATE(TestContained, Window)

namespace {

class TestStudy : public IContainerStudy {
 public:
  CStudyEnvelope* GetEnvelope() override { return nullptr; }
  std::wstring GetAccessionNumber() override { return accession; }
  std::wstring accession;
  // The title test uses 0 for the primary study, positive values for comparisons and -1 for a
  // study without a role, which is also the default.
  int comparisonIndex = -1;
};

class TestDocShell : public IChildFrameShell {
 public:
  int GetComparisonIndex(IContainerStudy* study) override {
    // The cast is unchecked, so each study that reaches this shell must be a TestStudy and not
    // null.
    return static_cast<TestStudy*>(study)->comparisonIndex;
  }
  void RefreshMonitorMenus() override { ++menuRefreshes; }
  void EnterDocumentModel(ui::Document* d) override { models.push_back(d); }
  // Erases every entry equal to d, so a document entered twice is gone after one leave, and
  // leaving with an unknown document changes nothing.
  void LeaveDocumentModel(ui::Document* d) override { models.erase(std::remove(models.begin(), models.end(), d), models.end()); }
  int menuRefreshes = 0;
  std::vector<ui::Document*> models;
};

class DocTemplateTest : public FramesFixture {
 protected:
  void SetUp() override {
    FramesFixture::SetUp();
    SetChildFrameShell(&shell_);
    SetMessageBoxClass(UI_RUNTIME_CLASS(RecordingBox));
    {
      // The recorded texts are shared between tests and guarded by a mutex, so they are emptied
      // under the lock, which the inner block releases before setup goes on.
      std::lock_guard<std::mutex> g(RecordingBox::Mutex());
      RecordingBox::Texts().clear();
    }
    SetSeriesTemplateClasses({UI_RUNTIME_CLASS(TestSeriesDoc), UI_RUNTIME_CLASS(TestImageFrame),
                              UI_RUNTIME_CLASS(TestPlainView)});
    SetPlaceholderClasses({UI_RUNTIME_CLASS(TestPlaceholderDoc), UI_RUNTIME_CLASS(TestPlaceholderFrame),
                           UI_RUNTIME_CLASS(TestPlainView)});
    // These switches survive from test to test. The series test, for one, ends with both
    // OpenResult and Closable false.
    TestSeriesDoc::OpenResult() = true;
    TestSeriesDoc::Closable() = true;
    TestContained::Accepts() = true;
    main_ = new ui::MdiFrameWnd;
    ASSERT_TRUE(main_->Create(nullptr, L"Workspace", w::WS_POPUP | w::WS_VISIBLE | w::WS_CLIPCHILDREN,
                              Rect{0, 0, 1024, 768}));
    testkit::PumpPending();
  }
  void TearDown() override {
    series_.reset();
    container_.reset();
    // TearDown also runs when the assertion on Create in SetUp fails, so the window handle is
    // checked before it is destroyed.
    if (main_ && ui::IsWindow(main_->GetSafeHwnd())) main_->DestroyWindow();
    testkit::PumpPending();
    // The classes and the shell stay registered until the windows are destroyed and the queue is
    // drained, since closing a document still reports to the shell.
    SetSeriesTemplateClasses({});
    SetPlaceholderClasses({});
    SetMessageBoxClass(nullptr);
    // shell_ is a member of this fixture, so the global pointer to it has to be cleared before the
    // fixture dies.
    SetChildFrameShell(nullptr);
    FramesFixture::TearDown();
  }
  // Built on first use and kept for the test, so successive opens go through the same template
  // object.
  CZorDocTemplate& Container() {
    if (!container_)
      container_ = std::make_unique<CZorDocTemplate>(UI_RUNTIME_CLASS(CZorStudyDocument),
                                                     UI_RUNTIME_CLASS(CZorMdiChildWnd),
                                                     UI_RUNTIME_CLASS(CZorContainerView));
    return *container_;
  }
  static std::vector<std::wstring> Boxes() {
    // Returns a copy made under the lock, so callers can compare the texts without holding the
    // mutex.
    std::lock_guard<std::mutex> g(RecordingBox::Mutex());
    return RecordingBox::Texts();
  }
  // Walks the direct children of the MDI client by sibling links. Hidden frames count as well, and
  // windows inside a frame do not; an empty client gives 0.
  int ChildCount() {
    int n = 0;
    for (ui::Hwnd h = ui::GetWindow(main_->m_hWndMDIClient, w::GW_CHILD); h; h = ui::GetWindow(h, w::GW_HWNDNEXT)) ++n;
    return n;
  }
  // Looks at the first view only and gives null for a document without views.
  static ui::FrameWnd* FrameOf(ui::Document* doc) {
    return doc->Views().empty() ? nullptr : doc->Views().front()->GetParentFrame();
  }

  TestDocShell shell_;
  ui::MdiFrameWnd* main_ = nullptr;
  // Created by the tests that need it, because they use different constructors.
  std::unique_ptr<CZorDocTemplate> series_;
  std::unique_ptr<CZorDocTemplate> container_;
};

// Index 0 gives "Primary" and a positive index "Comparison"; an accession number is added in
// brackets only if it is not empty. A negative index gives an empty title even with an accession,
// as the "C3" case shows.
TEST_F(DocTemplateTest, ContainerTitleFollowsTheStudyRole) {
  const struct {
    int index;
    const wchar_t* accession;
    const wchar_t* title;
  } cases[] = {
      {0, L"A1024", L"Primary ( Acc: A1024 )"},
      {2, L"B7", L"Comparison ( Acc: B7 )"},
      {0, L"", L"Primary"},
      {1, L"", L"Comparison"},
      {-1, L"C3", L""},
  };
  for (const auto& c : cases) {
    // The document keeps a pointer to this study, so it is closed below before the study leaves
    // scope at the end of the pass.
    TestStudy study;
    study.comparisonIndex = c.index;
    study.accession = c.accession;
    CZorStudyDocument* doc = Container().OpenContainerDocument(&study, false, main_);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->GetTitle(), c.title) << c.index << " " << c.accession;
    EXPECT_EQ(doc->GetStudy(), &study);
    ui::FrameWnd* frame = FrameOf(doc);
    ASSERT_TRUE(dynamic_cast<CZorMdiChildWnd*>(frame));
    EXPECT_FALSE(frame->IsWindowVisible());
    EXPECT_TRUE(dynamic_cast<CZorMdiChildWnd*>(frame)->IsCloseEnabled());
    // The document is in both process-wide sets until it closes; closing marks it first.
    const auto open = CZorStudyDocument::GetContainerDocuments();
    EXPECT_NE(std::find(open.begin(), open.end(), doc), open.end());
    EXPECT_NE(std::find(shell_.models.begin(), shell_.models.end(), doc), shell_.models.end());
    doc->OnCloseDocument();
    testkit::PumpPending();
    const auto after = CZorStudyDocument::GetContainerDocuments();
    // By now doc may be deleted, so it is only compared as an address and not dereferenced.
    EXPECT_EQ(std::find(after.begin(), after.end(), doc), after.end());
    EXPECT_TRUE(shell_.models.empty());
  }
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(DocTemplateTest, StudyDocumentOpensTheSeriesInItsImageFrame) {
  // Built without arguments, the template takes the classes registered in SetUp, which is why a
  // TestImageFrame is expected below.
  series_ = std::make_unique<CZorDocTemplate>();
  // TestSeriesDoc stores the pointer without reading through it, so only its identity matters.
  auto* series = reinterpret_cast<CSequence*>(&shell_);  // an opaque series
  // Has to be set before the open, as the frame's close state is checked right after it.
  TestSeriesDoc::Closable() = false;
  // Counting from a baseline leaves out earlier refreshes; the one successful open must then add
  // exactly two.
  const int refreshes = shell_.menuRefreshes;
  ui::Document* doc = series_->OpenStudyDocument(series, true, main_);
  ASSERT_TRUE(doc);
  auto* study = dynamic_cast<TestSeriesDoc*>(doc);
  ASSERT_TRUE(study);
  EXPECT_EQ(study->bound, series);
  EXPECT_EQ(study->opened, series);
  ui::FrameWnd* frame = FrameOf(doc);
  ASSERT_TRUE(dynamic_cast<TestImageFrame*>(frame));
  EXPECT_TRUE(frame->IsWindowVisible());
  EXPECT_FALSE(static_cast<TestImageFrame*>(frame)->IsCloseEnabled());
  EXPECT_EQ(shell_.menuRefreshes, refreshes + 2);

  // A series that does not open leaves neither a frame nor a document.
  TestSeriesDoc::OpenResult() = false;
  // The first document is still open, so the counts are compared with their level before the
  // failing call and not with zero.
  const int live = TestSeriesDoc::Live();
  const int children = ChildCount();
  EXPECT_EQ(series_->OpenStudyDocument(series, true, main_), nullptr);
  testkit::PumpPending();
  EXPECT_EQ(TestSeriesDoc::Live(), live);
  EXPECT_EQ(ChildCount(), children);
  // A series that fails to open is dropped silently, unlike the class mismatch in the next test,
  // which shows a box.
  EXPECT_TRUE(Boxes().empty());
}

// The document class is the right one here, but the frame is a plain CZorMdiChildWnd and not the
// registered TestImageFrame, and that alone must make the open fail.
TEST_F(DocTemplateTest, StudyDocumentInAnotherFrameClassIsReportedAndDeleted) {
  series_ = std::make_unique<CZorDocTemplate>(UI_RUNTIME_CLASS(TestSeriesDoc), UI_RUNTIME_CLASS(CZorMdiChildWnd),
                                              UI_RUNTIME_CLASS(TestPlainView));
  EXPECT_EQ(series_->OpenStudyDocument(nullptr, true, main_), nullptr);
  testkit::PumpPending();
  // Expects zero outright, so it also depends on earlier tests having destroyed their series
  // documents.
  EXPECT_EQ(TestSeriesDoc::Live(), 0);
  EXPECT_EQ(ChildCount(), 0);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0], L"Failed to create empty document.");
  // A template whose document is no series document reports the same.
  EXPECT_EQ(Container().OpenStudyDocument(nullptr, true, main_), nullptr);
  // The boxes add up within a test: one from the wrong frame class, and a second from the
  // container template, whose document is a CZorStudyDocument.
  EXPECT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(ChildCount(), 0);
}

TEST_F(DocTemplateTest, VisibilityOfTheOpenedFrames) {
  // Only when asked for the container, always for the placeholder.
  TestStudy study;
  CZorStudyDocument* hidden = Container().OpenContainerDocument(&study, false, main_);
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(FrameOf(hidden)->IsWindowVisible());
  // The same study is opened a second time while the first document is still there; only the
  // visibility flag differs.
  CZorStudyDocument* shown = Container().OpenContainerDocument(&study, true, main_);
  ASSERT_TRUE(shown);
  ui::FrameWnd* shownFrame = FrameOf(shown);
  EXPECT_TRUE(shownFrame->IsWindowVisible());
  // Loaded in the parent's MDI client, and sized by its edges.
  EXPECT_EQ(ui::GetParent(shownFrame->GetSafeHwnd()), main_->m_hWndMDIClient);
  shownFrame->MoveWindow(Rect{50, 50, 450, 350});
  Rect before;
  shownFrame->GetWindowRect(&before);
  // The right edge is exclusive, so the drag starts one pixel inside it. Going from right - 1 to
  // right + 99 moves 100 pixels, which should widen the frame from 400 to 500. The height on the
  // edge stays the same, away from the corners, so only the width is dragged.
  testkit::Drag(ui::Point{before.right - 1, before.top + 100}, ui::Point{before.right + 99, before.top + 100}, 3);
  testkit::PumpPending();
  Rect after;
  shownFrame->GetWindowRect(&after);
  EXPECT_EQ(after.Width(), before.Width() + 100);
  // Opened through the container template, yet it must come out with the registered placeholder
  // classes.
  ui::Document* placeholder = Container().OpenPlaceholderDocument(main_);
  ASSERT_TRUE(dynamic_cast<TestPlaceholderDoc*>(placeholder));
  ui::FrameWnd* frame = FrameOf(placeholder);
  ASSERT_TRUE(dynamic_cast<TestPlaceholderFrame*>(frame));
  EXPECT_TRUE(frame->IsWindowVisible());
  EXPECT_FALSE(static_cast<TestPlaceholderFrame*>(frame)->IsCloseEnabled());
  // The template keeps its own classes for the next container document.
  CZorStudyDocument* again = Container().OpenContainerDocument(&study, false, main_);
  ASSERT_TRUE(again);
  EXPECT_TRUE(dynamic_cast<CZorContainerView*>(again->Views().front()));
}

TEST_F(DocTemplateTest, ContainedWindowTakesTheStudyOrIsDestroyed) {
  TestStudy study;
  CZorStudyDocument* doc = Container().OpenContainerDocument(&study, true, main_);
  ASSERT_TRUE(doc);
  auto* view = dynamic_cast<CZorContainerView*>(doc->Views().front());
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->CreateContained(nullptr));

  TestContained::Accepts() = false;
  // A refusal has to undo the creation completely: no pointer kept in the view, no live object and
  // no child window left.
  EXPECT_FALSE(view->CreateContained(UI_RUNTIME_CLASS(TestContained)));
  EXPECT_EQ(view->GetContained(), nullptr);
  EXPECT_EQ(view->GetContainedView(), nullptr);
  EXPECT_EQ(TestContained::Live(), 0);
  EXPECT_EQ(ui::GetWindow(view->GetSafeHwnd(), w::GW_CHILD), nullptr);

  TestContained::Accepts() = true;
  ASSERT_TRUE(view->CreateContained(UI_RUNTIME_CLASS(TestContained)));
  auto* contained = dynamic_cast<TestContained*>(view->GetContained());
  ASSERT_TRUE(contained);
  EXPECT_EQ(contained->study, &study);
  // Taking the study must be followed by exactly one refresh.
  EXPECT_EQ(contained->refreshed, 1);
  EXPECT_EQ(contained->GetDlgCtrlID(), 12884);
  // It covers the view's client area and follows its size.
  Rect client, inner;
  view->GetClientRect(&client);
  contained->GetWindowRect(&inner);
  // GetWindowRect gives screen coordinates, so they are converted before being compared with the
  // client rectangle, which starts at 0, 0.
  view->ScreenToClient(&inner);
  EXPECT_EQ(inner, client);
  // SWP_NOMOVE makes the two zeros ignored, so only the size changes. No messages are pumped
  // before the next check, so the hosted window must be resized within this call.
  FrameOf(doc)->SetWindowPos(nullptr, 0, 0, 500, 400, w::SWP_NOMOVE | w::SWP_NOZORDER);
  view->GetClientRect(&client);
  contained->GetWindowRect(&inner);
  view->ScreenToClient(&inner);
  EXPECT_EQ(inner, client);
  // The view's end takes the hosted window and its object with it.
  doc->OnCloseDocument();
  testkit::PumpPending();
  // The contained pointer may be stale after the close, so the static count is what proves the
  // object is gone.
  EXPECT_EQ(TestContained::Live(), 0);
}

}  // namespace
