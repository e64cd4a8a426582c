// Thumbnail copies: picture sizes, the encoded file decoded by djpeg against the rendered
// bitmap, the red and blue exchange, and failed writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "viewer/imaging/thumbnail_jpeg.h"

namespace fs = std::filesystem;

namespace {

// Renders synthetic frames to thumbnails, writes them as JPEG files and compares what djpeg reads
// back with the bitmap rendered from the same input. Dome makes the grey test frame, Decode turns
// a file into raw pixels, and Psnr measures how close two pictures are, since JPEG does not keep
// exact values. Tests that decode are skipped where djpeg is not found. The tests of one process
// use the same folder name, and each test that makes the folder removes it at its end.
fs::path TempDir() {
  const fs::path dir = fs::temp_directory_path() / ("zor_thumbs_" + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir;
}

// A 16-bit (12 bits stored) frame: a smooth dome, bottom-up as the slices keep it.
std::vector<std::uint8_t> Dome(int columns, int rows, SSlicePixelInfo& info) {
  // Clears whatever the caller's record held before, so only the fields set here differ from the
  // defaults.
  info = SSlicePixelInfo();
  info.rows = rows;
  info.columns = columns;
  info.SetWorkingFormat(2, 12, true);
  info.SetStoredFormat(2, 12, true);
  std::vector<std::uint8_t> plane(static_cast<std::size_t>(columns) * rows * 2);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) {
      // The peak is in the middle column but a third of the way up the rows, so a picture written
      // upside down would not match the rendered one.
      const double dx = (x - columns / 2.0) / columns, dy = (y - rows / 3.0) / rows;
      // The peak of 4000 stays below 4095, the largest value of 12 bits.
      const auto v = static_cast<std::uint16_t>(4000 * std::exp(-4 * (dx * dx + dy * dy)));
      const std::size_t i = (static_cast<std::size_t>(y) * columns + x) * 2;
      // Low byte first.
      plane[i] = static_cast<std::uint8_t>(v & 0xff);
      plane[i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
  return plane;
}

// djpeg's PNM output, or empty.
std::vector<std::uint8_t> Decode(const fs::path& jpeg, int& width, int& height, int& channels) {
  const fs::path pnm = jpeg.string() + ".pnm";
  const std::string command = "djpeg -pnm -outfile '" + pnm.string() + "' '" + jpeg.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(pnm, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> width >> height >> maxval;
  // Exactly one whitespace byte separates the header from the pixels; left unread, it would shift
  // every pixel by one byte.
  in.get();
  // P6 is the colour form of PNM; a grey picture has one channel.
  channels = magic == "P6" ? 3 : 1;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
  in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  // A file shorter than its header promises fails the read and gives an empty result.
  return in ? pixels : std::vector<std::uint8_t>();
}

// Peak signal-to-noise ratio in decibels, higher being closer. The limit of 30 used below is a
// mean squared error of about 65, or roughly 8 grey levels. b must be at least as long as a.
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * double(a[i] - b[i]);
  const double mse = sum / static_cast<double>(a.size());
  // Equal pictures have no error to divide by, so they get a fixed high value.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The program's presence also counts, in case the version call returns a non-zero code.
bool HaveDjpeg() { return std::system("djpeg -version > /dev/null 2>&1") == 0 || fs::exists("/usr/bin/djpeg"); }

TEST(ThumbnailJpegTest, PictureSizesFitTheBox) {
  struct Case {
    int columns, rows, width, height;
  };
  // The longer side becomes 128 and the other keeps the proportion: 300 x 500 gives 300 * 128 /
  // 500 = 76.8, rounded to 77. Smaller frames are enlarged, as 64 x 64 shows.
  for (const Case& c : {Case{256, 256, 128, 128}, Case{512, 256, 128, 64}, Case{300, 500, 77, 128},
                        Case{64, 64, 128, 128}}) {
    SSlicePixelInfo info;
    const auto plane = Dome(c.columns, c.rows, info);
    std::unique_ptr<CThumbnailBitmap> bitmap;
    ASSERT_EQ(RenderThumbnail(info, 128, 128, plane.data(), static_cast<int>(plane.size()), bitmap),
              ThumbnailResult::kRendered);
    EXPECT_EQ(bitmap->GetWidth(), c.width) << c.columns << "x" << c.rows;
    EXPECT_EQ(bitmap->GetHeight(), c.height) << c.columns << "x" << c.rows;
  }
}

TEST(ThumbnailJpegTest, TheFileDecodesToTheRenderedBitmap) {
  if (!HaveDjpeg()) GTEST_SKIP() << "djpeg is not installed";
  const fs::path dir = TempDir();
  SSlicePixelInfo info;
  const auto plane = Dome(300, 500, info);
  std::unique_ptr<CThumbnailBitmap> bitmap;
  ASSERT_EQ(RenderThumbnail(info, 128, 128, plane.data(), static_cast<int>(plane.size()), bitmap),
            ThumbnailResult::kRendered);
  // The automatic window spreads the centre over the grey range.
  int lo = 255, hi = 0;
  // Finds the darkest and brightest grey; a window that missed the data would leave them close
  // together.
  for (std::uint8_t v : bitmap->GetPixels()) lo = std::min<int>(lo, v), hi = std::max<int>(hi, v);
  EXPECT_GT(hi - lo, 128);
  const fs::path stem = dir / "dome";
  // The copy has to replace this file; if it stayed, djpeg could not decode it.
  std::ofstream(stem.string() + ".jpg") << "an older picture of the same name";
  // The name is passed without extension; the copy adds .jpg.
  ASSERT_TRUE(CopyToJpeg(info, 128, 128, plane.data(), static_cast<int>(plane.size()), stem.wstring()));
  int w = 0, h = 0, channels = 0;
  const auto decoded = Decode(stem.string() + ".jpg", w, h, channels);
  ASSERT_FALSE(decoded.empty());
  EXPECT_EQ(w, 77);
  EXPECT_EQ(h, 128);
  EXPECT_EQ(channels, 1);
  // Both sides hold rows of 77 bytes without padding, top row first, so they can be compared byte
  // by byte.
  EXPECT_GE(Psnr(decoded, bitmap->GetPixels()), 30.0);
  fs::remove_all(dir);
}

TEST(ThumbnailJpegTest, ColourInterpretationTwoIsEncodedWithRedAndBlueExchanged) {
  if (!HaveDjpeg()) GTEST_SKIP() << "djpeg is not installed";
  const fs::path dir = TempDir();
  const int n = 64;
  SSlicePixelInfo info;
  info.rows = info.columns = n;
  info.SetWorkingFormat(3, 8, true);
  info.SetStoredFormat(1, 8, true);
  info.isColor = 1;
  info.bufferSize = n * n * 3;
  std::vector<std::uint8_t> plane(static_cast<std::size_t>(n) * n * 3);
  for (std::size_t i = 0; i < plane.size(); i += 3) {
    // Runs from 40 to 40 + 63 * 2 = 166 across the picture, while the third byte stays 60. The two
    // channels must differ clearly, or an exchange of red and blue could not be seen.
    plane[i] = static_cast<std::uint8_t>(40 + (i / 3) % n * 2);  // first byte rises with x
    plane[i + 1] = 128;
    plane[i + 2] = 60;
  }
  for (int code : {0, 2}) {
    info.colorInterpretation = code;
    std::unique_ptr<CThumbnailBitmap> bitmap;
    ASSERT_EQ(RenderThumbnail(info, 128, 128, plane.data(), info.bufferSize, bitmap),
              ThumbnailResult::kRendered);
    const fs::path stem = dir / ("colour" + std::to_string(code));
    ASSERT_TRUE(CopyToJpeg(info, 128, 128, plane.data(), info.bufferSize, stem.wstring()));
    int w = 0, h = 0, channels = 0;
    const auto decoded = Decode(stem.string() + ".jpg", w, h, channels);
    ASSERT_EQ(channels, 3);
    std::vector<std::uint8_t> expected = bitmap->GetPixels();
    // The rendered bitmap is not exchanged itself, only the encoded file, so the expected pixels
    // are exchanged here.
    if (code == 2) SwapRedBlueRows(expected.data(), w, h, w * 3);
    EXPECT_GE(Psnr(decoded, expected), 30.0) << code;
    std::vector<std::uint8_t> other = bitmap->GetPixels();
    // The opposite case of expected: exchanged for code 0, as rendered for code 2.
    if (code != 2) SwapRedBlueRows(other.data(), w, h, w * 3);
    // Being close to the expected picture is not enough; the file must also be further from the
    // one with the wrong channel order.
    EXPECT_LT(Psnr(decoded, other), Psnr(decoded, expected)) << code;
  }
  fs::remove_all(dir);
}

TEST(ThumbnailJpegTest, EmptyFramesAndFailures) {
  const fs::path dir = TempDir();
  SSlicePixelInfo info;
  auto plane = Dome(32, 32, info);
  SSlicePixelInfo empty = info;
  empty.rows = 0;
  // A frame without rows counts as success, yet no file is written.
  EXPECT_TRUE(CopyToJpeg(empty, 128, 128, plane.data(), 0, (dir / "empty").wstring()));
  EXPECT_FALSE(fs::exists(dir / "empty.jpg"));
  // A folder that is not there: the write fails and leaves nothing.
  const fs::path missing = dir / "no such folder" / "thumb";
  EXPECT_FALSE(CopyToJpeg(info, 128, 128, plane.data(), static_cast<int>(plane.size()), missing.wstring()));
  EXPECT_FALSE(fs::exists(missing.string() + ".jpg"));
  // A buffer shorter than the frame is not read past its end.
  SSlicePixelInfo unsized = info;
  // 32 x 32 pixels of 2 bytes take 2048 bytes and only 100 are offered. The copy must refuse both
  // with a buffer size of 0 in the record and with the record as Dome left it.
  unsized.bufferSize = 0;
  EXPECT_FALSE(CopyToJpeg(unsized, 128, 128, plane.data(), 100, (dir / "short").wstring()));
  EXPECT_FALSE(CopyToJpeg(info, 128, 128, plane.data(), 100, (dir / "short").wstring()));
  EXPECT_FALSE(fs::exists(dir / "short.jpg"));
  SSlicePixelInfo deep = info;
  // 20 bits do not fit into a pixel of 2 bytes, so the format is refused before a file appears.
  deep.SetWorkingFormat(2, 20, true);
  EXPECT_FALSE(CopyToJpeg(deep, 128, 128, plane.data(), static_cast<int>(plane.size()),
                          (dir / "deep").wstring()));
  EXPECT_FALSE(fs::exists(dir / "deep.jpg"));
  fs::remove_all(dir);
}

TEST(ThumbnailJpegTest, SwapsAndFlips) {
  std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  // Only whole groups of three are exchanged; the last two of the 8 bytes stay.
  SwapRedBlue(bytes.data(), 8);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4, 7, 8}));
  std::vector<std::uint8_t> rows = {1, 2, 3, 9, 4, 5, 6, 9};
  // One pixel per row with rows 4 bytes apart: the fourth byte is padding and keeps its 9.
  SwapRedBlueRows(rows.data(), 1, 2, 4);
  EXPECT_EQ(rows, (std::vector<std::uint8_t>{3, 2, 1, 9, 6, 5, 4, 9}));
  CThumbnailBitmap bitmap(2, 3, 1);
  // The first byte of each row holds the row's number, so after the flip 0, 1, 2 must read 2, 1,
  // 0, with the middle row in place.
  for (int y = 0; y < 3; ++y) bitmap.GetStartRow(false)[y * 2] = static_cast<std::uint8_t>(y);
  bitmap.FlipRows();
  EXPECT_EQ(bitmap.GetPixels()[0], 2);
  EXPECT_EQ(bitmap.GetPixels()[2], 1);
  EXPECT_EQ(bitmap.GetPixels()[4], 0);
  // The last of 3 rows of 2 bytes starts at 2 * 2 = 4.
  EXPECT_EQ(bitmap.GetStartRow(true), bitmap.GetStartRow(false) + 4);
}

}  // namespace
