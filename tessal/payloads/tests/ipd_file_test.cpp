/*
 * Writes image packs, reads them back and patches their bytes to check the format, the lookups and
 * the refusals. The fixture makes one pack of a frame and a raw block before each test; the tests
 * read it as it is or save altered copies under other names. Offsets in the patches follow the
 * layout of a 16-byte header and 276-byte entries, so a change of format has to be carried into
 * them.
 */
#include "tessal/payloads/ipd_file.h"

#include <gtest/gtest.h>

#include "payload_test_util.h"

using namespace payloadtest;

namespace {

std::uint32_t Le32(const Bytes& b, std::size_t at) {
  // The top byte is cast first because shifting a value of 128 or more by 24 would not fit a
  // signed int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class IpdFile : public ::testing::Test {
 protected:
  // A pack for two entries: a 256 x 256 16-bit frame and its 512-byte lookup table.
  void SetUp() override {
    frame_ = MakeImage(256, 256, 1, 16, 11);
    lut_.resize(512);
    for (std::size_t i = 0; i < lut_.size(); ++i) lut_[i] = static_cast<std::uint8_t>(i * 3);
    // A local, so its destructor writes the table when SetUp ends and the tests find a finished
    // file.
    CIpdFile pack;
    ASSERT_TRUE(pack.Create(path(), 2));
    ASSERT_TRUE(pack.AddFrame(0, 0, 256, 256, 16, 1, frame_.data(), L"img1"));
    ASSERT_TRUE(pack.AddRaw(0, 0, lut_.data(), 512, L"img1.lut"));
    // The announced count is the limit, not the capacity field, which holds 4 here.
    EXPECT_FALSE(pack.AddRaw(0, 1, lut_.data(), 512, L"third")) << "the table is full";
  }
  std::wstring path() const { return dir_.WFile("study.ipd"); }

  TempFolder dir_;
  Bytes frame_, lut_;
};

TEST_F(IpdFile, LayoutOfAWrittenPack) {
  const Bytes file = ReadFile(dir_.File("study.ipd"));
  ASSERT_GT(file.size(), 568u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "DPIM");
  EXPECT_EQ(Le32(file, 4), 2000u);
  EXPECT_EQ(Le32(file, 8), 4u);
  EXPECT_EQ(Le32(file, 12), 2u);
  // 16 header bytes plus 2 x 276 for the announced entries make 568; the doubled capacity reserves
  // no further space.
  EXPECT_EQ(Le32(file, 16), 568u) << "the data area follows the announced table";
  // Within an entry the offset takes 4 bytes and the six u16 fields 12, which puts the raw size at
  // 16 and the name at 20.
  EXPECT_EQ(Le32(file, 16 + 16), 0u) << "a frame has raw size 0";
  EXPECT_EQ(Le32(file, 16 + 276 + 16), 512u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[16 + 20])), "img1");
  EXPECT_EQ(file[568], 0x89) << "the frame is a PNG stream";
  EXPECT_EQ(Bytes(file.end() - 512, file.end()), lut_);
}

TEST_F(IpdFile, ReadsFramesAndBlocksByName) {
  CIpdFile pack;
  ASSERT_TRUE(pack.Open(path()));
  int w = 0, h = 0, bits = 0, planes = 0;
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  ASSERT_TRUE(pack.ReadFrame(0, 0, L"img1", w, h, bits, planes, data, size));
  EXPECT_EQ(size, 131072u);
  EXPECT_EQ(Bytes(data, data + size), frame_);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(bits, 16);
  delete[] data;
  ASSERT_TRUE(pack.ReadRaw(0, 0, L"img1.lut", data, size));
  EXPECT_EQ(Bytes(data, data + size), lut_);
  delete[] data;
  // `data` still holds the address freed above, so the null check after this call proves that a
  // failed read resets it.
  EXPECT_FALSE(pack.ReadRaw(0, 0, L"absent", data, size));
  EXPECT_EQ(data, nullptr);
  EXPECT_FALSE(pack.ReadFrame(0, 0, L"img1.lut", w, h, bits, planes, data, size))
      << "a raw block is no frame";
}

