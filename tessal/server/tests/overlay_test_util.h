// Overlay test data: DICOM files with overlay planes written by DCMTK (dump2dcm, dcmodify,
// dcmconv +tb for big-endian), the planes' expected bits and the located overlay data values.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tessal/dicomparser/byte_source.h"
#include "tessal/dicomparser/stream_parser.h"
#include "tessal/engine/file_link.h"
#include "tessal/server/tests/server_test_util.h"

namespace overlay_test {

using Bytes = std::vector<std::uint8_t>;

struct SGroup {
  std::uint32_t group;
  std::uint32_t rows;
  std::uint32_t columns;
  std::uint32_t frames;
  std::uint32_t PlaneBits() const { return rows * columns; }
};

// 256 x 256 single planes, then multi-frame planes of 35 and 9 bits, so that planes start at
// every bit position of a byte and of a 16-bit word.
inline const std::vector<SGroup>& Groups() {
  static const std::vector<SGroup> groups = {
      {0x6000, 256, 256, 1}, {0x6002, 256, 256, 1}, {0x6004, 5, 7, 3}, {0x6006, 3, 3, 5}};
  return groups;
}

// Bit i of a group's overlay data.
inline bool Bit(std::uint32_t group, std::uint64_t i) {
  std::uint32_t h = static_cast<std::uint32_t>(i) * 2654435761u ^ group;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  return (h >> 7) & 1;
}

// Plane `frame` of a group, packed from bit 0, cleared after the plane, `size` bytes.
inline Bytes ExpectedPlane(const SGroup& g, std::uint32_t frame, std::uint64_t size) {
  Bytes out(size, 0);
  const std::uint64_t bits = g.PlaneBits();
  for (std::uint64_t i = 0; i < bits; ++i)
    if (Bit(g.group, frame * bits + i)) out[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  return out;
}

struct SValue {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};

class CCollect : public dicomparser::Handler {
 public:
  bool OnEvent(const dicomparser::Event& e) override {
    if (e.kind == dicomparser::EventKind::kElement && !e.sequence && !e.depth())
      values[e.tag] = {e.valueOffset, e.length};
    return true;
  }
  std::map<std::uint32_t, SValue> values;
};

class OverlayFileTest : public server_test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    std::ostringstream d;
    d << "(0002,0010) UI =LittleEndianExplicit\n"
         "(0008,0016) UI =SecondaryCaptureImageStorage\n"
         "(0008,0018) UI 1.2.3.4\n"
         "(0028,0008) IS 5\n";
    std::string modify = "dcmodify -q -nb";
    for (const SGroup& g : Groups()) {
      char prefix[16];
      std::snprintf(prefix, sizeof prefix, "(%04X,", g.group);
      d << prefix << "0010) US " << g.rows << "\n"
        << prefix << "0011) US " << g.columns << "\n"
        << prefix << "0015) IS " << g.frames << "\n"
        << prefix << "0040) CS G\n"
        << prefix << "0050) SS 1\\1\n"
        << prefix << "0100) US 1\n"
        << prefix << "0102) US 0\n";
      // The data packed least significant bit first, padded to whole 16-bit words.
      const std::uint64_t bits = std::uint64_t{g.PlaneBits()} * g.frames;
      std::string data((bits + 15) / 16 * 2, '\0');
      for (std::uint64_t i = 0; i < bits; ++i)
        if (Bit(g.group, i)) data[i / 8] = static_cast<char>(data[i / 8] | (1 << (i % 8)));
      const std::string name = "data" + std::to_string(g.group) + ".bin";
      Write(name, data);
      modify += " -if \"" + std::string(prefix) + "3000)=" + (dir_ / name).string() + "\"";
    }
    Write("overlay.dump", d.str());
    little_ = (dir_ / "little.dcm").string();
    big_ = (dir_ / "big.dcm").string();
    ASSERT_EQ(std::system(
                  ("dump2dcm -q +te " + (dir_ / "overlay.dump").string() + " " + little_).c_str()),
              0);
    ASSERT_EQ(std::system((modify + " " + little_).c_str()), 0);
    ASSERT_EQ(std::system(("dcmconv -q +tb " + little_ + " " + big_).c_str()), 0);
  }

  // The overlay data values of a file and a whole-file zavazuor over it.
  tsl::IFileZavazuor* Open(const std::string& path, CCollect& collect) {
    HRESULT status = S_OK;
    auto source = dicomparser::FileSource::Open(path, &status);
    EXPECT_TRUE(source) << path;
    if (!source) return nullptr;
    EXPECT_EQ(dicomparser::ParseDicom(*source, collect, dicomparser::ParseOptions{}, nullptr),
              S_OK);
    auto* link = new tsl::CFileLink(plat::Utf8ToWide(path).c_str());
    tsl::IFileLink* itf = link;
    itf->AddRef();
    tsl::IFileZavazuor* file = nullptr;
    EXPECT_EQ(itf->GetZavazuor(&file), S_OK);
    itf->Release();
    return file;
  }

  std::string little_, big_;
};

// Everything a file delivers from its position, read in pieces of `piece` bytes.
inline Bytes ReadAll(tsl::IFileZavazuor* file, std::uint32_t piece) {
  Bytes out;
  std::vector<std::uint8_t> buffer(piece);
  for (;;) {
    const std::uint32_t got = file->Read(buffer.data(), piece);
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    if (got < piece || got == 0) return out;
  }
}

}  // namespace overlay_test
