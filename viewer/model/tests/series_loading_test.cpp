// Loading a series from its control data: image counts, envelopes and their indexes,
// placeholders replaced as images arrive, completeness, the representative frame, the
// load-by-location order and clones.
#include <gtest/gtest.h>

#include "viewer/foundation/control_file.h"
#include "viewer/model/application_face.h"
#include "viewer/model/series_services.h"
#include "viewer/model/slice.h"
#include "viewer/model/series_local.h"
#include "viewer/model/tests/series_test_support.h"
#include "platform/base/text.h"
#include "viewer/model/geometry.h"
#include <set>

using namespace series_test;

namespace {

// Builds one image section of the control text. The image index counts from 0 but the section
// header from 1, so image 0 becomes [IMAGE#1#1] with the Image ID 1.2.3.0. The orientation puts
// the slice normal along z, so z alone places the slice. Lines in extra join the same section and
// must end with a line break, or the next header would run on from them.
std::wstring Section(int image, double z, const std::wstring& extra = L"") {
  return L"[IMAGE#1#" + std::to_wstring(image + 1) + L"]\nRows=8\nColumns=8\nBits Allocated=16\n" +
         L"Bits Stored=16\nImage ID=1.2.3." + std::to_wstring(image) + L"\n" +
         L"Pixel Spacing=1\\1\nImage Orientation (Patient)=1\\0\\0\\0\\1\\0\n" +
         L"Image Position Patient=0\\0\\" + std::to_wstring(z) + L"\nSlice Thickness=2\n" + extra;
}

// Holds the parsed control data and the study that a record points to. The record keeps plain
// pointers to both, so the fixture must outlive the series loaded from it; the tests declare it
// first, and it is then destroyed last.
struct SFixture {
  explicit SFixture(const std::wstring& text) { control.LoadControlStream(text, false); }
  SSeriesCreationRecord Record(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> values) {
    SSeriesCreationRecord r;
    r.hasKeyValues = true;
    for (const auto& [k, v] : values) r.keyValues[k] = v;
    r.controlData = &control;
    r.owner = &study;
    return r;
  }
  CBasicConfigFileLoader control;
  CTestStudy study;
};

// An application that answers no to each question. Installing it matters more than its answers:
// without an application object a series counts as complete at once, so the completeness rules
// could not be seen.
class CTestApplication : public CMainApplicationFunctionality {
 public:
  bool IsAutoFetchMode() override { return false; }
  bool IsNoEditMode() override { return false; }
  CStudyModel* GetPrimaryStudy() override { return nullptr; }
  void AddStackMessage(const SStackMessage&) override {}
  bool GetStudyOpenShownOnce() override { return false; }
  void SetStudyOpenShownOnce(bool) override {}
  bool IsShowStudyOpenOncePerPatient() override { return false; }
  void ExitApplication(int) override {}
};

// Shared by the tests below, so each one that sets it has to clear it before it ends.
std::atomic<bool> g_startupRunning{false};
// Says yes only for the id 1.2.3, and only while the flag is set. It is a plain function without
// captures, so its state has to be global.
bool StartupRunning(const std::wstring& id) { return g_startupRunning && id == L"1.2.3"; }

TEST(SeriesLoading, TheImageCountComesFromTheRecord) {
  std::wstring text;
  for (int i = 0; i < 12; ++i) text += Section(i, i * 2.0);
  struct Case {
    std::vector<std::pair<const wchar_t*, const wchar_t*>> values;
    int count;
  };
  // A positive FRAMES_COUNT wins over Number of Image, so 3 beats 12, while 0 falls back to the
  // 12. With no count, or a negative one, the load fails and the series stays empty.
  const Case cases[] = {
      {{{L"FRAMES_COUNT", L"0"}, {L"Number of Image", L"12"}}, 12},
      {{{L"FRAMES_COUNT", L"3"}, {L"Number of Image", L"12"}}, 3},
      {{}, 0},
      {{{L"FRAMES_COUNT", L"2000000"}}, 0},  // refused, nothing allocated
      {{{L"Number of Image", L"-4"}}, 0},
  };
  for (const Case& c : cases) {
    SFixture f(text);
    SSeriesCreationRecord r;
    r.hasKeyValues = true;
    for (const auto& [k, v] : c.values) r.keyValues[k] = v;
    r.controlData = &f.control;
    r.owner = &f.study;
    CSequence s;
    EXPECT_EQ(s.Load(r), c.count > 0);
    EXPECT_EQ(s.GetCount(), c.count);
    EXPECT_EQ(s.IsLoaded(), c.count > 0);
  }
  // Without an owning study envelope nothing is read.
  SFixture f(text);
  SSeriesCreationRecord r = f.Record({{L"Number of Image", L"12"}});
  r.owner = nullptr;
  CSequence s;
  EXPECT_FALSE(s.Load(r));
}

TEST(SeriesLoading, EnvelopesIndexesAndPlaceholders) {
  // Images 0 and 2 have no section yet: they are placeholders until they arrive.
  SFixture f(Section(1, 2) + Section(3, 6, L"Modality=CT\n"));
  CSequence s;
  ASSERT_TRUE(s.Load(f.Record({{L"Number of Image", L"4"}, {L"Modality", L"PT"}, {L"Series Date", L"2024-03-05"}})));
  ASSERT_EQ(s.GetCount(), 4);
  // The code for PT from the record; the CT in image 3's section does not change it.
  EXPECT_EQ(s.GetModalityCode(), 6);
  DateValue date;
  EXPECT_TRUE(s.GetSeriesDate(date));
  // The record gives a date but no time, and the two are answered separately.
  EXPECT_FALSE(s.GetSeriesTime(date));
  EXPECT_TRUE(s.GetEnvelopeAt(0)->IsEmptyPlaceholder());
  EXPECT_TRUE(s.GetEnvelopeAt(2)->IsEmptyPlaceholder());
  EXPECT_EQ(s.FindImageByUid(L"1.2.3.1"), s.GetEnvelopeAt(1)->GetImage());
  // The sections give no separate key, and the Image ID finds the envelope here.
  EXPECT_EQ(s.FindImageByKey(L"1.2.3.3"), s.GetEnvelopeAt(3));
  // Images 1 and 3 had their sections but still count: only ReplaceImage lowers this number, not
  // the load.
  EXPECT_EQ(s.GetUnreplacedImageCount(), 4);

  // A presentation state waits for its image and is applied once.
  CImagePresentationState state;
  state.zoom = 3;
  // Image 0 is still a placeholder, so the state is stored under the UID that the image will
  // bring.
  s.AddPresentationState(L"1.2.3.0", state);
  s.AddPresentationState(L"", state);
  EXPECT_NE(s.FindPresentationState(L"1.2.3.0"), nullptr);
  // The control data must be loaded again before the replacement, because ReplaceImage(0) needs a
  // section that was not there before.
  f.control.LoadControlStream(Section(0, 0) + Section(1, 2) + Section(2, 4) + Section(3, 6), false);
  CImageEnvelope* arrived = s.ReplaceImage(0, false);
  ASSERT_NE(arrived, nullptr);
  EXPECT_EQ(s.GetEnvelopeAt(0), arrived);
  EXPECT_EQ(arrived->GetZoom(), 3);
  // The state is gone once applied, so it cannot be applied to the same image a second time.
  EXPECT_EQ(s.FindPresentationState(L"1.2.3.0"), nullptr);
  EXPECT_EQ(s.FindImageByKey(L"1.2.3.0"), arrived);
  // A later frame of the first image's extent takes its zoom and pan.
  CImageEnvelope* second = s.ReplaceImage(2, false);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetZoom(), 3);
  EXPECT_EQ(s.GetReplacedCount(), 2);
  EXPECT_EQ(s.GetUnreplacedImageCount(), 2);
  // An index past the four images gives null.
  EXPECT_EQ(s.ReplaceImage(9, false), nullptr);
}

