// The image view's copy to the clipboard in a headless MDI application: the bitmap equals the
// view's own pixels; without an active study window the failure is shown.
#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/clipboard.h"
#include "platform/ui/gdi.h"
#include "platform/ui/prompt.h"
#include "viewer/views/app_shell.h"
#include "viewer/views/tests/frame_fixture.h"
#include "viewer/views/tests/view_pixels.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using namespace viewstest;

namespace {

class Zor2ViewOutputTest : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    SetImagePaneGraphicsHook(&AddPixelGraphic);
  }
  void TearDown() override {
    CloseMain();
    SetViewsAppShell(nullptr);
    SetImagePaneGraphicsHook(nullptr);
  }
  // The shell names the main window.
  struct Shell : IViewsAppShell {
    ui::Hwnd main = nullptr;
    ui::Hwnd GetMainFrameWindow() override { return main; }
  } shell_;
  std::unique_ptr<PixelSeries> series_;
  CZor2View* OpenView(IViewSeries* series) {
    auto* doc = new TestSeriesDoc;
    doc->PrepareSequence(series);
    ui::CreateContext context;
    context.m_pCurrentDoc = doc;
    context.m_pNewViewClass = UI_RUNTIME_CLASS(CZor2View);
    auto* frame = new TestChildFrame;
    frame->SetOwnerFrame(main_);
    const ui::Rect rect{0, 0, 420, 360};
    if (!frame->Create(nullptr, L"", win::WS_CHILD | win::WS_OVERLAPPEDWINDOW, rect, main_,
                       &context)) {
      return nullptr;
    }
    doc->AttachSequence(series);
    frame->InitialUpdateFrame(doc, win::TRUE);
    frame->MoveWindow(rect, win::TRUE);
    auto* view = dynamic_cast<CZor2View*>(frame->GetActiveView());
    ui::testkit::PumpPending();
    if (view)
      ui::RedrawWindow(view->m_hWnd, nullptr, nullptr,
                       win::RDW_INVALIDATE | win::RDW_UPDATENOW | win::RDW_ALLCHILDREN);
    ui::testkit::PumpPending();
    return view;
  }
};

}  // namespace

// "Copy To Clipboard" puts a CF_BITMAP of the view's client that equals, pixel for pixel, what
// the view shows; with no active study window it shows "Copy to Clipboard Failed".
TEST_F(Zor2ViewOutputTest, CopyToClipboardEqualsTheViewsPixels) {
  shell_.main = main_->m_hWnd;
  SetViewsAppShell(&shell_);
  series_ = std::make_unique<PixelSeries>(&study_, 2, 64);
  CZor2View* view = OpenView(series_.get());
  ASSERT_NE(view, nullptr);
  main_->MDIActivate(view->GetParentFrame());
  ui::testkit::PumpPending();
  ASSERT_EQ(main_->MDIGetActive(), view->GetParentFrame());
  ui::SendMessage(view->m_hWnd, win::WM_COMMAND, 37095, 0);

  ASSERT_TRUE(ui::OpenClipboard(nullptr));
  auto bitmap = static_cast<win::HBITMAP>(ui::GetClipboardData(win::CF_BITMAP));
  ASSERT_NE(bitmap, nullptr);
  ui::Rect client{};
  view->GetClientRect(&client);
  win::BITMAP info{};
  ui::GetObject(bitmap, sizeof(info), &info);
  EXPECT_EQ(info.bmWidth, client.Width());
  EXPECT_EQ(info.bmHeight, client.Height());
  const win::HDC screen = ui::GetDC(nullptr);
  const win::HDC memory = ui::CreateCompatibleDC(screen);
  const win::HGDIOBJ former = ui::SelectObject(memory, bitmap);
  int mismatches = 0;
  for (int y = 0; y < client.Height(); ++y)
    for (int x = 0; x < client.Width(); ++x)
      mismatches += ColorToPixel(ui::GetPixel(memory, x, y)) !=
                    (ui::testkit::WindowPixel(view->m_hWnd, {x, y}) & 0xFFFFFF);
  EXPECT_EQ(mismatches, 0);
  ui::SelectObject(memory, former);
  ui::DeleteDC(memory);
  ui::ReleaseDC(nullptr, screen);
  ui::CloseClipboard();

  // Without an active study window (the main window is no MDI frame).
  ui::PromptScript prompts;
  const ui::Hwnd plain = MakeWindow(false);
  shell_.main = plain;
  EXPECT_FALSE(view->OnCopyToClipboard());
  ASSERT_EQ(prompts.Asked().size(), 1u);
  EXPECT_EQ(prompts.Asked()[0].text, L"Copy to Clipboard Failed");
  EXPECT_EQ(prompts.Asked()[0].style & win::MB_ICONWARNING, win::MB_ICONWARNING);
  ui::DestroyWindow(plain);
}
