/*
 * Draws single graphics and groups blended with what lies beneath them, and opaque while they are
 * highlighted. Draw prepares the DC and passes its content as a callback to DrawSemiTransparent,
 * which renders it off screen and blends the result by AlphaBlend or byte by byte. Each
 * constructor installs a hover interactor that switches the highlight; the change invalidates the
 * graphic, and the next paint skips the blending. The hand-composition switch is shared by all
 * graphics in the process.
 */
#include "viewer/annotations/semi_transparent.h"

#include <algorithm>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "viewer/scene/graphic_view.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

bool g_handComposition = false;
constexpr int kConstAlphaCap = 0x1;

bool IsPrinting(ui::Dc* dc) {
  return ui::GetDeviceCaps(dc->m_hDC, w::TECHNOLOGY) == w::DT_RASPRINTER;
}

std::vector<std::uint8_t> ReadBits(ui::Dc& dc, w::HBITMAP bitmap, int width, int height) {
  w::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(w::BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height asks for rows from the top down. At 32 bits a pixel the rows need no
  // padding, so width * height * 4 bytes is the exact size.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = w::BI_RGB;
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(width) * height * 4);
  ui::GetDIBits(dc, bitmap, 0, static_cast<w::UINT>(height), bits.data(), &info,
                w::DIB_RGB_COLORS);
  return bits;
}

}  // namespace

int ConstantAlphaOf(int transparency) {
  // Turns percent into a weight from 0 to 255, rounded to nearest: 0 gives 255, 50 gives 128, 100
  // gives 0.
  return static_cast<int>((100 - transparency) * 255 / 100.0 + 0.5);
}

void SetHandComposition(bool on) {
  g_handComposition = on;
}

