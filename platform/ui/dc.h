// The framework's device-context and drawing-object wrappers over gdi.h: Dc and its paint,
// client, window and double-buffering kinds; Pen, Brush, Font, Bitmap, Region, Palette.
#pragma once

#include <string>

#include "platform/ui/gdi.h"
#include "platform/ui/theme.h"

namespace plat::ui {

class Window;

// Drawing goes through m_hDC, which the inline methods hand to the free functions of the same
// name. Copying is barred because two wrappers could otherwise release one handle.
class Dc {
 public:
  Dc() = default;
  // Virtual because the derived kinds release their handle in their own way and may be deleted
  // through a Dc pointer.
  virtual ~Dc();
  Dc(const Dc&) = delete;
  Dc& operator=(const Dc&) = delete;

  win::HDC m_hDC = nullptr;
  // The inline methods in this class, getters included, work on m_hDC and not on this handle.
  win::HDC m_hAttribDC = nullptr;

  // Gives null when no handle is attached. It reads a member, so it must not be called through a
  // null Dc pointer.
  win::HDC GetSafeHdc() const { return m_hDC; }
  operator win::HDC() const { return m_hDC; }
  // A temporary wrapper for a handle (deleted at the thread's idle time).
  static Dc* FromHandle(win::HDC dc);
  win::BOOL Attach(win::HDC dc);
  win::HDC Detach();
  win::BOOL CreateCompatibleDC(Dc* dc) {
    // The full qualification is needed: inside the class the plain name finds this member and
    // hides the free function. The same holds for the other forwarding methods.
    return Attach(::plat::ui::CreateCompatibleDC(dc ? dc->m_hDC : nullptr));
  }
  win::BOOL CreateDC(const wchar_t* driver, const wchar_t* device, const wchar_t* output,
                     const void* init) {
    return Attach(::plat::ui::CreateDC(driver, device, output, init));
  }
  win::BOOL DeleteDC();

  int SaveDC() { return ::plat::ui::SaveDC(m_hDC); }
  // Pass the number that SaveDC returned, so that nested saves unwind to the right state.
  win::BOOL RestoreDC(int saved) { return ::plat::ui::RestoreDC(m_hDC, saved); }
  int GetDeviceCaps(int index) const { return ::plat::ui::GetDeviceCaps(m_hDC, index); }
  // Returns the object selected before. Keep it and select it back before deleting the new one,
  // since GDI objects must not be deleted while selected.
  win::HGDIOBJ SelectObject(win::HGDIOBJ object) { return ::plat::ui::SelectObject(m_hDC, object); }
  win::HGDIOBJ SelectStockObject(int index) { return SelectObject(GetStockObject(index)); }
  win::HPALETTE SelectPalette(win::HPALETTE palette, win::BOOL background) {
    return ::plat::ui::SelectPalette(m_hDC, palette, background);
  }
  win::UINT RealizePalette() { return ::plat::ui::RealizePalette(m_hDC); }

  win::COLORREF SetTextColor(win::COLORREF c) { return ::plat::ui::SetTextColor(m_hDC, c); }
  win::COLORREF GetTextColor() const { return ::plat::ui::GetTextColor(m_hDC); }
  win::COLORREF SetBkColor(win::COLORREF c) { return ::plat::ui::SetBkColor(m_hDC, c); }
  win::COLORREF GetBkColor() const { return ::plat::ui::GetBkColor(m_hDC); }
  int SetBkMode(int mode) { return ::plat::ui::SetBkMode(m_hDC, mode); }
  int GetBkMode() const { return ::plat::ui::GetBkMode(m_hDC); }
  int SetROP2(int mode) { return ::plat::ui::SetROP2(m_hDC, mode); }
  int SetStretchBltMode(int mode) { return ::plat::ui::SetStretchBltMode(m_hDC, mode); }
  int SetPolyFillMode(int mode) { return ::plat::ui::SetPolyFillMode(m_hDC, mode); }
  win::UINT SetTextAlign(win::UINT align) { return ::plat::ui::SetTextAlign(m_hDC, align); }
  // The Ex function reports the old origin through a pointer. Returning it by value lets the
  // caller restore it later with a second call.
  Point SetBrushOrg(int x, int y) {
    Point old;
    SetBrushOrgEx(m_hDC, x, y, &old);
    return old;
  }

