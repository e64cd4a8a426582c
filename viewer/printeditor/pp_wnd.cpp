/*
 * Keeps the print-page frame in the proportions of the printable area and turns its commands into
 * changes of the document's layout. SPPFrameSizer holds the pure geometry, and CPPWnd::GetSizer
 * fills a new one from the current layout and window at each use, so a changed paper format takes
 * effect at once. Format, true-size and scale commands change the state first and then pass the
 * layout to the document, and a format change also resizes the frame. Printing is handed to the
 * active view, while closing, minimising, templates and key-image lists go to the installed host.
 */
#include "viewer/printeditor/pp_wnd.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/window.h"
#include "viewer/print/media_sizes.h"
#include "viewer/print/pp_layout.h"
#include "viewer/print/print_page.h"
#include "viewer/printeditor/pp_cross_ref_command.h"
#include "viewer/printeditor/pp_doc.h"
#include "viewer/printeditor/pp_print.h"
#include "viewer/printeditor/pp_view.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {
// May be null; each use in the message handler tests it first.
IPPFrameHost* g_host = nullptr;
}

// The host is not owned here and has to outlive its installation.
void SetPPFrameHost(IPPFrameHost* host) { g_host = host; }

// ---- sizing

int SPPFrameSizer::HeightFromWidth(int width) const {
  // The ratio applies to the client area alone, so the frame's extra size is taken off first and
  // added back after. With ratio 1.25 and extras of 10 and 30, width 410 gives 1.25 × 400 + 30 =
  // 530.
  return static_cast<int>(ratio * std::max(width - extraWidth, 0)) + extraHeight;
}

// The inverse of HeightFromWidth: with the same numbers, 530 gives 500 / 1.25 + 10 = 410. Both cut
// off fractions, so a round trip can lose a pixel. A ratio of 0 or less returns the bare frame
// width instead of dividing.
int SPPFrameSizer::WidthFromHeight(int height) const {
  if (ratio <= 0) return extraWidth;
  return static_cast<int>(std::max(height - extraHeight, 0) / ratio) + extraWidth;
}

int SPPFrameSizer::MinHeight() const { return HeightFromWidth(MinWidth()); }

// Turns the height limit into a width and takes the larger, so one number satisfies both limits.
// With ratio 1.25, extras 10 and 30, a system minimum of 136 by 39 and a toolbar of 300 by 40, the
// limits are 310 and 70; height 70 needs width 42, so the result is 310.
int SPPFrameSizer::MinWidth() const {
  int width = minSystemWidth, height = minSystemHeight;
  if (hasToolbar) {
    width = std::max(width, extraWidth + toolbarWidth);
    height = std::max(height, extraHeight + toolbarHeight);
  }
  return std::max(width, WidthFromHeight(height));
}

// Shifts a rectangle that starts left of or above the area, then cuts one that is too large,
// recomputing the other side to hold the ratio. Width is cut before height, so the height test
// sees the already adjusted value.
ui::Rect SPPFrameSizer::KeepInside(ui::Rect r, const ui::Rect& client) const {
  if (r.left < client.left) r.Offset(client.left - r.left, 0);
  if (r.top < client.top) r.Offset(0, client.top - r.top);
  if (r.Width() > client.Width()) {
    r.right = r.left + client.Width();
    r.bottom = r.top + HeightFromWidth(r.Width());
  }
  if (r.Height() > client.Height()) {
    r.bottom = r.top + client.Height();
    r.right = r.left + WidthFromHeight(r.Height());
  }
  return r;
}

