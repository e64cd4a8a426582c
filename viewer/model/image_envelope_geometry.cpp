// The image envelope's view geometry: zoom and pan limits, the layouts of the image in a
// view, the visible and source rectangles, gestures and the view state.
#include <algorithm>
#include <cmath>

#include "viewer/model/image_envelope.h"
#include "viewer/model/slice.h"
#include "viewer/model/slice_bitmap.h"

namespace {

// The wheel step about a point: the single-precision thousandth.
constexpr double kWheelStep = static_cast<double>(0.001f);

// The point counts as missing only when both coordinates are kNoPoint; one real coordinate is
// enough to zoom about it.
bool HasPoint(int x, int y) { return x != CImageEnvelope::kNoPoint || y != CImageEnvelope::kNoPoint; }

}  // namespace

// Without a slice the spacing is 0, which ApplyPhysicalScale rejects.
double CImageEnvelope::GetSpacingX() const {
  const CSlice* s = GetSlice();
  return s ? s->GetSpacingX() : 0;
}

double CImageEnvelope::GetSpacingY() const {
  const CSlice* s = GetSlice();
  return s ? s->GetSpacingY() : 0;
}

// The zoom within the limits; an image without a size leaves it as it is (the limits would
// divide by zero).
double CImageEnvelope::ClampZoom(double zoom) const {
  const int w = GetImageWidth(), h = GetImageHeight();
  if (w <= 0 || h <= 0) return zoom;
  // The lower limit is a tenth of the zoom that fits the view, or the whole of it under volume
  // limits. A 512 x 512 image in a 1000 x 800 view may shrink to 0.15625, or only to 1.5625 with
  // volume limits.
  const double f = UsesVolumeLimits() ? 1.0 : 0.1;
  const double lower = std::min(m_viewWidth * f / w, m_viewHeight * f / h);
  if (zoom < lower) zoom = lower;
  const double upperOne = 300000.0 / std::max(w, h);
  if (zoom > upperOne) zoom = upperOne;
  // The upper limits are applied after the lower one, so they win if the ranges cross. For 512 x
  // 512 they are about 585.9 and 256, so 256 holds.
  const double upperTwo = std::min(w, h) / 2.0;
  if (zoom > upperTwo) zoom = upperTwo;
  return zoom;
}

// Clamps the zoom before storing it, so callers may pass any value. A NaN or infinite zoom resets
// it to 1 and drops the anchor.
void CImageEnvelope::SetZoom(double zoom) {
  if (!std::isfinite(zoom)) {
    m_zoom = 1;
    m_zoomAnchor = 0;
    return;
  }
  zoom = ClampZoom(zoom);
  if (zoom == m_zoom) return;
  const double sum = m_zoom + zoom;
  // The anchor survives a tiny change: 1 to 1.001 gives about 0.0005 and keeps it, 1 to 1.01 gives
  // about 0.005 and clears it. The zero sum is tested first to avoid dividing by it.
  if (sum == 0 || std::abs(m_zoom - zoom) / sum > 0.001) m_zoomAnchor = 0;
  m_zoom = zoom;
}

double CImageEnvelope::GetFitZoom() const {
  const double w = GetImageWidth(), h = GetImageHeight();
  if (w <= 0 || h <= 0 || m_viewWidth <= 0 || m_viewHeight <= 0) return 1;
  // The side that is relatively longer decides. For 512 x 512 in 1000 x 800, 1 > 0.8, so the
  // height gives 800 / 512 = 1.5625.
  const double fit = h / w > double(m_viewHeight) / m_viewWidth ? m_viewHeight / h : m_viewWidth / w;
  return std::isfinite(fit) && fit > 0 ? fit : 1;
}

void CImageEnvelope::SetFitToView(bool on) {
  m_fitToWindow = on;
  // Only the flag and the centre change here; the zoom follows when a layout is called with fit.
  if (on) m_panX = m_panY = 0.5;
}

