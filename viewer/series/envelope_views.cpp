/*
 * Adapts the model's studies, series and images to the viewer's interfaces and draws the image
 * pixels. A study adapter creates series adapters and these create image adapters, on first
 * request; each level owns the one below and points back to the one above. An image starts its
 * slice's load, copies the display bitmap into its own 32-bit DIB for painting or into a buffer
 * for movies, and passes slice changes on to its notifiers. A process-wide set of registered
 * studies leads from a model series to its adapter.
 */
#include "viewer/series/envelope_views.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/gdi.h"
#include "platform/media/graph/movie_graph.h"
#include "viewer/annotations/measurement_graphic.h"
#include "viewer/cine/frame_cache.h"
#include "viewer/annotations/slice_image.h"
#include "viewer/foundation/sync.h"
#include "viewer/model/color_table.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/sequence.h"
#include "viewer/model/slice.h"
#include "viewer/model/slice_bitmap.h"
#include "viewer/model/study.h"
#include "viewer/model/study_envelope.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

// The images loaded ahead of the shown ones in the paging direction (and behind them).
constexpr int kLoadAhead = 8;
constexpr int kLoadLevel = 4;

std::mutex g_studiesLock;
// The set is created on first use and not freed, so studies destroyed during process exit can
// still unregister. Callers hold g_studiesLock.
std::set<CEnvelopeViewStudy*>& Studies() {
  static auto* studies = new std::set<CEnvelopeViewStudy*>;
  return *studies;
}

// The 8-bit display value's colour: grey levels without a colour table and for the grey
// tables (the display table holds those), else the table's colour.
std::uint32_t PixelColour(const SliceBitmap& bitmap, const std::uint8_t* row, int x, int bits) {
  if (bits == 8) {
    const std::uint8_t v = row[x];
    const CColorTable* table = bitmap.colorTable;
    if (!table || table->GetKind() == CColorTable::BLACK_TO_WHITE ||
        table->GetKind() == CColorTable::WHITE_TO_BLACK)
      return static_cast<std::uint32_t>(v) * 0x010101u;
    const std::uint32_t c = table->GetEntry(v);  // red + green * 256 + blue * 65536
    // Swaps red and blue for the DIB's 0x00RRGGBB layout: pure red, 0x0000FF in the table, becomes
    // 0xFF0000.
    return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
  }
  // Pixels of 24 and 32 bits are stored blue, green, red; a fourth byte is skipped, so the
  // result's top byte is 0.
  const std::uint8_t* p = row + static_cast<std::size_t>(x) * (bits / 8);
  return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

}  // namespace

// ---- image

CEnvelopeViewImage::CEnvelopeViewImage(CEnvelopeViewSeries* series, CImageEnvelope* envelope,
                                       int index)
    : m_series(series), m_envelope(envelope), m_slice(envelope ? envelope->GetSlice() : nullptr),
      m_index(index) {
  if (m_slice) m_slice->AddChangeListener(&CEnvelopeViewImage::OnSliceChanged, this);
}

namespace {

// The slice's texts, with the image number and modality as the series windows give them.
class CEnvelopeAnnotationImage final : public CSliceAnnotationImage {
 public:
  CEnvelopeAnnotationImage(CEnvelopeViewImage* image, CStudyModel* study)
      : CSliceAnnotationImage(image->GetModelSlice(), image->GetEnvelope(), study), m_image(image) {}
  int GetModalityCode() const override { return m_image->GetModalityCode(); }
  int GetImageNumber() const override { return m_image->GetImageNumber(); }

 private:
  CEnvelopeViewImage* m_image;
};

}  // namespace

const IAnnotationImage* CEnvelopeViewImage::GetAnnotationImage() {
  // Built once even when threads ask together. The study is looked up at that first call and not
  // again; a missing link on the way gives a null study.
  std::call_once(m_annotationOnce, [this] {
    CEnvelopeViewStudy* owner = m_series ? m_series->GetViewStudy() : nullptr;
    CStudyEnvelope* study = owner ? owner->GetEnvelope() : nullptr;
    m_annotation =
        std::make_unique<CEnvelopeAnnotationImage>(this, study ? study->GetStudy() : nullptr);
  });
  return m_annotation.get();
}

