// The key-image helper: shown images become cells with their graphics, and cells give an
// envelope back their graphics, frame bound and display state.
#include <gtest/gtest.h>

#include "viewer/keyimages/key_image_helper.h"
#include "viewer/keyimages/tests/ps_support.h"

namespace {

// A study that accepts loads and saves and has no presentation states, as the helper is tested on
// graphics and cells alone.
class CHelperStudy : public IKeyImageStudy {
 public:
  std::wstring GetStudyUid() override { return L"1.2.3"; }
  std::wstring GetStudyKey() override { return L"1"; }
  std::wstring GetUserFullName() override { return L"A"; }
  bool IsServerDataSource() override { return true; }
  bool LoadPart(CKeyImagePart&, bool) override { return true; }
  std::unique_ptr<CBasePresentationState> LoadPresentationState(const std::wstring&, int, bool) override {
    return nullptr;
  }
  bool SavePart(CKeyImagePart&) override { return true; }
};

// Records what the helper hands over, so the test can compare it with the cell.
class CEnvelope : public IKeyImageEnvelope {
 public:
  void ReceiveGraphics(const GraffityList& g, bool old) override {
    received = g;
    fromOld = old;
  }
  // The first coordinate doubles as the frame index, which lets a test choose a graphic's frame by
  // where its line starts.
  int FrameIndexOf(const CGraffity& g) override { return g.points[0]; }
  int GetFrameBound() override { return bound; }
  void SetFrameBound(int b) override { bound = b; }
  void ApplyDisplayState(const PrintPageDisplayState& d) override { applied = d; }
  GraffityList received;
  bool fromOld = false;
  // Starting at 2 lets the test show both cases: a graphic on frame 7 raises the bound, one on
  // frame 1 does not.
  int bound = 2;
  PrintPageDisplayState applied;
};

TEST(KeyImageHelper, ImagesBecomeCellsAndCellsGoBackToEnvelopes) {
  CHelperStudy study;
  auto key = std::make_shared<CKeyImagePart>(&study, L"");
  CKeyImageHelper helper(key);
  EXPECT_EQ(helper.GetKeyImage(), key);
  SShownImage image;
  image.studyUid = L"1.2.3";
  image.seriesUid = L"1.2.3.4";
  image.imageUid = L"1.2.3.4.5";
  // Differs from studyUid on purpose, so the cell shows which of the two it took.
  image.seriesStudyUid = L"1.2.3.9";
  image.sopClassUid = L"1.2.840.10008.5.1.4.1.1.2";
  image.numberOfFrames = 1;
  image.display.paletteText = L"40 400";
  image.display.sharpened = true;
  // This line starts at x 7, so the envelope below places it on frame 7.
  image.graphics.push_back(pstest::Line(7, 0, 10, 10));
  // The second argument becomes the cell's index.
  ASSERT_TRUE(helper.CellFromImage(image, 3));
  const std::vector<PrintPageCell> cells = key->GetCells();
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].index, 3);
  EXPECT_EQ(cells[0].imageStudyUid, L"1.2.3.9");  // from the series' study
  EXPECT_EQ(cells[0].display.frameCount, 0);       // one frame counts as none
  EXPECT_EQ(cells[0].display.sopClassUid, image.sopClassUid);
  // Compares the first three flags only; of these the third is set.
  EXPECT_EQ((std::vector<std::uint8_t>(cells[0].flags, cells[0].flags + 3)), (std::vector<std::uint8_t>{0, 0, 1}));

  CEnvelope envelope;
  ASSERT_TRUE(helper.AttachCellGraphics(envelope, cells[0]));
  EXPECT_EQ(envelope.received.size(), 1u);
  // The key image still has its current version here, so its graphics are not reported as old.
  EXPECT_FALSE(envelope.fromOld);
  EXPECT_EQ(envelope.bound, 7);  // raised to the graphic's frame
  ASSERT_TRUE(helper.ApplyCellToImage(envelope, cells[0]));
  EXPECT_EQ(envelope.applied, cells[0].display);

  // Graphics stored without index are found for a cell; an old key image marks them.
  key->m_printPageVersion = 0;
  // Removes the graphics stored by CellFromImage, so the only match left is the list keyed by
  // series and image alone.
  key->m_graphics.Clear();
  key->m_graphics.GetList(SGraffityKey::Image(L"1.2.3.4", L"1.2.3.4.5")).push_back(pstest::Line(1, 1, 2, 2));
  CEnvelope other;
  ASSERT_TRUE(helper.AttachCellGraphics(other, cells[0]));
  EXPECT_TRUE(other.fromOld);
  // The graphic's frame 1 is below the bound, which therefore keeps its starting value.
  EXPECT_EQ(other.bound, 2);

  // Without a key image the helper refuses each call with false, and the envelope is never
  // reached.
  CKeyImageHelper empty(nullptr);
  EXPECT_FALSE(empty.CellFromImage(image, 0));
  EXPECT_FALSE(empty.AttachCellGraphics(other, cells[0]));
  EXPECT_FALSE(empty.IsListed());
  EXPECT_TRUE(helper.IsListed());
}

}  // namespace
