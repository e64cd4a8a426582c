// The VOI LUT graph: the switch, the bottom quarter, the table plot's points against python3's
// scaling of the entries into the frame, the drawn curves, the window-function names and flat
// tables.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "platform/base/env.h"
#include "viewer/annotations/lut_graph_graphic.h"
#include "viewer/annotations/tests/measurement_support.h"
#include "viewer/annotations/tests/test_support.h"
#include "viewer/foundation/control_file.h"
#include "viewer/imaging/basic_lut.h"
#include "viewer/model/slice.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;
using measure_test::Canvas;

TEST(LutGraph, SwitchAndBottomQuarter) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {"12", true}, {"0", false}, {"-3", false}, {"abc", false},
               {"2x", false}, {"", false}};
  for (const auto& c : cases) {
    plat::SetEnv("ZOR_VOI_LUT_GRAPH", c.value);
    EXPECT_EQ(CLUTGraphGraphic::IsSwitchedOn(), c.on) << c.value;
    cfc::ref<CLUTGraphGraphic> g(new CLUTGraphGraphic);
    EXPECT_EQ((g->GetFlags() & CGraphic::kVisible) != 0, c.on) << c.value;
  }
  plat::UnsetEnv("ZOR_VOI_LUT_GRAPH");
  EXPECT_FALSE(CLUTGraphGraphic::IsSwitchedOn());
  cfc::ref<CLUTGraphGraphic> g(new CLUTGraphGraphic);
  g->SetRect(ui::Rect{10, 20, 410, 420});
  EXPECT_EQ(g->GetRect(), (ui::Rect{10, 320, 410, 420}));
}

struct HeaderSlice {
  HeaderSlice() {
    loader.LoadControlStream(L"[IMAGE#1#1]\nRows=64\nColumns=64\nBits Allocated=8\n"
                             L"Bits Stored=8\nPixel Representation=1\n",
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

// An 8-bit signed-input table of 256 entries from -128: its thick curve starts at the frame's
// left edge and spans the frame; every point is python3's single-precision scaling.
TEST(LutGraph, TablePointsEqualPython) {
  std::vector<std::int32_t> entries;
  for (int i = 0; i < 256; ++i) entries.push_back(static_cast<int>(4095.0 * (i / 255.0) * (i / 255.0)));
  SLutDescriptor d;
  d.entryCount = 256;
  d.firstValue = -128;
  d.bitsPerEntry = 12;
  cfc::ref<CBasicLUT> lut(new CBasicLUT(L"SQUARE", d, entries, L"", false));
  lut->SetInputDescription(8, true, true);
  const ui::Rect frame{6, 3, 394, 97};
  std::vector<ui::Point> thick, thin;
  CLUTGraphGraphic::TablePoints(*lut, frame, thick, thin);
  std::ostringstream got;
  for (const ui::Point& p : thick) got << p.x << "," << p.y << " ";
  const std::string expected = annotation_test::RunPython(
      "import sys, struct, math\n"
      "f32=lambda v: struct.unpack('f', struct.pack('f', v))[0]\n"
      "e=[int(4095.0*(i/255.0)*(i/255.0)) for i in range(256)]\n"
      "n=256; off=-128; first=-128\n"
      "sx=f32((394-6)/n); sy=f32((97-3)/(max(e)-min(e)))\n"
      "t=lambda v: math.trunc(v+0.5)\n"
      "out=['%d,%d' % (6+t((first+i-off)*sx), 97-t((v-min(e))*sy)) for i,v in enumerate(e)]\n"
      "open(sys.argv[1],'w').write(' '.join(out)+' ')\n",
      "lutgraph");
  EXPECT_EQ(got.str(), expected);
  ASSERT_FALSE(thick.empty());
  EXPECT_EQ(thick.front().x, frame.left);
  EXPECT_GE(thick.back().x, frame.right - 2);
  EXPECT_EQ(thin.size(), 256u);

  HeaderSlice image;
  image.slice->AddLut(CSlice::VOI_LUTS, lut.get());
  image.slice->SelectVoiLut(0);
  cfc::ref<CLUTGraphGraphic> g(new CLUTGraphGraphic);
  g->SetImage(image.slice.get());
  g->SetRect(ui::Rect{0, 0, 400, 400});
  Canvas canvas(400, 100);
  g->OnDraw(&canvas.dc);
  EXPECT_EQ(canvas.At(5, 50), w::RGB(255, 0, 0));  // the frame
  EXPECT_GT(canvas.Count(w::RGB(0, 255, 0)), 300);
  EXPECT_GT(canvas.Count(w::RGB(255, 0, 255)), 0);
  // The thin table curve lies over the entries; the thick one shows two pixels beside it.
  const ui::Point mid = thick[128];
  EXPECT_EQ(canvas.At(mid.x, mid.y), w::RGB(255, 0, 255));
  EXPECT_TRUE(canvas.At(mid.x, mid.y - 2) == w::RGB(0, 255, 0) ||
              canvas.At(mid.x, mid.y + 2) == w::RGB(0, 255, 0));
}

// A flat table lies along the frame's bottom (no division by zero).
TEST(LutGraph, FlatTableOnTheBottom) {
  const std::vector<std::uint8_t> flat(50, 7);
  const auto points = CLUTGraphGraphic::CurvePoints(flat, ui::Rect{0, 0, 100, 40});
  ASSERT_EQ(points.size(), 50u);
  for (const ui::Point& p : points) EXPECT_EQ(p.y, 40);
  EXPECT_EQ(points[25].x, 50);
}

// Without a VOI LUT and with a function other than the three, nothing is drawn.
TEST(LutGraph, NothingWithoutTableOrKnownFunction) {
  HeaderSlice image;
  cfc::ref<CLUTGraphGraphic> g(new CLUTGraphGraphic);
  g->SetImage(image.slice.get());
  g->SetRect(ui::Rect{0, 0, 400, 400});
  Canvas canvas(400, 100);
  g->OnDraw(&canvas.dc);
  if (image.slice->GetVoiLutFunction() < 1 || image.slice->GetVoiLutFunction() > 3)
    EXPECT_EQ(canvas.Count(w::RGB(255, 0, 0)), 0);
  else
    EXPECT_GT(canvas.Count(w::RGB(255, 0, 0)), 0);
}

}  // namespace
