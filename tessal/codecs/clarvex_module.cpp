/*
 * Compresses and expands 16-bit images through codec objects obtained from CEManager, with
 * buffers, sizes and status passed in one SCompDecompData. For the multi-resolution type,
 * Decompress takes the image size from the Squeezeline header and uses the subband sizes stored
 * there to find the finest level that has fully arrived. A smaller level is expanded into a
 * temporary image and then enlarged to the full size; otherwise the expander writes straight to
 * the caller's buffer. The header readers take no length, so callers must check the available
 * bytes first. A self-test runs a raw image through both directions and compares the bytes.
 */
#include "tessal/codecs/clarvex_module.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/base/files.h"
#include "platform/imaging/resize.h"
#include "tessal/base/trace.h"
#include "tessal/codecs/compressor_expander.h"
#include "tessal/codecs/image_info.h"
#include "tessal/engine/media_type.h"

// Raw pixel buffers hold 16-bit samples in the host's order, which is little-endian.
static_assert(std::endian::native == std::endian::little);

namespace {

const wchar_t kInvalidInput[] = L"Invalid Input Data";
const wchar_t kWrongFormat[] = L"Wrong format";
const wchar_t kInvalidImageInfo[] = L"Invalid ImageInfo";
const wchar_t kNoManager[] = L"Fail to create CeManager";
const wchar_t kNoCompressor[] = L"Fail to create the Compressor";
const wchar_t kNoDecompressor[] = L"Fail to create the Decompressor";
const wchar_t kCompressFailed[] = L"Clarvex Compression Failed";
const wchar_t kBadHeader[] = L"Error reading Squeezeline header";
const wchar_t kBadHeaderImage[] = L"Invalid Image info in Squeezeline header";
const wchar_t kInvalidOutput[] = L"Invalid Output Data Prepare";
const wchar_t kPrepareFailed[] = L"Clarvex Prepare Expand Failed";
const wchar_t kExpandFailed[] = L"Clarvex Expand Failed";
const wchar_t kZoomFailed[] = L"Clarvex Zoom Failed";

// Serves both as the type asked of CEManager and as the media subtype that has a Squeezeline
// header.
constexpr int kMultiResolution = 27;
constexpr int kTestSide = 512;

uint32_t LoadBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Maps signed order onto unsigned order: -32768 becomes 0, 0 becomes 32768 and 32767 becomes
// 65535. A second call restores the samples.
void FlipSignBits(uint16_t* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) samples[i] ^= 0x8000;
}

}  // namespace

CClarvexModule::CClarvexModule(IUnknown* outer, long* result)
    : CCompressDecompressBase(L"CClarvexModule", outer, result) {}

CClarvexModule::~CClarvexModule() = default;

HRESULT CClarvexModule::Compress(tsl::SCompDecompData* data) {
  if (data == nullptr) return E_POINTER;
  data->hrStatus = 0;
  data->pszMessage = nullptr;
  // Failures past the null check still return S_OK here, so callers must look at hrStatus.
  // Decompress returns E_FAIL instead.
  auto fail = [data](const wchar_t* message) {
    data->hrStatus = -1;
    data->pszMessage = message;
    data->nCompressedSize = 0;
    return S_OK;
  };
  // The output holders must exist: a buffer may have to be handed back through them.
  if (data->ppInput == nullptr || data->pInputSize == nullptr || *data->ppInput == nullptr ||
      *data->pInputSize == 0 || data->ppOutput == nullptr || data->pOutputSize == nullptr) {
    return fail(kInvalidInput);
  }
  // pMediaType must point to an ImageInfo here, while Decompress reads an SMediaType through the
  // same field.
  auto* image = static_cast<ImageInfo*>(data->pMediaType);
  if (image == nullptr || image->GetRows() == 0 || image->GetColumns() == 0) {
    return fail(kInvalidImageInfo);
  }
  CEManager* manager = CEManager::GetCEManager();
  if (manager == nullptr) return fail(kNoManager);
  std::unique_ptr<MCompressorExpander> compressor(manager->GetCE(kMultiResolution, image));
  if (!compressor) return fail(kNoCompressor);

  const tsl::CodecSize inputSize = *data->pInputSize;
  bool owned = false;
  // A null output pointer asks for a buffer of twice the input size. On success it passes to the
  // caller, who releases it with delete[]. A buffer supplied by the caller is used at its given
  // size.
  if (*data->ppOutput == nullptr) {
    *data->ppOutput = new (std::nothrow) uint8_t[2 * inputSize];
    if (*data->ppOutput == nullptr) return fail(kCompressFailed);
    *data->pOutputSize = 2 * inputSize;
    owned = true;
  }
  size_t sourceBytes = inputSize;
  size_t outputBytes = *data->pOutputSize;
  if (compressor->Compress(*data->ppInput, &sourceBytes, *data->ppOutput, &outputBytes)) {
    *data->pOutputSize = outputBytes;
    data->nCompressedSize = outputBytes;
    data->nFormat = tsl::CODEC_FORMAT_CLARVEX;
    return data->hrStatus;
  }
  // Only a buffer allocated in this call is freed. Clearing the pointer and size keeps the caller
  // from using or freeing it again.
  if (owned) {
    delete[] * data->ppOutput;
    *data->ppOutput = nullptr;
    *data->pOutputSize = 0;
  }
  return fail(kCompressFailed);
}

