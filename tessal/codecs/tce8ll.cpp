/*
 * Fits the 16-bit coder to 8-bit samples, held as one plane or as three RGB planes, by overriding
 * its hooks for format, argument checks, parameters and value transfer. For RGB the first plane is
 * coded as it is and the other two as differences from it. Both directions therefore keep the
 * first plane in m_reference as it passes through, and samples must come in stream order. The
 * prepare calls measure the plane before that buffer is used.
 */
#include "tessal/codecs/tce8ll.h"

#include "tessal/codecs/clarvex_coder.h"
#include "tessal/codecs/image_info.h"

namespace {

// The first match wins, so a width on a limit gets the shorter block: 1024 columns give 64, 512
// give 32, 200 give 24 and 128 give 20.
int BlockLengthFor8(int columns) {
  if (columns > 1500) return 96;
  if (columns > 1024) return 80;
  if (columns > 640) return 64;
  if (columns > 512) return 48;
  if (columns > 256) return 32;
  if (columns <= 128) return 20;
  return 24;
}

bool Aligned4(const void* p) {
  return (reinterpret_cast<uintptr_t>(p) & 3) == 0;
}

}  // namespace

// ---- TCe8Ll ----

TCe8Ll::TCe8Ll(ImageInfo* image) : TCe16Ll(image) {
  m_type = kCe8Unsigned;
  m_description = "8 bit lossless:  Adaptive, tables 0, 10, 1, 2, 3";
  m_nominalRatio = 1.8f;
}

TCe8Ll::~TCe8Ll() = default;

TCe16Ll::Format TCe8Ll::SampleFormat() const {
  if (m_type == kCe8Unsigned) return Format::kU8;
  if (m_type == kCe8Signed) return Format::kS8;
  return Format::kNone;
}

bool TCe8Ll::CheckCompressArgs(const void* src, const size_t* srcBytes, const void* dst,
                               const size_t* dstBytes) {
  if (m_image == nullptr)
    m_error = kCeNullParameter;
  else if (src == nullptr)
    m_error = kCeBadSourcePointer;
  else if (srcBytes == nullptr || *srcBytes == 0)
    m_error = kCeBadSourceSize;
  else if (dst == nullptr || !Aligned4(dst))
    m_error = kCeBadDestinationPointer;
  else if (dstBytes == nullptr || *dstBytes <= 3)
    m_error = kCeResultTooLarge;
  else if ((*dstBytes & 3) != 0)
    m_error = kCeBadDestinationSize;
  else
    return true;
  return false;
}

bool TCe8Ll::CheckExpandArgs(const void* src, const size_t* srcBytes, const void* dst,
                             const size_t* dstBytes) {
  // No image is needed here, unlike for compression. A call that starts a stream must bring 8
  // bytes; a later one may bring a single byte.
  if (src == nullptr)
    m_error = kCeBadSourcePointer;
  else if (srcBytes == nullptr || *srcBytes == 0 || (m_dec.headerExpected && *srcBytes < 8))
    m_error = kCeBadSourceSize;
  else if (dst == nullptr)
    m_error = kCeBadDestinationPointer;
  else if (dstBytes == nullptr || *dstBytes == 0)
    m_error = kCeBadDestinationSize;
  else
    return true;
  return false;
}

void TCe8Ll::ChooseParameters(const uint8_t*, size_t) {
  // Selectors 0 to 3 get families 0, kFamily8, 1 and 2. m_image is read without a test, which
  // relies on CheckCompressArgs refusing a null one.
  SetStreamParameters(BlockLengthFor8(m_image->GetColumns()), 0, clarvex::kFamily8, 1, 2, 15, 1);
}

bool TCe8Ll::FamilyAllowed(int family) const {
  return (family >= 0 && family <= 3) || family == clarvex::kFamily8;
}

// ---- TCePlanarRgb ----

TCePlanarRgb::TCePlanarRgb(ImageInfo* image) : TCe8Ll(image) {
  m_type = kCePlanarRgb;
  m_description = "RGB Planar 8 bit lossless:  Adaptive, tables 0, 10, 1, 2";
  m_nominalRatio = 2.5f;
  if (image != nullptr && image->GetRows() > 0 && image->GetColumns() > 0) {
    const size_t bytes = static_cast<size_t>(image->GetRows()) * image->GetColumns() + 4;
    if (!m_reference.Allocate(bytes, GetCEAllocator()) || !m_reference.Verify()) {
      m_reference.Release();
    }
  }
}