ui::Rect SPPFrameSizer::Sizing(int edge, const ui::Rect& dragged, const ui::Rect& previous,
                               const ui::Rect& client) const {
  ui::Rect r = dragged;
  const int minW = MinWidth(), minH = MinHeight();
  // A dragged side sets its own dimension and the other follows, centred on the previous window.
  // With ratio 1.25 and extras 10 and 30, width 410 gives height 530; a previous top of 100 and
  // bottom of 500 have centre 300, so the new top is 35 and the bottom 565.
  if (edge == w::WMSZ_LEFT || edge == w::WMSZ_RIGHT) {
    const int width = std::max(r.Width(), minW);
    if (edge == w::WMSZ_LEFT) r.left = r.right - width;
    else r.right = r.left + width;
    const int height = HeightFromWidth(width);
    const int centre = (previous.top + previous.bottom) / 2;
    r.top = centre - height / 2;
    r.bottom = r.top + height;
  } else if (edge == w::WMSZ_TOP || edge == w::WMSZ_BOTTOM) {
    const int height = std::max(r.Height(), minH);
    if (edge == w::WMSZ_TOP) r.top = r.bottom - height;
    else r.bottom = r.top + height;
    const int width = WidthFromHeight(height);
    const int centre = (previous.left + previous.right) / 2;
    r.left = centre - width / 2;
    r.right = r.left + width;
  } else {
    // At a corner the width leads and the height follows, unless the height alone is below its
    // minimum, in which case the minimum height sets the width.
    int width = r.Width(), height = r.Height();
    if (width < minW) {
      width = minW;
      height = HeightFromWidth(width);
    } else if (height < minH) {
      height = minH;
      width = WidthFromHeight(height);
    } else {
      height = HeightFromWidth(width);
    }
    const bool left = edge == w::WMSZ_TOPLEFT || edge == w::WMSZ_BOTTOMLEFT;
    const bool top = edge == w::WMSZ_TOPLEFT || edge == w::WMSZ_TOPRIGHT;
    // The corner opposite the dragged one stays.
    if (left) r.left = r.right - width;
    else r.right = r.left + width;
    if (top) r.top = r.bottom - height;
    else r.bottom = r.top + height;
  }
  return KeepInside(r, client);
}

ui::Rect SPPFrameSizer::Place(const ui::Rect& requested, const ui::Rect& client) const {
  ui::Rect r = requested;
  // An empty request with a toolbar gets three times the minimum size, moved to the right and
  // bottom of the area in each direction where it fits.
  if (r.IsEmpty() && hasToolbar) {
    const int height = 3 * MinHeight(), width = 3 * WidthFromHeight(MinHeight());
    r = {client.left, client.top, client.left + width, client.top + height};
    if (width < client.Width()) r.Offset(client.right - r.right, 0);
    if (height < client.Height()) r.Offset(0, client.bottom - r.bottom);
  }
  ui::Rect out = r;
  // Fits the ratio inside the requested rectangle and centres it. With ratio 1 and no extras, 600
  // by 400 becomes 400 by 400, moved right by 100. The minimum width can still make the result
  // wider than the request.
  if (HeightFromWidth(r.Width()) > r.Height()) {
    const int width = std::max(WidthFromHeight(r.Height()), MinWidth());
    out.left = r.left + (r.Width() - width) / 2;
    out.right = out.left + width;
  } else {
    const int height = HeightFromWidth(r.Width());
    out.top = r.top + (r.Height() - height) / 2;
    out.bottom = out.top + height;
  }
  return out;
}

// Keeps the top left corner and lets the height follow the width; a side below its minimum is
// raised first. KeepInside may then move or shrink the result.
ui::Rect SPPFrameSizer::Resize(const ui::Rect& window, const ui::Rect& client) const {
  ui::Rect r = window;
  const int minW = MinWidth(), minH = MinHeight();
  if (r.Width() < minW) {
    r.right = r.left + minW;
    r.bottom = r.top + HeightFromWidth(minW);
  } else if (r.Height() < minH) {
    r.bottom = r.top + minH;
    r.right = r.left + WidthFromHeight(minH);
  } else {
    r.bottom = r.top + HeightFromWidth(r.Width());
  }
  return KeepInside(r, client);
}

// ---- media formats

