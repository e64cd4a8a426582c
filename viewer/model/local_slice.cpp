/*
 * Turns pixels held in memory into a slice that behaves as if it had been loaded. The other ways
 * in, from a slice, as a clone or as a difference, fill a record of the image and end in
 * InitFromLocalImage, which sets format, placement and a memory-backed file record. The slice owns
 * that record, and its control section where it has one of its own, while the base class works
 * with bare pointers to them. Methods lock the slice and call one another under that lock, so it
 * has to allow repeated entry by one thread.
 */
#include "viewer/model/local_slice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "viewer/cache/file_info.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/data_factory.h"
#include "viewer/model/local_slice_pixels.h"

namespace {

// The record's pixel memory into a new loaded layer of the file record.
bool FillLayer(CLayer* layer, const SLocalImageCtrl& ctrl, std::uint32_t bytes) {
  if (!layer || bytes == 0 || !layer->Resize(bytes)) return false;
  // Mapping needs a non-const object; the record's bytes are only read.
  auto& memory = const_cast<layers::CMappedMemory&>(ctrl.pixels);
  const std::size_t available = memory.Size();
  std::uint8_t* target = layer->LockData();
  if (!target) return false;
  // A record shorter than the frame leaves zeros behind its data: 100 bytes for a frame of 120 end
  // in 20 zero bytes. A longer one is cut to the frame.
  std::memset(target, 0, bytes);
  if (available > 0) {
    if (const void* source = memory.Map()) {
      std::memcpy(target, source, std::min<std::size_t>(available, bytes));
      memory.Unmap();
    }
  }
  layer->UnlockData();
  // Setting the three counts to the full size marks the layer as complete, with no loading or
  // decoding left to do.
  layer->loaded = bytes;
  layer->processed = bytes;
  layer->decoded = bytes;
  return true;
}

// Fails on empty input, on a refused resize and on a failed mapping; the caller then has no usable
// pixels.
bool CopyIntoMemory(layers::CMappedMemory& memory, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty() || !memory.Resize(bytes.size(), false)) return false;
  void* target = memory.Map();
  if (!target) return false;
  std::memcpy(target, bytes.data(), bytes.size());
  memory.Unmap();
  return true;
}

}  // namespace

// Returns exactly one frame or nothing. 512 x 512 at 2 bytes a sample is 524288 bytes; the height
// counts without its sign. The lock is held throughout so that format and pixels belong together.
std::vector<std::uint8_t> CopySlicePixels(CSlice& slice) {
  CLock hold(&slice.GetSliceLock(), INFINITE);
  if (!slice.IsDataReady()) slice.ConnectToCache(false);
  const SSliceFormat& f = slice.GetFormat();
  const std::size_t frame = static_cast<std::size_t>(std::max(slice.GetWidth(), 0)) *
                            static_cast<std::size_t>(std::abs(slice.GetHeight())) *
                            static_cast<std::size_t>(std::max(f.bytesPerSample, 0));
  if (frame == 0) return {};
  const std::vector<std::uint8_t>& local = slice.GetLocalCopy();
  // The slice's local copy is preferred over the source layer, and bytes beyond the frame are cut
  // off.
  if (local.size() >= frame) return std::vector<std::uint8_t>(local.begin(), local.begin() + frame);
  CLayer* layer = slice.GetSourceLayer();
  if (!layer || layer->GetSize() < frame) return {};
  const std::uint8_t* data = layer->LockData();
  std::vector<std::uint8_t> out;
  if (data) out.assign(data, data + frame);
  layer->UnlockData();
  return out;
}

CLocalSlice::CLocalSlice(const SServerZavazuInfo& location) : CSlice(location) {}

CLocalSlice::~CLocalSlice() {
  // The slice lets go of the record before the record goes.
  UnregisterLoadNotify();
  UnregisterAllNotifiers();
  CLock hold(&GetSliceLock(), INFINITE);
  DropOwnedSection();
  CSlice::Unload();
  m_record.reset();
}

void CLocalSlice::DropOwnedSection() {
  // The base's pointer may also refer to a section owned elsewhere; it is cleared only if it
  // points to the one about to be destroyed. Callers hold the slice lock.
  if (m_section == m_ownedSection.get()) m_section = nullptr;
  m_ownedSection.reset();
}

// Also gives up the owned section, which InitFromLocalImage avoids by calling the base method
// directly.
void CLocalSlice::Unload() {
  CLock hold(&GetSliceLock(), INFINITE);
  DropOwnedSection();
  CSlice::Unload();
}

