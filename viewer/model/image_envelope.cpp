/*
 * Implements the part of a frame's envelope that reads its slice: identity, readiness, size, pixel
 * statistics and palette, besides copying the plain display state. Nearly every query goes through
 * GetSlice and falls back to an empty, zero, false or null answer without one, so callers need no
 * check first. Pixel values are read under the slice's lock, either by a shared visitor that feeds
 * the range and histogram methods or by a region frame. A series-wide window takes two passes: the
 * range over the frames first, then the merged histogram, from which the window is cut.
 */
#include "viewer/model/image_envelope.h"

#include <algorithm>
#include <cmath>

#include "viewer/model/config_file_loader.h"
#include "viewer/model/image_model.h"
#include "viewer/model/overlay_layer.h"
#include "viewer/model/slice.h"

void SSeriesPixelDistribution::Window(double headShare, double tailShare, double& low,
                                      double& high) const {
  // An empty or flat distribution keeps the full range as its window.
  low = minimum;
  high = maximum;
  if (count <= 0 || maximum <= minimum) return;
  const double binWidth = (maximum - minimum) / kBins;
  // The shares become sample counts that may be cut off: a share of 0.01 over 1000 samples gives a
  // limit of 10, and the window starts at the bin holding the 11th sample.
  const auto headLimit = static_cast<std::int64_t>(std::max(0.0, headShare) * double(count));
  const auto tailLimit = static_cast<std::int64_t>(std::max(0.0, tailShare) * double(count));
  std::int64_t seen = 0;
  int first = 0;
  for (; first < kBins; ++first) {
    seen += bins[first];
    if (seen > headLimit) break;
  }
  seen = 0;
  int last = kBins - 1;
  for (; last > 0; --last) {
    seen += bins[last];
    if (seen > tailLimit) break;
  }
  // Large shares can make the two ends cross; the window then becomes one bin wide instead of
  // inverted.
  if (last < first) last = first;
  // From the lower edge of the first bin to the upper edge of the last. With a range of 0 to 2048
  // a bin is 2 wide, so bins 10 to 500 give 20 to 1002.
  low = minimum + first * binWidth;
  high = minimum + (last + 1) * binWidth;
}

CImageEnvelope::CImageEnvelope(std::unique_ptr<CImageModel> image) : m_image(std::move(image)) {}

// Defined here because the header only forward-declares the classes held by unique_ptr, and
// deleting them needs their full definitions.
CImageEnvelope::~CImageEnvelope() = default;

// Null both without an image and for an image of another class.
CSlice* CImageEnvelope::GetSlice() const { return dynamic_cast<CSlice*>(m_image.get()); }

bool CImageEnvelope::IsRealImage() const { return GetSlice() != nullptr; }

void CImageEnvelope::Detach() { m_detached = true; }

void CImageEnvelope::SetFitToWindow(bool on) {
  m_fitToWindow = on;
  m_panX = m_panY = 0.5;
}

// The pan is kept as fractions of the image, so 50 pixels on an image 200 wide add 0.25. The
// result is not limited here, and an axis of size 0 stays unchanged.
void CImageEnvelope::Pan(double dx, double dy) {
  const int w = GetImageWidth(), h = GetImageHeight();
  if (w > 0) m_panX += dx / w;
  if (h > 0) m_panY += dy / h;
}

void CImageEnvelope::CopyDisplayStateTo(CImageEnvelope& other) const {
  other.m_panX = m_panX;
  other.m_panY = m_panY;
  other.m_zoom = m_zoom;
  other.m_zoomFactor = m_zoomFactor;
  other.m_fitToWindow = m_fitToWindow;
  other.m_displayMode = m_displayMode;
  other.m_viewRect = m_viewRect;
}

// The copy has no image, so it reports size 0 and not ready; owner series, description and marks
// keep their defaults.
std::unique_ptr<CImageEnvelope> CImageEnvelope::CopyForFrame(int index) const {
  auto copy = std::make_unique<CImageEnvelope>();
  CopyDisplayStateTo(*copy);
  copy->m_frameValue = index;
  copy->m_seriesTexts = m_seriesTexts;
  return copy;
}

