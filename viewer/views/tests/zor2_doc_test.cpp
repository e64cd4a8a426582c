/*
 * Drives the document through fakes and checks its paging, its hold on a series and study, its
 * notices and its event dispatch. A shell and a study stand in for the application, a series is
 * prepared or attached, and the tests then read back both the document's answers and what the
 * fakes recorded. The shell is a process-wide pointer, so the tests that install one clear it
 * again before it dies. Series declared ahead of their documents are destroyed after them, which
 * keeps the document's pointers valid to the end. One test calls in from a second thread and needs
 * the message queue pumped to see the result.
 */
#include "viewer/views/zor2_doc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "viewer/views/app_shell.h"
#include "viewer/views/tests/fake_series.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/views/tests/views_fixture.h"

namespace {

using namespace viewstest;

// A concrete document: it enters the registry for its life, as the series documents do.
class TestDoc : public CZor2Doc {
 public:
  TestDoc() {
    // The documents here are stack objects that are still read after OnCloseDocument, so the
    // framework must not delete them itself.
    m_bAutoDelete = plat::ui::win::FALSE;
    RegisterDocument(this);
  }
  ~TestDoc() override { UnregisterDocument(this); }
  std::vector<IViewSeries*> othersClosing;
  void OnOtherSeriesClosing(IViewSeries* s) override { othersClosing.push_back(s); }
};

class RoleShell final : public IViewsAppShell {
 public:
  std::wstring GetStudyRoleText(const void*) override { return role; }
  bool IsAutoScrollOnLaunch() override { return autoScroll; }
  void AnnounceStudyKey(const std::wstring& key) override { announced.push_back(key); }
  std::wstring role;
  bool autoScroll = false;
  std::vector<std::wstring> announced;
};

class Zor2DocTest : public ::testing::Test {
 protected:
  // The shell is a member of the fixture, so TearDown has to clear the global pointer before the
  // fixture and its shell are destroyed.
  void SetUp() override { SetViewsAppShell(&shell); }
  void TearDown() override { SetViewsAppShell(nullptr); }
  RoleShell shell;
  FakeStudy study;
};

TEST_F(Zor2DocTest, NewDocumentShowsTwoTilesAndNeverComesFromTheFrameworkPaths) {
  FakeSeries empty(&study, 0);
  TestDoc doc;
  int c = 0, r = 0;
  doc.GetTiling(c, r);
  EXPECT_EQ(c, 2);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(doc.GetPage(), 0);
  EXPECT_EQ(doc.GetPageCount(), 0);
  EXPECT_FALSE(doc.OnNewDocument());
  EXPECT_FALSE(doc.OnOpenDocument(L"x.dcm"));
  EXPECT_FALSE(doc.SetPage(1, true, false));  // no series
  EXPECT_EQ(doc.GetImage(0), nullptr);
  EXPECT_TRUE(doc.CanClose());
  EXPECT_EQ(doc.GetReservedValue(), -1);

  // An empty series gives the same page 0 and page count 0 as no series, so callers cannot take a
  // count of at least one for granted.
  doc.PrepareSequence(&empty);
  EXPECT_EQ(doc.GetPage(), 0);
  EXPECT_EQ(doc.GetPageCount(), 0);
}

TEST_F(Zor2DocTest, PagesClampWrapAndKeepTheFirstImageAcrossTilings) {
  FakeSeries ten(&study, 10);
  ten.layout.columns = 2;
  ten.layout.rows = 2;
  TestDoc doc;
  doc.PrepareSequence(&ten);
  ASSERT_TRUE(doc.AttachSequence(&ten));
  // Ten images at 2 x 2 fill pages of 4, 4 and 2, so the valid pages are 0 to 2.
  EXPECT_EQ(doc.GetPageCount(), 3);
  // Requests are clamped to 0..2: 7 ends on page 2 and -1 on page 0. The result tells whether
  // anything changed, so repeating a request for the current page answers false.
  struct Step {
    int request;
    bool changed;
    int page;
  } steps[] = {{7, true, 2}, {-1, true, 0}, {0, false, 0}, {1, true, 1}, {1, false, 1}};
  for (const Step& s : steps) {
    EXPECT_EQ(doc.SetPage(s.request, true, false), s.changed) << s.request;
    EXPECT_EQ(doc.GetPage(), s.page) << s.request;
  }
  // Page 1 is already current and the last step answered false for it; after the reset the same
  // request answers true.
  doc.ResetPage();
  EXPECT_TRUE(doc.SetPage(1, true, false));  // a pending refresh runs once
  // The argument is a direction. On page 1 of 0..2 there is room both ways, so neither direction
  // is at its end; one step forward reaches page 2 and the forward answer turns true.
  EXPECT_TRUE(doc.IsAtEnd(-1) == false && doc.IsAtEnd(1) == false && !doc.IsAtEnd(0));
  EXPECT_TRUE(doc.ScrollPages(1));
  EXPECT_TRUE(doc.IsAtEnd(1));
  // Page 2 starts at image 2 * 4 = 8, so tile 1 holds image 9 and tile 2 would need image 10,
  // which does not exist.
  EXPECT_EQ(doc.GetImageInTile(1), ten.GetImage(9));
  EXPECT_EQ(doc.GetImageInTile(2), nullptr);
  // The argument is a tile of the current page, while the result and the series' current image are
  // indexes into the whole series.
  EXPECT_EQ(doc.SetActiveImage(1), 9);
  EXPECT_EQ(ten.current, 9);

  // Page 4 of 1 x 1 becomes page 1 of 2 x 2: image 4 stays on screen.
  EXPECT_TRUE(doc.SetTiling(1, 1));
  EXPECT_TRUE(doc.SetPage(4, true, false));
  EXPECT_TRUE(doc.SetTiling(2, 2));
  EXPECT_EQ(doc.GetPage(), 1);
  EXPECT_FALSE(doc.SetTiling(2, 2));

  // The image types switch paging from clamping to wrapping. Six images at two per page make pages
  // 0 to 2, so page 3 comes round to 0 and page -1 to 2.
  FakeSeries mip(&study, 6);
  mip.Image(0)->types = {L"Vantor RECONSTRUCTION", L"Vantor ROTATING MIP"};
  TestDoc rotating;
  rotating.AttachSequence(&mip);
  rotating.SetTiling(2, 1);
  EXPECT_TRUE(rotating.SetPage(3, true, false));
  EXPECT_EQ(rotating.GetPage(), 0);
  EXPECT_TRUE(rotating.SetPage(-1, true, false));
  EXPECT_EQ(rotating.GetPage(), 2);
}

TEST_F(Zor2DocTest, PagesTellTheCacheTheShownImagesAndTheDirection) {
  FakeSeries series(&study, 7);
  series.layout.columns = 3;
  TestDoc doc;
  doc.PrepareSequence(&series);
  EXPECT_EQ(series.visibleFirst, 0);
  EXPECT_EQ(series.visibleLast, 2);
  doc.SetPage(1, true, false);
  // The direction compares the new page with the previous one: 1 for one page forward, 2 for one
  // page back, and 0 when the step is larger, as from page 0 to page 2 below.
  EXPECT_EQ(series.visibleDirection, 1);
  EXPECT_EQ(series.visibleFirst, 3);
  doc.SetPage(2, true, false);
  EXPECT_EQ(series.visibleFirst, 6);
  EXPECT_EQ(series.visibleLast, 6);  // the series ends first
  doc.SetPage(1, true, false);
  EXPECT_EQ(series.visibleDirection, 2);
  doc.SetPage(0, true, false);
  doc.SetPage(2, true, false);
  EXPECT_EQ(series.visibleDirection, 0);  // a jump

  doc.AttachSequence(&series);
  doc.SetSeriesCacheVisible(true);
  EXPECT_EQ(series.GetCacheState(), EICS_VISIBLE);
  // Flags the document did not set itself are added here, to show that hiding the series clears
  // the whole state and not just the visible flag.
  series.SetCacheState(EICS_ACTIVE | EICS_FOR_CINE, true);
  doc.SetSeriesCacheVisible(false);
  EXPECT_EQ(series.GetCacheState(), 0);  // every flag goes
}

TEST_F(Zor2DocTest, StartPageFollowsTheHangingProtocolSetting) {
  FakeSeries series(&study, 9);
  series.layout.columns = 1;
  series.layout.startPage = 4;
  for (int i = 0; i < 3; ++i) series.Image(i)->types = {L"LOCALIZER"};
  // With one image per page, page and image index agree. Setting 2 skips the three localizers to
  // image 3, setting 3 lands on image 4, the middle of 0 to 8, and setting 0 takes the layout's
  // start page, also 4. Settings 1 and 7 start at page 0.
  struct Case {
    int setting;
    int page;
  } cases[] = {{0, 4}, {2, 3}, {3, 4}, {1, 0}, {7, 0}};
  for (const Case& c : cases) {
    study.startSetting = c.setting;
    TestDoc doc;
    doc.PrepareSequence(&series);
    EXPECT_EQ(doc.GetPage(), c.page) << c.setting;
  }
  // The settings name images; the start page is the page that shows them (2 per page here).
  series.layout.columns = 2;
  // Two images per page separate image from page: image 3 is on page 3 / 2 = 1 and image 4 on page
  // 4 / 2 = 2.
  struct Paged {
    int setting;
    int page;
  } paged[] = {{2, 1}, {3, 2}};
  for (const Paged& c : paged) {
    study.startSetting = c.setting;
    TestDoc doc;
    doc.PrepareSequence(&series);
    EXPECT_EQ(doc.GetPage(), c.page) << c.setting;
    // Image numbers count from 1. Page 1 begins with image index 2, number 3, so the start image 3
    // sits in the second tile: pages stay aligned to the tiling instead of beginning at the start
    // image.
    EXPECT_EQ(doc.GetImageInTile(0)->GetImageNumber(), c.page * 2 + 1);
  }
  series.layout.columns = 1;
  for (int i = 0; i < 9; ++i) series.Image(i)->types = {L"LOCALIZER"};
  study.startSetting = 2;
  TestDoc allLocalizers;
  allLocalizers.PrepareSequence(&series);
  EXPECT_EQ(allLocalizers.GetPage(), 4);  // the layout data's page
}

TEST_F(Zor2DocTest, TitlesFromTheSeriesOrTheStudyRole) {
  FakeSeries series(&study, 3);
  TestDoc doc;
  doc.AttachSequence(&series);
  EXPECT_EQ(doc.GetTitle(), L"CT Head p0");
  doc.DetachSequence();

  // The second part is added only when it has text, and an empty role gives an empty title even
  // when that text is present.
  struct Case {
    const wchar_t* role;
    const wchar_t* zavazuion;
    const wchar_t* title;
  } cases[] = {{L"Primary", L"A123", L"Primary ( Acc: A123 )"},
               {L"Comparison", L"", L"Comparison"},
               {L"", L"A9", L""}};
  for (const Case& c : cases) {
    FakeSeries s(&study, 0);
    TestDoc d;
    d.AttachSequence(&s);
    shell.role = c.role;
    study.zavazuion = c.zavazuion;
    // The series is given up, the study stays: the title is the study's role.
    d.CloseSequence();
    ASSERT_EQ(d.GetSequence(), nullptr);
    ASSERT_EQ(d.GetStudyEnvelope(), &study);
    d.UpdateTitle();
    EXPECT_EQ(d.GetTitle(), c.title);
  }
}

TEST_F(Zor2DocTest, AttachRegistersWithEveryImageAndTakesTheAutoScrollPreference) {
  // Set before the attach, because that is when the document takes the preference. A later change
  // in the shell does not reach it; it only makes IsScrollModePreferenceCurrent answer false.
  shell.autoScroll = true;
  FakeSeries series(&study, 4);
  TestDoc doc;
  ASSERT_TRUE(doc.AttachSequence(&series));
  EXPECT_EQ(series.document, &doc);
  EXPECT_EQ(doc.GetStudyEnvelope(), &study);
  EXPECT_TRUE(doc.GetScrollMode());
  EXPECT_TRUE(doc.IsScrollModePreferenceCurrent());
  shell.autoScroll = false;
  EXPECT_FALSE(doc.IsScrollModePreferenceCurrent());
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(series.Image(i)->slice.HasNotifier(&doc));
  doc.DetachSequence();
  // The slices hold the document as a notifier, so a detach must remove it from each one;
  // otherwise a later slice refresh would call a document that may be gone.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(series.Image(i)->slice.HasNotifier(&doc));
  EXPECT_EQ(series.document, nullptr);
  EXPECT_EQ(doc.GetSequence(), nullptr);
}

TEST_F(Zor2DocTest, ClosingDeletesACopyButNeverAStudySeries) {
  std::atomic<int> deletions{0};
  FakeSeries source(&study, 4, 256, 256, &deletions);
  {
    // The document gets its own scope because a series it owns is deleted with the document, not
    // by the close; the counter is conclusive only after the block.
    TestDoc doc;
    doc.AttachSequence(&source);
    doc.OnCloseDocument();
    EXPECT_TRUE(doc.IsClosing());
    EXPECT_EQ(source.document, nullptr);
  }
  EXPECT_EQ(deletions, 0);
  EXPECT_GE(source.layoutWrites, 0);

  {
    // The copy is on the heap because its document takes ownership and deletes it. The study's own
    // series stays on the stack and must never be deleted by a document.
    auto* copy = new FakeSeries(&study, 4, 256, 256, &deletions);
    copy->copyMarker = 1;
    copy->source = &source;
    TestDoc sourceDoc, copyDoc, other;
    sourceDoc.AttachSequence(&source);
    copyDoc.AttachSequence(copy);
    std::vector<CZor2Doc*> found;
    // Either document of the pair finds both, with the source first, whichever one is asked.
    EXPECT_EQ(copyDoc.CollectSeriesDocuments(found), 2);
    EXPECT_EQ(found, (std::vector<CZor2Doc*>{&sourceDoc, &copyDoc}));
    EXPECT_EQ(sourceDoc.CollectSeriesDocuments(found), 2);
    EXPECT_EQ(found[0], &sourceDoc);
    EXPECT_EQ(copyDoc.FindSourceDocument(), &sourceDoc);
    EXPECT_EQ(sourceDoc.FindSourceDocument(), &sourceDoc);
    // Dependence runs one way: the source has a copy hanging on it, while the copy has nothing.
    EXPECT_TRUE(sourceDoc.HasDependentSeries());
    EXPECT_FALSE(copyDoc.HasDependentSeries());
    copyDoc.OnCloseDocument();
    // The other document shows no series at all and is still told, since the notice goes to
    // registered documents. It arrives while the copy is still alive.
    EXPECT_EQ(other.othersClosing, std::vector<IViewSeries*>{copy});
    EXPECT_EQ(study.closedRecords, 0);  // a copy is not a closed study
    EXPECT_FALSE(copy->Image(0)->slice.HasNotifier(&copyDoc));
    EXPECT_EQ(deletions, 0);  // until the document goes
  }
  EXPECT_EQ(deletions, 1);

  // A PET/CT reconstructed localizer goes back to the study.
  study.petCt = true;
  // This series is marked as a copy but lives on the stack. The study takes it back, so the
  // document must not delete it and the counter stays at 1.
  FakeSeries localizer(&study, 2, 256, 256, &deletions);
  localizer.copyMarker = 1;
  localizer.Image(0)->types = {L"Vantor RECONSTRUCTION", L"Vantor LOCALIZER"};
  {
    TestDoc doc;
    doc.AttachSequence(&localizer);
    doc.OnCloseDocument();
  }
  EXPECT_EQ(study.takenBack, std::vector<IViewSeries*>{&localizer});
  EXPECT_EQ(deletions, 1);

  // A forced close of a study series records the study and keeps the series alive.
  study.petCt = false;
  {
    TestDoc doc;
    doc.AttachSequence(&source);
    doc.ForceClose();
  }
  // Closing the same series with OnCloseDocument earlier left this count at 0; the forced close is
  // what records the study and announces its key.
  EXPECT_EQ(study.closedRecords, 1);
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(shell.announced.back(), L"1.2.3");
}

TEST_F(Zor2DocTest, PinnedSeriesCannotClose) {
  FakeSeries series(&study, 1);
  series.pinned = true;
  TestDoc doc;
  doc.AttachSequence(&series);
  EXPECT_FALSE(doc.CanClose());
}

TEST(Zor2DocModel, TheAbstractOperationsReportAPureCall) {
  CZorDocumentModel model;
  // Both start at 1, so a call that left its outputs untouched would give a sum of 2.
  int c = 1, r = 1;
  model.GetTiling(c, r);
  EXPECT_EQ(c + r, 0);
  EXPECT_FALSE(model.SetPage(1, true, false));
}

}  // namespace

