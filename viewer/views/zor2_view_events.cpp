// The image view's reactions to the application events its document hands on as the hint
// objects of OnUpdate.
#include <algorithm>

#include "platform/ui/window.h"
#include "viewer/layouts/app_events.h"
#include "viewer/views/child_frame.h"
#include "viewer/views/page_pane.h"
#include "viewer/views/view_input.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {
constexpr int kMinimumCellSize = 150;
}  // namespace

bool CZor2View::DispatchEvent(ui::View* sender, CBaseMsg* event) {
  if (auto* layout = dynamic_cast<CPageLayoutEvent*>(event)) {
    OnPageLayoutEvent(sender, layout);
    return true;
  }
  // The synchronised palettes name a modality, which their event does not carry yet: they take
  // the refresh path.
  if (auto* palette = dynamic_cast<CPaletteEvent*>(event);
      palette && !dynamic_cast<CSyncPaletteEvent*>(event)) {
    OnPaletteEvent(sender, palette);
    return true;
  }
  return false;
}

void CZor2View::OnPaletteEvent(ui::View* sender, CPaletteEvent* event) {
  (void)sender;
  (void)event;
  CViewPagePane* pane = GetPagePane();
  if (!pane) return;
  for (int i = 0; i < pane->GetViewportCount(); ++i)
    if (CImageViewport* viewport = pane->GetViewport(i)) viewport->Invalidate();
}

void CZor2View::OnPageLayoutEvent(ui::View* sender, CPageLayoutEvent* event) {
  (void)sender;
  const int columns = std::max(1, event->m_grid[0]), rows = std::max(1, event->m_grid[1]);
  // 1. One tile plays cardio cine; any other layout stops the cines.
  if (columns == 1 && rows == 1) {
    IViewCineControl* cardio = FindCineControl(kCmdCardioCine);
    if (cardio && !IsCardioCineActive() && cardio->CanRun()) ActivateCommand(kCmdCardioCine);
  } else {
    StopCine();
    StopCardioCine();
  }
  // 2. The study window grows to hold 150 pixels a cell.
  IViewInputServices* services = GetViewInputServices();
  auto* frame = dynamic_cast<CChildFrame*>(m_hWnd ? GetParentFrame() : nullptr);
  if (frame && services->IsGrowFramesOn()) {
    ui::Rect client{}, outer{};
    frame->GetClientRect(&client);
    ui::GetWindowRect(frame->m_hWnd, &outer);
    const int width = std::max(client.Width(), kMinimumCellSize * columns);
    const int height = std::max(client.Height(), kMinimumCellSize * rows);
    if (width > client.Width() || height > client.Height()) {
      ui::Rect placed = outer;
      if (ui::Window* parent = frame->GetParent()) parent->ScreenToClient(&placed);
      placed.right = placed.left + outer.Width() + width - client.Width();
      placed.bottom = placed.top + outer.Height() + height - client.Height();
      frame->MoveWindow(placed, win::TRUE);
    }
  }
  // 3. The active tile stays on the page.
  if (m_activeTile >= columns * rows) {
    m_activeTile = 0;
    if (CZor2Doc* doc = GetZor2Doc()) doc->SetActiveImage(0);
  }
  // 4. The main frame may stop cine on layout changes.
  if (services->StopsCineOnLayoutChange()) StopCine();
  // 5.
  OnUpdate(nullptr, 0, nullptr);
}

void CZor2View::RedrawForOtherView(ui::View* sender) {
  if (sender && sender->m_hWnd == m_hWnd) return;
  if (!m_hWnd || !ui::IsWindowVisible(m_hWnd)) return;
  if (CViewPagePane* pane = GetPagePane()) pane->Invalidate();
  Invalidate(win::TRUE);
}
