// The image marks drawn headless (multi-frame indicator, orientation marker, selection "V")
// and the cross-reference label's place along its line.
#include <gtest/gtest.h>

#include <memory>

#include "viewer/annotations/cross_reference_graphic.h"
#include "viewer/annotations/image_markers.h"
#include "viewer/annotations/tests/measurement_support.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/slice.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;
using measure_test::Canvas;

struct MarkSlice {
  explicit MarkSlice(const std::wstring& file) {
    loader.LoadControlStream(L"[IMAGE#1#1]\nRows=64\nColumns=64\nBits Allocated=8\n"
                             L"Bits Stored=8\nImage File=" + file + L"\n",
                             false);
    slice = std::make_unique<CSlice>(SServerZavazuInfo());
    SImageIdentity id;
    id.loader = &loader;
    id.frameOffset = 0;
    slice->InitFromImageSection(id);
  }
  CBasicConfigFileLoader loader;
  std::unique_ptr<CSlice> slice;
};

struct FakeViewport : IMarkerViewport {
  CSlice* GetMarkerSlice() override { return slice; }
  bool IsImageSelectionMarked() override { return selected; }
  CSlice* slice = nullptr;
  bool selected = false;
};

int NonBlack(Canvas& c) {
  return c.width * c.height - c.Count(w::RGB(0, 0, 0));
}

TEST(ImageMarkers, MultiFrameIndicatorOnFramesOnly) {
  for (const auto& [file, shown] : {std::pair{L"run.fr3.dcm", true}, std::pair{L"single.dcm", false}}) {
    MarkSlice image(file);
    FakeViewport viewport;
    viewport.slice = image.slice.get();
    cfc::ref<CMFIndicatorGraphic> g(new CMFIndicatorGraphic(&viewport));
    EXPECT_EQ(g->GetSize().cx, 24);
    Canvas canvas(24, 24);
    g->OnDraw(&canvas.dc);
    EXPECT_EQ(NonBlack(canvas) > 0, shown) << image.slice->GetFrameNumber();
    EXPECT_EQ(canvas.Count(w::RGB(255, 0, 255)), 0);  // magenta is transparent
  }
}

TEST(ImageMarkers, OrientationMarkerFollowsTheFlips) {
  MarkSlice image(L"one.dcm");
  FakeViewport viewport;
  viewport.slice = image.slice.get();
  cfc::ref<COrientationGraphic> g(new COrientationGraphic(&viewport));
  EXPECT_EQ(g->GetSize().cx, 20);
  auto drawn = [&] {
    Canvas canvas(20, 20);
    canvas.Clear(w::RGB(9, 9, 9));
    g->OnDraw(&canvas.dc);
    return canvas.Count(w::RGB(9, 9, 9)) < 400;
  };
  EXPECT_FALSE(drawn());
  image.slice->FlipHorizontally();
  EXPECT_TRUE(drawn());
  image.slice->FlipHorizontally();
  EXPECT_FALSE(drawn());
}

TEST(ImageMarkers, SelectionMarkOnlyWhenMarked) {
  MarkSlice image(L"one.dcm");
  FakeViewport viewport;
  viewport.slice = image.slice.get();
  cfc::ref<CSelectionMarkGraphic> g(new CSelectionMarkGraphic(&viewport));
  EXPECT_EQ(g->GetText(), L"V");
  EXPECT_EQ(g->GetFont().lfWeight, 900);
  EXPECT_EQ(g->GetFont().lfHeight, 32);
  g->SetRect(ui::Rect{0, 0, 60, 50});
  Canvas canvas(60, 50);
  g->OnDraw(&canvas.dc);
  EXPECT_EQ(NonBlack(canvas), 0);
  viewport.selected = true;
  g->OnDraw(&canvas.dc);
  EXPECT_GT(NonBlack(canvas), 40);
}

