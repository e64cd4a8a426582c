// Clarvex multi-resolution lossless compressor for 16-bit grey-scale images (type 27).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tessal/codecs/tce16ll.h"

class Tarsk_Clar_Vex : public TCe16Ll {
 public:
  static constexpr int kMaxLevels = 8;
  static constexpr int kMaxSide = 16384;
  static constexpr size_t kHeaderSize = 8;

  explicit Tarsk_Clar_Vex(ImageInfo* image);
  ~Tarsk_Clar_Vex() override;

  bool PrepareCompress() override;
  // The source holds rows x columns samples; the destination receives the whole container.
  bool Compress(const void* src, size_t* srcBytes, void* dst, size_t* dstBytes) override;
  // Writes nothing and frees the band buffers.
  bool EndCompress(void* dst, size_t* dstBytes) override;
  bool PrepareExpand() override;
  bool Expand(const void* src, size_t* srcBytes, void* dst, size_t* dstBytes) override;
  // Expands the container, or a prefix of it, to `level` (0 = full size). The sizes come back
  // reduced by the bytes consumed and written.
  bool ExpandLevel(const void* src, size_t* srcBytes, void* dst, size_t* dstBytes,
                   int level) override;
  int GetLevelCount() override { return m_levelCount; }
  uint32_t GetLevelDataSize(int level) override;
  int FindLevel(int rows, int columns) override;
  int GetRows(int level) override;
  int GetColumns(int level) override;
  // Stores the requested level when it is at most the level count.
  bool SetLevel(int level) override;
  // Padding bytes after every expanded row below the level count (even, at most the columns).
  bool SetRowPadding(int bytes);
  int GetRowPadding() const { return m_rowPadding; }
  int GetTransformKind() const { return m_kind; }

  // Band entropy coder: one detail band per stream. Sizes are in/out as for Compress.
  bool EncodeBand16(const int16_t* samples, size_t* inBytes, void* out, size_t* outBytes);
  bool EncodeBand32(const int32_t* samples, size_t* inBytes, void* out, size_t* outBytes);
  // In: bytes available and bytes wanted; out: bytes left unread and bytes not produced.
  bool DecodeBand16(const uint8_t** in, size_t* inBytes, int16_t** out, size_t* outBytes);
  bool DecodeBand32(const uint8_t** in, size_t* inBytes, int32_t** out, size_t* outBytes);
  void ChooseBandParameters(const int16_t* samples, size_t inBytes);
  void ChooseBandParameters(const int32_t* samples, size_t inBytes);
  int EstimateMedian16(const int16_t* samples, size_t count, bool* zeroRuns);
  int EstimateMedian32(const int32_t* samples, size_t count, bool* zeroRuns);

 private:
  struct Level {
    int rows = 0;
    int cols = 0;
    int halfRows = 0;
    int halfCols = 0;
    std::vector<uint8_t> base;  // 16-bit samples, little-endian
    std::vector<int16_t> detail16[3];
    std::vector<int32_t> detail32[3];
    uint32_t lengths[4] = {};  // base, row-difference, column-difference, diagonal
  };

  bool ComputeLevelCount(int rows, int columns);
  void InitLevelGeometry(int rows, int columns);
  void ClearHeader();
  void FreeBands();
  int Transform(const uint8_t* src, bool isSigned, bool wide);
  bool EncodeContainer(uint8_t* dst, size_t capacity, size_t* total);
  bool RoomFor(size_t bandBytes, size_t left) const;
  bool WriteHeader(uint8_t* dst, size_t* bytes);
  bool WriteLevelTable(uint8_t* dst, size_t* bytes);
  bool ReadHeader(const uint8_t* src, size_t bytes);
  bool ReadLevelTable(const uint8_t* src, size_t bytes);
  bool DecodeBaseBand(const uint8_t* src, size_t bytes, uint8_t* target, size_t capacity);
  template <class T>
  bool DecodeDetailBands(int t, const uint8_t* src, std::vector<T> (&bands)[3]);
  template <class T>
  bool EncodeBand(const T* samples, size_t* inBytes, void* out, size_t* outBytes);
  template <class T>
  bool DecodeBand(const uint8_t** in, size_t* inBytes, T** out, size_t* outBytes);
  template <class T>
  void ChooseBandParametersT(const T* samples, size_t inBytes);
  template <class T>
  int EstimateMedian(const T* samples, size_t count, bool* zeroRuns);

  uint8_t m_formatByte = 0;
  uint8_t m_reservedByte = 0;
  uint8_t m_kind = 0;
  int m_levelCount = 0;
  int m_rows = 0;
  int m_cols = 0;
  uint32_t m_headerLength = 0;  // header plus level table
  int m_rowPadding = 0;
  Level m_levels[kMaxLevels];
};