bool ApplyMediaFormat(CPrintPageImpl& page, int index) {
  CPPLayout& layout = page.Layout();
  // Selects the list the index refers to: film sizes for printer type 2, paper formats otherwise.
  const bool film = layout.printerType == 2;
  SMediaSize entry;
  if (film) {
    const CFilmSizeList& list = CFilmSizeList::Get();
    if (index < 0 || index >= list.GetCount()) return false;
    entry = list.GetAt(index);
  } else {
    // The entry is copied while the lock is held, so the pointer into the shared table is not used
    // after the lock is released.
    std::lock_guard<std::mutex> lock(PaperFormatLock());
    const SMediaSize* format = GetPaperFormat(index);
    if (!format) return false;
    entry = *format;
  }
  // The unit is an index into the unit table and is checked before that use. Up to here nothing on
  // the page has changed, so a refused format leaves it as it was.
  if (entry.unit < 0 || entry.unit >= kUnitCount) return false;
  page.SetTrueSizePrinting(true);
  // Metres per unit over 0.0254 gives inches per unit. For millimetres that is 0.001 / 0.0254 =
  // 0.03937, so a width of 210 becomes 8.27 inches.
  const double toInch = GetUnitTable()[entry.unit].metresPerUnit / 0.0254;
  const double width = entry.width * toInch, height = entry.height * toInch;
  const bool landscape = layout.paperOrientation == 1;
  // Entries are stored upright, so orientation 1 swaps the sides: 8.27 by 11.69 becomes a paper
  // width of 11.69 and a height of 8.27.
  layout.paperWidth = landscape ? height : width;
  layout.paperHeight = landscape ? width : height;
  if (film) {
    // In the entry's own numbers, whatever the orientation.
    layout.marginLeft = layout.marginRight = (entry.width - entry.smallestWidth) / 2;
    layout.marginTop = layout.marginBottom = (entry.height - entry.smallestHeight) / 2;
  }
  // Has to follow the paper and margin changes, from which the printable area is worked out;
  // GetSizer takes its ratio from that area.
  layout.UpdatePrintableAreaAndAspect();
  page.SetModified();
  return true;
}

// ---- the frame

CPPWnd::CPPWnd(CPrintPageImpl* page) : m_document(std::make_unique<CPPDoc>(page)) {
  if (page) m_trueSize = page->Layout().IsTrueSizePrinting();
}

CPPWnd::~CPPWnd() = default;

w::BOOL CPPWnd::Create(const wchar_t* className, const wchar_t* title, DWORD style, const ui::Rect& rect,
                       ui::MdiFrameWnd* parent, ui::CreateContext* context) {
  // Refused before a window exists, as the frame is of no use without a print page.
  if (!m_document->GetPrintPage()) return w::FALSE;
  if (!CZorMdiChildWnd::Create(className, title, style, rect, parent, context)) return w::FALSE;
  const auto ex = static_cast<DWORD>(ui::GetWindowLong(m_hWnd, w::GWL_EXSTYLE));
  ui::SetWindowLong(m_hWnd, w::GWL_EXSTYLE, static_cast<w::LONG>(ex & ~w::WS_EX_CLIENTEDGE));
  ui::SetWindowLong(m_hWnd, w::GWL_STYLE,
                    static_cast<w::LONG>(ui::GetWindowLong(m_hWnd, w::GWL_STYLE) | w::WS_DLGFRAME));
  // Windows caches the frame styles, so SWP_FRAMECHANGED is needed for the changed edge and border
  // to take effect; the other flags keep position, size and order.
  ui::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                   w::SWP_NOMOVE | w::SWP_NOSIZE | w::SWP_NOZORDER | w::SWP_FRAMECHANGED);
  ui::Rect client{0, 0, 0, 0};
  if (parent && parent->m_hWndMDIClient) ui::GetClientRect(parent->m_hWndMDIClient, &client);
  const bool requested = !(rect == ui::MdiChildWnd::rectDefault) && !rect.IsEmpty();
  // A size of its own first, so that the frame's extra width and height are known.
  MoveWindow(requested ? rect : client, w::FALSE);
  // GetSizer measures the window as it stands after the first move. Without a requested rectangle
  // the whole client area is passed, and Place then fits the page into it.
  MoveWindow(GetSizer().Place(requested ? rect : client, client), w::TRUE);
  m_trueSize = m_document->GetLayout() && m_document->GetLayout()->IsTrueSizePrinting();
  return w::TRUE;
}

