// A MIP image's saved depth points ("float3d.dat") read back by CMipTriangulationData::LoadRaw
// for an image size, then reduced to depths and looked up.
//
// Input: one byte of columns, one of rows (each 1..64), then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_input.h"
#include "viewer/model/mip_triangulation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > zorfuzz::kMaxInput) return 0;
  const int columns = 1 + data[0] % 64, rows = 1 + data[1] % 64;
  // The file keeps its own name in a scratch folder of this process.
  const std::filesystem::path folder = zorfuzz::ScratchPath("mip_depth");
  std::filesystem::create_directories(folder);
  {
    std::ofstream out(folder / "float3d.dat", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 2), static_cast<std::streamsize>(size - 2));
  }
  CMipTriangulationData depth;
  if (depth.LoadRaw(folder.wstring(), columns, rows)) {
    depth.Finalize(columns, rows, S3dPlane({0, 0, 0}, {0, 0, 1}));
    float sum = 0;
    for (int c = -1; c <= columns; ++c) sum += depth.GetDepth(c, rows / 2.0);
    (void)sum;
  }
  return 0;
}
