#include "viewer/printeditor/pp_view.h"

#include <algorithm>

#include "platform/ui/window.h"
#include "viewer/print/pp_layout.h"
#include "viewer/printeditor/pp_cross_ref_command.h"
#include "viewer/printeditor/pp_page_pane.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

IPPCellMenus* g_menus = nullptr;

CViewPagePane* MakePane(CZor2Doc* document, CZor2View* view) {
  auto* doc = dynamic_cast<CPPDoc*>(document);
  return doc ? new CPPPagePane(doc, view) : nullptr;
}

struct SMenuEntry {
  unsigned command;
  int scope;
};
constexpr SMenuEntry kDropEntries[] = {
    {33171, 0},   {33174, 0x1D}, {33175, 0x1E}, {33172, 0x1FD}, {33173, 0x1FE},
    {33167, 0x15}, {33168, 0x16}, {33169, 0x1F5}, {33170, 0x1F6},
};
constexpr SMenuEntry kReplaceEntries[] = {{33164, 0x2D}, {33165, 0x2E}, {33163, 0x25}};
constexpr SMenuEntry kRemoveEntries[] = {
    {33162, 0}, {33160, 0x1FD}, {33161, 0x1FE}, {33176, 0x2D}, {33177, 0x2E},
};

}  // namespace

void SetPPCellMenus(IPPCellMenus* menus) { g_menus = menus; }
void RegisterPPPagePane() { SetPagePaneFactory(&MakePane); }

namespace pp_view {

int ScopeForKeys(bool shift, bool ctrl, bool alt) {
  if (shift) return 0;
  if (ctrl) return 509;
  if (alt) return 510;
  return -1;
}

int DropScopeForCommand(unsigned command, bool filledScout) {
  for (const SMenuEntry& e : kDropEntries)
    if (e.command == command) return e.scope;
  for (const SMenuEntry& e : kReplaceEntries)
    if (e.command == command) return filledScout ? e.scope : -1;
  return -1;
}

int RemoveScopeForCommand(unsigned command) {
  for (const SMenuEntry& e : kRemoveEntries)
    if (e.command == command) return e.scope;
  return -1;
}

double FontScale(const CPPLayout* layout) {
  if (!layout) return 1;
  const double width = layout->paperWidth - layout->marginLeft - layout->marginRight;
  const double height = layout->paperHeight - layout->marginTop - layout->marginBottom;
  double scale = 1;
  for (const SPPRow& row : layout->Rows()) {
    if (row.cells <= 0) continue;
    scale = std::min({scale, width / row.cells / 3.75, row.height * height / 4.5});
  }
  return layout->fontFactor != 0 ? scale * layout->fontFactor : scale;
}

double GraphicScale(const CPPLayout* layout, int width, int height) {
  if (!layout || height == 0) return 0.01;
  const double pw = layout->paperWidth - layout->marginLeft - layout->marginRight;
  const double ph = layout->paperHeight - layout->marginTop - layout->marginBottom;
  if (pw <= 0 || ph <= 0) return 0.01;
  return std::max(width / (68 * pw), height / (68 * ph));
}

}  // namespace pp_view

UI_IMPLEMENT_DYNCREATE(CPPView, CZor2View)

CPPView::~CPPView() {
  if (m_listening) m_listening->RemoveViewListener(this);
}

CPPDoc* CPPView::GetPPDocument() { return dynamic_cast<CPPDoc*>(GetDocument()); }

CPPPagePane* CPPView::GetPPPagePane() { return dynamic_cast<CPPPagePane*>(GetPagePane()); }

void CPPView::OnInitialUpdate() {
  RegisterPPPagePane();
  if (CPPDoc* doc = GetPPDocument(); doc && doc != m_listening) {
    doc->AddViewListener(this);
    m_listening = doc;
  }
  CZor2View::OnInitialUpdate();
  // A print page has no series: the base lays out only series pages.
  ui::Rect client{};
  GetClientRect(&client);
  LayoutForSize(client.Width(), client.Height());
  if (CPPPagePane* pane = GetPPPagePane()) pane->RefreshPage();
  if (CPPDoc* doc = GetPPDocument()) ApplyScoutMarks(doc->GetLayout());
}

void CPPView::ApplyScoutMarks(const CPPLayout* layout) {
  CPPPagePane* pane = GetPPPagePane();
  CPPDoc* doc = GetPPDocument();
  if (!pane || !doc) return;
  const int cells = doc->GetCellsPerPage();
  std::vector<bool> bits(static_cast<std::size_t>(std::max(0, cells)), false);
  if (layout) {
    for (const SPPScoutDef& s : layout->Scouts()) {
      if (!layout->IsValidCell(s.row, s.column)) continue;
      const int index = layout->CellIndex(s.row, s.column);
      if (index >= 0 && index < cells) bits[static_cast<std::size_t>(index)] = s.used;
    }
  }
  for (int i = 0; i < cells; ++i)
    if (auto* v = dynamic_cast<CPPImageViewport*>(pane->GetViewport(i)))
      v->SetScoutPosition(bits[static_cast<std::size_t>(i)]);
}

void CPPView::OnSequenceEnd(int cellCount) {
  (void)cellCount;
  if (CPPPagePane* pane = GetPPPagePane()) pane->Invalidate();
}

void CPPView::OnPageLayout(int cellsPerPage) {
  (void)cellsPerPage;
  if (CPPPagePane* pane = GetPPPagePane()) pane->RefreshPage();
  if (CPPDoc* doc = GetPPDocument()) ApplyScoutMarks(doc->GetLayout());
}