  int SetMapMode(int mode) { return ::plat::ui::SetMapMode(m_hDC, mode); }
  int GetMapMode() const { return ::plat::ui::GetMapMode(m_hDC); }
  Point SetWindowOrg(int x, int y) {
    Point old;
    SetWindowOrgEx(m_hDC, x, y, &old);
    return old;
  }
  Point SetViewportOrg(int x, int y) {
    Point old;
    SetViewportOrgEx(m_hDC, x, y, &old);
    return old;
  }
  // Moves relative to the current origin: from (10, 5) an offset of (3, -2) gives (13, 3), and
  // (10, 5) is returned.
  Point OffsetViewportOrg(int dx, int dy) {
    Point old;
    OffsetViewportOrgEx(m_hDC, dx, dy, &old);
    return old;
  }
  Point GetViewportOrg() const {
    Point p;
    GetViewportOrgEx(m_hDC, &p);
    return p;
  }
  // Extents count only in the isotropic and anisotropic mapping modes. With a window extent of 100
  // and a viewport extent of 200, one logical unit covers two device units.
  Size SetWindowExt(int x, int y) {
    Size old;
    SetWindowExtEx(m_hDC, x, y, &old);
    return old;
  }
  Size SetViewportExt(int x, int y) {
    Size old;
    SetViewportExtEx(m_hDC, x, y, &old);
    return old;
  }
  // Converts the points in place, so the caller's logical values are overwritten.
  void LPtoDP(Point* points, int count = 1) const { ::plat::ui::LPtoDP(m_hDC, points, count); }
  // Treats the rectangle as two points, top left and bottom right. This relies on Rect storing
  // left, top, right, bottom as two consecutive Points, so the field order must not change. A
  // mapping that flips an axis can leave top greater than bottom.
  void LPtoDP(Rect* r) const { ::plat::ui::LPtoDP(m_hDC, reinterpret_cast<Point*>(r), 2); }
  void DPtoLP(Point* points, int count = 1) const { ::plat::ui::DPtoLP(m_hDC, points, count); }
  void DPtoLP(Rect* r) const { ::plat::ui::DPtoLP(m_hDC, reinterpret_cast<Point*>(r), 2); }

  // A null region removes the clipping region.
  int SelectClipRgn(win::HRGN region) { return ::plat::ui::SelectClipRgn(m_hDC, region); }
  // Can only shrink the clip area. To widen it again, restore a saved state or select another
  // region.
  int IntersectClipRect(const Rect& r) {
    return ::plat::ui::IntersectClipRect(m_hDC, r.left, r.top, r.right, r.bottom);
  }
  int ExcludeClipRect(const Rect& r) {
    return ::plat::ui::ExcludeClipRect(m_hDC, r.left, r.top, r.right, r.bottom);
  }
  int GetClipBox(Rect* r) const { return ::plat::ui::GetClipBox(m_hDC, r); }
  win::BOOL RectVisible(const Rect* r) const { return ::plat::ui::RectVisible(m_hDC, r); }

