/*
 * Converts the media type record to and from its 35-byte stored form and answers questions about
 * its contents. Write and Read must use the same offsets, because the fields are packed without
 * padding and several start at odd positions.
 */
#include "tessal/engine/media_type.h"

#include "tessal/base/helpers.h"

namespace tsl {

namespace {

// Stores the lowest byte first whatever the host's byte order: a width of 640 becomes 80 02 00 00
// in hex.
template <typename T>
void Put(std::uint8_t* out, std::size_t at, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out[at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
}

template <typename T>
T Get(const std::uint8_t* in, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t(in[at + i]) << (8 * i);
  return static_cast<T>(v);
}

}  // namespace

void SMediaType::Write(std::uint8_t out[kSize]) const {
  Put(out, 0, kind);
  out[4] = subtype;
  Put(out, 5, static_cast<std::uint32_t>(width));
  Put(out, 9, static_cast<std::uint32_t>(height));
  Put(out, 13, colorSpace);
  out[17] = bits;
  out[18] = isSigned;
  out[19] = samples;
  out[20] = extra[0];
  out[21] = extra[1];
  out[22] = extra[2];
  Put(out, 23, resume);
  Put(out, 31, resumeExtra);
}

SMediaType SMediaType::Read(const std::uint8_t in[kSize]) {
  SMediaType t;
  t.kind = Get<std::uint32_t>(in, 0);
  t.subtype = in[4];
  t.width = static_cast<std::int32_t>(Get<std::uint32_t>(in, 5));
  t.height = static_cast<std::int32_t>(Get<std::uint32_t>(in, 9));
  t.colorSpace = Get<std::uint32_t>(in, 13);
  t.bits = in[17];
  t.isSigned = in[18];
  t.samples = in[19];
  t.extra[0] = in[20];
  t.extra[1] = in[21];
  t.extra[2] = in[22];
  t.resume = Get<std::uint64_t>(in, 23);
  t.resumeExtra = Get<std::uint32_t>(in, 31);
  return t;
}

bool SMediaType::IsZero() const {
  return *this == SMediaType();
}

bool SMediaType::HasResumeRecord() const {
  // With resume 0x01000500 the class is 5, but only byte 26 is set besides it, so the answer is
  // false unless resumeExtra is nonzero.
  if (ResumeClass() == 0) return false;
  const bool byte25 = ((resume >> 16) & 0xFF) != 0;
  const bool word27 = (resume >> 32) != 0;
  return byte25 || word27 || resumeExtra != 0;
}

std::uint64_t SMediaType::FrameSize() const {
  // Must precede the casts, which would turn a negative dimension into a huge unsigned one.
  if (width <= 0 || height <= 0) return 0;
  return GetImageByteSize(std::size_t(height), std::size_t(width), bits, samples, false);
}

}  // namespace tsl
