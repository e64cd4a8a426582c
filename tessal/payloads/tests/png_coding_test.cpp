#include "tessal/payloads/png_coding.h"

#include <gtest/gtest.h>

#include "payload_test_util.h"

using namespace payloadtest;

namespace {

bool Write(const std::string& path, std::uint32_t w, std::uint32_t h, int bits, int planes,
           const Bytes& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  const bool ok = WritePng(w, h, bits, planes, data.data(), f);
  std::fclose(f);
  return ok;
}

bool Read(const std::string& path, int b, int planes, Bytes& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const bool ok = ReadPng(b, planes, out.size(), out.data(), f);
  std::fclose(f);
  return ok;
}

// What pngtopnm makes of the stream: width, height and the sample bytes.
Bytes PeerBody(const TempFolder& dir, const std::string& png, int* w, int* h) {
  const std::string pnm = dir.File("peer.pnm");
  EXPECT_EQ(Shell("pngtopnm " + Q(png) + " > " + Q(pnm)), 0);
  return FromPnm(ReadFile(pnm), w, h);
}

TEST(PngCoding, FramesRoundTripAndOpenInThePeer) {
  TempFolder dir;
  struct Case {
    int w, h, bits, planes;
    int png_w, png_h;  // what the peer sees
  } cases[] = {
      {64, 48, 8, 1, 64, 48},
      {512, 512, 12, 1, 512, 1024},
      {40, 30, 16, 1, 40, 60},
      {33, 17, 24, 1, 33, 17},
      {33, 17, 24, 3, 33, 51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.planes) + " planes");
    const int b = (c.bits + 7) / 8;
    const Bytes frame = b == 3 ? MakeImage(c.w, c.h, 3, 8, 9) : MakeImage(c.w, c.h, 1, c.bits, 9);
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(c.w) * b * c.h);
    const std::string png = dir.File("f.png");
    ASSERT_TRUE(Write(png, c.w, c.h, c.bits, c.planes, frame));
    Bytes back(frame.size(), 0);
    ASSERT_TRUE(Read(png, b, c.planes, back));
    EXPECT_EQ(back, frame);

    int w = 0, h = 0;
    const Bytes peer = PeerBody(dir, png, &w, &h);
    EXPECT_EQ(w, c.png_w);
    EXPECT_EQ(h, c.png_h);
    if (b == 2) {
      // The low bytes of every row, then the high bytes.
      Bytes expect;
      for (int half = 0; half < 2; ++half)
        for (std::size_t i = static_cast<std::size_t>(half); i < frame.size(); i += 2) expect.push_back(frame[i]);
      EXPECT_EQ(peer, expect);
    } else {
      EXPECT_EQ(peer, frame);
    }
  }
}

TEST(PngCoding, RefusedLayoutsAndSizes) {
  TempFolder dir;
  const Bytes frame(64 * 64 * 4, 1);
  EXPECT_FALSE(Write(dir.File("a.png"), 64, 64, 32, 1, frame));
  EXPECT_FALSE(Write(dir.File("b.png"), 64, 64, 24, 2, frame));
  EXPECT_FALSE(Write(dir.File("c.png"), 64, 64, 0, 1, frame));
  EXPECT_FALSE(Write(dir.File("d.png"), 64, 64, 8, 0, frame));
  EXPECT_FALSE(WritePng(64, 64, 8, 1, frame.data(), nullptr));

  const Bytes twelve = MakeImage(32, 32, 1, 12, 2);
  ASSERT_TRUE(Write(dir.File("g.png"), 32, 32, 12, 1, twelve));
  Bytes small(twelve.size() - 1, 0xAB);
  EXPECT_FALSE(Read(dir.File("g.png"), 2, 1, small));
  EXPECT_EQ(small, Bytes(twelve.size() - 1, 0xAB)) << "nothing is written";
}

