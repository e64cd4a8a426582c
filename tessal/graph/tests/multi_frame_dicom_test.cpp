// Frames of multi-frame objects made by DCMTK: native, RLE and JPEG lossless with and without
// an offset table, one or several fragments per frame.
#include <gtest/gtest.h>

#include "tessal/engine/file_link.h"
#include "tessal/graph/multi_frame_file.h"
#include "tessal/server/tests/parsing_test_util.h"

using namespace tsl;
using parsing_test::Bytes;

namespace {

constexpr int kRows = 64, kColumns = 48, kFrames = 4;
constexpr std::uint32_t kPixelData = 0x7FE00010;

struct Case {
  const char* name;
  // Run on the file made from the dump; an empty list leaves the pixel data native.
  std::vector<std::string> commands;
  std::uint32_t kind;  // 6 native, else encapsulated
  char codec;          // 'N' native, 'R' RLE, 'J' JPEG
  bool manyFragments = false;  // frames of several fragments
};

class MultiFrameDicomTest : public parsing_test::ParsingFixture,
                            public ::testing::WithParamInterface<Case> {};

// Opens a window on the file that covers just the pixel data value, feeds it to the parser and
// pulls frames until the end, then checks each frame by the marks its codec leaves.
TEST_P(MultiFrameDicomTest, EveryFrameComesOutWhole) {
  const Case& c = GetParam();
  const std::string path =
      MakeDicom(c.name, parsing_test::ImageDump(kRows, kColumns, kFrames, ""), c.commands);
  ASSERT_FALSE(path.empty());
  const auto elements = parsing_test::Locate(path);
  ASSERT_TRUE(elements.count(kPixelData));
  const parsing_test::SLocated& pixels = elements.at(kPixelData);
  const Bytes file = Contents(path);
  if (c.manyFragments) {
    // More than 8 fragments for 4 frames proves that the encoder really split them; otherwise
    // these cases would repeat the single-fragment ones.
    EXPECT_GT(pixels.fragments.size(), static_cast<std::size_t>(2 * kFrames));
  }

  auto* link = new CFileLink(plat::Utf8ToWide(path).c_str());
  // Takes the test's own reference, given back at the end; the value and the parser are handled
  // the same way.
  link->NonDelegatingAddRef();
  IFileZavazuor* whole = nullptr;
  ASSERT_EQ(link->GetZavazuor(&whole), S_OK);
  // The pixel data value: to the end of the file (it is the last element).
  auto* value = new CVirtualFile(whole, pixels.valueOffset, file.size() - pixels.valueOffset);
  value->NonDelegatingAddRef();
  SMediaType mt;
  // The value carries no geometry of its own, so the parser gets it here: a native frame is 48 x
  // 64 x 2 = 6144 bytes.
  mt.kind = c.kind;
  mt.width = kColumns;
  mt.height = kRows;
  mt.bits = 16;
  mt.samples = 1;
  auto* parser = new CDICOMMultiFrameFile(nullptr, mt, kFrames);
  parser->NonDelegatingAddRef();
  ASSERT_EQ(parser->AddZavazuor(nullptr, value), S_OK);

  std::vector<Bytes> frames;
  for (;;) {
    IFileZavazuor* frame = nullptr;
    std::uint32_t number = 0;
    bool last = false;
    const HRESULT hr = parser->GetNextFrame(&frame, &number, &last);
    if (hr != S_OK) {
      // S_FALSE is the only accepted end without a frame; a failure code is reported here and also
      // ends the loop.
      EXPECT_EQ(hr, S_FALSE);
      break;
    }
    Bytes bytes(static_cast<std::size_t>(frame->GetSize()));
    EXPECT_EQ(frame->ReadAt(bytes.data(), 0, static_cast<std::uint32_t>(bytes.size())), bytes.size());
    frame->Release();
    frames.push_back(std::move(bytes));
    // Frame numbers start at 1: the check follows the push, so the first frame is compared with 1.
    EXPECT_EQ(number, frames.size());
    if (last) break;
  }
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    Bytes& f = frames[i];
    // The checks below index up to the fourth byte.
    ASSERT_GE(f.size(), 4u) << i;
    if (c.codec == 'N') {
      // Native frames lie back to back, so with 6144 bytes each, frame 2 starts 12288 bytes into
      // the value.
      EXPECT_EQ(f, parsing_test::Slice(file, pixels.valueOffset + i * f.size(), f.size())) << i;
    } else if (c.codec == 'R') {
      // The RLE header opens with the segment count as a little-endian 32-bit number, here 2, 0,
      // 0, 0.
      EXPECT_EQ(f[0], 2) << i;  // two RLE segments of 16-bit samples
      EXPECT_EQ(f[1] | f[2] | f[3], 0) << i;
    } else {
      while (f.size() > 2 && f.back() == 0) f.pop_back();  // a pad byte of the last fragment
      // A whole JPEG stream starts with FF D8 and ends with FF D9, so a frame cut short or missing
      // its first fragment fails here.
      EXPECT_EQ(f[0], 0xFF) << i;
      EXPECT_EQ(f[1], 0xD8) << i;
      EXPECT_EQ(f[f.size() - 2], 0xFF) << i;
      EXPECT_EQ(f[f.size() - 1], 0xD9) << i;
    }
  }
  parser->NonDelegatingRelease();
  value->NonDelegatingRelease();
  whole->Release();
  link->NonDelegatingRelease();
}

// The option +fs 1 limits fragments to 1 kbyte, and -ot leaves the offset table empty. With both,
// neither the table nor a count of one fragment per frame tells where a frame begins.
INSTANTIATE_TEST_SUITE_P(
    Dcmtk, MultiFrameDicomTest,
    ::testing::Values(Case{"Native", {}, 6, 'N'}, Case{"Rle", {"dcmcrle"}, 1, 'R'},
                      Case{"JpegTable", {"dcmcjpeg +e1 +ot"}, 15, 'J'},
                      Case{"JpegNoTable", {"dcmcjpeg +e1 -ot"}, 15, 'J'},
                      Case{"JpegFragmentsTable", {"dcmcjpeg +e1 +fs 1 +ot"}, 15, 'J', true},
                      Case{"JpegFragmentsNoTable", {"dcmcjpeg +e1 +fs 1 -ot"}, 15, 'J', true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
