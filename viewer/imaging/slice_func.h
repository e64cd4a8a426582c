// The per-frame pixel processor: reading and cleaning pixel values, lookup-table fills,
// region statistics, histograms, palette tables, the zoom buffer with its zoom passes and the
// render loops. SliceFunc holds the data and the type-independent operations; the typed work
// is the class template tSliceFunct (slice_funct.h), and CreateSliceFunc picks the
// instantiation for a pixel description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/region.h"
#include "platform/ui/types.h"
#include "viewer/core/mapped_memory.h"
#include "viewer/foundation/slice_model.h"
#include "viewer/imaging/chunk_set.h"
#include "viewer/imaging/zoom.h"

namespace cfc {
class sharable;
}
class CBasicLUT;

// Sum, sum of squares and count of the pixels a measurement took.
struct SRegionStatistics {
  double sum = 0;
  double sumSquares = 0;
  std::int32_t count = 0;
};

// The population standard deviation; 0 for a count of 0.
double GetStandardDeviation(const SRegionStatistics& stats);

// A horizontal run of a free-hand region: frame row, first column, end column (exclusive).
struct SPixelRun {
  std::int32_t row = 0;
  std::int32_t first = 0;
  std::int32_t end = 0;
};

// A pixel position as the measurements report it: column, and row counted from the bottom
// (rows - y for the frame row y).
struct SPixelPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const SPixelPosition&, const SPixelPosition&) = default;
};

// The zoom buffer of a slice function: a page-file-backed block that is also a chunk of the
// process-wide chunk set (kind 1). Views pin it: a pinned buffer is out of the set.
struct SZoomData : public CMappedMemory, public CSliceDataChunk {
  static constexpr int kChunkKind = 1;

  explicit SZoomData(CSliceModel* source);
  ~SZoomData() override;

  // Trims the chunk set first; counts the new size on success.
  bool Allocate(std::size_t size, bool heap) override;
  void Free() override;

  std::int64_t GetSizeInBytes() const override;
  bool MayBeEvicted(std::int64_t bytesToFree) const override;
  void FreeChunk() override;
  // True unless the frame's state record keeps the zoom buffer.
  bool InUse() const override;

  // Takes the chunk out of the set for the first pin; the last unpin stamps it and puts it
  // back.
  void Pin();
  void Unpin();
  // The bytes, mapped once per allocation (so a new view does not fault every page in
  // again); null without memory.
  unsigned char* GetMappedData() const;

 private:
  void Unmap();

  CSliceModel* m_pSource;
  std::unique_ptr<CMappedMemoryView> m_pView;
  int m_nPins = 0;
  bool m_bInSet = false;
};

class SliceFunc {
 public:
  // One int32 row per source row: the table between the two zoom passes.
  using RowTable = std::vector<std::vector<std::int32_t>>;
  // A byte per value position: grey level 0 to 255.
  using PaletteTable = std::vector<std::uint8_t>;

  // An open view of the zoom buffer: its bytes as a layer. The buffer is pinned (out of the
  // chunk set, never trimmed) for the view's lifetime.
  struct SZoomPin {
    explicit SZoomPin(SZoomData& d) : pinned(d) { pinned.Pin(); }
    ~SZoomPin() { pinned.Unpin(); }
    SZoomData& pinned;
  };
  struct SZoomDataView : private SZoomPin, public CLayerDataModel {
    explicit SZoomDataView(SZoomData& data);
    ~SZoomDataView() override = default;
  };

  SliceFunc(CSliceModel* source, const SSlicePixelInfo* info, CZoom* zoom, cfc::sharable* keeper);
  virtual ~SliceFunc();
  SliceFunc(const SliceFunc&) = delete;
  SliceFunc& operator=(const SliceFunc&) = delete;