// The pan centre is the fraction of the image that lies at the middle of the view, so 0.5 centres
// it on that axis.
void CImageEnvelope::ClampPan(int zoomedWidth, int zoomedHeight) {
  const int vw = m_viewWidth, vh = m_viewHeight;
  if (zoomedWidth <= 0 || zoomedHeight <= 0) return;
  SPanLimits limits;
  if (UsesVolumeLimits()) {
    auto axis = [](int view, int zoomed, double& low, double& high) {
      if (view < zoomed) {
        // Keeps the view filled: a 500 pixel view of a 1000 pixel image allows 0.25 to 0.75. An
        // image no larger than the view is held at 0.5.
        const double half = view / 2.0 / zoomed;
        low = half;
        high = 1 - half;
      } else {
        low = high = 0.5;
      }
    };
    axis(vw, zoomedWidth, limits.minX, limits.maxX);
    axis(vh, zoomedHeight, limits.minY, limits.maxY);
  } else {
    // The image still covers a tenth of the view.
    const double mx = 0.4 * vw / zoomedWidth, my = 0.4 * vh / zoomedHeight;
    // With a 500 pixel view and 1000 zoomed pixels mx is 0.2. At pan 1.2 the image's right edge
    // lies at 250 - 1200 + 1000 = 50, a tenth of the view.
    limits = {-mx, 1 + mx, -my, 1 + my};
  }
  AdjustPanLimits(zoomedWidth, zoomedHeight, vw, vh, limits);
  // AdjustPanLimits may have changed the limits, and std::clamp is undefined when the lower bound
  // exceeds the upper, so the upper is raised to at least the lower.
  m_panX = std::clamp(m_panX, limits.minX, std::max(limits.minX, limits.maxX));
  m_panY = std::clamp(m_panY, limits.minY, std::max(limits.minY, limits.maxY));
}

plat::ui::Rect CImageEnvelope::PlaceZoomed(int zoomedWidth, int zoomedHeight) const {
  // Adding 0.5 before floor rounds to the nearest pixel for negative positions too. View 500,
  // zoomed 1000 and pan 0.5 give left = -250.
  const int left = static_cast<int>(std::floor(m_viewWidth * 0.5 - zoomedWidth * m_panX + 0.5));
  const int top = static_cast<int>(std::floor(m_viewHeight * 0.5 - zoomedHeight * m_panY + 0.5));
  return {left, top, left + zoomedWidth, top + zoomedHeight};
}

plat::ui::Rect CImageEnvelope::LayoutForView(int viewWidth, int viewHeight, bool fit) {
  // The view size must be stored first, because GetFitZoom, ClampZoom, ClampPan and PlaceZoomed
  // all read it.
  SetViewSize(viewWidth, viewHeight);
  const int w = GetImageWidth(), h = GetImageHeight();
  if (fit) {
    SetZoom(GetFitZoom());
  } else if (m_zoom <= 0 && w > 0 && h > 0) {
    // An unset zoom is taken from the shorter side of the view and stored directly, without the
    // limits of SetZoom.
    m_zoom = viewWidth < viewHeight ? double(viewWidth) / w : double(viewHeight) / h;
  }
  const int zw = static_cast<int>(w * m_zoom), zh = static_cast<int>(h * m_zoom);
  ClampPan(zw, zh);
  return PlaceZoomed(zw, zh);
}

plat::ui::Rect CImageEnvelope::LayoutInView(int viewWidth, int viewHeight, bool fit, bool fillOnly) {
  SetViewSize(viewWidth, viewHeight);
  const int w = GetImageWidth(), h = GetImageHeight();
  if (w <= 0 || h <= 0) return {0, 0, viewWidth, viewHeight};
  if (fit) {
    SetZoom(GetFitZoom());
  } else if (fillOnly) {
    const double zw = w * m_zoom, zh = h * m_zoom;
    // Only an image smaller than the view on both axes, with no anchor, is enlarged; the axis with
    // the smaller gap sets the zoom.
    if (m_zoomAnchor == 0 && zw < viewWidth && zh < viewHeight)
      SetZoom(viewWidth - zw < viewHeight - zh ? double(viewWidth) / w : double(viewHeight) / h);
  } else {
    const double before = m_zoom;
    if (w * m_zoom < viewWidth) SetZoom(double(viewWidth) / w);
    if (h * before < viewHeight) SetZoom(double(viewHeight) / h);
  }
  const int zw = static_cast<int>(w * m_zoom), zh = static_cast<int>(h * m_zoom);
  if (!fit) ClampPan(zw, zh);
  plat::ui::Rect r = PlaceZoomed(zw, zh);
  // Gaps at the right and bottom are closed first, those at the left and top last, so the latter
  // win. An image 300 wide in a 500 view moves to 200 and then to 0.
  if (r.left + zw < viewWidth) r.left = viewWidth - zw;
  if (r.top + zh < viewHeight) r.top = viewHeight - zh;
  if (r.left > 0) r.left = 0;
  if (r.top > 0) r.top = 0;
  return {r.left, r.top, r.left + zw, r.top + zh};
}

