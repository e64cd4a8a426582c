/*
 * Shows one page of a print document in a page pane, edits its cells by clicks, menus and drops,
 * and prints the document on paper or as DICOM film. OnInitialUpdate registers the pane factory,
 * joins the document's listeners and lays the pane out; later layout notices refresh the pane and
 * its scout marks. Paper printing runs from OnPreparePrinting and OnBeginPrinting through
 * OnPrepareDC and OnPrint to OnEndPrinting, which undoes the changes to layout, page and window.
 * Film printing renders into a byte buffer under a temporary layout. Both paths end in DrawPageAt,
 * which resizes the on-screen pane itself, so each must lay the view out again afterwards.
 */
#include "viewer/printeditor/pp_view.h"

#include <algorithm>
#include <new>

#include "platform/ui/framework/print.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "viewer/core/debug_trace.h"
#include "viewer/dicom/dicom_texts.h"
#include "viewer/foundation/sync.h"
#include "viewer/print/pp_layout.h"
#include "viewer/printeditor/pp_cross_ref_command.h"
#include "viewer/printeditor/pp_page_pane.h"
#include "viewer/printeditor/pp_wnd.h"
#include "viewer/printeditor/printer_calibration.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

// Stays null until SetPPCellMenus is called, so ChooseFromMenu tests it before use.
IPPCellMenus* g_menus = nullptr;

// The cast picks the document type: a document that is no CPPDoc gets a null pane from this
// factory.
CViewPagePane* MakePane(CZor2Doc* document, CZor2View* view) {
  auto* doc = dynamic_cast<CPPDoc*>(document);
  return doc ? new CPPPagePane(doc, view) : nullptr;
}

// Pairs a menu command with the scope code that DeleteScoutCells or SetScoutCells receives for it.
struct SMenuEntry {
  unsigned command;
  int scope;
};
// 0x1FD and 0x1FE are 509 and 510, the codes ScopeForKeys gives for Ctrl and Alt, so those menu
// entries and the keys lead to the same drop.
constexpr SMenuEntry kDropEntries[] = {
    {33171, 0},   {33174, 0x1D}, {33175, 0x1E}, {33172, 0x1FD}, {33173, 0x1FE},
    {33167, 0x15}, {33168, 0x16}, {33169, 0x1F5}, {33170, 0x1F6},
};
// Kept apart from the drop entries because these commands count only when the target cell is a
// filled scout cell.
constexpr SMenuEntry kReplaceEntries[] = {{33164, 0x2D}, {33165, 0x2E}, {33163, 0x25}};
constexpr SMenuEntry kRemoveEntries[] = {
    {33162, 0}, {33160, 0x1FD}, {33161, 0x1FE}, {33176, 0x2D}, {33177, 0x2E},
};

}  // namespace

// Keeps the bare pointer without taking ownership, so the menus object must outlive its use here
// or be replaced by null first.
void SetPPCellMenus(IPPCellMenus* menus) { g_menus = menus; }
void RegisterPPPagePane() { SetPagePaneFactory(&MakePane); }

namespace pp_view {

// The tests run in order of precedence: Shift wins over Ctrl and Ctrl over Alt, so Ctrl with Alt
// gives 509.
int ScopeForKeys(bool shift, bool ctrl, bool alt) {
  if (shift) return 0;
  if (ctrl) return 509;
  if (alt) return 510;
  return -1;
}

// Looks through the plain drop entries first, then the replace entries. Command 33164 gives 0x2D
// on a filled scout cell and -1 on another cell, while 33174 gives 0x1D on both.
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

// The tightest row decides for the whole page. With a printable area of 7.5 by 10, a row of 4
// cells and height fraction 0.5 offers 7.5 / 4 / 3.75 = 0.5 and 5 / 4.5 = 1.11, so the scale is
// 0.5; a font factor of 1.5 then makes it 0.75. The factor comes after the limit of 1, so the
// result may exceed 1.
double FontScale(const CPPLayout* layout) {
  if (!layout) return 1;
  const double width = layout->paperWidth - layout->marginLeft - layout->marginRight;
  const double height = layout->paperHeight - layout->marginTop - layout->marginBottom;
  double scale = 1;
  for (const SPPRow& row : layout->Rows()) {
    // A row without cells sets no limit, and skipping it avoids a division by zero.
    if (row.cells <= 0) continue;
    scale = std::min({scale, width / row.cells / 3.75, row.height * height / 4.5});
  }
  return layout->fontFactor != 0 ? scale * layout->fontFactor : scale;
}

// A target of 680 by 680 pixels over a printable area of 5 by 10 gives 680 / 340 = 2 and 680 / 680
// = 1, so the result is 2. A printable area without width or height falls back to 0.01 before the
// division.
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
  // Leaves the document that was joined in OnInitialUpdate, so that it sends no notices to a
  // destroyed view. The pointer is null if no document was joined.
  if (m_listening) m_listening->RemoveViewListener(this);
}

