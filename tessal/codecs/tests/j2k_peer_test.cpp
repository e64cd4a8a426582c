// The JPEG 2000 routines against OpenJPEG's command-line tools.
#include <gtest/gtest.h>

#include <cstring>

#include "tessal/codecs/tests/j2k_test_util.h"

namespace {

using j2ktest::Bytes;
using j2ktest::Compress;
using j2ktest::Expand;
using j2ktest::MakeImage;
using j2ktest::ModuleCompressArgs;
using j2ktest::ReadFile;
using j2ktest::WriteFile;

// Cross-checks Compress and Expand with OpenJPEG as the independent judge. Images from MakeImage
// go out through our compressor and back through opj_decompress, or out through opj_compress and
// back through both decoders. The fixture skips its tests when the tools cannot be run, and
// OpjDecode brings the tool's output into the byte layout the routines use, so results compare
// byte for byte. These arguments are the base of each Expand call here; restricted expansions
// append their own options to a copy.
const std::vector<std::string> kExpandArgs = {"-i", "", "-o", ""};

class J2kKitPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string out;
    // The exit code of "-h" is not relied on: the tool counts as present if it could be started
    // and its help text names it. A skip in SetUp keeps the test body from running.
    if (j2ktest::Run("opj_decompress", {"-h"}, &out) == -1 ||
        out.find("opj_decompress") == std::string::npos)
      GTEST_SKIP() << "the OpenJPEG tools (libopenjp2-tools) are not installed";
  }

  // Decodes a file with opj_decompress into the routines' layout (PGM/PPM for unsigned,
  // little-endian raw for signed components, whose samples it writes masked to their
  // precision: they are sign-extended here).
  Bytes OpjDecode(const Bytes& file, const std::string& ext, bool is_signed,
                  const std::vector<std::string>& extra = {}, int bits = 16) {
    // The suffix tells the tool whether it gets a JP2 file or a bare code-stream. The file names
    // are reused, so each call overwrites the last one's files.
    const std::string in = dir_.File("peer_in" + ext);
    WriteFile(in, file);
    const std::string out = dir_.File(is_signed ? "peer_out.rawl" : "peer_out.pnm");
    std::vector<std::string> args = {"-i", in, "-o", out, "-quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(j2ktest::Run("opj_decompress", args), 0);
    Bytes bytes = ReadFile(out);
    if (!is_signed) return j2ktest::FromPnm(bytes);
    // Samples of 16 bits already fill both bytes and 8-bit ones have a single byte, so only the
    // depths between need extending.
    if (bits > 8 && bits < 16) {
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        int v = bytes[i] | (bytes[i + 1] << 8);
        // Copies the sign bit upwards. A 12-bit 0x0F9C has bit 11 set, so ORing in the bits above
        // 12 gives -100, stored as 0x9C 0xFF.
        if (v & (1 << (bits - 1))) v |= ~((1 << bits) - 1);
        bytes[i] = static_cast<std::uint8_t>(v);
        bytes[i + 1] = static_cast<std::uint8_t>(v >> 8);
      }
    }
    return bytes;
  }

  // GoogleTest builds a new fixture object for each test, so tests do not see one another's files.
  j2ktest::TempDir dir_;
};

struct Format {
  int width, height, bits, samples;
  bool is_signed;
};

// What the compression routine writes decodes with opj_decompress to the same pixels.
TEST_F(J2kKitPeer, OurLosslessFilesDecodeWithOpenJpeg) {
  // Several sizes are odd, so rows and columns do not split evenly between wavelet levels.
  const Format formats[] = {{64, 48, 8, 1, false},   {61, 37, 12, 1, false}, {40, 33, 16, 1, false},
                            {50, 30, 12, 1, true},   {32, 32, 16, 1, true},  {45, 29, 8, 3, false},
                            {300, 200, 16, 1, false}};
  for (const Format& f : formats) {
    const Bytes image = MakeImage(f.width, f.height, f.samples, f.bits, f.is_signed, 31);
    Bytes jp2;
    ASSERT_EQ(Compress(ModuleCompressArgs(f.width, f.height, f.bits, f.samples, f.is_signed, 1.0,
                                          image.size()),
                       image, jp2),
              0);
    // The depth is passed so that signed 12-bit samples are extended as MakeImage stores them; the
    // call would otherwise assume 16 bits and leave them masked.
    EXPECT_EQ(OpjDecode(jp2, ".jp2", f.is_signed, {}, f.bits), image)
        << f.width << "x" << f.height << " " << f.bits;
  }
}

