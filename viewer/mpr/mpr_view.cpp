/*
 * Puts the workspace's documents on screen and turns window messages into layout, repainting and
 * forwarded input. A view looks up its plane's document through the workspace at each use; the
 * image graphic asks the view for it, has it render grey pixels and copies them to the device.
 * Messages go to the base class first, and then size changes rearrange the page, focus and pointer
 * changes repaint its frame, and left-button input goes on to the parent window. Refresh has to
 * follow a change of documents, because it restores the viewport count and hands over the new
 * pointer.
 */
#include "viewer/mpr/mpr_view.h"

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "viewer/mpr/mpr_doc.h"
#include "viewer/mpr/mpr_workspace.h"
#include "viewer/ui/color_scheme.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

// Inside an MPR view the view's answer is final, even when it is null; m_document counts only
// while the graphic is in no such view.
CMprDoc* CMprSliceImageGraphic::GetDocument() const {
  if (auto* view = dynamic_cast<CMprView*>(const_cast<CMprSliceImageGraphic*>(this)->GetView()))
    return view->GetMprDocument();
  return m_document;
}

SMprImageArea CMprSliceImageGraphic::GetImageArea() const {
  const CMprDoc* document = GetDocument();
  if (!document || !document->GetSequence()) return {};
  const CMprSeries* s = document->GetSequence();
  const ui::Size size = const_cast<CMprSliceImageGraphic*>(this)->GetSize();
  return FitImageToPane(s->GetWidth(), s->GetHeight(), size.cx, size.cy);
}

void CMprSliceImageGraphic::OnDraw(ui::Dc* dc) {
  const ui::Size size = GetSize();
  if (size.cx <= 0 || size.cy <= 0) return;
  std::vector<std::uint8_t> grey;
  int iw = 0, ih = 0;
  if (const CMprDoc* document = GetDocument()) document->RenderGrey(grey, iw, ih);
  std::vector<std::uint32_t> pixels;
  ComposePane(grey, iw, ih, size.cx, size.cy, pixels);
  win::BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = size.cx;
  // A negative height declares the rows top-down, the order in which ComposePane writes them; a
  // positive one would show the image upside down.
  bi.bmiHeader.biHeight = -size.cy;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  ui::SetDIBitsToDevice(dc->GetSafeHdc(), 0, 0, DWORD(size.cx), DWORD(size.cy), 0, 0, 0, win::UINT(size.cy),
                        pixels.data(), &bi, win::DIB_RGB_COLORS);
}

// The stretch ignores the aspect ratio: a 512×512 image on an 800×600 graphic fills all of it,
// where OnDraw would fit it into 600×600.
bool CMprSliceImageGraphic::DrawScaledBitmap(ui::Dc* dc) {
  auto* view = dynamic_cast<CMprView*>(GetView());
  if (!dc || !view || view->GetPlane() != 3) return false;
  const CMprDoc* document = GetDocument();
  std::vector<std::uint8_t> grey;
  int w = 0, h = 0;
  if (!document || !document->RenderGrey(grey, w, h) || w <= 0 || h <= 0) return false;
  const ui::Size size = GetSize();
  try {
    win::BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    const win::HDC hdc = dc->GetSafeHdc();
    const win::HBITMAP bitmap = ui::CreateDIBSection(hdc, &bi, win::DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
      if (bitmap) ui::DeleteObject(bitmap);
      return false;
    }
    auto* px = static_cast<std::uint32_t*>(bits);
    // The factor repeats the grey value in the three colour bytes, so 0x80 becomes 0x808080. The
    // section has room for w·h pixels, so grey must not be longer.
    for (std::size_t i = 0; i < grey.size(); ++i) px[i] = std::uint32_t(grey[i]) * 0x010101u;
    const win::HDC memory = ui::CreateCompatibleDC(hdc);
    const win::HGDIOBJ old = ui::SelectObject(memory, bitmap);
    const int oldMode = ui::SetStretchBltMode(hdc, win::HALFTONE);
    ui::StretchBlt(hdc, 0, 0, size.cx, size.cy, memory, 0, 0, w, h, win::SRCCOPY);
    ui::SetStretchBltMode(hdc, oldMode);
    // The bitmap has to leave the memory DC before it is deleted, since GDI does not delete an
    // object that is still selected.
    ui::SelectObject(memory, old);
    ui::DeleteDC(memory);
    ui::DeleteObject(bitmap);
  } catch (...) {
    return false;
  }
  return true;
}

