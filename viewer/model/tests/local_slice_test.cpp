// Local slices: the format a record gives, pixels from an img2dcm file rendered as dcm2pnm
// renders them, copies, difference images, dates and the control section.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "viewer/cache/file_info.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/local_slice.h"

namespace fs = std::filesystem;

namespace {

// A folder for one test in one process, so parallel runs do not share files. It is emptied before
// use because a crashed run with the same process id may have left files that would pass for fresh
// output.
struct Scratch {
  Scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = plat::TempDir() / (std::string("zor_local_slice_") +
                              std::to_string(plat::ProcessId()) + "_" + info->name());
    fs::remove_all(path);
    fs::create_directories(path);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string File(const std::string& name) const { return (path / name).string(); }
  fs::path path;
};

// Returns the status of std::system, where 0 means success. A tool that is not installed gives a
// nonzero status too, so the calling test fails rather than skips. The output is dropped, which
// leaves the status as the sole sign of what went wrong.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A file that cannot be opened reads as an empty string, so callers check the size before they use
// the bytes.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Resize comes first, since the mapping has to cover all the bytes copied. The assertions leave
// this function and not the caller, so after a failure here the test goes on with an incomplete
// record.
void Fill(SLocalImageCtrl& ctrl, const std::vector<std::uint8_t>& bytes) {
  ASSERT_TRUE(ctrl.pixels.Resize(bytes.size(), false));
  void* p = ctrl.pixels.Map();
  ASSERT_NE(p, nullptr);
  std::memcpy(p, bytes.data(), bytes.size());
  ctrl.pixels.Unmap();
}

// Stores each value as two bytes, low byte first. For example -32000 wraps to 0x8300 and is
// written as 0x00, 0x83.
std::vector<std::uint8_t> Samples16(const std::vector<int>& values) {
  std::vector<std::uint8_t> out;
  for (int v : values) {
    const auto u = static_cast<std::uint16_t>(v);
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

// The inverse of Samples16. The cast to 16 bits brings the sign back: 0xF6, 0xFF joins to 65526,
// which reads as -10.
std::vector<int> Values16(CSlice& slice) {
  const std::vector<std::uint8_t> bytes = CopySlicePixels(slice);
  std::vector<int> out;
  // The i + 1 bound keeps the pair inside the buffer; an odd last byte is ignored.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return out;
}

std::unique_ptr<CLocalSlice> MakeGrey(int columns, int rows, int bits, bool isUnsigned,
                                      const std::vector<std::uint8_t>& bytes) {
  SLocalImageCtrl ctrl;
  ctrl.columns = columns;
  ctrl.rows = rows;
  ctrl.pixelKind = 4;
  ctrl.bits = bits;
  ctrl.isUnsigned = isUnsigned;
  ctrl.imageNumber = 3;
  ctrl.imageId = L"1.2.3.4";
  Fill(ctrl, bytes);
  auto slice = std::make_unique<CLocalSlice>(SServerZavazuInfo{});
  SImageIdentity study;
  study.studyId = L"study-7";
  EXPECT_TRUE(slice->InitFromLocalImage(ctrl, study));
  return slice;
}

// Takes the two edges of the window, not its centre and width.
SPalette Manual(double low, double high) {
  SPalette p(low, high);
  p.SetManual();
  p.SetWindow(low, high);
  return p;
}

// An 8-bit grey BMP with a grey palette, rows bottom-up.
void WriteGreyBmp(const std::string& path, int w, int h, const std::vector<std::uint8_t>& top) {
  // BMP rows fill whole groups of four bytes: a width of 37 gives a stride of 40, with three zero
  // bytes after each row.
  const int stride = (w + 3) / 4 * 4;
  std::string data;
  // A positive height in the header means that the bottom row is stored first, so the rows are
  // written from the last to the first.
  for (int y = h - 1; y >= 0; --y) {
    data.append(reinterpret_cast<const char*>(top.data()) + y * w, w);
    data.append(stride - w, '\0');
  }
  std::string out = "BM";
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF)); };
  auto u16 = [&](std::uint16_t v) { out.push_back(char(v & 0xFF)); out.push_back(char(v >> 8)); };
  // The pixels follow the 14-byte file header, the 40-byte info header and 256 palette entries of
  // four bytes each, which makes 1078.
  const std::uint32_t offset = 14 + 40 + 1024;
  u32(offset + data.size()); u16(0); u16(0); u32(offset);
  // Size of this header, width, height, one plane, 8 bits per pixel, no compression, data size,
  // and the resolution in pixels per metre.
  u32(40); u32(w); u32(h); u16(1); u16(8); u32(0); u32(data.size()); u32(2835); u32(2835);
  u32(256); u32(0);
  // Entry i is the grey (i, i, i), so a pixel's index is also its grey level and the conversion to
  // DICOM has no colours to map.
  for (int i = 0; i < 256; ++i) { out.push_back(char(i)); out.push_back(char(i)); out.push_back(char(i)); out.push_back(0); }
  out += data;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // img2dcm opens it.
  std::ofstream(path, std::ios::binary) << out;
}

