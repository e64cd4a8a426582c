/*
 * Wraps the layout changes of a dockable pane in a freeze and paints the pane in scheme colours.
 * Closing and both auto-hide changes run the base class between BeginLayoutFreeze and
 * EndLayoutFreezeRestore, which lock and unlock drawing of the main window and drive the bar's
 * snapshot object. That object is made once, in the constructor, so a factory set later affects
 * only bars created after it.
 */
#include "viewer/ui/dialog_bar.h"

#include <atomic>

#include "platform/ui/gdi.h"
#include "platform/ui/resources.h"
#include "tessal/base/trace.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/ctl_paint.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// Stands in when there is no factory or it returns null, so m_snapshot can be called without a
// null check.
class NoSnapshot : public ILayoutSnapshot {
 public:
  void Begin() override {}
  void End() override {}
  void EndAndRestore() override {}
};

std::atomic<LayoutSnapshotFactory> g_factory{nullptr};

// The trace console's colour around a snapshot call.
struct ConsoleColour {
  ConsoleColour() { CTslConsole::SetTextColor(L"e0"); }
  // Goes back to the default colour, not to the one set before.
  ~ConsoleColour() { CTslConsole::SetTextColor(CTslConsole::GetDefaultColor()); }
};

void LockMainFrame(bool lock) {
  if (ui::Window* main = ui::GetMainWnd(); main && main->m_hWnd)
    ui::LockWindowUpdate(lock ? main->m_hWnd : nullptr);
}

}  // namespace

void SetLayoutSnapshotFactory(LayoutSnapshotFactory factory) {
  g_factory = factory;
}

std::unique_ptr<ILayoutSnapshot> MakeLayoutSnapshot(const wchar_t* name, int kind) {
  // Loaded once, so the pointer tested is the one called even if the factory is changed meanwhile.
  if (LayoutSnapshotFactory f = g_factory.load()) {
    if (auto s = f(name, kind)) return s;
  }
  return std::make_unique<NoSnapshot>();
}

CZorDialogBar::CZorDialogBar() : m_snapshot(MakeLayoutSnapshot(L"CZorDialogBar", 2)) {}

CZorDialogBar::~CZorDialogBar() {
  if (m_hIcon) ui::DestroyIcon(m_hIcon);
}

bool CZorDialogBar::BeginLayoutFreeze() {
  LockMainFrame(true);
  ConsoleColour colour;
  m_snapshot->Begin();
  return true;
}

void CZorDialogBar::EndLayoutFreezeRestore() {
  LockMainFrame(false);
  ConsoleColour colour;
  m_snapshot->EndAndRestore();
}

void CZorDialogBar::EndLayoutFreeze() {
  LockMainFrame(false);
  ConsoleColour colour;
  m_snapshot->End();
}

void CZorDialogBar::SetPaneIcon(w::HICON icon) {
  // The bar owns its icon: a replaced one is destroyed here, the last one in the destructor.
  // Setting the same handle again must not destroy it.
  if (m_hIcon && m_hIcon != icon) ui::DestroyIcon(m_hIcon);
  m_hIcon = icon;
  if (m_hWnd) SendMessage(w::WM_SETICON, w::ICON_SMALL, reinterpret_cast<w::LPARAM>(icon));
}

void CZorDialogBar::OnPressCloseButton() {
  BeginLayoutFreeze();
  ui::PaneDialog::OnPressCloseButton();
  EndLayoutFreezeRestore();
}

void CZorDialogBar::SetAutoHideMode(w::BOOL mode, DWORD alignment, ui::AutoHideBar* current,
                                    w::BOOL useTimer) {
  BeginLayoutFreeze();
  ui::PaneDialog::SetAutoHideMode(mode, alignment, current, useTimer);
  EndLayoutFreezeRestore();
}

void CZorDialogBar::UnSetAutoHideMode(ui::DockablePane* first) {
  BeginLayoutFreeze();
  ui::PaneDialog::UnSetAutoHideMode(first);
  EndLayoutFreezeRestore();
}

w::LRESULT CZorDialogBar::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  if (m == w::WM_ERASEBKGND) {
    ctlpaint::Fill(reinterpret_cast<w::HDC>(wp), ctlpaint::ClientRect(m_hWnd),
                   GetSchemeColor(static_cast<int>(0x80000011)));
    return w::TRUE;
  }
  if (m >= w::WM_CTLCOLORMSGBOX && m <= w::WM_CTLCOLORSTATIC) {
    // The base handler runs first so that the colours set below override its own; its returned
    // brush is dropped.
    ui::PaneDialog::WindowProc(m, wp, lp);
    auto dc = reinterpret_cast<w::HDC>(wp);
    ui::SetBkMode(dc, w::TRANSPARENT);
    ui::SetBkColor(dc, GetSchemeColor(w::COLOR_WINDOW));
    ui::SetTextColor(dc, GetSchemeColor(w::COLOR_BTNTEXT));
    // Edit and list boxes get the window colour; other controls get the colour used to erase the
    // bar, so they blend into it.
    const bool field = m == w::WM_CTLCOLOREDIT || m == w::WM_CTLCOLORLISTBOX;
    return reinterpret_cast<w::LRESULT>(
        GetSchemeBrush(field ? w::COLOR_WINDOW : static_cast<int>(0x80000011)));
  }
  return ui::PaneDialog::WindowProc(m, wp, lp);
}
