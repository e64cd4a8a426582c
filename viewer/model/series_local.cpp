/*
 * Turns DICOM files into a series that holds its own pixels. LoadSeries reads the bytes and passes
 * them to LoadSeriesFromMemory, which writes the header of each accepted file as a section of one
 * control text and decodes its pixel data with StoredValues. The sequence is loaded from that
 * control text, and its MakeImageEnvelope gives a slice an envelope with a copy of its frame's
 * values. The envelope answers range, histogram and region requests from that copy until
 * ReleasePixelMemory drops it.
 */
#include "viewer/model/series_local.h"

#include <algorithm>
#include <filesystem>

#include "platform/base/text.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/dicom_element.h"
#include "viewer/model/dicom_file.h"
#include "viewer/model/slice.h"

namespace {

// The stored values of native 8- or 16-bit grey pixel data; empty for anything else.
std::vector<std::int32_t> StoredValues(const CDicomFile& file, int& width, int& height) {
  // A missing element, or one not held as CDicomElement_Int16, reads as 0. The checks below rely
  // on this to reject an absent size and to accept an absent sample count.
  auto number = [&file](std::uint32_t tag) -> int {
    auto* e = dynamic_cast<CDicomElement_Int16*>(file.FindElement(tag));
    return e ? e->GetValue() : 0;
  };
  width = number(0x00280011);
  height = number(0x00280010);
  const int bits = number(0x00280100);
  const int samples = number(0x00280002);
  const bool isSigned = number(0x00280103) == 1;
  CDicomElement* pixels = file.FindElement(0x7FE00010);
  std::vector<std::int32_t> out;
  if (!pixels || width <= 0 || height <= 0 || (samples != 0 && samples != 1)) return out;
  const std::size_t count = std::size_t(width) * std::size_t(height);
  const std::string& bytes = pixels->value;
  // The data must cover the whole frame: 512 x 512 at 16 bits needs 524288 bytes. Excess bytes are
  // ignored, while shorter data gives no values instead of a partial frame.
  if (bits == 16 && bytes.size() >= count * 2) {
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      // Joined low byte first, whatever the host's byte order: 0x18 then 0xFC gives 0xFC18, which
      // is 64536 unsigned and -1000 signed. The cast to uint8_t stops a byte above 0x7F from
      // spreading its sign into the upper bits.
      const auto lo = static_cast<std::uint8_t>(bytes[2 * i]);
      const auto hi = static_cast<std::uint8_t>(bytes[2 * i + 1]);
      const std::uint16_t v = static_cast<std::uint16_t>(lo | (hi << 8));
      out[i] = isSigned ? static_cast<std::int16_t>(v) : v;
    }
  } else if (bits == 8 && bytes.size() >= count) {
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i)
      out[i] = isSigned ? static_cast<std::int8_t>(bytes[i]) : static_cast<std::uint8_t>(bytes[i]);
  }
  return out;
}

// Borrows the envelope's values by reference, so a frame must not outlive its envelope. After
// ReleasePixelMemory the vector is empty and GetValueImage returns false.
class CValueFrame : public IRegionFrame {
 public:
  CValueFrame(int w, int h, const std::vector<std::int32_t>& values, double spacing)
      : m_w(w), m_h(h), m_values(values), m_spacing(spacing) {}
  int GetWidth() const override { return m_w; }
  int GetHeight() const override { return m_h; }
  double GetPixelSpacing() const override { return m_spacing; }
  bool GetValueImage(int width, int height, std::vector<std::int32_t>& out) override {
    if (m_values.empty() || width <= 0 || height <= 0) return false;
    out.resize(std::size_t(width) * height);
    // Nearest sample of the frame for each sample of the finer grid.
    for (int y = 0; y < height; ++y) {
      // With 2 source rows and 4 output rows, y = 0..3 reads rows 0, 0, 1, 1. Rounding down keeps
      // sy below m_h, and the 64-bit product cannot overflow.
      const int sy = static_cast<int>(std::int64_t(y) * m_h / height);
      for (int x = 0; x < width; ++x) {
        const int sx = static_cast<int>(std::int64_t(x) * m_w / width);
        out[std::size_t(y) * width + x] = m_values[std::size_t(sy) * m_w + sx];
      }
    }
    return true;
  }