CMprViewport::CMprViewport(CMprDoc* document) : m_pane(new CMprSliceImageGraphic(document)) {
  AddChild(m_pane.get());
}

void CMprViewport::Arrange(const ui::Rect& rect) {
  SetBounds(rect);
  m_pane->SetBounds(ui::Rect{0, 0, rect.right - rect.left, rect.bottom - rect.top});
}

// Without a document the present count is its own target and nothing changes. With one, three
// viewports shrink to the first, and an empty page gets a new viewport at the page's current size.
void CMprPagePane::RebuildViewports() {
  // An MPR document shows one image per page.
  const int perPage = m_view && m_view->GetMprDocument() ? 1 : GetChildCount();
  if (perPage < GetChildCount()) RemoveChildren(perPage, GetChildCount() - perPage);
  while (GetChildCount() < perPage) {
    cfc::ref<CMprViewport> viewport(new CMprViewport(nullptr));
    viewport->Arrange(ui::Rect{0, 0, GetSize().cx, GetSize().cy});
    AddChild(viewport.get());
  }
}

bool CMprPagePane::AreOverlaysShown() {
  CMprViewport* first = GetChildCount() > 0 ? GetViewport(0) : nullptr;
  return first && first->overlaysShown;
}

// Focus is tested first, so it wins over the pointer. The colour is left untouched when the result
// is false.
bool CMprPagePane::GetFrameColour(win::COLORREF& colour) const {
  if (!m_view || !m_view->m_hWnd) return false;
  if (ui::GetFocus() == m_view->m_hWnd) {
    colour = GetSchemeColor(kFocusColour);
    return true;
  }
  if (!m_view->IsMouseInside()) return false;
  colour = GetSchemeColor(m_view->GetFrameColourId());
  return true;
}

// The children are drawn first so that the frame lies over the image, and the null brush keeps the
// rectangle from filling it.
void CMprPagePane::DrawChildren(ui::Dc* dc) {
  CGroupGraphic::DrawChildren(dc);
  win::COLORREF colour = 0;
  if (!GetFrameColour(colour)) return;
  const win::HDC hdc = dc->GetSafeHdc();
  const win::HPEN pen = ui::CreatePen(win::PS_SOLID, 3, colour);
  const win::HGDIOBJ oldPen = ui::SelectObject(hdc, pen);
  const win::HGDIOBJ oldBrush = ui::SelectObject(hdc, ui::GetStockObject(win::NULL_BRUSH));
  const ui::Size s = GetSize();
  ui::Rectangle(hdc, 0, 0, s.cx, s.cy);
  ui::SelectObject(hdc, oldBrush);
  ui::SelectObject(hdc, oldPen);
  ui::DeleteObject(pen);
}

// The page gets a viewport at once, so GetViewport has one to return before the first Refresh.
CMprView::CMprView(int plane, CMprPaletteImpl* workspace)
    : m_plane(plane), m_workspace(workspace), m_page(new CMprPagePane(this)) {
  SetBackground(win::RGB(0, 0, 0), true);
  m_page->AddChild(cfc::ref<CMprViewport>(new CMprViewport(nullptr)).get());
}

int CMprView::GetFrameColourId() const {
  if (m_plane <= 2 && m_workspace && m_workspace->GetMode() == CMprPaletteImpl::kMultiOblique)
    return CMprPagePane::kObliqueFrameColour;
  return CMprPagePane::kFrameColour;
}

CMprView::~CMprView() = default;

// Looked up at each call and not cached, because the workspace destroys and recreates its
// documents when it rebuilds the views.
CMprDoc* CMprView::GetMprDocument() const {
  return m_workspace ? m_workspace->GetViewDocument(m_plane) : nullptr;
}

