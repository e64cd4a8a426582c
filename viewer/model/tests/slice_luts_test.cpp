// The slice's lookup-table chain against DCMTK: images with modality and VOI LUT sequences
// and palette colour tables made with dump2dcm, rendered by dcm2pnm and by the slice from the
// same pixels and tables; the VOI selection, palette notifiers and partial-view bitmaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "headless.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "platform/ui/gdi.h"
#include "viewer/cache/file_cache.h"
#include "viewer/cache/file_info.h"
#include "viewer/foundation/control_file.h"
#include "viewer/imaging/image_filter.h"
#include "viewer/imaging/image_filters.h"
#include "viewer/model/color_table.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"

namespace fs = std::filesystem;

namespace {

// One limit for a load on the cache's threads. It is passed to WaitForLoad, so a load that doesn't
// finish fails the test instead of hanging it.
constexpr DWORD kWait = 20000;
// The size is repeated as literals in kGrey12, in the palette test's section text and in the view
// sizes of the partial-view test, so a change here has to be made there too.
constexpr int kColumns = 16;
constexpr int kRows = 8;

// A folder of its own for the running test, named from the process id, the suite and the test so
// that parallel runs don't share files. It can be built only inside a test, because gtest has no
// current test info elsewhere. The tests declare it first, so it is destroyed last, after the
// fixture and slices that read from it.
struct ScratchDir {
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = plat::TempDir() / (std::string("zor_slicelut_") + std::to_string(plat::ProcessId()) +
                              "_" + info->test_suite_name() + "_" + info->name());
    // Leftovers of an earlier process with the same id would otherwise mix with this test's files.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~ScratchDir() {
    // The overload with an error code doesn't throw. An exception leaving a destructor would end
    // the whole test program, for instance when a file is still open.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path operator/(const std::string& name) const { return path / name; }
  fs::path path;
};

// Makes a slice work with the fixture's cache by overriding GetCache.
class CTestSlice : public CSlice {
 public:
  CTestSlice(const SServerZavazuInfo& location, IFileCache* cache)
      : CSlice(location), m_cache(cache) {}
  // Unregistering here, and not in the base destructor, happens while the object is still a
  // CTestSlice, so a virtual GetCache call made on the way still reaches the override.
  ~CTestSlice() override { UnregisterLoadNotify(); }

 protected:
  IFileCache* GetCache() override { return m_cache; }

 private:
  // Borrowed from the fixture, which has to outlive the slice.
  IFileCache* m_cache;
};

// Local files under the scratch folder; the slices may claim another transport kind.
struct Fixture {
  // The cache reads local files whatever transport is asked for. Only the location handed to the
  // slices takes sliceTransport, so a test can try transport-dependent slice behaviour with plain
  // files.
  explicit Fixture(const fs::path& root, int sliceTransport = TRANSPORT_LOCAL_FILES) {
    SServerZavazuInfo cacheLocation;
    cacheLocation.transportKind = TRANSPORT_LOCAL_FILES;
    cacheLocation.server = plat::Utf8ToWide(root.string());
    cache = std::make_unique<CFileCache>(cacheLocation, 0);
    location = cacheLocation;
    location.transportKind = sliceTransport;
  }
  // Wraps the lines in a control-file section and initialises a slice from it. The section number
  // counts from 1 and imageIndex from 0: index 2 is written as [IMAGE#1#3]. The slice is given the
  // address of the shared loader and the raw cache pointer, so it has to go before the fixture
  // does.
  std::unique_ptr<CTestSlice> Slice(const std::wstring& lines, int index = 0) {
    loader.LoadControlStream(L"[IMAGE#1#" + std::to_wstring(index + 1) + L"]\n" + lines, false);
    auto slice = std::make_unique<CTestSlice>(location, cache.get());
    SImageIdentity id;
    id.loader = &loader;
    id.frameOffset = 0;
    id.imageIndex = index;
    slice->InitFromImageSection(id);
    return slice;
  }
  // The steps depend on each other: the file record is looked up once the load has been started,
  // the pixels are there once the wait succeeds, and only then can the slice attach to them. Any
  // failing step gives false.
  static bool Load(CSlice& slice) {
    if (!slice.StartLoadImage(4)) return false;
    CFileInfo* record = slice.GetFileInfo();
    return record && record->WaitForLoad(kWait) && slice.ConnectToCache(false);
  }
  SServerZavazuInfo location;
  std::unique_ptr<CFileCache> cache;
  CBasicConfigFileLoader loader;
};

// Runs a DCMTK command-line tool and returns its exit code, or -1 if it can't be started or
// doesn't end within the wait. Callers compare with 0, so these failures count as a failed
// conversion.
int RunTool(const std::string& program, const std::vector<std::wstring>& args) {
  plat::ProcessStart start;
  start.program = program;
  start.args = args;
  plat::Process process;
  if (process.Start(start) != ERROR_SUCCESS) return -1;
  if (process.Wait(60000) != WAIT_OBJECT_0) return -1;
  // Starts as a failure, so that an exit code that can't be read isn't taken for success.
  DWORD code = 1;
  process.GetExitCode(&code);
  return static_cast<int>(code);
}

std::wstring W(const fs::path& p) {
  return plat::Utf8ToWide(p.string());
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A binary PGM (P5) or PPM (P6) of 8-bit samples, top row first.
std::vector<std::uint8_t> ReadPnm(const fs::path& path, int& width, int& height, int& channels) {
  // Returns an empty vector for a missing, foreign or truncated file. With a missing file the
  // extractions leave width and height as the caller set them, which is why callers start them at
  // 0 and then check them.
  const std::string all = Slurp(path);
  std::istringstream in(all);
  std::string magic;
  int maxValue = 0;
  in >> magic >> width >> height >> maxValue;
  channels = magic == "P6" ? 3 : 1;
  if ((magic != "P5" && magic != "P6") || maxValue != 255) return {};
  // Exactly one whitespace byte separates the maximum value from the samples. Skipping more would
  // swallow samples that happen to have the value of a space or a line feed.
  in.get();
  const std::size_t at = static_cast<std::size_t>(in.tellg());
  const std::size_t n = static_cast<std::size_t>(width) * height * channels;
  if (all.size() < at + n) return {};
  return std::vector<std::uint8_t>(all.begin() + at, all.begin() + at + n);
}

// The backslash separates the values of a multi-valued DICOM element, so 1, 2, 3 becomes 1\2\3.
std::string Join(const std::vector<std::int32_t>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += '\\';
    out += std::to_string(values[i]);
  }
  return out;
}

// The largest difference between the bitmap (bottom-up rows) and dcm2pnm's image.
int WorstDifference(SliceBitmap* bitmap, const std::vector<std::uint8_t>& expected, int w, int h,
                    int channels) {
  // Bitmap rows are padded to four bytes: 16 grey pixels take 16 bytes and 16 colour pixels 48,
  // while 17 grey pixels would take 20.
  const std::size_t stride = (static_cast<std::size_t>(w) * channels + 3) / 4 * 4;
  int worst = 0;
  const std::vector<std::uint8_t> bytes = bitmap->CopyBits();
  // One more than the largest possible difference of two 8-bit samples, so a bitmap that is too
  // short can't pass as a match. The expected image isn't checked here and must hold w * h *
  // channels samples.
  if (bytes.size() < stride * h) return 256;
  for (int y = 0; y < h; ++y) {
    // Image row 0 is the last row in the bitmap: with h = 8 it starts at 7 * stride.
    const std::uint8_t* row = bytes.data() + (h - 1 - y) * stride;
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        // The bitmap holds blue, green, red; the PPM red, green, blue.
        const int got = row[x * channels + (channels == 3 ? 2 - c : 0)];
        const int want = expected[(static_cast<std::size_t>(y) * w + x) * channels + c];
        worst = std::max(worst, std::abs(got - want));
      }
    }
  }
  return worst;
}

