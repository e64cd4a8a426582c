// The pixel side of a frame as the imaging code sees it: the pixel description record, the
// layers that hold a frame's planes, the frame's state record, the pixel-source interface that
// a slice (or a thumbnail) implements and the bitmap interface that the render loop writes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/ui/types.h"

class CMappedMemory;

// A frame's pixel description, owned by the frame. Working fields describe the pixels that
// window/level, statistics and zoom read; stored fields the pixels as decoded, before any
// lookup table.
struct SSlicePixelInfo {
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  std::int32_t bytesPerSample = 0;  // 1, 2, or 3 for 24-bit colour
  std::int32_t bits = 0;
  std::int32_t bitsCopy = 0;
  std::uint8_t isUnsigned = 0;
  std::int32_t mask = 0;           // all significant bits set
  std::int32_t valueCount = 0;     // 2 to the power of the bits
  std::int32_t signBit = 0;        // highest significant bit for signed pixels, else 0
  std::int32_t signExtension = 0;  // the bits above the significant ones for signed pixels
  std::int32_t minValue = 0;
  std::int32_t maxValue = 0;
  std::int32_t colorInterpretation = 0;
  std::int32_t invert = 0;
  std::int32_t bufferSize = 0;  // bytes of the working pixel buffer
  std::uint8_t isColor = 0;
  std::int32_t storedBytesPerSample = 0;  // 1 or 2
  std::int32_t storedBits = 0;
  std::uint8_t storedUnsigned = 0;
  std::uint16_t storedMask = 0;
  std::int32_t storedSignBit = 0;
  std::int32_t storedSignExtension = 0;
  std::int32_t storedMin = 0;
  std::int32_t storedMax = 0;

  // Fill the working or the stored fields from a sample size in bytes, the significant bits
  // and the sign (bits of 0 or more than 16 give an empty mask and value count 1). The
  // working form also sets the buffer size from rows and columns.
  void SetWorkingFormat(int bytes, int bitCount, bool unsignedPixels);
  void SetStoredFormat(int bytes, int bitCount, bool unsignedPixels);
  // 24-bit colour: three bytes per pixel, unsigned, 8 bits.
  void SetColorFormat();
};

// A layer holding one plane of a frame: its address and byte size, reference counted (a new
// layer holds one reference; the last Release deletes it).
class CLayerDataModel {
 public:
  CLayerDataModel() = default;
  CLayerDataModel(unsigned char* data, std::size_t size) : m_pData(data), m_nSize(size) {}
  virtual ~CLayerDataModel() = default;
  CLayerDataModel(const CLayerDataModel&) = delete;
  CLayerDataModel& operator=(const CLayerDataModel&) = delete;

  // Null while the layer has no data.
  virtual unsigned char* GetData() const { return m_pData; }
  // The memory's size when the layer is backed by a block, else the size given.
  virtual std::size_t GetSize() const;

  void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 protected:
  unsigned char* m_pData = nullptr;
  const CMappedMemory* m_pMemory = nullptr;
  std::size_t m_nSize = 0;

 private:
  std::atomic<int> m_refs{1};
};

struct SLayerRelease {
  void operator()(CLayerDataModel* layer) const {
    if (layer != nullptr) layer->Release();
  }
};
// One reference on a layer, released at the end of its scope.
using CLayerPtr = std::unique_ptr<CLayerDataModel, SLayerRelease>;

// A frame's state record: a flag word (kKeepZoomBuffer keeps the zoom buffer) and a second
// word (non-zero keeps it too). Read by other threads while they trim pixel memory.
struct SSliceStateRecord {
  static constexpr std::uint32_t kKeepZoomBuffer = 2;
  std::atomic<std::uint32_t> flags{0};
  std::atomic<std::int32_t> hold{0};
};

// The pixel source of a slice function. Planes are bottom-up: image row y starts
// (rows - 1 - y) rows from the start of the plane. Every query a subclass does not answer
// gives 0, false or null.
class CSliceModel {
 public:
  CSliceModel() = default;
  virtual ~CSliceModel() = default;

  virtual std::int32_t GetColumns() const { return 0; }
  virtual std::int32_t GetRows() const { return 0; }
  // The working plane, the stored plane for writing and the second (source) plane.
  virtual CLayerPtr OpenWorkingPlane() { return nullptr; }
  virtual CLayerPtr OpenStoredPlane() { return nullptr; }
  virtual CLayerPtr OpenSourcePlane() { return nullptr; }
  virtual std::int32_t GetWorkingPlaneSize() const { return 0; }
  // The slice's own bitmap: its stride minus its row bytes.
  virtual std::int32_t GetBitmapRowPadding() const { return 0; }
  virtual bool IsOutputMode1() const { return false; }
  virtual bool IsOutputMode2() const { return false; }
  virtual std::int32_t GetOutputOffset() const { return 0; }
  virtual std::int32_t GetOutputScale() const { return 0; }
  virtual bool IsFlippedVertically() const { return false; }
  virtual bool IsMirrored() const { return false; }
  // Width and height of the stored plane.
  virtual std::int32_t GetStoredWidth() const { return 0; }
  virtual std::int32_t GetStoredHeight() const { return 0; }
  virtual SSliceStateRecord* GetStateRecord() { return nullptr; }
};

// An 8-bit (or, for colour frames, 24-bit) bitmap that the render loop writes into.
class SliceBitmapModel {
 public:
  virtual ~SliceBitmapModel() = default;

  virtual std::int32_t GetWidth() const = 0;
  virtual std::int32_t GetHeight() const = 0;
  // Stride minus row bytes.
  virtual std::int32_t GetRowPadding() const { return GetStride() - GetRowBytes(); }
  // Row bytes rounded up to a multiple of 4.
  virtual std::int32_t GetStride() const { return (GetRowBytes() + 3) / 4 * 4; }
  virtual std::int32_t GetRowBytes() const = 0;
  // The first row in memory (last false) or the last one (last true); null without pixels.
  virtual std::uint8_t* GetStartRow(bool last) = 0;

  plat::ui::Rect GetBounds() const { return {0, 0, GetWidth(), GetHeight()}; }
};
