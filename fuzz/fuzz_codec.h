// The codec targets' common call: an 8-byte image description in front of the code-stream,
// then one Decompress of the module into an output buffer the description sizes.
//
// Description: columns - 1 (16 bits, low 10 used), rows - 1 (likewise), bits per sample,
// samples (bit 0: 3, else 1), signed (bit 0), media subtype.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tessal/codecs/codec_interface.h"
#include "tessal/engine/media_type.h"

namespace zorfuzz {

inline constexpr std::size_t kCodecHeader = 8;

inline tsl::SMediaType CodecMedia(InputReader& in) {
  tsl::SMediaType media;
  media.width = (in.Word() & 0x3FF) + 1;
  media.height = (in.Word() & 0x3FF) + 1;
  media.bits = in.Byte();
  media.samples = (in.Byte() & 1) ? 3 : 1;
  media.isSigned = in.Byte() & 1;
  media.subtype = in.Byte();
  media.colorSpace = media.samples == 3 ? 16 : 17;
  return media;
}

// subtypes (when given): the subtype byte picks one of these.
inline void RunDecompress(tsl::IDecompressor& module, std::int32_t format, const std::uint8_t* data,
                          std::size_t size, std::span<const std::uint8_t> subtypes = {}) {
  if (size > kMaxInput || size < kCodecHeader) return;
  InputReader in(data, size);
  tsl::SMediaType media = CodecMedia(in);
  if (!subtypes.empty()) media.subtype = subtypes[media.subtype % subtypes.size()];
  const std::size_t bytesPerSample = media.bits > 8 ? 2 : 1;
  std::vector<std::uint8_t> output(static_cast<std::size_t>(media.width) * media.height *
                                   media.samples * bytesPerSample);
  // The stream in a buffer of exactly its own size, so that any read beyond it is seen.
  std::vector<std::uint8_t> input(in.Rest(), in.Rest() + in.RestSize());
  std::uint8_t* inPtr = input.data();
  tsl::CodecSize inSize = input.size();
  std::uint8_t* outPtr = output.data();
  tsl::CodecSize outSize = output.size();
  tsl::SCompDecompData record{};
  record.ppInput = &inPtr;
  record.pInputSize = &inSize;
  record.ppOutput = &outPtr;
  record.pOutputSize = &outSize;
  record.nCompressedSize = input.size();
  record.nFormat = format;
  record.pMediaType = &media;
  module.Decompress(&record);
  if (outPtr != output.data()) delete[] outPtr;  // a buffer the module allocated
  if (record.hrStatus == 0 && outPtr == output.data() && outSize <= output.size()) {
    std::size_t sum = 0;
    for (std::size_t i = 0; i < outSize; ++i) sum += output[i];
    Consume(sum);
  }
}

}  // namespace zorfuzz
