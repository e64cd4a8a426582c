/*
 * Checks how saved pictures are named and that the written files hold the rendered pixels. The
 * naming tests build the lists for print pages and for a save request and compare folder, paths,
 * names and display names; requests that try to leave the chosen folder are part of this. The
 * pixel test writes one small picture as BMP, TIFF and JPEG, has outside programs decode each file
 * to a binary PPM and compares the bytes with the source.
 */
#include "viewer/commands/image_save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/ipc/process.h"

namespace fs = std::filesystem;

namespace {

TEST(ImageSave, FormatsAndTrimming) {
  EXPECT_STREQ(GetImageFormatExtension(1), L"bmp");
  EXPECT_STREQ(GetImageFormatExtension(5), L"avi");
  EXPECT_EQ(GetImageFormatExtension(6), nullptr);
  CSaveCtrl request;
  ASSERT_EQ(request.formats.size(), 5u);
  EXPECT_EQ(request.formats[0].first, L"Bitmap (*.bmp)");
  EXPECT_EQ(request.formats[2].first, L"Tagged Image File Format (*.tif)");
  EXPECT_EQ(request.format, IMAGE_FORMAT_JPEG);
  EXPECT_TRUE(request.RemoveFormat(4));
  EXPECT_FALSE(request.RemoveFormat(4));
  EXPECT_EQ(request.formats.size(), 4u);
  // The second argument is a set of characters, not a suffix, so the mixed tail of slashes and
  // backslash goes as a whole. A text made only of such characters ends up empty, and an empty set
  // leaves the text as it is.
  EXPECT_EQ(TrimRightChars(L"/data/out\\//", L"\\/"), L"/data/out");
  EXPECT_EQ(TrimRightChars(L"///", L"/"), L"");
  EXPECT_EQ(TrimRightChars(L"abc/", L""), L"abc/");
}

TEST(ImageSave, PictureNamesOfPrintPages) {
  // One temporary picture, made exclusively in the private temporary folder.
  CImageNameList one(1, IMAGE_FORMAT_JPEG, L"Page", nullptr);
  ASSERT_EQ(one.paths.size(), 1u);
  const fs::path made(one.paths[0]);
  EXPECT_TRUE(fs::exists(made));
  EXPECT_EQ(made.filename().wstring().substr(0, 3), L"zor");
  EXPECT_EQ(made.filename().wstring().size(), std::wstring(L"zorXXXXXX.tmp.jpg").size());
  EXPECT_EQ(made.extension(), ".jpg");
  // The folder that holds the picture gives its owner full rights and group and others none.
  EXPECT_EQ(fs::status(made.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // Without a target path the name is the full path; only the display name shows the page text.
  EXPECT_EQ(one.names[0], one.paths[0]);
  EXPECT_EQ(one.displayNames[0], L"Page_1.jpg");
  EXPECT_EQ(one.folder, made.parent_path().wstring() + L"/");
  CImageNameList other(1, IMAGE_FORMAT_JPEG, L"Page", nullptr);
  EXPECT_NE(other.paths[0], one.paths[0]);
  // Building a list without a target path already creates the picture file, so the test has to
  // delete what it made.
  fs::remove(made);
  fs::remove(fs::path(other.paths[0]));

  struct Case {
    int count, format;
    std::vector<std::wstring> paths, names, displays;
  };
  // With a target path the page goes between stem and extension: "/out/p.bmp" and page 2 give
  // "/out/p.Page2.bmp". For AVI the pages are still .bmp files, while names and display names
  // carry no extension. A count of 0 gives empty lists.
  const std::vector<Case> cases = {
      {3, IMAGE_FORMAT_BMP,
       {L"/out/p.Page1.bmp", L"/out/p.Page2.bmp", L"/out/p.Page3.bmp"},
       {L"p.Page1.bmp", L"p.Page2.bmp", L"p.Page3.bmp"},
       {L"Page_1.bmp", L"Page_2.bmp", L"Page_3.bmp"}},
      {2, IMAGE_FORMAT_AVI,
       {L"/out/p.Page1.bmp", L"/out/p.Page2.bmp"},
       {L"p.Page1", L"p.Page2"},
       {L"Page_1", L"Page_2"}},
      {0, IMAGE_FORMAT_BMP, {}, {}, {}},
  };
  for (const Case& c : cases) {
    CImageNameList list(c.count, c.format, L"Page", L"/out/p.bmp");
    EXPECT_EQ(list.paths, c.paths) << c.count;
    EXPECT_EQ(list.names, c.names) << c.count;
    EXPECT_EQ(list.displayNames, c.displays) << c.count;
    if (c.count) {
      EXPECT_EQ(list.folder, L"/out/");
    }
  }
}

class Series : public ISaveSeriesSource {
 public:
  // Accepts negative indexes as well as 0 to 2; of the indexes used below it refuses only 5.
  bool HasSeries(int index) override { return index < 3; }
};

TEST(ImageSave, SaveRequestNames) {
  Series series;
  CSaveCtrl request;
  request.rootFolder = L"/data/export\\/";
  request.header = L"CT";
  request.series = &series;
  // The second entry becomes a name like this: header "CT", series index 1 + 1 = Seq2, number 7
  // with suffix "a" = Ser7a, image index 9 + 1 = Img10. Index -1 gives Seq0 by the same sum. The
  // entry with the flag set uses its own text in place of these parts: "CT.key.jpg".
  request.images = {
      {0, 4, L"", 0, 1, false, L""},
      {1, 7, L"a", 9, 1, false, L""},
      {-1, 2, L"", 0, 1, false, L""},
      {5, 8, L"", 0, 1, false, L""},  // unknown series: skipped
      {0, 4, L"", 1, 1, true, L"key"},
  };
  CImageNameListSave jpeg(request);
  EXPECT_EQ(jpeg.folder, L"/data/export/");
  const std::vector<std::wstring> names = {L"CT.Seq1.Ser4.Img1.jpg", L"CT.Seq2.Ser7a.Img10.jpg",
                                           L"CT.Seq0.Ser2.Img1.jpg", L"CT.key.jpg"};
  EXPECT_EQ(jpeg.names, names);
  EXPECT_EQ(jpeg.displayNames, names);
  EXPECT_EQ(jpeg.paths[0], L"/data/export/CT.Seq1.Ser4.Img1.jpg");

  // One video for all images is named by the header alone. With aviPerSeries a series part is
  // added; the first entry is erased so that the list starts with series 7a, whose part the name
  // then shows.
  request.format = IMAGE_FORMAT_AVI;
  EXPECT_EQ(CImageNameListSave(request).names, std::vector<std::wstring>{L"CT.avi"});
  request.aviPerSeries = true;
  request.images.erase(request.images.begin());
  EXPECT_EQ(CImageNameListSave(request).names, std::vector<std::wstring>{L"CT.Ser7a.avi"});

  // Names stay inside the chosen folder.
  request.format = IMAGE_FORMAT_TIFF;
  request.header = L"../up/CT";
  request.images = {{0, 1, L"/x", 0, 1, false, L""}, {0, 1, L"", 0, 1, true, L"a/../../b"}};
  request.createSubFolder = true;
  request.subFolder = L"week 1";
  const CImageNameListSave contained(request);
  ASSERT_EQ(contained.paths.size(), 2u);
  // The parent folder must match exactly, so no slash from the header, the suffix or the key text
  // may survive in a file name: it would add a folder level.
  for (const std::wstring& path : contained.paths) {
    EXPECT_EQ(path.rfind(L"/data/export/week 1/", 0), 0u) << path;
    EXPECT_EQ(fs::path(path).parent_path().wstring(), L"/data/export/week 1") << path;
  }
  request.subFolder = L"../outside";
  EXPECT_TRUE(CImageNameListSave(request).paths.empty());
  request.subFolder = L"/etc";
  EXPECT_TRUE(CImageNameListSave(request).paths.empty());
}

}  // namespace

namespace {

// Runs a program through python3, which keeps its standard output in the file out; the bytes.
std::string RunTool(const std::string& program, const std::vector<std::wstring>& args,
                    const fs::path& out) {
  // Python runs the program so that its output lands in a file. check=True turns a failing program
  // into a failing exit code, and the result is then empty, as it is when python3 does not start.
  plat::ProcessStart start;
  start.program = "python3";
  start.args = {L"-c",
                L"import subprocess, sys\n"
                L"r = subprocess.run(sys.argv[2:], stdout=subprocess.PIPE, check=True)\n"
                L"open(sys.argv[1], 'wb').write(r.stdout)\n",
                out.wstring(), fs::path(program).wstring()};
  start.args.insert(start.args.end(), args.begin(), args.end());
  plat::Process process;
  if (process.Start(start) != 0 || process.Wait(30000) != 0) return {};
  std::ifstream in(out, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The P6 pixels of a binary PPM.
std::string PpmPixels(const std::string& ppm, int& width, int& height) {
  std::istringstream in(ppm);
  std::string magic;
  int max = 0;
  in >> magic >> width >> height >> max;
  // Takes the single byte between header and pixels. Skipping white space here would also eat
  // leading pixels that happen to have the value of a space or newline; the buffer iterators below
  // skip nothing either.
  in.get();
  std::string pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return magic == "P6" ? pixels : std::string();
}

TEST(ImageSave, PicturesReadBackEqualToTheRenderedPixels) {
  constexpr int w = 37, h = 23;  // odd width: BMP rows padded
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Red grows with x and green with y, so swapped channels, mirrored rows or a wrong row order
      // change the bytes. The largest values, 36 * 6 = 216 and 22 * 10 = 220, still fit a byte.
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 6);
      p[1] = static_cast<std::uint8_t>(y * 10);
      p[2] = static_cast<std::uint8_t>(128);
    }
  const fs::path dir = plat::TempDir() / ("zor-image-save-" + std::to_string(plat::ProcessId()));
  fs::create_directories(dir);
  EXPECT_EQ(CreateImageWriter(IMAGE_FORMAT_DICOM), nullptr);
  EXPECT_EQ(CreateImageWriter(IMAGE_FORMAT_AVI), nullptr);

  // BMP through python3: the header and bottom-up BGR rows.
  const fs::path bmp = dir / "a.bmp";
  ASSERT_EQ(CreateImageWriter(IMAGE_FORMAT_BMP)->Save(rgb.data(), w, h, bmp.wstring()), 0);
  // The script decodes the BMP from its header fields. A row holds 37 * 3 = 111 bytes, padded to
  // (111 + 3) & ~3 = 112. It reads the rows last to first and turns BGR into RGB, so its output
  // has the layout of the source pixels.
  std::ofstream(dir / "bmp.py") << "import struct, sys\n"
                                   "d = open(sys.argv[1], 'rb').read()\n"
                                   "assert d[:2] == b'BM'\n"
                                   "off, = struct.unpack_from('<I', d, 10)\n"
                                   "hs, w, h, planes, bpp, comp = struct.unpack_from('<IiiHHI', d, 14)\n"
                                   "assert (hs, planes, bpp, comp) == (40, 1, 24, 0), (hs, planes, bpp, comp)\n"
                                   "stride = (w * 3 + 3) & ~3\n"
                                   "out = bytearray()\n"
                                   "for y in range(h):\n"
                                   "    row = d[off + (h - 1 - y) * stride:][:w * 3]\n"
                                   "    for x in range(w):\n"
                                   "        b, g, r = row[x * 3:x * 3 + 3]\n"
                                   "        out += bytes((r, g, b))\n"
                                   "sys.stdout.buffer.write(b'P6 %d %d 255\\n' % (w, h) + out)\n";
  int rw = 0, rh = 0;
  std::string pixels =
      PpmPixels(RunTool("python3", {(dir / "bmp.py").wstring(), bmp.wstring()}, dir / "bmp.ppm"), rw, rh);
  EXPECT_EQ(rw, w);
  EXPECT_EQ(rh, h);
  EXPECT_EQ(pixels, std::string(rgb.begin(), rgb.end())) << "BMP";

  // TIFF through netpbm.
  const fs::path tif = dir / "a.tif";
  ASSERT_EQ(CreateImageWriter(IMAGE_FORMAT_TIFF)->Save(rgb.data(), w, h, tif.wstring()), 0);
  pixels = PpmPixels(RunTool("tifftopnm", {tif.wstring()}, dir / "tif.ppm"), rw, rh);
  EXPECT_EQ(rw, w);
  EXPECT_EQ(pixels, std::string(rgb.begin(), rgb.end())) << "TIFF";

  // JPEG through netpbm, within the error of quality 90.
  const fs::path jpg = dir / "a.jpg";
  ASSERT_EQ(CreateImageWriter(IMAGE_FORMAT_JPEG)->Save(rgb.data(), w, h, jpg.wstring()), 0);
  pixels = PpmPixels(RunTool("jpegtopnm", {jpg.wstring()}, dir / "jpg.ppm"), rw, rh);
  // Must hold before the loop below, which indexes the decoded bytes by the size of the source.
  ASSERT_EQ(pixels.size(), rgb.size()) << "JPEG";
  double sum = 0;
  int worst = 0;
  // JPEG is lossy, so the error is measured per colour byte: the mean has to stay under 3, and a
  // single byte may be off by at most 39.
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    const int d = std::abs(static_cast<int>(static_cast<std::uint8_t>(pixels[i])) - rgb[i]);
    sum += d;
    worst = std::max(worst, d);
  }
  EXPECT_LT(sum / static_cast<double>(rgb.size()), 3.0);
  EXPECT_LT(worst, 40);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