// Accepts binary PGM with a maximum of 255, which is one byte per sample. Another format or a
// short file gives an empty vector.
std::vector<std::uint8_t> ReadPgm(const std::string& path, int& w, int& h) {
  const std::string all = Slurp(path);
  std::istringstream in(all);
  std::string magic;
  int maxValue = 0;
  in >> magic >> w >> h >> maxValue;
  if (magic != "P5" || maxValue != 255) return {};
  // Exactly one whitespace byte ends the header. Skipping whitespace in general could swallow the
  // first pixels, as 10 and 32 are valid grey levels.
  in.get();
  const std::size_t at = static_cast<std::size_t>(in.tellg());
  if (all.size() < at + static_cast<std::size_t>(w) * h) return {};
  return std::vector<std::uint8_t>(all.begin() + at, all.begin() + at + static_cast<std::size_t>(w) * h);
}

// The grey range follows from the bits and the sign, while the storage is rounded up to whole
// bytes: 12 signed bits give -2048 to 2047 and 12 unsigned bits 0 to 4095, both in two bytes.
// Kinds 1 and 2 are colour and take three bytes whatever their bits say.
TEST(ModelLocalSlice, RecordFormats) {
  struct Case {
    int kind, bits;
    bool isUnsigned;
    int bytesPerSample, smallest, largest, bitCount;
  } cases[] = {
      {4, 12, false, 2, -2048, 2047, 16},
      {4, 12, true, 2, 0, 4095, 16},
      {3, 8, true, 1, 0, 255, 8},
      {4, 16, false, 2, -32768, 32767, 16},
      {1, 0, true, 3, 0, 0xFFFFFF, 24},  // colour always reports 24 bits
      {2, 8, true, 3, 0, 0xFFFFFF, 24},
  };
  for (const Case& c : cases) {
    SLocalImageCtrl ctrl;
    ctrl.columns = 5;
    ctrl.rows = 3;
    ctrl.pixelKind = c.kind;
    ctrl.bits = c.bits;
    ctrl.isUnsigned = c.isUnsigned;
    ctrl.imageNumber = 9;
    // The record must hold as many bytes as its format needs: 15, 30 or 45 for the 5 by 3 images
    // here.
    Fill(ctrl, std::vector<std::uint8_t>(5 * 3 * c.bytesPerSample, 1));
    CLocalSlice slice{SServerZavazuInfo{}};
    ASSERT_TRUE(slice.InitFromLocalImage(ctrl, SImageIdentity{})) << c.kind << "/" << c.bits;
    const SSliceFormat& f = slice.GetFormat();
    EXPECT_EQ(f.bytesPerSample, c.bytesPerSample) << c.kind << "/" << c.bits;
    EXPECT_EQ(slice.GetBitmapHeader().biBitCount, c.bitCount) << c.kind << "/" << c.bits;
    // The ranges in the colour rows of the table are not compared.
    if (c.kind >= 3) {
      EXPECT_EQ(f.smallest, c.smallest) << c.bits;
      EXPECT_EQ(f.largest, c.largest) << c.bits;
    }
    EXPECT_TRUE(slice.IsLoaded());
    EXPECT_TRUE(slice.IsDataReady());
    // The id number is the image number plus one, while the title shows the number itself.
    EXPECT_EQ(slice.GetImageIdNumber(), 10);
    EXPECT_EQ(slice.GetTitle(), L"Secondary Slice 9");
    EXPECT_EQ(slice.GetPixelBytes(), 5u * 3u * c.bytesPerSample);
    EXPECT_EQ(slice.GetRecommendedFrameRate(), 0.0);
  }
  // A grey record without bits is no image.
  SLocalImageCtrl empty;
  // The bits keep their default, so the record is refused, and a slice without an image has
  // nothing to clone.
  empty.columns = empty.rows = 2;
  empty.pixelKind = 4;
  CLocalSlice slice{SServerZavazuInfo{}};
  EXPECT_FALSE(slice.InitFromLocalImage(empty, SImageIdentity{}));
  EXPECT_EQ(slice.Clone(), nullptr);
}

