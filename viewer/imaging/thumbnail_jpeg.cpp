/*
 * Scales a frame's samples into a small bitmap and writes that as a JPEG. CopyToJpeg calls
 * RenderThumbnail, which wraps the caller's buffer in a CThumbnailSlice, lets a SliceFunc zoom it
 * through a CZoom, derives a palette from a histogram and renders into a CThumbnailBitmap. The
 * order is fixed: sizes settle before the zoom tables are built, and the palette table exists
 * before rendering. The bitmap is flipped last, so the encoder receives the top row first.
 */
#include "viewer/imaging/thumbnail_jpeg.h"

#include <algorithm>
#include <utility>

#include "platform/base/files.h"
#include "platform/imaging/jpeg_writer.h"
#include "platform/ui/types.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/imaging_helpers.h"
#include "viewer/imaging/palette.h"
#include "viewer/imaging/slice_func.h"
#include "viewer/imaging/zoom.h"

// Negative sizes become 0 and give an empty pixel buffer. m_pixels is sized from m_width and
// m_height, so those must stay declared before it in the class.
CThumbnailBitmap::CThumbnailBitmap(int width, int height, int bytesPerPixel)
    : m_width(std::max(width, 0)),
      m_height(std::max(height, 0)),
      m_bytesPerPixel(bytesPerPixel),
      m_pixels(static_cast<std::size_t>(m_width) * m_height * bytesPerPixel) {}

std::uint8_t* CThumbnailBitmap::GetStartRow(bool last) {
  // An empty bitmap has no last row; with a height of 0 the offset below would use row -1.
  if (m_pixels.empty()) return nullptr;
  return m_pixels.data() + (last ? static_cast<std::size_t>(GetStride()) * (m_height - 1) : 0);
}

void CThumbnailBitmap::FlipRows() {
  const std::size_t stride = static_cast<std::size_t>(GetStride());
  std::vector<std::uint8_t> row(stride);
  // The middle row of an odd height stays in place: with 3 rows only rows 0 and 2 are exchanged.
  for (int i = 0; i < m_height / 2; ++i) {
    std::uint8_t* a = m_pixels.data() + stride * i;
    std::uint8_t* b = m_pixels.data() + stride * (m_height - 1 - i);
    std::copy(a, a + stride, row.data());
    std::copy(b, b + stride, a);
    std::copy(row.data(), row.data() + stride, b);
  }
}

CLayerPtr CThumbnailSlice::OpenWorkingPlane() {
  // A negative size is raised to 0 first, since converted to size_t it would become a huge length.
  return CLayerPtr(new CLayerDataModel(const_cast<std::uint8_t*>(m_pixels),
                                       static_cast<std::size_t>(std::max(m_info->bufferSize, 0))));
}

std::int32_t CThumbnailSlice::GetBitmapRowPadding() const {
  // Bytes needed to bring a row up to a multiple of 4. A colour row 5 pixels wide has 15 bytes: 18
  // % 4 is 2, so the padding is 1. A grey row of 8 gives 11 % 4 = 3 and no padding.
  return m_info->isColor ? 3 - ((m_pictureWidth * 3 + 3) % 4) : 3 - ((m_pictureWidth + 3) % 4);
}

void SwapRedBlue(std::uint8_t* bytes, int count) {
  if (!bytes) return;
  // A trailing incomplete group is left alone: a count of 8 swaps bytes 0 and 2, then 3 and 5.
  for (int i = 0; i + 2 < count; i += 3) std::swap(bytes[i], bytes[i + 2]);
}

void SwapRedBlueRows(std::uint8_t* bytes, int pixels, int rows, int step) {
  if (!bytes) return;
  for (int y = 0; y < rows; ++y) SwapRedBlue(bytes + static_cast<std::size_t>(step) * y, pixels * 3);
}

