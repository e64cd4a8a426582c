/*
 * Paints static controls in colours that SchemeColor gives at construction. The plain one fills
 * its area when its background is erased. The two labels become owner-drawn when their window is
 * attached, so the reflected WM_DRAWITEM reaches OnChildNotify, which hands it to DrawItem through
 * ReflectedDraw.
 */
#include "viewer/ui/static_controls.h"

#include <functional>

#include "platform/ui/controls/controls.h"
#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/draw_layer.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {
// Borrows a device context for one drawing call. The destructor clears m_hDC so that the base
// destructor finds no handle to release; the context still belongs to whoever sent the message.
class DcRef : public ui::Dc {
 public:
  explicit DcRef(w::HDC dc) { m_hDC = dc; }
  ~DcRef() override { m_hDC = nullptr; }
};

// Returns false for a message other than WM_DRAWITEM, which the callers then pass to their base
// class.
bool ReflectedDraw(w::UINT message, w::LPARAM lParam, w::LRESULT* result,
                   const std::function<void(w::DRAWITEMSTRUCT*)>& draw) {
  if (message != w::WM_DRAWITEM) return false;
  draw(reinterpret_cast<w::DRAWITEMSTRUCT*>(lParam));
  if (result) *result = w::TRUE;
  return true;
}
}  // namespace

CStaticColored::CStaticColored() : m_color(SchemeColor(0x80000073)) {}

w::LRESULT CStaticColored::WindowProc(w::UINT message, w::WPARAM wParam, w::LPARAM lParam) {
  if (message == w::WM_ERASEBKGND) {
    DcRef dc(reinterpret_cast<w::HDC>(wParam));
    ui::Rect client;
    ui::GetClientRect(m_hWnd, &client);
    w::HBRUSH brush = ui::CreateSolidBrush(m_color);
    w::HGDIOBJ old = ui::SelectObject(dc.m_hDC, brush);
    const w::BOOL done = dc.PatBlt(client.left, client.top, client.Width(), client.Height(),
                                   w::PATCOPY);
    // The brush has to leave the context before it is deleted, as GDI must not delete an object
    // that is still selected.
    ui::SelectObject(dc.m_hDC, old);
    ui::DeleteObject(brush);
    return done;
  }
  return ui::Static::WindowProc(message, wParam, lParam);
}

CStaticTextControl::CStaticTextControl() : m_text(SchemeColor(0x80000132)) {}

void CStaticTextControl::PreSubclassWindow() {
  ui::Static::PreSubclassWindow();
  ModifyStyle(0, w::SS_OWNERDRAW);
}

w::BOOL CStaticTextControl::OnChildNotify(w::UINT message, w::WPARAM wParam, w::LPARAM lParam,
                                          w::LRESULT* result) {
  if (ReflectedDraw(message, lParam, result, [this](w::DRAWITEMSTRUCT* d) { DrawItem(d); }))
    return w::TRUE;
  return ui::Static::OnChildNotify(message, wParam, lParam, result);
}

void CStaticTextControl::DrawItem(w::DRAWITEMSTRUCT* item) {
  const std::wstring text = GetWindowText();
  if (text.empty() || !item) return;
  DcRef dc(item->hDC);
  // DT_VCENTER takes effect only with DT_SINGLELINE, so the two are set as a pair.
  const w::UINT format =
      (GetStyle() & w::SS_CENTERIMAGE) ? (w::DT_VCENTER | w::DT_SINGLELINE) : 0;
  const int oldMode = dc.SetBkMode(w::TRANSPARENT);
  dc.SetTextColor(m_text);
  DrawTextFitted(&dc, text, item->rcItem, format, nullptr, false, true);
  dc.SetBkMode(oldMode);
}

CStaticTextHighlight::CStaticTextHighlight()
    : m_text(SchemeColor(14)), m_band(SchemeColor(0x80000076)) {}

void CStaticTextHighlight::PreSubclassWindow() {
  ui::Static::PreSubclassWindow();
  ModifyStyle(0, w::SS_OWNERDRAW);
}

w::BOOL CStaticTextHighlight::OnChildNotify(w::UINT message, w::WPARAM wParam, w::LPARAM lParam,
                                            w::LRESULT* result) {
  if (ReflectedDraw(message, lParam, result, [this](w::DRAWITEMSTRUCT* d) { DrawItem(d); }))
    return w::TRUE;
  return ui::Static::OnChildNotify(message, wParam, lParam, result);
}

void CStaticTextHighlight::DrawItem(w::DRAWITEMSTRUCT* item) {
  const std::wstring text = GetWindowText();
  if (text.empty() || !item) return;
  DcRef dc(item->hDC);
  const int oldMode = dc.SetBkMode(w::TRANSPARENT);
  constexpr w::UINT kLine = w::DT_END_ELLIPSIS | w::DT_NOPREFIX | w::DT_NOCLIP |
                            w::DT_SINGLELINE | w::DT_VCENTER;
  ui::Rect band = item->rcItem;
  // DT_CALCRECT draws nothing; it resizes band to the measured text, and that rectangle is filled
  // below.
  dc.DrawText(text, &band, w::DT_CALCRECT | kLine);
  dc.SetTextColor(m_text);
  const w::COLORREF oldBk = dc.SetBkColor(m_band);
  // ETO_OPAQUE fills band with the background colour just set. It must come before the text, which
  // it would otherwise cover.
  dc.ExtTextOut(0, 0, w::ETO_OPAQUE, &band, L"", nullptr);
  dc.SetBkColor(oldBk);
  ui::Rect whole = item->rcItem;
  dc.DrawText(text, &whole, kLine);
  dc.SetBkMode(oldMode);
}
