// Description of one image as the lossless compressors see it.
#pragma once

#include <cstdint>

// A plain value that can be copied whole, since its text lives in fixed arrays and it owns nothing
// through pointers. The numeric setters store what they are given without range checks. Fields are
// independent of each other: setting the photometric text, for example, leaves the stored samples
// per pixel as it was.
class ImageInfo {
 public:
  ImageInfo();
  ImageInfo(const ImageInfo&) = default;
  ImageInfo& operator=(const ImageInfo&) = default;
  virtual ~ImageInfo();

  // Points into this object, so it is valid only while the object lives and its text changes with
  // the next set call. The other text getters behave the same way.
  const char* GetTransferSyntax() const { return m_transferSyntax; }
  void SetTransferSyntax(const char* uid);
  int32_t GetNorvalePacsCompressionType() const { return m_compressionType; }
  void SetNorvalePacsCompressionType(int32_t type) { m_compressionType = type; }
  // Judged by the type code alone, not by the transfer syntax text; any nonzero code counts.
  bool IsCompressed() const { return m_compressionType != 0; }
  bool IsXferSyntaxLittleEndian() const { return m_littleEndian; }
  // A stored flag, true by default, which SetTransferSyntax does not derive or change.
  void SetXferSyntaxLittleEndian(bool on) { m_littleEndian = on; }
  bool IsValueRepresentationOW() const { return m_vrOW; }
  void SetValueRepresentationOW(bool on) { m_vrOW = on; }
  const char* GetSOPClass() const { return m_sopClass; }
  void SetSOPClass(const char* uid);
  const char* GetModality() const { return m_modality; }
  void SetModality(const char* modality);
  const char* GetBodyPart() const { return m_bodyPart; }
  void SetBodyPart(const char* part);
  // The stored count, which can differ from the one used for the sizes: that follows the
  // photometric text and takes this value only when the text is empty.
  int32_t GetSamplesPerPixel() const { return m_samplesPerPixel; }
  void SetSamplesPerPixel(int32_t n) { m_samplesPerPixel = n; }
  const char* GetPhotoInterpret() const { return m_photometric; }
  void SetPhotoInterpret(const char* name);
  int32_t GetPlanarConfiguration() const { return m_planarConfiguration; }
  void SetPlanarConfiguration(int32_t n) { m_planarConfiguration = n; }
  int32_t GetNumberOfFrames() const { return m_frames; }
  // The count does not enter the frame size, which covers a single frame, though setting it clears
  // the cached sizes too.
  void SetNumberOfFrames(int32_t n);
  int32_t GetRows() const { return m_rows; }
  void SetRows(int32_t n);
  int32_t GetColumns() const { return m_columns; }
  void SetColumns(int32_t n);
  int32_t GetBitsAllocated() const { return m_bitsAllocated; }
  // Set this before asking for a size: it leaves cached sizes alone, so a later change shows only
  // after CalculateFrameSize or a setter that clears them.
  void SetBitsAllocated(int32_t n) { m_bitsAllocated = n; }
  int32_t GetBitsStored() const { return m_bitsStored; }
  void SetBitsStored(int32_t n) { m_bitsStored = n; }
  int32_t GetHighBit() const { return m_highBit; }
  void SetHighBit(int32_t n) { m_highBit = n; }
  int32_t GetPixelRepresentation() const { return m_pixelRepresentation; }
  void SetPixelRepresentation(int32_t n) { m_pixelRepresentation = n; }
  int32_t GetLargestImagePixelValue() const { return m_largestValue; }
  void SetLargestImagePixelValue(int32_t n) { m_largestValue = n; }
  int32_t GetPixelPaddingValue() const { return m_paddingValue; }
  void SetPixelPaddingValue(int32_t n) { m_paddingValue = n; }
  bool WasImageLossyCompressed() const { return m_lossy; }
  void SetImageLossyCompressed(bool on) { m_lossy = on; }
  bool IsOverlayInPixels() const { return m_overlayInPixels; }
  void SetOverlayInPixels(bool on) { m_overlayInPixels = on; }
  float GetRescaleIntercept() const { return m_rescaleIntercept; }
  void SetRescaleIntercept(float v) { m_rescaleIntercept = v; }
  float GetRescaleSlope() const { return m_rescaleSlope; }
  void SetRescaleSlope(float v) { m_rescaleSlope = v; }

  // Bytes of one frame; computed on first use and cached until the geometry changes.
  uint32_t GetFrameSize();
  // Bytes of one pixel (all samples); cached like the frame size.
  uint32_t GetPixelSize();
  // Computes, caches and returns the frame size.
  uint32_t CalculateFrameSize();

 private:
  int SamplesFromPhotometric() const;
  // Both are cleared together because CalculateFrameSize always fills them together.
  void ClearCachedSizes() {
    m_frameSize = 0;
    m_pixelSize = 0;
  }

  // Room for the 64 characters that DICOM allows in a UID, plus the terminator.
  char m_transferSyntax[66];
  int32_t m_compressionType = 0;
  bool m_littleEndian = true;
  bool m_vrOW = true;
  char m_sopClass[66];
  char m_modality[18];
  char m_bodyPart[30];
  int32_t m_samplesPerPixel = 0;
  // Its first letter, and for Y names its length, selects the sample count used for the sizes.
  char m_photometric[100];
  int32_t m_planarConfiguration = 0;
  int32_t m_frames = 1;
  int32_t m_rows = 0;
  int32_t m_columns = 0;
  int32_t m_bitsAllocated = 0;
  int32_t m_bitsStored = 0;
  int32_t m_highBit = 0;
  int32_t m_pixelRepresentation = 0;
  int32_t m_largestValue = 0;
  int32_t m_paddingValue = 0;
  uint32_t m_frameSize = 0;
  uint32_t m_pixelSize = 0;
  bool m_lossy = false;
  bool m_overlayInPixels = false;
  // With slope 1 and intercept 0 a linear rescale leaves pixel values unchanged until real values
  // are set.
  float m_rescaleIntercept = 0.0f;
  float m_rescaleSlope = 1.0f;
};
