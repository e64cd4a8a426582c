// The file cache's payload decompressor over received payloads: raw, gzip and JPEG 2000
// kinds, chosen by the content type or the default kind.
//
// Input: default kind (1 byte, one of kKinds), the content type (a line; empty: none), then the
// payload.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "tessal/payloads/decompress.h"

namespace {
constexpr std::uint32_t kKinds[] = {0, 1, 5, 8, 9, 10, 3};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput || size < 1) return 0;
  zorfuzz::InputReader in(data, size);
  const std::uint32_t kind = kKinds[in.Byte() % std::size(kKinds)];
  const std::wstring type = zorfuzz::WideFromBytes(in.Line());

  std::uint8_t* inData = new std::uint8_t[in.RestSize()];
  if (in.RestSize()) std::memcpy(inData, in.Rest(), in.RestSize());
  std::uint32_t inSize = static_cast<std::uint32_t>(in.RestSize());
  void* inFile = nullptr;
  void* inMapping = nullptr;
  std::uint8_t* outData = nullptr;
  std::uint32_t outSize = 0;
  void* outFile = nullptr;
  void* outMapping = nullptr;
  SDecompressRequest request;
  request.InpData = {&inData, &inSize, &inFile, &inMapping};
  request.OutData = {&outData, &outSize, &outFile, &outMapping};
  request.nBytes = inSize;
  request.pContentType = type.empty() ? nullptr : type.c_str();
  request.nDefaultKind = kind;
  CDecompress().Decompress(&request);
  if (outData && request.nResultSize <= outSize) {
    std::size_t sum = 0;
    for (std::uint32_t i = 0; i < request.nResultSize; ++i) sum += outData[i];
    zorfuzz::Consume(sum);
  }
  if (outData != inData) delete[] outData;
  delete[] inData;
  return 0;
}
