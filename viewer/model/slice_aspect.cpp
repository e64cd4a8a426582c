#include <algorithm>
#include <type_traits>
#include <vector>

#include "viewer/cache/file_info.h"
#include "viewer/model/slice.h"
#include "viewer/model/slice_line_zoom.h"

CLineZoom::~CLineZoom() = default;

namespace {

// The kernel from a line of length from onto length to; false when it cannot be built.
bool SetUpLineZoom(CLineZoom& zoom, int from, int to) {
  zoom.SetSourceSize(from, 1);
  zoom.SetOutputSize(to, 1);
  return zoom.RebuildTables() && zoom.GetOutputWidth() == to;
}

int ShrunkLength(int length, double x) {
  const double shrunk = std::min(static_cast<double>(length), length * x);
  return shrunk > 0 ? static_cast<int>(shrunk) : 0;
}

template <class T>
int ReadSample(T value, bool unsignedSamples) {
  if (unsignedSamples) return static_cast<int>(value);
  using Signed = std::make_signed_t<T>;
  return static_cast<int>(static_cast<Signed>(value));
}

// One destination sample of a line held at stride `step` (taps past the line's end weigh
// nothing and are not read).
template <class T>
T TapSample(const T* line, int length, std::size_t step, const STapRecord& t,
            bool unsignedSamples) {
  const int weights[4] = {t.w0, t.w1, t.w2, t.w3};
  long long acc = 0;
  for (int k = 0; k < 4; ++k) {
    const int i = t.index + k;
    if (weights[k] == 0 || i < 0 || i >= length) continue;
    acc += static_cast<long long>(ReadSample(line[i * step], unsignedSamples)) * weights[k];
  }
  return t.sum != 0 ? static_cast<T>(acc / t.sum) : T(0);
}

// Resamples a line of length samples (at stride step) in place to m samples centred in it.
template <class T>
void ShrinkLine(T* line, int length, std::size_t step, const STapRecord* taps, int m, T fill,
                bool unsignedSamples, std::vector<T>& scratch) {
  scratch.resize(static_cast<std::size_t>(m));
  for (int i = 0; i < m; ++i) scratch[i] = TapSample(line, length, step, taps[i], unsignedSamples);
  const int before = (length - m) / 2;
  for (int i = 0; i < length; ++i) {
    const int j = i - before;
    line[i * step] = j >= 0 && j < m ? scratch[j] : fill;
  }
}

template <class T>
void ZoomRows(T* buffer, int rowLength, int rowCount, double x, bool unsignedSamples) {
  if (!buffer || !(x < 1) || rowLength <= 0 || rowCount <= 0) return;
  const int m = ShrunkLength(rowLength, x);
  CLineZoom zoom;
  if (!SetUpLineZoom(zoom, rowLength, m)) return;
  std::vector<T> scratch;
  for (int k = 0; k < rowCount; ++k) {
    ShrinkLine(buffer + static_cast<std::size_t>(k) * rowLength, rowLength, 1,
               zoom.GetHorizontalTaps(), m, T(0), unsignedSamples, scratch);
  }
}

template <class T>
void ZoomColumns(T* buffer, int columns, int rows, double x, int fill, bool unsignedSamples) {
  if (!buffer || !(x < 1) || columns <= 0 || rows <= 0) return;
  const int m = ShrunkLength(rows, x);
  CLineZoom zoom;
  if (!SetUpLineZoom(zoom, rows, m)) return;
  // Column-major copy: each column is one contiguous line.
  std::vector<T> copy(static_cast<std::size_t>(columns) * rows);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      copy[static_cast<std::size_t>(c) * rows + r] = buffer[static_cast<std::size_t>(r) * columns + c];
    }
  }
  std::vector<T> scratch;
  for (int c = 0; c < columns; ++c) {
    T* line = copy.data() + static_cast<std::size_t>(c) * rows;
    ShrinkLine(line, rows, 1, zoom.GetHorizontalTaps(), m, static_cast<T>(fill), unsignedSamples,
               scratch);
    for (int r = 0; r < rows; ++r) buffer[static_cast<std::size_t>(r) * columns + c] = line[r];
  }
}

}  // namespace