// The old content is dropped first, so a false result leaves a slice without a record and not the
// previous image. Values set by earlier calls survive only where noted: the control section and a
// study id that is already there.
bool CLocalSlice::InitFromLocalImage(const SLocalImageCtrl& ctrl, const SImageIdentity& study) {
  CLock hold(&GetSliceLock(), INFINITE);
  // 1. Unload, keeping the control section; the study information and the ids.
  CSlice::Unload();
  m_record.reset();
  m_identity = study;
  m_loader = study.loader;
  if (m_studyId.empty()) m_studyId = study.studyId;
  m_imageId = ctrl.imageId;
  // 2. Numbers, title, image type.
  m_imageNumber = ctrl.imageNumber;
  // Numbers count from 0 in the record and from 1 here; a positive instance number replaces this
  // value further down.
  m_imageIdNumber = ctrl.imageNumber + 1;
  m_secondIndex = ctrl.secondIndex;
  m_option = ctrl.option;
  m_title = L"Secondary Slice " + std::to_wstring(ctrl.imageNumber);
  const std::wstring type = ctrl.GetImageTypeText();
  m_info.SetFromText(type.empty() ? L"PRIMARY" : type.c_str());
  // 3. One date for both.
  m_imageDate = ctrl.date;
  m_imageTime = ctrl.date;
  // 4. Pixel kind and storage.
  SSliceFormat& f = m_format;
  const bool colour = ctrl.pixelKind == 1 || ctrl.pixelKind == 2;
  // Grey images need a bit count, while colour images are fixed at three bytes a pixel and ignore
  // it.
  if (!colour && ctrl.bits <= 0) return false;
  f.photometric = ctrl.pixelKind >= PHOTOMETRIC_COLOR_REFORMAT &&
                          ctrl.pixelKind <= PHOTOMETRIC_MONOCHROME2
                      ? ctrl.pixelKind
                      : PHOTOMETRIC_MONOCHROME2;
  f.isColor = colour ? 1 : 0;
  if (ctrl.pixelKind == 3) SelectGreyTable(GREY_WHITE_TO_BLACK);
  if (ctrl.pixelKind == 4) SelectGreyTable(GREY_BLACK_TO_WHITE);
  if (colour) {
    f.bytesPerSample = 3;
    f.bitsAllocated = f.bitsStored = 24;
    f.isUnsigned = 1;
  } else {
    // 8 bits are kept in one byte, 12 bits in two bytes with 16 allocated.
    f.bitsStored = ctrl.bits;
    f.bitsAllocated = ctrl.bits > 8 ? 16 : 8;
    f.bytesPerSample = ctrl.bits > 16 ? 3 : (ctrl.bits > 8 ? 2 : 1);
    f.isUnsigned = ctrl.isUnsigned ? 1 : 0;
    // The pixel functions read 8 and 16 bits.
    if (ctrl.bits > 16) {
      // The set-up goes on: the slice is marked unsupported and carries an error, but is still
      // initialised.
      m_unsupportedFormat = true;
      AddError(-1, L"Unsupported pixel format");
    }
  }
  // 5. Range, rescale, size, bitmap header, placement.
  f.DeriveValueRange();
  f.CopyToInitial();
  // A slope of 0 would map every pixel to the intercept, so it is read as 1.
  m_rescaleSlope = ctrl.rescaleSlope == 0.0 ? 1.0 : ctrl.rescaleSlope;
  m_rescaleIntercept = ctrl.rescaleIntercept;
  m_hasRescale = m_rescaleSlope != 1.0 || m_rescaleIntercept != 0.0;
  f.rows = ctrl.rows;
  f.columns = ctrl.columns;
  const int bitCount = colour ? 24 : f.bitsAllocated;
  // Rows are packed without padding: 101 columns by 50 rows in colour take 101 x 3 x 50 = 15150
  // bytes. A negative size counts as 0, and FillLayer then refuses it.
  const std::uint32_t bytes = static_cast<std::uint32_t>(std::max(ctrl.columns, 0)) *
                              static_cast<std::uint32_t>((bitCount + 7) / 8) *
                              static_cast<std::uint32_t>(std::max(ctrl.rows, 0));
  f.frameBytes = static_cast<std::int32_t>(bytes);
  m_bitmapHeader = plat::ui::win::BITMAPINFOHEADER{};
  // 40 is the fixed size of this Windows header; compression 0 means plain pixels.
  m_bitmapHeader.biSize = 40;
  m_bitmapHeader.biWidth = ctrl.columns;
  m_bitmapHeader.biHeight = ctrl.rows;
  m_bitmapHeader.biPlanes = 1;
  m_bitmapHeader.biBitCount = static_cast<std::uint16_t>(bitCount);
  m_bitmapHeader.biCompression = 0;
  m_bitmapHeader.biSizeImage = bytes;
  m_bitmapHeader.biXPelsPerMeter = 1;
  m_bitmapHeader.biYPelsPerMeter = 1;
  // Comes after the sizes are stored, because SetPlacement reads the slice's width and height.
  SetPlacement(ctrl.position, ctrl.spacingX, ctrl.spacingY);
  m_pixelOrientation = ctrl.transform;
  // 6. The file record over the memory.
  m_record = std::make_unique<CFileInfo>(nullptr, L"Memory File", L"", ctrl.imageNumber);
  m_record->InitAsPlaceholder();
  // The pixels live in the header layer of the record, the same layer GetPixelLayer returns. The
  // record is handed to the base only after the fill succeeded.
  if (!FillLayer(m_record->GetHeaderLayer(), ctrl, bytes)) {
    m_record.reset();
    return false;
  }
  m_record->SetLoadEvent();
  SetFileRecord(m_record.get());
  // 7. Scanned documents, the instance number; loaded.
  if (ctrl.kind == 1) {
    // Replaces the type text set above; the document's text becomes the fourth value.
    m_info.SetFromText((L"ORIGINAL\\SECONDARY\\DI SCAN DOC\\" + ctrl.documentText).c_str());
  }
  if (ctrl.instanceNumber > 0) m_imageIdNumber = ctrl.instanceNumber;
  m_attributesRead = true;
  m_attributesIncomplete = false;
  UpdateDisplay();
  m_firstUpdateDone = true;
  // Follows SetFileRecord, so the record is in place when the slice connects.
  ConnectToCache(false);
  m_loaded = true;
  m_processed = true;
  return true;
}

