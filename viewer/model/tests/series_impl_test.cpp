// The series frame list, its look-ups and display order, reset, memory trimming, layout data
// and readiness.
#include <gtest/gtest.h>

#include "viewer/model/display_scopes.h"
#include "viewer/model/series_services.h"
#include "viewer/model/study_envelope_model.h"
#include "viewer/model/tests/series_test_support.h"

using namespace series_test;

namespace {

// The fixed answers of a series with no frames: 0 for numbers, null for pointers, false for flags.
// The series is already registered at this point, so registration does not wait for a first frame.
TEST(SeriesFrames, AnEmptySeriesAnswersNeutralValues) {
  CTestSeries s;
  EXPECT_EQ(s.GetCount(), 0);
  EXPECT_EQ(s.GetEnvelope(0), nullptr);
  // The qualified name calls the version seen from CSequenceImpl directly, whatever a derived
  // class overrides.
  EXPECT_EQ(s.CSequenceImpl::GetModalityCode(), 0);
  EXPECT_FALSE(s.IsDocumentsReformatted());
  EXPECT_EQ(s.GetImage(0), nullptr);
  CImageEnvelope* out = nullptr;
  // S_OK does not mean that an envelope was found, since there is none here. The same call on a
  // series with five frames gives E_FAIL in the next test.
  EXPECT_EQ(s.FindEnvelopeByName(nullptr, &out), S_OK);
  EXPECT_EQ(s.FindImageByUid(L""), nullptr);
  EXPECT_TRUE(IsSequenceRegistered(&s));
}

TEST(SeriesFrames, DisplayOrderMapsDisplayToStorageIndexes) {
  CTestSeries s;
  std::vector<CBufferEnvelope*> frames;
  for (int i = 0; i < 5; ++i) frames.push_back(s.Add(Frame(4, 4, std::uint16_t(i * 10))));
  // Display position 0 is now storage index 4, position 1 is 0 and position 2 is 2. GetEnvelope
  // goes through this order, while GetEnvelopeAt takes the storage index directly, so frames 1 and
  // 3 stay reachable only by the latter.
  s.SetOrder({4, 0, 2});
  EXPECT_EQ(s.GetEnvelope(0), frames[4]);
  EXPECT_EQ(s.GetEnvelope(2), frames[2]);
  EXPECT_EQ(s.GetEnvelope(3), nullptr);  // beyond the display order
  EXPECT_EQ(s.GetEnvelopeAt(3), frames[3]);
  EXPECT_EQ(s.GetEnvelopeAt(-1), nullptr);
  EXPECT_EQ(s.GetEnvelopeAt(5), nullptr);
  CImageEnvelope* out = nullptr;
  EXPECT_EQ(s.FindEnvelopeByName(nullptr, &out), E_FAIL);
}

TEST(SeriesFrames, ResetDeletesEveryEnvelopeOnceAndKeepsTheRest) {
  // The counter is global and other tests raise it too, so only the difference from this start
  // value is compared.
  const int before = g_deletedEnvelopes;
  {
    CTestSeries s;
    CBufferEnvelope* shared = s.Add(Frame(2, 2, 0));
    s.Add(Frame(2, 2, 1));
    s.AddReplaced(shared);  // in both lists
    // release() gives up the unique_ptr's ownership, so from here the series has to delete this
    // envelope.
    s.AddReplaced(Frame(2, 2, 3).release());
    s.SetDescription(L"Chest");
    s.Reset();
    // The shared frame, the second frame and the replaced one make three. Deleting list by list
    // without spotting the shared pointer would free it twice.
    EXPECT_EQ(g_deletedEnvelopes - before, 3);
    EXPECT_EQ(s.GetCount(), 0);
    EXPECT_EQ(s.GetDescription(), L"Chest");  // survives reset
    // Added after the reset, so the destructor has exactly one envelope left to delete, which
    // makes the total four.
    s.Add(Frame(2, 2, 4));
  }
  EXPECT_EQ(g_deletedEnvelopes - before, 4);
}

TEST(SeriesFrames, UidAndKeyIndexesFollowTheList) {
  CTestSeries s;
  auto a = Frame(2, 2, 0);
  a->uid = L"1.1";
  a->key = L"KeyA";
  auto b = Frame(2, 2, 0);
  b->uid = L"1.2";
  b->key = L"KeyB";
  CBufferEnvelope* pa = s.Add(std::move(a));
  CBufferEnvelope* pb = s.Add(std::move(b));
  // The look-up by UID answers the image, the one by key answers the envelope that holds it.
  EXPECT_EQ(s.FindImageByUid(L"1.2"), pb->GetImage());
  EXPECT_EQ(s.FindImageByKey(L"keya"), pa);  // keys without case
  EXPECT_EQ(s.FindImageByKey(L""), nullptr);
  s.RemoveImages(0, 1);
  EXPECT_EQ(s.FindImageByUid(L"1.1"), nullptr);  // erased before deletion
  EXPECT_EQ(s.FindImageByKey(L"KeyA"), nullptr);
  EXPECT_EQ(s.GetCount(), 1);
}

TEST(SeriesFrames, RemovalRewritesTheDisplayOrder) {
  CTestSeries s;
  std::vector<CBufferEnvelope*> f;
  for (int i = 0; i < 5; ++i) {
    auto e = Frame(2, 2, 0);
    e->frameKey = L"F" + std::to_wstring(i);
    f.push_back(s.Add(std::move(e)));
  }
  s.SetOrder({0, 1, 2, 3, 4});
  // Taking out storage index 2 drops that entry from the order and moves the higher ones down by
  // one, so 3 and 4 become 2 and 3. Without the shift the last entry would point past the four
  // frames left.
  ASSERT_TRUE(s.RemoveImageEnvelope(f[2]));
  EXPECT_EQ(s.GetDisplayOrder(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(s.GetEnvelope(2), f[3]);
  // RemoveImages over a range drops it from the order too.
  s.RemoveImages(0, 2);
  // The storage now holds only f[3] and f[4], renumbered to 0 and 1.
  EXPECT_EQ(s.GetDisplayOrder(), (std::vector<int>{0, 1}));
  EXPECT_EQ(s.GetEnvelope(0), f[3]);
  // Ranges that do not fit are ignored.
  s.RemoveImages(-1, 1);
  s.RemoveImages(1, 0);
  s.RemoveImages(0, 3);
  EXPECT_EQ(s.GetCount(), 2);
  // Index 2 is past the end of a list of two, so nothing is swapped and f[3] stays first.
  EXPECT_EQ(s.SwapImages(0, 2), 2);
  EXPECT_EQ(s.GetEnvelopeAt(0), f[3]);
}

TEST(SeriesFrames, TrimMemoryKeepsAWindowAroundTheDisplayedFrame) {
  struct Case {
    int budgetMB;
    int frame;
    // The expected HasPixelData() of each frame by storage index. A negative budget acts like 0:
    // only the displayed frame keeps its pixels.
    std::vector<bool> kept;
  };
  // Frames of 100 x 100 x 2 bytes: 1 MB keeps 1000000 / 20000 / 2 = 25 frames each side.
  const Case cases[] = {
      {-5, 3, {false, false, false, true, false, false, false, false}},
      {0, 0, {true, false, false, false, false, false, false, false}},
      {1, 3, {true, true, true, true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    CTestSeries s;
    std::vector<CBufferEnvelope*> f;
    for (int i = 0; i < 8; ++i) f.push_back(s.Add(Frame(100, 100, 0)));
    s.TrimMemory(c.frame, c.budgetMB);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(f[i]->HasPixelData(), c.kept[i]) << c.budgetMB << " " << i;
  }
  CTestSeries s;
  for (int i = 0; i < 6; ++i) s.Add(Frame(10, 10, 0));
  // 10 x 10 pixels of 2 bytes each.
  EXPECT_EQ(s.GetFrameMemorySize(), 200);
  EXPECT_EQ(s.ReleaseOutside(4, 2), 6);
  // Three of the six frames still count as ready at level 1, so the 6 returned above is not the
  // number of frames kept.
  EXPECT_EQ(s.CountEnvelopesReady(1), 3);
}

TEST(SeriesLayout, OtherIndexesAnswerTheSharedDefault) {
  CTestSeries s;
  s.Add(Frame(200, 100, 0));
  SSeriesLayout record;
  record.title = L"own";
  s.SetLayoutData(record, 0);
  // Storing at index 1 makes no record of its own: indexes 1 and 2 still answer the same object,
  // told apart from index 0 by address.
  s.SetLayoutData(SSeriesLayout(), 1);
  EXPECT_EQ(s.GetLayoutDataRef(0).title, L"own");
  EXPECT_EQ(&s.GetLayoutDataRef(1), &s.GetLayoutDataRef(2));
  EXPECT_NE(&s.GetLayoutDataRef(1), &s.GetLayoutDataRef(0));
  // The 200 x 100 frame is scaled to the given width of 256: the zoom is 256 / 200 = 1.28 and the
  // height 100 x 1.28 = 128.
  s.RefitLayoutData(10, 20, 256, 0, 0, true);
  const SSeriesLayout& fitted = s.GetLayoutDataRef(0);
  EXPECT_EQ(fitted.width, 256);
  EXPECT_EQ(fitted.height, 128);
  EXPECT_DOUBLE_EQ(fitted.zoomX, 256.0 / 200.0);
  // Fitted once: a second fit changes nothing.
  s.FitLayoutData(0, 0, 64, 0, 0, true);
  EXPECT_EQ(s.GetLayoutDataRef(0).width, 256);
}

TEST(SeriesLayout, ThePresentationStateShapesTheLayoutRecord) {
  CTestSeries s;
  s.Add(Frame(4, 4, 0));
  SSeriesLayout out;
  // Index 1 has no layout data to hand out, unlike index 0 below.
  EXPECT_FALSE(s.GetLayoutData(out, 1));
  // A reference to the series' own state, so each change below takes effect in the next
  // GetLayoutData call.
  CSequencePresentationState& ps = s.PresentationState();
  ps.use = true;
  ps.zoom = 2.5;
  ps.viewRect = {0, 0, 500, 1000};
  ps.palette = SPalette(5, 50);
  ps.displayValues[1] = 9;
  ASSERT_TRUE(s.GetLayoutData(out, 0));
  EXPECT_EQ(out.data.m_zoomFactor, 2.5);
  EXPECT_TRUE(out.hasPalette);
  EXPECT_EQ(out.palette.GetHigh(), 50);
  EXPECT_FALSE(out.fullView);
  EXPECT_EQ(out.displayValues[1], 9);
  // Held: only the display values.
  ps.hold = true;
  ps.displayValues[1] = 4;
  // A fresh record, so a palette or view left from the first call cannot hide what a held state
  // leaves out.
  SSeriesLayout held;
  ASSERT_TRUE(s.GetLayoutData(held, 0));
  EXPECT_FALSE(held.hasPalette);
  EXPECT_TRUE(held.fullView);
  EXPECT_EQ(held.displayValues[1], 4);
  // A record that keeps its own view takes nothing.
  SSeriesLayout own;
  own.keepOwnView = true;
  s.SetLayoutData(own, 0);
  SSeriesLayout kept;
  ASSERT_TRUE(s.GetLayoutData(kept, 0));
  // The state still has 4 in this slot, but the record's own 0 comes back.
  EXPECT_EQ(kept.displayValues[1], 0);
  // The presentation reaches every envelope.
  CSequencePresentationState record;
  record.displayMode = 3;
  record.viewRect = {1, 2, 3, 4};
  s.SetPresentation(record);
  EXPECT_EQ(s.GetEnvelopeAt(0)->GetDisplayMode(), 3);
  EXPECT_EQ(s.GetEnvelopeAt(0)->GetViewRect(), (plat::ui::Rect{1, 2, 3, 4}));
}

TEST(SeriesReadiness, CompleteWithoutAnApplication) {
  CTestSeries s;
  EXPECT_TRUE(s.IsComplete());  // no application object is installed in the tests
  s.Add(Frame(2, 2, 0));
  // An envelope without pixels does not reach level 1, so one of the two images counts and both
  // all-frames tests fail.
  s.Add(std::make_unique<CBufferEnvelope>(2, 2, std::vector<std::uint16_t>{}, false));
  EXPECT_FALSE(s.AllImagesAtLevel(1));
  EXPECT_EQ(s.CountImagesAtLevel(1), 1);
  EXPECT_FALSE(s.AllEnvelopesReady(1));
}

TEST(StudyEnvelopeModel, HelpersOnAStudy) {
  // The image and series parts are cut off in whichever order they come.
  EXPECT_EQ(StudyRequestKey(L"study=1&image=2&series=3"), L"study=1");
  EXPECT_EQ(StudyRequestKey(L"study=1&series=3&image=2"), L"study=1");
  EXPECT_EQ(StudyRequestKey(L"study=1"), L"study=1");
  CTestStudy study;
  // A study without series counts as complete and loaded, and an empty list of wanted permissions
  // is always met.
  EXPECT_TRUE(study.AllSeriesComplete());
  EXPECT_TRUE(study.AllSeriesLoaded());
  EXPECT_TRUE(HasAllPermissions(study, {}));
  study.permissions = {L"DOC_B_View"};
  EXPECT_TRUE(HasPermission(study, L"doc_b_view"));
  // DOC_B_VIEW matches without regard to case, but one missing permission is enough to fail.
  EXPECT_FALSE(HasAllPermissions(study, {L"DOC_B_VIEW", L"DOC_A_View"}));
  EXPECT_EQ(EstimateSeriesMemory({}, true, true, true, false), 0);
  CTestSeries a;
  a.Add(Frame(10, 10, 0));
  a.Add(Frame(10, 10, 0));
  // T = 400, F = 2: 5000000 + 160, 2 x 4024 + 400 + 1000000, 2 x 4000.
  EXPECT_EQ(EstimateSeriesMemory({&a, nullptr}, true, true, true, false),
            5000160 + 1008448 + 8000);
  study.series = {&a};
  EXPECT_TRUE(study.AllSeriesLoaded());
  // One frame without pixels is enough to make the whole study not loaded.
  a.GetEnvelopeAt(0)->ReleasePixelMemory();
  EXPECT_FALSE(study.AllSeriesLoaded());
}

TEST(DisplayScopes, PushAndPopPerThread) {
  EXPECT_TRUE(SDisplayScope::Current()->m_applyPalettes);
  EXPECT_TRUE(SDisplayScope::Current()->m_loadWindowNames);
  {
    SDisplayScope off;
    off.m_applyPalettes = false;
    {
      // Passing true copies the values of the scope that is current, here the false set in off.
      // The default constructor starts from the defaults again, even when nested.
      SDisplayScope inherited(true);
      EXPECT_FALSE(inherited.m_applyPalettes);
      SDisplayScope fresh;
      EXPECT_TRUE(fresh.m_applyPalettes);
      EXPECT_EQ(SDisplayScope::Current(), &fresh);
    }
    EXPECT_EQ(SDisplayScope::Current(), &off);
  }
  EXPECT_TRUE(SDisplayScope::Current()->m_applyPalettes);
  EXPECT_EQ(SLayoutContextScope::Current()->m_layoutMode, 2);
  {
    SLayoutContextScope scope;
    scope.m_layoutMode = 0;
    // A detached scope copies the current values but is not pushed, so Current() still answers the
    // scope before it.
    SLayoutContextScope detached(true, true);
    EXPECT_EQ(detached.m_layoutMode, 0);
    EXPECT_EQ(SLayoutContextScope::Current(), &scope);
    EXPECT_NE(SLayoutContextScope::OwnerThreadId(), 0u);
  }
  EXPECT_EQ(SLayoutContextScope::Current()->m_layoutMode, 2);
}

}  // namespace