void CPPView::OnDesignModeChanged(void* sender, bool on) {
  (void)sender;
  (void)on;
  if (CPPDoc* doc = GetPPDocument()) ApplyScoutMarks(doc->GetLayout());
}

int CPPView::CellAt(ui::Point client) {
  CPPPagePane* pane = GetPPPagePane();
  if (!pane) return -1;
  const ui::Point origin = pane->GetPosition();
  for (int i = 0; i < pane->GetViewportCount(); ++i) {
    CImageViewport* v = pane->GetViewport(i);
    if (!v) continue;
    const ui::Rect r = v->GetRect();
    const int x = client.x - origin.x, y = client.y - origin.y;
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return i;
  }
  return -1;
}

unsigned CPPView::ChooseFromMenu(int kind, int position, ui::Point screen) {
  CPPDoc* doc = GetPPDocument();
  if (!doc) return 0;
  const int cell = doc->CellIndex(position);
  // The current cell takes the first page's scout mark at its position.
  doc->SetScoutMark(cell, doc->IsScoutCell(position), doc->GetScoutValue(position));
  if (!doc->IsScoutCell(cell) || !g_menus) return 0;
  return g_menus->Choose(kind, screen);
}

bool CPPView::RequestDelete(int position, bool shift, bool ctrl, bool alt, ui::Point screen) {
  CPPDoc* doc = GetPPDocument();
  if (!doc || position < 0 || position >= doc->GetCellsPerPage()) return false;
  int scope = pp_view::ScopeForKeys(shift, ctrl, alt);
  if (scope < 0) {
    const int kind = doc->HoldsImage(doc->CellIndex(position)) ? 0 : 1;
    scope = std::max(0, pp_view::RemoveScopeForCommand(ChooseFromMenu(kind, position, screen)));
  }
  return doc->DeleteScoutCells(position, static_cast<unsigned>(scope));
}

bool CPPView::CompleteDrop(const std::vector<const CImageEnvelope*>& images, int position,
                           bool shift, bool ctrl, bool alt, ui::Point screen) {
  CPPDoc* doc = GetPPDocument();
  if (!doc || images.empty() || position < 0 || position >= doc->GetCellsPerPage()) return false;
  const int cell = doc->CellIndex(position);
  if (images.size() > 1) {
    // A selection fills consecutive cells, on over page ends.
    {
      CPPDoc::CPPBatchUpdate batch(*doc);
      for (std::size_t i = 0; i < images.size(); ++i)
        if (auto copy = images[i] ? GetPPImageFacts().CopyEnvelope(*images[i]) : nullptr)
          doc->SetCellImage(cell + static_cast<int>(i), std::move(copy));
    }
    doc->Compact();
    doc->RebuildAllCrossReferences();
    return true;
  }
  int scope = pp_view::ScopeForKeys(shift, ctrl, alt);
  if (scope < 0) {
    const int kind = doc->HoldsImage(cell) ? 2 : 3;
    scope = std::max(0, pp_view::DropScopeForCommand(ChooseFromMenu(kind, position, screen),
                                                     doc->IsFilledScoutCell(cell)));
  }
  return doc->SetScoutCells(*images[0], cell, static_cast<unsigned>(scope));
}

win::BOOL CPPView::OnWndMsg(win::UINT message, win::WPARAM wParam, win::LPARAM lParam,
                            win::LRESULT* pResult) {
  if (message == win::WM_SIZE && GetPPDocument() && GetRoot()) {
    const win::BOOL handled = CZor2View::OnWndMsg(message, wParam, lParam, pResult);
    LayoutForSize(static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF));
    if (CPPPagePane* pane = GetPPPagePane()) pane->RefreshPage();
    return handled;
  }
  if (message == win::WM_KEYUP && wParam == win::VK_CONTROL && m_crossRef &&
      m_crossRef->IsActive())
    m_crossRef->RestoreCursor();
  if (message == win::WM_LBUTTONDOWN && GetPPDocument() && m_crossRef && m_crossRef->IsActive()) {
    const ui::Point client{static_cast<short>(lParam & 0xFFFF),
                           static_cast<short>((lParam >> 16) & 0xFFFF)};
    const int position = CellAt(client);
    if (position >= 0) {
      GetPPDocument()->SetCrossReferenceSource(position, true);
      const bool ctrl = (wParam & win::MK_CONTROL) != 0 || ui::GetKeyState(win::VK_CONTROL) < 0;
      if (!ctrl) m_crossRef->RestoreCursor();
      if (pResult) *pResult = 0;
      return win::TRUE;
    }
  }
  if (message == win::WM_LBUTTONDOWN && GetPPDocument()) {
    const ui::Point client{static_cast<short>(lParam & 0xFFFF),
                           static_cast<short>((lParam >> 16) & 0xFFFF)};
    const int position = CellAt(client);
    const bool shift = (wParam & win::MK_SHIFT) != 0 || ui::GetKeyState(win::VK_SHIFT) < 0;
    const bool ctrl = (wParam & win::MK_CONTROL) != 0 || ui::GetKeyState(win::VK_CONTROL) < 0;
    const bool alt = ui::GetKeyState(win::VK_MENU) < 0;
    // Modifier clicks remove images; a plain click goes on to the view's tools.
    if (position >= 0 && (shift || ctrl || alt)) {
      ui::Point screen = client;
      ui::ClientToScreen(m_hWnd, &screen);
      RequestDelete(position, shift && !ctrl, ctrl && !shift, alt, screen);
      if (pResult) *pResult = 0;
      return win::TRUE;
    }
  }
  return CZor2View::OnWndMsg(message, wParam, lParam, pResult);
}