plat::ui::Rect CImageEnvelope::LayoutCentred(int viewWidth, int viewHeight, bool fillOnly) {
  SetViewSize(viewWidth, viewHeight);
  const int zw = static_cast<int>(GetImageWidth() * m_zoom);
  const int zh = static_cast<int>(GetImageHeight() * m_zoom);
  // An image that fits is returned at the origin at its own size, with the pan centred; a larger
  // one goes through the filling layout.
  if (zw <= viewWidth && zh <= viewHeight) {
    m_panX = m_panY = 0.5;
    return {0, 0, zw, zh};
  }
  return LayoutInView(viewWidth, viewHeight, false, fillOnly);
}

plat::ui::Size CImageEnvelope::GetZoomedSize() const {
  const int w = GetImageWidth(), h = GetImageHeight();
  // A zoom of 0 means not set yet, so the image's own size is given.
  if (m_zoom == 0) return {w, h};
  return {static_cast<int>(std::lround(w * m_zoom)), static_cast<int>(std::lround(h * m_zoom))};
}

plat::ui::Size CImageEnvelope::GetVisibleExtent() const {
  if (m_zoom <= 0) return {0, 0};
  int w = static_cast<int>(m_viewWidth / m_zoom), h = static_cast<int>(m_viewHeight / m_zoom);
  // In fit mode the extent is cut to the image, so the margins around it do not count as image
  // pixels.
  if (m_fitToWindow) {
    w = std::min(w, GetImageWidth());
    h = std::min(h, GetImageHeight());
  }
  return {w, h};
}

plat::ui::Rect CImageEnvelope::GetVisibleRect() const {
  const int cx = static_cast<int>(std::lround(GetImageWidth() * m_panX));
  const int cy = static_cast<int>(std::lround(GetImageHeight() * m_panY));
  const plat::ui::Size e = GetVisibleExtent();
  // Integer halves keep the rectangle symmetrical about the centre: an extent of 251 gives 125
  // each way, 250 in all. The result may reach outside the image.
  return {cx - e.cx / 2, cy - e.cy / 2, cx + e.cx / 2, cy + e.cy / 2};
}

plat::ui::Rect CImageEnvelope::GetSourceRect() const {
  if (m_zoom <= 0) return {0, 0, 0, 0};
  auto axis = [this](int view, int zoomed, double pan, int& start, int& end) {
    // The offset is where the image starts in the view. View 500, zoomed 1000 and pan 0.5 give
    // -250, so zoomed pixels 250 to 750 are visible; at zoom 2 these are image pixels 125 to 375.
    const double offset = std::floor(view * 0.5 - std::round(zoomed * pan));
    double s = 0, e = 0;
    if (offset < 1) {
      s = std::abs(offset);
      e = zoomed;
      if (view < zoomed - s) e = s + view;
    } else {
      s = 0;
      e = zoomed + offset < view ? zoomed : view - offset;
    }
    // A pan centre set past its limits still gives a part of the image.
    s = std::clamp(s, 0.0, double(zoomed));
    // The end is clamped from the start upwards, so the range may be empty but never reversed.
    e = std::clamp(e, s, double(zoomed));
    start = static_cast<int>(s / m_zoom);
    end = static_cast<int>(e / m_zoom);
  };
  plat::ui::Rect r;
  axis(m_viewWidth, static_cast<int>(GetImageWidth() * m_zoom), m_panX, r.left, r.right);
  axis(m_viewHeight, static_cast<int>(GetImageHeight() * m_zoom), m_panY, r.top, r.bottom);
  return r;
}

void CImageEnvelope::PanBy(double dx, double dy) {
  if (m_fitToWindow) {
    m_fitToWindow = false;
    const double fit = GetFitZoom();
    // Leaving fit mode keeps a zoom within 0.1 of the fit, so the image does not jump when a drag
    // begins.
    if (std::abs(m_zoom - fit) > 0.1) SetZoom(fit);
  }
  const int w = GetImageWidth(), h = GetImageHeight();
  if (w <= 0 || h <= 0 || m_zoom <= 0) return;
  // Dragging the image right moves the centre left: 100 pixels at width 500 and zoom 2 take 0.1
  // off. Limits are left to ClampPan.
  m_panX -= dx / w / m_zoom;
  m_panY -= dy / h / m_zoom;
}