TEST(CrossRefLabelPlace, AlongTheLineAndBackIntoView) {
  SCrossReference line;
  line.x1 = 100, line.y1 = 50, line.x2 = 300, line.y2 = 250;
  const ui::Size label{40, 20}, extent{512, 512};
  struct Case {
    double r, stored;
    ui::Point topLeft;
  };
  // Scale 1: r = 0 centres the label on the second point, 1 on the first; outside is clamped.
  for (const Case& c : {Case{0, 0, {280, 240}}, Case{1, 1, {80, 40}}, Case{0.5, 0.5, {180, 140}},
                        Case{-2, 0, {280, 240}}, Case{7, 1, {80, 40}}}) {
    line.fifth = c.r;
    const ui::Point p = CrossRefLabelPosition(line, 1.0, label, extent);
    EXPECT_EQ(p.x, c.topLeft.x) << c.r;
    EXPECT_EQ(p.y, c.topLeft.y) << c.r;
    EXPECT_DOUBLE_EQ(line.fifth, c.stored);
  }
  // Dragged off the visible part (the left half), the label comes back to the nearer visible
  // end of its line.
  line.fifth = 0.5;
  const ui::Rect visible{0, 0, 200, 512};
  ui::Point moved;
  ASSERT_TRUE(KeepCrossRefLabelVisible(line, 1.0, ui::Rect{400, 300, 440, 320}, visible, extent,
                                       moved));
  EXPECT_LT(moved.x + label.cx / 2, 200);
  EXPECT_NEAR(line.fifth, 1 - (180.0 - 100) / 200, 0.02);
  EXPECT_FALSE(KeepCrossRefLabelVisible(line, 1.0, ui::Rect{100, 60, 140, 80}, visible, extent,
                                        moved));
}

struct Lines : ICrossRefLineList {
  int GetLineCount() override { return static_cast<int>(lines.size()); }
  SCrossReference* GetLine(int i) override { return &lines[static_cast<std::size_t>(i)]; }
  ui::Size GetLineImageSize() override { return ui::Size{256, 256}; }
  std::vector<SCrossReference> lines;
};

class CPlainGroup : public CGroupGraphic {
 public:
  void OnDraw(ui::Dc*) override {}
};

// A label over a line list: placed along its line (the graphic at twice the image's size),
// brought back into the visible part, hidden by a double-click only while hovered, drawn on
// its pale background.
TEST(CrossRefLabelPlace, LabelOverALineList) {
  Lines lines;
  SCrossReference line;
  line.x1 = 50, line.y1 = 25, line.x2 = 150, line.y2 = 125;
  line.fifth = 0;
  lines.lines.push_back(line);
  cfc::ref<CPlainGroup> viewport(new CPlainGroup);
  viewport->SetRect(ui::Rect{0, 0, 200, 512});  // shows the graphic's left part only
  cfc::ref<CPPCrossReferenceGraphic> refs(new CPPCrossReferenceGraphic);
  viewport->AddChild(refs.get());
  refs->SetRect(ui::Rect{0, 0, 512, 512});
  cfc::ref<CCrossRefLabel> label(new CCrossRefLabel(L"SE 3", &lines, 0));
  refs->AddChild(label.get());
  label->SetRect(ui::Rect{0, 0, 40, 20});
  label->SetFlags(CGraphic::kVisible, true);
  // r = 0 sits on the second point (300, 250 at scale 2), which lies outside the visible part:
  // setting it there brings the label back to the visible end of its line.
  const ui::Point p = label->PositionOnLine();
  EXPECT_EQ(p.x, 280);
  EXPECT_EQ(p.y, 240);
  label->SetBounds(ui::Rect{p.x, p.y, p.x + 40, p.y + 20});
  const ui::Rect r = label->GetRect();
  EXPECT_LT((r.left + r.right) / 2, 200);
  EXPECT_GT(lines.lines[0].fifth, 0.5);
  label->SetHighlightState(0);
  EXPECT_FALSE(label->HideLineLabel());
  EXPECT_TRUE(lines.lines[0].enabled);
  label->SetHighlightState(1);
  EXPECT_TRUE(label->HideLineLabel());
  EXPECT_FALSE(lines.lines[0].enabled);
  cfc::ref<CCrossRefLabel> drawn(new CCrossRefLabel(L"SE 3", &lines, 0));
  drawn->SetRect(ui::Rect{0, 0, 40, 20});
  Canvas canvas(40, 20);
  drawn->OnDraw(&canvas.dc);
  EXPECT_EQ(canvas.At(1, 1), w::RGB(230, 230, 180));
}

}  // namespace
