/*
 * Lets an export job load one slice, read its pixels and write its thumbnail, working through the
 * slice and the header layer of its file record. StartLoading registers a listener that passes the
 * slice's change events to the job's callback, and StopLoading removes it. GetExportImage copies
 * the layer's bytes into m_pixels and points the image there, so the image is usable only until
 * the next copy or the end of this object. WriteThumbnail fetches the image itself and needs no
 * earlier call to it.
 */
#include "viewer/model/slice_save_image.h"

#include <algorithm>

#include "platform/base/files.h"
#include "viewer/cache/file_info.h"
#include "viewer/foundation/control_section.h"
#include "viewer/imaging/thumbnail_jpeg.h"
#include "viewer/model/slice.h"

namespace {

constexpr int kFullLevel = 4;

}  // namespace

CSliceSaveImage::CSliceSaveImage(CSlice* slice, HeaderDownload download, int first, int second)
    : m_slice(slice), m_download(std::move(download)), m_first(first), m_second(second) {}

// The slice holds this object's raw address as listener context, so the registration must end
// before the object does.
CSliceSaveImage::~CSliceSaveImage() { StopLoading(); }

void CSliceSaveImage::GetPositionNumbers(int* first, int* second) const {
  *first = m_first;
  *second = m_second;
}

// The callback is copied under the lock but called outside it, so it may itself call StartLoading
// or StopLoading, which take the same non-recursive mutex.
void CSliceSaveImage::Changed(void* context, CSlice*, bool) {
  auto* self = static_cast<CSliceSaveImage*>(context);
  std::function<void()> listener;
  {
    std::lock_guard<std::mutex> g(self->m_lock);
    listener = self->m_onChanged;
  }
  if (listener) listener();
}

bool CSliceSaveImage::StartLoading(std::function<void()> onChanged) {
  if (!m_slice) return false;
  {
    // The callback is stored before the listener is added, so the first event already finds it.
    std::lock_guard<std::mutex> g(m_lock);
    m_onChanged = std::move(onChanged);
  }
  // A repeated StartLoading replaces the callback without registering a second time.
  if (!m_listening) {
    m_slice->AddChangeListener(&Changed, this);
    m_listening = true;
  }
  // A refusal by the slice still counts as success when the pixels are already loaded.
  return m_slice->StartLoadImage(kFullLevel) || IsFullyLoaded();
}

void CSliceSaveImage::StopLoading() {
  if (m_slice && m_listening) m_slice->RemoveChangeListener(&Changed, this);
  m_listening = false;
  std::lock_guard<std::mutex> g(m_lock);
  m_onChanged = nullptr;
}

// The pixels of a slice arrive in its record's header layer.
bool CSliceSaveImage::IsFullyLoaded() const {
  CFileInfo* record = m_slice ? m_slice->GetFileInfo() : nullptr;
  CLayer* layer = record ? record->GetHeaderLayer() : nullptr;
  return layer && layer->IsLoaded();
}

std::uint64_t CSliceSaveImage::LoadProgress() const {
  CFileInfo* record = m_slice ? m_slice->GetFileInfo() : nullptr;
  CLayer* layer = record ? record->GetHeaderLayer() : nullptr;
  // The extra 1 makes completion visible as progress even if the byte count stands still: 500
  // becomes 501 once the layer reports loaded.
  return layer ? layer->GetLoaded() + (layer->IsLoaded() ? 1 : 0) : 0;
}

bool CSliceSaveImage::DownloadHeader(const std::wstring& path, std::wstring* error) {
  if (!m_slice || !m_download) return false;
  return m_download(*m_slice, path, error);
}

