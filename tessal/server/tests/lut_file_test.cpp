/*
 * Checks that the three virtual file classes join element values lying apart in a DICOM file into
 * one contiguous little endian stream. The tests parse a file written by DCMTK with CCollect to
 * learn where each value lies, open the same file through CFileLink, hand the ranges to the class
 * under test and compare what it delivers with bytes built by hand. The little and big endian
 * files hold the same values, so one expected stream serves both and shows whether words were
 * swapped. The virtual file is built on the source file and is released before it.
 */
#include "tessal/server/lut_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <sstream>

#include "tessal/dicomparser/byte_source.h"
#include "tessal/dicomparser/stream_parser.h"
#include "tessal/engine/file_link.h"
#include "tessal/server/tests/server_test_util.h"

namespace {

using namespace tsl;
using Bytes = std::vector<std::uint8_t>;

// Value position and length of the elements of a DICOM file, keyed by (enclosing sequence or
// 0, tag).
struct SValue {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};
// Keys a value by the outermost sequence around it, path[0], so the descriptors of the two LUTs
// stay apart as {0x00283000, 0x00283002} and {0x00283010, 0x00283002}. A repeated key keeps the
// last value: a second item in one sequence would replace the first, which is why the test files
// have one item per sequence.
class CCollect : public dicomparser::Handler {
 public:
  bool OnEvent(const dicomparser::Event& e) override {
    if (e.kind == dicomparser::EventKind::kElement && !e.sequence)
      values[{e.depth() ? e.path[0].sequenceTag : 0u, e.tag}] = {e.valueOffset, e.length};
    return true;
  }
  std::map<std::pair<std::uint32_t, std::uint32_t>, SValue> values;
};

void PutU16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutText(Bytes& b, const char* t) { b.insert(b.end(), t, t + std::strlen(t)); }

// Reads until the first short read, which marks the end: 36 bytes in pieces of 5 take seven full
// reads and one of 1 byte. A size that is a multiple of piece costs one more read, which returns
// 0. The piece must lie between 1 and the 4096 bytes of the buffer; 0 would never count as short
// and the loop would not end.
std::uint32_t ReadAll(IFileZavazuor* file, Bytes& out, std::uint32_t piece) {
  out.clear();
  std::uint8_t buffer[4096];
  std::uint32_t total = 0;
  for (;;) {
    const std::uint32_t got = file->Read(buffer, piece);
    out.insert(out.end(), buffer, buffer + got);
    total += got;
    if (got < piece) return total;
  }
}

// Files with a Modality LUT, a VOI LUT and palette tables, written by DCMTK in little and big
// endian, located with the engine's parser.
class LutFileTest : public server_test::ScratchDirTest {
 protected:
  // Needs the DCMTK tools dump2dcm and dcmconv on the command path and stops the test if either
  // fails. The big endian file is converted from the little endian one, so the two differ in byte
  // order but not in values.
  void SetUp() override {
    ScratchDirTest::SetUp();
    std::ostringstream d;
    d << "(0002,0010) UI =LittleEndianExplicit\n"
         "(0008,0016) UI =SecondaryCaptureImageStorage\n"
         "(0008,0018) UI 1.2.3.4\n"
         "(0028,0002) US 1\n"
         "(0028,0004) CS [PALETTE COLOR]\n"
         "(0028,1101) US 256\\0\\16\n"
         "(0028,1102) US 256\\0\\16\n"
         "(0028,1103) US 256\\0\\16\n";
    // Entry i of table c is c * i + 0x1000 * c, which keeps the three tables distinguishable:
    // entry 255 of table 3 is 765 + 12288 = 0x32FD. The words of OW data are written in
    // hexadecimal.
    for (int c = 1; c <= 3; ++c) {
      d << "(0028,120" << c << ") OW ";
      for (int i = 0; i < 256; ++i) d << (i ? "\\" : "") << std::hex << (c * i + (c << 12)) << std::dec;
      d << "\n";
    }
    // The Modality LUT item has no explanation (0028,3003) and the VOI LUT item has one, so both
    // an absent and a present explanation get tested.
    d << "(0028,3000) SQ (Sequence with undefined length #=1)\n"
         "(fffe,e000) na (Item with undefined length #=3)\n"
         "(0028,3002) US 4\\0\\16\n"
         "(0028,3004) LO [HU]\n"
         "(0028,3006) OW 0001\\0002\\0003\\0104\n"
         "(fffe,e00d) na (ItemDelimitationItem)\n"
         "(fffe,e0dd) na (SequenceDelimitationItem)\n"
         "(0028,3010) SQ (Sequence with undefined length #=1)\n"
         "(fffe,e000) na (Item with undefined length #=3)\n"
         "(0028,3002) US 2\\0\\16\n"
         "(0028,3003) LO [WINDOW]\n"
         "(0028,3006) OW 0a0b\\0c0d\n"
         "(fffe,e00d) na (ItemDelimitationItem)\n"
         "(fffe,e0dd) na (SequenceDelimitationItem)\n";
    const std::string dump = (dir_ / "lut.dump").string();
    Write("lut.dump", d.str());
    little_ = (dir_ / "little.dcm").string();
    big_ = (dir_ / "big.dcm").string();
    ASSERT_EQ(std::system(("dump2dcm -q +te " + dump + " " + little_).c_str()), 0);
    ASSERT_EQ(std::system(("dcmconv -q +tb " + little_ + " " + big_).c_str()), 0);
  }

