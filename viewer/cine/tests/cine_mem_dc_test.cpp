/*
 * Checks that CCineMemDC collects a frame off screen and puts it on the window only when it goes
 * out of scope. Window pixels are read while the object lives and again after its block ends.
 * Further blocks cover a target with its own mapping and an empty rectangle.
 */
#include <gtest/gtest.h>

#include "platform/ui/gdi.h"
#include "platform/ui/wnd.h"
#include "platform/ui/tests/helpers.h"
#include "viewer/cine/cine_mem_dc.h"

namespace ui = plat::ui;
using namespace plat::ui::win;

namespace {

void Fill(HDC dc, const ui::Rect& r, COLORREF colour) {
  HBRUSH brush = ui::CreateSolidBrush(colour);
  ui::FillRect(dc, &r, brush);
  ui::DeleteObject(brush);
}

TEST(CineMemDc, FrameReachesTheWindowInOneCopy) {
  uitest::Headless();
  ui::Hwnd window = uitest::Make(WS_POPUP | WS_VISIBLE, 300, 300, 120, 100);
  ui::ClientDc target(ui::Window::FromHandle(window));
  Fill(target.m_hDC, ui::Rect{0, 0, 120, 100}, RGB(0, 255, 0));
  {
    CCineMemDC memory(&target, ui::Rect{10, 20, 110, 80});
    EXPECT_EQ(memory.GetRect(), (ui::Rect{10, 20, 110, 80}));
    // The off-screen rectangle starts black; the scene draws in the target's coordinates.
    EXPECT_EQ(ui::GetPixel(memory.m_hDC, 50, 50) & 0xFFFFFF, 0u);
    // Only the left half of the rectangle is painted, so the right half shows that the black fill
    // is copied too.
    Fill(memory.m_hDC, ui::Rect{10, 20, 60, 80}, RGB(255, 0, 0));
    // Nothing of the half-drawn frame is on the window yet.
    EXPECT_EQ(ui::testkit::WindowPixel(window, {30, 40}), 0x00FF00u);
    EXPECT_EQ(ui::testkit::WindowPixel(window, {90, 40}), 0x00FF00u);
  }
  // WindowPixel gives red as 0xFF0000, unlike a COLORREF, which keeps red in the low byte.
  EXPECT_EQ(ui::testkit::WindowPixel(window, {30, 40}), 0xFF0000u);
  EXPECT_EQ(ui::testkit::WindowPixel(window, {90, 40}), 0x000000u) << "the black fill";
  EXPECT_EQ(ui::testkit::WindowPixel(window, {5, 5}), 0x00FF00u) << "outside the rectangle";
  {
    // A mapped target: the corners are converted to its logical units.
    ui::SetMapMode(target.m_hDC, MM_ANISOTROPIC);
    // Two logical units per pixel turn the 20 x 10 rectangle into 40 x 20.
    ui::SetWindowExtEx(target.m_hDC, 2, 2, nullptr);
    ui::SetViewportExtEx(target.m_hDC, 1, 1, nullptr);
    CCineMemDC memory(&target, ui::Rect{0, 0, 20, 10});
    EXPECT_EQ(memory.GetRect(), (ui::Rect{0, 0, 40, 20}));
    EXPECT_EQ(ui::GetMapMode(memory.m_hDC), MM_ANISOTROPIC);
    ui::SetMapMode(target.m_hDC, MM_TEXT);
  }
  {
    CCineMemDC empty(&target, ui::Rect{40, 40, 40, 40});
    EXPECT_EQ(empty.GetRect().Width(), 0);
  }
  EXPECT_EQ(ui::testkit::WindowPixel(window, {40, 40}), 0xFF0000u) << "an empty paint copies nothing";
  ui::DestroyWindow(window);
}

}  // namespace