// The module's arguments are visible in opj_dump: layers, wavelet, levels, colour transform.
TEST_F(J2kKitPeer, OpjDumpShowsTheCodingArguments) {
  struct Case {
    int width, height, bits, samples;
    double quality;
    // Text that must occur in the dump. Six resolutions mean five wavelet levels, and mct is 1 for
    // three components and 0 for one. Sixteen layers follow from 512 x 512 x 16, whose root 2048 /
    // 256 = 8 is added to 8.
    std::vector<std::string> expect;
  } cases[] = {
      {512, 512, 16, 1, 1.0, {"numlayers=16", "qmfbid=1", "numresolutions=6", "mct=0", "prec=16"}},
      {200, 100, 12, 1, 0.25, {"numlayers=1", "qmfbid=0", "prec=12"}},
      {64, 64, 8, 3, 1.0, {"numlayers=8", "qmfbid=1", "mct=1", "numcomps=3"}},
  };
  for (const Case& c : cases) {
    const Bytes image = MakeImage(c.width, c.height, c.samples, c.bits, false, 3);
    Bytes jp2;
    ASSERT_EQ(Compress(ModuleCompressArgs(c.width, c.height, c.bits, c.samples, false, c.quality,
                                          image.size()),
                       image, jp2),
              0);
    const std::string file = dir_.File("dump.jp2");
    WriteFile(file, jp2);
    std::string dump;
    ASSERT_EQ(j2ktest::Run("opj_dump", {"-i", file}, &dump), 0);
    for (const std::string& e : c.expect)
      EXPECT_NE(dump.find(e), std::string::npos) << e << "\n" << dump;
    if (c.quality < 1) {
      const Bytes decoded = OpjDecode(jp2, ".jp2", false);
      // Only the 200 x 100 case gets here: 40000 raw bytes times 0.25 is 10000, with 250 more for
      // what surrounds the code-stream.
      EXPECT_LE(jp2.size(), static_cast<std::size_t>(image.size() * c.quality) + 250);
      EXPECT_GT(j2ktest::Psnr(decoded, image, c.bits), 30.0);
    }
  }
}

// Code-streams opj_compress writes expand to the same pixels as opj_decompress gives.
TEST_F(J2kKitPeer, OpenJpegFilesExpandToTheSamePixels) {
  struct Case {
    const char* name;
    int width, height, bits, samples;
    bool is_signed;
    // Put after the file names. The first entry also decides below whether the result must equal
    // the source.
    std::vector<std::string> options;
    const char* ext;
  } cases[] = {
      {"8-bit", 70, 50, 8, 1, false, {}, ".j2k"},
      {"12-bit", 70, 50, 12, 1, false, {}, ".jp2"},
      {"16-bit", 65, 43, 16, 1, false, {"-n", "3"}, ".j2k"},
      {"12-bit signed", 48, 40, 12, 1, true, {}, ".j2k"},
      {"16-bit signed", 48, 40, 16, 1, true, {}, ".jp2"},
      {"rgb ycc", 60, 40, 8, 3, false, {"-mct", "1"}, ".jp2"},
      {"rgb plain", 60, 40, 8, 3, false, {"-mct", "0"}, ".j2k"},
      {"lossy", 90, 70, 12, 1, false, {"-I", "-r", "12"}, ".j2k"},
      {"lossy rgb", 90, 70, 8, 3, false, {"-I", "-r", "20,10"}, ".jp2"},
      {"layers and tiles",
       100,
       80,
       16,
       1,
       false,
       {"-r", "40,10,1", "-t", "32,32", "-p", "RPCL"},
       ".j2k"},
  };
  for (const Case& c : cases) {
    const Bytes image = MakeImage(c.width, c.height, c.samples, c.bits, c.is_signed, 41);
    std::string in;
    std::vector<std::string> args;
    if (c.is_signed) {
      in = dir_.File("src.rawl");
      WriteFile(in, image);
      // A raw file has no header, so the tool is told width, height, components, depth and sign,
      // as in "48,40,1,12,s". The component count is fixed at 1, so a signed case must have one
      // component.
      args = {"-F", std::to_string(c.width) + "," + std::to_string(c.height) + ",1," +
                        std::to_string(c.bits) + ",s"};
    } else {
      in = dir_.File(c.samples == 3 ? "src.ppm" : "src.pgm");
      WriteFile(in, j2ktest::ToPnm(image, c.width, c.height, c.samples, c.bits));
    }
    const std::string out = dir_.File(std::string("src") + c.ext);
    // Inserted at the front so that the description of a raw source, if there is one, is kept
    // behind it.
    args.insert(args.begin(), {"-i", in, "-o", out});
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(j2ktest::Run("opj_compress", args), 0) << c.name;
    const Bytes file = ReadFile(out);
    Bytes ours;
    zorkdu::image_extent extent;
    ASSERT_EQ(Expand(kExpandArgs, file, ours, &extent), 0) << c.name;
    EXPECT_EQ(extent.width, c.width);
    // Holds for lossy cases too: both decoders must reconstruct the same pixels, even where these
    // differ from the source.
    EXPECT_EQ(ours, OpjDecode(file, c.ext, c.is_signed, {}, c.bits)) << c.name;
    // These cases are lossless, so the source itself must come back. The test looks at the first
    // option only, so a new lossless case needs one of these in first place.
    if (c.options.empty() || c.options[0] == "-n" || c.options[0] == "-mct") {
      EXPECT_EQ(ours, image) << c.name;
    }
  }
}