// Clears the first-update flag and marks bitmaps, pixels and pixel function as outdated, so they
// are renewed from the current data. InitFromLocalImage sets the flag again afterwards.
void CLocalSlice::UpdateDisplay() {
  CLock hold(&GetSliceLock(), INFINITE);
  m_firstUpdateDone = false;
  UpdateFirstGeometry();
  MarkBitmapsDirty();
  MarkPixelsChanged();
  m_pixelFunctionStale = true;
}

void CLocalSlice::SetPlacement(const CSlicePosition& position, double spacingX,
                               double spacingY) {
  m_position = position;
  // Recomputed before it is copied, so that the current and the first-read position are equal from
  // the start.
  m_position.Recompute();
  m_firstReadPosition = m_position;
  m_firstReadWidth = GetWidth();
  m_firstReadHeight = GetHeight();
  m_spacingX = m_firstReadSpacingX = spacingX;
  m_spacingY = m_firstReadSpacingY = spacingY;
  m_geometryParsed = true;
  DerivePlane();
}

CLayer* CLocalSlice::GetPixelLayer() { return m_record ? m_record->GetHeaderLayer() : nullptr; }

std::uint32_t CLocalSlice::GetPixelBytes() {
  CLock hold(&GetSliceLock(), INFINITE);
  CLayer* layer = GetPixelLayer();
  return layer ? layer->GetSize() : 0;
}

// The row and column counts are not changed, so the caller keeps them in step with the new byte
// count. Zero bytes are refused.
bool CLocalSlice::ResizePixels(std::uint32_t bytes) {
  CLock hold(&GetSliceLock(), INFINITE);
  CLayer* layer = GetPixelLayer();
  if (!layer || bytes == 0 || !layer->Resize(bytes)) return false;
  layer->loaded = layer->processed = layer->decoded = bytes;
  m_bitmapHeader.biSizeImage = bytes;
  m_format.frameBytes = static_cast<std::int32_t>(bytes);
  MarkPixelsChanged();
  return true;
}

// Takes ownership and destroys the section held before. A null section leaves the slice without
// any.
void CLocalSlice::KeepControlSection(std::unique_ptr<CControlSectionModel> section) {
  CLock hold(&GetSliceLock(), INFINITE);
  DropOwnedSection();
  m_ownedSection = std::move(section);
  m_section = m_ownedSection.get();
}

void CLocalSlice::SetControlSection(std::unique_ptr<CControlSectionModel> section) {
  CLock hold(&GetSliceLock(), INFINITE);
  KeepControlSection(std::move(section));
  // With a null section the ids keep their values. The study id is filled only when empty, so one
  // set earlier wins.
  if (!m_section) return;
  m_imageId = m_section->GetData(L"Image ID", L"");
  m_referenceText = m_section->GetData(L"ncdimage", L"");
  if (m_studyId.empty()) m_studyId = m_section->GetData(L"Study ID Number", L"");
}

