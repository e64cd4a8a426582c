// A directory reply of the cache's pipe transport split into its objects.
//
// Input: the reply's bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "viewer/model/pipe_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  if (auto objects = SplitPipeDirectory(data, size)) {
    std::size_t total = 0;
    for (const auto& o : *objects) total += o.size();
    if (total > size) __builtin_trap();
  }
  return 0;
}