  // Sets the current position where the next LineTo starts, and returns the previous one.
  Point MoveTo(int x, int y) {
    Point old;
    MoveToEx(m_hDC, x, y, &old);
    return old;
  }
  Point MoveTo(Point p) { return MoveTo(p.x, p.y); }
  win::BOOL LineTo(int x, int y) { return ::plat::ui::LineTo(m_hDC, x, y); }
  win::BOOL LineTo(Point p) { return LineTo(p.x, p.y); }
  win::BOOL Polyline(const Point* pts, int n) { return ::plat::ui::Polyline(m_hDC, pts, n); }
  win::BOOL Polygon(const Point* pts, int n) { return ::plat::ui::Polygon(m_hDC, pts, n); }
  win::BOOL Rectangle(int l, int t, int r, int b) {
    return ::plat::ui::Rectangle(m_hDC, l, t, r, b);
  }
  win::BOOL Rectangle(const Rect* r) { return Rectangle(r->left, r->top, r->right, r->bottom); }
  // corner holds the full width and height of the corner ellipse, not its radii: (10, 10) rounds
  // with a radius of 5.
  win::BOOL RoundRect(const Rect* r, Point corner) {
    return ::plat::ui::RoundRect(m_hDC, r->left, r->top, r->right, r->bottom, corner.x, corner.y);
  }
  win::BOOL Ellipse(int l, int t, int r, int b) { return ::plat::ui::Ellipse(m_hDC, l, t, r, b); }
  win::BOOL Ellipse(const Rect* r) { return Ellipse(r->left, r->top, r->right, r->bottom); }
  void FillRect(const Rect* r, win::HBRUSH brush) { ::plat::ui::FillRect(m_hDC, r, brush); }
  void FrameRect(const Rect* r, win::HBRUSH brush) { ::plat::ui::FrameRect(m_hDC, r, brush); }
  // A second call with the same rectangle restores the pixels.
  void InvertRect(const Rect* r) { ::plat::ui::InvertRect(m_hDC, r); }
  void DrawFocusRect(const Rect* r) { ::plat::ui::DrawFocusRect(m_hDC, r); }
  // The rectangle is not const because the BF_ADJUST flag shrinks it to the area inside the edge.
  win::BOOL DrawEdge(Rect* r, win::UINT edge, win::UINT flags) {
    return ::plat::ui::DrawEdge(m_hDC, r, edge, flags);
  }
  win::BOOL DrawFrameControl(Rect* r, win::UINT type, win::UINT state) {
    return ::plat::ui::DrawFrameControl(m_hDC, r, type, state);
  }
  // Fills with a colour without changing the selected brush (through the background colour).
  void FillSolidRect(const Rect* r, win::COLORREF color);
  // Takes a size, while Rect holds edges: x = 10 and cx = 5 give a right edge of 15.
  void FillSolidRect(int x, int y, int cx, int cy, win::COLORREF color) {
    const Rect r{x, y, x + cx, y + cy};
    FillSolidRect(&r, color);
  }
  void Draw3dRect(const Rect* r, win::COLORREF topLeft, win::COLORREF bottomRight);
  win::BOOL FillRgn(win::HRGN region, win::HBRUSH brush) {
    return ::plat::ui::FillRgn(m_hDC, region, brush);
  }
  win::COLORREF SetPixel(int x, int y, win::COLORREF c) {
    return ::plat::ui::SetPixel(m_hDC, x, y, c);
  }
  win::COLORREF GetPixel(int x, int y) const { return ::plat::ui::GetPixel(m_hDC, x, y); }

