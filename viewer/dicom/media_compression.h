// Compression of the pixel data of exported DICOM files: which encoding an image gets (JPEG
// baseline for 8-bit YBR_FULL_422 images already marked lossy, JPEG lossless for the rest that
// can be compressed), the frames written as encapsulated fragments through the streaming
// engine's codecs, and the object adjusted afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "viewer/dicom/dicom_elements.h"

// The slice's description of its pixels, as far as compression reads it.
struct SMediaImageDescription {
  int rows = 0;
  int columns = 0;
  int bitsAllocated = 16;
  int bitsStored = 16;
  int samplesPerPixel = 1;
  std::uint32_t frameSize = 0;  // bytes of one frame
  // 1 and 2 the RGB layouts, 3 MONOCHROME1, 4 MONOCHROME2 or palette colour, 0 unknown.
  int colourLayout = 0;
  bool ybr = false;  // YBR_FULL, YBR_RCT, YBR_ICT or YBR_FULL_422 at the source
  bool overlaysInPixelData = false;
  bool paletteColour = false;
};

// What the choice of an encoding reads of one image: its slice's description and its header
// section's values.
struct SMediaImageFacts {
  bool hasSlice = false;
  SMediaImageDescription description;
  std::optional<std::wstring> photometric;  // "Photometric Interpretation"
  std::optional<std::wstring> lossyInfo;    // "LossyInfo"
  int headerBitsAllocated = 0;              // "Bits Allocated"
};

// The loaded pixels of all frames, filled by the save job.
struct SCompressionInput {
  const std::uint8_t* pixels = nullptr;
  std::uint64_t size = 0;
  std::int32_t offset = 0;
  int frameCount = 1;
  SMediaImageDescription description;
  int type = 0;
};

class IMediaCompression {
 public:
  static constexpr int kJpegBaseline = 12;  // "JPG Baseline"
  static constexpr int kJpegLossless = 13;  // "JPG Lossless"

  virtual bool CanCompress(const SMediaImageFacts* image) = 0;
  virtual bool IsLossy() const = 0;
  virtual int GetType() const = 0;
  virtual bool SetType(int type) = 0;
  virtual bool ChooseForImage(const SMediaImageFacts* image) = 0;
  virtual bool GetTransferSyntax(std::string* uid) const = 0;
  virtual bool FinishObject(CtnObject* object) = 0;
  virtual bool Compress(const SCompressionInput& input, CtnObject* object) = 0;
  virtual double GetCompressionRatio() const = 0;
  virtual ~IMediaCompression() = default;
  virtual bool EncapsulateNestedPixelData(CtnObject* object) = 0;
};

// The streaming engine's codec numbers of the compression types (the data model's mapping).
using MediaCodecNumberFunction = int (*)(int type);

class CMediaCompression : public IMediaCompression {
 public:
  explicit CMediaCompression(MediaCodecNumberFunction codecNumber);

  bool CanCompress(const SMediaImageFacts*) override { return true; }
  bool IsLossy() const override { return m_lossy; }
  int GetType() const override { return m_type; }
  bool SetType(int type) override;
  bool ChooseForImage(const SMediaImageFacts* image) override;
  bool GetTransferSyntax(std::string* uid) const override;
  // Encapsulates nested pixel data; a lossy image keeps "YBR_FULL_422" where the object has
  // (0028,0004).
  bool FinishObject(CtnObject* object) override;
  // One fragment per frame (odd lengths padded with a zero), after the empty offset table.
  bool Compress(const SCompressionInput& input, CtnObject* object) override;
  double GetCompressionRatio() const override;
  // Pixel data of defined length inside sequence items (icons) is compressed with the same
  // encoding and stored as one fragment; an item whose pixels cannot be compressed loses its
  // pixel data.
  bool EncapsulateNestedPixelData(CtnObject* object) override;

 private:
  MediaCodecNumberFunction m_codecNumber;
  int m_type = 0;
  bool m_lossy = false;
};

// Appends one encapsulated fragment to the object's pixel data.
bool DicomAddFragment(CtnObject* object, const void* bytes, std::uint32_t length);
// The number of encapsulated fragments of the object's pixel data (the offset table not
// counted); -1 when the pixel data is not encapsulated.
int DicomCountFragments(CtnObject* object);