void ZoomRows8(std::uint8_t* buffer, int rowLength, int rowCount, double x, bool unsignedSamples) {
  ZoomRows(buffer, rowLength, rowCount, x, unsignedSamples);
}
void ZoomRows16(std::uint16_t* buffer, int rowLength, int rowCount, double x,
                bool unsignedSamples) {
  ZoomRows(buffer, rowLength, rowCount, x, unsignedSamples);
}
void ZoomColumns8(std::uint8_t* buffer, int columns, int rows, double x, int fill,
                  bool unsignedSamples) {
  ZoomColumns(buffer, columns, rows, x, fill, unsignedSamples);
}
void ZoomColumns16(std::uint16_t* buffer, int columns, int rows, double x, int fill,
                   bool unsignedSamples) {
  ZoomColumns(buffer, columns, rows, x, fill, unsignedSamples);
}

void CSlice::CorrectAspect(std::int32_t a, std::int32_t b) {
  CorrectAspectTerms(static_cast<double>(a), static_cast<double>(b));
}

void CSlice::CorrectAspect(double a, double b) {
  CorrectAspectTerms(a, b);
}

void CSlice::CorrectAspectTerms(double a, double b) {
  CLock hold(&GetSliceLock(), INFINITE);
  if (!m_fileRecord) return;
  CLock record(m_fileRecord, 60000);
  if (record.IsTimeOut() || m_fileRecord->IsImageDataAltered()) return;
  // The record's layers are its own (never shared with another record), so they are ready for
  // change as they stand.
  if (a < b) {
    ShrinkRows(a / b);
  } else if (a > b) {
    ShrinkColumns(b / a);
  }
  m_fileRecord->SetImageDataAltered(true);
}

CLayer* CSlice::AspectLayer() const {
  if (!m_fileRecord) return nullptr;
  if (m_mainLayer) return m_mainLayer;
  if (CLayer* first = m_fileRecord->GetDataLayer(0)) return first;
  return m_fileRecord->GetHeaderLayer();
}

void CSlice::ShrinkLayer(double x, bool rows) {
  CLock hold(&GetSliceLock(), INFINITE);
  // The main layer holds the samples as decoded: after a table they keep the first format,
  // and the tables convert the shrunk pixels again.
  const int bytesPerSample =
      m_pixelGeneration > 0 ? m_format.initial.bytesPerSample : m_format.bytesPerSample;
  const bool isUnsigned = m_pixelGeneration > 0 ? m_format.initial.isUnsigned != 0 : IsUnsigned();
  if (IsColor() || bytesPerSample > 2 || bytesPerSample < 1 || !(x < 1)) return;
  CLayer* layer = AspectLayer();
  if (!layer) return;
  if (m_pixelGeneration > 0) {
    m_modalityLutChanged = Luts(MODALITY_LUTS).current >= 0;
    m_pixelsChanged = true;
  }
  // Rows run along the image's columns; columns take the size the slice reports.
  const int width = rows ? m_format.columns : GetWidth();
  const int height = rows ? m_format.rows : (GetHeight() < 0 ? -GetHeight() : GetHeight());
  const std::size_t bytes =
      static_cast<std::size_t>(width) * height * static_cast<std::size_t>(bytesPerSample);
  if (width <= 0 || height <= 0) return;
  std::uint8_t* data = layer->LockData();
  if (!data) return;
  // A layer shorter than the image is left alone.
  if (layer->GetSize() >= bytes) {
    auto* data16 = reinterpret_cast<std::uint16_t*>(data);
    if (rows) {
      if (bytesPerSample == 1) ZoomRows8(data, width, height, x, isUnsigned);
      else ZoomRows16(data16, width, height, x, isUnsigned);
    } else {
      if (bytesPerSample == 1) ZoomColumns8(data, width, height, x, 0, isUnsigned);
      else ZoomColumns16(data16, width, height, x, 0, isUnsigned);
    }
  }
  layer->UnlockData();
  MarkBitmapsDirty();
}

void CSlice::ShrinkRows(double x) {
  ShrinkLayer(x, true);
}

void CSlice::ShrinkColumns(double x) {
  ShrinkLayer(x, false);
}
