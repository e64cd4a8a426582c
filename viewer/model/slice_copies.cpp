// Copies between slices, visibility of the image to the cache and load predicates.
#include <cmath>
#include <cstdio>

#include "viewer/cache/file_info.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/slice.h"

// Copies selected state between slices and answers questions about one slice's load state and
// visibility. The copies from a CImageModel check by cast that the source is a slice, then hold
// both slices' locks. Nested calls take the same slice lock again on one thread, so it has to be
// reentrant. Notifiers have their own mutex, and CSliceNotifier's Attach and Detach handle the
// other end of the link.
const SCrossReference& CSlice::CopyCrossReferenceFrom(const CImageModel& other) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (const CSlice* slice = dynamic_cast<const CSlice*>(&other)) {
    if (slice != this) {
      CLock source(&slice->GetSliceLock(), INFINITE);
      m_crossReference = slice->m_crossReference;
    }
  } else {
    m_crossReference.set = false;
  }
  return m_crossReference;
}

// Locks only this slice, so the caller must keep the source steady; CopyDisplayStateFrom does that
// by holding the source's lock.
void CSlice::SetAttributeSection(const CSlice& other) {
  CLock hold(&GetSliceLock(), INFINITE);
  m_section = other.m_section;
  m_info = other.m_info;
}

void CSlice::CopyDisplayStateFrom(const CImageModel& model) {
  const CSlice* other = dynamic_cast<const CSlice*>(&model);
  if (!other || other == this) return;
  CLock hold(&GetSliceLock(), INFINITE);
  CLock source(&other->GetSliceLock(), INFINITE);
  // A grey slice taking its look from a colour one switches to 24 bits per pixel; the format and
  // the bitmap header must change together.
  if (other->m_fileRecord && other->IsColor() && !IsColor()) {
    m_format.photometric = PHOTOMETRIC_COLOR_REFORMAT;
    m_format.isColor = 1;
    m_format.bytesPerSample = 3;
    m_format.bitsStored = m_format.bitsAllocated = 24;
    m_bitmapHeader.biBitCount = 24;
    m_bitmapHeader.biCompression = 0;
  }
  m_imageIdNumber = other->m_imageIdNumber;
  m_significant = other->m_significant;
  SetFmrInfo(other->m_pixelOrientation);
  if (other->m_spacingX != 0 && other->m_spacingY != 0 && m_spacingX == 0 && m_spacingY == 0) {
    SetSpacing(other->m_spacingX, other->m_spacingY);
  }
  m_imageId = other->m_imageId;
  m_studyId = other->m_studyId;
  m_modality = other->m_modality;
  m_rescaleIntercept = other->m_rescaleIntercept;
  m_rescaleSlope = other->m_rescaleSlope;
  m_hasRescale = other->m_hasRescale;
  m_rescaleType = other->m_rescaleType;
  m_units = other->m_units;
  SetAttributeSection(*other);
}

void CSlice::ClearWindowPresets() {
  CLock hold(&GetSliceLock(), INFINITE);
  // PresetWindow checks an index against the centres alone and then reads both lists, so they must
  // be emptied together.
  m_windowCenters.clear();
  m_windowWidths.clear();
  m_lastCenter = 0;
  m_lastWidth = 0;
}

void CSlice::SetVisibilityFlags(int bits, bool on) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (!IsTransportKind1() && m_lutLoader) m_lutLoader->SetVisibilityFlags(bits, on);
  if (!m_visibility) return;
  // Bit 1 is the view's on-screen mark, bit 2 the slice's registration.
  bool onScreen = m_visibility->onScreen, second = m_visibility->secondFlag;
  // SetFlags takes both marks at once, so a bit outside the mask passes its current value back:
  // bits 2 with on false clears the second flag and keeps onScreen.
  if (bits & 1) onScreen = on;
  if (bits & 2) second = on;
  m_visibility->SetFlags(onScreen, second);
}

void CSlice::SetVisibilityBytes(int distance, int boost) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_visibility) m_visibility->SetDistanceAndBoost(distance, static_cast<std::uint32_t>(boost));
}

bool CSlice::IsMainLayerLoaded() {
  CLock hold(&GetSliceLock(), INFINITE);
  CLayer* main = m_fileRecord ? m_fileRecord->GetHeaderLayer() : nullptr;
  return main && main->IsLoaded();
}

bool CSlice::IsDataComplete() {
  CLock hold(&GetSliceLock(), INFINITE);
  // Completion is latched: once true, later calls return here without looking at the layer again.
  if (m_dataComplete) return true;
  if (!m_mainLayer || m_mainLayer->GetSize() == 0) return false;
  m_dataComplete = IsMainLayerLoaded() && m_mainLayer->GetErrorCode() == 0;
  return m_dataComplete;
}

bool CSlice::HasCompleteFileData() {
  CLock hold(&GetSliceLock(), INFINITE);
  return m_mainLayer && IsDataComplete();
}

std::wstring CSlice::GetFreehandAreaText(const std::vector<S2dPoint>& points, double pixelSize) const {
  const std::size_t n = points.size();
  const double perimeter = n * pixelSize / 10.0;
  // Shoelace sum, closed by the modulo; fabs makes the drawing direction irrelevant. The square
  // (0,0), (10,0), (10,10), (0,10) gives 200, so with pixelSize 1 the area is 100 / 100 = 1.00
  // square cm.
  double twice = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const S2dPoint& a = points[i];
    const S2dPoint& b = points[(i + 1) % n];
    twice += a.x * b.y - b.x * a.y;
  }
  const double area = std::fabs(twice / 2) * pixelSize * pixelSize / 100.0;
  wchar_t text[128];
  std::swprintf(text, 128, L"A:%.2f cm\u00b2, P:%.2f cm", area, perimeter);
  return text;
}

bool CSlice::RegisterNotifier(CSliceNotifier* notifier) {
  return CSliceNotifier::Attach(notifier, this, [&] {
    std::lock_guard<std::mutex> hold(m_notifierLock);
    m_notifiers.insert(notifier);
  });
}

void CSlice::UnregisterNotifier(CSliceNotifier* notifier) {
  CSliceNotifier::Detach(notifier, this);
  std::lock_guard<std::mutex> hold(m_notifierLock);
  m_notifiers.erase(notifier);
}

void CSlice::UnregisterAllNotifiers() {
  std::set<CSliceNotifier*> notifiers;
  {
    std::lock_guard<std::mutex> hold(m_notifierLock);
    // The set is emptied under the lock but detached outside it, because std::mutex is not
    // recursive and a Detach that came back to DetachNotifier would block on itself.
    notifiers.swap(m_notifiers);
  }
  for (CSliceNotifier* n : notifiers) CSliceNotifier::Detach(n, this);
}

std::size_t CSlice::GetNotifierCount() const {
  std::lock_guard<std::mutex> hold(m_notifierLock);
  return m_notifiers.size();
}

// Drops the set entry alone, without calling CSliceNotifier::Detach; an unknown notifier is
// ignored.
void CSlice::DetachNotifier(CSliceNotifier* notifier) {
  std::lock_guard<std::mutex> hold(m_notifierLock);
  m_notifiers.erase(notifier);
}
