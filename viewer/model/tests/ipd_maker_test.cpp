/*
 * Packs studies made from sample images into a package beside a copied study file and reads the
 * result back to compare it with the source. The fixture writes raw pixel files and describes them
 * as two sequences; the maker finds them through the source study's folder or, in the last test,
 * takes pixels from memory. Overlay files, log, message counts and progress are checked along the
 * way. Frames are verified twice, through the package reader and by decoding their PNG streams
 * with an external program.
 */
#include "viewer/model/ipd_maker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/profile.h"
#include "tessal/payloads/ipd_file.h"

namespace fs = std::filesystem;

namespace {

// Returns what the command writes to standard output. Error output is discarded and a failed start
// gives an empty text, so the caller has to check the size.
std::string RunTool(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(IpdMakerTest, CleanPixelValuesByTable) {
  // Traced for 12 bits: 4300 lies within 10 % of 4095 and is clamped to it, while 5000 lies beyond
  // and is masked to 5000 - 4096 = 904.
  struct Case {
    const char* name;
    std::uint32_t mask;
    std::int64_t smallest, largest;
    std::uint16_t in, out;
  };
  const Case cases[] = {
      {"12 bits: 10 % above the largest is the largest", 0x0FFF, 0, 4095, 4300, 4095},
      {"12 bits: far above is masked", 0x0FFF, 0, 4095, 5000, 5000 & 0x0FFF},
      {"12 bits: inside is masked", 0x0FFF, 0, 4095, 1234, 1234},
      {"below the smallest", 0x0FFF, 10, 4095, 5, 10},
      {"an overlay bit in the mask survives", 0x1FFF, 0, 8191, 0x1ABC, 0x1ABC},
      {"a full mask changes nothing", 0xFFFF, 0, 100, 60000, 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The function works in place, so it gets a copy of the table's input.
    std::uint16_t v = c.in;
    CleanPixelValues(16, 1, c.mask, reinterpret_cast<std::uint8_t*>(&v), 2, c.smallest, c.largest);
    EXPECT_EQ(v, c.out);
  }
  std::uint8_t bytes[3] = {200, 5, 250};
  // Each byte is a value of its own here. 250 becomes 122, which is above the largest value 100: a
  // masked result is not clamped afterwards.
  CleanPixelValues(24, 3, 0x7F, bytes, 3, 10, 100);  // byte values of an RGB image
  EXPECT_EQ(bytes[0], 200 & 0x7F);
  EXPECT_EQ(bytes[1], 10);
  EXPECT_EQ(bytes[2], 250 & 0x7F);
}

// The pixel bytes of a sample file (everything after its pixel data element).
std::string PixelsOf(const fs::path& file) {
  const std::string bytes = Slurp(file);
  // Searches for the little-endian tag (7FE0,0010) from the end. The explicit length 4 keeps the
  // tag's final zero byte in the search string. The 12 bytes skipped are tag, value
  // representation, reserved bytes and length of an explicit VR element.
  return bytes.substr(bytes.rfind(std::string("\xE0\x7F\x10\x00", 4)) + 12);
}

std::vector<fs::path> SampleFiles(const char* study, std::size_t count) {
  std::vector<fs::path> files;
  for (const auto& f : fs::recursive_directory_iterator(fs::path(ZOR_SAMPLES_DIR) / study))
    if (f.is_regular_file() && f.path().extension() != ".txt") files.push_back(f.path());
  // Directory iteration has no specified order, so sorting makes the choice repeatable. The folder
  // must hold at least `count` files, since resize would otherwise append empty paths.
  std::sort(files.begin(), files.end());
  files.resize(count);
  return files;
}

// Records what the maker reports and can throw from Step, to show that a failing listener does not
// stop the packing.
class CListener : public IIpdMakerListener {
 public:
  void ShowMessage(const std::wstring& text) override { messages.push_back(text); }
  void SetTotal(int n) override { total = n; }
  void Step() override {
    ++steps;
    if (throwOnStep) throw std::runtime_error("listener");
  }
  std::vector<std::wstring> messages;
  int total = 0, steps = 0;
  bool throwOnStep = false;
};

class IpdMaker : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name make the folder unique, so tests running in parallel do not delete
    // each other's files.
    dir = fs::temp_directory_path() /
          ("zor_ipd_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "out");
    std::ofstream(dir / "src" / "Study One.std") << "[GENERAL]\nPatient=A\n";
    std::ofstream(dir / "src" / "Study One.std.lay") << "[LAYOUT]\n";
    // Sequence 0: three CT slices (the second with an overlay, the third with a table);
    // sequence 1: two 12-bit MR slices.
    int n = 0;
    for (const auto& [study, count, side, mask] :
         {std::tuple{"CTPHANTOM", 3, 256 * 2, 0xFFFFu}, std::tuple{"MRHEAD", 2, 256, 0x0FFFu}}) {
      SIpdSequence sequence;
      for (const fs::path& f : SampleFiles(study, count)) {
        SIpdImage image;
        const std::string pixels = PixelsOf(f);
        // The number runs on across sequences: img0 to img2 are CT, img3 and img4 MR. The tests
        // address the files by these numbers.
        const std::string name = "img" + std::to_string(n++) + ".raw";
        std::ofstream(dir / "src" / name, std::ios::binary) << pixels;
        // A bare file name; it is resolved against the folder of the source study file.
        image.path = fs::path(name).wstring();
        // n has already been advanced, so img2.raw is called "slice 3", and its table appears in
        // the package as "slice 3.lut".
        image.sliceName = L"slice " + std::to_wstring(n);
        image.width = image.height = side;
        // Must equal the size of the file, otherwise the maker rejects the image as a wrong file.
        image.imageBytes = pixels.size();
        image.storedBitsMask = mask;
        image.largest = mask == 0x0FFF ? 4095 : 65535;
        sequence.images.push_back(std::move(image));
      }
      study_.push_back(std::move(sequence));
    }
    study_[0].images[1].overlay.assign(64, 0x5A);
    study_[0].images[2].lut.assign(512, 7);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  std::vector<SIpdSequence> study_;
};

TEST_F(IpdMaker, PackagesTheSampleCtAndMrBesideTheStudyFile) {
  // A 12-bit value beyond the stored bits in the MR's first slice.
  {
    // Opened for reading and writing so that the file is not truncated and just its first two
    // bytes change.
    std::fstream f(dir / "src" / "img3.raw", std::ios::binary | std::ios::in | std::ios::out);
    const std::uint16_t v = 5000;
    f.write(reinterpret_cast<const char*>(&v), 2);
  }
  CIpdMaker maker;
  maker.SetSourceStudyFile((dir / "src" / "Study One.std").wstring());
  // The blanks around the path must be trimmed for the log to be found below.
  maker.SetLogFile(true, L"  " + (dir / "out" / "pack.log").wstring() + L" ");
  maker.EnableStatistics(true);
  CListener listener;
  std::vector<std::wstring> overlays;
  // The output is a folder with a trailing separator, so the study keeps its source name there.
  ASSERT_TRUE(maker.MakeFromStudyFile(study_, (dir / "out/").wstring(), &overlays, {}, &listener, false));
  EXPECT_EQ(listener.total, 5 + 3);
  EXPECT_EQ(listener.steps, 5 + 3);
  const fs::path std_ = dir / "out" / "Study One.std";
  EXPECT_EQ(maker.PackagePath(), (dir / "out" / "Study One.std.ipd").wstring());
  EXPECT_EQ(plat::ReadProfileString(L"GENERAL", L"Storage Media", L"", std_.wstring()),
            L"Study One.std.ipd");
  EXPECT_EQ(plat::ReadProfileString(L"GENERAL", L"Patient", L"", std_.wstring()), L"A");
  EXPECT_TRUE(fs::exists(dir / "out" / "Study One.std.lay"));
  // Overlay files are named by sequence and image index: sequence 0, image 1 gives 0_1.ovl.
  ASSERT_EQ(overlays, std::vector<std::wstring>{(dir / "out" / "0_1.ovl").wstring()});
  EXPECT_EQ(Slurp(overlays[0]), std::string(64, '\x5A'));
  EXPECT_EQ(maker.GetErrorCount(), 0);
  EXPECT_EQ(maker.GetWarningCount(), 0);
  EXPECT_GT(maker.GetInfoCount(), 3);
  EXPECT_NE(Slurp(dir / "out" / "pack.log").find("INFO: Processing: "), std::string::npos);

  CIpdFile package;
  ASSERT_TRUE(package.Open(maker.PackagePath()));
  const std::string whole = Slurp(maker.PackagePath());
  std::vector<std::uint32_t> offsets;
  for (const auto& e : package.Entries()) offsets.push_back(e.offset);
  // The file size serves as the end of the last stream, since a stream's end is taken from the
  // next higher offset.
  offsets.push_back(static_cast<std::uint32_t>(whole.size()));
  std::sort(offsets.begin(), offsets.end());
  int frames = 0;
  for (const auto& e : package.Entries()) {
    // A raw size other than zero marks the lookup table, which is compared as plain bytes and not
    // counted as a frame.
    if (e.rawSize) {
      std::uint8_t* data = nullptr;
      std::uint32_t size = 0;
      ASSERT_TRUE(package.ReadRaw(e.group, e.index, std::wstring(e.name.begin(), e.name.end()), data, size));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), std::string(512, '\x07'));
      EXPECT_EQ(e.name, "slice 3.lut");
      // The reader hands over an array that the caller must release.
      delete[] data;
      continue;
    }
    ++frames;
    SCOPED_TRACE(e.name);
    // Turns group and index back into the running file number: group 1, index 0 is img3.raw.
    const int n = (e.group == 0 ? 0 : 3) + e.index;
    std::string expected = Slurp(dir / "src" / ("img" + std::to_string(n) + ".raw"));
    // The package holds cleaned pixels, so the source bytes go through the same cleaning before
    // the comparison.
    CleanPixelValues(16, 1, e.group == 0 ? 0xFFFF : 0x0FFF, reinterpret_cast<std::uint8_t*>(expected.data()),
                     expected.size(), 0, e.group == 0 ? 65535 : 4095);
    if (n == 3) {
      EXPECT_EQ(static_cast<std::uint8_t>(expected[0]) | (static_cast<std::uint8_t>(expected[1]) << 8), 5000 & 0x0FFF);
    }
    int w = 0, h = 0, bits = 0, planes = 0;
    std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    ASSERT_TRUE(package.ReadFrame(e.group, e.index, std::wstring(e.name.begin(), e.name.end()), w, h,
                                  bits, planes, data, size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), expected);
    delete[] data;
    // The PNG stream cut out of the package decodes with netpbm to the same pixels.
    const auto next = *std::upper_bound(offsets.begin(), offsets.end(), e.offset);
    const fs::path png = dir / "frame.png";
    std::ofstream(png, std::ios::binary) << whole.substr(e.offset, next - e.offset);
    const std::string pnm = RunTool("pngtopnm " + png.string());
    // Guards the subtraction below: the picture has a header besides its pixels, so its size must
    // exceed theirs.
    ASSERT_GT(pnm.size(), expected.size());
    // A 16-bit frame is an 8-bit grey picture twice as high: the low bytes, then the high.
    std::string halves;
    // The value 904 is 0x0388: its byte 0x88 goes to the upper half of the picture and 0x03 to the
    // same place in the lower half.
    for (int half = 0; half < 2; ++half)
      for (std::size_t i = half; i < expected.size(); i += 2) halves += expected[i];
    EXPECT_NE(pnm.find(std::to_string(w) + " " + std::to_string(2 * h)), std::string::npos);
    // Compares the tail, which makes the length of the header irrelevant.
    EXPECT_TRUE(pnm.substr(pnm.size() - halves.size()) == halves);
  }
  EXPECT_EQ(frames, 5);
}

TEST_F(IpdMaker, RangesWrongFilesAndSourceRemoval) {
  // Sequences 1..1 only: packed as series 0, its overlay named by its own index.
  study_[1].images[0].overlay.assign(8, 1);
  // The mismatch costs one error and this image; the package is still made with the other one.
  study_[1].images[1].imageBytes += 2;  // the file is not the size the description gives
  CIpdMaker maker;
  maker.SetSourceStudyFile((dir / "src" / "Study One.std").wstring());
  // With no path given, the log is placed beside the output study as copy.std.log.
  maker.EnableLog(true);
  maker.SetRemoveSourceFiles(true);
  CListener listener;
  listener.throwOnStep = true;  // swallowed
  std::vector<std::wstring> overlays;
  ASSERT_TRUE(maker.MakeFromStudyFile(study_, (dir / "out" / "copy.std").wstring(), &overlays,
                                      {true, 1, 1}, &listener, false));
  EXPECT_EQ(overlays, std::vector<std::wstring>{(dir / "out" / "1_0.ovl").wstring()});
  EXPECT_EQ(maker.GetErrorCount(), 1);
  EXPECT_EQ(maker.GetLogFile(), (dir / "out" / "copy.std.log").wstring());
  EXPECT_NE(Slurp(dir / "out" / "copy.std.log").find("ERROR: Wrong file"), std::string::npos);
  CIpdFile package;
  ASSERT_TRUE(package.Open((dir / "out" / "copy.std.ipd").wstring()));
  ASSERT_EQ(package.Entries().size(), 1u);
  EXPECT_EQ(package.Entries()[0].group, 0);
  // The packed and read files and the source study went; the other sequence's files stayed.
  EXPECT_FALSE(fs::exists(dir / "src" / "img3.raw"));
  // The rejected image's file is removed as well, because it had been read.
  EXPECT_FALSE(fs::exists(dir / "src" / "img4.raw"));
  EXPECT_TRUE(fs::exists(dir / "src" / "img0.raw"));
  EXPECT_FALSE(fs::exists(dir / "src" / "Study One.std"));
  EXPECT_FALSE(fs::exists(dir / "src" / "Study One.std.lay"));
  EXPECT_TRUE(fs::exists(dir / "out" / "copy.std"));
}

TEST_F(IpdMaker, PathsOfAnOutputFolderWithoutSource) {
  CIpdMaker maker;
  maker.SetPaths(L"", (dir / "out/").wstring());
  EXPECT_EQ(maker.OutputStudyPath(), (dir / "out/").wstring());
  // Without a source there is no study name to append, so the package name is just the extension
  // inside the folder.
  EXPECT_EQ(maker.PackagePath(), (dir / "out/").wstring() + L".ipd");
  // Case is kept.
  maker.SetPaths(L"", (dir / "Out" / "Mixed.std").wstring());
  EXPECT_EQ(maker.PackagePath(), (dir / "Out" / "Mixed.std.ipd").wstring());
  // With neither a source nor an output there is nothing to derive a path from.
  EXPECT_THROW(maker.SetPaths(L"", L""), std::invalid_argument);
  // From memory: the images' own pixels.
  for (auto& s : study_)
    for (auto& i : s.images) i.pixels = std::vector<std::uint8_t>(i.imageBytes, 1);
  CIpdMaker memory;
  // Overlay list and listener may both be null, even though this study has an overlay.
  EXPECT_TRUE(memory.MakeFromStudy(study_, (dir / "out" / "mem.std").wstring(), nullptr, {}, nullptr,
                                   false, false));
  // The image's own text is asked for and missing: the package ends.
  EXPECT_FALSE(memory.MakeFromStudy(study_, (dir / "out" / "mem.std").wstring(), nullptr, {}, nullptr,
                                    true, false));
}

}  // namespace