// 12-bit pixels of a ramp and a stripe, and the slice's raw file of them.
std::vector<std::int32_t> Pixels12() {
  std::vector<std::int32_t> v;
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kColumns; ++x) v.push_back((x * 263 + y * 517) % 4096);
  }
  return v;
}

// Writes headerless samples, low byte first: 263 is 0x0107 and becomes 07 01. With bytes = 1 only
// the low byte is kept, so the values must lie in 0..255.
void WriteRaw(const fs::path& p, const std::vector<std::int32_t>& values, int bytes) {
  std::string data;
  for (auto v : values) {
    data += static_cast<char>(v & 0xFF);
    if (bytes == 2) data += static_cast<char>((v >> 8) & 0xFF);
  }
  std::ofstream(p, std::ios::binary) << data;
}

// A dump2dcm input of a secondary capture with the pixels and extra lines.
std::string Dump(const std::string& photometric, int bitsAllocated, int bitsStored,
                 const std::vector<std::int32_t>& pixels, const std::string& extra) {
  // The high bit is written as bitsStored - 1, 11 for 12-bit data, and the pixel representation as
  // 0, unsigned. The extra lines go in before the pixel data, so their tags have to lie between
  // (0028,0103) and (7fe0,0010) to keep the elements in ascending order.
  std::ostringstream d;
  d << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n"
       "(0008,0018) UI [1.2.826.0.1.3680043.2.1143.36.1]\n"
       "(0008,0060) CS [OT]\n"
       "(0028,0002) US 1\n"
       "(0028,0004) CS ["
    << photometric << "]\n(0028,0010) US " << kRows << "\n(0028,0011) US " << kColumns
    << "\n(0028,0100) US " << bitsAllocated << "\n(0028,0101) US " << bitsStored
    << "\n(0028,0102) US " << bitsStored - 1 << "\n(0028,0103) US 0\n"
    << extra;
  // Pixel data is given as hexadecimal, two digits a sample for OB and four for OW, unlike the
  // decimal US values produced by Join.
  d << "(7fe0,0010) " << (bitsAllocated == 8 ? "OB " : "OW ");
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, bitsAllocated == 8 ? "%02x" : "%04x", pixels[i]);
    d << (i ? "\\" : "") << hex;
  }
  d << "\n";
  return d.str();
}

// Writes the dump text and has dump2dcm turn it into a DICOM file. The temporary stream is
// destroyed at the end of its statement, so the text is flushed and closed before the tool opens
// it.
bool MakeDicom(const ScratchDir& dir, const std::string& dump, const fs::path& out) {
  std::ofstream(dir / "dump.txt") << dump;
  // The line limit has to be raised because a table is written on one line: 4096 entries of up to
  // five digits with their separators come to about 24 KB.
  return RunTool("dump2dcm", {L"+l", L"1000000", W(dir / "dump.txt"), W(out)}) == 0;
}

// The attributes of Pixels12 written by WriteRaw with two bytes a sample. Image File has to match
// the name the tests write in the scratch folder.
const std::wstring kGrey12 =
    L"Rows=8\nColumns=16\nBits Allocated=16\nBits Stored=12\nPixel Representation=0\n"
    L"Photometric Interpretation=MONOCHROME2\nImage File=img.raw\n";

// A manual palette from its two bounds, where dcm2pnm's +Ww takes centre and width. Centre 1000
// and width 3000 therefore become Manual(-500, 2500).
SPalette Manual(double low, double high) {
  SPalette p(low, high);
  p.SetManual();
  p.SetWindow(low, high);
  return p;
}

// Builds a table whose entries[0] belongs to the input value first. The raw pointer is meant to go
// straight into AddLut, and the callers don't delete it.
CBasicLUT* NewLut(const wchar_t* name, int count, int first, int bits,
                  const std::vector<std::int32_t>& entries, bool isSigned = false) {
  SLutDescriptor d;
  d.entryCount = count;
  d.firstValue = first;
  d.bitsPerEntry = static_cast<std::int16_t>(bits);
  return new CBasicLUT(name, d, entries, L"", isSigned);
}

}  // namespace

// Renders a non-linear modality table through dcm2pnm and through the slice and allows one grey
// level of difference. It then checks when ApplyModalityLut converts the pixels and when it leaves
// them alone, and how the slice's format follows the table.
TEST(SliceLuts, ModalityTableRendersLikeDcm2pnm) {
  const ScratchDir dir;
  const auto pixels = Pixels12();
  std::vector<std::int32_t> table(4096);
  // A curve can't be imitated by a slope and an intercept, so a matching image shows that the
  // entries themselves were used. Input 263 gives 69169 / 256 = 270.
  for (int i = 0; i < 4096; ++i) table[i] = i * i / 256;  // 0 .. 65520, not a line
  // The descriptor 4096\0\16 means 4096 entries, the first for input 0, each of 16 bits. NewLut
  // below gets the same three numbers, so both renderers work from one table.
  ASSERT_TRUE(MakeDicom(dir,
                        Dump("MONOCHROME2", 16, 12, pixels,
                             "(0028,3000) SQ (Sequence with undefined length #=1)\n"
                             "(fffe,e000) na (Item with undefined length #=3)\n"
                             "(0028,3002) US 4096\\0\\16\n(0028,3004) LO [TEST]\n"
                             "(0028,3006) US " +
                                 Join(table) +
                                 "\n(fffe,e00d) na (ItemDelimitationItem)\n"
                                 "(fffe,e0dd) na (SequenceDelimitationItem)\n"),
                        dir / "mod.dcm"));
  // The window applies to the table's output, not to the stored pixels: centre 30000 and width
  // 40000 cover 10000 to 50000, the bounds given to Manual below.
  ASSERT_EQ(
      RunTool("dcm2pnm", {L"+Ww", L"30000", L"40000", W(dir / "mod.dcm"), W(dir / "mod.pgm")}), 0);
  WriteRaw(dir / "img.raw", pixels, 2);

  Fixture f(dir.path);
  auto slice = f.Slice(kGrey12);
  ASSERT_TRUE(Fixture::Load(*slice));
  // Adding a table neither selects nor applies it. The next checks go through the conditions one
  // at a time: a table must be expected, then selected, before there is anything to convert.
  slice->AddLut(CSlice::MODALITY_LUTS, NewLut(L"TEST", 4096, 0, 16, table));
  EXPECT_EQ(slice->ApplyModalityLut(0), 0) << "no table expected";
  slice->SetLutExpected(true);
  EXPECT_EQ(slice->ApplyModalityLut(slice->GetLutIndex(CSlice::MODALITY_LUTS)), 0)
      << "no table selected";
  slice->SelectModalityLut(0);
  EXPECT_TRUE(slice->IsModalityLutChanged());
  slice->SetPalette(Manual(30000 - 20000, 30000 + 20000));
  // The conversion happens on the way to this bitmap, without a direct call to ApplyModalityLut:
  // the change flag is set before it and clear afterwards.
  SliceBitmap* bitmap = slice->GetDisplayBitmap();
  ASSERT_NE(bitmap, nullptr);
  ASSERT_TRUE(bitmap->valid) << plat::WideToUtf8(bitmap->label);
  int w = 0, h = 0, channels = 0;
  const auto expected = ReadPnm(dir / "mod.pgm", w, h, channels);
  ASSERT_EQ(w, kColumns);
  ASSERT_EQ(h, kRows);
  EXPECT_LE(WorstDifference(bitmap, expected, w, h, 1), 1);

  // The format follows the table once; the converted layer is the source.
  EXPECT_EQ(slice->GetFormat().bitsStored, 16);
  // The decoded format is kept beside the current one: 12 bits before the table, 16 after it.
  EXPECT_EQ(slice->GetFormat().initial.bitsStored, 12);
  EXPECT_EQ(slice->GetPixelGeneration(), 1);
  EXPECT_FALSE(slice->IsModalityLutChanged());
  CFileInfo* record = slice->GetFileRecord();
  ASSERT_TRUE(record->HasConvertedLayer());
  EXPECT_EQ(slice->GetSourceLayer(), record->GetConvertedLayer());
  EXPECT_EQ(slice->ApplyModalityLut(0), 0) << "nothing changed";
  slice->SelectModalityLut(0);  // already current: no change
  EXPECT_EQ(slice->ApplyModalityLut(0), 0);
  // Raising the flag by hand makes the same table apply again. The format stays at 16 bits, so the
  // result doesn't build on an earlier one.
  slice->SetModalityLutChanged(true);
  EXPECT_EQ(slice->ApplyModalityLut(0), 2);
  EXPECT_EQ(slice->GetFormat().bitsStored, 16);
  // The attributes read again give the decoded format; the table derives its own again.
  slice->ReadPixelFormat();
  EXPECT_EQ(slice->GetFormat().bitsStored, 12);
  bitmap = slice->GetDisplayBitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(slice->GetFormat().bitsStored, 16);
  // Neither the forced application nor the attributes read again counted as new pixels, so the
  // generation is still that of the first conversion.
  EXPECT_EQ(slice->GetPixelGeneration(), 1);
  EXPECT_LE(WorstDifference(bitmap, expected, w, h, 1), 1);

  // Statistics read the converted values: the top row's first pixel, 0, and its second,
  // 263 -> 270 (rectangles in bitmap rows, bottom-up).
  SRegionStatistics stats;
  int minimum = 0, maximum = 0;
  // The rectangle's right and bottom edges are exclusive, so this is two pixels of one row. Bitmap
  // row kRows - 1 is the top row of the image.
  ASSERT_TRUE(slice->GetRectStatistics({0, kRows - 1, 2, kRows}, stats, &minimum, &maximum));
  EXPECT_EQ(minimum, 0);
  EXPECT_EQ(maximum, 263 * 263 / 256);
  // The slice goes while the cache and the loader it was given still exist. The other tests end
  // the same way.
  slice.reset();
}

