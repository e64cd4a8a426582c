// Binding image envelopes to the images of a study file: FULL_INFO, the overlay sections,
// clones, the texts and the cross-reference list.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "viewer/foundation/control_file.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/dynamic_slice.h"
#include "viewer/model/graffity.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/image_model.h"
#include "viewer/model/overlay_layer.h"
#include "viewer/model/overlay_settings.h"
#include "viewer/model/sequence.h"
#include "viewer/model/slice.h"

namespace {

// Checks what an image envelope takes over when it is bound to one image of a study's control
// text: the image section, the series' key values and the overlay sections. The fixture parses
// text built by the section helpers, fills the series' creation record and hands out owner records
// that point at both, so Load has to run before a record is used for binding. Overlay descriptions
// end up in a test layer that a factory makes; the fixture sets that factory before its tests and
// clears it after them. The later tests need no control text and check clones' neighbours: plain
// values, lists, graphics and palettes.
std::wstring ImageSection(int series, int image, const std::wstring& extra = L"") {
  // Columns has no value here, which lets the FULL_INFO test see that such entries are left out.
  return L"[IMAGE#" + std::to_wstring(series) + L"#" + std::to_wstring(image) +
         L"]\nImage File=/data/im" + std::to_wstring(image) + L".dcm\nRows=8\nColumns=\n" +
         L"Bits Allocated=16\nBits Stored=12\nImage ID=1.2.840." + std::to_wstring(image) +
         L"\nPixel Spacing=0.5\\0.5\n" + extra;
}

// Image and overlay are the one-based numbers of the key: OverlaySection(1, 2, ...) writes
// [OVERLAY#1#1#2], which belongs to the image that Record(0) binds.
std::wstring OverlaySection(int image, int overlay, const std::wstring& body) {
  return L"[OVERLAY#1#" + std::to_wstring(image) + L"#" + std::to_wstring(overlay) + L"]\n" + body;
}

// The overlay layer as the volume data model's would take the descriptions.
class CTestOverlayLayer : public IOverlayLayer {
 public:
  // AddOverlay keeps the pointer without adding a reference, so the layer takes over the caller's
  // and gives it back here, once per section.
  ~CTestOverlayLayer() override {
    for (SImageOverlaySection* s : sections) s->Release();
  }
  // The code that fills the layer can hold this lock over many AddOverlay calls; Count takes the
  // same one and so waits for the filling to end.
  std::recursive_mutex& GetLock() override { return lock; }
  // Takes no lock itself; whoever adds while other threads read must hold GetLock().
  void AddOverlay(SImageOverlaySection* section) override {
    // Stretches the filling: 20 sections take at least 40 ms, time enough for a reader on another
    // thread to look in between.
    if (slowAdds) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    sections.push_back(section);
  }
  void SetOwner(const SImageOwnerRecord& record, CImageEnvelope* e) override {
    ownerImage = record.imageIndex;
    envelope = e;
  }
  void StartLoading(int kind) override { loadKind = kind; }
  int Count() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    return static_cast<int>(sections.size());
  }
  std::recursive_mutex lock;
  std::vector<SImageOverlaySection*> sections;
  int ownerImage = -1, loadKind = 0;
  CImageEnvelope* envelope = nullptr;
  // Shared by all test layers because the factory makes them during the binding, where a test
  // can't reach them beforehand. A test that sets it has to clear it, or later layers are slow
  // too.
  static inline std::atomic<bool> slowAdds{false};
};

// The envelope isn't needed here, as the layer is told about it through SetOwner.
std::unique_ptr<IOverlayLayer> MakeTestLayer(CImageEnvelope&) { return std::make_unique<CTestOverlayLayer>(); }

