// The codec family: engine objects that encode or decode one whole image held in memory, one
// class per encoding code, made by the codec creator. Buffers a codec allocates are new[]
// arrays that the caller frees with delete[], also after a failed call.
#pragma once

#include <cstdint>

#include "tessal/base/zor_unknown.h"

namespace tsl {

struct SMediaType;

// The image description record: 32 words supplied whole by the caller. Read: 0 rows,
// 1 columns, 5 bits allocated, 6 bits stored, 7 (low byte) 0 for the full Clarvex image,
// 17 colour flags in its first two bytes (3 samples when either is set), 19 nonzero when the
// byte-order codec requires 16 bits allocated.
struct SImageDescription {
  std::uint32_t words[32] = {};
};

// {0ECB1860-6E8B-4FE5-91E4-8508CA8EE9BB}
extern const IID IID_ICodec;
// {C6EACB99-4110-40AE-AE21-1ECE3E0EC517}
extern const IID IID_ITest;
// {FB19DD02-8E65-4627-86F2-B63A7455E748}
extern const IID IID_ICodecCreator;

struct ICodec : XUnknown {
  // (input buffer, input count, record, output buffer, output count: in capacity where the
  // codec says so, out bytes produced).
  virtual HRESULT Encode(std::uint8_t** input, std::uint64_t count, SImageDescription record,
                         std::uint8_t** output, std::uint64_t* outputCount) = 0;
  virtual HRESULT Decode(std::uint8_t** input, std::uint64_t count, SImageDescription record,
                         std::uint8_t** output, std::uint64_t* outputCount) = 0;

 protected:
  ~ICodec() = default;
};

struct ITest : XUnknown {
  // Runs TestCodec with the output path made from the input path by replacing every ".raw"
  // with "_Compressed.jpg"; S_OK when it returned 0.
  virtual HRESULT TestFile(const wchar_t* inputPath, const SMediaType* media) = 0;
  virtual HRESULT TestCodec(const wchar_t* inputPath, const wchar_t* outputPath,
                            const SMediaType* media) = 0;

 protected:
  ~ITest() = default;
};

struct ICodecCreator : XUnknown {
  // Codes 1, 6, 7, 12, 13, 14, 15; any other code gives E_FAIL and leaves *out unchanged.
  virtual HRESULT CreateCodec(std::int32_t code, ICodec** out) = 0;

 protected:
  ~ICodecCreator() = default;
};

class CCodec : public CZorUnknown, public ICodec, public ITest {
 public:
  CCodec(const wchar_t* name, IUnknown* outer, long* result);
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  HRESULT TestFile(const wchar_t* inputPath, const SMediaType* media) override;

  // Samples per pixel the record describes.
  static int Samples(const SImageDescription& record);
};

#define TSL_DECLARE_CODEC(Name)                                                           \
  class Name : public CCodec {                                                            \
   public:                                                                                \
    explicit Name(IUnknown* outer = nullptr, long* result = nullptr);                     \
    HRESULT Encode(std::uint8_t** input, std::uint64_t count, SImageDescription record,   \
                   std::uint8_t** output, std::uint64_t* outputCount) override;           \
    HRESULT Decode(std::uint8_t** input, std::uint64_t count, SImageDescription record,   \
                   std::uint8_t** output, std::uint64_t* outputCount) override;           \
    HRESULT TestCodec(const wchar_t* inputPath, const wchar_t* outputPath,                \
                      const SMediaType* media) override;                                  \
  }

TSL_DECLARE_CODEC(CRLECodec);
TSL_DECLARE_CODEC(CBigEndianCodec);
TSL_DECLARE_CODEC(CJP2KCodec);
TSL_DECLARE_CODEC(CCVXCodec);
TSL_DECLARE_CODEC(CJBLCodec);
TSL_DECLARE_CODEC(CJBECodec);
TSL_DECLARE_CODEC(CJLLCodec);
#undef TSL_DECLARE_CODEC

class CCodecCreator : public CZorUnknown, public ICodecCreator {
 public:
  explicit CCodecCreator(IUnknown* outer = nullptr, long* result = nullptr);
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  HRESULT CreateCodec(std::int32_t code, ICodec** out) override;
};

// The encoding code the engine gives an object of a transfer syntax: 1, 6, 7, 12, 13, 14 or
// 15 for the syntaxes of the codecs, 5 for non-image objects ("1.2.840.10008.NIO"); any other
// syntax traces that it is not supported and gives 0.
std::int32_t EncodingForTransferSyntax(const char* uid);

}  // namespace tsl

// Supplies the codec creator's row of the class factory.
void TslRegisterCodecClasses();