std::wstring CImageEnvelope::GetUid() const {
  const CSlice* s = GetSlice();
  return s ? s->GetImageId() : std::wstring();
}

std::wstring CImageEnvelope::GetImageKey() const {
  const CSlice* s = GetSlice();
  return s ? s->GetImageKey() : std::wstring();
}

// A frame that names a multi-frame source answers with that source's UID, so frames of one source
// share a key; others use their own image id.
std::wstring CImageEnvelope::GetFrameKey() const {
  const CSlice* s = GetSlice();
  if (!s) return {};
  return s->GetMultiFrameSourceUid().empty() ? s->GetImageId() : s->GetMultiFrameSourceUid();
}

bool CImageEnvelope::IsReady(int level) const {
  CSlice* s = GetSlice();
  if (!s) return false;
  // Levels up to 1 need only the metadata; every higher level needs the pixel data.
  return level <= 1 ? !s->IsWaitingForMetadata() : s->IsDataReady();
}

int CImageEnvelope::GetQualityLevel() const {
  CSlice* s = GetSlice();
  return s && s->IsDataReady() ? 4 : 0;
}

int CImageEnvelope::GetWantedQualityLevel() const { return 4; }

// Starts no loading in this class; it only reports whether the data is already there.
bool CImageEnvelope::PreparePixels() { return HasPixelData(); }

bool CImageEnvelope::HasPixelData() const {
  CSlice* s = GetSlice();
  return s && s->IsDataReady();
}

int CImageEnvelope::GetImageWidth() const {
  const CSlice* s = GetSlice();
  return s ? s->GetWidth() : 0;
}

int CImageEnvelope::GetImageHeight() const {
  const CSlice* s = GetSlice();
  return s ? s->GetHeight() : 0;
}

std::int64_t CImageEnvelope::GetPixelMemorySize() const {
  CSlice* s = GetSlice();
  if (!s || !s->IsDataReady()) return 0;
  // Samples of more than 8 allocated bits count as two bytes: 512 x 512 at 16 bits gives 524288.
  // The product below is formed in 64 bits to avoid int overflow.
  const std::int64_t bytes = s->GetFormat().bitsAllocated > 8 ? 2 : 1;
  return std::int64_t(s->GetWidth()) * s->GetHeight() * bytes;
}

void CImageEnvelope::ReleasePixelMemory() {
  if (CSlice* s = GetSlice()) s->Unload();
}

namespace {

// The stored values of the region of a slice's pixel function (rows from the top).
template <typename Visit>
bool VisitSliceValues(CSlice* s, const plat::ui::Rect* region, Visit visit) {
  if (!s) return false;
  // Held from fetching the pixel function to the last read, so the visitor runs under the lock and
  // should stay short.
  CLock hold(&s->GetSliceLock(), INFINITE);
  SliceFunc* f = s->PixelFunctionOverPixels();
  if (!f) return false;
  const int w = s->GetWidth(), h = s->GetHeight();
  plat::ui::Rect r = region ? *region : plat::ui::Rect{0, 0, w, h};
  // Clipping keeps the row-major index y * w + x inside the image. Right and bottom are exclusive;
  // a region wholly outside visits nothing yet still returns true.
  r.left = std::max(0, r.left);
  r.top = std::max(0, r.top);
  r.right = std::min(w, r.right);
  r.bottom = std::min(h, r.bottom);
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) visit(f->ReadPixel(y * w + x));
  return true;
}

}  // namespace

