/*
 * Takes one preview window through its modes inside a small popup host and checks the pixels that
 * come out. Each step changes a setting, invalidates the preview and captures the host as a PNG,
 * in which a python3 script measures a single colour. The same preview serves the whole test, so
 * settings carry over: the red line set while the window is still empty is the bar that the line
 * mode draws later.
 */
#include "viewer/annotations/item_preview_wnd.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/window.h"
#include "viewer/annotations/tests/measurement_support.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;
using measure_test::RunPythonWith;
using measure_test::ScratchDir;
using measure_test::ScriptPath;

struct Measured {
  // Right and bottom lie one past the last pixel: a bar from 2 to 58 is 56 wide. Lit also takes in
  // other colours, so lit equal to count means that nothing else shows.
  int count = 0, left = 0, top = 0, right = 0, bottom = 0, lit = 0;
};

// The preview window's PNG measured by python3 for one colour.
Measured Capture(ui::Window& host, const ScratchDir& dir, const std::string& name,
                 const wchar_t* colour) {
  // The repaint asked for by Invalidate is still pending here and has to run before the capture.
  ui::testkit::PumpPending();
  const std::string png = (dir.path / (name + ".png")).string();
  EXPECT_TRUE(ui::testkit::CaptureWindow(host.m_hWnd, png));
  std::istringstream in(RunPythonWith(ScriptPath("png_colours.py"),
                                      {(dir.path / "m.txt").wstring(),
                                       plat::Utf8ToWide(png), colour},
                                      dir.path / "m.txt"));
  Measured m;
  in >> m.count >> m.left >> m.top >> m.right >> m.bottom >> m.lit;
  return m;
}

TEST(ItemPreviewWnd, BlackUntilAModeThenTheBarFrameAndSwatch) {
  const ScratchDir dir;
  ui::Window host;
  host.CreateEx(0, ui::RegisterWndClass(0), L"preview host", w::WS_POPUP | w::WS_VISIBLE, 50, 50,
                60, 24, nullptr, nullptr);
  CGraphicalItemPreviewWnd preview;
  preview.Create(nullptr, L"", w::WS_CHILD | w::WS_VISIBLE, ui::Rect{0, 0, 60, 24}, &host, 1);
  EXPECT_EQ(preview.GetMode(), CGraphicalItemPreviewWnd::kEmpty);
  // A new window: black, even with a line set.
  preview.SetLine(3, w::RGB(255, 0, 0));
  preview.Invalidate();
  Measured m = Capture(host, dir, "empty", L"ff0000");
  EXPECT_EQ(m.lit, 0);
  // Line mode: a 3-pixel bar, 2 pixels in from either side, its top at 12 - 1.
  preview.SetMode(CGraphicalItemPreviewWnd::kLine);
  preview.Invalidate();
  m = Capture(host, dir, "line", L"ff0000");
  EXPECT_EQ(m.count, 3 * 56);
  EXPECT_EQ(m.left, 2);
  EXPECT_EQ(m.right, 58);
  EXPECT_EQ(m.top, 11);
  EXPECT_EQ(m.bottom, 14);
  EXPECT_EQ(m.lit, m.count);
  // Frame mode: the outline inset by 5, the second by 9, inside black.
  preview.SetFrame(true, true, 0, 1, w::RGB(0, 255, 0));
  preview.SetMode(CGraphicalItemPreviewWnd::kFrame);
  preview.Invalidate();
  m = Capture(host, dir, "frame", L"00ff00");
  EXPECT_EQ(m.left, 5);
  EXPECT_EQ(m.top, 5);
  EXPECT_EQ(m.right, 55);
  EXPECT_EQ(m.bottom, 19);
  // The outer frame is 50 x 14 and the inner 42 x 6. Subtracting 4 stops the corners counting
  // twice: 124 + 92 = 216 pixels.
  const int outer = 2 * (50 + 14) - 4, inner = 2 * (42 + 6) - 4;
  EXPECT_EQ(m.count, outer + inner);
  // Colour swatch: the whole window; an unknown mode: black.
  preview.SetLine(1, w::RGB(0, 0, 255));
  preview.SetMode(CGraphicalItemPreviewWnd::kColour);
  preview.Invalidate();
  m = Capture(host, dir, "swatch", L"0000ff");
  // The swatch takes the blue given to SetLine, not the frame's green.
  EXPECT_EQ(m.count, 60 * 24);
  preview.SetMode(7);
  preview.Invalidate();
  m = Capture(host, dir, "unknown", L"0000ff");
  EXPECT_EQ(m.lit, 0);
  host.DestroyWindow();
  ui::testkit::PumpPending();
}

}  // namespace
