// Expansion of a JP2 file or raw JPEG 2000 code-stream held in memory into a raw image in
// memory, driven by a kit argument list.
#pragma once

#include <cstdint>

#include "tessal/codecs/j2k_kit.h"

namespace zorkdu {

// Width and height of a decoded image.
struct image_extent {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// argv[0] is ignored; "-i" (required) and "-o" with empty names select the memory input
// and one memory output; the other options restrict or shape the decoding. The decoded
// image (one component of 1 or 2 bytes per sample, little-endian, or three interleaved
// 8-bit components) is copied into `output`; a decoded image larger than
// `output_capacity` is the kit error "The decoded image needs ...", nothing is copied.
// `decoded_bytes` (set to 0 first) receives its size, `extent` (when given) its width and
// height when all components have the same size (else 0, 0). `env` lends worker threads.
//
// Returns 0 on success and 1 for a JP2 file whose JP2 reader cannot be opened; every kit
// error throws kdu::kdu_error_text.
int buffer_expand(int argc, const char* const argv[], const kdu::kdu_byte* input,
                  kdu::kdu_uint32 input_size, kdu::kdu_byte* output,
                  kdu::kdu_uint32 output_capacity, kdu::kdu_uint32* decoded_bytes,
                  kdu::kdu_thread_env* env, int unused, image_extent* extent);

}  // namespace zorkdu