// Checks that a rescale slope and intercept are turned into a modality table and render as dcm2pnm
// does. With slope 2 and intercept -1024, the stored value 263 becomes 526 - 1024 = -498.
TEST(SliceLuts, StandardRescaleRendersLikeDcm2pnm) {
  const ScratchDir dir;
  const auto pixels = Pixels12();
  ASSERT_TRUE(MakeDicom(
      dir, Dump("MONOCHROME2", 16, 12, pixels, "(0028,1052) DS [-1024]\n(0028,1053) DS [2]\n"),
      dir / "rescale.dcm"));
  ASSERT_EQ(
      RunTool("dcm2pnm", {L"+Ww", L"1000", L"3000", W(dir / "rescale.dcm"), W(dir / "r.pgm")}), 0);
  WriteRaw(dir / "img.raw", pixels, 2);
  Fixture f(dir.path);
  auto slice = f.Slice(kGrey12 + L"Rescale Intercept=-1024\nRescale Slope=2\n");
  ASSERT_TRUE(Fixture::Load(*slice));
  slice->SetLutExpected(true);
  slice->CreateStandardRescaleLut();
  ASSERT_EQ(slice->GetLutCount(CSlice::MODALITY_LUTS), 1);
  EXPECT_EQ(slice->GetCurrentLut(CSlice::MODALITY_LUTS)->GetName(), L"Standard Rescale");
  EXPECT_TRUE(slice->IsRawValues());
  slice->CreateStandardRescaleLut();  // a table is there: no second one
  EXPECT_EQ(slice->GetLutCount(CSlice::MODALITY_LUTS), 1);
  // Centre 1000 and width 3000 as bounds, in rescaled units: -500 to 2500.
  slice->SetPalette(Manual(1000 - 1500, 1000 + 1500));
  SliceBitmap* bitmap = slice->GetDisplayBitmap();
  ASSERT_NE(bitmap, nullptr);
  ASSERT_TRUE(bitmap->valid);
  EXPECT_TRUE(slice->GetFileRecord()->HasConvertedLayer());
  // The lowest output, -1024, needs a signed format although the stored pixels are unsigned.
  EXPECT_FALSE(slice->IsUnsigned());  // -1024 .. 7166
  int w = 0, h = 0, channels = 0;
  const auto expected = ReadPnm(dir / "r.pgm", w, h, channels);
  ASSERT_EQ(w, kColumns);
  EXPECT_LE(WorstDifference(bitmap, expected, w, h, 1), 1);
  slice.reset();
}

