/*
 * Creates the compression and pixel parser objects for the accepted type numbers, and fetches the
 * headers of a save job's images in one loader request.
 */
#include "viewer/model/media_compression_factory.h"

#include "viewer/model/media_compression_kinds.h"

std::unique_ptr<IMediaCompression> CreateMediaCompression(int type) {
  if (type != 0 && type != IMediaCompression::kJpegBaseline && type != IMediaCompression::kJpegLossless)
    return nullptr;
  auto compression = std::make_unique<CMediaCompression>(&MediaCodecId);
  compression->SetType(type);
  return compression;
}

std::unique_ptr<IPixelParser> CreatePixelParser(int kind) {
  if (kind != CPixelParser::kUncompressed) return nullptr;
  return std::make_unique<CPixelParser>(kind);
}

int CDicomHeaderBatch::Load(const std::vector<ISaveJobImage*>& images,
                            std::vector<std::vector<std::uint8_t>>* headers) {
  if (!m_loader || !m_slice || !headers) return CDicomHeaderLoader::kFail;
  std::vector<SDicomHeaderSlice> slices;
  // One entry per image, in the order given; the header bytes later follow the order of the
  // loader's results.
  for (ISaveJobImage* image : images) slices.push_back(m_slice(image));
  std::vector<SDicomHeaderResult> results;
  const int code = m_loader->Load(slices, &results);
  // A failed load returns the loader's code before headers is cleared, so the caller's earlier
  // contents stay.
  if (code != 0) return code;
  headers->clear();
  for (SDicomHeaderResult& r : results) headers->push_back(std::move(r.bytes));
  return 0;
}
