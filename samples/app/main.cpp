// make-samples OUTDIR [THREADS]: writes the synthetic sample studies into OUTDIR;
// make-samples --history OUTDIR: the history patient's studies.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "samples/samples.h"

// Exit codes are 0 on success, 1 when writing throws, and 2 for a wrong argument count.
int main(int argc, char** argv) {
  // Tested before the general count check, because --history OUTDIR also has argc 3 and would
  // otherwise be taken as an output folder with a thread count.
  if (argc == 3 && std::string(argv[1]) == "--history") {
    try {
      std::printf("make-samples: %d files in %s\n", samples::WriteHistoryPatient(argv[2]), argv[2]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "make-samples: %s\n", e.what());
      return 1;
    }
    return 0;
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make-samples OUTDIR [THREADS] | --history OUTDIR\n");
    return 2;
  }
  // strtoul gives 0 for text that is not a number, and WriteAll takes 0 as one thread per core.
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