namespace {

// An image envelope's records for its measurement graphics.
class CEnvelopeGraffityOwner final : public IGraffityOwner {
 public:
  explicit CEnvelopeGraffityOwner(CImageEnvelope* envelope)
      : m_envelope(envelope), m_records(envelope ? envelope->CollectGraphics() : GraffityList()) {}
  int GetGraffityCount() override { return static_cast<int>(m_records.size()); }
  // Points into m_records, so a pointer got here must not be used after RemoveGraffityAt, which
  // shifts the later records down: removing index 1 of three turns index 2 into 1.
  CGraffity* GetGraffityAt(int index) override {
    return index >= 0 && index < GetGraffityCount() ? &m_records[static_cast<std::size_t>(index)]
                                                    : nullptr;
  }
  bool RemoveGraffityAt(int index) override {
    if (index < 0 || index >= GetGraffityCount()) return false;
    m_records.erase(m_records.begin() + index);
    if (m_envelope) m_envelope->SetImageGraphics(m_records, true);
    return true;
  }

 private:
  CImageEnvelope* m_envelope;
  GraffityList m_records;
};

}  // namespace

IGraffityOwner* CEnvelopeViewImage::GetGraffityOwner() {
  if (!m_graffityOwner) m_graffityOwner = std::make_unique<CEnvelopeGraffityOwner>(m_envelope);
  return m_graffityOwner.get();
}

// The listener goes first, so that no slice change reaches a half-destroyed object. The notifiers
// are copied and cleared under the lock and told outside it; a RemoveNotifier from OnSliceGone
// finds the set empty and leaves the copy undisturbed.
CEnvelopeViewImage::~CEnvelopeViewImage() {
  if (m_slice) m_slice->RemoveChangeListener(&CEnvelopeViewImage::OnSliceChanged, this);
  std::vector<IViewSliceNotifier*> gone;
  {
    std::lock_guard<std::recursive_mutex> hold(m_notifierLock);
    gone.assign(m_notifiers.begin(), m_notifiers.end());
    m_notifiers.clear();
  }
  for (IViewSliceNotifier* n : gone) n->OnSliceGone(this);
  ReleaseDib();
}

void CEnvelopeViewImage::ReleaseDib() {
  if (m_dib) ui::DeleteObject(m_dib);
  m_dib = nullptr;
  m_bits = nullptr;
  m_dibSize = {};
  m_renderCount = -1;
  m_source = nullptr;
  // -1 equals none of the mirror codes 0 to 3, so the next render repaints.
  m_drawnFlips = -1;
}

void CEnvelopeViewImage::OnSliceChanged(void* context, CSlice*, bool loaded) {
  auto* self = static_cast<CEnvelopeViewImage*>(context);
  std::lock_guard<std::recursive_mutex> hold(self->m_notifierLock);
  // The loop runs over a copy because a notifier may add or remove notifiers from its calls, which
  // the recursive lock allows on this thread. A RemoveNotifier on another thread waits until the
  // round is over.
  const std::vector<IViewSliceNotifier*> notifiers(self->m_notifiers.begin(), self->m_notifiers.end());
  for (IViewSliceNotifier* n : notifiers) {
    n->OnSliceLoadStateChanged(self, loaded);
    n->OnSliceImageChanged(self, true);
  }
}

// True means the load was started now or earlier, not that the pixels are there. The exchange lets
// one caller through; a failed start clears the flag so that a later call tries again.
bool CEnvelopeViewImage::StartLoad() {
  if (!m_slice) return false;
  if (m_loadStarted.exchange(true)) return true;
  const bool started = m_slice->StartLoadImage(kLoadLevel);
  if (!started) m_loadStarted = false;
  return started;
}

void CEnvelopeViewImage::SetZoomAndFit(double zoom, bool fit) {
  if (!m_envelope) return;
  m_envelope->SetFitToView(fit);
  if (!fit) m_envelope->SetZoom(zoom);
}

ui::Size CEnvelopeViewImage::GetImageSize() {
  if (!m_slice) return {};
  return {m_slice->GetWidth(), m_slice->GetHeight()};
}

// A negative number means the slice has none; then the position counts from 1, so index 4 gives 5.
// Zero is kept as a real number.
int CEnvelopeViewImage::GetImageNumber() {
  const int number = m_slice ? m_slice->GetImageNumber() : -1;
  return number >= 0 ? number : m_index + 1;
}

