// Chunk streams of the progressive decoders: sample headers and payloads of code-stream
// chunks merged by the chunk decompress filter, and partial Cvx chunks assembled by the Cvx
// decompress filter. Layout: records of [length (2 bytes, little-endian)][sample bytes]; each
// record becomes one sample, given to both filters; the chunk filter merges after every
// third record.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "tessal/engine/sample_allocator.h"
#include "tessal/filters/cvx_decompress.h"
#include "tessal/filters/progressive_j2k.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  auto* allocator = new tsl::CMediaSampleAllocator;
  allocator->NonDelegatingAddRef();
  allocator->Initialize(L"", 65536, 0, nullptr, std::uint64_t{1} << 30, 1);
  auto* dumb = new tsl::CDumbJ2kDecompressFilter;
  dumb->NonDelegatingAddRef();
  auto* cvx = new tsl::CCvxDecompressFilter;
  cvx->NonDelegatingAddRef();
  for (tsl::CTwoPinFilter* f : {static_cast<tsl::CTwoPinFilter*>(dumb), static_cast<tsl::CTwoPinFilter*>(cvx)}) {
    tsl::IPin* in = nullptr;
    f->GetPin(0, tsl::PINDIR_INPUT, &in);
    if (auto* mem = dynamic_cast<tsl::IMemInputPin*>(in)) mem->NotifyAllocator(allocator, 0);
    if (in) in->Release();
  }
  zorfuzz::InputReader reader(data, size);
  int records = 0;
  while (reader.RestSize() >= 2) {
    const std::size_t n = reader.Word();
    if (n > reader.RestSize()) break;
    tsl::IMediaSample* s = nullptr;
    if (allocator->GetSample(&s, static_cast<std::uint32_t>(n > 0 ? n : 1)) != S_OK || !s) break;
    if (n) s->Write(reader.Rest(), static_cast<std::uint32_t>(n), 0, static_cast<std::uint32_t>(n));
    s->SetActualDataLength(static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) reader.Byte();
    dumb->QueueInputSample(s);
    cvx->SetInputSample(s);
    s->Release();
    if (++records % 3 == 0) dumb->MergeQueuedChunks();
  }
  dumb->MergeQueuedChunks();
  dumb->Reset();
  cvx->Reset();
  dumb->NonDelegatingRelease();
  cvx->NonDelegatingRelease();
  allocator->NonDelegatingRelease();
  return 0;
}
