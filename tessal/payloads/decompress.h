// The file cache's payload decompressor: turns a received image payload into the bytes the
// cache stores. Raw payloads pass through, gzip payloads are inflated, JPEG 2000 code-streams
// are expanded into pixels.
//
// Buffers travel as `std::uint8_t` arrays allocated with new[] and freed with delete[]. A
// payload held in a mapped file carries a mapping handle and is never freed here.
#pragma once

#include <cstdint>
#include <string>

// Pointers to the caller's own variables describing one buffer.
struct SDecompressData {
  std::uint8_t** pData = nullptr;
  std::uint32_t* nSize = nullptr;
  void** hFile = nullptr;
  void** hMapping = nullptr;
};

struct SDecompressRequest {
  SDecompressData InpData;
  SDecompressData OutData;
  std::uint32_t nBytes = 0;       // payload bytes received (JPEG 2000 kind)
  std::uint32_t nResultSize = 0;  // out: size of the produced data
  std::uint32_t nError = 0;       // in: 1 when the payload is already marked failed; out: 1 on failure
  std::wstring sErrorText;        // out: empty when there is none
  std::uint32_t nComplete = 0;    // out: 4 once handled by the raw or gzip kind, or rejected
  std::uint32_t nDefaultKind = 0; // in: the kind when the content type names none
  const wchar_t* pContentType = nullptr;  // in: may be null
};

class CDecompress {
 public:
  virtual ~CDecompress() = default;
  // True when the payload was handled. Kinds (image-data encoding codes): 0, 9, 10 raw; 1, 5
  // gzip; 8 JPEG 2000 code-stream; any other is refused with "Unknown input data format".
  // Every failure sets nError 1, a text and nComplete 4, leaves the input in place and
  // returns false. A JPEG 2000 expansion that fails is such a failure too (nResultSize 0;
  // the output buffer stays the caller's and may hold a partial image). A JPEG 2000 success
  // leaves nComplete 0 and the input with the caller.
  virtual bool Decompress(SDecompressRequest* request);

  // The kind a content type names ("application/raw" 0, "application/zip" and
  // "application/gz" 1, "application/zl" 3, "application/zp" 5, matched case-insensitively by
  // substring); `fallback` when it names none (0 when `failed`).
  static std::uint32_t KindOfContentType(const wchar_t* contentType, std::uint32_t fallback,
                                         bool failed);
};