// The ratio is height over width, so a printable area of 8 by 10 gives 1.25. Without a window the
// extra sizes keep their defaults, as does the ratio without a usable layout.
SPPFrameSizer CPPWnd::GetSizer() const {
  SPPFrameSizer s;
  const CPPLayout* layout = m_document ? m_document->GetLayout() : nullptr;
  if (layout && layout->printableWidth > 0) s.ratio = layout->printableHeight / layout->printableWidth;
  if (m_hWnd) {
    ui::Rect window{}, client{};
    ui::GetWindowRect(m_hWnd, &window);
    ui::GetClientRect(m_hWnd, &client);
    s.extraWidth = window.Width() - client.Width();
    s.extraHeight = window.Height() - client.Height();
  }
  s.minSystemWidth = ui::GetSystemMetrics(w::SM_CXMINTRACK);
  s.minSystemHeight = ui::GetSystemMetrics(w::SM_CYMINTRACK);
  return s;
}

// True size and the scale display exclude each other: switching true size on turns the scale off.
// The notice about uncalibrated images appears when it is switched on, not off.
void CPPWnd::OnTrueSize() {
  CPrintPageImpl* page = m_document->GetPrintPage();
  m_trueSize = !m_trueSize;
  if (m_trueSize) m_showScale = false;
  if (page) page->SetTrueSizePrinting(m_trueSize);
  if (m_trueSize && !m_document->AllImagesCalibrated()) GetPPPrintServices().Notify(PPText(3276));
  m_document->ApplyLayout(*m_document->GetLayout());
}

void CPPWnd::OnShowScale() {
  // Toggles the scale, except that true size forces it off: with m_trueSize set the result is
  // false whatever it was before.
  m_showScale = !(m_showScale || m_trueSize);
  if (m_showScale && !m_document->AllImagesCalibrated()) GetPPPrintServices().Notify(PPText(3276));
  if (CPPLayout* layout = m_document->GetLayout()) m_document->ApplyLayout(*layout);
}

void CPPWnd::OnMediaFormat(unsigned command) {
  CPrintPageImpl* page = m_document->GetPrintPage();
  if (!page || command < kFirstMediaCommand || command > kLastMediaCommand) return;
  if (!ApplyMediaFormat(*page, static_cast<int>(command - kFirstMediaCommand))) return;
  // The document gets the new layout before the window is measured, so that GetSizer works with
  // the new ratio.
  m_document->ApplyLayout(page->Layout());
  if (m_hWnd) {
    ui::Rect window{};
    ui::GetWindowRect(m_hWnd, &window);
    ui::Hwnd parent = ui::GetParent(m_hWnd);
    ui::Rect client{};
    if (parent) {
      // GetWindowRect gives screen coordinates, but a child window is moved in its parent's, so
      // the rectangle is shifted to those first.
      ui::Point corner{window.left, window.top};
      ui::ScreenToClient(parent, &corner);
      window.Offset(corner.x - window.left, corner.y - window.top);
      ui::GetClientRect(parent, &client);
    }
    // Without a parent the window's own rectangle is the limit, so the frame can then shrink but
    // not grow.
    const ui::Rect r = GetSizer().Resize(window, parent ? client : window);
    MoveWindow(r, w::TRUE);
  }
  m_document->Refresh();
}

// Ends a running cross-reference tool, so that its cursor does not stay behind when the frame
// loses activation, is hidden or is destroyed.
void CPPWnd::FrameInactive() {
  if (m_crossRef && m_crossRef->IsActive()) m_crossRef->RestoreCursor();
}

bool CPPWnd::OnImageArrived(const std::wstring& imageId, bool anotherWaiting) {
  return m_document->ReloadPlaceholders(imageId, anotherWaiting);
}