// Reduced resolution, quality layers and regions agree with opj_decompress.
TEST_F(J2kKitPeer, RestrictedExpansionsAgreeWithOpenJpeg) {
  const int w = 97, h = 75;
  const Bytes image = MakeImage(w, h, 1, 12, false, 51);
  const std::string in = dir_.File("r.pgm");
  WriteFile(in, j2ktest::ToPnm(image, w, h, 1, 12));
  const std::string j2k = dir_.File("r.j2k");
  // Three layers at falling compression ratios, the last at 1. Dropping layers below therefore
  // really leaves data out.
  ASSERT_EQ(j2ktest::Run("opj_compress", {"-i", in, "-o", j2k, "-r", "30,8,1"}), 0);
  const Bytes file = ReadFile(j2k);
  struct Case {
    std::vector<std::string> ours, theirs;
    // Each reduction halves the size and rounds up: 97 x 75 becomes 49 x 38, then 25 x 19, then 13
    // x 10. For the region, the corners given to "-d" leave 73 - 48 = 25 columns and 56 - 18 = 38
    // rows.
    int width, height;
  } cases[] = {
      {{"-reduce", "1"}, {"-r", "1"}, 49, 38},
      {{"-reduce", "3"}, {"-r", "3"}, 13, 10},
      {{"-layers", "1"}, {"-l", "1"}, w, h},
      {{"-layers", "2", "-reduce", "2"}, {"-l", "2", "-r", "2"}, 25, 19},
      // {top, left}, {height, width}: rows 18.. of 37, columns 48.. of 25
      {{"-region", "{0.25,0.5},{0.5,0.25}"}, {"-d", "48,18,73,56"}, 25, 38},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = kExpandArgs;
    args.insert(args.end(), c.ours.begin(), c.ours.end());
    Bytes ours;
    zorkdu::image_extent extent;
    ASSERT_EQ(Expand(args, file, ours, &extent), 0) << c.ours[0];
    EXPECT_EQ(extent.width, c.width) << c.ours[0];
    EXPECT_EQ(extent.height, c.height) << c.ours[0];
    // The sizes above check the geometry; this also shows that both decoders chose the same
    // samples and the same layers.
    EXPECT_EQ(ours, OpjDecode(file, ".j2k", false, c.theirs)) << c.ours[0];
  }
}

// A prefix of a layered code-stream expands as far as its bytes go, as OpenJPEG's
// partial decoding does.
TEST_F(J2kKitPeer, TruncatedCodestreamsExpand) {
  const int w = 128, h = 128;
  const Bytes image = MakeImage(w, h, 1, 16, false, 61);
  Bytes ours_jp2;
  ASSERT_EQ(Compress(ModuleCompressArgs(w, h, 16, 1, false, 1.0, image.size()), image, ours_jp2),
            0);
  const std::string pgm = dir_.File("t.pgm"), j2k = dir_.File("t.j2k");
  WriteFile(pgm, j2ktest::ToPnm(image, w, h, 1, 16));
  // Seven layers from a ratio of 80 down to 1, so even a short prefix can hold a coarse version of
  // the image.
  ASSERT_EQ(j2ktest::Run("opj_compress", {"-i", pgm, "-o", j2k, "-r", "80,40,20,10,5,2,1"}), 0);
  const Bytes theirs = ReadFile(j2k);
  // Covers both writers and both containers: our JP2 file and a bare code-stream from the tool.
  for (const auto& [file, ext] : {std::pair{ours_jp2, ".jp2"}, std::pair{theirs, ".j2k"}}) {
    for (double part : {0.8, 0.5, 0.2}) {
      // Keeps the first part of the file, rounded down to whole bytes, with no repair of what is
      // cut off.
      const Bytes prefix(file.begin(),
                         file.begin() + static_cast<std::ptrdiff_t>(file.size() * part));
      Bytes ours;
      ASSERT_EQ(Expand(kExpandArgs, prefix, ours), 0) << ext << part;
      // The output has the full size however little was read, since missing data lowers quality
      // and not dimensions.
      ASSERT_EQ(ours.size(), image.size());
      // Without "-allow-partial" the tool may reject a cut file, and there would be nothing to
      // compare with.
      EXPECT_EQ(ours, OpjDecode(prefix, ext, false, {"-allow-partial"})) << ext << part;
      // Guards against both decoders agreeing on a useless picture, even from a fifth of the file.
      EXPECT_GT(j2ktest::Psnr(ours, image, 16), 20.0) << ext << part;
    }
  }
}

}  // namespace