namespace {

using namespace viewstest;

// A window procedure is a plain function without access to the test's locals, so the received
// notices are kept here and cleared before use.
std::vector<plat::ui::win::WPARAM> g_ready;

plat::ui::win::LRESULT ReadyProc(plat::ui::Hwnd h, plat::ui::win::UINT msg,
                                 plat::ui::win::WPARAM wp, plat::ui::win::LPARAM lp) {
  if (msg == CZor2Doc::WM_FIRST_IMAGE_READY) g_ready.push_back(wp);
  return plat::ui::DefWindowProc(h, msg, wp, lp);
}

class ReadyShell final : public IViewsAppShell {
 public:
  plat::ui::Hwnd GetMainFrameWindow() override { return frame; }
  plat::ui::Hwnd frame{};
};

// Forwards images, study, document and layout to the inner series, which it does not own, but lets
// the test set the loaded count directly. The cache calls do nothing, so they cannot affect the
// result.
class CountingSeries final : public IViewSeries {
 public:
  explicit CountingSeries(FakeSeries* inner) : inner_(inner) {}
  int GetImageCount() override { return inner_->GetImageCount(); }
  IViewImage* GetImage(int i) override { return inner_->GetImage(i); }
  IViewStudy* GetStudy() override { return inner_->GetStudy(); }
  void SetDocument(CZor2Doc* d) override { inner_->SetDocument(d); }
  SViewLayoutData GetLayoutData() override { return inner_->GetLayoutData(); }
  void SetLayoutData(const SViewLayoutData& d) override { inner_->SetLayoutData(d); }
  std::wstring GetTitle(int p) override { return inner_->GetTitle(p); }
  bool HasCacheEntry() override { return false; }
  int GetCacheState() override { return 0; }
  void SetCacheState(int, bool) override {}
  void ClearCacheState() override {}
  void SetVisibleImages(int, int, int) override {}
  int CountLoaded() override { return loaded; }
  int loaded = 0;

