// Clarvex lossless coders for 8-bit planes (types 21, 23) and planar 8-bit RGB (type 29).
#pragma once

#include "tessal/codecs/generic_stl_allocator.h"
#include "tessal/codecs/tce16ll.h"

// One class serves the signed and the unsigned type, since SampleFormat looks at m_type on each
// call.
class TCe8Ll : public TCe16Ll {
 public:
  explicit TCe8Ll(ImageInfo* image);
  ~TCe8Ll() override;

 protected:
  Format SampleFormat() const override;
  bool CheckCompressArgs(const void* src, const size_t* srcBytes, const void* dst,
                         const size_t* dstBytes) override;
  bool CheckExpandArgs(const void* src, const size_t* srcBytes, const void* dst,
                       const size_t* dstBytes) override;
  void ChooseParameters(const uint8_t* src, size_t samples) override;
  bool FamilyAllowed(int family) const override;
  // Inherited by TCePlanarRgb, so neither 8-bit coder keeps a checksum.
  bool KeepsChecksum() const override { return false; }
};

class TCePlanarRgb : public TCe8Ll {
 public:
  explicit TCePlanarRgb(ImageInfo* image);
  ~TCePlanarRgb() override;

  bool PrepareCompress() override;
  bool PrepareExpand() override;
  // Tells that the block exists, not that it is large enough for the current image;
  // ReferenceUsable tests that.
  bool HasReferenceBuffer() const { return m_reference.IsAllocated(); }

 protected:
  Format SampleFormat() const override;
  bool CheckCompressArgs(const void* src, const size_t* srcBytes, const void* dst,
                         const size_t* dstBytes) override;
  bool CheckExpandArgs(const void* src, const size_t* srcBytes, const void* dst,
                       const size_t* dstBytes) override;
  void LoadValues(const uint8_t* src, size_t first, size_t count, int32_t* out) override;
  void StoreValues(uint8_t* dst, size_t first, size_t count, const int32_t* values) override;

 private:
  bool ReferenceUsable();

  // Samples in one plane. At 0 the value transfer copies bytes without forming differences.
  size_t m_planeSize = 0;
  // First plane of the image in progress, allocated in the constructor; one block serves both
  // compression and expansion.
  CGuardedBlock m_reference;
};
