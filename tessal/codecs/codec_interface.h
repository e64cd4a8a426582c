// The pixel codec interface of the streaming engine: one call record (tsl::SCompDecompData)
// handed to a module's Compress or Decompress, and the common base of the codec modules.
//
// The caller zero-fills the record (value-initialisation does), owns every buffer it names and
// judges the call by hrStatus (0 success). A module clears hrStatus and pszMessage at entry and
// on failure writes a status and one of its fixed messages; the value it returns is not always
// the status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/status.h"
#include "tessal/base/zor_unknown.h"

// The structured-storage status for an output buffer that cannot hold the result.

namespace tsl {

// Byte counts of the call record.
using CodecSize = std::size_t;

// Encoding codes of SCompDecompData::nFormat.
enum ECodecFormat : std::int32_t {
  CODEC_FORMAT_RLE = 1,
  CODEC_FORMAT_RAW = 6,
  CODEC_FORMAT_J2K = 7,
  CODEC_FORMAT_CLARVEX = 12,
  CODEC_FORMAT_JPEG_BASELINE = 13,
  CODEC_FORMAT_JPEG_EXTENDED = 14,
  CODEC_FORMAT_JPEG_LOSSLESS = 15,
};

struct SCompDecompData {
  std::uint8_t** ppInput = nullptr;  // where the input buffer's address is held
  CodecSize* pInputSize = nullptr;   // input byte count
  void* pReserved1 = nullptr;
  void* pReserved2 = nullptr;
  std::uint8_t** ppOutput = nullptr;  // where the output buffer's address is held
  CodecSize* pOutputSize = nullptr;   // in: capacity; out: bytes produced
  void* pReserved3 = nullptr;
  void* pReserved4 = nullptr;
  CodecSize nCompressedSize = 0;    // set by Compress (0 on failure)
  CodecSize nDecompressedSize = 0;  // set by Decompress
  std::int32_t hrStatus = 0;        // 0 success, else -1 or E_FAIL
  const wchar_t* pszMessage = nullptr;
  float fQuality = 0.0f;     // in: JPEG 2000 quality (1.0 lossless); out: set by some decoders
  std::int32_t nFormat = 0;  // encoding of the input on entry, of the output on success
  void* pReserved5 = nullptr;
  void* pMediaType = nullptr;  // a tsl::SMediaType (CClarvexModule::Compress: an ImageInfo)
};

// {A4705928-CBF2-42B5-BCDB-1483E634EC62}
extern const IID IID_ICompressor;
// {E2C88FC1-8B5B-42CD-8444-94F508DEC486}
extern const IID IID_IDecompressor;

struct ICompressor : XUnknown {
  virtual HRESULT Compress(SCompDecompData* data) = 0;

 protected:
  ~ICompressor() = default;
};

struct IDecompressor : XUnknown {
  virtual HRESULT Decompress(SCompDecompData* data) = 0;

 protected:
  ~IDecompressor() = default;
};

}  // namespace tsl

// Base of every codec module: an engine object answering both codec interfaces.
class CCompressDecompressBase : public CZorUnknown,
                                public tsl::ICompressor,
                                public tsl::IDecompressor {
 public:
  CCompressDecompressBase(const wchar_t* name, IUnknown* outer, long* result);
  ~CCompressDecompressBase() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT Compress(tsl::SCompDecompData* data) override = 0;
  HRESULT Decompress(tsl::SCompDecompData* data) override = 0;

  // Worker threads the codecs may use: the processors of the system affinity mask less 2
  // when there are more than 2, else 1.
  static int GetNumofProcs();
};