bool CImageEnvelope::ZoomBy(double factor, int x, int y) {
  if (!HasPoint(x, y)) {
    if (factor != 1) SetZoom(m_zoom * factor);
    return true;
  }
  return ZoomAboutPoint(m_zoom * factor, x, y);
}

bool CImageEnvelope::ZoomSteps(int steps, int x, int y) {
  if (!HasPoint(x, y)) {
    const int w = GetImageWidth();
    if (w <= 0 || m_zoom <= 0) return true;
    // Without a point a step is one pixel of zoomed width: width 512, zoom 1 and 10 steps give 522
    // / 512.
    const double factor = std::trunc(w * m_zoom + steps) / w / m_zoom;
    return ZoomBy(factor);
  }
  // About a point, 120 steps give a factor of 1.12. Zooming out divides by it, so equal steps up
  // and down return to the same zoom, the limits aside.
  const double step = 1 + std::abs(double(steps)) * kWheelStep;
  return ZoomAboutPoint(steps > 0 ? m_zoom * step : m_zoom / step, x, y);
}

bool CImageEnvelope::ZoomAboutPoint(double zoom, int x, int y) {
  if (!std::isfinite(zoom)) return true;
  // Clamped before the pan is shifted, so that the shift matches the zoom really stored.
  zoom = ClampZoom(zoom);
  const int w = GetImageWidth(), h = GetImageHeight();
  if (w > 0 && h > 0 && zoom > 0 && m_zoom > 0) {
    const double dx = m_viewWidth * 0.5 - x, dy = m_viewHeight * 0.5 - y;
    // Keeps the image point under (x, y) in place. With view width 800, x 200, image width 400 and
    // zoom 1 to 2, dx is 200 and the pan moves by (100 - 200) / 400 = -0.25.
    m_panX += (dx / zoom - dx / m_zoom) / w;
    m_panY += (dy / zoom - dy / m_zoom) / h;
  }
  m_zoomAnchor = 0;
  m_zoom = zoom;
  return true;
}

CImageEnvelope::SViewState CImageEnvelope::GetViewState() const {
  SViewState s;
  s.notFit = !m_fitToWindow;
  s.zoom = m_zoom;
  s.zoomAnchor = m_zoomAnchor;
  s.panCentreX = m_panX;
  s.panCentreY = m_panY;
  s.viewWidth = m_viewWidth;
  s.viewHeight = m_viewHeight;
  // With hasRect false, SetViewState restores this state from its zoom and pan, not from the
  // rectangle.
  s.hasRect = false;
  const int w = GetImageWidth(), h = GetImageHeight();
  if (IsEmptyPlaceholder() || w <= 0 || h <= 0) return s;
  const plat::ui::Rect whole{0, 0, w, h};
  if (m_fitToWindow) {
    s.rect = whole;
    return s;
  }
  plat::ui::Rect r = GetVisibleRect();
  if (const CSlice* slice = GetSlice()) {
    // Back through the flips, then the quarter turn, to the stored orientation.
    slice->MirrorRectForDisplay(r);
    // An odd number of quarter turns swaps the axes: {10, 20, 110, 70} becomes {20, 10, 70, 110}.
    if (slice->GetDisplayOrientation().rotation & 1) r = {r.top, r.left, r.bottom, r.right};
  }
  s.rect = r.IsEmpty() ? whole : r;
  return s;
}

void CImageEnvelope::ShowImageRect(const plat::ui::Rect& rect, int viewWidth, int viewHeight) {
  const int w = GetImageWidth(), h = GetImageHeight();
  if (rect.IsEmpty() || w <= 0 || h <= 0) return;
  if (viewWidth <= 0 || viewHeight <= 0) {
    viewWidth = m_viewWidth;
    viewHeight = m_viewHeight;
  }
  if (viewWidth <= 0 || viewHeight <= 0) return;
  m_fitToWindow = false;
  // The smaller ratio keeps the whole rectangle in view: 200 x 100 in 800 x 600 gives min(4, 6) =
  // 4.
  SetZoom(std::min(double(viewWidth) / rect.Width(), double(viewHeight) / rect.Height()));
  m_panX = (rect.left + rect.right) / 2.0 / w;
  m_panY = (rect.top + rect.bottom) / 2.0 / h;
}