// Compares a VOI table with dcm2pnm and then follows the selection through a window gesture, a
// deselection, a new selection and a change of preference. The steps build on each other, since
// each starts from the selection and input range the one before it left.
TEST(SliceLuts, VoiTableRendersLikeDcm2pnm) {
  const ScratchDir dir;
  const auto pixels = Pixels12();
  std::vector<std::int32_t> table(4096);
  // Brightens the dark half: input 1024 gives 2047, about half of the output range, while 0 and
  // 4095 map to themselves.
  for (int i = 0; i < 4096; ++i) table[i] = static_cast<int>(std::sqrt(i * 4095.0));
  ASSERT_TRUE(MakeDicom(dir,
                        Dump("MONOCHROME2", 16, 12, pixels,
                             "(0028,3010) SQ (Sequence with undefined length #=1)\n"
                             "(fffe,e000) na (Item with undefined length #=2)\n"
                             "(0028,3002) US 4096\\0\\12\n"
                             "(0028,3006) US " +
                                 Join(table) +
                                 "\n(fffe,e00d) na (ItemDelimitationItem)\n"
                                 "(fffe,e0dd) na (SequenceDelimitationItem)\n"),
                        dir / "voi.dcm"));
  // The tool counts VOI tables from 1 and the slice from 0, so +Wl 1 and voiLutIndex 0 name the
  // same table.
  ASSERT_EQ(RunTool("dcm2pnm", {L"+Wl", L"1", W(dir / "voi.dcm"), W(dir / "voi.pgm")}), 0);
  WriteRaw(dir / "img.raw", pixels, 2);
  // This setting is shared by all slices rather than held by one, so it is put back with nullptr
  // further down.
  SetPreferVoiLutReader([] { return true; });
  Fixture f(dir.path);
  // The window preset competes with the table. A preset index of -1 below shows that the table was
  // taken instead.
  auto slice = f.Slice(kGrey12 + L"Window Center=2048\nWindow Width=4096\n");
  ASSERT_TRUE(Fixture::Load(*slice));
  slice->AddLut(CSlice::VOI_LUTS, NewLut(L"VOI", 4096, 0, 12, table));
  SPalette recommended;
  recommended.SetRecommended();
  recommended.voiLutIndex = 0;
  slice->SetPalette(recommended);
  ASSERT_TRUE(slice->RecomputePalette());
  EXPECT_EQ(slice->GetLutIndex(CSlice::VOI_LUTS), 0);
  EXPECT_EQ(slice->GetWindowPresetIndex(), -1);
  SliceBitmap* bitmap = slice->GetDisplayBitmap();
  ASSERT_NE(bitmap, nullptr);
  ASSERT_TRUE(bitmap->valid);
  int w = 0, h = 0, channels = 0;
  const auto expected = ReadPnm(dir / "voi.pgm", w, h, channels);
  ASSERT_EQ(w, kColumns);
  EXPECT_LE(WorstDifference(bitmap, expected, w, h, 1), 1);

  // A width gesture stretches the table over a wider input range and keeps it selected.
  slice->AddWindowLevelCommand({0, 0, 500});
  ASSERT_TRUE(slice->RecomputePalette());
  // The reference is held across the selections below. Reading the range through it later shows
  // that selecting the table resets that same object to 0..4095.
  CLutRef voi = slice->GetCurrentLut(CSlice::VOI_LUTS);
  ASSERT_TRUE(voi);
  EXPECT_LT(voi->GetRangeFirst(), 0);
  EXPECT_GT(voi->GetRangeLast(), 4095);
  SPalette dragged;
  slice->GetPalette(dragged);
  EXPECT_EQ(dragged.kind, SPalette::MANUAL);
  EXPECT_TRUE(dragged.manualVoiLut);
  EXPECT_EQ(dragged.voiLutIndex, 0);
  ASSERT_NE(slice->GetDisplayBitmap(), nullptr);
  EXPECT_GT(WorstDifference(slice->GetDisplayBitmap(), expected, w, h, 1), 1) << "wider now";

  // Selecting the table again gives a recommended palette over its own inputs.
  slice->SelectVoiLut(-1);
  EXPECT_TRUE(slice->IsVoiLutTouched());
  slice->SelectVoiLut(0);
  SPalette selected;
  slice->GetPalette(selected);
  EXPECT_EQ(selected.kind, SPalette::RECOMMENDED);
  EXPECT_EQ(voi->GetRangeFirst(), 0);
  EXPECT_EQ(voi->GetRangeLast(), 4095);
  ASSERT_NE(slice->GetDisplayBitmap(), nullptr);
  EXPECT_LE(WorstDifference(slice->GetDisplayBitmap(), expected, w, h, 1), 1);

  // Without the preference the recommended palette takes the first window preset.
  SetPreferVoiLutReader(nullptr);
  slice->SetPalette(recommended);
  ASSERT_TRUE(slice->RecomputePalette());
  EXPECT_EQ(slice->GetLutIndex(CSlice::VOI_LUTS), -1);
  EXPECT_EQ(slice->GetWindowPresetIndex(), 0);
  // The table that was just left stays on record as the previous selection.
  EXPECT_EQ(slice->GetPreviousVoiLutIndex(), 0);
  // The preset's bounds are its centre plus and minus half its width: 2048 - 2048 = 0 and 2048 +
  // 2048 = 4096.
  EXPECT_DOUBLE_EQ(slice->GetCurrentPalette().GetLow(), 0);
  EXPECT_DOUBLE_EQ(slice->GetCurrentPalette().GetHigh(), 4096);
  slice.reset();
}

// Renders 8-bit indices through a palette colour table and compares the three channels with
// dcm2pnm. The DICOM file carries three 16-bit tables, and the slice gets a single one with the
// colours packed in each entry.
TEST(SliceLuts, PaletteColourTableRendersLikeDcm2pnm) {
  const ScratchDir dir;
  std::vector<std::int32_t> pixels;
  // 7 has no common factor with 256, so the 128 pixels use 128 different table entries.
  for (int i = 0; i < kRows * kColumns; ++i) pixels.push_back((i * 7) % 256);
  std::vector<std::int32_t> red(256), green(256), blue(256), packed(256);
  for (int i = 0; i < 256; ++i) {
    // Multiplying by 257 repeats the byte, as in 0xAB to 0xABAB. The upper byte is then exactly
    // the 8-bit colour, and packing loses nothing against the 16-bit tables.
    red[i] = i * 257;
    green[i] = (255 - i) * 257;
    blue[i] = ((i * 3) % 256) * 257;
    // Red is in the lowest byte, then green, then blue. Entry 1 has red 0x01, green 0xFE and blue
    // 0x03 and is packed as 0x03FE01.
    packed[i] = (red[i] >> 8) | ((green[i] >> 8) << 8) | ((blue[i] >> 8) << 16);
  }
  ASSERT_TRUE(MakeDicom(
      dir,
      Dump(
          "PALETTE COLOR", 8, 8, pixels,
          "(0028,1101) US 256\\0\\16\n(0028,1102) US 256\\0\\16\n"
          "(0028,1103) US 256\\0\\16\n(0028,1201) OW " +
              [&] {
                // Red is written as OW, which takes four-digit hexadecimal words, while green and
                // blue are decimal US values.
                std::string s;
                for (int i = 0; i < 256; ++i) {
                  char hex[8];
                  std::snprintf(hex, sizeof hex, "%04x", red[i]);
                  s += (i ? "\\" : "") + std::string(hex);
                }
                return s;
              }() +
              "\n(0028,1202) US " + Join(green) + "\n(0028,1203) US " + Join(blue) + "\n"),
      dir / "pal.dcm"));
  ASSERT_EQ(RunTool("dcm2pnm", {W(dir / "pal.dcm"), W(dir / "pal.ppm")}), 0);
  WriteRaw(dir / "img.raw", pixels, 1);
  // The slice claims another transport while the cache still reads img.raw from the folder.
  // Palette colour is then checked to be enabled for such a slice.
  Fixture f(dir.path, TRANSPORT_TESSAL);
  auto slice = f.Slice(
      L"Rows=8\nColumns=16\nBits Allocated=8\nBits Stored=8\n"
      L"Pixel Representation=0\nPhotometric Interpretation=PALETTE COLOR\n"
      L"Image File=img.raw\n");
  ASSERT_TRUE(slice->IsPaletteColorEnabled());
  ASSERT_TRUE(Fixture::Load(*slice));
  slice->SetLutExpected(true);
  slice->AddLut(CSlice::PALETTE_COLOR_LUTS, NewLut(L"PALETTE", 256, 0, 8, packed));
  slice->SelectPaletteColorLut(0);
  SliceBitmap* bitmap = slice->GetDisplayBitmap();
  ASSERT_NE(bitmap, nullptr);
  ASSERT_TRUE(bitmap->valid);
  EXPECT_TRUE(slice->IsColor());
  // One byte per pixel goes in and three come out, so the comparison below uses three channels and
  // their row stride.
  EXPECT_EQ(bitmap->Header().biBitCount, 24);
  EXPECT_EQ(slice->GetSourceLayer(), slice->GetFileRecord()->GetColorLayer());
  int w = 0, h = 0, channels = 0;
  const auto expected = ReadPnm(dir / "pal.ppm", w, h, channels);
  ASSERT_EQ(channels, 3);
  ASSERT_EQ(w, kColumns);
  EXPECT_LE(WorstDifference(bitmap, expected, w, h, 3), 1);
  slice.reset();
}

namespace {

// A notifier that counts the palettes it hears.
class CCountingNotifier : public CSliceNotifier, public ISlicePaletteListener {
 public:
  // Detaching here, before the members go, means no slice can still call SlicePaletteChanged on
  // counters that no longer exist.
  ~CCountingNotifier() override { DetachAll(); }
  void SlicePaletteChanged(CSlice*, const SPalette& palette) override {
    ++heard;
    lastLow = palette.GetLow();
  }
  std::atomic<int> heard{0};
  std::atomic<double> lastLow{0};
};

}  // namespace

