/*
 * Computes a slice's 16-bit pixels from a volume the first time they are drawn or loaded, and
 * keeps them in the slice's pixel layer. The computation lock is held for the whole of a
 * computation; the slice lock is taken inside it, for short reads and updates of state. Loading
 * waits for the computation lock while drawing only tries it, and both go through the virtual
 * ComputeLocked. Targets override that step and replay there the flips and turns requested before
 * their pixels existed.
 */
#include "viewer/model/volume_slice.h"

#include <cstdlib>

#include "viewer/cache/file_info.h"

namespace {

// Holds the computation lock from a successful wait.
class CComputeHold {
 public:
  // A timeout of 0 only tries the lock. Callers must ask IsHeld, since a hold that failed protects
  // nothing and releases nothing.
  CComputeHold(plat::Mutex& lock, DWORD timeout) : m_lock(lock), m_held(lock.Wait(timeout) == WAIT_OBJECT_0) {}
  ~CComputeHold() {
    if (m_held) m_lock.Release();
  }
  CComputeHold(const CComputeHold&) = delete;
  CComputeHold& operator=(const CComputeHold&) = delete;
  bool IsHeld() const { return m_held; }

 private:
  plat::Mutex& m_lock;
  bool m_held;
};

}  // namespace

C3dSlice::C3dSlice(const SServerZavazuInfo& location, I3dSliceVolume* volume, int plane)
    : CLocalSlice(location), m_volume(volume), m_plane(plane) {}

C3dSlice::~C3dSlice() {
  // A computation on another thread ends before the slice goes.
  CComputeHold hold(m_computeLock, INFINITE);
}

bool C3dSlice::InitFromVolume(const SImageIdentity& study, int pixelKind) {
  if (!m_volume) return false;
  SLocalImageCtrl ctrl;
  m_volume->GetSliceSize(m_plane, ctrl.columns, ctrl.rows);
  m_volume->GetSliceSpacing(m_plane, ctrl.spacingX, ctrl.spacingY);
  ctrl.imageNumber = study.imageIndex;
  ctrl.pixelKind = pixelKind;
  ctrl.bits = 16;
  ctrl.isUnsigned = false;
  ctrl.date = CurrentDateTime();
  ctrl.imageType[0] = L"DERIVED";
  ctrl.imageType[1].clear();
  ctrl.imageType[2].clear();
  ctrl.imageType[3].clear();
  // Only the record is set up here; the cleared flag makes the next draw or load compute the
  // pixels.
  m_computed = false;
  return InitFromLocalImage(ctrl, study);
}

void C3dSlice::SetRescale(double intercept, double slope, bool applies, const std::wstring& text) {
  CLock hold(&GetSliceLock(), INFINITE);
  m_rescaleIntercept = intercept;
  m_rescaleSlope = slope;
  m_hasRescale = applies;
  m_rescaleType = text;
  MarkBitmapsDirty();
}

bool C3dSlice::VolumeSizeChanged() {
  if (!m_volume) return false;
  return m_volume->GetSliceBytes(m_plane) != GetPixelBytes();
}

bool C3dSlice::ResizeToVolume() {
  if (!m_volume) return false;
  const std::uint32_t bytes = m_volume->GetSliceBytes(m_plane);
  int columns = 0, rows = 0;
  m_volume->GetSliceSize(m_plane, columns, rows);
  CLock hold(&GetSliceLock(), INFINITE);
  // A failed resize leaves the format and the bitmap header as they were.
  if (!ResizePixels(bytes)) return false;
  // The frame follows the memory: the pixel function reads columns x rows samples.
  if (static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(rows) * 2 == bytes) {
    m_format.columns = columns;
    m_format.rows = rows;
    m_bitmapHeader.biWidth = columns;
    m_bitmapHeader.biHeight = rows;
  }
  m_pixelFunctionStale = true;
  MarkBitmapsDirty();
  return true;
}