void CLocalSlice::SetImageID(const std::wstring& id) {
  CLock hold(&GetSliceLock(), INFINITE);
  // A slice without a section of its own gets a new one first, so the id is not written into a
  // section shared with another slice.
  if (!m_ownedSection) {
    m_ownedSection = CDataFactory::Instance().CreateControlSection();
    m_section = m_ownedSection.get();
  }
  m_ownedSection->AddEntry(L"Image ID", id);
  m_imageId = id;
}

void CLocalSlice::SetImageTime(const DateValue& time) {
  CLock hold(&GetSliceLock(), INFINITE);
  m_imageTime = time;
}

void CLocalSlice::SetImageDate(const DateValue& date) {
  CLock hold(&GetSliceLock(), INFINITE);
  m_imageDate = date;
}

bool CLocalSlice::GetImageDate(DateValue& out) const {
  CLock hold(&GetSliceLock(), INFINITE);
  // The value is handed out even when it is not valid; the result tells whether it may be used.
  out = m_imageDate;
  return out.status == DateStatus::valid;
}

bool CLocalSlice::GetImageTime(DateValue& out) const {
  CLock hold(&GetSliceLock(), INFINITE);
  out = m_imageTime;
  return out.status == DateStatus::valid;
}

// With both parts valid the day comes from the date and the clock time from the time; with one,
// only that part is given. With neither, no argument is written, so the caller sets them
// beforehand.
void CLocalSlice::GetAcquisitionDateTime(DateValue& out, bool& hasDate, bool& hasTime) const {
  CLock hold(&GetSliceLock(), INFINITE);
  const bool date = m_imageDate.status == DateStatus::valid;
  const bool time = m_imageTime.status == DateStatus::valid;
  plat::TimeParts d, t;
  if (date && time) {
    hasDate = hasTime = false;
    if (!PartsFromDate(m_imageDate.date, d) || !PartsFromDate(m_imageTime.date, t)) return;
    d.hour = t.hour;
    d.minute = t.minute;
    d.second = t.second;
    d.milliseconds = 0;
    double combined = 0;
    const bool valid = DateFromParts(d, combined);
    out = DateValue{combined, valid ? DateStatus::valid : DateStatus::invalid};
    hasDate = hasTime = valid;
  } else if (date) {
    // The whole part is the day and the fraction the time of day: 45000.75 gives 45000 here and
    // 0.75 in the branch below.
    out = DateValue{std::floor(m_imageDate.date), DateStatus::valid};
    hasDate = true;
    hasTime = false;
  } else if (time) {
    const double fraction = m_imageTime.date - std::floor(m_imageTime.date);
    out = DateValue{fraction, DateStatus::valid};
    hasDate = false;
    hasTime = true;
  }
}

void CLocalSlice::CopyDisplayStateFrom(const CImageModel& other) {
  CSlice::CopyDisplayStateFrom(other);
  const CSlice* slice = dynamic_cast<const CSlice*>(&other);
  if (!slice || slice == this) return;
  CLock hold(&GetSliceLock(), INFINITE);
  // The base shares the other's section; this slice owns a copy instead.
  CControlSectionModel* shared = m_section;
  // Equal pointers mean that the section is already this slice's own, or that there is none.
  if (shared == m_ownedSection.get()) return;
  // With its own copy, this slice neither changes the other's entries nor depends on how long the
  // other lives.
  m_ownedSection = shared ? shared->Copy() : nullptr;
  m_section = m_ownedSection.get();
}

// The pixels are fetched first, so a source without them leaves the record unchanged. With rescale
// off, the record's slope 1, intercept 0, date and option stay at their given values.
bool CLocalSlice::FillRecordFrom(CSlice& source, SLocalImageCtrl& ctrl, bool rescale) {
  CLock hold(&source.GetSliceLock(), INFINITE);
  const std::vector<std::uint8_t> pixels = CopySlicePixels(source);
  if (pixels.empty()) return false;
  const SSliceFormat& f = source.GetFormat();
  ctrl.imageNumber = source.GetImageNumber();
  ctrl.imageId = source.GetImageId();
  ctrl.columns = source.GetWidth();
  ctrl.rows = std::abs(source.GetHeight());
  // The reverse of the choice in InitFromLocalImage, so kind and bits pass through the record
  // unharmed.
  ctrl.pixelKind = f.isColor ? (f.photometric == PHOTOMETRIC_COLOR ? 2 : 1)
                             : (f.photometric == PHOTOMETRIC_MONOCHROME1 ? 3 : 4);
  ctrl.bits = f.isColor ? 24 : f.bitsStored;
  ctrl.isUnsigned = f.isUnsigned != 0;
  ctrl.position = source.GetPosition();
  ctrl.spacingX = source.GetSpacingX();
  ctrl.spacingY = source.GetSpacingY();
  if (rescale) {
    ctrl.rescaleSlope = source.GetRescaleSlope();
    ctrl.rescaleIntercept = source.GetRescaleIntercept();
    DateValue date;
    if (source.GetImageDate(date)) ctrl.date = date;
    if (auto* local = dynamic_cast<CLocalSlice*>(&source)) ctrl.option = local->GetImageOption();
  }
  return CopyIntoMemory(ctrl.pixels, pixels);
}