 private:
  FakeSeries* inner_;
};

TEST(Zor2DocNotices, TheFirstReadyImageOfASeriesReachesTheMainFrame) {
  Headless();
  // A window class name can be registered only once per process, so the static keeps a repeated
  // run of this test from failing.
  static const bool registered = [] {
    plat::ui::win::WNDCLASS wc{};
    wc.lpfnWndProc = &ReadyProc;
    wc.lpszClassName = L"Zor2DocReadyFrame";
    return plat::ui::RegisterClass(&wc) != 0;
  }();
  ASSERT_TRUE(registered);
  ReadyShell shell;
  shell.frame = plat::ui::CreateWindowEx(0, L"Zor2DocReadyFrame", L"", plat::ui::win::WS_POPUP, 0,
                                         0, 10, 10, {}, 0, nullptr, nullptr);
  SetViewsAppShell(&shell);
  g_ready.clear();
  FakeStudy study;
  FakeSeries inner(&study, 3);
  CountingSeries series(&inner);
  CZor2Doc doc;
  doc.m_bAutoDelete = plat::ui::win::FALSE;
  doc.AttachSequence(&series);
  // The refresh comes from another thread, as from a loader. The join finishes before the loaded
  // count is changed below, so the plain int is never touched by two threads at once.
  std::thread loader([&] { doc.OnSliceRefreshed(&inner.Image(0)->slice); });
  loader.join();
  series.loaded = 2;  // more than one loaded: no notice
  doc.OnSliceRefreshed(&inner.Image(1)->slice);
  // The notice waits in this thread's queue, so the window procedure sees it only once the queue
  // is pumped.
  plat::ui::testkit::PumpPending();
  // Exactly one notice is expected, and its WPARAM carries the document's address so the frame can
  // tell which document it concerns.
  EXPECT_EQ(g_ready, std::vector<plat::ui::win::WPARAM>{reinterpret_cast<plat::ui::win::WPARAM>(
                         static_cast<CZor2Doc*>(&doc))});
  doc.DetachSequence();
  SetViewsAppShell(nullptr);
  plat::ui::DestroyWindow(shell.frame);
}

}  // namespace