  // The file's element values and a whole-file zavazuor over it.
  IFileZavazuor* Open(const std::string& path, CCollect& collect) {
    HRESULT status = S_OK;
    auto source = dicomparser::FileSource::Open(path, &status);
    EXPECT_TRUE(source) << path;
    if (!source) return nullptr;
    EXPECT_EQ(dicomparser::ParseDicom(*source, collect, dicomparser::ParseOptions{}, nullptr), S_OK);
    auto* link = new CFileLink(plat::Utf8ToWide(path).c_str());
    IFileLink* itf = link;
    // The link is held just for this call. Its reference is dropped after GetZavazuor, so the
    // returned file has to work without the test holding the link; the caller owns that file and
    // releases it.
    itf->AddRef();
    IFileZavazuor* file = nullptr;
    EXPECT_EQ(itf->GetZavazuor(&file), S_OK);
    itf->Release();
    return file;
  }

  std::string little_, big_;
};

// Returns the new file with one reference, which the test gives back by calling Release through
// the same cast.
template <class T>
T* Make(IFileZavazuor* source) {
  T* file = new T(source);
  static_cast<IFileZavazuor*>(file)->AddRef();
  return file;
}

// The 36 bytes are a 12-byte header, the descriptor at 12, the explanation's length 0 at 18, the
// length 2 at 22 with "HU" at 26, and the table data from 28. Only the texts carry a length in
// front.
Bytes ModalityStream() {
  Bytes b;
  PutU32(b, 2);
  PutU32(b, 36);
  PutText(b, "DCMM");
  PutU16(b, 4), PutU16(b, 0), PutU16(b, 16);
  PutU32(b, 0);  // no explanation
  PutU32(b, 2);
  PutText(b, "HU");
  PutU16(b, 1), PutU16(b, 2), PutU16(b, 3), PutU16(b, 0x104);
  return b;
}

TEST_F(LutFileTest, ModalityLutFromLittleAndBigEndianFiles) {
  for (const std::string& path : {little_, big_}) {
    SCOPED_TRACE(path);
    const bool big = path == big_;
    CCollect c;
    IFileZavazuor* source = Open(path, c);
    ASSERT_NE(source, nullptr);
    auto* lut = Make<CModLUTVirtualMultiFileZavazuor>(source);
    const wchar_t* flag = big ? L":1" : L":0";
    // The name holds the tag and, after the colon, 1 when words are to be swapped. "HU" gets :1
    // too in the big endian file and is still expected unchanged, so a text must not be swapped.
    for (std::uint32_t tag : {0x00283002u, 0x00283004u, 0x00283006u}) {
      const SValue v = c.values.at({0x00283000u, tag});
      wchar_t name[32];
      std::swprintf(name, 32, L"(%04X,%04X)%ls", tag >> 16, tag & 0xFFFF, flag);
      ASSERT_EQ(lut->AddFileRange(v.offset, v.length, name), S_OK);
    }
    // Three ranges give four parts, because an empty part takes the place of the absent
    // explanation: 12 + 6 + 4 + (4 + 2) + 8 = 36 bytes.
    EXPECT_EQ(lut->GetPartCount(), 4u);
    EXPECT_EQ(lut->GetSize(), 36u);
    Bytes whole, pieces;
    EXPECT_EQ(ReadAll(lut, whole, 4096), 36u);
    EXPECT_EQ(whole, ModalityStream());
    EXPECT_EQ(lut->GetPosition(), 36u);
    // The first pass left the position at 36, so without this the second would read nothing.
    // Pieces of 5 cross the borders between parts; bytes 10 to 14, for example, span header and
    // descriptor.
    EXPECT_EQ(lut->SetFilePointer(0, FILE_BEGIN), 0u);
    ReadAll(lut, pieces, 5);
    EXPECT_EQ(pieces, whole);
    // Positions inside the header, a prefix and a part.
    for (std::uint64_t at : {3u, 18u, 20u, 25u, 30u}) {
      Bytes rest(64);
      // A read asking for 64 bytes gives what is left: from 20, in the middle of the explanation's
      // length, that is 16 bytes.
      EXPECT_EQ(lut->SetFilePointer(static_cast<std::int64_t>(at), FILE_BEGIN), at);
      EXPECT_EQ(lut->Read(rest.data(), 64), 36u - at);
      EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + (36 - at), whole.begin() + at)) << at;
    }
    // A distance from the end counts backwards, 36 - 10 = 26. Moving by -30 from there stops at 0,
    // and 100 stops at the size.
    EXPECT_EQ(lut->SetFilePointer(10, FILE_END), 26u);
    EXPECT_EQ(lut->SetFilePointer(-30, FILE_CURRENT), 0u);
    EXPECT_EQ(lut->SetFilePointer(100, FILE_BEGIN), 36u);
    static_cast<IFileZavazuor*>(lut)->Release();
    source->Release();
  }
}

