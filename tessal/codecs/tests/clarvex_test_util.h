// Helpers of the Clarvex tests: hand-built bit strings, images and whole-buffer coding.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tessal/codecs/compressor_expander.h"
#include "tessal/codecs/image_info.h"

namespace cvtest {

using Bytes = std::vector<uint8_t>;

// An MSB-first bit string written from text ("0110", spaces ignored) and numeric fields.
class Bits {
 public:
  // Characters other than 0 and 1 are dropped without any error.
  Bits& Add(const std::string& text) {
    for (char c : text) {
      if (c == '0' || c == '1') bits_.push_back(c == '1');
    }
    return *this;
  }
  // Appends the low width bits of value, highest first, so Field(5, 4) adds 0101. Bits of value
  // above width are lost, and width must not exceed 32, the size of the shifted type.
  Bits& Field(uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1) != 0);
    return *this;
  }
  Bits& Repeat(const std::string& text, int times) {
    for (int i = 0; i < times; ++i) Add(text);
    return *this;
  }
  size_t Size() const { return bits_.size(); }
  // Zero-padded to whole 32-bit words.
  Bytes Words() const {
    // Rounds up to whole words before counting bytes: 33 bits take 2 words, hence 8 bytes, and an
    // empty string takes none.
    Bytes out((bits_.size() + 31) / 32 * 4, 0);
    for (size_t i = 0; i < bits_.size(); ++i) {
      // Bit 0 becomes 0x80 of byte 0, and bit 9 becomes 0x40 of byte 1.
      if (bits_[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    return out;
  }

 private:
  std::vector<bool> bits_;
};

inline void AppendBE32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// A complete Clarvex stream: header word, the coded bits, end code, zero word and checksum.
inline Bytes ClarvexStream(const Bytes& header, Bits body, uint32_t checksum) {
  Bytes out = header;
  // The body came in by value, so the caller's bit string stays as it was. The end code has to go
  // in before Words(), whose zero padding would otherwise separate it from the coded bits.
  body.Add("1111111111111111 0");
  const Bytes words = body.Words();
  out.insert(out.end(), words.begin(), words.end());
  AppendBE32(out, 0);
  AppendBE32(out, checksum);
  return out;
}

// Keeps the low 16 bits of each value, low byte first: -2 becomes FE FF, which FromLe16 reads back
// as -2 when signed and as 65534 when unsigned.
inline Bytes Le16(const std::vector<int32_t>& values) {
  Bytes out;
  for (int32_t v : values) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

// The caller guarantees 2 * samples readable bytes at p.
inline std::vector<int32_t> FromLe16(const uint8_t* p, size_t samples, bool isSigned) {
  std::vector<int32_t> v(samples);
  for (size_t i = 0; i < samples; ++i) {
    const uint16_t raw = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    v[i] = isSigned ? static_cast<int16_t>(raw) : raw;
  }
  return v;
}

inline std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i != 0 && i % 4 == 0) s += ' ';
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

inline ImageInfo MakeImage(int rows, int cols, int bitsStored, bool isSigned,
                           const char* modality = "", int bitsAllocated = 16) {
  ImageInfo info;
  info.SetRows(rows);
  info.SetColumns(cols);
  info.SetBitsAllocated(bitsAllocated);
  info.SetBitsStored(bitsStored);
  // Places the stored bits at the bottom of the sample: 12 stored bits give high bit 11.
  info.SetHighBit(bitsStored - 1);
  info.SetPixelRepresentation(isSigned ? 1 : 0);
  info.SetSamplesPerPixel(1);
  info.SetPhotoInterpret("MONOCHROME2");
  info.SetModality(modality);
  return info;
}

// A buffer whose data start is 4-byte aligned, for codec destinations.
struct Buffer {
  // The spare word keeps data() usable even for n = 0, while size remembers the exact n asked for,
  // not the rounded capacity.
  explicit Buffer(size_t n) : words((n + 3) / 4 + 1, 0), size(n) {}
  uint8_t* data() { return reinterpret_cast<uint8_t*>(words.data()); }
  Bytes ToBytes(size_t n) const {
    const auto* p = reinterpret_cast<const uint8_t*>(words.data());
    return Bytes(p, p + n);
  }
  std::vector<uint32_t> words;
  size_t size;
};

// Whole-buffer compression: Compress once, then EndCompress.
inline bool CompressAll(MCompressorExpander& ce, const Bytes& src, Bytes* out) {
  Buffer dst(src.size() * 3 + 64);
  Buffer in(src.size());
  std::memcpy(in.data(), src.data(), src.size());
  if (!ce.PrepareCompress()) return false;
  size_t sb = src.size();
  // The capacity is cut to a multiple of four: 5 source bytes give a size of 79 and a capacity of
  // 76. After Compress, db holds the bytes written.
  size_t db = dst.size & ~size_t{3};
  if (!ce.Compress(in.data(), &sb, dst.data(), &db)) return false;
  // EndCompress gets only the room Compress left and writes directly behind its output, so db + tb
  // is the stream length. The caller's vector is assigned only after both calls succeed.
  size_t tb = (dst.size & ~size_t{3}) - db;
  if (!ce.EndCompress(dst.data() + db, &tb)) return false;
  *out = dst.ToBytes(db + tb);
  return true;
}

inline Bytes RandomSamples(size_t n, int bits, bool isSigned, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int32_t> v(n);
  // For 12 bits the range is -2048 to 2047 signed and 0 to 4095 unsigned. More than 16 bits would
  // be cut by Le16.
  const int32_t lo = isSigned ? -(1 << (bits - 1)) : 0;
  const int32_t hi = isSigned ? (1 << (bits - 1)) - 1 : (1 << bits) - 1;
  std::uniform_int_distribution<int32_t> dist(lo, hi);
  for (auto& x : v) x = dist(rng);
  return Le16(v);
}

// A CT-like slice: smooth body with noise inside an ellipse, air outside.
inline Bytes CtLike(int rows, int cols, uint32_t seed, bool isSigned) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 12.0);
  std::vector<int32_t> v(static_cast<size_t>(rows) * cols);
  const double cy = rows / 2.0, cx = cols / 2.0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const double dy = (r - cy) / (rows * 0.42), dx = (c - cx) / (cols * 0.38);
      const double d2 = dx * dx + dy * dy;
      int32_t value;
      if (d2 > 1.0) {
        // Air is 24 before the signed shift of 1024, which gives the -1000 here and matches the
        // shift applied to the body.
        value = isSigned ? -1000 : 24;
      } else {
        const double body = 1040 + 60 * std::sin(r * 0.05) * std::cos(c * 0.04) + 300 * (1 - d2);
        // Noise is drawn only inside the ellipse, so the pixel order and the ellipse size both
        // decide which pixel gets which random number.
        value = static_cast<int32_t>(body + noise(rng)) - (isSigned ? 1024 : 0);
      }
      v[static_cast<size_t>(r) * cols + c] = value;
    }
  }
  return Le16(v);
}

}  // namespace cvtest