TEST(PngCoding, StreamsOfAnotherFormAreRefusedBeforeCopying) {
  TempFolder dir;
  // Streams whose rows are wider than the frame layout's: grey with alpha, 16-bit grey, RGB
  // where grey is expected, and an interlaced stream.
  const Bytes grey = MakeImage(20, 10, 1, 8, 4);
  WriteFile(dir.File("g.pgm"), ToPnm(grey, 20, 10, 1, 8));
  const Bytes deep = MakeImage(20, 10, 1, 16, 4);
  WriteFile(dir.File("d.pgm"), ToPnm(deep, 20, 10, 1, 16));
  const Bytes rgb = MakeImage(20, 10, 3, 8, 4);
  WriteFile(dir.File("c.ppm"), ToPnm(rgb, 20, 10, 3, 8));
  ASSERT_EQ(Shell("pnmtopng -alpha " + Q(dir.File("g.pgm")) + " " + Q(dir.File("g.pgm")) + " > " +
                Q(dir.File("alpha.png"))),
            0);
  ASSERT_EQ(Shell("pnmtopng " + Q(dir.File("d.pgm")) + " > " + Q(dir.File("deep.png"))), 0);
  ASSERT_EQ(Shell("pnmtopng -force " + Q(dir.File("c.ppm")) + " > " + Q(dir.File("rgb.png"))), 0);
  ASSERT_EQ(Shell("pnmtopng -interlace " + Q(dir.File("g.pgm")) + " > " + Q(dir.File("il.png"))), 0);
  struct Case {
    const char* file;
    int b, planes;
    std::size_t size;
  } cases[] = {
      {"alpha.png", 1, 1, 200},
      {"deep.png", 2, 1, 400},
      {"rgb.png", 3, 3, 600},
      {"rgb.png", 1, 1, 600},
      {"il.png", 1, 1, 200},
  };
  for (const Case& c : cases) {
    Bytes out(c.size, 0xCD);
    EXPECT_FALSE(Read(dir.File(c.file), c.b, c.planes, out)) << c.file;
    EXPECT_EQ(out, Bytes(c.size, 0xCD)) << c.file;
  }
  // The plain forms are accepted.
  Bytes ok(200, 0);
  ASSERT_EQ(Shell("pnmtopng -force " + Q(dir.File("g.pgm")) + " > " + Q(dir.File("plain.png"))), 0);
  EXPECT_TRUE(Read(dir.File("plain.png"), 1, 1, ok));
  EXPECT_EQ(ok, grey);
  Bytes colour(600, 0);
  EXPECT_TRUE(Read(dir.File("rgb.png"), 3, 1, colour));
  EXPECT_EQ(colour, rgb);
}

TEST(PngCoding, ConvertRawFile) {
  TempFolder dir;
  const Bytes frame = MakeImage(30, 20, 1, 12, 6);
  WriteFile(dir.File("IMG1"), frame);
  // The same path, also in another case, keeps the source and writes beside it.
  const std::wstring upper = dir.WFile("IMG1");
  ASSERT_TRUE(ConvertRawFileToPng(upper, upper, 30, 20, 12, 1));
  EXPECT_EQ(ReadFile(dir.File("IMG1")), frame);
  Bytes back(frame.size());
  ASSERT_TRUE(Read(dir.File("IMG1.png"), 2, 1, back));
  EXPECT_EQ(back, frame);
  const std::wstring lower = upper.substr(0, upper.size() - 4) + L"img1";
  ASSERT_TRUE(ConvertRawFileToPng(upper, lower, 30, 20, 12, 1));
  EXPECT_TRUE(fs::exists(dir.File("img1.png")));
  EXPECT_FALSE(fs::exists(dir.File("img1")));
  ASSERT_TRUE(ConvertRawFileToPng(upper, dir.WFile("other"), 30, 20, 12, 1));
  EXPECT_TRUE(fs::exists(dir.File("other")));

  EXPECT_FALSE(ConvertRawFileToPng(dir.WFile("missing"), dir.WFile("x.png"), 30, 20, 12, 1));
  EXPECT_FALSE(ConvertRawFileToPng(upper, dir.WFile("no/such/dir/x.png"), 30, 20, 12, 1));
  EXPECT_FALSE(ConvertRawFileToPng(upper, dir.WFile("big.png"), 300, 20, 12, 1))
      << "an input shorter than the frame";
  EXPECT_FALSE(ConvertRawFileToPng(upper, dir.WFile("refused.png"), 30, 20, 32, 1))
      << "a failed write is reported";
}

}  // namespace
