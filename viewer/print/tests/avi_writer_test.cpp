// The movie writer against outside readers: the RIFF walked by python3, the frames decoded by
// ffmpeg and compared with the bitmaps given; the failure paths of the writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/media/avi_file.h"
#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/window.h"
#include "viewer/print/avi_writer.h"

namespace fs = std::filesystem;
namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// Runs a command through popen and returns what it wrote to standard output. The exit status is
// dropped and a failed popen gives an empty string, so a search for something absent proves
// nothing unless another check demands text that is present.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// Gives each test an empty folder and takes ownership of the bitmaps from Frame, whose pixels also
// collect in expected for comparison with the decoded movie. The headless screen is started once
// for the whole suite.
class AviWriter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path screens = fs::temp_directory_path() / ("zor_avi_screens_" + std::to_string(plat::ProcessId()));
    fs::create_directories(screens);
    ui::testkit::StartHeadless(ui::testkit::OneScreen(800, 600), screens.string());
  }
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("zor_avi_" + std::to_string(plat::ProcessId()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder of the same name may remain from an earlier run; its
    // files would upset the checks on what exists.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // Tests hand Frame's bitmaps to the writer and forget them; they are freed here. The size
    // limit and the chooser are settings of the AVI library, not of one writer, so they are put
    // back before the next test.
    for (w::HBITMAP b : bitmaps) ui::DeleteObject(b);
    plat::avi::SetSizeLimitForTests(0);
    plat::avi::SetOptionsChooser(nullptr);
    fs::remove_all(dir);
  }
  // A bottom-up DIB section of 24 or 8 bits; pixel(x, y, frame) gives RGB (8 bits: grey).
  w::HBITMAP Frame(int width, int height, int bits, int frame) {
    // The colour table directly follows the header, as a BITMAPINFO with 256 entries needs; the
    // Windows structure declares room for one colour alone.
    struct {
      w::BITMAPINFOHEADER header;
      w::RGBQUAD colours[256];
    } info{};
    info.header.biWidth = width;
    // A positive height means bottom-up: the first row in memory is the lowest of the picture.
    info.header.biHeight = height;
    info.header.biBitCount = static_cast<w::WORD>(bits);
    info.header.biClrUsed = bits == 8 ? 256 : 0;
    // Index i maps to grey level i, so a byte stored in an 8-bit frame is also the grey value
    // expected after decoding.
    for (int i = 0; bits == 8 && i < 256; ++i)
      info.colours[i] = w::RGBQUAD{static_cast<w::BYTE>(i), static_cast<w::BYTE>(i), static_cast<w::BYTE>(i), 0};
    void* bitsOut = nullptr;
    w::HBITMAP b = ui::CreateDIBSection(nullptr, reinterpret_cast<const w::BITMAPINFO*>(&info),
                                        w::DIB_RGB_COLORS, &bitsOut, nullptr, 0);
    EXPECT_NE(b, nullptr);
    // DIB rows are padded to whole 4-byte units. 18 pixels of 24 bits are 432 bits, (432 + 31) /
    // 32 = 14 units, so 56 bytes hold 54 bytes of pixels.
    const int stride = (width * bits + 31) / 32 * 4;
    auto* p = static_cast<std::uint8_t*>(bitsOut);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // y counts from the top, so row 0 lands in the last stored row.
        std::uint8_t* px = p + (height - 1 - y) * stride + x * (bits / 8);
        // Red tells left from right and green top from bottom, so a mirrored or flipped 24-bit
        // picture fails the comparison. Red also grows by 10 and blue by 30 per frame, which
        // exposes frames out of order.
        const std::uint8_t r = static_cast<std::uint8_t>((x < width / 2 ? 200 : 40) + 10 * frame);
        const std::uint8_t g = static_cast<std::uint8_t>(y < height / 2 ? 180 : 60);
        const std::uint8_t bl = static_cast<std::uint8_t>(90 + 30 * frame);
        if (bits == 8) {
          px[0] = r;
        } else {
          // A 24-bit DIB stores blue first, while expected keeps red, green, blue as ffmpeg's
          // rgb24 does.
          px[0] = bl;
          px[1] = g;
          px[2] = r;
        }
        // Added on every call, whether or not the bitmap ends up in a movie. A test that makes a
        // bitmap for another purpose must clear expected before the frames it will compare.
        expected.push_back(r);
        expected.push_back(bits == 8 ? r : g);
        expected.push_back(bits == 8 ? r : bl);
      }
    bitmaps.push_back(b);
    return b;
  }
  // Every frame decoded by ffmpeg as RGB rows, top first.
  std::string Decoded(const fs::path& file) {
    return Shell("ffmpeg -v error -i '" + file.string() + "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  }
  fs::path dir;
  std::vector<w::HBITMAP> bitmaps;
  std::string expected;  // RGB of every frame made, top row first
};

}  // namespace