// Owns the control file and the series that the records point to. The envelopes are locals of the
// test bodies and so are destroyed before these members.
struct SBinding : ::testing::Test {
  void SetUp() override { SetOverlayLayerFactory(&MakeTestLayer); }
  void TearDown() override { SetOverlayLayerFactory(nullptr); }
  // A failed parse ends this helper but not the calling test. Series values are added key by key,
  // so a second Load in one test keeps those of the first.
  void Load(const std::wstring& text, std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> seriesValues = {}) {
    ASSERT_TRUE(control.LoadControlStream(text, false));
    SSeriesCreationRecord& r = series.General().CreationRecord();
    r.hasKeyValues = true;
    for (const auto& [k, v] : seriesValues) r.keyValues[k] = v;
    r.controlData = &control;
    r.info.seriesIndex = 0;
  }
  // The image counts from 0 here: Record(0) leads to the section that ImageSection(1, 1) wrote.
  // The record only borrows the control file and the series.
  SImageOwnerRecord Record(int image) {
    SImageOwnerRecord r;
    r.sectionStore = &control;
    r.seriesIndex = 0;
    r.seriesOrdinal = 0;
    r.imageIndex = image;
    r.textA = L"study";
    r.textB = L"object";
    r.series = &series;
    return r;
  }
  // The cast holds because the fixture's factory makes nothing but test layers. Without a layer
  // the result is null, which Labels turns into an empty list.
  CTestOverlayLayer* Layer(const CImageEnvelope& e) { return static_cast<CTestOverlayLayer*>(e.GetOverlayLayer()); }
  // Gives the labels in the order the sections were added. It reads without the layer's lock, so
  // it belongs after the binding, not beside it.
  std::vector<std::wstring> Labels(const CImageEnvelope& e) {
    std::vector<std::wstring> out;
    if (CTestOverlayLayer* layer = Layer(e))
      for (SImageOverlaySection* s : layer->sections) out.push_back(s->label);
    return out;
  }
  CBasicConfigFileLoader control;
  CSequence series;
};

// Indices start at 0 in the code and at 1 in the file, for series, image and overlay alike: (0, 4,
// 0) becomes OVERLAY#1#5#1.
TEST_F(SBinding, SectionKeysAreOneBased) {
  EXPECT_EQ(FormatImageOwnerKey(0, 0), L"IMAGE#1#1");
  EXPECT_EQ(FormatImageOwnerKey(2, 9), L"IMAGE#3#10");
  EXPECT_EQ(FormatOverlayOwnerKey(0, 4, 0), L"OVERLAY#1#5#1");
}

TEST_F(SBinding, FullInfoTakesTheImageSectionThenTheSeriesEntries) {
  Load(ImageSection(1, 1), {{L"Series Description", L"Head"}, {L"Empty", L""}, {L"Frame Of Reference", L"1.9"}});
  CImageEnvelope e;
  ASSERT_TRUE(e.BindToImage(Record(0), 0));
  ASSERT_NE(e.GetSlice(), nullptr);
  EXPECT_NE(e.GetImageSection(), nullptr);
  CControlSection* info = e.GetFullInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetName(), L"FULL_INFO");
  std::vector<std::wstring> keys;
  for (int i = 0; i < info->GetCount(); ++i) keys.push_back(info->GetLineKey(i));
  // "Image File" and the empty "Columns" stay out; the series' non-empty entries are added (the
  // section keeps its keys in its own order).
  std::sort(keys.begin(), keys.end());
  // Of the section's seven entries five remain, and two of the three series values join them.
  const std::vector<std::wstring> expected = {L"Bits Allocated", L"Bits Stored", L"Frame Of Reference",
                                              L"Image ID", L"Pixel Spacing", L"Rows", L"Series Description"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(e.GetImageIndex(), 0);
  EXPECT_EQ(e.GetSeriesIndex(), 0);
  EXPECT_EQ(e.GetOwnerSeries(), &series);
  EXPECT_EQ(GetFrameOfReference(e), L"1.9");

  // The image section's later values reach FULL_INFO through RefreshInfo.
  e.GetImageSection()->RemoveEntry(L"Rows");
  e.GetImageSection()->AddEntry(L"Rows", std::wstring(L"16"));
  e.RefreshInfo();
  // The pointer is the one taken before the refresh, so RefreshInfo has to update the existing
  // section; a newly made one would leave the old 8 here.
  EXPECT_EQ(info->GetData(L"Rows", L""), L"16");
}

