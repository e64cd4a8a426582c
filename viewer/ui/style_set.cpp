/*
 * Draws one state out of a bitmap of stacked cells, either as a nine-part frame fitted to a
 * rectangle or as a single piece, and looks up a style's values by name. Both ways of drawing
 * clamp the state, select the bitmap into a temporary device context and blend from there.
 */
#include "viewer/ui/style_set.h"

#include <algorithm>

#include "platform/ui/gdi.h"
#include "viewer/ui/msimg32.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

int StyleImage::States() const {
  if (!IsValid()) return 0;
  w::BITMAP bm;
  bitmap->GetBitmap(&bm);
  return bm.bmHeight / cell.cy;
}

namespace {

// Blends by the alpha of each pixel alone; the constant 255 adds no further fading. Empty parts
// are skipped, which lets Draw pass zero-width edges without a test.
void Blend(ui::Dc* dc, const ui::Rect& d, ui::Dc& src, const ui::Rect& s) {
  if (d.IsEmpty() || s.IsEmpty()) return;
  w::BLENDFUNCTION bf;
  bf.BlendOp = w::AC_SRC_OVER;
  bf.SourceConstantAlpha = 255;
  bf.AlphaFormat = w::AC_SRC_ALPHA;
  CMsimg32::Instance().AlphaBlend(dc->m_hDC, d.left, d.top, d.Width(), d.Height(), src.m_hDC,
                                  s.left, s.top, s.Width(), s.Height(), bf);
}

}  // namespace

bool StyleImage::Draw(ui::Dc* dc, const ui::Rect& r, int state, bool fillCentre) const {
  if (!dc || !IsValid() || r.IsEmpty()) return false;
  const int states = States();
  if (states <= 0) return false;
  state = std::clamp(state, 0, states - 1);
  ui::Dc src;
  src.CreateCompatibleDC(dc);
  w::HGDIOBJ old = src.SelectObject(bitmap->m_hObject);
  const int sy = state * cell.cy;
  // Insets limited to what the cell and the target can hold.
  const int l = std::min(corners.left, std::min(cell.cx, r.Width()) / 2);
  // Source and target share these insets, so corners are copied unscaled. A 24 x 22 cell with
  // insets of 3 on a 100 x 5 target keeps 3 at the sides, but top and bottom shrink to min(3, 5 /
  // 2) = 2, leaving a middle row of 1.
  const int rt = std::min(corners.right, std::min(cell.cx, r.Width()) / 2);
  const int t = std::min(corners.top, std::min(cell.cy, r.Height()) / 2);
  const int b = std::min(corners.bottom, std::min(cell.cy, r.Height()) / 2);
  const int xs[4] = {0, l, cell.cx - rt, cell.cx};
  const int ys[4] = {sy, sy + t, sy + cell.cy - b, sy + cell.cy};
  const int xd[4] = {r.left, r.left + l, r.right - rt, r.right};
  const int yd[4] = {r.top, r.top + t, r.bottom - b, r.bottom};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      if (i == 1 && j == 1 && !fillCentre) continue;
      Blend(dc, ui::Rect{xd[i], yd[j], xd[i + 1], yd[j + 1]}, src,
            ui::Rect{xs[i], ys[j], xs[i + 1], ys[j + 1]});
    }
  // The bitmap must leave the temporary context before that context goes, so that it can be
  // selected again for the next drawing.
  src.SelectObject(old);
  return true;
}

bool StyleImage::DrawCentred(ui::Dc* dc, const ui::Rect& r, int state, bool stretch) const {
  if (!dc || !IsValid()) return false;
  const int states = States();
  if (states <= 0) return false;
  state = std::clamp(state, 0, states - 1);
  ui::Dc src;
  src.CreateCompatibleDC(dc);
  w::HGDIOBJ old = src.SelectObject(bitmap->m_hObject);
  ui::Rect d = r;
  if (!stretch) {
    // A cell larger than the rectangle is not cut: 16 in a width of 10 starts at (10 - 16) / 2 =
    // -3 and overhangs 3 on each side.
    d.left = r.left + (r.Width() - cell.cx) / 2;
    d.top = r.top + (r.Height() - cell.cy) / 2;
    d.right = d.left + cell.cx;
    d.bottom = d.top + cell.cy;
  }
  Blend(dc, d, src, ui::Rect{0, state * cell.cy, cell.cx, (state + 1) * cell.cy});
  src.SelectObject(old);
  return true;
}

w::COLORREF CStyleSet::Color(const std::string& key, w::COLORREF fallback) const {
  auto it = colors.find(key);
  return it == colors.end() ? fallback : it->second;
}

ui::Size CStyleSet::SizeOf(const std::string& key, ui::Size fallback) const {
  auto it = sizes.find(key);
  return it == sizes.end() ? fallback : it->second;
}

bool CStyleSet::Bool(const std::string& key, bool fallback) const {
  auto it = bools.find(key);
  return it == bools.end() ? fallback : it->second;
}

int CStyleSet::Int(const std::string& key, int fallback) const {
  auto it = ints.find(key);
  return it == ints.end() ? fallback : it->second;
}

const StyleImage* CStyleSet::Image(const std::string& bitmap) const {
  auto it = images.find(bitmap);
  // An entry that exists but is not valid counts as missing. The pointer leads into the images
  // map, so it must not outlive the entry.
  return it == images.end() || !it->second.IsValid() ? nullptr : &it->second;
}