TEST(SeriesLoading, CompleteOnlyWhenEveryPlaceholderWasReplaced) {
  CTestApplication app;
  // The previous application is kept and put back at the end, so the other tests still run without
  // this one.
  CMainApplicationFunctionality* previous = SetMainApplication(&app);
  SetStartupRequestTest(&StartupRunning);
  {
    std::wstring text;
    for (int i = 0; i < 10; ++i) text += Section(i, i * 2.0);
    SFixture f(text);
    CSequence s;
    // With an application installed an empty series is not complete, whereas without one it is.
    EXPECT_FALSE(s.IsComplete());  // empty
    ASSERT_TRUE(s.Load(f.Record({{L"Number of Image", L"10"}})));
    EXPECT_TRUE(s.IsComplete());  // no start-up request running
    g_startupRunning = true;
    for (int i = 0; i < 10; ++i) {
      // Checked before each replacement, so the series must still be incomplete when nine of the
      // ten are done.
      EXPECT_FALSE(s.IsComplete()) << i;
      ASSERT_NE(s.ReplaceImage(i, false), nullptr);
    }
    EXPECT_TRUE(s.IsComplete());
    // With all ten images replaced, a study without its info is enough to make the series
    // incomplete again.
    f.study.hasInfo = false;
    EXPECT_FALSE(s.IsComplete());
    g_startupRunning = false;
  }
  SetStartupRequestTest(nullptr);
  SetMainApplication(previous);
}