HRESULT CClarvexModule::Decompress(tsl::SCompDecompData* data) {
  if (data == nullptr) return E_POINTER;
  // This return and the one above leave the status fields as they were.
  if (data->pMediaType == nullptr) return static_cast<HRESULT>(ERROR_INVALID_PARAMETER);
  data->hrStatus = 0;
  data->pszMessage = nullptr;
  auto fail = [data](const wchar_t* message) {
    data->hrStatus = -1;
    data->pszMessage = message;
    return E_FAIL;
  };
  if (data->ppInput == nullptr || data->pInputSize == nullptr || *data->ppInput == nullptr ||
      *data->pInputSize == 0) {
    return fail(kInvalidInput);
  }
  if (data->nFormat != tsl::CODEC_FORMAT_CLARVEX) return fail(kWrongFormat);
  if (data->ppOutput == nullptr || data->pOutputSize == nullptr || *data->ppOutput == nullptr ||
      *data->pOutputSize == 0) {
    return fail(kInvalidOutput);
  }
  const uint8_t* input = *data->ppInput;
  const tsl::CodecSize inputSize = *data->pInputSize;
  // ReadHdrPart1 can't check the length itself, so the fixed part must be present before it is
  // called. This failure carries no message.
  if (inputSize < GetHdrPart1Size()) return fail(nullptr);

  const auto* media = static_cast<const tsl::SMediaType*>(data->pMediaType);
  const int subtype = media->subtype;
  int rows = media->height;
  int columns = media->width;
  // For this subtype the size in the stream replaces the one in the media type; other subtypes
  // rely on the media type alone.
  if (subtype == kMultiResolution) {
    int levels = 0;
    size_t part1 = 0;
    if (!ReadHdrPart1(input, levels, rows, columns, part1)) return fail(kBadHeader);
  }
  ImageInfo image;
  image.SetRows(rows);
  image.SetColumns(columns);
  // A depth other than 16 or a sample count other than 1 is passed on as 0.
  image.SetBitsAllocated(media->bits == 16 ? 16 : 0);
  image.SetSamplesPerPixel(media->samples == 1 ? 1 : 0);
  image.SetPixelRepresentation(media->isSigned != 0 ? 1 : 0);
  // ReadHdrPart1 accepts zero sides, so they are caught here, before a codec is created.
  if (rows <= 0 || columns <= 0) return fail(kBadHeaderImage);

  CEManager* manager = CEManager::GetCEManager();
  if (manager == nullptr) return fail(kNoManager);
  std::unique_ptr<MCompressorExpander> expander(manager->GetCE(subtype, &image));
  if (!expander) return fail(kNoDecompressor);

  // From here on a failure also clears the results.
  auto failExpand = [data, &fail](const wchar_t* message) {
    *data->pOutputSize = 0;
    data->nDecompressedSize = 0;
    data->nFormat = 0;
    data->fQuality = 0.0f;
    return fail(message);
  };
  uint8_t* output = *data->ppOutput;
  const tsl::CodecSize capacity = *data->pOutputSize;

  // Level 0 is the full-size image. It stays selected when CalculateExpandLevel finds no complete
  // level, and the expander then works on the input as it is.
  int level = 0;
  size_t levelBytes = 0;
  int levelColumns = columns;
  int levelRows = rows;
  std::vector<uint16_t> levelImage;
  if (subtype == kMultiResolution) {
    int chosen = 0;
    size_t bytes = 0;
    int c = 0, r = 0;
    if (CalculateExpandLevel(input, inputSize, chosen, bytes, c, r)) {
      level = chosen;
      // A filled levelImage is also the sign, further down, that a zoom is needed. For a 1024 x
      // 1024 image at level 1 it holds 512 x 512 samples, which is 524288 bytes.
      if (NeedsZoom(c, r, columns, rows)) {
        try {
          levelImage.assign(bytes / 2, 0);
        } catch (const std::bad_alloc&) {
          return failExpand(kExpandFailed);
        }
        levelBytes = bytes;
        levelColumns = c;
        levelRows = r;
      }
    }
  }

  if (!expander->PrepareExpand()) return failExpand(kPrepareFailed);
  size_t sourceBytes = inputSize;
  bool expanded;
  if (subtype == kMultiResolution) {
    // The expander writes directly to the caller's buffer unless a smaller level has to be
    // enlarged afterwards.
    void* target = levelImage.empty() ? static_cast<void*>(output) : levelImage.data();
    size_t targetBytes = levelImage.empty() ? capacity : levelBytes;
    expanded = expander->ExpandLevel(input, &sourceBytes, target, &targetBytes, level);
  } else {
    size_t outputBytes = capacity;
    expanded = expander->Expand(input, &sourceBytes, output, &outputBytes);
  }
  if (!expanded) return failExpand(kExpandFailed);
  if (!levelImage.empty() && !Zoom(levelImage.data(), levelBytes, output, capacity, levelColumns,
                                   levelRows, columns, rows, media->isSigned != 0, media->bits)) {
    return failExpand(kZoomFailed);
  }
  *data->pOutputSize = capacity;
  // Both result sizes report the capacity the caller passed in, not a count from the expander.
  data->nDecompressedSize = capacity;
  data->nFormat = tsl::CODEC_FORMAT_RAW;
  data->fQuality = expander->GetExpandRatio();
  return data->hrStatus;
}