// Four threads load and recompute 500 slices while a fifth keeps attaching and detaching
// short-lived notifiers. Two permanent notifiers must hear one palette per slice, and the
// short-lived ones must leave nothing behind.
TEST(SliceLuts, RecomputedPalettesReachEachNotifierOnce) {
  const ScratchDir dir;
  WriteRaw(dir / "img.raw", Pixels12(), 2);
  Fixture f(dir.path);
  constexpr int kSlices = 500;
  std::vector<std::unique_ptr<CTestSlice>> slices;
  // The index gives each slice a section of its own, while the pixels come from the same raw file.
  for (int i = 0; i < kSlices; ++i) slices.push_back(f.Slice(kGrey12, i));
  EXPECT_FALSE(slices[0]->RecomputePalette()) << "nothing loaded";

  // The cache's threads load while palettes change and notifiers come and go.
  CCountingNotifier notifiers[2];
  std::atomic<int> recomputed{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Thread t takes slices t, t + 4, t + 8 and so on, 125 in total, so no two of these threads
      // work on the same slice.
      for (int i = t; i < kSlices; i += 4) {
        CSlice& s = *slices[static_cast<std::size_t>(i)];
        // Notifiers are registered before the palette is recomputed, or they would miss it. A
        // failed ASSERT leaves only this thread's function, and the other threads go on.
        for (auto& n : notifiers) ASSERT_TRUE(s.RegisterNotifier(&n));
        ASSERT_TRUE(s.StartLoadImage(4));
        // RecomputePalette returns false until the cache's threads have delivered the pixels, so
        // the loop below repeats it and yields in between.
        s.SetPalette(Manual(100 + i % 50, 3000));
        while (!s.RecomputePalette()) std::this_thread::yield();
        ++recomputed;
        // The gesture and the bitmap add no further notification: the totals below stay at one per
        // slice.
        s.AddWindowLevelCommand({1, 1, 5});
        ASSERT_NE(s.GetDisplayBitmap(), nullptr);
      }
    });
  }
  std::thread churn([&] {
    while (!done) {
      CCountingNotifier passing;
      for (int i = 0; i < kSlices; i += 7)
        slices[static_cast<std::size_t>(i)]->RegisterNotifier(&passing);
      std::this_thread::yield();
    }  // each passing notifier detaches its slices as it goes
  });
  for (auto& t : threads) t.join();
  // Set once the workers have finished, so notifiers come and go during their whole run, and
  // before the join, which would otherwise wait for ever.
  done = true;
  churn.join();
  EXPECT_EQ(recomputed, kSlices);
  for (auto& n : notifiers) EXPECT_EQ(n.heard, kSlices);
  // Two are left on each slice, the permanent ones, so the passing notifiers removed themselves
  // completely.
  for (auto& s : slices) EXPECT_EQ(s->GetNotifierCount(), 2u);
  // The palette heard is the current one (modality units here: no rescale).
  slices[0]->SetPalette(Manual(-50, 50));
  ASSERT_TRUE(slices[0]->RecomputePalette());
  EXPECT_EQ(notifiers[0].heard, kSlices + 1);
  EXPECT_DOUBLE_EQ(notifiers[0].lastLow, -50);
  // The slices go while both notifiers are still attached to them. The notifiers' own DetachAll
  // runs after that, when the test ends.
  slices.clear();
}

// Follows the choice of colour table from grey and inverted to a colour one and down to the GDI
// bitmap. It then uses the same slice to check which SUV kinds are offered and with which factors.
TEST(SliceLuts, ColourTablesAndTheSuvKinds) {
  const ScratchDir dir;
  WriteRaw(dir / "img.raw", Pixels12(), 2);
  Fixture f(dir.path);
  auto slice = f.Slice(kGrey12);
  EXPECT_EQ(slice->GetColorTable(), GetBuiltInColorTable(CColorTable::BLACK_TO_WHITE));
  EXPECT_EQ(slice->GetGreyTable(), CSlice::GREY_BLACK_TO_WHITE);
  slice->SetInverted(true);
  EXPECT_EQ(slice->GetColorTable(), GetBuiltInColorTable(CColorTable::WHITE_TO_BLACK));
  SPalette shown;
  slice->GetPalette(shown);
  EXPECT_EQ(shown.colorTable.name, L"white-to-black");
  const CColorTable* hot = GetBuiltInColorTable(CColorTable::HOT_IRON);
  // A colour table replaces the grey choice altogether: the grey table becomes GREY_NONE and the
  // inversion set above is dropped.
  slice->SelectColorTable(hot);
  EXPECT_EQ(slice->GetGreyTable(), CSlice::GREY_NONE);
  EXPECT_FALSE(slice->IsInverted());
  ASSERT_TRUE(Fixture::Load(*slice));
  slice->SetPalette(Manual(0, 4095));
  slice->SelectColorTable(hot);  // SetPalette chose the grey table again
  SliceBitmap* bitmap = slice->GetDisplayBitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->colorTable, hot);
  // The GDI bitmap shows the grey levels through the table.
  model_test::Headless();
  {
    // The bitmap handle is used only while the pin exists. The block ends the pin before the slice
    // is changed again.
    LPCBM pin(bitmap);
    ASSERT_TRUE(pin.IsPinned());
    ASSERT_NE(pin.GetBitmap(), nullptr);
    plat::ui::win::HDC dc = plat::ui::CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    // GetDIBColorTable reads the table of the bitmap selected into the context. The old object is
    // put back before the context is deleted, so that the slice's bitmap isn't left selected in
    // it.
    plat::ui::win::HGDIOBJ old = plat::ui::SelectObject(dc, pin.GetBitmap());
    plat::ui::win::RGBQUAD colors[256];
    ASSERT_EQ(plat::ui::GetDIBColorTable(dc, 0, 256, colors), 256u);
    for (int i : {0, 100, 200, 255}) {
      const std::uint32_t c = hot->GetEntry(i);
      EXPECT_EQ(colors[i].rgbRed, c & 0xFF) << i;
      EXPECT_EQ(colors[i].rgbGreen, (c >> 8) & 0xFF) << i;
      EXPECT_EQ(colors[i].rgbBlue, (c >> 16) & 0xFF) << i;
    }
    plat::ui::SelectObject(dc, old);
    plat::ui::DeleteDC(dc);
  }

  // PET images take their grey table from the photometric interpretation.
  slice->SetModalityCode(MODALITY_PT);
  // The colour table chosen above is replaced: this section says MONOCHROME2, which gives black to
  // white.
  slice->ApplyPetGreyTable();
  EXPECT_EQ(slice->GetGreyTable(), CSlice::GREY_BLACK_TO_WHITE);
  slice->SetModalityCode(MODALITY_CT);

  // SUV kinds: only where SUV applies, by the measurement or its override.
  CSUVMeasurement suv;
  // The SUVbw factor is 1000 times the body-weight factor: 0.00025 gives 0.25, and the 0.003 used
  // below gives 3.
  suv.SetBodyWeightFactor(0.00025);  // SUVbw 0.25
  slice->SetSuvMeasurement(suv);
  // A measurement alone isn't enough. The modality is still CT here, and the kinds become
  // available once it is PT and the units are set.
  EXPECT_FALSE(slice->IsSuvKindAvailable(SUV_UPTAKE));
  slice->SetModalityCode(MODALITY_PT);
  slice->SetUnits(L"bqml");
  EXPECT_TRUE(slice->IsSuvKindAvailable(SUV_UPTAKE));
  EXPECT_TRUE(slice->IsSuvKindAvailable(SUV_BW));
  // Only the body-weight factor was set, so there is nothing to derive the body-surface kind from.
  EXPECT_FALSE(slice->IsSuvKindAvailable(SUV_BSA));
  EXPECT_DOUBLE_EQ(slice->GetSuvFactor(SUV_BW), 0.25);
  EXPECT_DOUBLE_EQ(slice->GetSuvFactor(SUV_UPTAKE), 1.0);
  // A factor of -1 marks a kind that has none, whereas uptake has the neutral factor 1.
  EXPECT_DOUBLE_EQ(slice->GetSuvFactor(SUV_NONE), -1.0);
  EXPECT_DOUBLE_EQ(slice->CopySuvMeasurement().GetFactor(SUV_BW), 0.25);
  CSUVMeasurement other;
  other.SetBodyWeightFactor(0.003);  // SUVbw 3
  slice->SetSuvMeasurementOverride(&other);
  EXPECT_DOUBLE_EQ(slice->GetSuvFactor(SUV_BW), 3.0);
  EXPECT_FALSE(slice->IsSuvKindAvailable(SUV_BSA));
  EXPECT_DOUBLE_EQ(slice->CopySuvMeasurement().GetFactor(SUV_BW), 0.25) << "its own";
  // The override is cleared while the object still exists: it was declared after the slice and
  // would be destroyed before it.
  slice->SetSuvMeasurementOverride(nullptr);
  slice.reset();
}

