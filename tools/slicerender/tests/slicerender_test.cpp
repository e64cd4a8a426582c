// The render tool against DCMTK: fixtures made with dump2dcm at test time, the linear window
// compared with dcm2pnm's for the same bounds, and with a model of the window ramp.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Tests a command-line renderer by running it as a child process and reading back the image files
// it leaves. Each test gets its own scratch directory, which the fixture creates before the body
// and deletes after it. Two tests build a DICOM file from generated samples and hand it to the
// comparison helper, which renders it with both programs and keeps the worst pixel difference. The
// other two feed headerless samples straight to the tool and check size, orientation, exit status
// or thumbnail output. The shell must be able to find dump2dcm, dcm2pnm and djpeg.
struct SPgm {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// Accepts only binary PGM with a maximum of 255, so one byte is one pixel. A file that cannot be
// opened leaves the magic empty and is rejected by the same test.
bool ReadPgm(const fs::path& path, SPgm& out) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  in >> magic >> out.width >> out.height >> maxValue;
  if (magic != "P5" || maxValue != 255) return false;
  // Formatted extraction stops right after the 255 and leaves the single whitespace byte that ends
  // the header. Without this get() that byte would become the first pixel and shift the whole
  // image by one.
  in.get();
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  in.read(reinterpret_cast<char*>(out.pixels.data()),
          static_cast<std::streamsize>(out.pixels.size()));
  // A file shorter than width * height sets the fail bit in read(), so a truncated image is
  // reported as false.
  return static_cast<bool>(in);
}

// Returns the raw std::system status, which the tests compare only with zero. Output is discarded,
// so a failing command shows up as a status and not as text.
int RunCommand(const std::string& command) {
  return std::system((command + " > /dev/null 2>&1").c_str());
}

class SliceRender : public testing::Test {
 protected:
  void SetUp() override {
    // The test name separates the tests of one run; the seed and the fixture's address make a
    // clash between runs at the same time unlikely.
    dir = fs::temp_directory_path() /
          ("slicerender_" +
           std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
           std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A one-frame MONOCHROME2 file with rescale 1/0 from 16-bit samples (little-endian).
  fs::path MakeDicom(const std::string& name, int columns, int rows, int stored, bool isSigned,
                     const std::vector<std::uint16_t>& samples) {
    // The samples go to a file of their own because the dump text names that file as the source of
    // the pixel data.
    const fs::path raw = dir / (name + ".raw");
    {
      // The inner block closes the stream, so the bytes are on disk before dump2dcm opens the
      // file. The dump below is scoped for the same reason.
      std::ofstream out(raw, std::ios::binary);
      for (std::uint16_t s : samples) {
        // Low byte first whatever the host's byte order, to match the transfer syntax in the dump:
        // 0x0FFF is written as FF 0F.
        out.put(static_cast<char>(s & 0xFF));
        out.put(static_cast<char>(s >> 8));
      }
    }
    const fs::path dump = dir / (name + ".dump");
    {
      std::ofstream out(dump);
      out << "(0002,0010) UI =LittleEndianExplicit\n"
          << "(0008,0016) UI =SecondaryCaptureImageStorage\n"
          << "(0008,0018) UI [1.2.826.0.1.3680043.2.1143.1." << rows << "." << stored << "]\n"
          << "(0008,0060) CS [OT]\n"
          << "(0028,0002) US 1\n"
          << "(0028,0004) CS [MONOCHROME2]\n"
          << "(0028,0010) US " << rows << "\n"
          << "(0028,0011) US " << columns << "\n"
          << "(0028,0100) US 16\n"
          << "(0028,0101) US " << stored << "\n"
          << "(0028,0102) US " << stored - 1 << "\n"
          << "(0028,0103) US " << (isSigned ? 1 : 0) << "\n"
          << "(0028,1052) DS [0]\n"
          << "(0028,1053) DS [1]\n"
          << "(7fe0,0010) OW =" << raw.string() << "\n";
    }
    const fs::path dcm = dir / (name + ".dcm");
    // EXPECT and not ASSERT, because ASSERT macros return without a value and this method returns
    // a path. If the conversion fails, the test goes on to Compare.
    EXPECT_EQ(RunCommand("dump2dcm -q +E " + dump.string() + " " + dcm.string()), 0);
    return dcm;
  }

  // Renders with both programs for window centre c and width w and compares them with each
  // other and with the window ramp applied to the samples (value v: 0 at or below the low
  // bound, 255 at or above the high one, (v - low) * 256 / (high - low) between).
  void Compare(const fs::path& dcm, int c, int w, const std::vector<int>& values) {
    // Both halves use integer division, so an odd width loses one: centre 1000 and width 3001 give
    // -500 to 2500, a span of 3000.
    const int low = c - w / 2;
    const int high = c + w / 2;
    const fs::path ours = dir / "ours.pgm";
    const fs::path theirs = dir / "theirs.pgm";
    const fs::path png = dir / "ours.png";
    // A failed ASSERT leaves Compare only, so the calling test still runs its next window.
    ASSERT_EQ(RunCommand(std::string(SLICERENDER) + " --dicom " + dcm.string() + " --low " +
                         std::to_string(low) + " --high " + std::to_string(high) + " --pgm " +
                         ours.string() + " --png " + png.string()),
              0);
    ASSERT_EQ(RunCommand("dcm2pnm +Ww " + std::to_string(c) + " " + std::to_string(w) + " +op " +
                         dcm.string() + " " + theirs.string()),
              0);
    // A PNG signature alone is 8 bytes, so this only asks for something after it; the PNG's pixels
    // are not compared.
    EXPECT_GT(fs::file_size(png), 8u);
    SPgm a, b;
    ASSERT_TRUE(ReadPgm(ours, a));
    ASSERT_TRUE(ReadPgm(theirs, b));
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    // With equal widths and heights both images hold the same number of pixels, so this check
    // makes index i valid in all three vectors.
    ASSERT_EQ(a.pixels.size(), values.size());
    int worstDcmtk = 0;
    int worstModel = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int v = values[i];
      // For bounds 1548 and 2548 the value 2048 gives 500 * 256 / 1000 = 128, and 2547 gives 255.
      // Truncation keeps values below the high bound from reaching 256.
      const int model = v <= low ? 0 : (v >= high ? 255 : (v - low) * 256 / (high - low));
      worstDcmtk = std::max(worstDcmtk, std::abs(a.pixels[i] - b.pixels[i]));
      worstModel = std::max(worstModel, std::abs(a.pixels[i] - model));
    }
    EXPECT_LE(worstDcmtk, 2);
    EXPECT_LE(worstModel, 1);
  }

  fs::path dir;
};

}  // namespace