// The section goes in before the initialisation, which keeps it and the study id read from it.
// Title, dates, type information and second index go in after it, because it overwrites them.
std::unique_ptr<CLocalSlice> CLocalSlice::Clone() {
  CLock hold(&GetSliceLock(), INFINITE);
  SLocalImageCtrl ctrl;
  if (!FillRecordFrom(*this, ctrl, true)) return nullptr;
  auto clone = std::make_unique<CLocalSlice>(GetLocationInfo());
  if (m_ownedSection) clone->SetControlSection(m_ownedSection->Copy());
  if (!clone->InitFromLocalImage(ctrl, m_identity)) return nullptr;
  clone->m_title = m_title;
  clone->m_imageDate = m_imageDate;
  clone->m_imageTime = m_imageTime;
  clone->m_requestedPalette = m_requestedPalette;
  clone->m_modality = m_modality;
  clone->m_units = m_units;
  clone->m_info = m_info;
  clone->m_secondIndex = m_secondIndex;
  if (m_colorTable) clone->SelectColorTable(m_colorTable);
  return clone;
}

bool CLocalSlice::InitFromSlice(CSlice& source) {
  SLocalImageCtrl ctrl;
  // The slice itself is refused as a source, since initialising would unload it. The source's lock
  // is released before this slice's is taken, so the two are not held together.
  if (&source == this || !FillRecordFrom(source, ctrl, false)) return false;
  SImageIdentity study;
  {
    CLock other(&source.GetSliceLock(), INFINITE);
    study = source.GetIdentity();
  }
  return InitFromLocalImage(ctrl, study);
}

// The result is a signed 16-bit grey image of source minus mask. A colour source is refused; a
// colour mask, or one with another sample count, is left out and the source's samples are used as
// they are.
bool CLocalSlice::InitAsDifference(CSlice& source, CSlice& mask) {
  if (&source == this || &mask == this) return false;
  SLocalImageCtrl ctrl;
  if (!FillRecordFrom(source, ctrl, false)) return false;
  SImageIdentity study;
  int bytesPerSample = 0;
  bool sourceSigned = false;
  {
    CLock other(&source.GetSliceLock(), INFINITE);
    study = source.GetIdentity();
    bytesPerSample = source.GetFormat().bytesPerSample;
    sourceSigned = source.GetFormat().isUnsigned == 0;
  }
  if (source.IsColor()) return false;
  // Both read as signed 16-bit samples; an 8-bit source is widened first.
  const std::vector<std::uint8_t> sourceBytes = CopySlicePixels(source);
  std::vector<std::int16_t> samples =
      WidenToSigned16(sourceBytes.data(), sourceBytes.size(), bytesPerSample, sourceSigned);
  if (samples.empty()) return false;
  const std::vector<std::uint8_t> maskBytes = CopySlicePixels(mask);
  int maskBytesPerSample = 0;
  bool maskSigned = false;
  {
    CLock other(&mask.GetSliceLock(), INFINITE);
    maskBytesPerSample = mask.GetFormat().bytesPerSample;
    maskSigned = mask.GetFormat().isUnsigned == 0;
  }
  // Samples are compared, not bytes, so an 8-bit mask fits a 16-bit source of the same size. The
  // lower limit of 1 avoids a division by zero.
  if (!mask.IsColor() && maskBytes.size() / std::max(maskBytesPerSample, 1) == samples.size()) {
    SubtractSaturating(samples, WidenToSigned16(maskBytes.data(), maskBytes.size(),
                                                maskBytesPerSample, maskSigned));
  }
  std::vector<std::uint8_t> bytes(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Stored low byte first: -2 becomes 0xFFFE and is written as FE, FF.
    const auto v = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  // These replace what was read from the source, as the samples are now 16-bit and signed whatever
  // the source held.
  ctrl.pixelKind = 4;
  ctrl.bits = 16;
  ctrl.isUnsigned = false;
  if (!CopyIntoMemory(ctrl.pixels, bytes)) return false;
  return InitFromLocalImage(ctrl, study);
}