// ---- the Squeezeline header ----

bool CClarvexModule::ReadHdrPart1(const uint8_t* data, int& levels, int& rows, int& columns,
                                  size_t& part1Size) {
  if (data == nullptr) return false;
  // Bytes 4 to 7 hold rows and columns, high byte first: 0x02 0x00 is 512. Bytes 0 and 1 must be
  // zero, byte 2 is checked against the highest version and byte 3 is the level count. The output
  // arguments are set only once these checks pass.
  const int r = (data[4] << 8) | data[5];
  const int c = (data[6] << 8) | data[7];
  if (data[0] != 0 || data[1] != 0 || data[2] > kMaxVersion || data[3] > kMaxLevels ||
      r > kMaxSide || c > kMaxSide) {
    return false;
  }
  levels = data[3];
  rows = r;
  columns = c;
  part1Size = GetHdrPart1Size();
  return true;
}

// Size of the table after the fixed part: 4 bytes for the low-pass size and three 4-byte band
// sizes per level, so 3 levels take 40 bytes. A valid header gives at least 4, which leaves 0 free
// to mean a rejected one.
size_t CClarvexModule::GetHdrPart2Size(const uint8_t* data) {
  int levels = 0, rows = 0, columns = 0;
  size_t part1 = 0;
  if (!ReadHdrPart1(data, levels, rows, columns, part1)) return 0;
  return 12 * static_cast<size_t>(levels) + 4;
}

// Fills in the dimensions from level 0, the full image, downwards. Each level takes the halves of
// the one before it, so the order matters. Halves round up: 513 becomes 257, then 129.
void CClarvexModule::Init_SubbandInfo(std::vector<sSubbandInfo>& levels, int rows, int columns) {
  for (size_t i = 0; i < levels.size(); ++i) {
    sSubbandInfo& level = levels[i];
    level.rows = static_cast<uint16_t>(i == 0 ? rows : levels[i - 1].halfRows);
    level.columns = static_cast<uint16_t>(i == 0 ? columns : levels[i - 1].halfColumns);
    level.halfRows = static_cast<uint16_t>((level.rows + 1) / 2);
    level.halfColumns = static_cast<uint16_t>((level.columns + 1) / 2);
    level.lowPassSize = 0;
    level.bandSize[0] = level.bandSize[1] = level.bandSize[2] = 0;
  }
}

