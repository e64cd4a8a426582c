// The median, minimum and maximum filters against ImageMagick's "-statistic" on 8-bit frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "viewer/imaging/image_filters.h"

namespace fs = std::filesystem;

namespace {

// Returns the first path that exists; an empty string makes the test skip itself.
std::string FindConvert() {
  for (const char* path : {"/usr/bin/convert", "/usr/bin/magick"}) {
    if (fs::exists(path)) return path;
  }
  return std::string();
}

void WritePgm(const fs::path& path, int w, int h, const std::vector<std::uint8_t>& pixels) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << w << " " << h << "\n255\n";
  out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
}

// Gives an empty vector when the header differs from the expected size and depth or when pixels
// are missing, so the caller has a single failure to check.
std::vector<std::uint8_t> ReadPgm(const fs::path& path, int w, int h) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int rw = 0, rh = 0, maxval = 0;
  in >> magic >> rw >> rh >> maxval;
  // Exactly one whitespace byte separates the header from the pixels. Left in the stream, it would
  // shift the whole image by one sample.
  in.get();
  if (magic != "P5" || rw != w || rh != h || maxval != 255) return {};
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h);
  in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  return in ? pixels : std::vector<std::uint8_t>();
}

TEST(ImageFiltersPeerTest, StatisticsMatchImageMagickInTheInterior) {
  const std::string convert = FindConvert();
  if (convert.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  const int w = 61, h = 47;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h);
  std::mt19937 gen(11);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(gen() & 0xff);
  // The process id keeps runs at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("zor_filters_peer_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path in = dir / "in.pgm";
  WritePgm(in, w, h, pixels);
  SSlicePixelInfo info;
  info.columns = w;
  info.rows = h;
  info.bytesPerSample = 1;
  info.isUnsigned = 1;
  info.minValue = 0;
  info.maxValue = 255;
  struct Case {
    const char* statistic;
    int code;
    int size;
  };
  for (const Case& c : {Case{"Median", 3, 3}, Case{"Median", 3, 5}, Case{"Minimum", 6, 3},
                        Case{"Maximum", 7, 3}, Case{"Minimum", 6, 5}, Case{"Maximum", 7, 7}}) {
    const std::string label = std::string(c.statistic) + " " + std::to_string(c.size);
    const fs::path out = dir / (std::string(c.statistic) + std::to_string(c.size) + ".pgm");
    std::ostringstream command;
    // Streaming an fs::path writes it in quotes, so a temporary directory with spaces still
    // reaches the shell as one argument. The 8-bit depth gives the maximum of 255 that ReadPgm
    // insists on.
    command << convert << " " << in << " -statistic " << c.statistic << " " << c.size << "x"
            << c.size << " -depth 8 " << out;
    ASSERT_EQ(std::system(command.str().c_str()), 0) << command.str();
    const std::vector<std::uint8_t> want = ReadPgm(out, w, h);
    ASSERT_FALSE(want.empty()) << label;
    auto filter = CreateFilter(c.code);
    ASSERT_TRUE(filter->ParseParameters(std::to_wstring(c.size)));
    // Apply() works in place, so each case starts from a fresh copy of the source; the stride
    // equals w because a sample is one byte.
    std::vector<std::uint8_t> got = pixels;
    filter->Apply(got.data(), w, info);
    int failures = 0;
    // Only samples whose whole mask lies inside the frame are compared, which for size 5 leaves
    // out two rows and columns on each side.
    const int m = c.size / 2;
    for (int y = m; y < h - m; ++y)
      for (int x = m; x < w - m; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * w + x;
        // The counter goes up only on a mismatch, and just the first three are printed; the total
        // is checked after the loops.
        if (got[i] != want[i] && ++failures <= 3) {
          ADD_FAILURE() << label << " at (" << x << ", " << y << "): " << int(got[i])
                        << " instead of " << int(want[i]);
        }
      }
    EXPECT_EQ(failures, 0) << label;
  }
  fs::remove_all(dir);
}

}  // namespace
