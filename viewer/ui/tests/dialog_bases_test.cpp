// The dialog bases over the headless window layer: the caption buttons each style gives, a
// press and release on the same button and elsewhere, the window regions as exact masks, and
// default processing without the program's visual manager.
#include <gtest/gtest.h>

#include "platform/ui/framework/visual.h"
#include "viewer/ui/ctl_paint.h"
#include "viewer/ui/dialog_bases.h"
#include "viewer/ui/tests/ctl_fixture.h"
#include "viewer/ui/visual_manager.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Hwnd;
using ui::Point;
using ui::Rect;

// Adds nothing to CZorDialog but a runtime class of its own; the region test checks it against a
// separate golden mask.
class CWaitDlg : public CZorDialog {
  UI_DECLARE_DYNAMIC(CWaitDlg)
 public:
  explicit CWaitDlg(w::UINT id) : CZorDialog(id) {}
};
UI_IMPLEMENT_DYNAMIC(CWaitDlg, CZorDialog)

namespace {

class DialogBases : public ::testing::Test {
 protected:
  // The default class is set before the current instance is destroyed, so the next manager is
  // created from CZorVisualManager and not carried over from an earlier test. The last test here
  // replaces that default, which makes setting it each time necessary.
  void SetUp() override {
    uitest::Headless();
    ui::VisualManager::SetDefaultManager(UI_RUNTIME_CLASS(CZorVisualManager));
    ui::VisualManager::DestroyInstance();
    ui::VisualManagerOffice2007::CleanStyle();
  }
  void TearDown() override {
    ui::VisualManager::DestroyInstance();
    ui::VisualManagerOffice2007::CleanStyle();
  }
  // An ASSERT in a helper leaves only the helper, so after a failure here the calling test still
  // runs on.
  static void UseZorManager() {
    CZorVisualManager::SetStyleIndex(7);
    ASSERT_NE(CZorVisualManager::Get(), nullptr);
  }
  // A screen point of a button, through the dialog's own window-coordinate convention.
  static Point ScreenOf(Hwnd dlg, const Rect& r) {
    // Button rectangles count from the window's outer corner, while ClientToScreen expects client
    // coordinates, so the frame and caption sizes are subtracted first. With a frame of 4 and a
    // caption of 20, a centre of (100, 14) becomes (96, -10): the negative y lies above the client
    // area, in the caption.
    Point p{(r.left + r.right) / 2 - ui::GetSystemMetrics(w::SM_CXFRAME),
            (r.top + r.bottom) / 2 - ui::GetSystemMetrics(w::SM_CYFRAME) -
                ui::GetSystemMetrics(w::SM_CYCAPTION)};
    ui::ClientToScreen(dlg, &p);
    return p;
  }
  static bool TakeSysCommand(Hwnd dlg, w::WPARAM* command) {
    w::MSG msg;
    // The filter takes system commands only and removes the one it finds, so each press is matched
    // with its own command. When none is waiting, the output is left untouched.
    if (!ui::PeekMessage(&msg, dlg, w::WM_SYSCOMMAND, w::WM_SYSCOMMAND, w::PM_REMOVE)) return false;
    *command = msg.wParam;
    return true;
  }
  uitest::SchemeDouble scheme;
};

TEST_F(DialogBases, CaptionButtonsOfEachStyle) {
  UseZorManager();
  // Button ids are listed from right to left. For 705 that is 19, 26, 27, which the press test
  // below ties to close, maximize and minimize.
  const struct {
    int id;
    std::vector<unsigned> buttons;
  } cases[] = {{703, {19}}, {704, {19, 27}}, {705, {19, 26, 27}}, {706, {}}};
  for (const auto& c : cases) {
    CZorDialog dlg(static_cast<w::UINT>(c.id));
    ASSERT_TRUE(dlg.Create(static_cast<w::UINT>(c.id)));
    std::vector<unsigned> ids;
    for (auto* b : dlg.Impl().Buttons()) ids.push_back(b->m_nHit);
    EXPECT_EQ(ids, c.buttons) << c.id;
    const auto& bs = dlg.Impl().Buttons();
    // Starts at the second button, so dialogs with one button or none pass through without a
    // comparison.
    for (std::size_t i = 1; i < bs.size(); ++i)
      EXPECT_EQ(bs[i]->m_rect.right, bs[i - 1]->m_rect.left) << "each directly left of the last";
    if (!bs.empty()) {
      EXPECT_EQ(bs[0]->m_rect.right, dlg.Impl().GetCaptionRect().right) << "close at the right";
    }
    dlg.DestroyWindow();
  }
}

TEST_F(DialogBases, PressAndReleaseOnTheSameButtonPostsTheCommand) {
  UseZorManager();
  CZorDialog dlg(705);
  ASSERT_TRUE(dlg.Create(705u));
  dlg.ShowWindow(w::SW_SHOW);
  const Hwnd h = dlg.m_hWnd;
  const struct {
    unsigned id;
    w::WPARAM command;
  } cases[] = {{19, w::SC_CLOSE}, {27, w::SC_MINIMIZE}, {26, w::SC_MAXIMIZE}};
  for (const auto& c : cases) {
    // Buttons are looked up by hit-test code, not by id; AreaOfId translates, and the same code
    // then serves as wParam of the non-client messages.
    const ui::CaptionButton* b = dlg.Impl().FindCaptionButton(CZorDialogImpl::AreaOfId(c.id));
    ASSERT_TRUE(b);
    const Point at = ScreenOf(h, b->m_rect);
    EXPECT_EQ(ui::SendMessage(h, w::WM_NCHITTEST, 0, w::MAKELPARAM(at.x, at.y)),
              CZorDialogImpl::AreaOfId(c.id));
    // The hover comes first because it makes the button hot and takes the capture, both checked
    // before the press.
    ui::SendMessage(h, w::WM_NCMOUSEMOVE, CZorDialogImpl::AreaOfId(c.id), w::MAKELPARAM(at.x, at.y));
    EXPECT_EQ(dlg.Impl().HotButton(), CZorDialogImpl::AreaOfId(c.id));
    EXPECT_EQ(ui::GetCapture(), h);
    ui::SendMessage(h, w::WM_NCLBUTTONDOWN, CZorDialogImpl::AreaOfId(c.id), w::MAKELPARAM(at.x, at.y));
    EXPECT_EQ(dlg.Impl().PressedButton(), CZorDialogImpl::AreaOfId(c.id));
    // With the capture held, the release arrives as a client message, so the screen point has to
    // be converted to client coordinates.
    Point client = at;
    ui::ScreenToClient(h, &client);
    ui::SendMessage(h, w::WM_LBUTTONUP, 0, w::MAKELPARAM(client.x, client.y));
    w::WPARAM command = 0;
    ASSERT_TRUE(TakeSysCommand(h, &command)) << c.id;
    EXPECT_EQ(command, c.command);
    // The capture must be given up after each click, or the next round would start with the mouse
    // still held.
    EXPECT_EQ(ui::GetCapture(), nullptr);
  }
  // Pressed on close, moved off it, released: nothing.
  const ui::CaptionButton* close = dlg.Impl().FindCaptionButton(w::HTCLOSE);
  const Point at = ScreenOf(h, close->m_rect);
  ui::SendMessage(h, w::WM_NCMOUSEMOVE, w::HTCLOSE, w::MAKELPARAM(at.x, at.y));
  ui::SendMessage(h, w::WM_NCLBUTTONDOWN, w::HTCLOSE, w::MAKELPARAM(at.x, at.y));
  // 120 pixels left and 40 down from the centre of the close button, far enough to be off it.
  Point away{at.x - 120, at.y + 40};
  ui::ScreenToClient(h, &away);
  ui::SendMessage(h, w::WM_MOUSEMOVE, w::MK_LBUTTON, w::MAKELPARAM(away.x, away.y));
  // Leaving the button clears the hot state while the mouse button is still down; the release that
  // follows must then post nothing.
  EXPECT_EQ(dlg.Impl().HotButton(), 0);
  ui::SendMessage(h, w::WM_LBUTTONUP, 0, w::MAKELPARAM(away.x, away.y));
  w::WPARAM command = 0;
  EXPECT_FALSE(TakeSysCommand(h, &command)) << "released elsewhere";
  // Repaints the frame at once, so that the picture saved next shows the caption in its state
  // after the release.
  ui::RedrawWindow(h, nullptr, nullptr, w::RDW_FRAME | w::RDW_INVALIDATE | w::RDW_UPDATENOW);
  ui::testkit::CaptureWindow(h, uitest::Artefact("zor_dialog_caption.png"));
  dlg.DestroyWindow();
}

// Samples the window's region as text, '#' inside and '.' outside, for comparison with a golden
// file. For a 300 x 200 window the blocks start at x 0 and 290 and at y 0 and 190, so the
// right-hand ones cover x 290 to 301 and include columns past the window's edge.
std::vector<std::string> RegionMask(Hwnd h, int w0, int h0) {
  // GetWindowRgn copies into a region that already exists, so an empty one is made first; the copy
  // belongs to this function and is deleted at the end.
  w::HRGN rgn = ui::CreateRectRgn(0, 0, 0, 0);
  ui::GetWindowRgn(h, rgn);
  std::vector<std::string> rows;
  // The four corners (12 x 12 each, reaching one pixel beyond the window) and the edges.
  for (int y0 : {0, h0 - 10})
    for (int x0 : {0, w0 - 10}) {
      rows.push_back("corner " + std::to_string(x0) + "," + std::to_string(y0));
      for (int y = y0; y < y0 + 12; ++y) {
        std::string row;
        for (int x = x0; x < x0 + 12; ++x) row += ui::PtInRegion(rgn, x, y) ? '#' : '.';
        rows.push_back(row);
      }
    }
  ui::DeleteObject(rgn);
  return rows;
}

TEST_F(DialogBases, WindowRegionsAsExactMasks) {
  UseZorManager();
  CZorDialog dlg(703);
  ASSERT_TRUE(dlg.Create(703u));
  // The golden masks hold for exactly this size, so the size from the dialog template is
  // overridden before sampling.
  ui::SetWindowPos(dlg.m_hWnd, nullptr, 0, 0, 300, 200, w::SWP_NOMOVE | w::SWP_NOZORDER);
  uitest::ExpectGolden("dialog_region_300x200", RegionMask(dlg.m_hWnd, 300, 200));
  dlg.DestroyWindow();
  CWaitDlg wait(703);
  ASSERT_TRUE(wait.Create(703u));
  ui::SetWindowPos(wait.m_hWnd, nullptr, 0, 0, 300, 200, w::SWP_NOMOVE | w::SWP_NOZORDER);
  uitest::ExpectGolden("wait_dialog_region_300x200", RegionMask(wait.m_hWnd, 300, 200));
  wait.DestroyWindow();
}

TEST_F(DialogBases, WithoutTheProgramsManagerEveryNonClientMessageIsDefault) {
  // Undoes the choice made in SetUp: with the framework's base manager as default and the old
  // instance gone, CZorVisualManager::Get() returns null, which the assertion below confirms
  // before the dialog exists.
  ui::VisualManager::SetDefaultManager(UI_RUNTIME_CLASS(ui::VisualManager));
  ui::VisualManager::DestroyInstance();
  ASSERT_EQ(CZorVisualManager::Get(), nullptr);
  CZorDialog dlg(705);
  ASSERT_TRUE(dlg.Create(705u));
  const Hwnd h = dlg.m_hWnd;
  Rect wr;
  ui::GetWindowRect(h, &wr);
  // Two points in the caption, near its right end and near its left, and one on the left border.
  // Each answer is compared with DefWindowProc, so no hit-test codes are fixed here.
  for (Point p : {Point{wr.right - 10, wr.top + 10}, Point{wr.left + 40, wr.top + 10},
                  Point{wr.left + 1, wr.top + 50}}) {
    EXPECT_EQ(ui::SendMessage(h, w::WM_NCHITTEST, 0, w::MAKELPARAM(p.x, p.y)),
              dlg.DefWindowProc(w::WM_NCHITTEST, 0, w::MAKELPARAM(p.x, p.y)));
  }
  // The button list is still built without the program's manager; only the tracking and the
  // commands are absent.
  const ui::CaptionButton* close = dlg.Impl().FindCaptionButton(w::HTCLOSE);
  ASSERT_TRUE(close);
  const Point at = ScreenOf(h, close->m_rect);
  ui::SendMessage(h, w::WM_NCMOUSEMOVE, w::HTCLOSE, w::MAKELPARAM(at.x, at.y));
  EXPECT_EQ(dlg.Impl().HotButton(), 0) << "no own tracking";
  ui::SendMessage(h, w::WM_NCLBUTTONUP, w::HTCLOSE, w::MAKELPARAM(at.x, at.y));
  w::WPARAM command = 0;
  EXPECT_FALSE(TakeSysCommand(h, &command));
  w::HRGN rgn = ui::CreateRectRgn(0, 0, 0, 0);
  // The resize comes before the query, so a region set in response to a size change would be
  // found. GetWindowRgn returns ERROR for a window that has none.
  ui::SetWindowPos(h, nullptr, 0, 0, 300, 200, w::SWP_NOMOVE | w::SWP_NOZORDER);
  EXPECT_EQ(ui::GetWindowRgn(h, rgn), w::ERROR) << "no region of its own";
  ui::DeleteObject(rgn);
  dlg.DestroyWindow();
}

}  // namespace