w::BOOL CPPWnd::OnWndMsg(w::UINT message, w::WPARAM wParam, w::LPARAM lParam, w::LRESULT* pResult) {
  if (message == w::WM_SIZING && lParam) {
    auto* rect = reinterpret_cast<ui::Rect*>(lParam);
    ui::Rect previous{};
    ui::GetWindowRect(m_hWnd, &previous);
    // The sizing rectangle is in screen coordinates, so the parent's client area is moved there
    // too. Without a parent, a square of 1,048,576 pixels serves as a limit wide enough not to
    // matter.
    ui::Rect client{0, 0, 1 << 20, 1 << 20};
    if (ui::Hwnd parent = ui::GetParent(m_hWnd)) {
      ui::GetClientRect(parent, &client);
      ui::Point corner{0, 0};
      ui::ClientToScreen(parent, &corner);
      client.Offset(corner.x, corner.y);
    }
    *rect = GetSizer().Sizing(static_cast<int>(wParam), *rect, previous, client);
    if (pResult) *pResult = w::TRUE;
    return w::TRUE;
  }
  if (message == kImageArrived) {
    // The message owns its identifier text.
    std::unique_ptr<std::wstring> id(reinterpret_cast<std::wstring*>(lParam));
    w::MSG next;
    // Looks for a further arrival without removing it, so that ReloadPlaceholders knows whether
    // another one follows.
    const bool another = ui::PeekMessage(&next, m_hWnd, kImageArrived, kImageArrived, w::PM_NOREMOVE) != w::FALSE;
    if (id) OnImageArrived(*id, another);
    if (pResult) *pResult = 0;
    return w::TRUE;
  }
  // The high word of WM_ACTIVATE is non-zero for a minimised window, which counts as inactive
  // here. The message is not consumed and still reaches the base.
  if ((message == w::WM_ACTIVATE && (w::LOWORD(wParam) == w::WA_INACTIVE || w::HIWORD(wParam) != 0)) ||
      message == w::WM_DESTROY || (message == w::WM_SHOWWINDOW && !wParam))
    FrameInactive();
  // Closing and minimising hide the frame through the main frame; the page stays open.
  if (message == w::WM_CLOSE) {
    // Returning handled keeps the close message from the base class, whose default would destroy
    // the window.
    if (g_host) g_host->ShowOrHidePrintPage();
    if (pResult) *pResult = 0;
    return w::TRUE;
  }
  // Unlike closing, minimising is not consumed: after the host has been told, the message goes on
  // to the base.
  if (message == w::WM_SIZE && wParam == w::SIZE_MINIMIZED && g_host) g_host->ShowOrHidePrintPage();
  if (message == w::WM_COMMAND && lParam == 0) {
    const unsigned id = w::LOWORD(wParam);
    if (id >= kFirstPaperFormat && id <= kLastPaperFormat) {
      // accepted and ignored
    } else if (id >= kFirstTemplate && id <= kLastTemplate) {
      if (g_host) g_host->OnTemplateCommand(id);
    } else if (id >= kFirstKeyImageList && id <= kLastKeyImageList) {
      // Pending edits are written to the print page before the host acts on the list command.
      if (m_document->IsModified()) m_document->StoreToPrintPage();
      if (g_host) g_host->OnKeyImageListCommand(id);
    } else if (id == kCmdTrueSize) OnTrueSize();
    else if (id == kCmdShowScale) OnShowScale();
    else if (id >= kFirstMediaCommand && id <= kLastMediaCommand) OnMediaFormat(id);
    else if (id == kCmdPrint || id == kCmdDicomPrint) {
      // Printing needs the active view to be a CPPView; with another view the command counts as
      // handled but does nothing.
      auto* view = dynamic_cast<CPPView*>(GetActiveView());
      if (view && id == kCmdPrint) view->PrintPages();
      if (view && id == kCmdDicomPrint) view->OnDicomPrintCommand();
    }
    else return CZorMdiChildWnd::OnWndMsg(message, wParam, lParam, pResult);
    if (pResult) *pResult = 0;
    return w::TRUE;
  }
  return CZorMdiChildWnd::OnWndMsg(message, wParam, lParam, pResult);
}
