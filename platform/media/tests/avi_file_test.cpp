// The AVI layer's refusals and the file it leaves: formats, stream and frame order, handlers,
// a file without frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/media/avi_file.h"

namespace fs = std::filesystem;
namespace avi = plat::avi;

namespace {

// Builds a BITMAPINFOHEADER by hand: size at byte 0, width at 4, height at 8, planes at 12 and
// bits per pixel at 14. The fields left at zero include the compression, which means plain RGB.
std::vector<std::uint8_t> Header(std::int32_t width, std::int32_t height, int bits) {
  std::vector<std::uint8_t> h(40, 0);
  const auto put = [&h](std::size_t at, std::uint32_t v) {
    // The low byte goes first. A height of -2 is stored as FE FF FF FF.
    for (int i = 0; i < 4; ++i) h[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, 40);
  put(4, static_cast<std::uint32_t>(width));
  put(8, static_cast<std::uint32_t>(height));
  h[12] = 1;
  h[14] = static_cast<std::uint8_t>(bits);
  return h;
}

std::string Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(AviFile, RefusalsAndAFileWithoutFrames) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("zor_avi_layer_" + std::to_string(plat::ProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "empty.avi";
  avi::File* f = nullptr;
  // The folder "no" does not exist, and opening a file for writing does not create it.
  EXPECT_EQ(avi::OpenForWriting(plat::Utf8ToWide((dir / "no" / "x.avi").string()), &f), avi::AVIERR_FILEOPEN);
  ASSERT_EQ(avi::OpenForWriting(plat::Utf8ToWide(file.string()), &f), 0);
  avi::StreamInfo info;
  avi::Stream* s = nullptr;
  EXPECT_EQ(avi::CreateStream(f, info, &s), avi::AVIERR_BADFORMAT);  // not a video stream
  info.type = avi::kStreamTypeVideo;
  info.rate = 25;
  info.frameRight = 4;
  info.frameBottom = 2;
  ASSERT_EQ(avi::CreateStream(f, info, &s), 0);
  avi::Stream* second = nullptr;
  // A file takes one video stream; the same valid description is refused the second time.
  EXPECT_EQ(avi::CreateStream(f, info, &second), avi::AVIERR_UNSUPPORTED);
  avi::CompressOptions options;
  options.handler = avi::FourCC('X', 'V', 'I', 'D');
  avi::Stream* c = nullptr;
  EXPECT_EQ(avi::MakeCompressedStream(s, &options, &c), avi::AVIERR_NOCOMPRESSOR);
  ASSERT_EQ(avi::MakeCompressedStream(s, nullptr, &c), 0);
  EXPECT_EQ(avi::MakeCompressedStream(s, nullptr, &second), avi::AVIERR_COMPRESSOR);

  struct Case {
    std::vector<std::uint8_t> format;
    HRESULT result;
  };
  const std::vector<std::uint8_t> pixels(16, 7);
  const Case cases[] = {{Header(4, 2, 16), avi::AVIERR_BADFORMAT},
                        {Header(0, 2, 24), avi::AVIERR_BADFORMAT},
                        {Header(4, 0, 24), avi::AVIERR_BADFORMAT},
                        {Header(4, 2, 8), avi::AVIERR_BADFORMAT},  // no colour table
                        {std::vector<std::uint8_t>(12, 0), avi::AVIERR_BADFORMAT},
                        {Header(4, -2, 24), 0}};
  // The one accepted format comes last, which shows that refusals leave the stream usable. Its
  // negative height means rows stored from the top down.
  for (const Case& k : cases) EXPECT_EQ(avi::SetFormat(c, k.format.data(), k.format.size()), k.result);
  // The first frame must have index 0, so the file ends up with none.
  EXPECT_EQ(avi::Write(c, 1, pixels.data(), pixels.size(), true), avi::AVIERR_BADPARAM);  // out of order
  // Streams are released before the file, in the reverse order of their creation.
  avi::ReleaseStream(c);
  avi::ReleaseStream(s);
  ASSERT_EQ(avi::ReleaseFile(f), 0);
  const std::string bytes = Bytes(file);
  // The tag, the size and the form type take 12 bytes, and the reads below rely on them.
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 4), "AVI ");
  const std::uint32_t riff = static_cast<unsigned char>(bytes[4]) | static_cast<unsigned char>(bytes[5]) << 8 |
                             static_cast<unsigned char>(bytes[6]) << 16 |
                             static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[7])) << 24;
  // The RIFF size leaves out the tag and the size field itself, 4 bytes each.
  EXPECT_EQ(riff, bytes.size() - 8);
  // The index chunk is written even when there are no frames to list.
  EXPECT_NE(bytes.find("idx1"), std::string::npos);
  fs::remove_all(dir);
}