  virtual void SetSourceInfo(int first, int second) = 0;
  virtual SRegionStatistics GetRectStatistics(const plat::ui::Rect& rect,
                                              const plat::ui::Rgn* region, int* minimum,
                                              int* maximum, SPixelPosition* minPos,
                                              SPixelPosition* maxPos) = 0;
  virtual SRegionStatistics GetRotatedEllipseStatistics(const plat::ui::Rect& rect, double a,
                                                        double b, double angle, int* minimum,
                                                        int* maximum, SPixelPosition* minPos,
                                                        SPixelPosition* maxPos) = 0;
  virtual SRegionStatistics GetEllipseStatistics(const plat::ui::Rect& rect, int* minimum,
                                                 int* maximum, SPixelPosition* minPos,
                                                 SPixelPosition* maxPos) = 0;
  virtual SRegionStatistics GetRunStatistics(const std::vector<SPixelRun>& runs, int* minimum,
                                             int* maximum, SPixelPosition* minPos,
                                             SPixelPosition* maxPos) = 0;
  virtual void GetFrameMinMax(int& minimum, int& maximum) = 0;
  virtual void GetRectMinMax(const plat::ui::Rect& rect, int& minimum, int& maximum,
                             SPixelPosition* minPos, SPixelPosition* maxPos) = 0;
  virtual void GetEllipseMinMax(const plat::ui::Rect& rect, int& minimum, int& maximum,
                                SPixelPosition* minPos, SPixelPosition* maxPos) = 0;
  // Histograms add to caller-sized, zeroed counts; bin b counts the value first + b. A null
  // rectangle means the whole frame (rectangles in image rows counted from the top).
  virtual std::int32_t BuildHistogram(std::int32_t* histogram, const plat::ui::Rect* rect) = 0;
  virtual std::int32_t BuildStoredHistogram(std::int32_t* histogram,
                                            const plat::ui::Rect& rect) = 0;
  virtual std::int32_t BuildColorHistograms(std::int32_t* first, std::int32_t* second,
                                            std::int32_t* third, const plat::ui::Rect* rect) = 0;
  virtual std::int32_t BuildAbsoluteHistogram(std::int32_t* histogram,
                                              const plat::ui::Rect* rect) = 0;
  virtual void ZoomRows(RowTable& table) = 0;
  virtual void ZoomColumns(const RowTable& table) = 0;
  virtual void ResampleRows(RowTable& table) = 0;
  virtual void WriteTableToStored(const RowTable& table, const plat::ui::Rect& rect) = 0;
  virtual void RenderToBitmap(bool zoomed, SliceBitmapModel& bitmap, const PaletteTable& palette,
                              CBasicLUT* lut) = 0;
  virtual bool AllocateZoomBuffer() = 0;
  virtual void FreeZoomBuffer() = 0;
  virtual std::int32_t GetZoomBufferSize() = 0;
  virtual int GetSourceInfoFirst() = 0;
  virtual int GetSourceInfoSecond() = 0;
  virtual void RebuildPaletteTable(int low, int high, PaletteTable& table, const CBasicLUT* lut,
                                   bool fullByteRange, bool invert);
  virtual bool RebuildPaletteTableForSigmoid(int minPix, int maxPix, PaletteTable& table,
                                             bool invert);
  // One working pixel by the cleaning rule of the class (colour: the low 16 bits).
  virtual std::int32_t ReadPixel(int index) = 0;
  virtual void ZoomBuffer() = 0;
  virtual bool HasZoomBuffer() = 0;
  virtual void ZoomSeparable() = 0;
  virtual void ResizeUnsigned16() = 0;
  virtual void ResizeUnsigned16Clamped() = 0;
  virtual void ResizeSigned16() = 0;
  virtual void ResizeUnsigned8() = 0;
  virtual void ResizeSigned8() = 0;
  virtual void ResizeColor() = 0;
  // One stored pixel by the stored cleaning rule.
  virtual std::int32_t ReadStoredPixel(const void* stored, int index) = 0;
  // Fills the working plane (pixel count elements) from the stored plane through the table.
  virtual void ApplyLutToStored(void* working, const void* stored, const CBasicLUT& lut) = 0;
  // Expands palette-indexed samples into 3-byte pixels.
  virtual void ApplyColorLutToStored(std::uint8_t* output, const std::uint8_t* stored,
                                     const CBasicLUT& lut) = 0;
  // The timed zoom of a source rectangle (memory order) into the zoom buffer.
  virtual void Zoom(int outLeft, int outTop, int outRight, int outBottom, int srcLeft, int srcTop,
                    int srcRight, int srcBottom);
  virtual void ReleaseZoomBufferIfFast();
  virtual void ReleaseZoomBufferIfIdle();
  // New arrays (array delete) of the working values, or of the frame zoomed to w x h.
  virtual std::int32_t* GetFrameValues() = 0;
  virtual std::int32_t* GetZoomedValues(unsigned width, unsigned height) = 0;
  // Null when the zoom buffer has no memory.
  virtual std::unique_ptr<SZoomDataView> OpenZoomBufferView() = 0;

  // Average milliseconds per zoom for the zoom's current source and output size (1000 when
  // none was timed).
  double GetAverageZoomTime() const;

  const plat::ui::Rect& GetOutputRect() const { return m_outputRect; }
  const plat::ui::Rect& GetSourceRect() const { return m_sourceRect; }
  bool IsPrimitivesReady() const { return m_bPrimitivesReady; }
  // The portable zoom for every class when false.
  void SetPrimitivesReady(bool ready) { m_bPrimitivesReady = ready; }
  CSliceModel* GetPixelSource() const { return m_pSource; }
  const SSlicePixelInfo* GetPixelInfo() const { return m_pInfo; }
  CZoom* GetZoom() const { return m_pZoom; }
  SZoomData* GetZoomData() const { return m_pZoomData; }

  // The zoom timing report: written at the first destruction of any slice function.
  static bool IsZoomReportPending();
  static void SetZoomReportPending(bool pending);

 protected:
  CSliceModel* m_pSource;
  const SSlicePixelInfo* m_pInfo;
  CZoom* m_pZoom;
  plat::ui::Rect m_outputRect;
  plat::ui::Rect m_sourceRect;
  std::int32_t m_nValueSpan;
  bool m_bPrimitivesReady;
  std::int32_t m_nUpperCleanThreshold;
  std::int32_t m_nLowerCleanThreshold;
  int m_nSourceInfoFirst = 0;
  int m_nSourceInfoSecond = 0;
  bool m_bOwnsZoomData = false;
  SZoomData* m_pZoomData = nullptr;
  cfc::sharable* m_pKeeper;
};

// A new slice function for the description, owned by the caller; null for more than 16
// working or stored bits (colour frames always get one, with no keeper).
SliceFunc* CreateSliceFunc(CSliceModel* source, const SSlicePixelInfo* info, CZoom* zoom,
                           cfc::sharable* keeper);

// The weighted colour of four 3-byte pixels (12 bytes) through a tap: channel results in bytes
// 0 to 2, each clamped to 0..255, byte 3 zero; 0 for a weight sum of 0.
std::int32_t WeightColorPixel(const STapRecord& tap, const std::uint8_t* pixels);

// Records one zoom of `ticks` performance-counter ticks for the sizes.
void RecordZoomTime(int srcWidth, int srcHeight, int outWidth, int outHeight, std::int64_t ticks);
// Writes the zoom timing report through the trace.
void WriteZoomStatistics();
