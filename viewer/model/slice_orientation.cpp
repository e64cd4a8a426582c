// Flips and quarter turns of a slice's pixels and display, and re-orientation of pixel buffers.
#include <algorithm>
#include <cstring>
#include <utility>

#include "viewer/cache/file_info.h"
#include "viewer/core/debug_trace.h"
#include "viewer/model/slice.h"

namespace {

// Turns a w by h image of s-byte samples into one h wide and w high, in place, so the caller has
// to exchange its own width and height. The copy is needed because writing would otherwise
// overwrite samples still to be read. With w = 3 and h = 2, the sample in row 0, column 1 (index
// 1) lands in row 1, column 0 (index 2).
void Transpose(std::uint8_t* buffer, int w, int h, int s) {
  std::vector<std::uint8_t> copy(buffer, buffer + static_cast<std::size_t>(w) * h * s);
  for (int i = 0; i < w; ++i) {      // result row i
    for (int j = 0; j < h; ++j) {    // result column j
      std::memcpy(buffer + (static_cast<std::size_t>(i) * h + j) * s,
                  copy.data() + (static_cast<std::size_t>(j) * w + i) * s, s);
    }
  }
}

void MirrorRows(std::uint8_t* buffer, int w, int h, int s) {
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = buffer + static_cast<std::size_t>(y) * w * s;
    // The two ends move inwards until they meet, so the middle sample of an odd width stays put
    // and a width of 1 changes nothing.
    for (int a = 0, b = w - 1; a < b; ++a, --b) {
      std::swap_ranges(row + a * s, row + a * s + s, row + b * s);
    }
  }
}

void MirrorColumns(std::uint8_t* buffer, int w, int h, int s) {
  const std::size_t stride = static_cast<std::size_t>(w) * s;
  for (int a = 0, b = h - 1; a < b; ++a, --b) {
    std::swap_ranges(buffer + a * stride, buffer + a * stride + stride, buffer + b * stride);
  }
}

}  // namespace

void ReorientPixels(std::uint8_t* buffer, int& width, int& height, const SSliceOrientation& from,
                    const SSliceOrientation& to, int bytesPerSample) {
  if (!buffer || width <= 0 || height <= 0 || bytesPerSample <= 0) return;
  // Undoes `from` in the reverse of the order GetOrientedPixelCopy applies it: flips first, then
  // the transpose, which exchanges the axes those flips refer to. The flips of `to` then work with
  // the swapped width and height.
  if (from.flipVertical) MirrorColumns(buffer, width, height, bytesPerSample);
  if (from.flipHorizontal) MirrorRows(buffer, width, height, bytesPerSample);
  if (from.rotation & 1) {
    Transpose(buffer, width, height, bytesPerSample);
    std::swap(width, height);
  }
  if (to.flipVertical) MirrorColumns(buffer, width, height, bytesPerSample);
  if (to.flipHorizontal) MirrorRows(buffer, width, height, bytesPerSample);
}

bool CSlice::IsDisplayedFlippedHorizontally() const {
  CLock hold(&GetSliceLock(), INFINITE);
  // On a turned slice the two axes trade places, so the display's vertical flip acts horizontally.
  // A pixel flip and a display flip cancel out, hence the comparison with !=.
  const bool display = IsTurned() ? m_displayOrientation.flipVertical : m_displayOrientation.flipHorizontal;
  return (m_pixelOrientation.flipHorizontal != 0) != (display != 0);
}

bool CSlice::IsDisplayedFlippedVertically() const {
  CLock hold(&GetSliceLock(), INFINITE);
  const bool display = IsTurned() ? m_displayOrientation.flipHorizontal : m_displayOrientation.flipVertical;
  return (m_pixelOrientation.flipVertical != 0) != (display != 0);
}

bool CSlice::IsReoriented() const {
  return IsTurned() || IsDisplayedFlippedVertically() || IsDisplayedFlippedHorizontally();
}

void CSlice::FlipHorizontally() {
  CLock hold(&GetSliceLock(), INFINITE);
  MarkBitmapsDirty();
  FlipGeometry(true);
  m_pixelOrientation.flipHorizontal = !m_pixelOrientation.flipHorizontal;
}

void CSlice::FlipVertically() {
  CLock hold(&GetSliceLock(), INFINITE);
  MarkBitmapsDirty();
  FlipGeometry(false);
  m_pixelOrientation.flipVertical = !m_pixelOrientation.flipVertical;
}

