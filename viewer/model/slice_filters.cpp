// The slice's image filters: the requested list, the identifiers applied to the local copy,
// the undo copy kept before the last filter, and their re-application.
#include <algorithm>

#include "viewer/imaging/image_filter.h"
#include "viewer/model/slice.h"

namespace {

// Edits the list of requested filters and keeps the filtered local pixels in step with it.
// FiltersStale compares the request with the ids already applied; ApplyFilters runs the requested
// filters in place over m_localCopy and saves the pixels from before the last one, which gives one
// step of undo. Edits usually end in ReapplyFilters, which refreshes the pixels and, if that
// works, marks the bitmaps dirty.
IImageFilter* AsImageFilter(CFilterModel* filter) {
  return dynamic_cast<IImageFilter*>(filter);
}

bool IsStartupSharpening(CFilterModel* filter) {
  const IImageFilter* f = AsImageFilter(filter);
  return f && f->IsStartupSharpening();
}

}  // namespace

// Compares ids by position, so a changed order is stale too, but a change of settings under the
// same id is not noticed. A missing local copy counts as stale while filters are requested.
bool CSlice::FiltersStale() const {
  if (m_appliedFilters.size() != m_requestedFilters.size()) return true;
  for (std::size_t i = 0; i < m_requestedFilters.size(); ++i) {
    if (m_appliedFilters[i] != m_requestedFilters[i]->GetFilterId()) return true;
  }
  return !m_requestedFilters.empty() && m_localCopy.empty();
}

void CSlice::SetFilters(std::vector<FilterPtr> filters) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (!ConnectToCache(true)) return;
  if (filters.empty()) {
    ClearFilters();
    return;
  }
  m_requestedFilters = std::move(filters);
  ReapplyFilters();
}

void CSlice::AddFilter(FilterPtr filter, bool reprocess) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (!filter || !ConnectToCache(true)) return;
  m_requestedFilters.push_back(std::move(filter));
  // With reprocess false the filter only joins the request, and the pixels wait for a later
  // refresh.
  if (reprocess) ReapplyFilters();
}

void CSlice::ClearFilters() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_requestedFilters.empty()) return;
  m_requestedFilters.clear();
  m_appliedFilters.clear();
  ReleaseUndoCopy();
  // Swapping with a temporary frees the memory; clear() would keep the capacity.
  std::vector<std::uint8_t>().swap(m_localCopy);
  m_localCopyToggled = false;
  ReapplyFilters();
}

bool CSlice::CanUndoFilter() const {
  return !m_requestedFilters.empty() && !m_undoCopy.empty() && !m_localCopy.empty();
}

void CSlice::UndoLastFilter() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (!CanUndoFilter()) return;
  // Both lists lose their last entry so that they still match once the saved pixels are swapped
  // in. The undo copy is then released, so another undo waits until ApplyFilters saves a new one.
  m_requestedFilters.pop_back();
  if (!m_appliedFilters.empty()) m_appliedFilters.pop_back();
  m_localCopy.swap(m_undoCopy);
  ReleaseUndoCopy();
  ReapplyFilters();
}

void CSlice::DropSpatialFilters() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (m_requestedFilters.empty()) return;
  m_requestedFilters.erase(std::remove_if(m_requestedFilters.begin(), m_requestedFilters.end(),
                                          [](const FilterPtr& f) {
                                            const int id = f->GetFilterId();
                                            return id >= 13 && id <= 28;
                                          }),
                           m_requestedFilters.end());
  // Filters run on top of one another in the same buffer, so the result of the old list cannot be
  // reused for the shorter one.
  m_appliedFilters.clear();
  ReleaseUndoCopy();
  std::vector<std::uint8_t>().swap(m_localCopy);
  m_localCopyToggled = false;
  ReapplyFilters();
}

void CSlice::RemoveStartupSharpening() {
  CLock hold(&GetSliceLock(), INFINITE);
  const auto before = m_requestedFilters.size();
  m_requestedFilters.erase(
      std::remove_if(m_requestedFilters.begin(), m_requestedFilters.end(),
                     [](const FilterPtr& f) { return IsStartupSharpening(f.get()); }),
      m_requestedFilters.end());
  // With nothing removed, the bitmaps stay valid and the palette keeps its standardIndex.
  if (m_requestedFilters.size() == before) return;
  m_mainBitmap.dirty = m_secondaryBitmap.dirty = true;
  MarkBitmapsDirty();
  m_requestedPalette.standardIndex = -1;
}

bool CSlice::HasStartupSharpening() const {
  return std::any_of(m_requestedFilters.begin(), m_requestedFilters.end(),
                     [](const FilterPtr& f) { return IsStartupSharpening(f.get()); });
}

std::vector<int> CSlice::GetRequestedFilterIds() const {
  std::vector<int> ids;
  for (const FilterPtr& f : m_requestedFilters) ids.push_back(f->GetFilterId());
  return ids;
}

void CSlice::ApplyFilters() {
  CLock hold(&GetSliceLock(), INFINITE);
  const bool pin = NeedsPixelPin();
  if (pin) LockPixelData();
  const int width = m_pixelSource->GetColumns(), height = m_pixelSource->GetRows();
  const int rowBytes = width * std::max(m_format.bytesPerSample, 1);
  const std::size_t need = static_cast<std::size_t>(rowBytes) * std::max(height, 0);
  // The filters write in place, so a copy that is too small is left alone. 512 by 512 at 2 bytes
  // needs 1024 * 512 = 524288 bytes.
  if (!m_localCopy.empty() && m_localCopy.size() >= need) {
    for (std::size_t i = 0; i < m_requestedFilters.size(); ++i) {
      if (i + 1 == m_requestedFilters.size()) m_undoCopy = m_localCopy;
      if (IImageFilter* filter = AsImageFilter(m_requestedFilters[i].get())) {
        filter->Apply(m_localCopy.data(), rowBytes, plat::ui::Size{width, height});
      } else {
        // A private copy of the info lets rows and columns be overridden without altering
        // m_pixelInfo.
        SSlicePixelInfo info = *m_pixelInfo;  // the local copy's format
        info.rows = height;
        info.columns = width;
        m_requestedFilters[i]->Apply(m_localCopy.data(), rowBytes, info);
      }
    }
  }
  if (pin) UnlockPixelData();
}

void CSlice::ReapplyFilters() {
  CLock hold(&GetSliceLock(), INFINITE);
  // Without a file record or refreshed pixels the method stops before setting its change marks.
  if (!m_fileRecord || !RefreshProcessedPixels()) return;
  if (m_pixelFunction) {
    m_pixelFunction->SetSourceInfo(m_pixelSource->GetWorkingPlaneSize(), GetWidth());
  }
  m_mainBitmap.dirty = m_secondaryBitmap.dirty = true;
  MarkBitmapsDirty();
  MarkPixelsChanged();
  m_pixelsChanged = true;
}