// Record(3) asks for IMAGE#1#4 while the text holds only IMAGE#1#1; the second record has no store
// to search at all. Both must fail without leaving an image behind.
TEST_F(SBinding, MissingSectionsLeaveTheEnvelopeUnbound) {
  Load(ImageSection(1, 1));
  CImageEnvelope e;
  EXPECT_FALSE(e.BindToImage(Record(3), 0));
  EXPECT_EQ(e.GetImage(), nullptr);
  SImageOwnerRecord noStore = Record(0);
  noStore.sectionStore = nullptr;
  EXPECT_FALSE(e.BindToImage(noStore, 0));
  EXPECT_EQ(e.GetImage(), nullptr);
}

TEST_F(SBinding, OverlayLabelsGroupsAndLimits) {
  std::wstring text = ImageSection(1, 1) + ImageSection(1, 2) + ImageSection(1, 3) + ImageSection(1, 4);
  // Image 1: two ROIs; image 2: an original number and a group; image 3: sections 1, 2, 4.
  text += OverlaySection(1, 1, L"Overlay Label=ROI\nOverlay Rows=4\nOverlay Columns=4\nOverlay Bits Allocated=1\n");
  // Without its blanks this label equals the first one, so the section is expected under its
  // numbered name, Overlay 02.
  text += OverlaySection(1, 2, L"Overlay Label= ROI \n");
  // The original number 3 gives index 2 and the label "Overlay 3", without the leading zero of the
  // numbered names. The group is read as hexadecimal.
  text += OverlaySection(2, 1, L"Original Overlay Number=3\nOverlay Group=6002\nOverlay Origin=0,0\n");
  // Number 3 is absent, so the search ends there and section 4 is never reached: two labels are
  // expected, not three.
  text += OverlaySection(3, 1, L"Overlay Group=0x60zz\n") + OverlaySection(3, 2, L"") + OverlaySection(3, 4, L"");
  // One section more than the 128 an image may have; L129 must be dropped.
  for (int i = 1; i <= 129; ++i) text += OverlaySection(4, i, L"Overlay Label=L" + std::to_wstring(i) + L"\n");
  Load(text);

  CImageEnvelope a;
  ASSERT_TRUE(a.BindToImage(Record(0), 0));
  EXPECT_EQ(Labels(a), (std::vector<std::wstring>{L"ROI", L"Overlay 02"}));
  ASSERT_NE(Layer(a), nullptr);
  EXPECT_EQ(Layer(a)->loadKind, 4);
  EXPECT_EQ(Layer(a)->envelope, &a);
  const SImageOverlaySection& first = *Layer(a)->sections[0];
  // Not embedded (1 bit at position 0): rows and columns as given, origin 1,1.
  EXPECT_EQ(first.rows, 4);
  EXPECT_EQ(first.overlayIndex, 0);
  EXPECT_EQ(first.group, 0);
  EXPECT_TRUE(a.GetOverlaysLoaded());
  EXPECT_EQ(a.LoadOverlays(0, 0, true), 0);  // once only

  CImageEnvelope b;
  ASSERT_TRUE(b.BindToImage(Record(1), 0));
  ASSERT_EQ(Labels(b), (std::vector<std::wstring>{L"Overlay 3"}));
  const SImageOverlaySection& third = *Layer(b)->sections[0];
  EXPECT_EQ(third.overlayIndex, 2);
  EXPECT_TRUE(third.labelFromOriginalNumber);
  EXPECT_EQ(third.group, 0x6002);
  // Embedded: the image's bits and size, the origin 0,0 made 1,1.
  EXPECT_EQ(third.bitsAllocated, 16);
  EXPECT_EQ(third.rows, 8);
  EXPECT_EQ(third.originRow, 1);
  EXPECT_EQ(third.originColumn, 1);

  CImageEnvelope c;
  ASSERT_TRUE(c.BindToImage(Record(2), 0));
  EXPECT_EQ(Labels(c), (std::vector<std::wstring>{L"Overlay 01", L"Overlay 02"}));
  // A group that can't be read doesn't stop the loading; it is stored with all bits set, which is
  // -1 as an int.
  EXPECT_EQ(Layer(c)->sections[0]->group, static_cast<int>(0xFFFFFFFFu));

  CImageEnvelope d;
  ASSERT_TRUE(d.BindToImage(Record(3), 0));
  EXPECT_EQ(Labels(d).size(), 128u);
  EXPECT_EQ(Labels(d).back(), L"L128");

  // A newly bound image loads its own overlays; an image without overlay sections none.
  ASSERT_TRUE(a.BindToImage(Record(1), 0));
  // The labels of the first image are gone, and its "already loaded" state doesn't keep the second
  // image's overlays out.
  EXPECT_EQ(Labels(a), (std::vector<std::wstring>{L"Overlay 3"}));
  Load(ImageSection(1, 5));
  CImageEnvelope none;
  ASSERT_TRUE(none.BindToImage(Record(4), 0));
  // Without overlay sections no layer is made at all, so callers get null and not an empty layer.
  EXPECT_EQ(none.GetOverlayLayer(), nullptr);
  EXPECT_TRUE(none.HasNoOverlayLayer());
}