namespace {

using namespace viewstest;

TEST(Zor2DocStudy, StudyImagesFirstImageFitAndPositions) {
  FakeStudy study;
  FakeSeries a(&study, 3), b(&study, 2);
  CZor2Doc doc;
  doc.m_bAutoDelete = plat::ui::win::FALSE;
  EXPECT_EQ(doc.ForEachStudyImage([](IViewImage*, void*) { return true; }, nullptr), 0);
  doc.AttachSequence(&a);
  // Only the first series is attached, yet the walk covers the whole study: 3 + 2 = 5 images.
  EXPECT_EQ(doc.ForEachStudyImage([](IViewImage*, void*) { return true; }, nullptr), 5);
  EXPECT_EQ(doc.ForEachStudyImage(nullptr, nullptr), 0);
  int seen = 0;
  // Stops at the first false answer of a series.
  const int answered = doc.ForEachStudyImage(
      [](IViewImage*, void* user) { return ++*static_cast<int*>(user) != 2; }, &seen);
  // The callback sees two images but only the first is answered true, so 1 is counted. As seen
  // stays at 2, the second series is not entered either.
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(seen, 2);
  EXPECT_TRUE(doc.IsFirstImageFit());
  // Only image 0 decides the answer; a series without images, or no series, counts as not fitting.
  a.Image(0)->fit = false;
  EXPECT_FALSE(doc.IsFirstImageFit());
  FakeSeries empty(&study, 0);
  EXPECT_FALSE(CZor2Doc::GetSeriesImageFlag(&empty));
  EXPECT_FALSE(CZor2Doc::GetSeriesImageFlag(nullptr));
  EXPECT_DOUBLE_EQ(doc.GetImagePosition(a.GetImage(1)), 5.0);
  EXPECT_DOUBLE_EQ(doc.GetImagePosition(nullptr), 0.0);
  doc.DetachSequence();
}

}  // namespace