TEST(SeriesLoading, DocumentsNeedTheirViewPermission) {
  // The fourth part of the image type names the document kind; each doubled backslash in the
  // source is one in the text.
  const std::wstring docB = L"Image Type=ORIGINAL\\PRIMARY\\DI SCAN DOC\\DOC_B\n";
  const std::wstring docX = L"Image Type=ORIGINAL\\PRIMARY\\DI Scanned Document\\DOC_X\n";
  SFixture f(Section(0, 0) + Section(1, 2, docB) + Section(2, 4, docX));
  CSequence s;
  ASSERT_TRUE(s.Load(f.Record({{L"Number of Image", L"3"}})));
  EXPECT_EQ(s.GetCount(), 2);  // the DOC_B image is left out
  EXPECT_EQ(s.FindImageByUid(L"1.2.3.1"), nullptr);
  // Permissions are read while loading, so a new series is loaded after the change. The lower-case
  // name still matches DOC_B, and DOC_X loaded even without any permission.
  f.study.permissions = {L"doc_b_view"};
  CSequence allowed;
  ASSERT_TRUE(allowed.Load(f.Record({{L"Number of Image", L"3"}})));
  EXPECT_EQ(allowed.GetCount(), 3);
}

TEST(SeriesLoading, RepresentativeFrame) {
  struct Case {
    const wchar_t* lines;
    int frame;
  };
  // The stored number counts from 1 and the answer from 0, with -1 for none. So 5 of 5 gives 4,
  // while 6 of 5 and 0 are refused. Without NUMBER_OF_FRAMES no upper limit applies, and 3 gives
  // 2.
  const Case cases[] = {
      {L"Representative Frame Number=1\nNUMBER_OF_FRAMES=5\n", 0},
      {L"Representative Frame Number=5\nNUMBER_OF_FRAMES=5\n", 4},  // the last frame
      {L"Representative Frame Number=6\nNUMBER_OF_FRAMES=5\n", -1},
      {L"Representative Frame Number=0\n", -1},
      {L"Representative Frame Number=3\n", 2},
      {L"", -1},
  };
  for (const Case& c : cases) {
    SFixture f(Section(0, 0, c.lines));
    CSequence s;
    ASSERT_TRUE(s.Load(f.Record({{L"Number of Image", L"1"}})));
    EXPECT_EQ(s.GetRepresentativeFrame(), c.frame) << c.lines;
  }
}

TEST(SeriesLoading, LoadByLocationOrdersTheDisplay) {
  // The slices lie at z = 8, 2, 6 and 0, so sorting upwards by z gives the images 3, 1, 2, 0.
  SFixture f(Section(0, 8) + Section(1, 2) + Section(2, 6) + Section(3, 0));
  CSequence s;
  ASSERT_TRUE(s.Load(f.Record({{L"Number of Image", L"4"}})));
  CTestApplication app;
  CMainApplicationFunctionality* previous = SetMainApplication(&app);
  SetStartupRequestTest(&StartupRunning);
  g_startupRunning = true;  // not complete: the order is built
  s.SetLoadByLocation(true);
  EXPECT_TRUE(s.IsLoadByLocation());
  EXPECT_EQ(s.GetDisplayOrder(), (std::vector<int>{3, 1, 2, 0}));
  EXPECT_EQ(s.GetEnvelope(0), s.GetEnvelopeAt(3));
  // Switching off empties the order and leaves the storage order as it was, since only the display
  // order was ever changed.
  s.SetLoadByLocation(false);
  EXPECT_TRUE(s.GetDisplayOrder().empty());
  g_startupRunning = false;
  SetStartupRequestTest(nullptr);
  SetMainApplication(previous);
}