TCePlanarRgb::~TCePlanarRgb() = default;

TCe16Ll::Format TCePlanarRgb::SampleFormat() const {
  return m_type == kCePlanarRgb ? Format::kRgb : Format::kNone;
}

// Measures the image as it is now, while the buffer keeps its size from construction: built for
// 100 x 100 it has 10004 bytes, so 100 x 101 is refused. Failure leaves m_planeSize at 0, which
// makes the argument checks try again.
bool TCePlanarRgb::ReferenceUsable() {
  m_planeSize = 0;
  if (!m_reference.IsAllocated() || m_image == nullptr) return false;
  const size_t plane = static_cast<size_t>(m_image->GetRows() > 0 ? m_image->GetRows() : 0) *
                       static_cast<size_t>(m_image->GetColumns() > 0 ? m_image->GetColumns() : 0);
  if (plane == 0 || plane + 4 > m_reference.Size()) return false;
  m_planeSize = plane;
  return true;
}

bool TCePlanarRgb::PrepareCompress() {
  if (!ReferenceUsable()) {
    m_error = kCeNoMemory;
    return false;
  }
  return TCe8Ll::PrepareCompress();
}

bool TCePlanarRgb::PrepareExpand() {
  if (!ReferenceUsable()) {
    m_error = kCeNoMemory;
    return false;
  }
  return TCe8Ll::PrepareExpand();
}

bool TCePlanarRgb::CheckCompressArgs(const void* src, const size_t* srcBytes, const void* dst,
                                     const size_t* dstBytes) {
  if (!TCe8Ll::CheckCompressArgs(src, srcBytes, dst, dstBytes)) return false;
  if (m_planeSize == 0 && !ReferenceUsable()) {
    m_error = kCeNoMemory;
    return false;
  }
  return true;
}

bool TCePlanarRgb::CheckExpandArgs(const void* src, const size_t* srcBytes, const void* dst,
                                   const size_t* dstBytes) {
  if (!TCe8Ll::CheckExpandArgs(src, srcBytes, dst, dstBytes)) return false;
  if (m_planeSize == 0 && !ReferenceUsable()) {
    m_error = kCeNoMemory;
    return false;
  }
  return true;
}

// Adding m_enc.samples lets a call start in the middle of a plane, and the modulo begins a new
// first plane after a whole image. With planes of 4 samples, position 5 is compared with ref[1]:
// byte 90 against 100 gives -10, which is not reduced to 8 bits.
void TCePlanarRgb::LoadValues(const uint8_t* src, size_t first, size_t count, int32_t* out) {
  uint8_t* ref = m_reference.Data();
  const size_t image = 3 * m_planeSize;
  if (ref == nullptr || image == 0) {
    for (size_t i = 0; i < count; ++i) out[i] = src[first + i];
    return;
  }
  size_t pos = (m_enc.samples + first) % image;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = src[first + i];
    if (pos < m_planeSize) {
      ref[pos] = b;
      out[i] = b;
    } else {
      out[i] = static_cast<int32_t>(b) - ref[pos % m_planeSize];
    }
    if (++pos == image) pos = 0;
  }
}

// Inverse of LoadValues. Here first only locates the plane and is not added to dst, whereas
// LoadValues indexes src with it.
void TCePlanarRgb::StoreValues(uint8_t* dst, size_t first, size_t count, const int32_t* values) {
  uint8_t* ref = m_reference.Data();
  const size_t image = 3 * m_planeSize;
  if (ref == nullptr || image == 0) {
    for (size_t i = 0; i < count; ++i) dst[i] = static_cast<uint8_t>(values[i]);
    return;
  }
  size_t pos = first % image;
  for (size_t i = 0; i < count; ++i) {
    if (pos < m_planeSize) {
      const auto b = static_cast<uint8_t>(values[i]);
      ref[pos] = b;
      dst[i] = b;
    } else {
      // A reference of 100 and a value of -10 give back 90; the cast wraps sums outside the byte
      // range.
      dst[i] = static_cast<uint8_t>(ref[pos % m_planeSize] + values[i]);
    }
    if (++pos == image) pos = 0;
  }
}