// Reads the size table, which runs from the coarsest level to the finest. With 2 levels it holds
// the low-pass size, three sizes for level 1 and three for level 0, 28 bytes in all. The caller
// must make sure that the whole table is present.
bool CClarvexModule::ReadHdrPart2(const uint8_t* data, std::vector<sSubbandInfo>& levels,
                                  size_t& bytesRead) {
  int count = 0, rows = 0, columns = 0;
  size_t part1 = 0;
  if (!ReadHdrPart1(data, count, rows, columns, part1)) return false;
  levels.assign(static_cast<size_t>(count), sSubbandInfo{});
  Init_SubbandInfo(levels, rows, columns);
  const uint8_t* p = data + part1;
  // Only the deepest level has a low-pass size. With no levels the field is still skipped, which
  // keeps bytesRead at 4.
  if (count > 0) levels[count - 1].lowPassSize = LoadBE32(p);
  p += 4;
  for (int i = count - 1; i >= 0; --i) {
    for (uint32_t& size : levels[i].bandSize) {
      size = LoadBE32(p);
      p += 4;
    }
  }
  bytesRead = 4 + 12 * static_cast<size_t>(count);
  return true;
}

// Sets sizes[i] to the number of bytes, counted from the start of the stream, needed to rebuild
// level i. With H bytes of headers, a low-pass size of 100 and band totals of 300 for level 1 and
// 900 for level 0, sizes[1] is H + 400 and sizes[0] is H + 1300. Returns 0 for a rejected header
// or one without levels.
size_t CClarvexModule::GetLayerSize(const uint8_t* data, std::vector<size_t>& sizes) {
  sizes.clear();
  std::vector<sSubbandInfo> levels;
  size_t part2 = 0;
  if (!ReadHdrPart2(data, levels, part2) || levels.empty()) return 0;
  const size_t count = levels.size();
  sizes.assign(count, 0);
  // 64-bit sums: 8 levels of 3 sizes of 32 bits cannot wrap.
  uint64_t total = GetHdrPart1Size() + part2 + uint64_t{levels[count - 1].lowPassSize};
  for (size_t i = count; i-- > 0;) {
    // The cast on the first size makes the additions after it 64-bit as well.
    total += uint64_t{levels[i].bandSize[0]} + levels[i].bandSize[1] + levels[i].bandSize[2];
    sizes[i] = static_cast<size_t>(total);
  }
  return count;
}

// Picks the finest level whose data lies completely within the available bytes. Returns false,
// with the outputs untouched, if even the coarsest level is incomplete.
bool CClarvexModule::CalculateExpandLevel(const uint8_t* data, size_t available, int& level,
                                          size_t& outputSize, int& levelColumns, int& levelRows) {
  if (data == nullptr || available < GetHdrPart1Size()) return false;
  const size_t part2 = GetHdrPart2Size(data);
  // Both header parts must be present before GetLayerSize and ReadHdrPart2 read the table.
  if (part2 == 0 || available < GetHdrPart1Size() + part2) return false;
  std::vector<size_t> sizes;
  if (GetLayerSize(data, sizes) == 0) return false;
  std::vector<sSubbandInfo> levels;
  size_t read = 0;
  // GetLayerSize has just parsed the same header successfully, so the result needs no second
  // check.
  ReadHdrPart2(data, levels, read);
  // sizes never grows with the index, so the first match is the finest level. In the example at
  // GetLayerSize, H + 500 bytes fail for level 0 and select level 1.
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] <= available) {
      level = static_cast<int>(i);
      levelColumns = levels[i].columns;
      levelRows = levels[i].rows;
      outputSize = static_cast<size_t>(levelColumns) * levelRows * 2;
      return true;
    }
  }
  return false;
}

