// One 300-frame image written as a DICOM file from its header and the viewer's frames,
// beside the outside converter rewriting the same object alone (dcmconv +te +F).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "viewer/dicom/image_dicom_writer.h"

namespace fs = std::filesystem;

namespace {

// Times writing a 300-frame, 256 x 256, 16-bit image as a DICOM file, beside dcmconv rewriting the
// same object. The fixture turns a text dump into a header file with dump2dcm, fills the pixel
// buffer and writes the reference file with the very function being measured, and aborts if either
// step fails. Both benchmarks share it through Fixture(), and the reference is the converter's
// input. Its directory is removed at exit.
struct SFixture {
  SFixture() {
    dir = fs::temp_directory_path() / ("zor-image-save-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The unnamed stream closes at the end of this statement, so the dump is complete on disk
    // before dump2dcm reads it.
    std::ofstream(dir / "h.txt") << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]\n"
                                    "(0008,0018) UI [1.2.826.0.1.3680043.2.1125.7.300]\n"
                                    "(0008,0060) CS [CT]\n"
                                    "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n"
                                    "(0028,0008) IS [300]\n(0028,0010) US 256\n(0028,0011) US 256\n"
                                    "(0028,0100) US 16\n(0028,0101) US 12\n(0028,0102) US 11\n"
                                    "(0028,0103) US 0\n(7fe0,0010) OW 0000\n";
    header = (dir / "h.dhr").string();
    const std::string made = "dump2dcm " + (dir / "h.txt").string() + " " + header + " 2>/dev/null";
    if (std::system(made.c_str()) != 0) std::abort();
    pixels.bitsPerPixel = 16;
    // The size, 39321600 bytes, has to agree with the rows, columns, bits and frame count in the
    // dump above.
    pixels.bytes.resize(256u * 256u * 2u * 300u);
    for (std::size_t i = 0; i < pixels.bytes.size(); ++i)
      pixels.bytes[i] = static_cast<std::uint8_t>(i * 31 >> 3);
    // A byte pattern is kept modulo 256: at i = 100, 3100 >> 3 is 387, stored as 131.
    reference = (dir / "reference.dcm").string();
    std::wstring error;
    if (!WriteImageDicomFile(fs::path(header).wstring(), {}, pixels, false,
                             fs::path(reference).wstring(), &error))
      std::abort();
  }
  ~SFixture() { fs::remove_all(dir); }
  fs::path dir;
  std::string header, reference;
  SImageDicomPixels pixels;
};

SFixture& Fixture() {
  static SFixture f;
  return f;
}

void BM_WriteImageDicomFile300Frames(benchmark::State& state) {
  SFixture& f = Fixture();
  const std::wstring out = (f.dir / "out").wstring();
  for (auto _ : state) {
    std::wstring error;
    benchmark::DoNotOptimize(
        WriteImageDicomFile(fs::path(f.header).wstring(), {}, f.pixels, false, out, &error));
  }
  // Counts pixel bytes alone, as the converter's benchmark does, so the two rates compare
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.pixels.bytes.size()));
}
BENCHMARK(BM_WriteImageDicomFile300Frames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DcmconvSameObject(benchmark::State& state) {
  SFixture& f = Fixture();
  // The option +te asks for explicit little-endian output, and +F for a file with its meta header.
  const std::string command =
      "dcmconv +te +F " + f.reference + " " + (f.dir / "conv.dcm").string() + " 2>/dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.pixels.bytes.size()));
}
// The converter is a child process, so wall time is what shows its cost.
BENCHMARK(BM_DcmconvSameObject)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
