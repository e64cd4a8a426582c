// The rulers and the scale bar drawn headless; python3 measures the captured pixels: tick
// spacing, long ticks, where numbers are, the inches from the bottom-right corner, the
// scale bar's length and ticks, and stroke sizes on a 300 dpi device.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "viewer/annotations/rulers_graphic.h"
#include "viewer/annotations/tests/measurement_support.h"
#include "viewer/annotations/tests/test_support.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;
using measure_test::Canvas;

struct FakeViewport : IRulerViewport {
  bool HasImageModel() override { return model; }
  double GetPixelSpacing(int which) override { return which ? sy : sx; }
  double GetPaneZoom(int) override { return zoom; }
  bool IsInImageView() override { return true; }
  S2dPoint DevicePixelsPerMillimetre(ui::Dc*) override { return S2dPoint{ppm, ppm}; }
  double GetDisplayFactor(ui::Dc*) override { return 1.0; }
  bool model = true;
  double sx = 0.5, sy = 0.5, zoom = 1.0, ppm = 96 / 25.4;
};

// The canvas as "W H" and a row of 0/1 (white) per line into a file python3 reads.
std::string DumpWhite(Canvas& canvas, const std::string& tag) {
  const std::string path =
      (plat::TempDir() / ("zor_rulers_" + tag + "_" + std::to_string(plat::ProcessId()) + ".txt"))
          .string();
  std::ofstream out(path);
  out << canvas.width << " " << canvas.height << "\n";
  for (int y = 0; y < canvas.height; ++y) {
    std::string row(static_cast<std::size_t>(canvas.width), '0');
    for (int x = 0; x < canvas.width; ++x)
      if (canvas.At(x, y) == w::RGB(255, 255, 255)) row[static_cast<std::size_t>(x)] = '1';
    out << row << "\n";
  }
  return path;
}

const char* kLoad =
    "import sys\n"
    "lines=open(PATH).read().split('\\n')\n"
    "W,H=map(int,lines[0].split())\n"
    "px=[[c=='1' for c in l] for l in lines[1:H+1]]\n"
    "def white(x,y): return 0<=x<W and 0<=y<H and px[y][x]\n";

std::string Measure(const std::string& path, const std::string& body, const std::string& tag) {
  return annotation_test::RunPython("PATH=" + std::string("'") + path + "'\n" + kLoad + body, tag);
}

TEST(RulersGraphic, TicksNumbersAndInchesAtHalfMillimetrePixels) {
  FakeViewport viewport;
  cfc::ref<CRulersGraphic> rulers(new CRulersGraphic(&viewport));
  rulers->SetRect(ui::Rect{0, 0, 600, 400});
  Canvas canvas(600, 400);
  rulers->OnDraw(&canvas.dc);
  const std::string path = DumpWhite(canvas, "ticks");
  // Top ruler: tick starts at row 0 every 10 pixels; long ticks (18 pixels at 96 dpi) every
  // 20; the numbers' columns below the ticks cluster near 100, 200, ...; none within 48 of an
  // end. Bottom ruler: a tick every half inch (25.4 pixels) from the right end.
  const std::string out = Measure(
      path,
      "ticks=[x for x in range(30,570) if white(x,0) and not white(x-1,0)]\n"
      "longs=[x for x in ticks if white(x,17)]\n"
      "cols=[x for x in range(30,570) if any(white(x,y) for y in range(20,46))]\n"
      "groups=[]\n"
      "for x in cols:\n"
      "  if groups and x-groups[-1][-1]<=3: groups[-1].append(x)\n"
      "  else: groups.append([x])\n"
      "centres=[round(sum(g)/len(g)/100) for g in groups]\n"
      "ends=[g for g in groups if min(g)<48 or max(g)>600-48]\n"
      "inch=all(white(round(599-25.4*i),H-3) for i in range(1,20))\n"
      "gaps=sorted(set(b-a for a,b in zip(ticks,ticks[1:])))\n"
      "lgaps=sorted(set(b-a for a,b in zip(longs,longs[1:])))\n"
      "open(sys.argv[1],'w').write('%s|%s|%s|%d|%s' % (gaps,lgaps,sorted(set(centres)),"
      "len(ends),inch))\n",
      "ticks");
  EXPECT_EQ(out, "[10]|[20]|[1, 2, 3, 4, 5]|0|True");
  std::remove(path.c_str());
}