TEST_F(AviWriter, UncompressedFramesWalkAndDecodeToTheBitmapsGiven) {
  const fs::path file = dir / "movie.avi";
  SAviWriter* writer = AviWriterOpen(plat::Utf8ToWide(file.string()), 1);
  ASSERT_NE(writer, nullptr);
  // No AviWriterPrepare comes first, so the frames are stored uncompressed, as the zero handler
  // and compression checked below confirm.
  for (int f = 0; f < 3; ++f) ASSERT_EQ(AviWriterAddFrame(writer, Frame(18, 10, 24, f)), 0);
  EXPECT_FALSE(fs::exists(file)) << "written under a temporary name until closed";
  AviWriterClose(writer);
  ASSERT_TRUE(fs::exists(file));
  const std::string walk = Shell("python3 '" ZOR_PRINT_TEST_DATA "/avi_walk.py' '" + file.string() + "'");
  EXPECT_NE(walk.find("avih frames=3 width=18 height=10 streams=1"), std::string::npos) << walk;
  // The frame rate is rate divided by scale, here 15 / 1. The 1 passed to AviWriterOpen comes back
  // as the scale.
  EXPECT_NE(walk.find("strh type=vids handler=0000 scale=1 rate=15 length=3"), std::string::npos) << walk;
  EXPECT_NE(walk.find("strf size=40 bits=24 compression=0000"), std::string::npos) << walk;
  EXPECT_EQ(walk.find("FAULT"), std::string::npos) << walk;
  std::size_t chunks = 0, keys = 0;
  // at is set to each match and then moved one character on, so the next search cannot find the
  // same match again.
  for (std::size_t at = 0; (at = walk.find("frame 00db size=", at)) != std::string::npos; ++at) ++chunks;
  for (std::size_t at = 0; (at = walk.find("idx1 00db key=1", at)) != std::string::npos; ++at) ++keys;
  EXPECT_EQ(chunks, 3u);
  EXPECT_EQ(keys, 3u);
  // Nothing is lost without compression, so all 3 × 18 × 10 × 3 = 1620 bytes must agree. The width
  // of 18 leaves two padding bytes per row, which would shift the picture if they were taken for
  // pixels.
  EXPECT_EQ(Decoded(file), expected);
  EXPECT_EQ(Shell("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 '" +
                file.string() + "'"),
            "15/1\n");
}