int CEnvelopeViewImage::GetModalityCode() {
  const int own = m_slice ? m_slice->GetModalityCode() : 0;
  if (own != 0 || !m_series || !m_series->GetModelSeries()) return own;
  return m_series->GetModelSeries()->GetModalityCode();
}

bool CEnvelopeViewImage::IsFitToViewport() { return !m_envelope || m_envelope->IsFitToView(); }

double CEnvelopeViewImage::GetZoom() {
  if (!m_envelope || m_envelope->IsFitToView()) return 0;
  return m_envelope->GetZoom();
}

ui::Rect CEnvelopeViewImage::GetDisplayRect(int width, int height, bool fit, int) {
  const ui::Size image = GetImageSize();
  if (!m_envelope || image.cx <= 0 || image.cy <= 0 || width <= 0 || height <= 0)
    return {0, 0, width, height};
  // The envelope keeps the view size, the fitted zoom and the pan within its limits.
  return m_envelope->LayoutForView(width, height, fit);
}

CSync* CEnvelopeViewImage::GetSliceLock() { return m_slice ? &m_slice->GetSliceLock() : nullptr; }

SSliceCachedBitmap CEnvelopeViewImage::RenderCachedBitmap(const ui::Rect& destination,
                                                          const ui::Rect&) {
  SSliceCachedBitmap out;
  if (!m_slice) return out;
  StartLoad();
  const int w = destination.Width(), h = destination.Height();
  if (w <= 0 || h <= 0) return out;
  // The graphic covers the whole zoomed image: the source part only matters to the envelope.
  SliceBitmap* bitmap = m_envelope ? m_envelope->RenderBitmap(m_envelope->GetSourceRect(), destination)
                                   : m_slice->GetDisplayBitmap();
  if (!bitmap || !bitmap->IsRendered()) {
    if (bitmap && !bitmap->label.empty()) out.message = bitmap->label;
    return out;
  }
  const win::BITMAPINFOHEADER& header = bitmap->Header();
  const int sw = header.biWidth, sh = std::abs(header.biHeight), bits = header.biBitCount;
  if (sw <= 0 || sh <= 0 || (bits != 8 && bits != 24 && bits != 32)) return out;
  // The bitmap covers the graphic from (0, 0): the graphic copies the destination part.
  const ui::Size size{destination.right, destination.bottom};
  // Read before the pixels are copied: if the slice is rendered again meanwhile, the stored count
  // is out of date and the next call repaints.
  const int renders = m_slice->GetRenderCount();
  if (!m_dib || m_dibSize.cx != size.cx || m_dibSize.cy != size.cy) {
    ReleaseDib();
    win::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = size.cx;
    // The negative height makes the DIB top-down, so row y begins at y * size.cx in m_bits.
    info.bmiHeader.biHeight = -size.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = win::BI_RGB;
    void* data = nullptr;
    m_dib = ui::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, &data, nullptr, 0);
    if (!m_dib) return out;
    m_bits = static_cast<std::uint32_t*>(data);
    m_dibSize = size;
  }
  // The bitmap holds the pixels turned by the slice's quarter turns; its mirrors are drawn here.
  const SSliceOrientation orientation = m_slice->GetPixelOrientation();
  const int flips = (orientation.flipHorizontal ? 1 : 0) | (orientation.flipVertical ? 2 : 0);
  if (renders != m_renderCount || m_source != bitmap || flips != m_drawnFlips) {
    // Rows are padded to whole 4-byte units: 5 pixels of 24 bits take 15 bytes and occupy 16.
    const std::size_t stride = (static_cast<std::size_t>(sw) * bits / 8 + 3) / 4 * 4;
    // The pixels live in the chunk set's mapping: read while pinned.
    LPCBM pin(bitmap);
    // The size test keeps the loops from reading past a section shorter than the header claims. On
    // failure the markers stay as they were, so the next call tries again.
    const std::uint8_t* section = bitmap->GetBits(false);
    if (!pin.IsPinned() || !section || static_cast<std::size_t>(bitmap->GetSize()) < stride * sh)
      return out;
    // Each destination pixel takes the source pixel under its centre; rows are bottom-up.
    std::vector<int> columns(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) {
      // With 4 source pixels on 2 columns, x = 0 gives 0.5 * 4 / 2 = 1 and x = 1 gives 3;
      // mirrored, these become 2 and 0. Worked out once here, the list serves all the rows.
      const int sx = std::min(sw - 1, static_cast<int>((x + 0.5) * sw / w));
      columns[x] = flips & 1 ? sw - 1 - sx : sx;
    }
    for (int y = 0; y < h; ++y) {
      // sy counts from the top, and the mirror is applied to it before the row lookup turns it
      // round: with 200 rows, sy = 0 reads stored row 199.
      int sy = std::min(sh - 1, static_cast<int>((y + 0.5) * sh / h));
      if (flips & 2) sy = sh - 1 - sy;
      const std::uint8_t* row = section + stride * static_cast<std::size_t>(sh - 1 - sy);
      // The DIB starts at the graphic's origin, not at the destination's: for {20, 10, 320, 210}
      // it is 320 wide and the first pixel goes to 10 * 320 + 20 = 3220.
      std::uint32_t* target =
          m_bits + static_cast<std::size_t>(destination.top + y) * size.cx + destination.left;
      for (int x = 0; x < w; ++x) target[x] = PixelColour(*bitmap, row, columns[x], bits);
    }
    m_renderCount = renders;
    m_source = bitmap;
    m_drawnFlips = flips;
  }
  // The image keeps the DIB: the receiver must not delete it, and the handle ends with the next
  // size change or with this object.
  out.bitmap = m_dib;
  out.destination = destination;
  out.hasDestination = true;
  return out;
}

