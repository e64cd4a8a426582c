/*
 * Checks how a transfer syntax UID and a compression kind become a pipeline code, how that code
 * and a photometric interpretation become a pixel format, and which bytes a media record is
 * written as. The first tests run the functions over fixed tables of expected values. The last one
 * has DCMTK's command line tools write real files, reads the UID and photometric interpretation
 * back with dcmdump, and sends them through the same functions. It therefore needs those tools on
 * the path and a POSIX shell, and works in a temporary folder that is removed afterwards.
 */
#include "tessal/server/pipeline_codes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessal/base/tests/trace_capture.h"
#include "tessal/base/trace.h"
#include "tessal/codecs/transfer_syntax.h"

namespace {

using namespace tsl;

using tsl_test::TraceCapture;

struct CodeCase {
  const wchar_t* uid;
  std::int32_t kind;
  std::int32_t code;
};

// The four native syntaxes give 6 with kind 0, and only there does the kind count: 27 turns 6 into
// 12, 19 into 15 and 20 into 11, while 28 leaves it at 6. A compressed syntax keeps its own code,
// so the UID ending in 4.90 stays 7 with kind 27.
TEST(PipelineCode, TransferSyntaxAndCompressionKind) {
  const CodeCase cases[] = {
      {L"1.2.840.10008.NIO", 0, 5},
      {L"1.2.840.10008.1.2.4.90", 0, 7},
      {L"1.2.840.10008.1.2.4.91", 0, 7},
      {L"1.2.840.10008.1.2.4.50", 0, 13},
      {L"1.2.840.10008.1.2.4.51", 0, 14},
      {L"1.2.840.10008.1.2.4.70", 0, 15},
      {L"1.2.840.10008.1.2.4.57", 0, 15},
      {L"1.2.840.10008.1.2.5", 0, 1},
      {L"1.2.840.10008.1.2", 0, 6},
      {L"1.2.840.10008.1.2.1", 0, 6},
      {L"1.2.840.10008.1.2.1.99", 0, 6},
      {L"1.2.840.10008.1.2.2", 0, 6},
      {kClarvexTransferSyntaxW, 0, 12},
      // The compression kind replaces only the native code.
      {L"1.2.840.10008.1.2.1", 27, 12},
      {L"1.2.840.10008.1.2.1", 20, 11},
      {L"1.2.840.10008.1.2", 21, 11},
      {L"1.2.840.10008.1.2.2", 22, 11},
      {L"1.2.840.10008.1.2.1", 23, 11},
      {L"1.2.840.10008.1.2.1.99", 29, 11},
      {L"1.2.840.10008.1.2.1", 19, 15},
      {L"1.2.840.10008.1.2.1", 28, 6},
      {L"1.2.840.10008.1.2.4.90", 27, 7},
      {L"1.2.840.10008.1.2.5", 20, 1},
      {L"", 27, 5},
  };
  for (const CodeCase& c : cases)
    EXPECT_EQ(PipelineCodeFromTransferSyntax(c.uid, c.kind), c.code) << c.uid << " / " << c.kind;
  // A null UID is accepted and gives the same code as an empty one.
  EXPECT_EQ(PipelineCodeFromTransferSyntax(nullptr, 0), 5);
}

// The second and third UIDs are near misses of known ones, by a trailing space and by lower case,
// so the comparison must be exact. Kind 20 would turn a native syntax into 11; the expected 7
// shows that it has no effect on an unknown one.
TEST(PipelineCode, UnknownSyntaxIsTracedOnceAndTakenAsJpeg2000) {
  const wchar_t* unknown[] = {L"1.2.840.10008.1.2.4.100", L"1.2.840.10008.1.2.1 ",
                              L"1.2.840.10008.nio"};
  for (const wchar_t* uid : unknown) {
    // A new capture for each UID, so that the single expected line belongs to this call alone.
    TraceCapture capture;
    EXPECT_EQ(PipelineCodeFromTransferSyntax(uid, 20), 7) << uid;
    const auto lines = TraceCapture::Lines();
    // Must stop the test on failure, because the next checks index the first line.
    ASSERT_EQ(lines.size(), 1u) << uid;
    EXPECT_EQ(lines[0].first, 2);
    EXPECT_EQ(lines[0].second, std::wstring(L"Transfer syntax \"") + uid + L"\" not supported\n");
  }
  // The counterpart: a known UID and an empty one leave no trace, so the empty string does not
  // count as unknown although it names no syntax.
  TraceCapture capture;
  PipelineCodeFromTransferSyntax(L"1.2.840.10008.1.2.1", 0);
  PipelineCodeFromTransferSyntax(L"", 0);
  EXPECT_TRUE(TraceCapture::Lines().empty());
}

// known is the expected return value, format what the output parameter holds after the call.
struct FormatCase {
  const wchar_t* photometric;
  std::int32_t code;
  bool known;
  std::int32_t format;
};

// Names match in either case. Only YBR_FULL_422 depends on the code here: 11 and 12 give 3, while
// 6 and 7 give 1. An unknown name returns false and must leave the output alone, which is why
// those rows expect the preset -5; an empty name is known and writes 0.
TEST(PixelFormat, PhotometricInterpretation) {
  const FormatCase cases[] = {
      {L"ybr_full_422", 12, true, 3},
      {L"YBR_FULL_422", 11, true, 3},
      {L"ybr_full_422", 7, true, 1},
      {L"YBR_FULL_422", 6, true, 1},
      {L"YBR_FULL", 12, true, 1},
      {L"YBR_RCT", 7, true, 1},
      {L"MONOCHROME1", 6, true, 17},
      {L"monochrome2", 12, true, 17},
      {L"MONOCHROME3", 6, false, -5},
      {L"RGB", 6, true, 16},
      {L"rgb", 11, true, 16},
      {L"PALETTE COLOR", 6, true, 17},
      {L"CMYK", 6, false, -5},
      {L"HSV", 6, false, -5},
      {L"", 6, true, 0},
  };
  for (const FormatCase& c : cases) {
    // Set again for each row, so a value written by an earlier row cannot pass for this one's
    // result.
    std::int32_t format = -5;
    EXPECT_EQ(PixelFormatFromPhotometric(c.photometric, c.code, &format), c.known) << c.photometric;
    EXPECT_EQ(format, c.format) << c.photometric << " / " << c.code;
  }
  std::int32_t format = -5;
  EXPECT_TRUE(PixelFormatFromPhotometric(nullptr, 6, &format));
  EXPECT_EQ(format, 0);
}

// With 16 as the second argument, a first argument of 14 is taken and 0 falls back to 16. With 8
// or -1 second and 12 third the result is 12, even where the first argument is 10.
TEST(MediaRecord, BitDepth) {
  EXPECT_EQ(MediaBitDepth(0, 16, 12), 16);
  EXPECT_EQ(MediaBitDepth(14, 16, 12), 14);
  EXPECT_EQ(MediaBitDepth(0, 8, 8), 8);
  EXPECT_EQ(MediaBitDepth(10, 8, 12), 12);
  EXPECT_EQ(MediaBitDepth(-1, -1, 12), 12);
}

using Bytes = std::array<std::uint8_t, SMediaType::kSize>;

Bytes Image(const SMediaType& t) {
  Bytes b;
  // The filler exposes gaps: a byte that Write skipped would stay 0xCC and differ from the zero
  // the tests expect there.
  b.fill(0xCC);
  t.Write(b.data());
  return b;
}

TEST(MediaRecord, DeliveriesCarryOnlyKindAndPixelFormat) {
  struct {
    EDeliveryKind kind;
    std::uint8_t code, format;
  } cases[] = {{EDeliveryKind::Metadata, 16, 17},
               {EDeliveryKind::DicomHeader, 5, 200},
               {EDeliveryKind::OverlayOrLut, 5, 17}};
  for (const auto& c : cases) {
    // Starts as zeros, so the comparison also requires the bytes other than 0 and 13 to be zero.
    Bytes expected{};
    expected[0] = c.code;
    expected[13] = c.format;
    EXPECT_EQ(Image(DeliveryMediaType(c.kind)), expected);
  }
}

TEST(MediaRecord, PixelDeliveryLayout) {
  // The two sizes have different low and high bytes, so a swapped order or swapped arguments would
  // show. 0x0201 must appear as 01 at byte 5 and 02 at byte 6, the low byte first.
  const Bytes b = Image(PixelMediaType(12, 27, 0x0201, 0x0403, 17, 16, true, 3));
  Bytes expected{};
  expected[0] = 12;
  expected[4] = 27;
  expected[5] = 0x01;
  expected[6] = 0x02;
  expected[9] = 0x03;
  expected[10] = 0x04;
  expected[13] = 17;
  expected[17] = 16;
  expected[18] = 1;
  expected[19] = 3;
  expected[21] = 1;  // bytes 20-21: 256
  EXPECT_EQ(b, expected);
}

// ---- against files that DCMTK writes

class TempDir {
 public:
  // Must be constructed inside a running test, since current_test_info is null elsewhere. The
  // random suffix keeps parallel or repeated runs of one test in separate folders.
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::random_device rd;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", rd(), rd());
    m_path = std::filesystem::temp_directory_path() /
             (std::string("zor_server_") + info->name() + "_" + suffix);
    std::filesystem::create_directories(m_path);
  }
  ~TempDir() {
    // The overload with an error code does not throw, so a failed removal cannot end the process
    // from within the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  std::string File(const std::string& name) const { return (m_path / name).string(); }

 private:
  std::filesystem::path m_path;
};

int Shell(const std::string& command, std::string* output = nullptr,
          const std::string& capture = "") {
  // Pass capture whenever output is given. The redirections are appended to the text, so in a
  // chain joined by && they apply to its last command only. The result is the raw status of
  // std::system, which callers compare with 0.
  std::string full = command;
  if (output) full += " > '" + capture + "'";
  full += " 2>/dev/null";
  const int rc = std::system(full.c_str());
  if (output) {
    std::ifstream in(capture);
    std::ostringstream s;
    s << in.rdbuf();
    *output = s.str();
  }
  return rc;
}

// An 8-bit image of 16 x 16 as a dump2dcm text.
std::string ImageDump(const char* photometric, int samples) {
  std::string d =
      "(0008,0016) UI =SecondaryCaptureImageStorage\n"
      "(0008,0018) UI [1.2.826.0.1.3680043.2.1125.9.1]\n"
      "(0008,0060) CS [OT]\n"
      "(0020,000d) UI [1.2.826.0.1.3680043.2.1125.9.2]\n"
      "(0020,000e) UI [1.2.826.0.1.3680043.2.1125.9.3]\n";
  d += "(0028,0002) US " + std::to_string(samples) + "\n";
  d += std::string("(0028,0004) CS [") + photometric + "]\n";
  // Planar configuration goes in only with three samples per pixel; 0 means the samples are
  // interleaved by pixel, as the loop below writes them.
  if (samples == 3) d += "(0028,0006) US 0\n";
  d += "(0028,0010) US 16\n(0028,0011) US 16\n(0028,0100) US 8\n(0028,0101) US 8\n"
       "(0028,0102) US 7\n(0028,0103) US 0\n(7fe0,0010) OB ";
  char b[8];
  for (int i = 0; i < 16 * 16 * samples; ++i) {
    // The backslash separates values, so the first has none. Sample 40 is 280 + 2 = 282, which the
    // mask cuts to 26 and prints as 1a.
    std::snprintf(b, sizeof b, "%s%02x", i ? "\\" : "", (i * 7 + i / 16) & 0xFF);
    d += b;
  }
  return d + "\n";
}

// The bracketed value of an element in dcmdump's listing (UIDs not mapped to names).
std::string DumpValue(const TempDir& dir, const std::string& file, const char* tag) {
  std::string out;
  Shell("dcmdump -q -Un +P " + std::string(tag) + " '" + file + "'", &out, dir.File("dump.txt"));
  const std::size_t open = out.find('[');
  // When there is no opening bracket, open is npos and this search fails too. The function then
  // returns an empty string, as it does when dcmdump printed nothing.
  const std::size_t close = out.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return std::string();
  return out.substr(open + 1, close - open - 1);
}

// Widens byte by byte, which is right only for ASCII; the UIDs and photometric names passed here
// are.
std::wstring Wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

// The loop appends the quoted input and output paths, so command holds just the tool and its
// options.
struct PeerCase {
  const char* source;   // "mono" or "rgb"
  const char* command;  // %s in, %s out
  const char* uid;      // what the tool writes
  std::int32_t code;
  std::int32_t format;
};

TEST(PipelineCodeDcmtk, SyntaxesWrittenByTheToolkit) {
  TempDir dir;
  {
    // The temporary stream closes at the end of the statement, so the dump is complete on disk
    // before dump2dcm reads it.
    std::ofstream(dir.File("mono.dump")) << ImageDump("MONOCHROME2", 1);
    std::ofstream(dir.File("rgb.dump")) << ImageDump("RGB", 3);
  }
  // The pixel data is a single line, 768 samples and about 2,300 characters for the colour image;
  // +l sets the longest line dump2dcm accepts.
  ASSERT_EQ(Shell("dump2dcm +l 200000 +te '" + dir.File("mono.dump") + "' '" +
                  dir.File("mono.dcm") + "' && dump2dcm +l 200000 +te '" + dir.File("rgb.dump") +
                  "' '" + dir.File("rgb.dcm") + "'"),
            0);
  const PeerCase cases[] = {
      {"mono", "dcmconv +te", "1.2.840.10008.1.2.1", 6, 17},
      {"mono", "dcmconv +ti", "1.2.840.10008.1.2", 6, 17},
      {"mono", "dcmconv +tb", "1.2.840.10008.1.2.2", 6, 17},
      {"mono", "dcmconv +td", "1.2.840.10008.1.2.1.99", 6, 17},
      {"rgb", "dcmconv +te", "1.2.840.10008.1.2.1", 6, 16},
      {"mono", "dcmcrle", "1.2.840.10008.1.2.5", 1, 17},
      {"rgb", "dcmcrle", "1.2.840.10008.1.2.5", 1, 16},
      {"mono", "dcmcjpeg +eb", "1.2.840.10008.1.2.4.50", 13, 17},
      {"rgb", "dcmcjpeg +eb", "1.2.840.10008.1.2.4.50", 13, 1},  // written as YBR_FULL_422
      {"mono", "dcmcjpeg +ee", "1.2.840.10008.1.2.4.51", 14, 17},
      {"mono", "dcmcjpeg +el", "1.2.840.10008.1.2.4.57", 15, 17},
      {"mono", "dcmcjpeg +e1", "1.2.840.10008.1.2.4.70", 15, 17},
      {"rgb", "dcmcjpeg +e1", "1.2.840.10008.1.2.4.70", 15, 16},
      {"mono", "dcmcjpls", "1.2.840.10008.1.2.4.80", 7, 17},  // not known: JPEG 2000 path
  };
  int n = 0;
  for (const PeerCase& c : cases) {
    const std::string out = dir.File("out" + std::to_string(++n) + ".dcm");
    ASSERT_EQ(Shell(std::string(c.command) + " '" + dir.File(std::string(c.source) + ".dcm") +
                    "' '" + out + "'"),
              0)
        << c.command;
    const std::string uid = DumpValue(dir, out, "0002,0010");
    // Confirms first that the tool wrote the expected syntax; otherwise a change in the tool would
    // look like a wrong mapping.
    ASSERT_EQ(uid, c.uid) << c.command;
    EXPECT_EQ(PipelineCodeFromTransferSyntax(Wide(uid).c_str(), 0), c.code) << c.command;
    const std::string photometric = DumpValue(dir, out, "0028,0004");
    // No row expects -1, so a call that returns true without writing a format is caught below.
    std::int32_t format = -1;
    EXPECT_TRUE(PixelFormatFromPhotometric(Wide(photometric).c_str(), c.code, &format))
        << photometric;
    EXPECT_EQ(format, c.format) << c.command << " " << photometric;
  }
}

}  // namespace
