// Small JPEG copies of a frame's pixels: scaled into a box with the frame's aspect, windowed
// from the histogram of the frame's centre, encoded at quality 50.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "viewer/foundation/slice_model.h"

// A dense bitmap without row padding that the render loop writes into.
class CThumbnailBitmap : public SliceBitmapModel {
 public:
  CThumbnailBitmap(int width, int height, int bytesPerPixel);

  std::int32_t GetWidth() const override { return m_width; }
  std::int32_t GetHeight() const override { return m_height; }
  std::int32_t GetRowBytes() const override { return m_width * m_bytesPerPixel; }
  std::int32_t GetStride() const override { return GetRowBytes(); }
  std::int32_t GetRowPadding() const override { return 0; }
  std::uint8_t* GetStartRow(bool last) override;
  int GetBytesPerPixel() const { return m_bytesPerPixel; }
  const std::vector<std::uint8_t>& GetPixels() const { return m_pixels; }

  // Row i and row height - 1 - i exchanged, so the first row becomes the last.
  void FlipRows();

 private:
  int m_width;
  int m_height;
  int m_bytesPerPixel;
  std::vector<std::uint8_t> m_pixels;
};

// The pixel source over a caller's working buffer and its description (neither owned).
class CThumbnailSlice : public CSliceModel {
 public:
  CThumbnailSlice(const SSlicePixelInfo* info, const std::uint8_t* pixels, int pictureWidth,
                  int pictureHeight)
      : m_info(info), m_pixels(pixels), m_pictureWidth(pictureWidth), m_pictureHeight(pictureHeight) {}

  std::int32_t GetColumns() const override { return m_info->columns; }
  std::int32_t GetRows() const override { return m_info->rows; }
  CLayerPtr OpenWorkingPlane() override;
  std::int32_t GetWorkingPlaneSize() const override { return m_info->bufferSize; }
  std::int32_t GetBitmapRowPadding() const override;

 private:
  const SSlicePixelInfo* m_info;
  const std::uint8_t* m_pixels;
  int m_pictureWidth;
  int m_pictureHeight;
};

enum class ThumbnailResult { kRendered, kEmpty, kFailed };

// The picture CopyToJpeg encodes, first row on top: kEmpty for a frame without rows or
// columns, kFailed (no bitmap) for the failures listed there.
ThumbnailResult RenderThumbnail(const SSlicePixelInfo& info, int boxWidth, int boxHeight,
                                const std::uint8_t* pixels, int bufferSize,
                                std::unique_ptr<CThumbnailBitmap>& out);

// Writes "<path>.jpg": the frame (working samples, bottom-up, as the slices keep them) fitted
// into boxWidth x boxHeight. True with no file for an empty frame; false, and no file, when
// no slice function fits the description, the zoom cannot be built or the file cannot be
// written. The buffer size stands in for a description without one; a smaller buffer than
// the description's rows and columns need is refused.
bool CopyToJpeg(const SSlicePixelInfo& info, int boxWidth, int boxHeight, const std::uint8_t* pixels,
                int bufferSize, const std::wstring& pathWithoutExtension);

// The first and third byte of every whole 3-byte group exchanged.
void SwapRedBlue(std::uint8_t* bytes, int count);
// The same for `pixels` pixels at the start of each of `rows` rows, `step` bytes apart.
void SwapRedBlueRows(std::uint8_t* bytes, int pixels, int rows, int step);