  win::BOOL PatBlt(int x, int y, int w, int h, DWORD rop) {
    return ::plat::ui::PatBlt(m_hDC, x, y, w, h, rop);
  }
  // src may be null for raster operations that read no source, such as PATCOPY or BLACKNESS.
  win::BOOL BitBlt(int x, int y, int w, int h, Dc* src, int sx, int sy, DWORD rop) {
    return ::plat::ui::BitBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, rop);
  }
  win::BOOL StretchBlt(int x, int y, int w, int h, Dc* src, int sx, int sy, int sw, int sh,
                       DWORD rop) {
    return ::plat::ui::StretchBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, sw, sh,
                                  rop);
  }
  // Source pixels of the colour key are left out, so the target shows through there.
  win::BOOL TransparentBlt(int x, int y, int w, int h, Dc* src, int sx, int sy, int sw, int sh,
                           win::UINT key) {
    return ::plat::ui::TransparentBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, sw, sh,
                                      key);
  }
  win::BOOL AlphaBlend(int x, int y, int w, int h, Dc* src, int sx, int sy, int sw, int sh,
                       win::BLENDFUNCTION b) {
    return ::plat::ui::AlphaBlend(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, sw, sh, b);
  }

  win::BOOL TextOut(int x, int y, const std::wstring& s) {
    // The length comes from the string, so an embedded null character does not end the text early.
    return ::plat::ui::TextOut(m_hDC, x, y, s.c_str(), static_cast<int>(s.size()));
  }
  // dx, when given, must hold one advance width for each character of s; null uses the font's own
  // spacing.
  win::BOOL ExtTextOut(int x, int y, win::UINT options, const Rect* r, const std::wstring& s,
                       const int* dx = nullptr) {
    return ::plat::ui::ExtTextOut(m_hDC, x, y, options, r, s.c_str(),
                                  static_cast<win::UINT>(s.size()), dx);
  }
  // The rectangle is not const because DT_CALCRECT writes the measured size into it instead of
  // drawing.
  int DrawText(const std::wstring& s, Rect* r, win::UINT format) {
    return ::plat::ui::DrawText(m_hDC, s.c_str(), static_cast<int>(s.size()), r, format);
  }
  // A count of -1 means that s is null-terminated.
  int DrawText(const wchar_t* s, int count, Rect* r, win::UINT format) {
    return ::plat::ui::DrawText(m_hDC, s, count, r, format);
  }
  // Measures with the font selected at that moment, so select the font before calling.
  Size GetTextExtent(const std::wstring& s) const {
    Size sz;
    GetTextExtentPoint32(m_hDC, s.c_str(), static_cast<int>(s.size()), &sz);
    return sz;
  }
  win::BOOL GetTextMetrics(win::TEXTMETRIC* tm) const {
    return ::plat::ui::GetTextMetrics(m_hDC, tm);
  }

 protected:
  bool owned_ = false;  // DeleteDC on destruction
};

// BeginPaint/EndPaint for a window.
class PaintDc : public Dc {
 public:
  explicit PaintDc(Window* wnd);
  ~PaintDc() override;
  // Filled by BeginPaint and needed again by EndPaint, so leave it unchanged while painting. Its
  // rcPaint tells which area needs drawing.
  win::PAINTSTRUCT m_ps;

 private:
  // Kept because EndPaint needs the same window that BeginPaint was given.
  Hwnd hwnd_;
};

// GetDC/ReleaseDC on a window's client area (null: the screen).
class ClientDc : public Dc {
 public:
  explicit ClientDc(Window* wnd);
  ~ClientDc() override;

 private:
  // ReleaseDC needs the window together with the DC, so the handle is stored for the destructor.
  Hwnd hwnd_;
};

// GetWindowDC/ReleaseDC.
class WindowDc : public Dc {
 public:
  explicit WindowDc(Window* wnd);
  ~WindowDc() override;

 private:
  Hwnd hwnd_;
};

// Double buffering: drawing goes to a compatible bitmap of the area, copied onto the target DC
// (SRCCOPY) when the object goes.
class MemDc {
 public:
  MemDc(Dc& target, const Rect& area);
  MemDc(Dc& target, Window* wnd);  // the window's client rectangle
  ~MemDc();
  MemDc(const MemDc&) = delete;
  MemDc& operator=(const MemDc&) = delete;
  // The returned DC belongs to this object, so use it only while the MemDc lives.
  Dc& GetDC() { return mem_; }
  // False when there is no buffer bitmap.
  bool IsMemDC() const { return bitmap_ != nullptr; }

 private:
  void Init();
  // Held by reference, so the target DC must outlive this object, whose destructor still draws on
  // it.
  Dc& target_;
  Rect area_;
  Dc mem_;
  win::HBITMAP bitmap_ = nullptr;
  // The bitmap that mem_ held before. It has to be selected back before bitmap_ can be deleted.
  win::HGDIOBJ old_ = nullptr;
};