// Pixels taken from an img2dcm file: the layer holds dcmdump's pixel bytes, and the slice
// renders them as dcm2pnm does at the same window.
TEST(ModelLocalSlice, Img2dcmPixelsRenderLikeDcm2pnm) {
  Scratch dir;
  const int w = 37, h = 21;  // an odd width: the bitmap's rows are padded
  std::vector<std::uint8_t> top(static_cast<std::size_t>(w) * h);
  // The sums wrap at 256, so the pattern has dark and bright pixels in every part. The last one is
  // 36 * 7 + 20 * 11 = 472, stored as 216.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) top[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>((x * 7 + y * 11) % 256);
  WriteGreyBmp(dir.File("in.bmp"), w, h, top);
  ASSERT_EQ(Shell("img2dcm -i BMP " + dir.File("in.bmp") + " " + dir.File("in.dcm")), 0);
  // The raw file goes to the current folder, hence the change of directory first.
  ASSERT_EQ(Shell("cd " + dir.path.string() + " && dcmdump -q +W . in.dcm"), 0);
  std::string raw = Slurp(dir.File("in.dcm.0.raw"));
  // 37 * 21 is 777, an odd number, so the raw file has a byte more than the image.
  ASSERT_GE(raw.size(), top.size());
  raw.resize(top.size());  // the value is padded to an even length

  // The slice gets the bytes of the DICOM file and not the pattern, so both renderers start from
  // the same data even if img2dcm had changed it.
  auto slice = MakeGrey(w, h, 8, true, std::vector<std::uint8_t>(raw.begin(), raw.end()));
  EXPECT_EQ(CopySlicePixels(*slice), std::vector<std::uint8_t>(raw.begin(), raw.end()));

  const int centre = 120, width = 160;
  // The palette takes edges and dcm2pnm takes centre and width: 120 and 160 here become 40 and
  // 200.
  slice->SetPalette(Manual(centre - width / 2, centre + width / 2));
  SliceBitmap* bitmap = slice->GetDisplayBitmap();
  ASSERT_NE(bitmap, nullptr);
  ASSERT_TRUE(bitmap->IsRendered()) << plat::WideToUtf8(bitmap->label);
  EXPECT_TRUE(bitmap->HasData()) << "the rendering lives in the mapping";
  ASSERT_EQ(Shell("dcm2pnm +Ww " + std::to_string(centre) + " " + std::to_string(width) + " " +
                  dir.File("in.dcm") + " " + dir.File("out.pgm")),
            0);
  int pw = 0, ph = 0;
  const auto expected = ReadPgm(dir.File("out.pgm"), pw, ph);
  ASSERT_EQ(pw, w);
  ASSERT_EQ(ph, h);
  const std::vector<std::uint8_t> bytes = bitmap->CopyBits();
  const std::size_t stride = (w + 3) / 4 * 4;
  ASSERT_EQ(bytes.size(), stride * h);
  int worst = 0;
  // The bitmap is bottom-up with a stride of 40 and the PGM is top-down without padding, so image
  // row y is bitmap row h - 1 - y. With y = 0 that is row 20.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      worst = std::max(worst, std::abs(bytes[(h - 1 - y) * stride + x] - expected[static_cast<std::size_t>(y) * w + x]));
  // One grey level is allowed, because the two renderers may round differently.
  EXPECT_LE(worst, 1);
}

TEST(ModelLocalSlice, CopiesAndDifferences) {
  // 8-bit source and mask: the difference is widened and may go below zero.
  std::vector<std::uint8_t> source = {10, 200, 255, 0, 128, 1};
  std::vector<std::uint8_t> mask = {20, 100, 0, 255, 128, 0};
  auto a = MakeGrey(3, 2, 8, true, source);
  auto m = MakeGrey(3, 2, 8, true, mask);
  // This one object takes several differences in turn, so each call has to replace the format and
  // pixels of the one before.
  CLocalSlice difference{SServerZavazuInfo{}};
  ASSERT_TRUE(difference.InitAsDifference(*a, *m));
  EXPECT_EQ(difference.GetFormat().bytesPerSample, 2);
  EXPECT_FALSE(difference.IsUnsigned());
  // 0 - 255 is -255, which no 8-bit format could hold; this is why the result is signed with two
  // bytes per sample.
  EXPECT_EQ(Values16(difference), (std::vector<int>{-10, 100, 255, -255, 0, 1}));
  // 16-bit differences saturate.
  auto big = MakeGrey(2, 1, 16, false, Samples16({32000, -32000}));
  auto bigMask = MakeGrey(2, 1, 16, false, Samples16({-32000, 32000}));
  ASSERT_TRUE(difference.InitAsDifference(*big, *bigMask));
  EXPECT_EQ(Values16(difference), (std::vector<int>{32767, -32768}));
  // A mask of another size leaves the source.
  auto other = MakeGrey(1, 1, 16, false, Samples16({5}));
  // A mask that does not fit still counts as success, so the return value does not tell whether
  // anything was subtracted.
  ASSERT_TRUE(difference.InitAsDifference(*big, *other));
  EXPECT_EQ(Values16(difference), (std::vector<int>{32000, -32000}));

  // A copy of a slice has its own pixels; a clone its own control section.
  CLocalSlice copy{SServerZavazuInfo{}};
  ASSERT_TRUE(copy.InitFromSlice(*a));
  EXPECT_EQ(CopySlicePixels(copy), source);
  EXPECT_EQ(copy.GetImageId(), L"1.2.3.4");
  // The id is set after the copy was made and before the clone, so the clone starts from a slice
  // that owns a control section.
  a->SetImageID(L"9.9");
  auto clone = a->Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(CopySlicePixels(*clone), source);
  ASSERT_NE(clone->GetControlSection(), nullptr);
  // Two distinct sections with equal content: a later change to one slice's section must not show
  // in the other.
  EXPECT_NE(clone->GetControlSection(), a->GetControlSection());
  EXPECT_EQ(clone->GetControlSection()->GetData(L"Image ID", L""), L"9.9");
  EXPECT_EQ(clone->GetImageId(), L"9.9");
}