void CSlice::TurnQuarter() {
  CLock hold(&GetSliceLock(), INFINITE);
  MarkBitmapsDirty();
  // GetOrientedPixelCopy relies on this swap: it takes m_format as the size after the turn.
  std::swap(m_format.rows, m_format.columns);
  std::swap(m_bitmapHeader.biWidth, m_bitmapHeader.biHeight);
  TurnGeometry();
  m_pixelOrientation.Turn(true);
}

void CSlice::TurnQuarterBack() {
  CLock hold(&GetSliceLock(), INFINITE);
  // Three turns forward equal one back. Holding the lock around the loop hides the states in
  // between from threads that take it; TurnQuarter locks again, so the lock must be re-enterable.
  for (int i = 0; i < 3; ++i) TurnQuarter();
}

void CSlice::SetFmrInfo(const SSliceOrientation& target) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (target.flag) {
    DebugTrace(L"FAILED: CSlice::SetFmrInfo(): ASSERT_RETURN_VOID(!fmri->m_bGSPS)\n");
    return;
  }
  if (target.rotation < 0 || target.rotation > 3) return;
  // Turns come before flips, so the flags compared below are those the last turn left. The limit
  // of four ends the loop even if the wanted rotation is not reached.
  for (int i = 0; i < 4 && m_pixelOrientation.rotation != target.rotation; ++i) TurnQuarter();
  if ((m_pixelOrientation.flipVertical != 0) != (target.flipVertical != 0)) FlipVertically();
  if ((m_pixelOrientation.flipHorizontal != 0) != (target.flipHorizontal != 0)) FlipHorizontally();
}

void CSlice::ResetOrientation() { SetFmrInfo(SSliceOrientation()); }

void CSlice::SetOrientationFromDisplay(bool mirror, int quarterTurns) {
  CLock hold(&GetSliceLock(), INFINITE);
  // The turns and the mirror go into a copy; SetFmrInfo then brings the pixel orientation to it.
  SSliceOrientation copy = m_displayOrientation;
  for (int i = 0; i < quarterTurns; ++i) copy.Turn(true);
  if (mirror) copy.flipHorizontal = !copy.flipHorizontal;
  SetFmrInfo(copy);
}

void CSlice::MirrorRect(plat::ui::Rect& r, bool mirrorRowsWhenFlipped) const {
  const int w = GetWidth(), h = GetHeight();
  // The bitmap variant passes false and so mirrors the rows of an unflipped slice; the display
  // variant passes true and mirrors those of a flipped one. With h = 100, top 10 and bottom 30
  // become 70 and 90.
  if (IsDisplayedFlippedVertically() == mirrorRowsWhenFlipped) {
    const int top = r.top;
    r.top = h - r.bottom;
    r.bottom = h - top;
  }
  if (IsDisplayedFlippedHorizontally()) {
    const int left = r.left;
    r.left = w - r.right;
    r.right = w - left;
  }
  // Puts the edges in order for a rectangle that came in with its sides reversed.
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.bottom < r.top) std::swap(r.top, r.bottom);
}

void CSlice::MirrorRectForBitmap(plat::ui::Rect& r) const { MirrorRect(r, false); }
void CSlice::MirrorRectForDisplay(plat::ui::Rect& r) const { MirrorRect(r, true); }

std::vector<std::uint8_t> CSlice::GetOrientedPixelCopy() {
  CLock hold(&GetSliceLock(), INFINITE);
  CLayer* source = m_mainLayer;
  if (!source || !source->IsLoaded() || source->GetSize() == 0) return {};
  std::vector<std::uint8_t> copy;
  {
    ILayer::CView view(source);
    if (!view.GetData()) return {};
    copy.assign(view.GetData(), view.GetData() + source->GetSize());
  }
  // The slice's columns and rows describe the pixels as they are held now.
  int w = m_format.columns, h = m_format.rows;
  const int s = m_format.bytesPerSample;
  if (static_cast<std::uint64_t>(w) * h * s > copy.size()) return {};
  // m_format already holds the turned size, so the stored samples are h wide and w high before the
  // transpose. The flips follow, because they refer to the turned axes.
  if (m_pixelOrientation.rotation & 1) {
    Transpose(copy.data(), h, w, s);
  }
  if (m_pixelOrientation.flipHorizontal) MirrorRows(copy.data(), w, h, s);
  if (m_pixelOrientation.flipVertical) MirrorColumns(copy.data(), w, h, s);
  return copy;
}