void DrawSemiTransparent(ui::Dc* dc, ui::Size size, int transparency, bool highlighted,
                         const std::function<void(ui::Dc*)>& content) {
  // Outside 1 to 99 the content is drawn opaque, directly on the target; this includes 100, which
  // does not make it invisible.
  if (IsPrinting(dc) || highlighted || transparency < 1 || transparency > 99) {
    content(dc);
    return;
  }
  const int w = size.cx, h = size.cy;
  if (w <= 0 || h <= 0) return;
  const int a = ConstantAlphaOf(transparency);
  ui::Dc memory;
  memory.CreateCompatibleDC(dc);
  // The bitmap is made from the target DC, not the memory DC, whose initial monochrome bitmap
  // would yield a monochrome one.
  w::HBITMAP bitmap = ui::CreateCompatibleBitmap(dc->m_hDC, w, h);
  w::HGDIOBJ old = memory.SelectObject(bitmap);
  // AlphaBlend is used when the device reports constant-alpha support, unless SetHandComposition
  // has forced the manual way.
  const bool constAlpha =
      !g_handComposition && (ui::GetDeviceCaps(dc->m_hDC, w::SHADEBLENDCAPS) & kConstAlphaCap);
  if (constAlpha) {
    content(&memory);
    w::BLENDFUNCTION blend;
    blend.BlendOp = w::AC_SRC_OVER;
    blend.SourceConstantAlpha = static_cast<w::BYTE>(a);
    // Format 0 ignores alpha in the bitmap's pixels, so one constant weight applies to the whole
    // area.
    blend.AlphaFormat = 0;
    ui::AlphaBlend(dc->m_hDC, 0, 0, w, h, memory.m_hDC, 0, 0, w, h, blend);
  } else {
    // The background first, then the content, blended with the constant-alpha weights.
    ui::Dc backDc;
    backDc.CreateCompatibleDC(dc);
    w::HBITMAP back = ui::CreateCompatibleBitmap(dc->m_hDC, w, h);
    w::HGDIOBJ oldBack = backDc.SelectObject(back);
    // Starting from a copy of the background leaves pixels the content does not touch unchanged,
    // since blending equal values returns the same value. The copy is taken at 0,0, so the caller
    // must have moved the DC's origin to the graphic's corner.
    ui::BitBlt(backDc.m_hDC, 0, 0, w, h, dc->m_hDC, 0, 0, w::SRCCOPY);
    memory.SetBkMode(w::TRANSPARENT);
    content(&memory);
    // Both bitmaps must be out of their DCs before GetDIBits may read them.
    backDc.SelectObject(oldBack);
    memory.SelectObject(old);
    std::vector<std::uint8_t> front = ReadBits(memory, bitmap, w, h);
    const std::vector<std::uint8_t> under = ReadBits(backDc, back, w, h);
    for (std::size_t i = 0; i < front.size(); ++i)
      front[i] = static_cast<std::uint8_t>((front[i] * a + under[i] * (255 - a)) / 255);
    w::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(w::BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = w::BI_RGB;
    dc->SetBkMode(w::TRANSPARENT);
    ui::SetDIBitsToDevice(dc->m_hDC, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                          0, 0, static_cast<w::UINT>(h), front.data(), &info, w::DIB_RGB_COLORS);
    ui::DeleteObject(back);
    // Selecting the bitmap again brings the original one back into old, so the clean-up below
    // serves both branches.
    old = memory.SelectObject(bitmap);
  }
  memory.SelectObject(old);
  ui::DeleteObject(bitmap);
}

namespace {

// The hover protocol over either graphic class.
template <typename Graphic>
class CHover : public CInteractor {
 public:
  CHover() { m_option = 1; }
  int GetCaptureLevel(int) override { return 0; }
  bool IsStartEvent(CInputEvent& event) override { return event.m_kind == CInputEvent::kMove; }
  bool IsFinishEvent(CInputEvent& event) override {
    return event.m_kind == CInputEvent::kMouseLeave;
  }
  ui::Object* GetStartTarget(CInputEvent& event) override {
    auto* g = dynamic_cast<Graphic*>(GetGraphic());
    if (!g || !g->IsHighlightEnabled()) return nullptr;
    return Grown(g).Contains(event.m_client) ? g : nullptr;
  }
  ui::Object* GetTarget(CInputEvent& event) override {
    auto* g = dynamic_cast<Graphic*>(GetGraphic());
    if (!g) return nullptr;
    Rect area = Grown(g);
    if (CGraphicView* view = CGraphic::GetRootView(g)) {
      Rect client;
      view->GetClientRect(&client);
      // The grown area can reach past the window, so it is cut to the client area; beyond that the
      // graphic is no longer the target.
      area = Rect{std::max(area.left, client.left), std::max(area.top, client.top),
                  std::min(area.right, client.right), std::min(area.bottom, client.bottom)};
    }
    return area.Contains(event.m_client) ? g : nullptr;
  }
  void Start(ui::Object* target, CInputEvent& event) override {
    if (auto* g = dynamic_cast<Graphic*>(target)) g->SetHighlighted(true);
    // Windows reports the mouse leaving only on request, and each request serves once, so it is
    // made anew with every hover. Without it the highlight could remain after the mouse has left
    // the window.
    Track(w::TME_LEAVE);
    CInteractor::Start(target, event);
    // The event is passed on so that hovering does not keep the move from other interactors.
    event.m_passOn = true;
  }
  void Finish(ui::Object* target, CInputEvent& event) override {
    if (auto* g = dynamic_cast<Graphic*>(GetGraphic())) g->SetHighlighted(false);
    CInteractor::Finish(target, event);
    event.m_passOn = true;
  }
  void Leave(ui::Object* target, CInputEvent& event) override {
    // The pending leave request is cancelled first, as the hover ends here anyway.
    Track(w::TME_CANCEL | w::TME_LEAVE);
    Finish(target, event);
  }
  void Abort(CInputEvent& event) override {
    if (auto* g = dynamic_cast<Graphic*>(GetGraphic())) g->SetHighlighted(false);
    CInteractor::Abort(event);
    m_target = nullptr;
  }

 private:
  // The graphic's bounds in view coordinates grown by the margins.
  Rect Grown(Graphic* g) {
    const ui::Size s = g->GetSize();
    const Rect r = g->LocalRectToView(Rect{0, 0, s.cx, s.cy});
    // The 40-pixel margins make the graphic turn opaque as the mouse approaches: 100 to 200
    // becomes 60 to 240.
    return Rect{r.left - m_marginX, r.top - m_marginY, r.right + m_marginX, r.bottom + m_marginY};
  }
  void Track(unsigned flags) {
    CGraphicView* view = CGraphic::GetRootView(GetGraphic());
    if (!view) return;
    w::TRACKMOUSEEVENT track;
    track.dwFlags = flags;
    track.hwndTrack = view->m_hWnd;
    ui::TrackMouseEvent(&track);
  }
  int m_marginX = 40;
  int m_marginY = 40;
};

}  // namespace

// Two separate types are needed because the template casts to the concrete graphic class. They are
// defined ahead of the constructors, which create them.
class CSemiTransparentGraphic::CHighlightInteractor : public CHover<CSemiTransparentGraphic> {};
class CSemiTransparentGroupGraphic::CHighlightInteractor
    : public CHover<CSemiTransparentGroupGraphic> {};

// CSemiTransparentGraphic

CSemiTransparentGraphic::CSemiTransparentGraphic(int transparency, bool highlightEnabled)
    : m_transparency(transparency), m_highlightEnabled(highlightEnabled) {
  cfc::ref<CInteractor> hover(new CHighlightInteractor);
  SetInteractor(hover.get());
}

void CSemiTransparentGraphic::SetTransparency(int percent) {
  // An unchanged value causes no repaint. The percentage is not limited here; DrawSemiTransparent
  // treats values outside 1 to 99 as opaque.
  if (m_transparency == percent) return;
  m_transparency = percent;
  Invalidate();
}

void CSemiTransparentGraphic::SetHighlightEnabled(bool on) {
  if (m_highlightEnabled == on) return;
  m_highlightEnabled = on;
  Invalidate();
}

void CSemiTransparentGraphic::SetHighlighted(bool on) {
  if (m_highlighted == on) return;
  m_highlighted = on;
  Invalidate();
}

void CSemiTransparentGraphic::Draw(ui::Dc* dc) {
  if (IsHidden()) return;
  const Rect r = GetRect();
  if (!dc->RectVisible(&r)) return;
  SDrawState saved;
  PrepareDC(dc, saved);
  try {
    DrawSemiTransparent(dc, GetSize(), m_transparency, IsHighlighted(),
                        [this](ui::Dc* target) { OnDraw(target); });
  } catch (...) {
    RestoreDC(dc, saved);
    throw;
  }
  RestoreDC(dc, saved);
}

// CSemiTransparentGroupGraphic

CSemiTransparentGroupGraphic::CSemiTransparentGroupGraphic(int transparency,
                                                           bool highlightEnabled)
    : m_transparency(transparency), m_highlightEnabled(highlightEnabled) {
  cfc::ref<CInteractor> hover(new CHighlightInteractor);
  SetInteractor(hover.get());
}

void CSemiTransparentGroupGraphic::SetTransparency(int percent) {
  if (m_transparency == percent) return;
  m_transparency = percent;
  Invalidate();
}

void CSemiTransparentGroupGraphic::SetHighlightEnabled(bool on) {
  if (m_highlightEnabled == on) return;
  m_highlightEnabled = on;
  Invalidate();
}

void CSemiTransparentGroupGraphic::SetHighlighted(bool on) {
  if (m_highlighted == on) return;
  m_highlighted = on;
  Invalidate();
}

void CSemiTransparentGroupGraphic::Draw(ui::Dc* dc) {
  if (IsHidden()) return;
  const Rect r = GetRect();
  if (!dc->RectVisible(&r)) return;
  // The same conditions as in DrawSemiTransparent, tested early so that the base class can draw
  // the group with its own DC handling. Past this point the highlight is off, hence the false
  // below.
  if (IsPrinting(dc) || IsHighlighted() || m_transparency < 1 || m_transparency > 99) {
    CGroupGraphic::Draw(dc);
    return;
  }
  SDrawState saved;
  PrepareDC(dc, saved);
  try {
    DrawSemiTransparent(dc, GetSize(), m_transparency, false, [this](ui::Dc* target) {
      OnDraw(target);
      // The children go into the same buffer as the group, so the group fades as one picture;
      // blended singly, overlapping children would show through each other.
      DrawChildren(target);
    });
  } catch (...) {
    RestoreDC(dc, saved);
    throw;
  }
  RestoreDC(dc, saved);
}