bool CImageEnvelope::GetRegionRange(const plat::ui::Rect* region, double& minimum,
                                    double& maximum) {
  bool any = false;
  double lo = 0, hi = 0;
  const bool ok = VisitSliceValues(GetSlice(), region, [&](std::int32_t v) {
    if (!any || v < lo) lo = v;
    if (!any || v > hi) hi = v;
    any = true;
  });
  // An empty clipped region succeeds without visiting a value, hence the second test. On failure
  // the caller's outputs stay untouched.
  if (!ok || !any) return false;
  minimum = lo;
  maximum = hi;
  return true;
}

bool CImageEnvelope::MergeDistribution(const plat::ui::Rect* region,
                                       SSeriesPixelDistribution& out) {
  // The binner copies the range now, so minimum and maximum must already cover all frames to be
  // merged. Bins and count are added to, not cleared. With a range of 0 to 2048 the value 100 goes
  // to bin 50.
  const SSeriesPixelDistribution::SBinner bin(out);
  return VisitSliceValues(GetSlice(), region, [&](std::int32_t v) {
    ++out.bins[bin(v)];
    ++out.count;
  });
}

bool CImageEnvelope::HasRecommendedWindow() const {
  const CSlice* s = GetSlice();
  return s && !s->GetWindowCenters().empty() && !s->GetWindowWidths().empty();
}

void CImageEnvelope::ApplyPalette(const SPalette& palette) {
  if (CSlice* s = GetSlice()) {
    s->SetPalette(palette);
    s->InvalidateBitmap();
  }
}

void CImageEnvelope::ApplyRegionPalette(const plat::ui::Rect& rect) {
  if (!GetImage()) return;
  SPalette palette(0, 255);
  palette.SetRoiFromRect(rect, {GetImageWidth(), GetImageHeight()});
  ApplyPalette(palette);
}

SPalette CImageEnvelope::GetImagePalette() const {
  SPalette p;
  if (CSlice* s = GetSlice()) s->GetPalette(p);
  return p;
}

double CImageEnvelope::GetSuvFactor(int kind) const {
  (void)kind;
  return 0;
}

std::unique_ptr<IRegionFrame> CImageEnvelope::MakeRegionFrame() {
  CSlice* s = GetSlice();
  return s ? MakeSliceRegionFrame(s) : nullptr;
}

// The pointer refers into the slice, so it must not be kept beyond the envelope's image.
const CSlicePosition* CImageEnvelope::GetPositionRecord() const {
  const CSlice* s = GetSlice();
  return s ? &s->GetPosition() : nullptr;
}

const CSlicePosition* CImageEnvelope::GetAcquiredPositionRecord() const {
  const CSlice* s = GetSlice();
  return s ? &s->GetFirstReadPosition() : nullptr;
}

namespace {

// Borrows the slice without owning it; the slice must outlive the frame.
class CSliceRegionFrame : public IRegionFrame {
 public:
  explicit CSliceRegionFrame(CSlice* slice) : m_slice(slice) {}
  int GetWidth() const override { return m_slice->GetWidth(); }
  int GetHeight() const override { return m_slice->GetHeight(); }
  double GetPixelSpacing() const override { return m_slice->GetSpacingX(); }
  bool GetValueImage(int width, int height, std::vector<std::int32_t>& out) override {
    CLock hold(&m_slice->GetSliceLock(), INFINITE);
    SliceFunc* f = m_slice->PixelFunctionOverPixels();
    if (!f || width <= 0 || height <= 0) return false;
    // Takes ownership of the returned array. The native size uses the frame's values directly, and
    // another size asks for a zoomed copy.
    std::unique_ptr<std::int32_t[]> values(
        width == GetWidth() && height == GetHeight()
            ? f->GetFrameValues()
            : f->GetZoomedValues(static_cast<unsigned>(width), static_cast<unsigned>(height)));
    if (!values) return false;
    out.assign(values.get(), values.get() + std::size_t(width) * height);
    return true;
  }

 private:
  CSlice* m_slice;
};

}  // namespace

std::unique_ptr<IRegionFrame> MakeSliceRegionFrame(CSlice* slice) {
  if (!slice) return nullptr;
  return std::make_unique<CSliceRegionFrame>(slice);
}