TEST_F(LutFileTest, VoiLutAndExplanation) {
  for (const std::string& path : {little_, big_}) {
    SCOPED_TRACE(path);
    const bool big = path == big_;
    CCollect c;
    IFileZavazuor* source = Open(path, c);
    ASSERT_NE(source, nullptr);
    auto* voi = Make<CVOILUTVirtualMultiFileZavazuor>(source);
    const SValue desc = c.values.at({0x00283010u, 0x00283002u});
    const SValue text = c.values.at({0x00283010u, 0x00283003u});
    const SValue data = c.values.at({0x00283010u, 0x00283006u});
    // A name without the suffix means no swapping, just as :0 does. The explanation is passed with
    // :1 for both files, which must leave its text alone.
    ASSERT_EQ(voi->AddFileRange(desc.offset, desc.length, big ? L"(0028,3002):1" : L"(0028,3002)"), S_OK);
    Bytes out(64);
    ASSERT_EQ(voi->AddFileRange(text.offset, text.length, L"(0028,3003):1"), S_OK);
    EXPECT_EQ(voi->Read(out.data(), 64), 0u);  // two parts: nothing to read
    ASSERT_EQ(voi->AddFileRange(data.offset, data.length, big ? L"(0028,3006):1" : L"(0028,3006)"), S_OK);
    // The VOI stream has a single text and so a single length in front: 12 + 6 + (4 + 6) + 4 = 32
    // bytes.
    Bytes expected;
    PutU32(expected, 2);
    PutU32(expected, 32);
    PutText(expected, "DCMV");
    PutU16(expected, 2), PutU16(expected, 0), PutU16(expected, 16);
    PutU32(expected, 6);
    PutText(expected, "WINDOW");
    PutU16(expected, 0x0a0b), PutU16(expected, 0x0c0d);
    EXPECT_EQ(voi->GetSize(), 32u);
    Bytes whole;
    ReadAll(voi, whole, 7);
    EXPECT_EQ(whole, expected);
    // From offset 12, just behind the header, 32 - 12 = 20 of the 64 bytes asked for are left.
    EXPECT_EQ(voi->ReadAt(out.data(), 12, 64), 20u);
    EXPECT_TRUE(std::equal(expected.begin() + 12, expected.end(), out.begin()));
    static_cast<IFileZavazuor*>(voi)->Release();
    source->Release();
  }
}