// Checks the part of the image that is rendered for a view rectangle, the pixels in that part, and
// that the partial bitmap is reused until the palette changes.
TEST(SliceLuts, PartialViewsRenderTheirPartOnce) {
  // With 160 view units for 16 columns, one image pixel is 10 units, and a margin of two pixels is
  // 20: 40 - 20, 20 - 20, 80 + 20 and 60 + 20 give the expected edges.
  EXPECT_EQ(CSlice::MapViewRectToImage({40, 20, 80, 60}, {160, 80}, {16, 8}),
            (plat::ui::Rect{20, 0, 100, 80}));
  // An empty view gives no scale to work with, so the rectangle comes back unchanged.
  EXPECT_EQ(CSlice::MapViewRectToImage({1, 2, 3, 4}, {0, 0}, {16, 8}),
            (plat::ui::Rect{1, 2, 3, 4}));
  const ScratchDir dir;
  // The left half 1000, the right half 3000.
  std::vector<std::int32_t> pixels;
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kColumns; ++x) pixels.push_back(x < kColumns / 2 ? 1000 : 3000);
  }
  WriteRaw(dir / "img.raw", pixels, 2);
  Fixture f(dir.path);
  auto slice = f.Slice(kGrey12);
  ASSERT_TRUE(Fixture::Load(*slice));
  slice->SetPalette(Manual(0, 4096));
  // The view shows the image four times enlarged; its right half, widened by two pixels.
  const plat::ui::Size view{64, 32};
  SliceBitmap* part = slice->RenderRegion({32, 0, 64, 32}, view, {});
  ASSERT_NE(part, nullptr);
  ASSERT_TRUE(part->valid) << plat::WideToUtf8(part->label);
  // View columns 32 to 64 are image columns 8 to 16. Two more on the left give 6, and on the right
  // the image ends at 16. The height already covers the image, so it stays 0 to 8.
  EXPECT_EQ(part->subRect, (plat::ui::Rect{6, 0, 16, 8}));
  const int w = part->Header().biWidth, h = part->Header().biHeight;
  // Ten image columns at four view pixels each.
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 32);
  const std::size_t stride = (static_cast<std::size_t>(w) + 3) / 4 * 4;
  const std::vector<std::uint8_t> bytes = part->CopyBits();
  ASSERT_GE(bytes.size(), stride * h);
  const auto at = [&](int x, int y) { return bytes[static_cast<std::size_t>(y) * stride + x]; };
  // Grey levels for a window of 0 to 4096: 187 for 3000 and 62 for 1000, rounded down.
  const int bright = 3000 * 256 / 4096, dark = 1000 * 256 / 4096;
  for (int y : {0, h / 2, h - 1}) {
    EXPECT_EQ(at(w - 1, y), bright) << y;
    // Part column 28 is image column 6 + 28 / 4 = 13, well inside the bright half, which starts at
    // part column 8.
    EXPECT_EQ(at(w - 12, y), bright) << y;
    EXPECT_LT(at(0, y), bright) << y;  // the dark column 6 leads the part
    // The slack of 8 levels leaves room for interpolation during enlargement.
    EXPECT_GE(at(0, y), dark - 8) << y;
  }
  const int renders = slice->GetRenderCount();
  EXPECT_TRUE(slice->UpdateRegionBitmap({36, 4, 60, 28}, view, {}));  // inside: kept
  EXPECT_EQ(slice->GetRenderCount(), renders);
  // The new palette makes the kept part stale, so the same request now renders once more.
  slice->SetPalette(Manual(0, 2000));
  EXPECT_TRUE(slice->UpdateRegionBitmap({36, 4, 60, 28}, view, {}));
  EXPECT_EQ(slice->GetRenderCount(), renders + 1);
  {
    // The size is read again because this render was asked for another rectangle. The pointer from
    // the first call is used on, since the slice renders into the same bitmap object.
    const int w2 = part->Header().biWidth, h2 = part->Header().biHeight;
    const std::size_t stride2 = (static_cast<std::size_t>(w2) + 3) / 4 * 4;
    const std::vector<std::uint8_t> again = part->CopyBits();
    ASSERT_GE(again.size(), stride2 * h2);
    // 3000 lies above the new upper bound of 2000, so the bright half is clipped to white.
    EXPECT_EQ(again[static_cast<std::size_t>(h2 - 1) * stride2 + w2 - 1], 255);
  }
  // The whole image is still rendered for the new palette.
  SliceBitmap* whole = slice->GetDisplayBitmap();
  ASSERT_NE(whole, nullptr);
  // The whole image and the part share one render counter but have separate bitmaps, so this is
  // the second render since the count was taken.
  EXPECT_EQ(slice->GetRenderCount(), renders + 2);
  slice.reset();
}

namespace {

// A filter that adds a constant to every 16-bit sample.
class CAddFilter : public CFilterModel, public IImageFilter {
 public:
  CAddFilter(int id, int amount, bool sharpening = false)
      : CFilterModel(id), m_amount(amount), m_sharpening(sharpening) {}
  bool SetParameterText(const std::wstring&) override { return true; }
  std::wstring GetParameterText() override { return L""; }
  bool FromString(const std::wstring&) override { return true; }
  std::wstring ToString() override { return L""; }
  bool IsStartupSharpening() const override { return m_sharpening; }
  // Steps by rowBytes, so rows may be padded. The sum is cut to 16 bits and wraps past 65535,
  // which the small amounts used here don't reach.
  void Apply(std::uint8_t* data, int rowBytes, const plat::ui::Size& size) override {
    ++applied;
    for (int y = 0; y < size.cy; ++y) {
      auto* row = reinterpret_cast<std::uint16_t*>(data + static_cast<std::size_t>(y) * rowBytes);
      for (int x = 0; x < size.cx; ++x) row[x] = static_cast<std::uint16_t>(row[x] + m_amount);
    }
  }
  // Shared by the filters of this class, because the slice owns the filter objects and the test
  // gives them up when it hands them over.
  static inline std::atomic<int> applied{0};