TEST(SeriesLoading, ClonesNumberThemselvesFromTheirSource) {
  SFixture f(Section(0, 0) + Section(1, 2));
  CSequence s;
  ASSERT_TRUE(s.Load(f.Record({{L"Number of Image", L"2"}})));
  s.SetDescription(L"Axial");
  s.GetEnvelopeAt(1)->SetZoom(2.5);
  std::unique_ptr<CSequence> a = s.Clone();
  // A clone of a clone. Its source is still s and not a, so both share one numbering.
  std::unique_ptr<CSequence> b = a->Clone();
  EXPECT_EQ(a->GetCount(), 2);
  EXPECT_EQ(a->GetEnvelopeAt(1)->GetZoom(), 2.5);
  EXPECT_EQ(a->GetDescription(), L"Axial");
  EXPECT_TRUE(a->IsClone());
  EXPECT_FALSE(a->IsNotClone());
  EXPECT_EQ(a->GetCloneIndex(), 1);
  EXPECT_EQ(b->GetCloneIndex(), 2);  // counted on the first source
  EXPECT_EQ(b->GetCloneSource(), &s);
  EXPECT_EQ(s.GetCloneSource(), &s);
  EXPECT_FALSE(s.IsClone());
  EXPECT_EQ(s.GetCloneCount(), 2);
  EXPECT_EQ(b->GetCopyNumber(), a->GetCopyNumber() + 1);
  // Each clone adds itself to the study, and destroying one below takes it out again. The study
  // therefore has to outlive the clones.
  EXPECT_EQ(f.study.added.size(), 2u);
  CSequence bare;
  EXPECT_EQ(bare.Clone()->GetCount(), 0);  // without a study envelope
  a.reset();
  EXPECT_EQ(f.study.removed.size(), 1u);
  // The same count changes nothing, a larger one fills up with placeholders and a smaller one cuts
  // frames off the end.
  s.SetImageCount(2);
  EXPECT_EQ(s.GetCount(), 2);
  s.SetImageCount(4);
  EXPECT_TRUE(s.GetEnvelopeAt(3)->IsEmptyPlaceholder());
  s.SetImageCount(1);
  EXPECT_EQ(s.GetCount(), 1);
}

}  // namespace

namespace {

TEST(SeriesLoading, TheSampleCtLoadsAsALocalStudy) {
  CLocalFolderStudy study;
  CSequence* s = study.LoadSeries(ListFolderFiles(plat::Utf8ToWide(std::string(ZOR_SAMPLES_DIR) + "/CTPHANTOM/S1")));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->GetCount(), 120);
  // Sets of the look-up results: 120 distinct entries in each show that no two slices share a UID
  // or a key.
  std::set<CImageModel*> byUid;
  std::set<CImageEnvelope*> byKey;
  for (int i = 0; i < s->GetCount(); ++i) {
    CImageEnvelope* e = s->GetEnvelopeAt(i);
    ASSERT_NE(e, nullptr);
    ASSERT_FALSE(e->GetUid().empty()) << i;
    EXPECT_EQ(s->FindImageByUid(e->GetUid()), e->GetImage()) << i;
    EXPECT_EQ(s->FindImageByKey(e->GetImageKey()), e) << i;
    byUid.insert(s->FindImageByUid(e->GetUid()));
    byKey.insert(s->FindImageByKey(e->GetImageKey()));
  }
  EXPECT_EQ(byUid.size(), 120u);
  EXPECT_EQ(byKey.size(), 120u);
  EXPECT_EQ(s->GetModalityCode(), 1);
  EXPECT_TRUE(s->AreImagesCollinear());
  EXPECT_EQ(s->GetDominantPlane(), PLANE_AXIAL);
  std::wstring message;
  EXPECT_TRUE(s->CanReformat(message)) << plat::WideToUtf8(message);

  // While a start-up request runs the series completes as its placeholders are replaced.
  CTestApplication app;
  CMainApplicationFunctionality* previous = SetMainApplication(&app);
  g_startupRunning = true;
  // The sample has its own id, so this test ignores the id. load() makes the lambda return bool;
  // returning the atomic itself would not compile, as it cannot be copied.
  SetStartupRequestTest([](const std::wstring&) { return g_startupRunning.load(); });
  EXPECT_FALSE(s->IsComplete());
  for (int i = 0; i < 120; ++i) ASSERT_NE(s->ReplaceImage(i, true), nullptr) << i;
  EXPECT_EQ(s->GetUnreplacedImageCount(), 0);
  EXPECT_TRUE(s->IsComplete());
  // The UID index must follow the replacement and answer the new envelope's image, not the one it
  // took over from.
  EXPECT_EQ(s->FindImageByUid(s->GetEnvelopeAt(7)->GetUid()), s->GetEnvelopeAt(7)->GetImage());
  g_startupRunning = false;
  SetStartupRequestTest(nullptr);
  SetMainApplication(previous);
}

}  // namespace