bool CSliceSaveImage::GetExportImage(SExportDicomImage* image) {
  CFileInfo* record = m_slice ? m_slice->GetFileInfo() : nullptr;
  CLayer* layer = record ? record->GetHeaderLayer() : nullptr;
  if (!layer) return false;
  {
    // The bytes are copied while the view is open, so the exported image does not depend on the
    // layer staying in memory.
    ILayer::CView view(layer);
    const auto* bytes = static_cast<const std::uint8_t*>(view.GetData());
    if (!bytes || layer->GetSize() == 0) return false;
    m_pixels.assign(bytes, bytes + layer->GetSize());
  }
  const SSliceFormat& f = m_slice->GetFormat();
  // Bits are counted per pixel in the image and per sample in the description: 8-bit colour gives
  // 24 and 8.
  const int samples = f.isColor ? 3 : 1;
  image->pixels = m_pixels.data();
  image->pixelSize = m_pixels.size();
  image->bitsAllocated = f.bitsAllocated * samples;
  image->frameCount = 1;  // a slice holds one frame
  image->values.hasSlice = true;
  image->values.bitsPerPixel = image->bitsAllocated;
  image->values.colourKind = f.isYbr ? 2 : 0;
  image->facts.hasSlice = true;
  SMediaImageDescription& d = image->facts.description;
  d.rows = f.rows;
  d.columns = f.columns;
  d.samplesPerPixel = samples;
  d.bitsAllocated = f.bitsAllocated;
  d.bitsStored = f.bitsStored;
  d.frameSize = static_cast<std::uint32_t>(f.frameBytes > 0 ? f.frameBytes : static_cast<int>(m_pixels.size()));
  d.colourLayout = f.photometric;
  d.ybr = f.isYbr != 0;
  d.overlaysInPixelData = f.overlaysInPixelData != 0;
  d.paletteColour = f.isPaletteColor != 0;
  // These facts are optional; without the section or an entry the image keeps what it held.
  if (CControlSectionModel* section = m_slice->GetAttributeSection()) {
    if (auto pi = section->GetData(L"Photometric Interpretation")) image->facts.photometric = *pi;
    if (auto lossy = section->GetData(L"LossyInfo")) image->facts.lossyInfo = *lossy;
    image->facts.headerBitsAllocated = section->GetIntData(L"Bits Allocated");
  }
  return true;
}

// noPixels separates the two failures: true when there was nothing to draw, false when drawing or
// writing failed.
bool CSliceSaveImage::WriteThumbnail(const std::wstring& path, bool* noPixels) {
  SExportDicomImage image;
  *noPixels = !GetExportImage(&image);
  if (*noPixels) return false;
  const SSliceFormat& f = m_slice->GetFormat();
  SSlicePixelInfo info;
  info.rows = f.rows;
  info.columns = f.columns;
  if (f.isColor) {
    info.SetColorFormat();
  } else {
    info.SetWorkingFormat(f.bytesPerSample, f.bitsStored, f.isUnsigned != 0);
    info.SetStoredFormat(f.bytesPerSample, f.bitsStored, f.isUnsigned != 0);
  }
  // The picture is drawn from rows bottom-up, as the slices keep their working pixels.
  const std::size_t frame = image.facts.description.frameSize;
  // Guards the division by rows below, and keeps the row copies inside m_pixels when the format
  // states a larger frame than was loaded.
  if (f.rows <= 0 || frame > m_pixels.size()) return false;
  const std::size_t row = frame / static_cast<std::size_t>(f.rows);
  std::vector<std::uint8_t> plane(frame);
  // Row 0 of the source goes to the last row of the plane; with 512 rows, row 1 lands in row 510.
  for (int r = 0; r < f.rows; ++r)
    std::copy_n(m_pixels.begin() + static_cast<long>(r * row), row,
                plane.begin() + static_cast<long>((f.rows - 1 - r) * row));
  if (!CopyToJpeg(info, 128, 128, plane.data(), static_cast<int>(frame), path)) return false;
  // The thumbnail takes the image's file name unchanged.
  return plat::RenameFile(path + L".jpg", path, true) == ERROR_SUCCESS;
}