namespace {

// Counts the view refreshes the dispatch's tail asks for.
class EventDoc : public TestDoc {
 public:
  void UpdateVisibleViews(plat::ui::Object*, int, CBaseMsg*) override { ++refreshes; }
  // The comma counts the call and then answers true, meaning the event was handled.
  bool OnSynchronizeEvent(const CSynchonizeEvent&) override { return ++followed, true; }
  int refreshes = 0;
  int followed = 0;
};

TEST_F(Zor2DocTest, EventsReachTheirHandlersAndThenTheViews) {
  FakeSeries ten(&study, 10);
  EventDoc doc;
  doc.AttachSequence(&ten);
  doc.SetTiling(1, 1);

  CPageLayoutEvent layout(2, 2);
  doc.OnAppMessage(nullptr, 0, &layout);
  int c = 0, r = 0;
  doc.GetTiling(c, r);
  // Packs both numbers into one check: 2 columns and 2 rows give 22.
  EXPECT_EQ(c * 10 + r, 22);

  // Absolute and relative page moves, with the at-end and refused marks.
  struct Case {
    bool absolute;
    int value;
    int page;
    bool atEnd, refused;
  } cases[] = {{true, 2, 2, false, false}, {false, -1, 1, false, false},
               {false, 5, 2, true, false}, {true, 2, 2, false, true}};
  for (const Case& k : cases) {
    CPageScrollEvent event(k.value);
    event.m_absolute = k.absolute;
    doc.OnAppMessage(nullptr, 0, &event);
    EXPECT_EQ(doc.GetPage(), k.page) << k.value;
    EXPECT_EQ(event.m_boundaryResult, k.atEnd) << k.value;
    EXPECT_EQ(event.m_notMoved, k.refused) << k.value;
  }
  // The move goes from page 2 to page 0, so the value counts pages: two images back from image 8
  // would only reach image 6, on page 1.
  CImageScrollEvent back(-2);
  doc.OnAppMessage(nullptr, 0, &back);
  EXPECT_EQ(doc.GetPage(), 0);

  CLinkUnlinkEvent link(true, false);
  doc.OnAppMessage(nullptr, 0, &link);
  EXPECT_TRUE(doc.IsSynchronised());
  CLinkUnlinkEvent caption(false, true);  // refresh only: the state stays
  doc.OnAppMessage(nullptr, 0, &caption);
  EXPECT_TRUE(doc.IsSynchronised());

  CSynchonizeEvent sync(ten.GetImage(3));
  doc.OnAppMessage(nullptr, 0, &sync);
  EXPECT_EQ(doc.followed, 1);
  // One layout event, four page scrolls, one image scroll, two link events and one synchronise
  // event make 9, so even the refused scroll refreshes the views.
  const int refreshed = doc.refreshes;
  EXPECT_EQ(refreshed, 9);  // every event above, then the views

  // A closing document hears nothing.
  doc.OnCloseDocument();
  CPageScrollEvent late(1);
  doc.OnAppMessage(nullptr, 0, &late);
  EXPECT_EQ(doc.refreshes, refreshed);
  EXPECT_EQ(doc.followed, 1);
}

}  // namespace