TEST_F(IpdFile, OlderVersionFindsFramesByNumber) {
  Bytes file = ReadFile(dir_.File("study.ipd"));
  // Only the version field changes; the entries are the same bytes, now looked up by group and
  // index.
  PutLe32(file, 4, 1000);
  WriteFile(dir_.File("old.ipd"), file);
  CIpdFile pack;
  ASSERT_TRUE(pack.Open(dir_.WFile("old.ipd")));
  int w, h, bits, planes;
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  ASSERT_TRUE(pack.ReadFrame(0, 0, L"", w, h, bits, planes, data, size));
  EXPECT_EQ(Bytes(data, data + size), frame_);
  delete[] data;
  EXPECT_FALSE(pack.ReadFrame(0, 1, L"", w, h, bits, planes, data, size));
  // 70000 does not fit the 16-bit group field, so no entry can carry it.
  EXPECT_FALSE(pack.ReadFrame(70000, 0, L"", w, h, bits, planes, data, size));
  EXPECT_FALSE(pack.ReadRaw(0, 0, L"img1.lut", data, size)) << "raw blocks have no number";
}

// Damage to the header or the count stops Open, while a bad offset or size in one entry lets the
// pack open and is caught when that entry is read.
TEST_F(IpdFile, DamagedHeadersCountsAndSizesAreRefused) {
  const Bytes good = ReadFile(dir_.File("study.ipd"));
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    bool opens;
  } cases[] = {
      {"version 1500", 4, 1500, false},
      {"magic", 0, 0x4D495045, false},
      {"count beyond the file", 12, 0x00FFFFFF, false},
      {"count of a table longer than the file", 12, 2 + static_cast<std::uint32_t>(good.size() / 276), false},
      {"raw size beyond the file", 16 + 276 + 16, 0x7FFFFFFF, true},
      {"offset beyond the file", 16 + 276, 0xFFFFFF00, true},
      {"frame offset beyond the file", 16, 0xFFFFFF00, true},
  };
  for (const Case& c : cases) {
    Bytes file = good;
    PutLe32(file, c.at, c.value);
    WriteFile(dir_.File("bad.ipd"), file);
    CIpdFile pack;
    ASSERT_EQ(pack.Open(dir_.WFile("bad.ipd")), c.opens) << c.what;
    std::uint8_t* data = nullptr;
    std::uint32_t size = 7;
    int w, h, bits, planes;
    const bool raw = pack.ReadRaw(0, 0, L"img1.lut", data, size);
    // Deleting without looking at the result is valid only if each read leaves `data` either null
    // or newly allocated.
    delete[] data;
    const bool frame = pack.ReadFrame(0, 0, L"img1", w, h, bits, planes, data, size);
    delete[] data;
    // One entry is damaged at most, so the other may still be read; both succeeding would mean the
    // damage went unnoticed.
    EXPECT_FALSE(raw && frame) << c.what;
    if (!c.opens) {
      EXPECT_FALSE(pack.ReadRaw(0, 0, L"img1.lut", data, size)) << c.what;
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(size, 0u);
    }
  }
  // A truncated table.
  WriteFile(dir_.File("short.ipd"), Bytes(good.begin(), good.begin() + 300));
  CIpdFile pack;
  EXPECT_FALSE(pack.Open(dir_.WFile("short.ipd")));
}

TEST_F(IpdFile, LongNames) {
  // At 300 characters the name exceeds its 256-byte field. A frame is still stored, with an empty
  // name, since its numbers can find it; a raw block has only its name and is refused.
  const std::wstring name(300, L'n');
  CIpdFile pack;
  ASSERT_TRUE(pack.Create(dir_.WFile("names.ipd"), 3));
  const Bytes small = MakeImage(8, 8, 1, 8, 1);
  EXPECT_TRUE(pack.AddFrame(1, 2, 8, 8, 8, 1, small.data(), name));
  EXPECT_EQ(pack.Entries().back().name, "");
  EXPECT_FALSE(pack.AddRaw(1, 2, small.data(), 64, name));
  EXPECT_EQ(pack.Entries().size(), 1u);
  // Size 0 is refused because a raw size of 0 marks a frame in the table.
  EXPECT_FALSE(pack.AddRaw(1, 2, small.data(), 0, L"empty"));
  // The width does not fit 16 bits. The buffer holds only 64 bytes, so the refusal has to come
  // before the pixels are read.
  EXPECT_FALSE(pack.AddFrame(1, 3, 70000, 1, 8, 1, small.data(), L"wide"));
}

}  // namespace