// Drawing objects: own their handle (DeleteObject on destruction) unless detached.
class GraphicObject {
 public:
  GraphicObject() = default;
  // Does nothing after Detach(), because the handle is then null.
  virtual ~GraphicObject() { DeleteObject(); }
  GraphicObject(const GraphicObject&) = delete;
  GraphicObject& operator=(const GraphicObject&) = delete;
  win::HGDIOBJ m_hObject = nullptr;
  win::HGDIOBJ GetSafeHandle() const { return m_hObject; }
  // The create methods of the derived classes end here, so creating twice on one object replaces
  // the first handle. The old handle is deleted even when h is null, and the result is then FALSE.
  // Do not pass the handle already held, as it would be deleted before being stored.
  win::BOOL Attach(win::HGDIOBJ h) {
    DeleteObject();
    m_hObject = h;
    return h != nullptr;
  }
  // Passes ownership to the caller, who must now delete the handle.
  win::HGDIOBJ Detach() {
    win::HGDIOBJ h = m_hObject;
    m_hObject = nullptr;
    return h;
  }
  win::BOOL DeleteObject() {
    // Makes a repeated call harmless: the second one finds null and returns FALSE.
    if (!m_hObject) return win::FALSE;
    const win::BOOL ok = ::plat::ui::DeleteObject(m_hObject);
    // Cleared even if the deletion failed, so it is not tried again.
    m_hObject = nullptr;
    return ok;
  }
  int GetObject(int size, void* out) const { return ::plat::ui::GetObject(m_hObject, size, out); }
  // Lets a Pen, Brush or Font be passed straight to Dc::SelectObject.
  operator win::HGDIOBJ() const { return m_hObject; }
};

class Pen : public GraphicObject {
 public:
  Pen() = default;
  // A constructor cannot return the result, so look for a null GetSafeHandle() to detect failure.
  Pen(int style, int width, win::COLORREF color) { CreatePen(style, width, color); }
  win::BOOL CreatePen(int style, int width, win::COLORREF color) {
    return Attach(::plat::ui::CreatePen(style, width, color));
  }
  // Chosen over the other overload when the third argument is a LOGBRUSH pointer. count and styles
  // give the dash lengths for PS_USERSTYLE and keep their defaults for other styles.
  win::BOOL CreatePen(int style, int width, const win::LOGBRUSH* brush, int count = 0,
                      const DWORD* styles = nullptr) {
    return Attach(ExtCreatePen(static_cast<DWORD>(style), static_cast<DWORD>(width), brush,
                               static_cast<DWORD>(count), styles));
  }
};

class Brush : public GraphicObject {
 public:
  Brush() = default;
  // Explicit, so that a plain colour number does not silently turn into a brush.
  explicit Brush(win::COLORREF color) { CreateSolidBrush(color); }
  win::BOOL CreateSolidBrush(win::COLORREF color) {
    return Attach(::plat::ui::CreateSolidBrush(color));
  }
  win::BOOL CreateHatchBrush(int hatch, win::COLORREF color) {
    return Attach(::plat::ui::CreateHatchBrush(hatch, color));
  }
  win::BOOL CreatePatternBrush(win::HBITMAP bitmap) {
    return Attach(::plat::ui::CreatePatternBrush(bitmap));
  }
  win::BOOL CreateSysColorBrush(int index) {
    // The system colour is read once, here. After a colour change the brush keeps the old colour
    // until it is created again.
    return Attach(::plat::ui::CreateSolidBrush(GetSysColor(index)));
  }
};

class Font : public GraphicObject {
 public:
  win::BOOL CreateFontIndirect(const win::LOGFONT* lf) {
    return Attach(::plat::ui::CreateFontIndirect(lf));
  }
  // Height in tenths of a point at 96 DPI.
  win::BOOL CreatePointFont(int pointSizeTenths, const wchar_t* face, Dc* dc = nullptr);
  win::BOOL CreatePointFontIndirect(const win::LOGFONT* lf, Dc* dc = nullptr);
  int GetLogFont(win::LOGFONT* lf) const {
    return GetObject(static_cast<int>(sizeof(win::LOGFONT)), lf);
  }
};