bool C3dSlice::ComputeLocked() {
  if (!m_volume) return false;
  // Resized before the layer is fetched, so that the size passed to the volume below is the new
  // one.
  if (VolumeSizeChanged() && !ResizeToVolume()) return false;
  CLayer* layer = nullptr;
  int index = 0;
  {
    CLock hold(&GetSliceLock(), INFINITE);
    layer = GetPixelLayer();
    index = m_imageNumber;
  }
  if (!layer) return false;
  // The volume writes outside the slice lock: drawing and the slice's readers go on.
  std::uint8_t* data = layer->LockData();
  const bool ok = data && m_volume->ComputeSlice(m_plane, index, data, layer->GetSize());
  layer->UnlockData();
  CLock hold(&GetSliceLock(), INFINITE);
  // Marked even after a failure, since the volume may have written part of the pixels. The flag is
  // then false, and the next draw or load tries again.
  MarkPixelsChanged();
  MarkBitmapsDirty();
  m_computed = ok;
  return ok;
}

// Computes again even when the pixels exist, unlike ComputeNow.
bool C3dSlice::ComputePixels() {
  CComputeHold hold(m_computeLock, INFINITE);
  return hold.IsHeld() && ComputeLocked();
}

bool C3dSlice::ComputeNow() {
  CComputeHold hold(m_computeLock, INFINITE);
  if (!hold.IsHeld()) return false;
  // Tested after the wait, because another thread may have finished the pixels meanwhile.
  return m_computed || ComputeLocked();
}

SliceBitmap* C3dSlice::GetDisplayBitmap() {
  // The lock stays held while the base class draws, so no computation rewrites the pixels under
  // it. When the pixels are not there yet, the drawing thread computes them itself.
  CComputeHold hold(m_computeLock, 0);
  if (!hold.IsHeld()) return &m_mainBitmap;  // the bitmap drawn last
  if (!m_computed) ComputeLocked();
  return CLocalSlice::GetDisplayBitmap();
}

SliceBitmap* C3dSlice::RenderRegion(const plat::ui::Rect& viewRect, const plat::ui::Size& viewSize,
                                    const plat::ui::Size& displayedSize) {
  CComputeHold hold(m_computeLock, 0);
  if (!hold.IsHeld()) return &m_secondaryBitmap;
  if (!m_computed) ComputeLocked();
  return CLocalSlice::RenderRegion(viewRect, viewSize, displayedSize);
}

bool C3dSlice::StartLoadImage(int /*level*/) {
  if (!ComputeNow()) return false;
  CLock hold(&GetSliceLock(), INFINITE);
  ConnectToCache(false);
  m_loaded = true;
  return true;
}

void C3dSlice::CopyDisplayStateFrom(const CImageModel& other) {
  CLocalSlice::CopyDisplayStateFrom(other);
  const auto* computed = dynamic_cast<const C3dSlice*>(&other);
  if (computed && computed != this && computed->IsComputed()) ComputeNow();
}

void C3dSlice::SetControlSection(std::unique_ptr<CControlSectionModel> section) {
  KeepControlSection(std::move(section));
}

void C3dSlice::UpdateFirstGeometry() {
  // Without a volume the flag stays unset, so a later call can still place the slice.
  if (IsFirstUpdateDone() || !m_volume) return;
  double x = 0, y = 0;
  m_volume->GetSliceSpacing(m_plane, x, y);
  SetPlacement(m_volume->GetSlicePosition(m_plane, m_imageNumber), x, y);
  m_geometrySource = 3;
  SetFirstUpdateDone(true);
}

// ---- targets ----

void C3dSliceTarget::DetachVolume() {
  // Waits out a running computation before dropping the pointer; later ones stop at their null
  // test. Pixels already computed stay.
  CComputeHold hold(m_computeLock, INFINITE);
  m_volume = nullptr;
}

// With 512 x 256 stored and a turn queued this answers 256, the width the image will have once the
// turn is done.
int C3dSliceTarget::GetWidth() const {
  return !m_computed && m_rotationPending ? C3dSlice::GetHeight() : C3dSlice::GetWidth();
}