CPPDoc* CPPView::GetPPDocument() { return dynamic_cast<CPPDoc*>(GetDocument()); }

CPPPagePane* CPPView::GetPPPagePane() { return dynamic_cast<CPPPagePane*>(GetPagePane()); }

void CPPView::OnInitialUpdate() {
  // Must come before the base's initial update, so that a pane built from then on comes from
  // MakePane.
  RegisterPPPagePane();
  // Comparing with m_listening keeps a repeated initial update from adding this view to the same
  // document twice.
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

// Collects the marks in a table first and then writes every image viewport, so a cell the layout
// no longer lists loses its old mark. A null layout clears them all, and if two definitions name
// one cell the later one wins.
void CPPView::ApplyScoutMarks(const CPPLayout* layout) {
  CPPPagePane* pane = GetPPPagePane();
  CPPDoc* doc = GetPPDocument();
  if (!pane || !doc) return;
  const int cells = doc->GetCellsPerPage();
  std::vector<bool> bits(static_cast<std::size_t>(std::max(0, cells)), false);
  if (layout) {
    for (const SPPScoutDef& s : layout->Scouts()) {
      // Definitions may name cells outside the grid or beyond the page's cell count; both are
      // skipped so that the index stays within the table.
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
  // The refresh comes before the marks, because the marks are written to the viewports the pane
  // holds at that moment.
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
  // Viewport rectangles are relative to the pane, so the pane's position is taken off the client
  // point before the comparison.
  const ui::Point origin = pane->GetPosition();
  for (int i = 0; i < pane->GetViewportCount(); ++i) {
    CImageViewport* v = pane->GetViewport(i);
    if (!v) continue;
    const ui::Rect r = v->GetRect();
    const int x = client.x - origin.x, y = client.y - origin.y;
    // Left and top edges belong to a cell, right and bottom edges do not. With neighbours spanning
    // 0 to 100 and 100 to 200, x = 100 hits the second, so no point falls in two adjoining cells.
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return i;
  }
  return -1;
}

// Takes a position on the page and converts it to the cell index in the document. A result of 0
// means no command; it matches no table entry, so the callers' lookups turn it into -1.
unsigned CPPView::ChooseFromMenu(int kind, int position, ui::Point screen) {
  CPPDoc* doc = GetPPDocument();
  if (!doc) return 0;
  const int cell = doc->CellIndex(position);
  // The current cell takes the first page's scout mark at its position.
  doc->SetScoutMark(cell, doc->IsScoutCell(position), doc->GetScoutValue(position));
  if (!doc->IsScoutCell(cell) || !g_menus) return 0;
  return g_menus->Choose(kind, screen);
}

// Keys settle the scope at once; without them the menu is asked, with kind 0 for a cell holding an
// image and 1 for an empty one. The position counts within the page shown, from 0 to the cells per
// page less one.
bool CPPView::RequestDelete(int position, bool shift, bool ctrl, bool alt, ui::Point screen) {
  CPPDoc* doc = GetPPDocument();
  if (!doc || position < 0 || position >= doc->GetCellsPerPage()) return false;
  int scope = pp_view::ScopeForKeys(shift, ctrl, alt);
  if (scope < 0) {
    const int kind = doc->HoldsImage(doc->CellIndex(position)) ? 0 : 1;
    // A lookup that finds no entry gives -1, which is raised to 0 because the scope is passed on
    // as unsigned.
    scope = std::max(0, pp_view::RemoveScopeForCommand(ChooseFromMenu(kind, position, screen)));
  }
  return doc->DeleteScoutCells(position, static_cast<unsigned>(scope));
}

// One image goes through the scope logic and SetScoutCells, whereas several ignore keys and menu
// and are written cell by cell. Dropping 3 images at cell 5 writes cells 5, 6 and 7.
bool CPPView::CompleteDrop(const std::vector<const CImageEnvelope*>& images, int position,
                           bool shift, bool ctrl, bool alt, ui::Point screen) {
  CPPDoc* doc = GetPPDocument();
  if (!doc || images.empty() || position < 0 || position >= doc->GetCellsPerPage()) return false;
  const int cell = doc->CellIndex(position);
  if (images.size() > 1) {
    // A selection fills consecutive cells, on over page ends.
    {
      // The inner block ends the batch before Compact and the cross-reference rebuild run, so
      // these two work outside it. A null or uncopied image leaves its cell untouched, yet the
      // next image still keeps its own offset.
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
    // The replace entries depend on the filled state of the cell, which is why that state is
    // passed along with the chosen command. As with deletion, no match becomes scope 0.
    scope = std::max(0, pp_view::DropScopeForCommand(ChooseFromMenu(kind, position, screen),
                                                     doc->IsFilledScoutCell(cell)));
  }
  return doc->SetScoutCells(*images[0], cell, static_cast<unsigned>(scope));
}

// The order of the tests matters: the cross-reference tool sees a click before the modifier test
// does, so Ctrl with a click marks a source cell while the tool runs and removes images when it
// does not. Messages not consumed here reach the base class.
win::BOOL CPPView::OnWndMsg(win::UINT message, win::WPARAM wParam, win::LPARAM lParam,
                            win::LRESULT* pResult) {
  // The print commands: 32893 and 57608 print on paper; 33077 is the frame's DICOM print.
  if (message == win::WM_COMMAND && lParam == 0 && GetPPDocument()) {
    const unsigned id = win::LOWORD(wParam);
    if (id == 32893 || id == 57608 || id == 33077) {
      if (id == 33077) {
        // With a CPPWnd as parent the command goes through the frame, whose handler calls
        // OnDicomPrintCommand on its active view; without one the view runs it directly.
        if (auto* frame = dynamic_cast<CPPWnd*>(GetParentFrame()); frame && frame->m_hWnd)
          ui::SendMessage(frame->m_hWnd, win::WM_COMMAND, CPPWnd::kCmdDicomPrint, 0);
        else
          OnDicomPrintCommand();
      } else {
        PrintPages();
      }
      if (pResult) *pResult = 0;
      return win::TRUE;
    }
  }
  if (message == win::WM_SIZE && GetPPDocument() && GetRoot()) {
    // The base handles the new size first, then the page layout is set over its result.
    const win::BOOL handled = CZor2View::OnWndMsg(message, wParam, lParam, pResult);
    LayoutForSize(static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF));
    if (CPPPagePane* pane = GetPPPagePane()) pane->RefreshPage();
    return handled;
  }
  // Ends the tool when Ctrl is released but does not consume the message, so the base still gets
  // the key.
  if (message == win::WM_KEYUP && wParam == win::VK_CONTROL && m_crossRef &&
      m_crossRef->IsActive())
    m_crossRef->RestoreCursor();
  if (message == win::WM_LBUTTONDOWN && GetPPDocument() && m_crossRef && m_crossRef->IsActive()) {
    // The casts to short keep the sign of the coordinates: a low word of 0xFFFE is -2, not 65534.
    const ui::Point client{static_cast<short>(lParam & 0xFFFF),
                           static_cast<short>((lParam >> 16) & 0xFFFF)};
    const int position = CellAt(client);
    if (position >= 0) {
      // The click is consumed when it hits a cell. A click outside the cells goes on to the next
      // test, where position -1 sends it to the base.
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
      // Shift and Ctrl held together cancel each other, so unless Alt is also down RequestDelete
      // gets no key and asks the menu.
      RequestDelete(position, shift && !ctrl, ctrl && !shift, alt, screen);
      if (pResult) *pResult = 0;
      return win::TRUE;
    }
  }
  return CZor2View::OnWndMsg(message, wParam, lParam, pResult);
}

// ---- printing

bool CPPView::PrintPages(const std::wstring& printerName) {
  CPPDoc* doc = GetPPDocument();
  if (!doc || !doc->GetLayout()) return false;
  if (doc->GetLayout()->IsTrueSizePrinting() && !doc->AllImagesCalibrated())
    GetPPPrintServices().Notify(PPText(3275));
  ui::PrintInfo info;
  // With a name the device context is made here and the direct flag set, which OnPreparePrinting
  // reads to skip the dialog. If no context can be made, nothing is printed.
  if (!printerName.empty()) {
    info.m_bDirect = win::TRUE;
    info.m_pPD->m_pd.printerName = printerName;
    if (!info.m_pPD->CreatePrinterDC()) return false;
  }
  return RunPrintLoop(&info) != win::FALSE;
}

win::BOOL CPPView::OnPreparePrinting(ui::PrintInfo* info) {
  if (!info) return win::FALSE;
  CPPDoc* doc = GetPPDocument();
  // Pages count from 1 for the print loop, and the lower limit of 1 keeps the range valid for a
  // document whose last page index is 0.
  info->SetMaxPage(doc ? static_cast<win::UINT>(std::max(1, doc->LastPageIndex())) : 1);
  // A direct print keeps the printer named by the caller; otherwise the viewer's dialog.
  if (!info->m_bDirect) return CZor2View::OnPreparePrinting(info);
  return DoPreparePrinting(info);
}

void CPPView::OnBeginPrinting(ui::Dc* dc, ui::PrintInfo* info) {
  CPPDoc* doc = GetPPDocument();
  CPPLayout* layout = doc ? doc->GetLayout() : nullptr;
  if (!layout || !info || !dc) return;
  // Stops the window from painting while the print loop turns pages and resizes the pane;
  // OnEndPrinting releases it.
  if (m_hWnd) ui::LockWindowUpdate(m_hWnd);
  const win::HDC hdc = dc->GetSafeHdc();
  m_printerDc = ui::IsPrinterDC(hdc) != win::FALSE;
  m_sceneSize = {0, 0};
  m_shownPage = -1;
  layout->printingDpiX = layout->printingDpiY = m_printerDc ? layout->printerDpi : layout->fileDpi;
  if (m_printerDc) {
    m_printing = true;
    CPPPagePane::SetPrinting(true);
    const int width = ui::PrinterDeviceCaps(hdc, win::HORZRES) -
                      2 * ui::PrinterDeviceCaps(hdc, win::PHYSICALOFFSETX);
    const int height = ui::PrinterDeviceCaps(hdc, win::VERTRES) -
                       2 * ui::PrinterDeviceCaps(hdc, win::PHYSICALOFFSETY);
    info->m_rectDraw = ui::Rect{0, 0, width, height};
    std::wstring device = info->m_pPD ? info->m_pPD->GetDeviceName() : std::wstring();
    ui::PrinterInfo printer;
    if (device.empty() && ui::FindPrinter(device, &printer)) device = printer.name;
    double dpiX = GetCalibratedDpiX(device), dpiY = GetCalibratedDpiY(device);
    // A calibrated resolution of 0 means there is none for this device, so the driver's own value
    // is used, separately for each axis.
    if (dpiX == 0) dpiX = ui::PrinterDeviceCaps(hdc, win::LOGPIXELSX);
    if (dpiY == 0) dpiY = ui::PrinterDeviceCaps(hdc, win::LOGPIXELSY);
    layout->printingDpiX = dpiX;
    layout->printingDpiY = dpiY;
    // Taken before FitLayoutToDevice, which can change the layout, so that OnEndPrinting can put
    // the page's own measures back.
    m_savedMetrics = SPPPageMetrics::Take(*layout);
    // True-size printing of a page larger than the device: unscaled and uncentred.
    if (!FitLayoutToDevice(*layout, width, height, dpiX, dpiY)) return;
  } else {
    // Output to something other than a printer covers the whole paper at file resolution: 8.5 by
    // 11 at 300 gives 2550 by 3300 pixels.
    info->m_rectDraw = ui::Rect{0, 0, static_cast<int>(layout->fileDpi * layout->paperWidth),
                                static_cast<int>(layout->fileDpi * layout->paperHeight)};
    m_savedMetrics = SPPPageMetrics::Take(*layout);
    m_savedMetrics.marginLeft = m_savedMetrics.marginRight = 0;
    m_savedMetrics.marginTop = m_savedMetrics.marginBottom = 0;
  }
  // Remembered because OnPrint moves the document from page to page; OnEndPrinting returns to this
  // one.
  m_shownPage = doc->GetCurrentPage();
}

void CPPView::OnPrepareDC(ui::Dc* dc, ui::PrintInfo* info) {
  CPPDoc* doc = GetPPDocument();
  CPPLayout* layout = doc ? doc->GetLayout() : nullptr;
  if (!dc || !info || !layout || !ui::IsPrinterDC(dc->GetSafeHdc())) {
    CZor2View::OnPrepareDC(dc, info);
    return;
  }
  // Window and viewport get the same extents, so one unit stays one pixel and the mapping just
  // moves the origin to the margins: a left margin of 0.5 at 600 dpi starts at 300. The lower
  // limit of 1 avoids zero extents.
  const int w = std::max(1, info->m_rectDraw.Width()), h = std::max(1, info->m_rectDraw.Height());
  dc->SetMapMode(win::MM_ANISOTROPIC);
  dc->SetWindowExt(w, h);
  dc->SetViewportExt(w, h);
  dc->SetViewportOrg(static_cast<int>(layout->marginLeft * layout->printingDpiX),
                     static_cast<int>(layout->marginTop * layout->printingDpiY));
  ui::View::OnPrepareDC(dc, info);
}

void CPPView::DrawPageAt(ui::Dc* dc, int width, int height) {
  CPPDoc* doc = GetPPDocument();
  CPPPagePane* pane = GetPPPagePane();
  if (!doc || !pane || width <= 0 || height <= 0) return;
  // Held through both relayout and drawing, because the pane is shared with the screen. On a
  // timeout the method returns before it has changed the pane.
  CLock hold(GetDrawLock(), kDrawLockTimeOut);
  if (hold.IsTimeOut()) return;
  // The page alone at the print size; the view's own layout comes back after printing.
  pane->BuildChildren();
  pane->SetRect({0, 0, width, height});
  pane->Relayout();
  m_sceneSize = {width, height};
  const CPPLayout* layout = doc->GetLayout();
  const ui::Rect scene{0, 0, width, height};
  // Clears the area first: OnDicomPrint reuses one bitmap for all pages, and the previous page
  // would otherwise show through.
  dc->FillSolidRect(&scene, layout ? layout->imageBackground : 0);
  pane->Draw(dc);
}

void CPPView::OnPrint(ui::Dc* dc, ui::PrintInfo* info) {
  CPPDoc* doc = GetPPDocument();
  CPPLayout* layout = doc ? doc->GetLayout() : nullptr;
  if (!doc || !layout || !info) return;
  // The print loop counts pages from 1, the document from 0, so page 1 becomes index 0.
  doc->GoToPage(static_cast<int>(info->m_nCurPage) - 1);
  // On a printer the size is the printable area at the printing resolution, 7.5 at 600 dpi being
  // 4500 pixels; OnPrepareDC has already moved the origin past the margins.
  if (ui::IsPrinterDC(dc->GetSafeHdc()))
    DrawPageAt(dc, static_cast<int>(layout->printableWidth * layout->printingDpiX),
               static_cast<int>(layout->printableHeight * layout->printingDpiY));
  else
    DrawPageAt(dc, info->m_rectDraw.Width(), info->m_rectDraw.Height());
}

void CPPView::OnEndPrinting(ui::Dc* dc, ui::PrintInfo* info) {
  (void)info;
  CPPDoc* doc = GetPPDocument();
  CPPLayout* layout = doc ? doc->GetLayout() : nullptr;
  // Must run before m_printerDc is cleared below, since that flag tells whether the metrics belong
  // to a printer run.
  if (layout && dc && m_printerDc) m_savedMetrics.Restore(*layout);
  m_printing = false;
  m_printerDc = false;
  CPPPagePane::SetPrinting(false);
  // The page is put back before the pane is laid out again, so the refreshed window shows the page
  // the user had open.
  if (doc && m_shownPage >= 0) doc->GoToPage(m_shownPage);
  m_sceneSize = {0, 0};
  if (m_hWnd) {
    ui::Rect client{};
    GetClientRect(&client);
    LayoutForSize(client.Width(), client.Height());
    if (CPPPagePane* pane = GetPPPagePane()) pane->RefreshPage();
    // Passing null releases the lock taken in OnBeginPrinting, and the invalidation after it
    // repaints what was held back.
    ui::LockWindowUpdate(nullptr);
    Invalidate(win::FALSE);
  }
}

// ---- DICOM print

bool CPPView::OnDicomPrintCommand() {
  CPPDoc* doc = GetPPDocument();
  CPPLayout* layout = doc ? doc->GetLayout() : nullptr;
  // Type 2 is the film type that ApplyMediaFormat also tests for; other layouts are refused before
  // a dialog appears.
  if (!doc || !doc->GetPrintPage() || !layout || layout->printerType != 2) return false;
  IPPPrintServices& services = GetPPPrintServices();
  if (layout->IsTrueSizePrinting() && !doc->AllImagesCalibrated()) services.Notify(PPText(3275));
  const std::vector<SPPFilmOffer> offers = ChooseFilms(services.DicomPrinters(), *layout);
  if (offers.empty()) {
    services.Notify(PPText(3726));
    return false;
  }
  CDicomPrintInfo job(services.FirstStudy());
  job.firstPage = 1;
  job.lastPage = doc->LastPageIndex();
  std::vector<CDicomPrinterInfo> printers;
  // Built in the same order as the offers, so the index returned by the dialog also selects the
  // matching offer.
  for (const SPPFilmOffer& o : offers) printers.push_back(o.printer);
  const int chosen = services.ChoosePrinter(printers, job, doc);
  if (chosen < 0 || chosen >= static_cast<int>(offers.size())) return false;
  const SPPFilmOffer& offer = offers[static_cast<std::size_t>(chosen)];
  // The copies set in the dialog are saved first, because the next line replaces the whole printer
  // record. A count of 0 or less becomes 1.
  const int copies = job.printer.copies;
  job.printer = offer.printer;
  job.printer.copies = copies > 0 ? copies : 1;
  job.format = offer.printer.formats.front().dicomId;
  // A rotated offer flips the orientation between 0 and 1: 1 - 1 = 0 and 1 - 0 = 1.
  job.landscape = offer.rotated ? 1 - layout->paperOrientation : layout->paperOrientation;
  return DicomPrint(job);
}

bool CPPView::DicomPrint(CDicomPrintInfo& job) {
  CPPDoc* doc = GetPPDocument();
  CPPLayout* layout = doc ? doc->GetLayout() : nullptr;
  if (!doc || !layout) return false;
  IPPPrintServices& services = GetPPPrintServices();
  // Set before the copy is made, so both the temporary layout and the one restored at the end
  // carry the printer's resolution.
  layout->fileDpi = static_cast<int>(job.printer.resolutionX);
  const CPPLayout copy(*layout);
  bool sent = false;
  {
    CPPDoc::CPPTemporaryLayout scope(*doc, copy);
    // Fetched again inside the scope, so that the changes below go to the layout the document uses
    // while the scope lasts.
    layout = doc->GetLayout();
    const int shown = doc->GetCurrentPage();
    // The film image holds just the printable area, so the paper shrinks to it and the margins
    // become 0. A printable area of 8 by 10 at 300 dpi renders as 2400 by 3000 pixels.
    layout->paperWidth = layout->printableWidth;
    layout->paperHeight = layout->printableHeight;
    layout->marginLeft = layout->marginRight = layout->marginTop = layout->marginBottom = 0;
    layout->printingDpiX = layout->printingDpiY = layout->fileDpi;
    const int width = static_cast<int>(layout->paperWidth * layout->fileDpi);
    const int height = static_cast<int>(layout->paperHeight * layout->fileDpi);
    const bool colour = job.printer.color != 0 && !services.IsGreyMonitor(m_hWnd);
    const int last = doc->LastPageIndex();
    // Both ends are forced into 1 to the last page, so a request for pages 0 to 99 of a 4-page
    // document renders 1 to 4.
    const int first = std::clamp(job.firstPage, 1, std::max(1, last));
    const int end = std::clamp(job.lastPage, 1, std::max(1, last));
    std::vector<std::uint8_t> buffer;
    m_printing = true;
    CPPPagePane::SetPrinting(true);
    const bool rendered = OnDicomPrint(buffer, first, end, colour ? 24 : 8, width, height);
    // The flags are cleared and the page restored before the result is looked at, so a failed
    // rendering leaves no printing state behind.
    m_printing = false;
    CPPPagePane::SetPrinting(false);
    doc->GoToPage(shown);
    if (rendered) {
      job.imageWidth = width;
      job.imageHeight = height;
      job.bytesPerPixel = colour ? 3 : 1;
      job.color = colour;
      job.requestedWidth = layout->printableWidth;
      sent = job.DicomPrint(services.DicomTransport(), buffer.data(), buffer.size(), services.Progress());
    } else {
      services.Notify(DicomText(31067));
    }
  }
  // The page's own layout again, keeping the printer's file resolution.
  if (CPPLayout* own = doc->GetLayout()) {
    const int dpi = copy.fileDpi;
    *own = copy;
    own->fileDpi = dpi;
  }
  // The rendering left the pane at film size, so it is laid out for the window again whether or
  // not the job was sent.
  m_sceneSize = {0, 0};
  if (m_hWnd) {
    ui::Rect client{};
    GetClientRect(&client);
    LayoutForSize(client.Width(), client.Height());
    if (CPPPagePane* pane = GetPPPagePane()) pane->RefreshPage();
  }
  return sent;
}

bool CPPView::OnDicomPrint(std::vector<std::uint8_t>& buffer, int first, int last, int bits,
                           int width, int height) {
  CPPDoc* doc = GetPPDocument();
  if (!doc) return false;
  if (bits != 8 && bits != 24) {
    DebugTrace(L"\nIllegal number of bits per pixel\n");
    return false;
  }
  const int bytes = bits / 8;
  // Pages may run backwards: first 3 and last 1 give step -1 and (1 - 3) × -1 + 1 = 3 pages.
  const int step = last < first ? -1 : 1;
  const int pages = (last - first) * step + 1;
  // The whole job in 64 bits, refused above the cap.
  const std::uint64_t size = DicomJobBytes(pages, width, height, bytes);
  // Checked before any allocation. The max_size test also keeps the resize from throwing
  // length_error, which the handler below does not catch.
  if (size == 0 || size > GetDicomPrintCap() || size > buffer.max_size() - buffer.size()) {
    DebugTrace(L"\nCannot create bitmap in CPPView::OnDicomPrint()\n");
    return false;
  }
  // Pages are appended, so bytes already in the buffer stay; a later failure cuts it back to this
  // length.
  const std::size_t start = buffer.size();
  try {
    buffer.resize(start + static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  ui::Dc dc;
  dc.CreateCompatibleDC(nullptr);
  win::BITMAPINFO bi;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top-down
  // Drawing is done at 32 bits whatever the output depth; AppendPagePixels receives the wanted
  // bytes per pixel for the output.
  bi.bmiHeader.biBitCount = 32;
  void* bits32 = nullptr;
  const win::HBITMAP bitmap =
      ui::CreateDIBSection(dc.GetSafeHdc(), &bi, win::DIB_RGB_COLORS, &bits32, nullptr, 0);
  if (!bitmap || !bits32) {
    DebugTrace(L"\nCannot create bitmap in CPPView::OnDicomPrint()\n");
    buffer.resize(start);
    return false;
  }
  const win::HGDIOBJ old = dc.SelectObject(bitmap);
  const ui::DibView view = ui::GetDibView(bitmap);
  m_sceneSize = {0, 0};
  std::uint8_t* out = buffer.data() + start;
  // Pages follow one another without gaps: 2400 × 3000 × 3 makes 21,600,000 bytes each.
  const std::size_t pageBytes = static_cast<std::size_t>(width) * height * bytes;
  // The end test sits after the drawing because the step may be 1 or -1; comparing for equality
  // serves both and still renders a single page when first equals last.
  for (int page = first;; page += step) {
    doc->GoToPage(page - 1);
    DrawPageAt(&dc, width, height);
    AppendPagePixels(view.top, width, height, view.stride, bytes, out);
    out += pageBytes;
    if (page == last) break;
  }
  // The bitmap must leave the device context before it is deleted, as GDI does not delete a
  // selected bitmap.
  dc.SelectObject(old);
  ui::DeleteObject(bitmap);
  return true;
}
