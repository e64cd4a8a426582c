// Compression of a raw image held in memory into a JP2 file held in memory, driven by a
// kit argument list.
#pragma once

#include <iosfwd>

#include "tessal/codecs/j2k_kit.h"

namespace zorkdu {

// argv[0] is ignored; "-i" and "-o" with empty names (or no "-i") select the memory input
// and the memory target; kit attributes ("Sdims={%d,%d}", "Sprecision=%d", "Ssigned=yes",
// "Creversible=yes", "Clayers=%d", "Creslengths=%d", ...) describe the image and its
// coding. On success *output receives a new[] byte array holding the JP2 file (the caller
// frees it with delete[]) and *output_size its length. The two streams and the flag are
// not used. `env` lends worker threads.
//
// Returns 0 on success; -1 (nothing else done) for a null or empty input or null output
// pointers, or when no image reader could be made; every kit error throws
// kdu::kdu_error_text and delivers no buffer.
int buffer_compress(int argc, const char* const argv[], const kdu::kdu_byte* input,
                    kdu::kdu_uint32 input_size, kdu::kdu_byte** output,
                    kdu::kdu_uint32* output_size, std::ostream* errors, std::ostream* warnings,
                    bool flag, kdu::kdu_thread_env* env);

// The worker threads a compression uses: `requested` is the "-num_threads" value (-1 when
// absent: the number of processors, 0 below 2), values above 3 become 3; 0 means
// single-threaded; otherwise a lent environment gives its own thread count.
int compress_thread_count(int requested, int processors, const kdu::kdu_thread_env* env);

}  // namespace zorkdu