std::wstring CEnvelopeViewImage::GetErrorText() {
  if (!m_slice || !m_slice->ErrorLoadingSlice()) return {};
  return m_slice->GetLoadErrorText();
}

bool CEnvelopeViewImage::IsHeaderIncomplete() {
  return m_slice && m_slice->GetDisplayBitmapWaiting();
}

double CEnvelopeViewImage::GetPixelSpacing() { return m_slice ? m_slice->GetSpacingX() : 0; }

void CEnvelopeViewImage::SetFitToWindow(bool on) {
  if (m_envelope) m_envelope->SetFitToView(on);
}

void CEnvelopeViewImage::SetZoom(double zoom) {
  if (m_envelope) m_envelope->SetZoom(zoom);
}

void CEnvelopeViewImage::NotifyImageDisplayed() {
  m_viewed = true;
  // Painted from its loaded pixels, not from a bitmap made while they were on their way.
  if (m_slice && m_slice->IsLoaded() && !m_slice->GetDisplayBitmapWaiting()) m_displayed = true;
}

void CEnvelopeViewImage::SetCacheState(int flags, bool on) {
  if (on) m_cacheState |= flags;
  else m_cacheState &= ~flags;
  // A shown or active image is wanted at once. Clearing the flags does not stop a load that has
  // begun.
  if (on && (flags & (EICS_VISIBLE | EICS_ACTIVE))) StartLoad();
}

void CEnvelopeViewImage::AddNotifier(IViewSliceNotifier* notifier) {
  if (!notifier) return;
  std::lock_guard<std::recursive_mutex> hold(m_notifierLock);
  m_notifiers.insert(notifier);
}

void CEnvelopeViewImage::RemoveNotifier(IViewSliceNotifier* notifier) {
  std::lock_guard<std::recursive_mutex> hold(m_notifierLock);
  m_notifiers.erase(notifier);
}

bool CEnvelopeViewImage::IsPixelSourceReady() { return m_slice && m_slice->IsLoaded(); }

