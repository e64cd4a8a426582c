/*
 * Runs CreateExportDicomFile on sample studies and judges the written files with the DCMTK and
 * GDCM command line tools. A source file is split in two: the bytes before its pixel data become
 * the image's header, and the pixel bytes extracted by dcmdump become its pixels. After the export
 * the result is dumped, and where the export is lossless its pixels are extracted again and
 * compared with the source. The fixture owns the scratch directory and the pixel buffer that the
 * image only points into, so an image is valid only as long as that buffer is unchanged. The
 * parameterised tests cover the plain cases, the later ones special headers and failures.
 */
#include "viewer/dicom/export_dicom_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "viewer/core/strings.h"
#include "viewer/core/trans_engine.h"

namespace fs = std::filesystem;

namespace {

// Handed by address to the CMediaCompression objects that Options creates. Types other than 12 and
// 13 all map to 7.
int CodecOf(int type) { return type == 12 ? 13 : type == 13 ? 15 : 7; }

// Gives back standard output only. The exit status is dropped, so callers that need success append
// "&& echo ok" and compare with "ok\n". The stderr redirect is added as text at the end and
// therefore binds to the last command of a chain.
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

// Directory iteration has no specified order, so the smallest path is kept to pick the same file
// on every run. A study without regular files gives an empty path.
fs::path FirstFile(const std::string& study) {
  fs::path first;
  for (const auto& f : fs::recursive_directory_iterator(fs::path(ZOR_SAMPLES_DIR) / study))
    if (f.is_regular_file() && (first.empty() || f.path() < first)) first = f.path();
  return first;
}

// The pixel bytes of a file as dcmdump +W writes them.
std::string PixelsOf(const fs::path& file, const fs::path& scratch) {
  // The loop below joins whatever matching files it finds, so leftovers of an earlier extraction
  // would be added to the pixels.
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  // The cd makes scratch the place where "+W ." writes its raw files. A relative file path would
  // be resolved after the cd, against scratch.
  RunTool("cd " + scratch.string() + " && dcmdump -q +W . " + file.string() + " > /dev/null");
  std::string bytes;
  for (const auto& f : fs::directory_iterator(scratch))
    if (f.path().string().find("7fe0") != std::string::npos || f.path().extension() == ".raw")
      bytes += Slurp(f.path());
  return bytes;
}

// A file cut before its pixel data: what the server answers as an image's header.
std::vector<std::uint8_t> HeaderOf(const std::string& bytes) {
  // Tag (7FE0,0010) in little endian byte order. The length 4 must be given because the last byte
  // is zero, and a plain C string would end after three bytes.
  const std::string tag("\xE0\x7F\x10\x00", 4);
  // Searching from the end keeps an earlier pixel data element, such as one nested in an icon
  // sequence, inside the header.
  const std::size_t at = bytes.rfind(tag);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(at));
}

// What ImageOf needs to know about a study without parsing it. The bits are per sample, not per
// pixel, and layout is passed on as colourLayout.
struct Sample {
  const char* study;
  int rows, columns, samples, bits, frames;
  int layout;
};