class Bitmap : public GraphicObject {
 public:
  // The bitmap takes its colour format from dc. Pass the window or target DC: a fresh memory DC
  // holds a monochrome bitmap and would give a monochrome result.
  win::BOOL CreateCompatibleBitmap(Dc* dc, int w, int h) {
    return Attach(::plat::ui::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, w, h));
  }
  win::BOOL CreateBitmap(int w, int h, win::UINT planes, win::UINT bpp, const void* bits) {
    return Attach(::plat::ui::CreateBitmap(w, h, planes, bpp, bits));
  }
  int GetBitmap(win::BITMAP* bm) const {
    return GetObject(static_cast<int>(sizeof(win::BITMAP)), bm);
  }
  // Needs an attached bitmap, because the size is read from bm without looking at GetBitmap's
  // result.
  Size GetBitmapDimension() const {
    win::BITMAP bm;
    GetBitmap(&bm);
    return Size{bm.bmWidth, bm.bmHeight};
  }
};

// The base class stores a general object handle, so the methods cast it to HRGN. Attach accepts
// any object handle, and the caller must make sure that it is a region.
class Region : public GraphicObject {
 public:
  win::BOOL CreateRectRgn(int l, int t, int r, int b) {
    return Attach(::plat::ui::CreateRectRgn(l, t, r, b));
  }
  win::BOOL CreateRectRgnIndirect(const Rect* r) {
    return Attach(::plat::ui::CreateRectRgnIndirect(r));
  }
  win::BOOL CreateEllipticRgn(int l, int t, int r, int b) {
    return Attach(::plat::ui::CreateEllipticRgn(l, t, r, b));
  }
  win::BOOL CreateRoundRectRgn(int l, int t, int r, int b, int w, int h) {
    return Attach(::plat::ui::CreateRoundRectRgn(l, t, r, b, w, h));
  }
  win::BOOL CreatePolygonRgn(const Point* pts, int n, int mode) {
    return Attach(::plat::ui::CreatePolygonRgn(pts, n, mode));
  }
  // Writes the result into this object's region, which must already exist, for example from
  // CreateRectRgn(0, 0, 0, 0). b may be null for RGN_COPY, which reads only a.
  int CombineRgn(const Region* a, const Region* b, int mode) {
    return ::plat::ui::CombineRgn(static_cast<win::HRGN>(m_hObject),
                                  a ? static_cast<win::HRGN>(a->m_hObject) : nullptr,
                                  b ? static_cast<win::HRGN>(b->m_hObject) : nullptr, mode);
  }
  int OffsetRgn(int dx, int dy) {
    return ::plat::ui::OffsetRgn(static_cast<win::HRGN>(m_hObject), dx, dy);
  }
  win::BOOL PtInRegion(int x, int y) const {
    return ::plat::ui::PtInRegion(static_cast<win::HRGN>(m_hObject), x, y);
  }
  int GetRgnBox(Rect* r) const {
    return ::plat::ui::GetRgnBox(static_cast<win::HRGN>(m_hObject), r);
  }
  // Reshapes the existing region and keeps its handle, while CreateRectRgn deletes the old handle
  // and stores a new one.
  win::BOOL SetRectRgn(int l, int t, int r, int b) {
    return ::plat::ui::SetRectRgn(static_cast<win::HRGN>(m_hObject), l, t, r, b);
  }
};

// Like Region, it casts the stored handle, so only a palette may be attached.
class Palette : public GraphicObject {
 public:
  win::BOOL CreatePalette(const win::LOGPALETTE* lp) {
    return Attach(::plat::ui::CreatePalette(lp));
  }
  win::UINT GetPaletteEntries(win::UINT start, win::UINT count, win::PALETTEENTRY* out) const {
    return ::plat::ui::GetPaletteEntries(static_cast<win::HPALETTE>(m_hObject), start, count, out);
  }
  win::UINT SetPaletteEntries(win::UINT start, win::UINT count, const win::PALETTEENTRY* in) {
    return ::plat::ui::SetPaletteEntries(static_cast<win::HPALETTE>(m_hObject), start, count, in);
  }
  // Asking for zero entries with a null buffer returns the size of the palette instead of copying
  // entries.
  int GetEntryCount() const { return static_cast<int>(GetPaletteEntries(0, 0, nullptr)); }
};

}  // namespace plat::ui
