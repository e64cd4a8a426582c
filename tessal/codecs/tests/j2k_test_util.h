// Helpers of the JPEG 2000 tests: temporary folders, the OpenJPEG command-line tools,
// test images, calls of the buffer routines and the kit's exception.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tessal/codecs/j2k_expand.h"

namespace j2ktest {

using Bytes = std::vector<std::uint8_t>;

// A folder of its own (process id and test name), removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);

// Runs a program with arguments (each quoted), output discarded unless `output` is given.
// Returns the exit status.
int Run(const std::string& program, const std::vector<std::string>& args,
        std::string* output = nullptr);

// Samples of a test image in the memory layout of the routines: one component of
// ceil(bits / 8) bytes per sample, little-endian, or (comps 3) interleaved 8-bit RGB. The
// content is a gradient with noise over the full range of the precision.
Bytes MakeImage(int width, int height, int comps, int bits, bool is_signed, std::uint32_t seed);

// Binary PGM/PPM files (maxval 2^bits - 1, 16-bit samples big-endian) for opj_compress.
Bytes ToPnm(const Bytes& image, int width, int height, int comps, int bits);
// The body of a PGM/PPM file written by opj_decompress, in the routines' layout.
Bytes FromPnm(const Bytes& file, int* width = nullptr, int* height = nullptr);

// Calls of the routines with an argument list ("" is prepended as the program name).
int Compress(const std::vector<std::string>& args, const Bytes& input, Bytes& output,
             kdu::kdu_thread_env* env = nullptr);
int Expand(const std::vector<std::string>& args, const Bytes& input, Bytes& output,
           zorkdu::image_extent* extent = nullptr, std::size_t capacity = 64u << 20,
           kdu::kdu_thread_env* env = nullptr);
// The arguments the JPEG 2000 module passes: lossless when quality >= 1.
std::vector<std::string> ModuleCompressArgs(int width, int height, int bits, int samples,
                                            bool is_signed, double quality,
                                            std::size_t input_bytes);

// Runs `body`; returns the text of the kit's exception ("" when none was thrown) and
// what went to standard error and standard output meanwhile (line breaks made spaces).
struct KitOutcome {
  bool thrown = false;
  std::string exception;
  std::string err, out;
};
KitOutcome Catch(const std::function<void()>& body);

// Peak signal-to-noise ratio of two images of the same layout.
double Psnr(const Bytes& a, const Bytes& b, int bits);

}  // namespace j2ktest
