// Clarvex lossless coder for one plane of 16-bit samples (types 20 unsigned, 22 signed).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessal/codecs/compressor_expander.h"

class TCe16Ll : public MCompressorExpander {
 public:
  explicit TCe16Ll(ImageInfo* image);
  ~TCe16Ll() override;

  bool PrepareCompress() override;
  bool Compress(const void* src, size_t* srcBytes, void* dst, size_t* dstBytes) override;
  bool EndCompress(void* dst, size_t* dstBytes) override;
  bool PrepareExpand() override;
  // On return the sizes hold the source bytes not consumed and the destination bytes not filled.
  bool Expand(const void* src, size_t* srcBytes, void* dst, size_t* dstBytes) override;
  float GetCompressionRatio() override;
  float GetExpandRatio() override;

  // Clears the coder state for a new stream (header next), without a frame limit.
  void ResetCompressor();
  // Clears the expander state and its byte counters; a header is expected next.
  void ResetExpander();
  // Writes the end code, the zero word and the checksum word once.
  bool WriteTrailer(void* dst, size_t* dstBytes);

  // Parameters of the stream being coded (after its header word was written).
  int GetBlockLength() const { return m_enc.blockLength; }
  int GetFamily(int selector) const { return m_enc.families[selector & 3]; }
  uint32_t GetSelectorCount(int selector) const { return m_enc.usage[selector & 3]; }

 protected:
  enum class Format { kNone, kU16, kS16, kU8, kS8, kRgb };

  struct Encoder {
    bool headerPending = true;
    int blockLength = 0;
    uint8_t families[4] = {0, 1, 2, 3};
    int tables[2] = {0, 2};
    uint64_t acc = 0;  // pending bits, right-aligned
    int bits = 0;
    int32_t prev = 0;
    int family = 3;
    uint32_t usage[4] = {};
    uint32_t left = 0;  // samples left in the current block
    uint32_t sum = 0;
    uint64_t samples = 0;  // values coded in this stream
    uint64_t srcTotal = 0;
    uint64_t dstTotal = 0;
    uint64_t frameLimit = 0;
    uint64_t frameBytes = 0;
    bool frameComplete = false;
    bool trailerWritten = false;
  };

  struct Decoder {
    bool headerExpected = true;
    bool checksum = false;
    int blockLength = 0;
    uint8_t families[4] = {};
    uint64_t window = 0;  // left-aligned
    int valid = 0;
    uint32_t prev = 0;  // 16-bit pattern of the previous sample
    uint32_t left = 0;
    int family = 0;
    int trailer = 0;  // 0 data; 1 end code; 2 zero word; 3 checksum word
    uint32_t sum = 0;
    uint32_t storedSum = 0;
    uint64_t samples = 0;  // values produced in this frame
    uint64_t produced = 0;
    uint64_t consumed = 0;
  };

  enum class Stop { kOutputFull, kNeedInput, kFrameEnd, kBadStream };

  struct DecodeMode {
    bool predictive;
    int escapeBits;
    bool signedSum;
  };

  using LoadFn = void (*)(void* ctx, size_t first, size_t count, int32_t* out);

  virtual Format SampleFormat() const;
  virtual bool CheckCompressArgs(const void* src, const size_t* srcBytes, const void* dst,
                                 const size_t* dstBytes);
  virtual bool CheckExpandArgs(const void* src, const size_t* srcBytes, const void* dst,
                               const size_t* dstBytes);
  virtual void ChooseParameters(const uint8_t* src, size_t samples);
  virtual bool FamilyAllowed(int family) const { return family >= 0 && family <= 9; }
  virtual bool KeepsChecksum() const { return true; }
  virtual void LoadValues(const uint8_t* src, size_t first, size_t count, int32_t* out);
  virtual void StoreValues(uint8_t* dst, size_t first, size_t count, const int32_t* values);

  static int BytesPerSample(Format format);
  // Compress and Expand after their argument checks.
  bool CompressSamples(const uint8_t* src, size_t* srcBytes, uint8_t* dst, size_t* dstBytes);
  bool ExpandSamples(const uint8_t* src, size_t* srcBytes, uint8_t* dst, size_t* dstBytes);

  void SetStreamParameters(int blockLength, int f0, int f1, int f2, int f3, int tableA, int tableB);
  void WriteHeaderWord(uint8_t* dst) const;
  // Codes up to `n` values from `load`; returns the values consumed, adds the bytes to *written.
  size_t EncodeValues(LoadFn load, void* ctx, size_t n, uint8_t* dst, size_t cap, size_t* written,
                      bool predictive, int escapeBits);
  // Decodes up to `want` values into `out`; a call with want 0 only looks for the frame end.
  Stop DecodeValues(const uint8_t* src, size_t len, size_t* used, int32_t* out, size_t want,
                    size_t* produced, const DecodeMode& mode);

  Encoder m_enc;
  Decoder m_dec;

 private:
  static void LoadSamples(void* ctx, size_t first, size_t count, int32_t* out);
};
