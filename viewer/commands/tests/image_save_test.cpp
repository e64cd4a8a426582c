#include "viewer/commands/image_save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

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
  EXPECT_EQ(fs::status(made.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(one.names[0], one.paths[0]);
  EXPECT_EQ(one.displayNames[0], L"Page_1.jpg");
  EXPECT_EQ(one.folder, made.parent_path().wstring() + L"/");
  CImageNameList other(1, IMAGE_FORMAT_JPEG, L"Page", nullptr);
  EXPECT_NE(other.paths[0], one.paths[0]);
  fs::remove(made);
  fs::remove(fs::path(other.paths[0]));

  struct Case {
    int count, format;
    std::vector<std::wstring> paths, names, displays;
  };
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
  bool HasSeries(int index) override { return index < 3; }
};

TEST(ImageSave, SaveRequestNames) {
  Series series;
  CSaveCtrl request;
  request.rootFolder = L"/data/export\\/";
  request.header = L"CT";
  request.series = &series;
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
