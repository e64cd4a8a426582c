/*
 * Plots the grey-value transformation of an image as two curves inside a red frame. OnDraw picks
 * the source: if the slice has a VOI LUT, TablePoints turns its entries and expanded table into
 * points; otherwise CurvePoints does so for the two tables the slice keeps for functions 1 to 3.
 * Both only compute pixel positions, x from the left by input value and y upwards from the frame's
 * bottom, and DrawCurve then paints them, the thin curve over the thick one. The slice is held as
 * a plain pointer, so it must stay alive while set here.
 */
#include "viewer/annotations/lut_graph_graphic.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/base/env.h"
#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "viewer/imaging/basic_lut.h"
#include "viewer/model/slice.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

// Adds a half and cuts towards zero, so 2.5 gives 3 but -2.5 gives -2. The clamp keeps the cast
// within int; NaN and infinities give 0.
int TruncHalf(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::trunc(std::clamp(v, -1e9, 1e9) + 0.5));
}

void DrawCurve(ui::Dc* dc, const std::vector<Point>& points, int width, w::COLORREF colour) {
  if (points.empty()) return;
  w::HPEN pen = ui::CreatePen(static_cast<int>(w::PS_SOLID), width, colour);
  w::HGDIOBJ old = dc->SelectObject(pen);
  Point last = points.front();
  dc->MoveTo(last);
  for (const Point& p : points) {
    if (p.x == last.x && p.y == last.y) continue;
    dc->LineTo(p);
    last = p;
  }
  // If the curve ends where it began, possibly without one segment drawn, a one-pixel line makes
  // it visible.
  if (points.size() == 1 || (last.x == points.front().x && last.y == points.front().y))
    dc->LineTo(Point{last.x + 1, last.y});
  // GDI cannot delete a pen that is still selected, so the old one goes back first.
  dc->SelectObject(old);
  ui::DeleteObject(pen);
}

void DrawRedFrame(ui::Dc* dc, Rect& frame) {
  w::HPEN pen = ui::CreatePen(static_cast<int>(w::PS_SOLID), 1, w::RGB(255, 0, 0));
  w::HGDIOBJ old = dc->SelectObject(pen);
  // The null brush leaves the image visible inside the frame.
  w::HGDIOBJ oldBrush = dc->SelectObject(ui::GetStockObject(w::NULL_BRUSH));
  dc->Rectangle(frame.left, frame.top, frame.right, frame.bottom);
  dc->SelectObject(oldBrush);
  dc->SelectObject(old);
  ui::DeleteObject(pen);
  // The caller's rectangle shrinks too, so points computed afterwards stay inside the border:
  // {5,2,95,48} becomes {6,3,94,47}.
  frame = Rect{frame.left + 1, frame.top + 1, frame.right - 1, frame.bottom - 1};
}

void DrawName(ui::Dc* dc, const Rect& frame, const std::wstring& text) {
  const int mode = dc->SetBkMode(w::TRANSPARENT);
  ui::TextOut(dc->m_hDC, frame.left + 10, frame.top + 10, text.c_str(),
              static_cast<int>(text.size()));
  dc->SetBkMode(mode);
}

}  // namespace

// The switch is read once, here; changing the variable later does not affect this graphic.
CLUTGraphGraphic::CLUTGraphGraphic() {
  Show(IsSwitchedOn());
}

bool CLUTGraphGraphic::IsSwitchedOn() {
  std::string value;
  if (!plat::GetEnv("ZOR_VOI_LUT_GRAPH", value) || value.empty()) return false;
  char* end = nullptr;
  // The whole value must parse: "2" switches on, while "0", "-1" and "1x" do not.
  const long n = std::strtol(value.c_str(), &end, 10);
  return end != value.c_str() && *end == '\0' && n > 0;
}

void CLUTGraphGraphic::SetRect(const Rect& rect) {
  // Integer division rounds the quarter down: a height of 402 gives 100 rows.
  CGraphic::SetRect(Rect{rect.left, rect.bottom - (rect.bottom - rect.top) / 4, rect.right,
                         rect.bottom});
}

Rect CLUTGraphGraphic::Frame() {
  const ui::Size s = GetSize();
  return Rect{5, 2, s.cx - 5, s.cy - 2};
}