ui::Rect CMprView::GetImageRect() const {
  CMprViewport* viewport = GetViewport();
  if (!viewport) return {};
  const SMprImageArea a = viewport->GetImagePane()->GetImageArea();
  if (a.width <= 0 || a.height <= 0) return {};
  const ui::Rect bounds = viewport->GetRect();
  return ui::Rect{bounds.left + a.left, bounds.top + a.top, bounds.left + a.left + a.width,
                  bounds.top + a.top + a.height};
}

void CMprView::Refresh() {
  m_page->RebuildViewports();
  if (CMprViewport* viewport = GetViewport()) viewport->GetImagePane()->SetDocument(GetMprDocument());
  if (m_hWnd) ui::InvalidateRect(m_hWnd, nullptr, false);
}

void CMprView::OnInitialUpdate() {
  CGraphicView::OnInitialUpdate();
  // The content is the client area: the viewport follows it.
  if (GetRoot() && GetRoot()->IndexOfChild(m_page.get()) < 0) GetRoot()->AddChild(m_page.get());
  ui::Rect client{};
  ui::GetClientRect(m_hWnd, &client);
  Arrange(client.right, client.bottom);
  Refresh();
}

// Empty sizes, as from a minimised window, keep the last layout. The flag ends a nested call
// should resizing the content lead back here.
void CMprView::Arrange(int cx, int cy) {
  if (!GetRoot() || cx <= 0 || cy <= 0 || m_arranging) return;
  m_arranging = true;
  if (GetLogicalContentSize() != ui::Size{cx, cy}) GetRoot()->SetContentSize(cx, cy, false);
  m_page->SetBounds(ui::Rect{0, 0, cx, cy});
  for (int i = 0; i < m_page->GetChildCount(); ++i)
    if (CMprViewport* viewport = m_page->GetViewport(i)) viewport->Arrange(ui::Rect{0, 0, cx, cy});
  m_arranging = false;
}

win::BOOL CMprView::OnWndMsg(win::UINT message, win::WPARAM wParam, win::LPARAM lParam, win::LRESULT* pResult) {
  const win::BOOL handled = CGraphicView::OnWndMsg(message, wParam, lParam, pResult);
  if (message == win::WM_SIZE) Arrange(int(lParam & 0xFFFF), int((lParam >> 16) & 0xFFFF));
  // Mouse enter and leave: the frame shows while the pointer is inside.
  if (message == win::WM_MOUSEMOVE && !m_mouseInside && m_hWnd) {
    // Leave tracking is one-shot: Windows drops the request once it has sent WM_MOUSELEAVE.
    // Clearing the flag on leaving lets the next move arm it again.
    m_mouseInside = true;
    win::TRACKMOUSEEVENT track{};
    track.cbSize = sizeof(track);
    track.dwFlags = win::TME_LEAVE;
    track.hwndTrack = m_hWnd;
    ui::TrackMouseEvent(&track);
    ui::InvalidateRect(m_hWnd, nullptr, win::FALSE);
  } else if (message == win::WM_MOUSELEAVE && m_mouseInside) {
    m_mouseInside = false;
    ui::InvalidateRect(m_hWnd, nullptr, win::FALSE);
  } else if ((message == win::WM_SETFOCUS || message == win::WM_KILLFOCUS) && m_hWnd) {
    ui::InvalidateRect(m_hWnd, nullptr, win::FALSE);
  }
  // Paging drags and the double click that shows one view alone belong to the workspace's window.
  if (message >= win::WM_MOUSEMOVE && message <= win::WM_LBUTTONDBLCLK && m_hWnd) {
    const ui::Hwnd parent = ui::GetParent(m_hWnd);
    if (parent) {
      // The coordinates are signed 16-bit values: during a captured drag 0xFFFB means −5, left of
      // or above the view. They are packed the same way again after the mapping to the parent.
      ui::Point p{int(std::int16_t(lParam & 0xFFFF)), int(std::int16_t((lParam >> 16) & 0xFFFF))};
      ui::MapWindowPoints(m_hWnd, parent, &p, 1);
      ui::SendMessage(parent, message, wParam, win::LPARAM((std::uint32_t(std::uint16_t(p.y)) << 16) | std::uint16_t(p.x)));
    }
  }
  return handled;
}