// Copies the bitmap at its own size, without zoom, under the slice lock. Unlike painting it does
// not start a load, so an image that is not rendered gives false. The frame is written after the
// last check and stays untouched on failure.
bool CEnvelopeViewImage::RenderMovieFrame(SMovieFrame* frame) {
  if (!m_slice || !frame) return false;
  CLock hold(&m_slice->GetSliceLock(), 60000);
  if (hold.IsTimeOut()) return false;
  SliceBitmap* bitmap = m_slice->GetDisplayBitmap();
  if (!bitmap || !bitmap->IsRendered()) return false;
  const win::BITMAPINFOHEADER& header = bitmap->Header();
  const int w = header.biWidth, h = std::abs(header.biHeight), bits = header.biBitCount;
  if (w <= 0 || h <= 0 || (bits != 8 && bits != 24 && bits != 32)) return false;
  const std::size_t stride = (static_cast<std::size_t>(w) * bits / 8 + 3) / 4 * 4;
  LPCBM pin(bitmap);
  const std::uint8_t* section = bitmap->GetBits(false);
  if (!pin.IsPinned() || !section || static_cast<std::size_t>(bitmap->GetSize()) < stride * h)
    return false;
  auto pixels = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(w) * h);
  // Rows are bottom-up in the bitmap, top-down in the frame.
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = section + stride * static_cast<std::size_t>(h - 1 - y);
    std::uint32_t* target = pixels->data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x) target[x] = PixelColour(*bitmap, row, x, bits);
  }
  frame->width = w;
  frame->height = h;
  frame->pixels = pixels->data();
  // holder keeps the vector alive after this function returns. Moving the shared pointer does not
  // move the pixels, so frame->pixels stays valid.
  frame->holder = std::move(pixels);
  return true;
}

// ---- series

class CEnvelopeViewSeries::CMovieFrames final : public ICineFrameSeries {
 public:
  explicit CMovieFrames(CEnvelopeViewSeries* series) : m_series(series) {}
  int GetImageCount() override { return m_series->GetImageCount(); }
  bool RenderFrame(int index, SMovieFrame* frame) override {
    CEnvelopeViewImage* image = m_series->ImageAt(index);
    return image && image->RenderMovieFrame(frame);
  }
  const void* GetStudy() override { return m_series->GetViewStudy(); }

 private:
  CEnvelopeViewSeries* m_series;
};

ICineFrameSeries* CEnvelopeViewSeries::GetMovieFrames() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_movieFrames) m_movieFrames = std::make_unique<CMovieFrames>(this);
  return m_movieFrames.get();
}

CEnvelopeViewSeries::CEnvelopeViewSeries(CEnvelopeViewStudy* study, CSequence* series)
    : m_study(study), m_series(series) {
  // A series nothing has set a window for shows its images' own first window.
  if (m_series && !m_series->IsPaletteSet()) {
    SPalette recommended;
    recommended.SetRecommended();
    m_series->SetPalette(recommended, true);
  }
}

CEnvelopeViewSeries::~CEnvelopeViewSeries() = default;

int CEnvelopeViewSeries::GetImageCount() { return m_series ? m_series->GetCount() : 0; }

// Takes m_lock, so callers must not hold it. Null stands for an index out of range. The pointer
// lasts until the model has another envelope at this index and ImageAt is called for it again.
CEnvelopeViewImage* CEnvelopeViewSeries::ImageAt(int index) {
  if (!m_series || index < 0 || index >= m_series->GetCount()) return nullptr;
  std::lock_guard<std::mutex> hold(m_lock);
  auto& image = m_images[index];
  // Replacing an adapter destroys the old one under m_lock; a notifier must therefore not call
  // this series' locking methods from OnSliceGone.
  CImageEnvelope* envelope = m_series->GetEnvelopeAt(index);
  // A placeholder replaced by its image gets a new adapter.
  if (!image || image->GetEnvelope() != envelope)
    image = std::make_unique<CEnvelopeViewImage>(this, envelope, index);
  return image.get();
}

std::vector<CEnvelopeViewImage*> CEnvelopeViewSeries::VisibleImages() {
  std::vector<CEnvelopeViewImage*> out;
  int first = 0, last = -1;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    first = m_firstVisible;
    last = m_lastVisible;
  }
  for (int i = std::max(0, first); i <= last; ++i)
    if (CEnvelopeViewImage* image = ImageAt(i)) out.push_back(image);
  return out;
}

IViewStudy* CEnvelopeViewSeries::GetStudy() { return m_study; }

SViewLayoutData CEnvelopeViewSeries::GetLayoutData() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_layout;
}

void CEnvelopeViewSeries::SetLayoutData(const SViewLayoutData& data) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_layout = data;
}

std::wstring CEnvelopeViewSeries::GetTitle(int page) {
  (void)page;
  return m_series ? m_series->GetDescription() : std::wstring();
}

void CEnvelopeViewSeries::SetCacheState(int flags, bool on) {
  if (on) m_cacheState |= flags;
  else m_cacheState &= ~flags;
}