 private:
  int m_w, m_h;
  const std::vector<std::int32_t>& m_values;
  double m_spacing;
};

}  // namespace

CLocalImageEnvelope::CLocalImageEnvelope(std::unique_ptr<CImageModel> image, int width, int height,
                                         std::vector<std::int32_t> values, double spacing)
    : CImageEnvelope(std::move(image)),
      m_width(width),
      m_height(height),
      m_values(std::move(values)),
      m_spacing(spacing) {
  // Either the values cover width x height or there are none. The pixel loops index by m_width and
  // m_height without checking the vector's length, so a short vector is dropped here.
  if (m_values.size() < std::size_t(std::max(0, m_width)) * std::size_t(std::max(0, m_height)))
    m_values.clear();
}

std::int64_t CLocalImageEnvelope::GetPixelMemorySize() const {
  return std::int64_t(m_values.size()) * std::int64_t(sizeof(std::int32_t));
}

void CLocalImageEnvelope::ReleasePixelMemory() {
  m_values.clear();
  m_values.shrink_to_fit();
}

// Levels up to 1 need only the image; higher ones need the stored values and so stop being ready
// after ReleasePixelMemory.
bool CLocalImageEnvelope::IsReady(int level) const {
  return level <= 1 ? GetImage() != nullptr : HasPixelData();
}

// A null region means the whole frame; right and bottom are exclusive. The region is clipped to
// the frame first, and if nothing is left the result is false with the outputs untouched.
bool CLocalImageEnvelope::GetRegionRange(const plat::ui::Rect* region, double& minimum,
                                         double& maximum) {
  if (m_values.empty()) return false;
  int l = 0, t = 0, r = m_width, b = m_height;
  if (region) {
    l = std::max(0, region->left), t = std::max(0, region->top);
    r = std::min(m_width, region->right), b = std::min(m_height, region->bottom);
  }
  if (l >= r || t >= b) return false;
  std::int32_t lo = m_values[std::size_t(t) * m_width + l], hi = lo;
  for (int y = t; y < b; ++y) {
    const std::int32_t* row = m_values.data() + std::size_t(y) * m_width;
    for (int x = l; x < r; ++x) {
      lo = std::min(lo, row[x]);
      hi = std::max(hi, row[x]);
    }
  }
  minimum = lo;
  maximum = hi;
  return true;
}

// Adds this frame to a distribution shared by several frames. BuildPixelDistribution sets the
// minimum and maximum of out before it calls this, since the binner is built from out. A region
// outside the frame adds nothing but still returns true.
bool CLocalImageEnvelope::MergeDistribution(const plat::ui::Rect* region,
                                            SSeriesPixelDistribution& out) {
  if (m_values.empty()) return false;
  int l = 0, t = 0, r = m_width, b = m_height;
  if (region) {
    l = std::max(0, region->left), t = std::max(0, region->top);
    r = std::min(m_width, region->right), b = std::min(m_height, region->bottom);
  }
  const SSeriesPixelDistribution::SBinner bin(out);
  std::int64_t* bins = out.bins.data();
  for (int y = t; y < b; ++y) {
    const std::int32_t* row = m_values.data() + std::size_t(y) * m_width;
    for (int x = l; x < r; ++x) ++bins[bin(row[x])];
  }
  out.count += std::int64_t(std::max(0, r - l)) * std::max(0, b - t);
  return true;
}

void CLocalImageEnvelope::ApplyPalette(const SPalette& palette) {
  m_palette = palette;
  if (CSlice* s = GetSlice()) s->SetPalette(palette);
}

std::unique_ptr<IRegionFrame> CLocalImageEnvelope::MakeRegionFrame() {
  return std::make_unique<CValueFrame>(m_width, m_height, m_values, m_spacing);
}

CLocalFolderSequence::CLocalFolderSequence(std::vector<std::vector<std::int32_t>> values,
                                           std::vector<std::pair<int, int>> sizes)
    : m_values(std::move(values)), m_sizes(std::move(sizes)) {}