TEST_F(SBinding, AReaderOfTheLayerSeesNoOverlaysOrAll) {
  std::wstring text = ImageSection(1, 1);
  for (int i = 1; i <= 20; ++i) text += OverlaySection(1, i, L"Overlay Label=P" + std::to_wstring(i) + L"\n");
  Load(text);
  CImageEnvelope e;
  std::atomic<CTestOverlayLayer*> layer{nullptr};
  std::atomic<bool> done{false};
  // Touched by the reader alone until join returns and read here only afterwards, so it needs no
  // lock.
  std::set<int> seen;
  CTestOverlayLayer::slowAdds = true;
  std::thread reader([&] {
    while (!done) {
      // Asks for the layer until there is one, then counts on every turn. A count of 7, say, would
      // show that the lock was released between two sections.
      if (CTestOverlayLayer* l = layer.load()) seen.insert(l->Count());
      else layer = static_cast<CTestOverlayLayer*>(e.GetOverlayLayer());
    }
  });
  // The layer exists (and is locked) from the first section on.
  ASSERT_TRUE(e.BindToImage(Record(0), 0));
  done = true;
  reader.join();
  CTestOverlayLayer::slowAdds = false;
  // A count of 0 is allowed because the reader may get in before the filling starts. The set can
  // also be empty, so the full 20 are checked separately below.
  for (int count : seen) EXPECT_TRUE(count == 0 || count == 20) << count;
  EXPECT_EQ(Layer(e)->Count(), 20);
}