void CEnvelopeViewSeries::SetVisibleImages(int first, int last, int direction) {
  const int count = GetImageCount();
  if (count <= 0) return;
  first = std::clamp(first, 0, count - 1);
  last = std::clamp(last, first, count - 1);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_firstVisible = first;
    m_lastVisible = last;
  }
  for (int i = first; i <= last; ++i)
    if (CEnvelopeViewImage* image = ImageAt(i)) image->SetCacheState(EICS_VISIBLE, true);
  // Direction 2 goes backwards. With images 4 to 5 of 10 shown it asks for 3, 6, 2, 7 and so on,
  // otherwise for 6, 3, 7, 2: the nearest first, the paging side ahead of the other.
  const int step = direction == 2 ? -1 : 1;
  for (int k = 1; k <= kLoadAhead; ++k) {
    for (int i : {step > 0 ? last + k : first - k, step > 0 ? first - k : last + k}) {
      if (i < 0 || i >= count) continue;
      if (CEnvelopeViewImage* image = ImageAt(i)) image->StartLoad();
    }
  }
}

int CEnvelopeViewSeries::CountLoaded() {
  int loaded = 0;
  const int count = GetImageCount();
  // Goes to the envelopes and not through ImageAt, so counting creates no adapters. Without
  // m_series the count is 0 and the loop does not run.
  for (int i = 0; i < count; ++i) {
    const CImageEnvelope* envelope = m_series->GetEnvelopeAt(i);
    const CSlice* slice = envelope ? envelope->GetSlice() : nullptr;
    if (slice && slice->IsLoaded()) ++loaded;
  }
  return loaded;
}

// ---- study

CEnvelopeViewStudy::CEnvelopeViewStudy(CStudyEnvelope* envelope) : m_envelope(envelope) {}

// Unregistering before the members go keeps FindEnvelopeViewSeries from reaching a study that is
// being destroyed; for a study that was not registered the call changes nothing.
CEnvelopeViewStudy::~CEnvelopeViewStudy() { UnregisterEnvelopeViewStudy(this); }

// Adapters are made for members of the envelope alone; FindEnvelopeViewSeries relies on null for a
// foreign series to go on to the next study. While the series stays a member, repeated calls give
// the same adapter.
CEnvelopeViewSeries* CEnvelopeViewStudy::SeriesOf(CSequence* series) {
  if (!m_envelope || !series) return nullptr;
  bool member = false;
  for (int i = 0; i < m_envelope->GetSeriesCount() && !member; ++i)
    member = m_envelope->GetSeries(i) == series;
  if (!member) return nullptr;
  std::lock_guard<std::mutex> hold(m_lock);
  auto& adapter = m_series[series];
  if (!adapter) adapter = std::make_unique<CEnvelopeViewSeries>(this, series);
  return adapter.get();
}

std::wstring CEnvelopeViewStudy::GetStudyKey() {
  return m_envelope ? m_envelope->GetStudyKey() : std::wstring();
}

bool CEnvelopeViewStudy::IsPetCt() { return m_envelope && m_envelope->IsPetCt(); }

// Holds the adapters SeriesOf has made so far, so series nobody has asked for are missing. The
// study keeps ownership.
std::set<IViewSeries*> CEnvelopeViewStudy::GetSeries() {
  std::set<IViewSeries*> out;
  std::lock_guard<std::mutex> hold(m_lock);
  for (auto& [series, adapter] : m_series) out.insert(adapter.get());
  return out;
}

void RegisterEnvelopeViewStudy(CEnvelopeViewStudy* study) {
  std::lock_guard<std::mutex> hold(g_studiesLock);
  if (study) Studies().insert(study);
}

void UnregisterEnvelopeViewStudy(CEnvelopeViewStudy* study) {
  std::lock_guard<std::mutex> hold(g_studiesLock);
  Studies().erase(study);
}

// Holds g_studiesLock while SeriesOf takes the study's m_lock; code must not take the two the
// other way round. The adapter is used after the lock is released, so its study has to outlive
// that use.
CEnvelopeViewSeries* FindEnvelopeViewSeries(CSequence* series) {
  std::lock_guard<std::mutex> hold(g_studiesLock);
  for (CEnvelopeViewStudy* study : Studies())
    if (CEnvelopeViewSeries* adapter = study->SeriesOf(series)) return adapter;
  return nullptr;
}
