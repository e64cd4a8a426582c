// make-samples OUTDIR [THREADS]: writes the synthetic sample studies into OUTDIR.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "samples/samples.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make-samples OUTDIR [THREADS]\n");
    return 2;
  }
  const unsigned threads =
      argc == 3 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 0;
  const auto start = std::chrono::steady_clock::now();
  try {
    const int files = samples::WriteAll(argv[1], threads);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    std::printf("make-samples: %d files in %s (%lld ms)\n", files, argv[1],
                static_cast<long long>(ms));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-samples: %s\n", e.what());
    return 1;
  }
  return 0;
}