TEST_F(SliceRender, UnsignedRadiographMatchesDcm2pnm) {
  const int columns = 64, rows = 48;
  std::vector<std::uint16_t> samples;
  std::vector<int> values;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      // Runs from 0 to 4095 across the first row and moves up by 37 per row, wrapping to stay
      // within 12 bits: x 63, y 1 gives 4132 % 4096 = 36.
      const int v = (x * 4095 / (columns - 1) + y * 37) % 4096;
      samples.push_back(static_cast<std::uint16_t>(v));
      values.push_back(v);
    }
  }
  const fs::path dcm = MakeDicom("radiograph", columns, rows, 12, false, samples);
  Compare(dcm, 2048, 1000, values);
  // The low bound is -500, below every sample, so even a stored 0 is on the ramp: 500 * 256 / 3000
  // = 42.
  Compare(dcm, 1000, 3001, values);
}

TEST_F(SliceRender, SignedCtMatchesDcm2pnm) {
  const int columns = 40, rows = 30;
  std::vector<std::uint16_t> samples;
  std::vector<int> values;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      // Covers -1024 to 1975, so there are samples on both sides of zero and outside both windows
      // below, -160 to 240 and -450 to 1050.
      const int v = -1024 + (x * 97 + y * 61) % 3000;
      // Keeps the two's complement bit pattern: -1024 becomes 0xFC00.
      samples.push_back(static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
      values.push_back(v);
    }
  }
  const fs::path dcm = MakeDicom("ct", columns, rows, 16, true, samples);
  Compare(dcm, 40, 400, values);
  Compare(dcm, 300, 1500, values);
}

TEST_F(SliceRender, ZoomMirrorAndArguments) {
  std::vector<std::uint16_t> samples(16 * 8);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::uint16_t>(i % 16 * 16);
  const fs::path raw = dir / "frame.raw";
  {
    std::ofstream out(raw, std::ios::binary);
    for (std::uint16_t s : samples) {
      out.put(static_cast<char>(s & 0xFF));
      out.put(static_cast<char>(s >> 8));
    }
  }
  const fs::path pgm = dir / "zoomed.pgm";
  ASSERT_EQ(RunCommand(
                std::string(SLICERENDER) + " --raw " + raw.string() +
                " --columns 16 --rows 8 --bits 12 --low 0 --high 256 --zoom 32x32 --mirror --pgm " +
                pgm.string()),
            0);
  SPgm z;
  ASSERT_TRUE(ReadPgm(pgm, z));
  // The 16x8 frame is expected to fill the 32x32 box by width and keep its proportions, hence
  // 32x16.
  EXPECT_EQ(z.width, 32);
  EXPECT_EQ(z.height, 16);
  // Mirrored: the brightest column on the left.
  EXPECT_GT(z.pixels[0], z.pixels[31]);
  // Neither the frame size nor an output file is given, and the tool has to answer with a non-zero
  // status.
  EXPECT_NE(RunCommand(std::string(SLICERENDER) + " --raw " + raw.string() + " --low 0 --high 1"),
            0);
  EXPECT_NE(RunCommand(std::string(SLICERENDER) + " --dicom /nonexistent --low 0 --high 1 --pgm x"),
            0);
}

TEST_F(SliceRender, ThumbnailModeWritesAJpegThatDjpegReads) {
  std::vector<std::uint16_t> samples(300 * 500);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::uint16_t>((i % 300) * 4000 / 300);
  const fs::path raw = dir / "frame.raw";
  {
    std::ofstream out(raw, std::ios::binary);
    for (std::uint16_t s : samples) {
      out.put(static_cast<char>(s & 0xFF));
      out.put(static_cast<char>(s >> 8));
    }
  }
  const fs::path stem = dir / "thumb";
  // The stem has no extension; the tool is expected to add .jpg, which is the name djpeg is given
  // next.
  ASSERT_EQ(RunCommand(std::string(SLICERENDER) + " --raw " + raw.string() +
                       " --columns 300 --rows 500 --bits 12 --thumbnail " + stem.string()),
            0);
  const fs::path pgm = dir / "thumb.pgm";
  ASSERT_EQ(RunCommand("djpeg -grayscale -pnm -outfile " + pgm.string() + " " + stem.string() + ".jpg"), 0);
  SPgm t;
  ASSERT_TRUE(ReadPgm(pgm, t));
  // Height is the limiting side: 500 rows shrink to 128, and 300 * 128 / 500 = 76.8 rounds to 77.
  EXPECT_EQ(t.width, 77);
  EXPECT_EQ(t.height, 128);
  // The ramp rises to the right under the automatic window.
  EXPECT_LT(t.pixels[64 * 77 + 5], t.pixels[64 * 77 + 70]);
}
