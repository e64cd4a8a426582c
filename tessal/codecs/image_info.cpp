/*
 * Fills the bounded text fields of an image description and derives the byte sizes of a pixel and
 * a frame. The sizes come from rows, columns, bits allocated and the sample count that the
 * photometric text implies. They are computed together on request and cached, with 0 standing for
 * "not computed".
 */
#include "tessal/codecs/image_info.h"

#include <cstring>

namespace {

// Copies at most `limit` characters of `src` into `dst` (capacity `size`), always terminated.
void BoundedCopy(char* dst, size_t size, const char* src, size_t limit) {
  size_t n = 0;
  if (src != nullptr) {
    // One byte is always kept for the terminator: a limit of 66 on a 66-byte field copies at most
    // 65 characters, while 98 on a 100-byte field copies up to 98.
    const size_t max = limit < size ? limit : size - 1;
    while (n < max && src[n] != '\0') {
      dst[n] = src[n];
      ++n;
    }
  }
  dst[n] = '\0';
}

}  // namespace

// The text arrays have no default initialisers, so each is made an empty string here.
ImageInfo::ImageInfo() {
  m_transferSyntax[0] = '\0';
  m_sopClass[0] = '\0';
  m_modality[0] = '\0';
  m_bodyPart[0] = '\0';
  m_photometric[0] = '\0';
}

ImageInfo::~ImageInfo() = default;

void ImageInfo::SetTransferSyntax(const char* uid) {
  BoundedCopy(m_transferSyntax, sizeof m_transferSyntax, uid, 66);
}

void ImageInfo::SetSOPClass(const char* uid) {
  BoundedCopy(m_sopClass, sizeof m_sopClass, uid, 66);
}

void ImageInfo::SetModality(const char* modality) {
  BoundedCopy(m_modality, sizeof m_modality, modality, sizeof m_modality);
}

void ImageInfo::SetBodyPart(const char* part) {
  BoundedCopy(m_bodyPart, sizeof m_bodyPart, part, sizeof m_bodyPart);
}

void ImageInfo::SetPhotoInterpret(const char* name) {
  BoundedCopy(m_photometric, sizeof m_photometric, name, 98);
  ClearCachedSizes();
}

void ImageInfo::SetNumberOfFrames(int32_t n) {
  m_frames = n;
  ClearCachedSizes();
}

void ImageInfo::SetRows(int32_t n) {
  m_rows = n;
  ClearCachedSizes();
}

void ImageInfo::SetColumns(int32_t n) {
  m_columns = n;
  ClearCachedSizes();
}

int ImageInfo::SamplesFromPhotometric() const {
  int samples;
  switch (m_photometric[0]) {
    case '\0':
      samples = m_samplesPerPixel;
      break;
    case 'M':
    case 'P':
      samples = 1;
      break;
    case 'R':
    case 'H':
      samples = 3;
      break;
    case 'Y':
      // Length separates the Y names: YBR_FULL has 8 characters and gives 3 samples, while
      // YBR_FULL_422 has 12 and gives 2.
      samples = std::strlen(m_photometric) == 8 ? 3 : 2;
      break;
    case 'A':
    case 'C':
      samples = 4;
      break;
    default:
      samples = 1;
      break;
  }
  // An empty name with no stored sample count would give 0 and so a zero frame size; it counts as
  // 1 instead.
  return samples == 0 ? 1 : samples;
}

uint32_t ImageInfo::CalculateFrameSize() {
  // Rounds up to whole bytes: 8 bits give 1, 12 and 16 give 2.
  const int32_t bytesPerSample = (m_bitsAllocated - 1) / 8 + 1;
  const int samples = SamplesFromPhotometric();
  // Widened before multiplying, so that large dimensions do not overflow 32-bit arithmetic.
  const int64_t pixels = static_cast<int64_t>(m_rows) * m_columns;
  int64_t size = pixels * samples * bytesPerSample;
  // An odd pixel count at 2 samples gets one sample more: 3 by 3 at 8 bits is 18 + 1 = 19 bytes.
  if (samples == 2 && (pixels & 1) != 0) size += bytesPerSample;
  m_pixelSize = static_cast<uint32_t>(samples * bytesPerSample);
  m_frameSize = static_cast<uint32_t>(size);
  return m_frameSize;
}

uint32_t ImageInfo::GetFrameSize() {
  // An image with zero rows or columns has size 0 and is simply recomputed at each call.
  if (m_frameSize == 0) CalculateFrameSize();
  return m_frameSize;
}

uint32_t ImageInfo::GetPixelSize() {
  if (m_pixelSize == 0) CalculateFrameSize();
  return m_pixelSize;
}