TEST(ModelLocalSlice, DatesAndControlSection) {
  auto slice = MakeGrey(2, 2, 8, true, {1, 2, 3, 4});
  // SetImageID without a section makes one holding only the id.
  ASSERT_EQ(slice->GetControlSection(), nullptr);
  slice->SetImageID(L"5.6.7");
  ASSERT_NE(slice->GetControlSection(), nullptr);
  EXPECT_EQ(slice->GetControlSection()->GetCount(), 1);
  EXPECT_EQ(slice->GetImageId(), L"5.6.7");
  // A section given takes the ids; the study id only while there is none.
  auto section = std::make_unique<CControlSection>();
  section->AddEntry(L"Image ID", std::wstring(L"1.1"));
  section->AddEntry(L"ncdimage", std::wstring(L"img-42"));
  section->AddEntry(L"Study ID Number", std::wstring(L"other"));
  // Ownership moves to the slice. The new image id replaces 5.6.7, while study-7 from MakeGrey
  // stays.
  slice->SetControlSection(std::move(section));
  EXPECT_EQ(slice->GetImageId(), L"1.1");
  EXPECT_EQ(slice->GetReferenceText(), L"img-42");
  EXPECT_EQ(slice->GetStudyId(), L"study-7");

  plat::TimeParts day{2024, 3, 0, 15, 0, 0, 0, 0};
  // The clock carries a date of its own, 1 January 1999, which must not reach the combined result.
  plat::TimeParts clock{1999, 1, 0, 1, 13, 45, 30, 0};
  double date = 0, time = 0;
  ASSERT_TRUE(DateFromParts(day, date));
  ASSERT_TRUE(DateFromParts(clock, time));
  const DateValue none{0, DateStatus::null};
  // Date and time join into one value. A date alone means midnight, and a time alone falls on 30
  // December 1899, day zero of this date format.
  struct Case {
    DateValue date, time;
    bool set, hasDate, hasTime;
    plat::TimeParts expect;
  } cases[] = {
      {{date, DateStatus::valid}, {time, DateStatus::valid}, true, true, true, {2024, 3, 0, 15, 13, 45, 30, 0}},
      {{date, DateStatus::valid}, none, true, true, false, {2024, 3, 0, 15, 0, 0, 0, 0}},
      {none, {time, DateStatus::valid}, true, false, true, {1899, 12, 0, 30, 13, 45, 30, 0}},
      {none, none, false, false, false, {}},
  };
  for (const Case& c : cases) {
    slice->SetImageDate(c.date);
    slice->SetImageTime(c.time);
    // Starts from a recognisable value and false flags, so that an output left alone can be told
    // from one that was written.
    DateValue out{-5, DateStatus::invalid};
    bool hasDate = false, hasTime = false;
    slice->GetAcquisitionDateTime(out, hasDate, hasTime);
    EXPECT_EQ(hasDate, c.hasDate);
    EXPECT_EQ(hasTime, c.hasTime);
    // With neither part present the output keeps its -5, and there is no date to take apart.
    if (!c.set) {
      EXPECT_EQ(out.date, -5);
      continue;
    }
    plat::TimeParts parts;
    // Compared as calendar fields down to the second, since the time is a fraction of a day and
    // may carry a rounding error as a double.
    ASSERT_TRUE(PartsFromDate(out.date, parts));
    EXPECT_EQ(parts.year, c.expect.year);
    EXPECT_EQ(parts.month, c.expect.month);
    EXPECT_EQ(parts.day, c.expect.day);
    EXPECT_EQ(parts.hour, c.expect.hour);
    EXPECT_EQ(parts.minute, c.expect.minute);
    EXPECT_EQ(parts.second, c.expect.second);
  }
}

}  // namespace
