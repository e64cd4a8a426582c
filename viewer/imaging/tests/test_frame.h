// A frame for the slice-function tests: planes in memory, the display switches and the state
// record as plain fields, and a top-down 8-bit bitmap.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "viewer/foundation/slice_model.h"

// Supplies slice functions with frames held in memory and with bitmaps to draw into, so that a
// test can set each input directly and look at each output byte. A test describes the frame with
// MakeInfo, fills the planes of a CTestFrame and sets its public fields, which the overrides read
// anew at each call. The three planes are separate buffers: Set and SetAll write only the working
// one, and a test that needs the same pixels elsewhere copies the vector itself. Frame rows are
// kept bottom-up.
class CTestFrame : public CSliceModel {
 public:
  CTestFrame(int columns, int rows, int bytes) : m_columns(columns), m_rows(rows) {
    working.assign(static_cast<std::size_t>(columns) * rows * bytes, 0);
    stored = working;
    source = working;
    storedWidth = columns;
    storedHeight = rows;
  }

  // Image row y counted from the top: memory row rows - 1 - y.
  template <class T>
  void Set(int x, int y, T value) {
    // T must be as large as one pixel, since it scales the offset. In a 10 x 10 frame of 16 bits,
    // (0, 9) is element 0 and (0, 0) is element 90, at byte 180.
    std::memcpy(working.data() + ((m_rows - 1 - y) * m_columns + x) * sizeof(T), &value, sizeof(T));
  }
  // Takes the values in memory order, bottom row first, and resizes the working plane to fit them;
  // columns and rows stay as constructed.
  template <class T>
  void SetAll(const std::vector<T>& memoryOrder) {
    working.assign(reinterpret_cast<const std::uint8_t*>(memoryOrder.data()),
                   reinterpret_cast<const std::uint8_t*>(memoryOrder.data() + memoryOrder.size()));
  }

  std::int32_t GetColumns() const override { return m_columns; }
  std::int32_t GetRows() const override { return m_rows; }
  CLayerPtr OpenWorkingPlane() override { return Layer(working); }
  CLayerPtr OpenStoredPlane() override { return Layer(stored); }
  CLayerPtr OpenSourcePlane() override { return Layer(source); }
  std::int32_t GetWorkingPlaneSize() const override {
    return static_cast<std::int32_t>(working.size());
  }
  std::int32_t GetBitmapRowPadding() const override { return padding; }
  bool IsOutputMode1() const override { return mode1; }
  bool IsOutputMode2() const override { return mode2; }
  std::int32_t GetOutputOffset() const override { return offset; }
  std::int32_t GetOutputScale() const override { return scale; }
  bool IsFlippedVertically() const override { return flip; }
  bool IsMirrored() const override { return mirror; }
  std::int32_t GetStoredWidth() const override { return storedWidth; }
  std::int32_t GetStoredHeight() const override { return storedHeight; }
  SSliceStateRecord* GetStateRecord() override { return hasState ? &state : nullptr; }

  std::vector<std::uint8_t> working;
  std::vector<std::uint8_t> stored;
  std::vector<std::uint8_t> source;
  // Makes all three Open calls return null. It is read at each call, so a test can set it after
  // creating the slice function.
  bool noPlane = false;
  int padding = 0;
  bool mode1 = false;
  bool mode2 = false;
  int offset = 0;
  int scale = 256;
  bool flip = false;
  bool mirror = false;
  // These start as the frame's size but can be set apart from it.
  int storedWidth = 0;
  int storedHeight = 0;
  bool hasState = true;
  SSliceStateRecord state;

 private:
  // Hands over the vector's own address and size, so the vector must not be resized while a layer
  // is in use.
  CLayerPtr Layer(std::vector<std::uint8_t>& plane) {
    if (noPlane) return nullptr;
    return CLayerPtr(new CLayerDataModel(plane.data(), plane.size()));
  }
  int m_columns;
  int m_rows;
};

// An 8-bit (or 24-bit) bitmap with rows padded to 4 bytes; row 0 in memory first.
class CTestBitmap : public SliceBitmapModel {
 public:
  CTestBitmap(int width, int height, int bytesPerPixel = 1, std::uint8_t fill = 0xEE)
      : m_width(width), m_height(height), m_bpp(bytesPerPixel) {
    // pixels is declared before the sizes, so it gets its length here, when they are set. The fill
    // also covers the row padding, which lets a test see bytes that were never written.
    pixels.assign(static_cast<std::size_t>(GetStride()) * height, fill);
  }
  std::int32_t GetWidth() const override { return m_width; }
  std::int32_t GetHeight() const override { return m_height; }
  // Without padding: 5 pixels of 3 bytes give 15, while the rows lie 16 bytes apart.
  std::int32_t GetRowBytes() const override { return m_width * m_bpp; }
  std::uint8_t* GetStartRow(bool last) override {
    return pixels.data() + (last ? static_cast<std::size_t>(m_height - 1) * GetStride() : 0);
  }
  // x counts bytes, so in a 24-bit bitmap pixel 2 starts at x = 6.
  std::uint8_t At(int x, int memoryRow) const { return pixels[memoryRow * GetStride() + x]; }

  std::vector<std::uint8_t> pixels;

 private:
  int m_width;
  int m_height;
  int m_bpp;
};

// A description of one frame: working and stored formats.
inline SSlicePixelInfo MakeInfo(int columns, int rows, int bytes, int bits, bool isUnsigned,
                                int storedBytes = 0, int storedBits = 0,
                                bool storedUnsigned = true) {
  SSlicePixelInfo info;
  info.rows = rows;
  info.columns = columns;
  info.SetWorkingFormat(bytes, bits, isUnsigned);
  // Without storedBytes the stored format repeats the working one and storedUnsigned is ignored.
  // Without storedBits the working bit count is used.
  info.SetStoredFormat(storedBytes ? storedBytes : bytes, storedBits ? storedBits : bits,
                       storedBytes ? storedUnsigned : isUnsigned);
  return info;
}