void CLUTGraphGraphic::TablePoints(CBasicLUT& lut, const Rect& frame, std::vector<Point>& thick,
                                   std::vector<Point>& thin) {
  thick.clear();
  thin.clear();
  lut.EnsureBuilt();
  // The clamp bounds the shift, so n is at most 16777216.
  const int bits = std::clamp(lut.GetInputBits(), 0, 24);
  const long long n = 1LL << bits;
  // Signed input starts at -n/2: with 8 bits, an entry for -128 lands at x = 0.
  const long long offset = lut.IsInputSigned() ? -n / 2 : 0;
  const int lo = lut.GetSmallestEntry(), hi = lut.GetLargestEntry();
  const float sx = static_cast<float>(frame.Width()) / static_cast<float>(n);
  // Both curves share this scale and lo, which makes them comparable. Equal entries give scale 0,
  // a line on the bottom.
  const float sy = hi > lo ? static_cast<float>(frame.Height()) / static_cast<float>(hi - lo) : 0.f;
  const std::vector<std::int32_t>& entries = lut.GetEntries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const double x = static_cast<double>(lut.GetFirstValue() + static_cast<long long>(i) - offset);
    thick.push_back(Point{frame.left + TruncHalf(x * sx),
                          frame.bottom - TruncHalf((entries[i] - lo) * static_cast<double>(sy))});
  }
  if (lut.GetBitsPerEntry() < 8 || lut.GetBitsPerEntry() > 16) return;
  const std::uint16_t* table = lut.GetIndexTable();
  const long long size = static_cast<long long>(lut.GetIndexTableSize());
  for (long long i = 0; i < n && i < size && table; ++i) {
    // Signed output rereads the 16 bits: 0xFFFF counts as -1.
    const int value = lut.IsSignedOutput() ? static_cast<std::int16_t>(table[i]) : table[i];
    thin.push_back(Point{frame.left + TruncHalf(static_cast<double>(i) * sx),
                         frame.bottom - TruncHalf((value - lo) * static_cast<double>(sy))});
  }
}

template <typename T>
std::vector<Point> CLUTGraphGraphic::CurvePoints(const std::vector<T>& table, const Rect& frame) {
  std::vector<Point> points;
  if (table.empty()) return points;
  const auto [lo, hi] = std::minmax_element(table.begin(), table.end());
  // Dividing by the entry count keeps the last point short of the right edge: 256 entries over 512
  // pixels end at 510.
  const double sx = static_cast<double>(frame.Width()) / static_cast<double>(table.size());
  const double sy = *hi > *lo ? frame.Height() / static_cast<double>(*hi - *lo) : 0.0;
  for (std::size_t i = 0; i < table.size(); ++i)
    points.push_back(Point{frame.left + TruncHalf(static_cast<double>(i) * sx),
                           frame.bottom - TruncHalf((table[i] - *lo) * sy)});
  return points;
}

// The template body is in this source file, so another element type needs its own instantiation
// here.
template std::vector<Point> CLUTGraphGraphic::CurvePoints(const std::vector<std::uint8_t>&,
                                                          const Rect&);

void CLUTGraphGraphic::OnDraw(ui::Dc* dc) {
  if (!m_slice) return;
  Rect frame = Frame();
  if (frame.Width() < 1 || frame.Height() < 1) return;
  if (m_slice->GetLutCount(CSlice::VOI_LUTS) > 0) {
    CLutRef lut = m_slice->GetCurrentLut(CSlice::VOI_LUTS);
    // With LUTs present but none current, nothing is drawn, not even the frame; the window
    // function is no fallback.
    if (!lut) return;
    DrawRedFrame(dc, frame);
    std::vector<Point> thick, thin;
    TablePoints(*lut.get(), frame, thick, thin);
    DrawCurve(dc, thick, 5, w::RGB(0, 255, 0));
    DrawCurve(dc, thin, 2, w::RGB(255, 0, 255));
    DrawName(dc, frame, lut->GetName());
    return;
  }
  const wchar_t* names[] = {L"LINEAR", L"SIGMOID", L"LINEAR EXACT"};
  const int function = m_slice->GetVoiLutFunction();
  // This check also guards the index below: 1 picks LINEAR, 3 picks LINEAR EXACT.
  if (function < 1 || function > 3) return;
  DrawRedFrame(dc, frame);
  DrawCurve(dc, CurvePoints(m_slice->GetVoiLutGraph(), frame), 5, w::RGB(0, 255, 0));
  DrawCurve(dc, CurvePoints(m_slice->GetDisplayLut(), frame), 2, w::RGB(255, 0, 255));
  DrawName(dc, frame, names[function - 1]);
}