 private:
  int m_amount;
  bool m_sharpening;
};

// Reads one pixel through the statistics, so the value comes from the layer the slice currently
// uses, filtered or not. The samples in these tests are unsigned, so -1 can only mean failure.
int TopLeftValue(CSlice& slice) {
  SRegionStatistics stats;
  int minimum = 0, maximum = 0;
  if (!slice.GetRectStatistics({0, kRows - 1, 1, kRows}, stats, &minimum, &maximum)) return -1;
  return minimum;
}

}  // namespace

// Runs constant-adding filters so that the top left pixel, 0 in the source, shows which of them
// are in effect. The steps apply, undo, add and remove filters in turn, and each expected sum
// depends on the list left by the step before.
TEST(SliceLuts, FiltersProcessTheLocalCopyAndUndo) {
  const ScratchDir dir;
  WriteRaw(dir / "img.raw", Pixels12(), 2);
  Fixture f(dir.path);
  auto slice = f.Slice(kGrey12);
  ASSERT_TRUE(Fixture::Load(*slice));
  slice->SetPalette(Manual(0, 4096));
  ASSERT_NE(slice->GetDisplayBitmap(), nullptr);
  const int renders = slice->GetRenderCount();
  EXPECT_EQ(TopLeftValue(*slice), 0);

  std::vector<CSlice::FilterPtr> filters;
  filters.push_back(std::make_unique<CAddFilter>(3, 100));
  filters.push_back(std::make_unique<CAddFilter>(15, 10));
  slice->SetFilters(std::move(filters));
  EXPECT_EQ(slice->GetAppliedFilterIds(), (std::vector<int>{3, 15}));
  EXPECT_FALSE(slice->GetLocalCopy().empty());
  // Both filters ran on the same copy: 0 + 100 + 10.
  EXPECT_EQ(TopLeftValue(*slice), 110);
  EXPECT_TRUE(slice->CanUndoFilter());
  ASSERT_NE(slice->GetDisplayBitmap(), nullptr);
  EXPECT_GT(slice->GetRenderCount(), renders) << "filtered pixels are rendered";
  const int applied = CAddFilter::applied;
  ASSERT_NE(slice->GetDisplayBitmap(), nullptr);
  EXPECT_EQ(CAddFilter::applied, applied) << "no filter runs while nothing changed";

  slice->UndoLastFilter();  // the pixels before the last filter
  EXPECT_EQ(slice->GetRequestedFilterIds(), (std::vector<int>{3}));
  EXPECT_EQ(TopLeftValue(*slice), 100);
  // Undo goes back one step. Filter 3 is still applied, but there is nothing earlier to return to.
  EXPECT_FALSE(slice->CanUndoFilter());

  slice->AddFilter(std::make_unique<CAddFilter>(20, 1), true);
  // Adds 0, so it changes no pixel and only its sharpening mark matters. The sum below is 100 + 1.
  slice->AddFilter(std::make_unique<CAddFilter>(99, 0, true), true);
  EXPECT_TRUE(slice->HasStartupSharpening());
  EXPECT_EQ(TopLeftValue(*slice), 101);
  slice->RemoveStartupSharpening();
  EXPECT_FALSE(slice->HasStartupSharpening());
  slice->DropSpatialFilters();  // 20 goes, 3 stays
  EXPECT_EQ(slice->GetRequestedFilterIds(), (std::vector<int>{3}));
  EXPECT_EQ(TopLeftValue(*slice), 100);
  slice->ClearFilters();
  EXPECT_FALSE(slice->HasFilters());
  // Without filters the slice reads the cache's pixels again, and the local copy is released.
  EXPECT_TRUE(slice->GetLocalCopy().empty());
  EXPECT_EQ(TopLeftValue(*slice), 0);
  slice.reset();
}

namespace {

// A loader whose tables are there at once: a modality table doubling the values.
class CReadyLutLoader : public ILutLoader {
 public:
  void PrepareRequest() override { ++prepared; }
  void Start() override { ++started; }
  void Stop() override { ++stopped; }
  void ApplyTables(CSlice& slice) override {
    ++applied;
    // Delivery can be repeated, so the table is added only the first time. A second one would
    // otherwise join the list.
    if (slice.GetLutCount(CSlice::MODALITY_LUTS) > 0) return;
    std::vector<std::int32_t> entries(4096);
    for (int i = 0; i < 4096; ++i) entries[i] = 2 * i;
    // The largest output is 2 * 4095 = 8190, which needs 13 bits.
    slice.AddLut(CSlice::MODALITY_LUTS, NewLut(L"DOUBLE", 4096, 0, 13, entries));
    slice.SelectModalityLut(0);
    // Reported last, when the table is in the list and selected, because from then on the slice
    // stops waiting for tables.
    slice.SetLutsLoaded(true);
  }
  void SetVisibilityFlags(int, bool) override { ++visibility; }
  // Static because the factory creates the loader inside the slice's set-up. The counts add up
  // over the loaders of the whole process and aren't reset, so the exact checks in the test below
  // count on no other test making one.
  static inline std::atomic<int> prepared{0}, started{0}, stopped{0}, applied{0}, visibility{0};
};

std::shared_ptr<ILutLoader> MakeReadyLoader(CSlice&) {
  return std::make_shared<CReadyLutLoader>();
}

}  // namespace

// Follows a loader from its creation by the factory to its stop: prepared when the slice is set
// up, started and applied by the load, and stopped when the slice goes.
TEST(SliceLuts, TheLutLoaderDeliversTablesWhenThePixelsAreAttached) {
  const ScratchDir dir;
  WriteRaw(dir / "img.raw", Pixels12(), 2);
  Fixture f(dir.path);
  // A palette colour table on a greyscale image is refused (and freed with its last holder).
  {
    auto grey = f.Slice(kGrey12, 3);
    grey->AddLut(CSlice::PALETTE_COLOR_LUTS, NewLut(L"P", 2, 0, 8, {0, 1}));
    EXPECT_EQ(grey->GetLutCount(CSlice::PALETTE_COLOR_LUTS), 0);
  }
  // Without a loader nothing is expected.
  EXPECT_FALSE(f.Slice(kGrey12 + L"LUT=T\n")->IsLutExpected());

  // The factory is needed only while slices are initialised. It is cleared right after the second
  // one, which keeps the loader it was given.
  SetLutLoaderFactory(&MakeReadyLoader);
  auto plain = f.Slice(kGrey12 + L"LUT=F\n", 1);
  EXPECT_EQ(plain->GetLutLoader(), nullptr);
  auto slice = f.Slice(kGrey12 + L"LUT=True\n", 2);
  SetLutLoaderFactory(nullptr);
  ASSERT_NE(slice->GetLutLoader(), nullptr);
  EXPECT_TRUE(slice->IsLutExpected());
  EXPECT_EQ(CReadyLutLoader::prepared, 1);
  ASSERT_TRUE(Fixture::Load(*slice));
  EXPECT_GE(CReadyLutLoader::started, 1);
  EXPECT_GE(CReadyLutLoader::applied, 1);
  EXPECT_TRUE(slice->AreLutsLoaded());
  slice->SetVisibilityFlags(1, true);
  EXPECT_EQ(CReadyLutLoader::visibility, 1);
  slice->SetPalette(Manual(0, 8192));
  ASSERT_NE(slice->GetDisplayBitmap(), nullptr);
  EXPECT_EQ(slice->GetFormat().bitsStored, 13);
  SRegionStatistics stats;
  int minimum = 0, maximum = 0;
  ASSERT_TRUE(slice->GetRectStatistics({1, kRows - 1, 2, kRows}, stats, &minimum, &maximum));
  // The second pixel of the top row, 263, doubled by the table the loader delivered.
  EXPECT_EQ(minimum, 2 * 263);
  // Shrinking the decoded pixels converts them again.
  const int generation = slice->GetPixelGeneration();
  // The converted layer no longer fits the shrunken pixels, so the change flag goes up and the
  // next bitmap converts anew, which raises the generation by one.
  slice->ShrinkColumns(0.5);
  EXPECT_TRUE(slice->IsModalityLutChanged());
  ASSERT_NE(slice->GetDisplayBitmap(), nullptr);
  EXPECT_EQ(slice->GetPixelGeneration(), generation + 1);
  // Still 13 bits: the table starts from the decoded pixels again and doesn't double values that
  // are already doubled.
  EXPECT_EQ(slice->GetFormat().bitsStored, 13);
  slice.reset();
  EXPECT_EQ(CReadyLutLoader::stopped, 1);
}