TEST_F(LutFileTest, PaletteTables) {
  for (const std::string& path : {little_, big_}) {
    SCOPED_TRACE(path);
    CCollect c;
    IFileZavazuor* source = Open(path, c);
    ASSERT_NE(source, nullptr);
    auto* palette = Make<CPaletteColorVirtualFileZavazuor>(source);
    // A range without a descriptor is refused and leaves no table behind; the three added below
    // fill the stream on their own.
    EXPECT_EQ(palette->AddFileRange(0, 4, nullptr), 87);
    EXPECT_EQ(palette->AddRange(0, 4, nullptr), 87);
    for (std::uint32_t i = 0; i < 3; ++i) {
      const SValue v = c.values.at({0, 0x00281201u + i});
      SPaletteLUTDescriptor d;
      d.nEntries = 256;
      // The file's own descriptors say 0 here. The values 0, 1 and 2 show that the header is
      // filled from the descriptor passed in, in the order of the calls.
      d.nFirstMapped = static_cast<std::uint16_t>(i);
      d.nBitsPerEntry = 16;
      d.bSwap = path == big_ ? 1 : 0;
      if (i == 2) {
        EXPECT_EQ(palette->GetSize(), 0u);  // not three tables yet
      }
      ASSERT_EQ(palette->AddFileRange(v.offset, v.length, &d), S_OK);
    }
    Bytes expected;
    // Each table has 6 bytes of descriptor and a 4-byte length of 256 * 2 = 512 in the header, so
    // the data starts at 12 + 3 * 10 = 42.
    PutU32(expected, 2);
    PutU32(expected, 42 + 1536);
    PutText(expected, "DCMP");
    for (std::uint16_t i = 0; i < 3; ++i) PutU16(expected, 256), PutU16(expected, i), PutU16(expected, 16), PutU32(expected, 512);
    for (int col = 1; col <= 3; ++col)
      for (int i = 0; i < 256; ++i) PutU16(expected, static_cast<std::uint16_t>(col * i + (col << 12)));
    EXPECT_EQ(palette->GetSize(), 42u + 1536u);
    Bytes whole;
    ReadAll(palette, whole, 333);
    EXPECT_EQ(whole, expected);
    // This class does not seek: the call leaves the position at the end, 1578, where reading
    // stopped.
    EXPECT_EQ(palette->SetFilePointer(0, FILE_BEGIN), 120u);
    EXPECT_EQ(palette->GetPosition(), 42u + 1536u);
    static_cast<IFileZavazuor*>(palette)->Release();
    source->Release();
  }
}

TEST_F(LutFileTest, ExplanationTakesTheSecondPlaceAndResetEmpties) {
  CCollect c;
  IFileZavazuor* source = Open(little_, c);
  ASSERT_NE(source, nullptr);
  auto* lut = Make<CModLUTVirtualMultiFileZavazuor>(source);
  // Without parts not even the 12-byte header is delivered.
  EXPECT_EQ(lut->GetSize(), 0u);
  Bytes out(8);
  EXPECT_EQ(lut->Read(out.data(), 8), 0u);
  const SValue desc = c.values.at({0x00283000u, 0x00283002u});
  const SValue text = c.values.at({0x00283010u, 0x00283003u});  // the VOI item's explanation
  ASSERT_EQ(lut->AddFileRange(desc.offset, desc.length, L"(0028,3002)"), S_OK);
  ASSERT_EQ(lut->AddFileRange(text.offset, text.length, L"(0028,3003)"), S_OK);
  EXPECT_EQ(lut->GetPartCount(), 2u);  // no empty entry before an explanation
  // Two parts are enough for this class to deliver a stream, while the VOI class gives nothing
  // before its third. The text starts at 12 + 6 + 4 = 22.
  EXPECT_EQ(lut->GetSize(), 12u + 6u + 4u + 6u);
  Bytes whole;
  ReadAll(lut, whole, 100);
  ASSERT_EQ(whole.size(), 28u);
  EXPECT_EQ(std::string(whole.begin() + 22, whole.end()), "WINDOW");
  EXPECT_EQ(lut->Reset(), S_OK);
  EXPECT_EQ(lut->GetPartCount(), 0u);
  EXPECT_EQ(lut->GetSize(), 0u);
  static_cast<IFileZavazuor*>(lut)->Release();
  source->Release();
}

}  // namespace