TEST_F(SBinding, CloneKeepsSectionZoomPanAndTextsAndIsACopy) {
  Load(ImageSection(1, 1));
  CImageEnvelope e;
  ASSERT_TRUE(e.BindToImage(Record(0), 0));
  e.SetFitToView(false);
  e.SetViewSize(300, 200);
  e.SetZoom(2);
  e.SetPanCentre(0.25, 0.75);
  e.SetTextI(L"i");
  e.SetStudyId(L"S1");
  e.SetZavazuionNumber(L"Z9");
  e.SetTextsBCD(L"b", L"c", L"d");
  e.SetReformatLabel(L"MIP");
  std::unique_ptr<CImageEnvelope> c = e.Clone(0);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->IsCopy());
  EXPECT_FALSE(e.IsCopy());
  // The clone gets an image object of its own but shares the image section, so a change to the
  // section's entries shows in both envelopes.
  EXPECT_NE(c->GetImage(), e.GetImage());
  EXPECT_EQ(c->GetImageSection(), e.GetImageSection());
  EXPECT_EQ(c->GetZoom(), 2);
  EXPECT_EQ(c->GetPanX(), 0.25);
  EXPECT_EQ(c->GetPanY(), 0.75);
  EXPECT_FALSE(c->IsFitToView());
  EXPECT_EQ(c->GetTextI(), L"i");
  EXPECT_EQ(c->GetStudyId(), L"S1");
  EXPECT_EQ(c->GetZavazuionNumber(), L"Z9");
  EXPECT_EQ(c->GetTextC(), L"c");
  EXPECT_TRUE(c->IsMip());
  EXPECT_EQ(c->GetSlice()->GetImageIdNumber(), e.GetSlice()->GetImageIdNumber());

  CImageEnvelope unbound;
  // With no image bound there is nothing to clone, and callers have to expect null.
  EXPECT_EQ(unbound.Clone(0), nullptr);
}

TEST_F(SBinding, ResetDropsTheImageTheSectionsAndTheBytesWithTheirLength) {
  Load(ImageSection(1, 1));
  CImageEnvelope e;
  ASSERT_TRUE(e.BindToImage(Record(0), 0));
  e.SetEncodedObject(std::string(300, 'x'));
  EXPECT_EQ(e.GetDicomSize(), 300u);
  e.Reset();
  EXPECT_EQ(e.GetImage(), nullptr);
  EXPECT_EQ(e.GetImageSection(), nullptr);
  EXPECT_EQ(e.GetFullInfo(), nullptr);
  // The length goes together with the bytes; a leftover 300 would describe data that is no longer
  // held.
  EXPECT_EQ(e.GetDicomSize(), 0u);
  EXPECT_EQ(e.GetOwnerSeries(), nullptr);
}

TEST(ImageEnvelopeValues, LabelsTextsAndSliceValues) {
  CImageEnvelope e;
  struct Case {
    const wchar_t* label;
    int kind;
  } cases[] = {{L"MIP", 1}, {L"mip", 0}, {L"Curved", 2}, {L"3D", 3}, {L"3d", 0}, {L"Key image copy", 0}};
  // The match is exact, case included: "MIP" gives 1 but "mip" gives 0, like any label that names
  // no known kind. The text itself is kept either way.
  for (const Case& c : cases) {
    e.SetReformatLabel(c.label);
    EXPECT_EQ(e.GetReformatKind(), c.kind) << c.label;
    EXPECT_EQ(e.GetReformatLabel(), c.label);
  }
  EXPECT_EQ(e.GetSeriesIndex(), -1);
  EXPECT_EQ(e.GetImageIndex(), -1);
  EXPECT_EQ(e.GetSeriesOrdinal(), -1);
  EXPECT_TRUE(e.IsSliceValueUnset());
  // An unset value reads as 0, so only IsSliceValueUnset tells it from a real 0.
  EXPECT_EQ(e.GetSliceValue(), 0);
  std::int32_t pair = 5;
  EXPECT_FALSE(e.GetOptionalPair(pair));
  // Without a stored value the output argument stays as the caller left it.
  EXPECT_EQ(pair, 5);
  e.SetOptionalPair(true, 9);
  EXPECT_TRUE(e.GetOptionalPair(pair));
  EXPECT_EQ(pair, 9);
  e.SetTextH(nullptr);
  EXPECT_EQ(e.GetTextH(), L"");
  e.SetServiceCopy(true);
  EXPECT_TRUE(e.IsServiceCopy());
}

