// The data model's factories of the export's media compression and frame locator, by
// compression type and pixel kind, and the header batch of a save job over the header loader.
#pragma once

#include <functional>
#include <memory>

#include "viewer/dicom/media_compression.h"
#include "viewer/dicom/pixel_parser.h"
#include "viewer/dicom/save_sequence.h"
#include "viewer/model/dicom_header_loader.h"

// A compression of the types 12 (JPEG baseline) and 13 (JPEG lossless), or 0 (chosen per image
// by ChooseForImage), with the model's codec numbers; null for any other type.
std::unique_ptr<IMediaCompression> CreateMediaCompression(int type);
// The frame locator of uncompressed pixels (kind 21); null for any other kind.
std::unique_ptr<IPixelParser> CreatePixelParser(int kind);

// The save job's batch request through the header loader; slice gives each image's identity
// and token.
class CDicomHeaderBatch : public ISaveHeaderBatch {
 public:
  CDicomHeaderBatch(CDicomHeaderLoader* loader,
                    std::function<SDicomHeaderSlice(ISaveJobImage*)> slice)
      : m_loader(loader), m_slice(std::move(slice)) {}
  int Load(const std::vector<ISaveJobImage*>& images,
           std::vector<std::vector<std::uint8_t>>* headers) override;

 private:
  CDicomHeaderLoader* m_loader;
  std::function<SDicomHeaderSlice(ISaveJobImage*)> m_slice;
};