void CImageEnvelope::SetViewState(const SViewState& state) {
  if (state.hasRect && !state.rect.IsEmpty()) {
    if (state.viewWidth == 0 || state.viewHeight == 0) {
      ShowImageRect(state.rect, 0, 0);
    } else {
      // ShowImageRect does not store the size it is given, yet its zoom is clamped against the
      // stored one, so this comes first.
      SetViewSize(state.viewWidth, state.viewHeight);
      ShowImageRect(state.rect, state.viewWidth, state.viewHeight);
    }
    return;
  }
  SetZoomAnchor(state.zoomAnchor);
  SetPanCentre(state.panCentreX, state.panCentreY);
  SetZoom(state.zoom);
  // Must follow SetPanCentre: turning fit on puts the centre back to 0.5.
  SetFitToView(!state.notFit);
  SetViewSize(state.viewWidth, state.viewHeight);
}

void CImageEnvelope::CopyViewStateFrom(const CImageEnvelope& other) {
  SetViewState(other.GetViewState());
  // A triple whose first value is not positive counts as unset and does not replace this
  // envelope's own.
  if (other.m_scale[0] > 0) SetScaleTriple(other.m_scale[0], other.m_scale[1], other.m_scale[2]);
}

plat::ui::Rect CImageEnvelope::GetDisplayPerMille() const {
  const int w = GetImageWidth(), h = GetImageHeight();
  if (w <= 0 || h <= 0) return {0, 0, 1000, 1000};
  const plat::ui::Rect r = m_fitToWindow ? plat::ui::Rect{0, 0, w, h} : GetVisibleRect();
  // Thousandths of the image size: 128 of 512 becomes 250, and SetDisplayPerMille turns 250 back
  // into 128.
  auto mille = [](int v, int size) { return static_cast<int>(std::lround(v * 1000.0 / size)); };
  return {mille(r.left, w), mille(r.top, h), mille(r.right, w), mille(r.bottom, h)};
}

void CImageEnvelope::SetDisplayPerMille(const plat::ui::Rect& perMille) {
  const int w = GetImageWidth(), h = GetImageHeight();
  auto pixels = [](int v, int size) { return static_cast<int>(std::lround(v * size / 1000.0)); };
  // The zero view size makes ShowImageRect use the current one. An image without a size gives an
  // empty rectangle, which is ignored there.
  ShowImageRect({pixels(perMille.left, w), pixels(perMille.top, h), pixels(perMille.right, w),
                 pixels(perMille.bottom, h)},
                0, 0);
}

bool CImageEnvelope::ApplyPhysicalScale(double displaySize, double offsetX, double offsetY,
                                        double physicalSize) {
  const double sx = GetSpacingX(), sy = GetSpacingY();
  const int w = GetImageWidth(), h = GetImageHeight();
  // One zoom serves both axes, so the pixels must be square. The negated comparisons also refuse
  // NaN.
  if (!(physicalSize > 0) || !(sx > 0) || sx != sy || w <= 0 || h <= 0) return false;
  // Spacing 0.5, display size 1000 and physical size 250 give zoom 2. The offsets are in the units
  // of the spacing, measured from the image centre.
  SetZoom(sx * displaySize / physicalSize);
  m_panX = offsetX / (w * sx) + 0.5;
  m_panY = offsetY / (h * sx) + 0.5;
  SetScaleTriple(0, 0, 0);
  m_fitToWindow = false;
  return true;
}

SliceBitmap* CImageEnvelope::RenderBitmap(const plat::ui::Rect& source,
                                          const plat::ui::Rect& destination) {
  (void)source;
  CSlice* s = GetSlice();
  if (!s) return nullptr;
  const int w = GetImageWidth();
  // The first drawing of an image without a zoom takes it from the destination width, before the
  // image is marked as drawn and viewed.
  if (m_zoom == 0 && w > 0) m_zoom = double(destination.right - destination.left) / w;
  m_drawn = m_viewed = true;
  return s->GetDisplayBitmap();
}

// Gives the same bitmap as RenderBitmap but leaves the zoom and the drawn and viewed flags alone.
SliceBitmap* CImageEnvelope::GetBitmap() const {
  CSlice* s = GetSlice();
  return s ? s->GetDisplayBitmap() : nullptr;
}