ThumbnailResult RenderThumbnail(const SSlicePixelInfo& description, int boxWidth, int boxHeight,
                                const std::uint8_t* pixels, int bufferSize,
                                std::unique_ptr<CThumbnailBitmap>& out) {
  // Cleared first, so every return other than kRendered leaves the caller without a bitmap.
  out.reset();
  SSlicePixelInfo info = description;
  if (info.bufferSize == 0) info.bufferSize = bufferSize;
  const int rows = info.rows, columns = info.columns;
  // Tested before the pixel pointer, so an empty frame with null pixels is kEmpty and not kFailed.
  if (rows <= 0 || columns <= 0) return ThumbnailResult::kEmpty;
  // Computed in long long because the product of three ints can exceed the int range.
  const long long need = static_cast<long long>(rows) * columns * std::max(info.bytesPerSample, 1);
  if (!pixels || info.bufferSize < need || bufferSize < need || boxWidth <= 0 || boxHeight <= 0) {
    return ThumbnailResult::kFailed;
  }

  CZoom zoom;
  zoom.SetSourceSize(columns, rows);
  int width = boxWidth, height = boxHeight;
  // The longer side of the frame takes the box size and the other follows the aspect. With 400
  // columns and 300 rows in a 101 x 100 box the height becomes 76 and the width is raised to 102;
  // SetOutputSize then recomputes the height as 77, and FitToOutput brings that back into the
  // local variable.
  if (rows < columns) {
    height = static_cast<int>(static_cast<double>(rows) * boxWidth / columns + 0.5);
  } else {
    width = static_cast<int>(static_cast<double>(columns) * boxHeight / rows + 0.5);
  }
  if (width % 2 != 0) ++width;
  zoom.SetOutputSize(width, height);
  zoom.FitToOutput(width, height);
  // A very flat frame can round to nothing: 1 row by 1000 columns in a box 100 wide gives height
  // 0.
  if (width <= 0 || height <= 0) return ThumbnailResult::kFailed;

  // The slice, info and zoom are passed on by address, so they are declared before the function
  // object and outlive it.
  CThumbnailSlice slice(&info, pixels, width, height);
  std::unique_ptr<SliceFunc> function(CreateSliceFunc(&slice, &info, &zoom, nullptr));
  if (!function) return ThumbnailResult::kFailed;
  if (!zoom.RebuildTables()) {
    DebugTrace(L"CopyToJpeg(): ERROR REBUILDING ZOOM ARRAYS\n");
    return ThumbnailResult::kFailed;
  }
  function->Zoom(0, 0, width, height, 0, 0, columns, rows);
  // One row per source row and one value per output column, the shape between a horizontal and a
  // vertical pass, hence ZoomRows before ZoomColumns.
  SliceFunc::RowTable table(static_cast<std::size_t>(rows),
                            std::vector<std::int32_t>(static_cast<std::size_t>(width)));
  function->ZoomRows(table);
  function->ZoomColumns(table);

  const bool colour = info.isColor != 0;
  auto bitmap = std::make_unique<CThumbnailBitmap>(width, height, colour ? 3 : 1);
  function->SetSourceInfo(info.bufferSize, columns);

  // The middle half in each direction, columns 100 to 300 of 400, so the frame's borders do not
  // influence the window.
  const plat::ui::Rect centre{columns / 4, rows / 4, 3 * columns / 4, 3 * rows / 4};
  CBasicPalette palette;
  SPaletteTrim trim;
  if (colour) {
    std::vector<std::int32_t> red(256), green(256), blue(256);
    function->BuildColorHistograms(red.data(), green.data(), blue.data(), &centre);
    TrimColorHistogramRange(palette, trim, red, green, blue);
  } else {
    std::vector<std::int32_t> histogram(static_cast<std::size_t>(std::max(info.valueCount, 1)));
    function->BuildHistogram(histogram.data(), &centre);
    TrimHistogramRange(palette, trim, histogram, info.minValue, info.maxValue, info.valueCount);
  }
  SliceFunc::PaletteTable paletteTable;
  function->RebuildPaletteTable(static_cast<int>(palette.GetLowerBound()),
                                static_cast<int>(palette.GetUpperBound()), paletteTable, nullptr,
                                colour, info.invert != 0);
  function->RenderToBitmap(true, *bitmap, paletteTable, nullptr);
  bitmap->FlipRows();
  out = std::move(bitmap);
  return ThumbnailResult::kRendered;
}


bool CopyToJpeg(const SSlicePixelInfo& description, int boxWidth, int boxHeight,
                const std::uint8_t* pixels, int bufferSize, const std::wstring& pathWithoutExtension) {
  std::unique_ptr<CThumbnailBitmap> rendered;
  const ThumbnailResult r = RenderThumbnail(description, boxWidth, boxHeight, pixels, bufferSize, rendered);
  if (r == ThumbnailResult::kEmpty) return true;
  if (r != ThumbnailResult::kRendered) return false;
  const CThumbnailBitmap& bitmap = *rendered;
  const int width = bitmap.GetWidth(), height = bitmap.GetHeight();
  const bool colour = bitmap.GetBytesPerPixel() == 3;
  // A copy, because the channel swap below must not touch the rendered bitmap, which is only held
  // as const.
  std::vector<std::uint8_t> encoded = bitmap.GetPixels();
  if (description.colorInterpretation == 2 && colour) {
    SwapRedBlueRows(encoded.data(), width, height, bitmap.GetStride());
  }
  const std::wstring path = pathWithoutExtension + L".jpg";
  const int result =
      plat::WriteJpegFile(encoded.data(), width, height, bitmap.GetBytesPerPixel(),
                          colour ? plat::JpegColorSpace::kRgb : plat::JpegColorSpace::kGrayscale,
                          path, 50);
  // A failed write may leave a partial file behind, so it is removed before reporting failure.
  if (result != 0) {
    plat::RemoveFile(path);
    return false;
  }
  return true;
}