// Gives each test its own directory and turns a sample into export input.
class ExportDicomFile : public ::testing::TestWithParam<Sample> {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Names of parameterised tests contain a slash, as in "SomeTest/MRHEAD", which would otherwise
    // act as a path separator.
    for (char& c : name)
      if (c == '/') c = '_';
    // The process id and the test name keep tests that run at the same time out of each other's
    // directories.
    dir = fs::temp_directory_path() / ("zor_export_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The returned image points into the pixels member, so a second call within a test invalidates
  // the image from the first.
  SExportDicomImage ImageOf(const Sample& s, const fs::path& source) {
    const std::string bytes = Slurp(source);
    pixels = PixelsOf(source, dir / "src");
    SExportDicomImage image;
    image.header = HeaderOf(bytes);
    image.pixels = reinterpret_cast<const std::uint8_t*>(pixels.data());
    image.pixelSize = pixels.size();
    // Counted per pixel here, but per sample in the description below: USABDOMEN gives 8 * 3 = 24
    // here and 8 there.
    image.bitsAllocated = s.bits * s.samples;
    image.frameCount = s.frames;
    image.facts.hasSlice = true;
    SMediaImageDescription& d = image.facts.description;
    d.rows = s.rows;
    d.columns = s.columns;
    d.samplesPerPixel = s.samples;
    d.bitsAllocated = d.bitsStored = s.bits;
    // Bytes of a single frame: CTPHANTOM gives 512 * 512 * 1 * 2 = 524288. The frame count is left
    // out, so XACINE has 262144 here although its pixels are 30 times as long.
    d.frameSize = static_cast<std::uint32_t>(s.rows * s.columns * s.samples * (s.bits / 8));
    d.colourLayout = s.layout;
    return image;
  }

  // The compression is supplied as a factory that builds a new object per call, and it is set even
  // when compress is false.
  static SExportDicomOptions Options(bool compress) {
    SExportDicomOptions options;
    options.compress = compress;
    options.createCompression = [] { return std::make_unique<CMediaCompression>(&CodecOf); };
    return options;
  }

  fs::path dir;
  std::string pixels;
};

TEST_P(ExportDicomFile, UncompressedThroughTheConverterKeepsThePixels) {
  const Sample& s = GetParam();
  const fs::path source = FirstFile(s.study);
  ASSERT_FALSE(source.empty());
  SExportDicomImage image = ImageOf(s, source);
  // Checks the extraction before the comparison at the end relies on it. XACINE must give 512 *
  // 512 * 1 * 1 * 30 = 7864320 bytes.
  ASSERT_EQ(pixels.size(), std::size_t(s.rows) * s.columns * s.samples * (s.bits / 8) * s.frames);
  const fs::path out = dir / "00100001";
  std::wstring error;
  SExportDicomResult result;
  ASSERT_TRUE(CreateExportDicomFile(image, Options(false), out.wstring(), &result, &error));
  // The UID of Explicit VR Little Endian, which the dump must name as well.
  EXPECT_EQ(result.transferSyntax, "1.2.840.10008.1.2.1");
  // No companion file with a trailing underscore may remain once the export has succeeded.
  EXPECT_FALSE(fs::exists(out.string() + "_"));
  // An exact match, so group and others must have no access at all.
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // dcmftest prints the path after its verdict, so only the first three characters are compared.
  EXPECT_EQ(RunTool("dcmftest " + out.string() + " | head -c 3"), "yes");
  EXPECT_EQ(RunTool("gdcminfo " + out.string() + " > /dev/null && echo ok"), "ok\n");
  const std::string dump = RunTool("dcmdump -q " + out.string());
  EXPECT_NE(dump.find("(0002,0010) UI =LittleEndianExplicit"), std::string::npos) << dump;
  // In explicit VR the 16-bit samples must be stored as words and the 8-bit ones as bytes.
  EXPECT_NE(dump.find(s.bits == 16 ? "(7fe0,0010) OW" : "(7fe0,0010) OB"), std::string::npos);
  EXPECT_TRUE(PixelsOf(out, dir / "out") == pixels);
}

TEST_P(ExportDicomFile, JpegLosslessGivesOneFragmentPerFrameAndTheSourceBytesBack) {
  const Sample& s = GetParam();
  SExportDicomImage image = ImageOf(s, FirstFile(s.study));
  const fs::path out = dir / "00100002";
  std::wstring error;
  SExportDicomResult result;
  ASSERT_TRUE(CreateExportDicomFile(image, Options(true), out.wstring(), &result, &error));
  // The UID of JPEG Lossless with first-order prediction.
  EXPECT_EQ(result.transferSyntax, "1.2.840.10008.1.2.4.70");
  EXPECT_EQ(RunTool("dcmftest " + out.string() + " | head -c 3"), "yes");
  EXPECT_EQ(RunTool("gdcminfo " + out.string() + " > /dev/null && echo ok"), "ok\n");
  // The meta group is complete: DCMTK has nothing to say about it.
  EXPECT_EQ(RunTool("dcmdump -q " + out.string() + " 2>&1 >/dev/null | head -c 300"), "");
  const std::string dump = RunTool("dcmdump -q " + out.string());
  EXPECT_NE(dump.find("(0002,0010) UI =JPEGLossless:Non-hierarchical-1stOrderPrediction"),
            std::string::npos)
      << dump;
  // In the dump a fragment shows as one item, and so does the offset table: the 30 frames of
  // XACINE need 31 items, a single-frame study 2.
  std::size_t items = 0;
  for (std::size_t at = dump.find("(fffe,e000) pi"); at != std::string::npos;
       at = dump.find("(fffe,e000) pi", at + 1))
    ++items;
  EXPECT_EQ(items, static_cast<std::size_t>(s.frames) + 1);  // the offset table first
  const fs::path decoded = dir / "decoded.dcm";
  // The exported pixels are compressed, so they must be decoded before they can be compared byte
  // for byte with the source.
  ASSERT_EQ(RunTool("dcmdjpeg " + out.string() + " " + decoded.string() + " && echo ok"), "ok\n");
  EXPECT_TRUE(PixelsOf(decoded, dir / "dec") == pixels);
}

// Covers 16-bit grey, 8-bit grey with many frames, and colour with three samples. The study
// becomes part of the test name, so it must be unique and consist of characters Google Test
// accepts there.
INSTANTIATE_TEST_SUITE_P(
    Samples, ExportDicomFile,
    ::testing::Values(Sample{"CTPHANTOM", 512, 512, 1, 16, 1, 4}, Sample{"MRHEAD", 256, 256, 1, 16, 1, 4},
                      Sample{"XACINE", 512, 512, 1, 8, 30, 4}, Sample{"USABDOMEN", 480, 640, 3, 8, 1, 1}),
    [](const auto& info) { return std::string(info.param.study); });

// These tests have no parameter, so GetParam must not be called in them; they define their own
// Sample and pass it to ImageOf.
class ExportDicomRules : public ExportDicomFile {};

TEST_F(ExportDicomRules, LossyYbrFull422BecomesJpegBaselineAndKeepsItsInterpretation) {
  const Sample us{"USABDOMEN", 480, 640, 3, 8, 1, 1};
  const fs::path ybr = dir / "ybr.dcm";
  fs::copy_file(FirstFile(us.study), ybr);
  // Changes only the label. The pixel bytes stay those of the copied sample, so the sizes given in
  // us still hold. The -nb option stops dcmodify from leaving a backup file.
  ASSERT_EQ(RunTool("dcmodify -nb -m \"(0028,0004)=YBR_FULL_422\" " + ybr.string() + " && echo ok"),
            "ok\n");
  SExportDicomImage image = ImageOf(us, ybr);
  // ImageOf does not fill these facts, so they are set by hand to agree with the modified header.
  image.facts.description.ybr = true;
  image.facts.photometric = L"YBR_FULL_422";
  image.facts.lossyInfo = L"Lossy";
  image.facts.headerBitsAllocated = 8;
  const fs::path out = dir / "00100003";
  SExportDicomResult result;
  ASSERT_TRUE(CreateExportDicomFile(image, Options(true), out.wstring(), &result, nullptr));
  // The UID of JPEG Baseline.
  EXPECT_EQ(result.transferSyntax, "1.2.840.10008.1.2.4.50");
  const std::string dump = RunTool("dcmdump -q " + out.string());
  EXPECT_NE(dump.find("(0028,0004) CS [YBR_FULL_422]"), std::string::npos) << dump;
  EXPECT_EQ(RunTool("gdcminfo " + out.string() + " > /dev/null && echo ok"), "ok\n");
  // Only checks that the file can be decoded: baseline compression is lossy, so the source bytes
  // cannot be expected back.
  EXPECT_EQ(RunTool("dcmdjpeg " + out.string() + " " + (dir / "d.dcm").string() + " && echo ok"),
            "ok\n");
}

TEST_F(ExportDicomRules, ImplicitHeaderWithPrivateElementsStaysImplicitAndUncompressed) {
  const Sample ct{"CTPHANTOM", 512, 512, 1, 16, 1, 4};
  const fs::path implicit = dir / "implicit.dcm";
  // Implicit VR files do not store element types, so the type of a private element cannot be read
  // from the file when it is converted to explicit VR.
  ASSERT_EQ(RunTool("dcmconv +ti " + FirstFile(ct.study).string() + " " + implicit.string() +
                    " && dcmodify -nb -i \"(0029,0010)=ACME\" " + implicit.string() + " && echo ok"),
            "ok\n");
  SExportDicomImage image = ImageOf(ct, implicit);
  // Compression is requested on purpose, to show that such a header overrides the option.
  SExportDicomOptions options = Options(true);
  options.converter = "/nonexistent/dcmconv";  // never run for such a file
  const fs::path out = dir / "00100004";
  SExportDicomResult result;
  std::wstring error;
  ASSERT_TRUE(CreateExportDicomFile(image, options, out.wstring(), &result, &error));
  EXPECT_EQ(result.transferSyntax, "1.2.840.10008.1.2");
  EXPECT_NE(RunTool("dcmdump -q " + out.string()).find("=LittleEndianImplicit"), std::string::npos);
  EXPECT_FALSE(fs::exists(out.string() + "_"));
  EXPECT_TRUE(PixelsOf(out, dir / "out") == pixels);
}

TEST_F(ExportDicomRules, SignedImagesLoseTheUnsignedRangeAttributes) {
  const Sample ct{"CTPHANTOM", 512, 512, 1, 16, 1, 4};
  const fs::path withRanges = dir / "ranges.dcm";
  fs::copy_file(FirstFile(ct.study), withRanges);
  // The first three are the smallest value, the largest value and the padding value, which must
  // go. The window centre (0028,1050) is the control that must stay.
  ASSERT_EQ(RunTool("dcmodify -nb -i \"(0028,0108)=0\" -i \"(0028,0109)=100\" -i "
                    "\"(0028,0120)=0\" -i \"(0028,1050)=40\" " +
                    withRanges.string() + " && echo ok"),
            "ok\n");
  SExportDicomImage image = ImageOf(ct, withRanges);
  const fs::path out = dir / "00100005";
  ASSERT_TRUE(CreateExportDicomFile(image, Options(false), out.wstring(), nullptr, nullptr));
  const std::string dump = RunTool("dcmdump -q " + out.string());
  // Pixel representation 1 means signed, the condition for dropping the range attributes.
  EXPECT_NE(dump.find("(0028,0103) US 1"), std::string::npos);
  for (const char* gone : {"(0028,0108)", "(0028,0109)", "(0028,0120)"})
    EXPECT_EQ(dump.find(gone), std::string::npos) << gone;
  EXPECT_NE(dump.find("(0028,1050)"), std::string::npos);
}

TEST_F(ExportDicomRules, AMissingOrFailingConverterLeavesNoFile) {
  const Sample mr{"MRHEAD", 256, 256, 1, 16, 1, 4};
  SExportDicomImage image = ImageOf(mr, FirstFile(mr.study));
  tstring expected;
  expected.Format(CTransEngine::GetInstance()->LoadString(31011).c_str(), L"Dcmconv.exe");
  // The first cannot be started, the second starts and exits with an error. Both must end in the
  // same message and leave nothing on disk.
  for (const char* converter : {"/nonexistent/dcmconv", "false"}) {
    SCOPED_TRACE(converter);
    SExportDicomOptions options = Options(false);
    options.converter = converter;
    const fs::path out = dir / "00100006";
    std::wstring error;
    EXPECT_FALSE(CreateExportDicomFile(image, options, out.wstring(), nullptr, &error));
    EXPECT_EQ(error, expected);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out.string() + "_"));
  }
  // Without the converter the file is written straight under its name.
  SExportDicomOptions direct = Options(false);
  // The converter path stays invalid, so success shows that it was not used.
  direct.convert = false;
  direct.converter = "/nonexistent/dcmconv";
  const fs::path out = dir / "00100007";
  ASSERT_TRUE(CreateExportDicomFile(image, direct, out.wstring(), nullptr, nullptr));
  EXPECT_EQ(RunTool("dcmftest " + out.string() + " | head -c 3"), "yes");
  // No pixels, no header: false.
  SExportDicomImage empty = image;
  // Only the pointer is cleared; pixelSize keeps its value.
  empty.pixels = nullptr;
  EXPECT_FALSE(CreateExportDicomFile(empty, direct, (dir / "x").wstring(), nullptr, nullptr));
  // Starts again from the valid image, so that the short header is the only defect.
  empty = image;
  // Forty bytes do not even reach the end of the 128-byte preamble.
  empty.header.resize(40);
  EXPECT_FALSE(CreateExportDicomFile(empty, direct, (dir / "y").wstring(), nullptr, nullptr));
  EXPECT_FALSE(fs::exists(dir / "x"));
  EXPECT_FALSE(fs::exists(dir / "y"));
}

}  // namespace