TEST_F(AviWriter, JpegFramesAndEightBitFrames) {
  const fs::path file = dir / "jpeg.avi";
  SAviWriter* writer = AviWriterOpen(plat::Utf8ToWide(file.string()), 100);
  ASSERT_NE(writer, nullptr);
  plat::avi::CompressOptions options;
  options.type = plat::avi::kStreamTypeVideo;
  options.handler = plat::avi::kHandlerMjpg;
  options.quality = 95;
  // Prepare gets a bitmap but does not write it: the header below counts two frames, not three.
  ASSERT_EQ(AviWriterPrepare(writer, Frame(32, 16, 24, 0), &options, false, nullptr), 0);
  // Drops the pixels of the bitmap made for Prepare, which is not in the movie.
  expected.clear();
  for (int f = 0; f < 2; ++f) ASSERT_EQ(AviWriterAddFrame(writer, Frame(32, 16, 24, f)), 0);
  AviWriterClose(writer);
  const std::string walk = Shell("python3 '" ZOR_PRINT_TEST_DATA "/avi_walk.py' '" + file.string() + "'");
  // 1000 / 100 gives 10 frames a second; the 100 passed on opening is again the scale.
  EXPECT_NE(walk.find("strh type=vids handler=MJPG scale=100 rate=1000 length=2"), std::string::npos) << walk;
  EXPECT_NE(walk.find("strf size=40 bits=24 compression=MJPG"), std::string::npos) << walk;
  // AVI names a compressed video chunk 00dc and an uncompressed one 00db.
  EXPECT_NE(walk.find("frame 00dc"), std::string::npos) << walk;
  EXPECT_EQ(walk.find("FAULT"), std::string::npos) << walk;
  const std::string decoded = Decoded(file);
  // Must stop the test on a mismatch, because the loop below indexes expected by the decoded size.
  ASSERT_EQ(decoded.size(), expected.size());
  double total = 0;
  // JPEG is lossy, so the mean difference is bounded instead of asking for equality. The casts to
  // unsigned char matter where char is signed: a byte of 200 would otherwise count as -56.
  for (std::size_t i = 0; i < decoded.size(); ++i)
    total += std::abs(static_cast<int>(static_cast<unsigned char>(decoded[i])) -
                      static_cast<unsigned char>(expected[i]));
  EXPECT_LT(total / static_cast<double>(decoded.size()), 4.0) << "mean difference of JPEG frames";

  expected.clear();
  const fs::path grey = dir / "grey.avi";
  writer = AviWriterOpen(plat::Utf8ToWide(grey.string()), 1);
  ASSERT_NE(writer, nullptr);
  for (int f = 0; f < 2; ++f) ASSERT_EQ(AviWriterAddFrame(writer, Frame(12, 6, 8, f)), 0);
  AviWriterClose(writer);
  const std::string greyWalk = Shell("python3 '" ZOR_PRINT_TEST_DATA "/avi_walk.py' '" + grey.string() + "'");
  // The format is the 40-byte header plus 256 colours of 4 bytes: 40 + 1024 = 1064.
  EXPECT_NE(greyWalk.find("strf size=1064 bits=8"), std::string::npos) << greyWalk;
  EXPECT_EQ(Decoded(grey), expected);
}