TEST(RulersGraphic, NothingWithoutSpacingAndNumbersFollowTheSwitch) {
  FakeViewport viewport;
  viewport.sx = 0;
  cfc::ref<CRulersGraphic> rulers(new CRulersGraphic(&viewport));
  rulers->SetRect(ui::Rect{0, 0, 300, 200});
  Canvas canvas(300, 200);
  rulers->OnDraw(&canvas.dc);
  EXPECT_EQ(canvas.Count(w::RGB(255, 255, 255)), 0);
  viewport.sx = 0.5;
  rulers->SetShowNumbers(false);
  rulers->OnDraw(&canvas.dc);
  const int withoutNumbers = canvas.Count(w::RGB(255, 255, 255));
  canvas.Clear(w::RGB(0, 0, 0));
  rulers->SetShowNumbers(true);
  rulers->OnDraw(&canvas.dc);
  EXPECT_GT(canvas.Count(w::RGB(255, 255, 255)), withoutNumbers);
}

TEST(ScaleGraphic, TenCentimetresInTwentyOneTicks) {
  FakeViewport viewport;
  cfc::ref<CScaleGraphic> scale(new CScaleGraphic(&viewport));
  scale->SetRect(ui::Rect{0, 0, 600, 400});
  Canvas canvas(600, 400);
  scale->OnDraw(&canvas.dc);
  const std::string path = DumpWhite(canvas, "scale");
  // The spine in column 595 from row 80 (20 % of 400) for 200 pixels; tick rows every 10.
  const std::string out = Measure(
      path,
      "spine=[y for y in range(H) if white(595,y)]\n"
      "ticks=[y for y in range(H) if white(594,y)]\n"
      "full=[y for y in range(H) if white(589,y)]\n"
      "open(sys.argv[1],'w').write('%d %d %d %s %s' % (min(spine),max(spine)-min(spine),len(ticks),"
      "sorted(set(b-a for a,b in zip(ticks,ticks[1:]))),full))\n",
      "scale");
  EXPECT_EQ(out, "80 200 21 [10] [80, 180, 280]");
  std::remove(path.c_str());
}

// At 300 dpi (11.81 pixels per millimetre) the strokes are 4 pixels wide, the ticks 5 and 3 mm
// (59 and 35 pixels) plus the square cap's half width at the far end.
TEST(RulersGraphic, StrokesInMillimetresOnA300DpiDevice) {
  FakeViewport viewport;
  viewport.ppm = 300 / 25.4;
  viewport.sx = viewport.sy = 0.1;
  cfc::ref<CRulersGraphic> rulers(new CRulersGraphic(&viewport));
  rulers->SetRect(ui::Rect{0, 0, 1200, 900});
  rulers->SetShowNumbers(false);
  Canvas canvas(1200, 900);
  rulers->OnDraw(&canvas.dc);
  const std::string path = DumpWhite(canvas, "dpi");
  const std::string out = Measure(
      path,
      "x=500\n"  // a centimetre tick of the top ruler (100 pixels per cm at 0.1 mm)
      "width=sum(1 for c in range(x-6,x+7) if white(c,5))\n"
      "length=sum(1 for y in range(0,120) if white(x,y))\n"
      "short=sum(1 for y in range(0,120) if white(x+50-0,y))\n"
      "open(sys.argv[1],'w').write('%d %d %d' % (width,length,short))\n",
      "dpi");
  EXPECT_EQ(out, "4 61 37");
  std::remove(path.c_str());
}

}  // namespace
