// The Clarvex codec module: compresses raw 16-bit images into multi-resolution Clarvex
// streams and expands every Clarvex stream the compressor framework knows, a multi-resolution
// stream also from a prefix (at the finest level whose bytes are all present, enlarged to full
// size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tessal/codecs/codec_interface.h"

// Geometry and band sizes of one level of a multi-resolution stream (0 = full resolution).
struct sSubbandInfo {
  std::uint16_t rows = 0;
  std::uint16_t columns = 0;
  std::uint16_t halfRows = 0;  // (rows + 1) / 2: the size of the next level
  std::uint16_t halfColumns = 0;
  std::uint32_t lowPassSize = 0;  // coarsest level only
  std::uint32_t bandSize[3] = {};
};

class CClarvexModule : public CCompressDecompressBase {
 public:
  // The Squeezeline header: part 1 of 8 bytes, part 2 of 12 x levels + 4 bytes.
  static constexpr int kMaxVersion = 4;
  static constexpr int kMaxLevels = 8;
  static constexpr int kMaxSide = 16384;

  explicit CClarvexModule(IUnknown* outer = nullptr, long* result = nullptr);
  ~CClarvexModule() override;

  // pMediaType is an ImageInfo. Without an output buffer one of twice the input size is
  // allocated (new[]) and handed to the caller; it is freed again on failure.
  HRESULT Compress(tsl::SCompDecompData* data) override;
  // pMediaType is a tsl::SMediaType; its subtype is the stream's compressor type.
  HRESULT Decompress(tsl::SCompDecompData* data) override;

  static std::size_t GetHdrPart1Size() { return 8; }
  // 12 x levels + 4 from a valid part 1 (at least 8 bytes); 0 when it is not valid.
  static std::size_t GetHdrPart2Size(const std::uint8_t* data);
  // Checks part 1 (8 bytes) and reports its fields and size; false on any breach.
  static bool ReadHdrPart1(const std::uint8_t* data, int& levels, int& rows, int& columns,
                           std::size_t& part1Size);
  // Reads part 2 (from offset 8 of the stream) into one entry per level; `data` holds at least
  // both parts. False when part 1 is not valid.
  static bool ReadHdrPart2(const std::uint8_t* data, std::vector<sSubbandInfo>& levels,
                           std::size_t& bytesRead);
  // Fills the levels' geometry from full-resolution rows and columns.
  static void Init_SubbandInfo(std::vector<sSubbandInfo>& levels, int rows, int columns);
  // Entry i: the leading stream bytes needed to expand level i (full resolution first). The
  // header (both parts) must be present. Returns the number of entries, 0 for a bad header.
  static std::size_t GetLayerSize(const std::uint8_t* data, std::vector<std::size_t>& sizes);
  // The finest level whose bytes are all among the `available` leading bytes, with its output
  // byte size (16-bit samples) and its (columns, rows). False when there is none or the header
  // is bad or incomplete.
  static bool CalculateExpandLevel(const std::uint8_t* data, std::size_t available, int& level,
                                   std::size_t& outputSize, int& levelColumns, int& levelRows);
  static bool NeedsZoom(int levelColumns, int levelRows, int columns, int rows) {
    return levelColumns != columns || levelRows != rows;
  }
  // Enlarges a level image (columns x rows 16-bit samples) to the full size in `output` with
  // the cubic resize; signed samples are resized with the sign bit flipped. The level image is
  // given back unchanged. Sizes are (columns, rows).
  static bool Zoom(std::uint16_t* levelImage, std::size_t levelBytes, void* output,
                   std::size_t outputBytes, int levelColumns, int levelRows, int columns, int rows,
                   bool isSigned, int bits);

  // Compresses and expands a raw 512 x 512 16-bit file through the module, writing the stream
  // to `outputPath`; true when the expansion gives the input back.
  static bool Test(const wchar_t* inputPath, const wchar_t* outputPath);
};