TEST_F(AviWriter, FailuresStickUntilTheCloseAndLeaveNoFile) {
  // Not a DIB section: refused, the writer stays usable.
  const fs::path file = dir / "fail.avi";
  SAviWriter* writer = AviWriterOpen(plat::Utf8ToWide(file.string()), 1);
  ASSERT_NE(writer, nullptr);
  // A real handle of the wrong kind, so the refusal cannot come from the handle being null or
  // unknown.
  w::HBRUSH brush = ui::CreateSolidBrush(0);
  EXPECT_EQ(AviWriterAddFrame(writer, reinterpret_cast<w::HBITMAP>(brush)), plat::avi::AVIERR_BADPARAM);
  EXPECT_EQ(AviWriterAddFrame(writer, nullptr), plat::avi::AVIERR_BADPARAM);
  ui::DeleteObject(brush);
  EXPECT_EQ(AviWriterAddFrame(nullptr, Frame(4, 4, 24, 0)), plat::avi::AVIERR_BADHANDLE);
  ASSERT_EQ(AviWriterPrepare(writer, Frame(4, 4, 24, 0), nullptr, false, nullptr), 0);
  // A second Prepare is refused, yet the frame added next is accepted: this error does not stick
  // either.
  EXPECT_EQ(AviWriterPrepare(writer, Frame(4, 4, 24, 0), nullptr, false, nullptr),
            plat::avi::AVIERR_COMPRESSOR);
  EXPECT_EQ(AviWriterAddFrame(writer, Frame(4, 4, 24, 0)), 0);
  AviWriterClose(writer);
  EXPECT_TRUE(fs::exists(file));

  // A cancelled choice: every later call answers AVIERR_ERROR.
  plat::avi::SetOptionsChooser([](plat::avi::CompressOptions&, void*) { return false; });
  writer = AviWriterOpen(plat::Utf8ToWide((dir / "cancel.avi").string()), 1);
  ASSERT_NE(writer, nullptr);
  // With true as the fourth argument the chooser is asked; its false comes back as
  // AVIERR_USERABORT. That call alone names the cause, as later ones get AVIERR_ERROR.
  EXPECT_EQ(AviWriterPrepare(writer, Frame(4, 4, 24, 0), nullptr, true, nullptr),
            plat::avi::AVIERR_USERABORT);
  EXPECT_EQ(AviWriterAddFrame(writer, Frame(4, 4, 24, 0)), plat::avi::AVIERR_ERROR);
  AviWriterClose(writer);

  // A file that would pass its size limit fails its write and is not left behind.
  plat::avi::SetSizeLimitForTests(2000);
  const fs::path big = dir / "big.avi";
  writer = AviWriterOpen(plat::Utf8ToWide(big.string()), 1);
  ASSERT_NE(writer, nullptr);
  HRESULT last = 0;
  // A 16 × 16 frame of 24 bits takes 768 bytes, so three need 2304 and cannot fit in 2000 even
  // without headers. The loop stops at the first error to keep its code in last.
  for (int f = 0; f < 10 && last == 0; ++f) last = AviWriterAddFrame(writer, Frame(16, 16, 24, f));
  EXPECT_EQ(last, plat::avi::AVIERR_FILEWRITE);
  EXPECT_EQ(AviWriterAddFrame(writer, Frame(16, 16, 24, 0)), plat::avi::AVIERR_ERROR);
  AviWriterClose(writer);
  EXPECT_FALSE(fs::exists(big));
  // Looks through the folder for temporary files, whose names contain ".part-". All three writers
  // of this test worked here, so the cancelled one is covered too.
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
}

TEST_F(AviWriter, OpeningInAMissingFolderShowsTheOpenTextAndGivesNull) {
  std::wstring shown;
  // Set up before the open, which shows a modal box and does not return until it is answered. The
  // handler goes through the box's child windows for the text naming an AVIERR code, then presses
  // OK by posting its id, 1.
  ui::testkit::AnswerNextModal([&](ui::Hwnd box) {
    wchar_t text[512] = {};
    for (ui::Hwnd c = ui::GetWindow(box, w::GW_CHILD); c; c = ui::GetWindow(c, w::GW_HWNDNEXT)) {
      ui::GetWindowText(c, text, 512);
      if (std::wstring(text).find(L"AVIERR") != std::wstring::npos) shown = text;
    }
    ui::PostMessage(box, w::WM_COMMAND, 1, 0);
  });
  // SetUp makes dir but not its subfolder "missing", so the file cannot be created. The result is
  // null and there is no writer to close.
  EXPECT_EQ(AviWriterOpen(plat::Utf8ToWide((dir / "missing" / "x.avi").string()), 1), nullptr);
  EXPECT_EQ(shown, L"AVIERR_FILEOPEN: disk error while opening file");

  struct Case {
    std::uint32_t code;
    const wchar_t* text;
  };
  // The error codes are 0x80044000 plus a number: 0x6C is 108 and 0xC6 is 198. A code outside the
  // table still gets a text.
  for (const Case& c : {Case{0, L"Success"}, Case{0x8004406Cu, L"AVIERR_BADHANDLE"},
                        Case{0x800440C6u, L"AVIERR_USERABORT"}, Case{0x12345678u, L"unknown avi result code"}}) {
    std::wstring text;
    GetAviResultText(static_cast<HRESULT>(c.code), text);
    EXPECT_EQ(text, c.text);
  }
}