std::unique_ptr<CImageEnvelope> CLocalFolderSequence::MakeImageEnvelope(std::unique_ptr<CSlice> slice,
                                                                        int index) {
  std::vector<std::int32_t> values;
  int w = 0, h = 0;
  if (index >= 0 && index < static_cast<int>(m_values.size())) {
    // Copied, not moved, so the sequence keeps its set when an envelope releases its own.
    values = m_values[index];
    w = m_sizes[index].first;
    h = m_sizes[index].second;
  }
  // The spacing and the fallback size must be read before the slice is moved into the envelope.
  const double spacing = slice ? slice->GetSpacingX() : 0;
  if (slice && w == 0) {
    w = slice->GetWidth();
    h = slice->GetHeight();
  }
  return std::make_unique<CLocalImageEnvelope>(std::move(slice), w, h, std::move(values), spacing);
}

CLocalFolderStudy::CLocalFolderStudy() = default;

CLocalFolderStudy::~CLocalFolderStudy() {
  // The series leave before their control data.
  m_series.clear();
}

CSequence* CLocalFolderStudy::GetSeries(int index) const {
  return index >= 0 && index < GetSeriesCount() ? m_series[index].get() : nullptr;
}

bool CLocalFolderStudy::GetStudyInfoId(std::wstring& out) const {
  out = m_studyId;
  return true;
}

CSequence* CLocalFolderStudy::LoadSeries(const std::vector<std::wstring>& files,
                                         std::wstring* message) {
  std::vector<std::string> images;
  for (const std::wstring& path : files) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) {
      if (message) *message += L"not read: " + path + L"\n";
      continue;
    }
    images.push_back(std::move(bytes));
  }
  return LoadSeriesFromMemory(images);
}

CSequence* CLocalFolderStudy::LoadSeriesFromMemory(const std::vector<std::string>& images) {
  const int seriesIndex = GetSeriesCount();
  auto control = std::make_unique<CBasicConfigFileLoader>();
  std::wstring text;
  std::vector<std::vector<std::int32_t>> values;
  std::vector<std::pair<int, int>> sizes;
  std::wstring modality;
  for (const std::string& bytes : images) {
    CDicomFile file;
    if (!file.LoadFromMemory(bytes.data(), bytes.size())) continue;
    std::wstring section;
    // Only accepted files are counted, so a rejected one leaves no gap: if the second of three
    // fails, the third is written as image 2.
    const int index = static_cast<int>(values.size());
    if (!file.WriteText(section, seriesIndex + 1, index + 1)) continue;
    text += section;
    int w = 0, h = 0;
    // Values and size are pushed as a pair even when no values were decoded, because
    // MakeImageEnvelope reads both vectors with the same index.
    values.push_back(StoredValues(file, w, h));
    sizes.emplace_back(w, h);
    if (modality.empty())
      if (auto* m = dynamic_cast<CDicomElement_String*>(file.FindElement(0x00080060)))
        modality = plat::AnsiToWide(m->GetNarrow());
    if (m_studyId.empty())
      if (auto* s = dynamic_cast<CDicomElement_String*>(file.FindElement(0x0020000D)))
        m_studyId = plat::AnsiToWide(s->GetNarrow());
  }
  if (values.empty()) return nullptr;
  control->LoadControlStream(text, false);
  SSeriesCreationRecord record;
  record.info.seriesIndex = seriesIndex;
  record.hasKeyValues = true;
  record.keyValues[L"Number of Image"] = std::to_wstring(values.size());
  if (!modality.empty()) record.keyValues[L"Modality"] = modality;
  record.controlData = control.get();
  record.owner = this;
  record.studyId = m_studyId;
  auto series = std::make_unique<CLocalFolderSequence>(std::move(values), std::move(sizes));
  // If Load fails, the series is destroyed before the control data it points to, as it was
  // declared later. On success, moving the unique_ptr leaves the control object's address
  // unchanged, so the raw pointer in the record stays valid.
  if (!series->Load(record)) return nullptr;
  m_controls.push_back(std::move(control));
  m_series.push_back(std::move(series));
  return m_series.back().get();
}

std::vector<std::wstring> ListFolderFiles(const std::wstring& folder) {
  std::vector<std::wstring> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder), ec))
    if (entry.is_regular_file(ec)) out.push_back(entry.path().wstring());
  // Plain character order puts IM10 before IM2, and LoadSeries numbers the images in the order it
  // is given.
  std::sort(out.begin(), out.end());
  return out;
}
