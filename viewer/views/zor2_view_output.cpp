// The image view's output: the copy of the active study window's view to the clipboard.
#include "platform/ui/clipboard.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/gdi.h"
#include "platform/ui/prompt.h"
#include "platform/ui/window.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_engine.h"
#include "viewer/views/app_shell.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {
constexpr unsigned int kCopyFailedText = 77;
}  // namespace

// Returns true only once the clipboard has accepted the bitmap. Every failure before that,
// including no active study view, ends in the warning box and false.
bool CZor2View::OnCopyToClipboard() {
  // 1. The active study window's view.
  CZor2View* view = nullptr;
  ui::Window* mainWindow =
      ui::Window::FromHandlePermanent(GetViewsAppShell()->GetMainFrameWindow());
  if (!mainWindow) mainWindow = ui::GetMainWnd();
  if (auto* main = dynamic_cast<ui::MdiFrameWnd*>(mainWindow))
    if (ui::MdiChildWnd* child = main->MDIGetActive())
      view = dynamic_cast<CZor2View*>(child->GetActiveView());
  bool copied = false;
  if (view && ui::IsWindow(view->m_hWnd)) {
    // 2. A memory context with a bitmap of the view's client size.
    ui::Rect client{};
    view->GetClientRect(&client);
    const win::HDC dc = ui::GetDC(view->m_hWnd);
    const win::HDC memory = dc ? ui::CreateCompatibleDC(dc) : nullptr;
    // The bitmap is made from the window's context because a new memory context holds only a
    // monochrome bitmap and would give a monochrome copy.
    win::HBITMAP bitmap =
        memory ? ui::CreateCompatibleBitmap(dc, client.Width(), client.Height()) : nullptr;
    if (bitmap) {
      const win::HGDIOBJ former = ui::SelectObject(memory, bitmap);
      // 3. The view as painted.
      ui::PrintWindow(view->m_hWnd, memory, win::PW_CLIENTONLY);
      win::BITMAP info{};
      // The bitmap data and the screen position are read only for the trace line.
      ui::GetObject(bitmap, sizeof(info), &info);
      ui::Point topLeft{0, 0};
      ui::ClientToScreen(view->m_hWnd, &topLeft);
      DebugTrace(L" CZor2View::OnCopyToClipboard %d supposed to be: %d x %d top-left: %d, %d\n\n",
                 static_cast<int>(info.bmWidthBytes), client.Width(), client.Height(), topLeft.x,
                 topLeft.y);
      // The bitmap must be out of the memory context before the clipboard takes it or it is
      // deleted.
      ui::SelectObject(memory, former);
      // 4. The clipboard takes the bitmap.
      if (ui::OpenClipboard(nullptr)) {
        if (ui::EmptyClipboard() && ui::SetClipboardData(win::CF_BITMAP, bitmap)) {
          // After a successful SetClipboardData the system owns the bitmap. Clearing the handle
          // keeps the cleanup below from deleting it.
          bitmap = nullptr;
          copied = true;
        }
        ui::CloseClipboard();
      }
    }
    // Each handle is released only if it was obtained, so a failure at any step above comes
    // through here too.
    if (bitmap) ui::DeleteObject(bitmap);
    if (memory) ui::DeleteDC(memory);
    if (dc) ui::ReleaseDC(view->m_hWnd, dc);
  }
  if (copied) return true;
  // 5.
  CTransEngine* engine = CTransEngine::GetInstance();
  // Without an engine the box appears with empty text.
  ui::MessageBox(m_hWnd, engine ? engine->LoadString(kCopyFailedText) : std::wstring(), L"",
                 win::MB_OK | win::MB_ICONWARNING);
  return false;
}
