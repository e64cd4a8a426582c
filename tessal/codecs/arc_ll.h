// ARC lossless compressor-expanders: 12-bit (type 24) and 16-bit (type 25) samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessal/codecs/compressor_expander.h"

// The difference coder both ARC classes share.
class CArcCoder {
 public:
  explicit CArcCoder(bool wide);

  void StartCompress();
  void StartExpand();
  bool IsPrepared() const { return m_prepared; }
  // Each returns the error code it ends with (0 on success).
  int Compress(const uint8_t* src, size_t* srcBytes, uint8_t* dst, size_t* dstBytes);
  int Finish(uint8_t* dst, size_t* dstBytes);
  int Expand(const uint8_t* src, size_t* srcBytes, uint8_t* dst, size_t* dstBytes);
  float Ratio() const { return m_ratio; }

 private:
  enum Action : uint8_t { kRepeat, kAdd, kSub, kAddRaw, kSubRaw, kSet, kInvalid };
  struct Entry {
    uint8_t prefix;
    Action action;
    uint8_t width;
    uint8_t offset;
  };

  void Put(uint32_t code, int length);
  size_t FlushWords(uint8_t* dst, size_t cap, size_t w);
  void UpdateRatio();

  bool m_wide;
  bool m_prepared = false;
  bool m_firstCall = false;
  uint64_t m_inTotal = 0;
  uint64_t m_outTotal = 0;
  float m_ratio = 1.0f;
  uint64_t m_acc = 0;  // encoder bits, right-aligned
  int m_bits = 0;
  bool m_firstWordWritten = false;
  uint64_t m_window = 0;  // decoder bits, left-aligned
  int m_valid = 0;
  uint16_t m_prev = 0;
  uint8_t m_codeLength[225] = {};
  uint16_t m_code[225] = {};
  Entry m_lookup[64] = {};
};

// The compressor-expander slots both ARC classes share; they differ only in sample width,
// type and description.
class CArcLl : public MCompressorExpander {
 public:
  bool PrepareCompress() override;
  bool Compress(const void* src, size_t* srcBytes, void* dst, size_t* dstBytes) override;
  bool EndCompress(void* dst, size_t* dstBytes) override;
  bool PrepareExpand() override;
  // Decodes *dstBytes / 2 samples; *srcBytes returns the bytes left over, *dstBytes 0.
  bool Expand(const void* src, size_t* srcBytes, void* dst, size_t* dstBytes) override;
  float GetCompressionRatio() override { return m_coder.Ratio(); }
  float GetExpandRatio() override { return m_coder.Ratio(); }

 protected:
  CArcLl(ImageInfo* image, bool wide, int type, const char* description);

 private:
  CArcCoder m_coder;
};

class ARC12ll : public CArcLl {
 public:
  explicit ARC12ll(ImageInfo* image);
  ~ARC12ll() override;
};

class ARC16ll : public CArcLl {
 public:
  explicit ARC16ll(ImageInfo* image);
  ~ARC16ll() override;
};