// Enlarges a level image to the full size with cubic interpolation. Equal sizes return true
// without writing to output, so the caller must have expanded into it directly in that case.
bool CClarvexModule::Zoom(uint16_t* levelImage, size_t levelBytes, void* output, size_t outputBytes,
                          int levelColumns, int levelRows, int columns, int rows, bool isSigned,
                          int /*bits*/) {
  if (levelColumns == columns && levelRows == rows) return true;
  if (levelImage == nullptr || output == nullptr || levelColumns <= 0 || levelRows <= 0 ||
      columns <= 0 || rows <= 0) {
    return false;
  }
  const size_t levelSamples = static_cast<size_t>(levelColumns) * levelRows;
  const size_t samples = static_cast<size_t>(columns) * rows;
  if (levelBytes < levelSamples * 2 || outputBytes < samples * 2) return false;

  // The caller's output may start at an odd address: resize into aligned memory then.
  const bool aligned = (reinterpret_cast<uintptr_t>(output) & 1) == 0;
  std::vector<uint16_t> staging;
  if (!aligned) {
    try {
      staging.assign(samples, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  uint16_t* target = aligned ? static_cast<uint16_t*>(output) : staging.data();
  // The ratio of the widths serves both axes: 1024 columns from 512 give 2.0.
  const double factor = static_cast<double>(columns) / levelColumns;
  // The resize works on unsigned samples. Without the flip, the neighbours -1 and 0 would be 65535
  // and 0, and interpolating between them would give values far from both; flipped, they are 32767
  // and 32768.
  if (isSigned) FlipSignBits(levelImage, levelSamples);
  const plat::ResizeStatus status = plat::ResizeCubic16u(
      levelImage, levelColumns, levelRows, static_cast<size_t>(levelColumns) * 2, target, columns,
      rows, static_cast<size_t>(columns) * 2, factor, factor);
  // The level image is restored whether or not the resize succeeded; the target is flipped back
  // only on success.
  if (isSigned) FlipSignBits(levelImage, levelSamples);
  if (status != plat::ResizeStatus::kOk) return false;
  if (isSigned) FlipSignBits(target, samples);
  // A byte copy has no alignment requirement, so it can fill an output that starts at an odd
  // address.
  if (!aligned) std::memcpy(output, staging.data(), samples * 2);
  return true;
}

// ---- self-test ----

bool CClarvexModule::Test(const wchar_t* inputPath, const wchar_t* outputPath) {
  // Expects a raw file of exactly one 512 x 512 frame of 16-bit samples, 524288 bytes.
  std::string raw;
  if (inputPath == nullptr || plat::ReadFileBytes(inputPath, raw) != 0) {
    dprintfW(1, L"Input file open failed.\n");
    return false;
  }
  const size_t frame = size_t{kTestSide} * kTestSide * 2;
  if (raw.size() != frame) {
    dprintfW(1, L"Parameters does not match input File.\n");
    return false;
  }
  std::vector<uint8_t> pixels(raw.begin(), raw.end());

  ImageInfo info;
  info.SetRows(kTestSide);
  info.SetColumns(kTestSide);
  info.SetBitsAllocated(16);
  info.SetSamplesPerPixel(1);
  info.SetPixelRepresentation(0);

  CClarvexModule module;
  uint8_t* input = pixels.data();
  tsl::CodecSize inputSize = pixels.size();
  // The null pointer makes Compress allocate the stream buffer.
  uint8_t* stream = nullptr;
  tsl::CodecSize streamSize = 0;
  tsl::SCompDecompData compress{};
  compress.ppInput = &input;
  compress.pInputSize = &inputSize;
  compress.ppOutput = &stream;
  compress.pOutputSize = &streamSize;
  compress.pMediaType = &info;
  module.Compress(&compress);
  // Takes over the stream buffer before the status is checked, so it is freed on each return
  // below. After a failed Compress the pointer is null. Decompress still reads through stream, so
  // owned must outlive that call.
  std::unique_ptr<uint8_t[]> owned(stream);
  if (compress.hrStatus != 0) {
    dprintfW(1, L"Clarvex Compression Failed.\n");
    return false;
  }
  if (outputPath == nullptr ||
      plat::WriteFileBytes(
          outputPath, std::string_view(reinterpret_cast<const char*>(stream), streamSize)) != 0) {
    dprintfW(1, L"Output file open failed.\n");
    return false;
  }

  tsl::SMediaType media;
  media.subtype = kMultiResolution;
  media.width = kTestSide;
  media.height = kTestSide;
  media.bits = 16;
  media.samples = 1;
  std::vector<uint8_t> back(frame, 0);
  uint8_t* output = back.data();
  tsl::CodecSize outputSize = back.size();
  tsl::SCompDecompData expand{};
  expand.ppInput = &stream;
  expand.pInputSize = &streamSize;
  expand.ppOutput = &output;
  expand.pOutputSize = &outputSize;
  // Decompress refuses input that isn't marked with this format.
  expand.nFormat = tsl::CODEC_FORMAT_CLARVEX;
  expand.pMediaType = &media;
  module.Decompress(&expand);
  if (expand.hrStatus != 0) {
    dprintfW(1, L"Clarvex Decompression Failed.\n");
    return false;
  }
  // Compares length and bytes, so the test passes only if the round trip is lossless.
  const bool same = back == pixels;
  dprintfW(1, same ? L"Clarvex Test Pass!\n" : L"Clarvex Test Fail!\n");
  return same;
}