// Drives ResolveVoiSelection directly, with palettes that ask for tables or presets before and
// after the tables are in. It needs the section's attributes but no pixels, so no raw file is
// written.
TEST(SliceLuts, VoiSelectionWaitsForExpectedTables) {
  const ScratchDir dir;
  Fixture f(dir.path);
  std::vector<std::int32_t> ramp(4096);
  for (int i = 0; i < 4096; ++i) ramp[i] = i;
  SetPreferVoiLutReader([] { return true; });
  {
    // A recommended table while the tables are still coming: automatic until they are in.
    auto slice = f.Slice(kGrey12 + L"Window Center=100\nWindow Width=50\n");
    // Expected but not yet loaded is the state in which a selection has to wait.
    slice->SetLutExpected(true);
    SPalette p;
    p.SetRecommended();
    p.voiLutIndex = 0;
    slice->ResolveVoiSelection(p);
    EXPECT_EQ(p.kind, SPalette::AUTOMATIC);
    // The palette itself remembers the request in its deferred fields, so resolving the same
    // palette again can take it up.
    EXPECT_TRUE(p.deferredRecommended);
    EXPECT_EQ(p.deferredVoiLutIndex, 0);
    EXPECT_FALSE(p.deferredUseWindow);  // the preset may stand in
    slice->ResolveVoiSelection(p);      // still waiting
    EXPECT_TRUE(p.deferredRecommended);
    slice->AddLut(CSlice::VOI_LUTS, NewLut(L"VOI", 4096, 0, 12, ramp));
    slice->SetLutsLoaded(true);
    slice->ResolveVoiSelection(p);
    EXPECT_EQ(p.kind, SPalette::RECOMMENDED);
    EXPECT_EQ(p.voiLutIndex, 0);
    EXPECT_FALSE(p.deferredRecommended);
    EXPECT_EQ(slice->GetLutIndex(CSlice::VOI_LUTS), 0);

    // A manual palette keeps its table only when it says so.
    SPalette manual = Manual(0, 100);
    manual.manualVoiLut = true;
    manual.voiLutIndex = 0;
    // Clears the selection first, so that the index found below must come from the palette.
    slice->SetVoiLutSelection(-1, -1);
    slice->ResolveVoiSelection(manual);
    EXPECT_EQ(slice->GetLutIndex(CSlice::VOI_LUTS), 0);
    SPalette plain = Manual(0, 100);
    slice->ResolveVoiSelection(plain);
    EXPECT_EQ(slice->GetLutIndex(CSlice::VOI_LUTS), -1);
    EXPECT_EQ(slice->GetPreviousVoiLutIndex(), 0);
  }
  {
    // A preset beyond the list while tables are coming: table 0 later, never the preset.
    auto slice = f.Slice(kGrey12 + L"Window Center=100\nWindow Width=50\n", 1);
    slice->SetLutExpected(true);
    SPalette p;
    p.SetRecommended();
    p.voiLutIndex = -1;  // SetRecommended picks table 0 when tables are preferred
    // There is one preset, index 0, so 5 names none.
    p.windowIndex = 5;
    slice->ResolveVoiSelection(p);
    EXPECT_TRUE(p.deferredRecommended);
    EXPECT_TRUE(p.deferredUseWindow);
    // Once the wait is over the deferral ends even without a table, and the missing preset isn't
    // selected either.
    slice->SetLutsLoaded(true);  // no table came
    slice->ResolveVoiSelection(p);
    EXPECT_FALSE(p.deferredRecommended);
    EXPECT_EQ(slice->GetWindowPresetIndex(), -1);
  }
  SetPreferVoiLutReader(nullptr);
  {
    // Without the preference a recommended palette takes the first preset.
    auto slice = f.Slice(kGrey12 + L"Window Center=100\\300\nWindow Width=50\\80\n", 2);
    SPalette p;
    p.SetRecommended();
    slice->ResolveVoiSelection(p);
    EXPECT_EQ(p.windowIndex, 0);
    EXPECT_EQ(slice->GetWindowPresetIndex(), 0);
    SPalette none;
    // This slice has neither a preset nor a table, so the recommendation falls back to automatic.
    none.SetRecommended();
    auto bare = f.Slice(kGrey12, 3);
    bare->ResolveVoiSelection(none);
    EXPECT_EQ(none.kind, SPalette::AUTOMATIC) << "nothing to recommend";
  }
}

// Runs a real neighbourhood filter and recomputes its result from the source pixels. Unlike the
// adding filter it depends on the row layout, so a wrong stride or sample size would show.
TEST(SliceLuts, ImagingFiltersRunOnTheLocalCopyInItsFormat) {
  const ScratchDir dir;
  const auto pixels = Pixels12();
  WriteRaw(dir / "img.raw", pixels, 2);
  Fixture f(dir.path);
  auto slice = f.Slice(kGrey12);
  ASSERT_TRUE(Fixture::Load(*slice));
  slice->SetPalette(Manual(0, 4096));
  ASSERT_NE(slice->GetDisplayBitmap(), nullptr);

  std::vector<CSlice::FilterPtr> filters;
  filters.push_back(std::make_unique<CFilterMaximum>(3));
  slice->SetFilters(std::move(filters));
  // The constructor argument 3 is the size of the neighbourhood. The filter's id is 7, and that is
  // what the slice reports.
  EXPECT_EQ(slice->GetAppliedFilterIds(), (std::vector<int>{7}));
  const std::vector<std::uint8_t>& copy = slice->GetLocalCopy();
  // 8 rows of 16 two-byte samples, 256 bytes in all, with no padding between the rows.
  ASSERT_EQ(copy.size(), static_cast<std::size_t>(kRows * kColumns * 2));
  // The 3 x 3 maximum inside, the source on the one-pixel border.
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kColumns; ++x) {
      int expected = pixels[y * kColumns + x];
      // Pixels with a full 3 x 3 neighbourhood take its maximum. At x = 1, y = 1 the source is 780
      // and the largest neighbour is at x = 2, y = 2: 526 + 1034 = 1560.
      if (y > 0 && x > 0 && y + 1 < kRows && x + 1 < kColumns) {
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            expected = std::max(expected, pixels[(y + dy) * kColumns + x + dx]);
      }
      // Two bytes a sample, low byte first, as in the raw file.
      const std::size_t at = (static_cast<std::size_t>(y) * kColumns + x) * 2;
      EXPECT_EQ(copy[at] | copy[at + 1] << 8, expected) << x << "," << y;
    }
  }
  slice.reset();
}