TEST(ImageEnvelopeValues, CrossReferenceList) {
  CImageEnvelope e;
  SCrossReference a, b;
  a.x2 = 1;
  b.x2 = 2;
  EXPECT_EQ(e.AddCrossRef(a), 0);
  EXPECT_EQ(e.AddCrossRef(b), 1);
  // Duplicates are accepted and get an index of their own; the search then returns the first
  // match, 0 and not 2.
  EXPECT_EQ(e.AddCrossRef(a), 2);
  EXPECT_EQ(e.FindCrossRef(a), 0);
  EXPECT_EQ(e.FindCrossRef(SCrossReference()), -1);
  // An index equal to the count is out of range and changes nothing.
  e.RemoveCrossRef(e.GetCrossRefCount());
  EXPECT_EQ(e.GetCrossRefCount(), 3);
  EXPECT_EQ(e.GetCrossRef(3), nullptr);
  // The list a, b, a becomes b, a: later entries move down, so indices held from before no longer
  // fit.
  e.RemoveCrossRef(0);
  EXPECT_EQ(*e.GetCrossRef(0), b);
  std::vector<SCrossReference> held;
  e.CopyCrossRefsTo(held);
  EXPECT_EQ(held.size(), 2u);
  // -1 empties the whole list, unlike an index past the end, which is ignored.
  e.RemoveCrossRef(-1);
  EXPECT_EQ(e.GetCrossRefCount(), 0);
  e.CopyCrossRefsFrom(&held);
  EXPECT_EQ(e.GetCrossRefCount(), 2);
  // A null source counts as an empty list and clears what was there.
  e.CopyCrossRefsFrom(nullptr);
  EXPECT_EQ(e.GetCrossRefCount(), 0);
}

}  // namespace

namespace {

TEST(ImageEnvelopeValues, GraphicsGoToAnImageThatKeepsThem) {
  CImageEnvelope plain;
  EXPECT_EQ(plain.GetGraphicCount(), 0);
  // An envelope without an image has nowhere to keep a graphic and answers -1 instead of an index.
  EXPECT_EQ(plain.AddGraphic(CGraffity()), -1);
  CImageEnvelope e(std::make_unique<CDynamicSlice>(SServerZavazuInfo{}, false));
  CGraffity g;
  g.points[0] = 3;
  g.points[1] = 4;
  EXPECT_EQ(e.AddGraphic(g), 0);
  EXPECT_EQ(e.AddGraphic(g), 1);
  EXPECT_EQ(e.GetGraphicCount(), 2);
  EXPECT_EQ(e.GetGraphic(1).points[1], 4);
  EXPECT_EQ(e.CollectGraphics().size(), 2u);
  // The given list replaces the two graphics already there; if it were added, the count would be
  // 3.
  e.SetImageGraphics({g}, true);
  EXPECT_EQ(e.GetGraphicCount(), 1);
}

}  // namespace

namespace {

// Fixes the image size at 200 by 100 and records each palette instead of applying it, so the
// region's arithmetic can be checked without pixels.
class CPaletteEnvelope : public CImageEnvelope {
 public:
  CPaletteEnvelope() : CImageEnvelope(std::make_unique<CImageModel>()) {}
  int GetImageWidth() const override { return 200; }
  int GetImageHeight() const override { return 100; }
  void ApplyPalette(const SPalette& palette) override { applied.push_back(palette); }
  std::vector<SPalette> applied;
};

TEST(ImageEnvelopeValues, RegionPaletteOverTheImage) {
  CPaletteEnvelope e;
  e.ApplyRegionPalette({50, 25, 150, 75});
  ASSERT_EQ(e.applied.size(), 1u);
  EXPECT_EQ(e.applied[0].GetLow(), 0);
  EXPECT_EQ(e.applied[0].GetHigh(), 255);
  // The region is passed on as fractions of the image size: 50 / 200 = 0.25 on the left, 150 / 200
  // = 0.75 on the right.
  EXPECT_DOUBLE_EQ(e.applied[0].roiLeft, 0.25);
  EXPECT_DOUBLE_EQ(e.applied[0].roiRight, 0.75);
  CImageEnvelope none;
  none.ApplyRegionPalette({0, 0, 1, 1});  // nothing without an image
}

}  // namespace