int C3dSliceTarget::GetHeight() const {
  return !m_computed && m_rotationPending ? C3dSlice::GetWidth() : C3dSlice::GetHeight();
}

std::size_t C3dSliceTarget::GetDeferredCount() const {
  CLock hold(&GetSliceLock(), INFINITE);
  return m_deferred.size();
}

void C3dSliceTarget::FlipHorizontally() {
  // The flag is tested and the queue extended under one hold. ComputeLocked sets the flag and
  // empties the queue under the same lock, so no operation falls between the two.
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_computed) return C3dSlice::FlipHorizontally();
  m_deferred.push_back(FLIP_HORIZONTAL);
}

void C3dSliceTarget::FlipVertically() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_computed) return C3dSlice::FlipVertically();
  m_deferred.push_back(FLIP_VERTICAL);
}

void C3dSliceTarget::TurnQuarter() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_computed) return C3dSlice::TurnQuarter();
  m_deferred.push_back(TURN_QUARTER);
  // Two queued turns cancel out for the size, yet both stay queued and run.
  m_rotationPending = !m_rotationPending;
}

void C3dSliceTarget::CopyDisplayStateFrom(const CImageModel& other) {
  C3dSlice::CopyDisplayStateFrom(other);
  const auto* target = dynamic_cast<const C3dSliceTarget*>(&other);
  if (!target || target == this) return;
  {
    CLock hold(&GetSliceLock(), INFINITE);
    CLock source(&target->GetSliceLock(), INFINITE);
    // The stored size is taken because GetWidth would answer it exchanged while the source has a
    // turn pending.
    m_bitmapHeader.biWidth = target->GetStoredWidth();
    m_bitmapHeader.biHeight = target->GetStoredHeight();
    m_spacingX = target->m_spacingX;
    m_spacingY = target->m_spacingY;
    m_geometrySource = 3;
    m_position = target->m_position;
    m_firstReadPosition = target->m_firstReadPosition;
    const SSliceFormat& f = target->m_format;
    m_format.rows = f.rows;
    m_format.columns = f.columns;
    m_format.bytesPerSample = f.bytesPerSample;
    m_format.bitsAllocated = f.bitsAllocated;
    m_format.bitsStored = f.bitsStored;
    m_format.isUnsigned = f.isUnsigned;
    m_format.DeriveValueRange();
    m_format.CopyToInitial();
    m_pixelFunctionStale = true;
  }
  // Called after both slice locks are released, which keeps the order of computation lock first,
  // slice lock second.
  ComputeNow();
}

bool C3dSliceTarget::ComputeLocked() {
  if (!m_volume) return false;
  if (VolumeSizeChanged() && !ResizeToVolume()) return false;
  CLayer* layer = nullptr;
  int index = 0;
  {
    CLock hold(&GetSliceLock(), INFINITE);
    layer = GetPixelLayer();
    index = m_imageNumber;
  }
  if (!layer) return false;
  std::uint8_t* data = layer->LockData();
  const bool ok = data && m_volume->ComputeTarget(*this, m_plane, index, data, layer->GetSize());
  layer->UnlockData();
  CLock hold(&GetSliceLock(), INFINITE);
  MarkPixelsChanged();
  MarkBitmapsDirty();
  // The queue and the pending turn survive a failure, ready for the next attempt.
  if (!ok) return false;
  m_computed = true;
  // The operations asked for before the pixels existed, in order.
  std::vector<Operation> deferred;
  deferred.swap(m_deferred);
  m_rotationPending = false;
  // These calls go straight to the base class, past the queue. Order counts: a flip before a
  // quarter turn gives a different image from the same flip after it.
  for (Operation op : deferred) {
    if (op == FLIP_HORIZONTAL) C3dSlice::FlipHorizontally();
    if (op == FLIP_VERTICAL) C3dSlice::FlipVertically();
    if (op == TURN_QUARTER) C3dSlice::TurnQuarter();
  }
  return true;
}
