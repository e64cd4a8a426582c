/*
 * Checks GunzipBuffer against data made by the real gzip program, and the compression type tables
 * against fixed texts. The fixture builds one plain buffer and its compressed form; the tests then
 * decode that form, extend its header or damage copies of it. A separate test covers a member with
 * no content. The fixture needs a gzip command and a shell that understands single quotes and
 * redirection.
 */
#include "tessal/base/gunzip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tessal/base/compression_types.h"
#include "tessal/base/tests/scratch_dir.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

class GunzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tsl_test::MakeScratchDir("tessal-gunzip-");
    // Compressible but not trivial content, larger than three times its compressed size.
    for (std::uint32_t i = 0; i < 200000; ++i) plain_.push_back(static_cast<std::uint8_t>((i * i) >> 7));
    const fs::path file = dir_ / "image.raw";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // gzip reads the file.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(plain_.data()), static_cast<long>(plain_.size()));
    const std::string cmd = "gzip -N -c '" + file.string() + "' > '" + (dir_ / "out.gz").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir_ / "out.gz", std::ios::binary);
    gz_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The fixed header takes 10 bytes and the trailer 8, so a size above 20 leaves compressed data
    // between them for the damage cases to cut and alter.
    ASSERT_GT(gz_.size(), 20u);
    ASSERT_TRUE(gz_[3] & 8) << "gzip -N stores the file name";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The same member with an extra field, a comment and a header check added.
  Bytes WithAllFields() const {
    // gzip -N output has no extra field here, so the stored name starts right after the 10-byte
    // header; the loop stops at its terminating zero.
    std::size_t name_end = 10;
    while (gz_[name_end] != 0) ++name_end;
    Bytes b(gz_.begin(), gz_.begin() + 10);
    // Flag bits: 8 for the name, 4 for the extra field, 16 for the comment and 2 for the header
    // check. The format fixes their order as extra field, name, comment, check, so the insertions
    // below must keep it.
    b[3] = 8 | 4 | 16 | 2;
    // 5, 0 is the little-endian length of the extra field and covers the five bytes after it.
    b.insert(b.end(), {5, 0, 'A', 'B', 3, 0, 'x'});
    b.insert(b.end(), gz_.begin() + 10, gz_.begin() + static_cast<long>(name_end) + 1);
    for (char c : std::string("a comment")) b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(0);
    // The two check bytes are fixed, not computed from the header, so the test expects the decoder
    // to step over them.
    b.insert(b.end(), {0x12, 0x34});
    b.insert(b.end(), gz_.begin() + static_cast<long>(name_end) + 1, gz_.end());
    return b;
  }

  fs::path dir_;
  Bytes plain_;
  Bytes gz_;
};

TEST_F(GunzipTest, DecodesWhatGzipWritesWithAndWithoutOptionalFields) {
  Bytes out;
  ASSERT_TRUE(GunzipBuffer(gz_.data(), gz_.size(), out));
  EXPECT_EQ(out, plain_);
  const Bytes full = WithAllFields();
  // Starts with old content to show that decoding replaces the buffer instead of appending to it.
  Bytes out2{1, 2, 3};
  ASSERT_TRUE(GunzipBuffer(full.data(), full.size(), out2));
  EXPECT_EQ(out2, plain_);
}

TEST_F(GunzipTest, DamagedOrTruncatedDataIsAnError) {
  struct Case {
    const char* what;
    Bytes data;
  };
  std::vector<Case> cases;
  Bytes bad_magic = gz_;
  bad_magic[1] = 0x8C;
  cases.push_back({"signature", bad_magic});
  Bytes bad_crc = gz_;
  // The last 8 bytes are the CRC-32 and then the plain length, both little-endian: size - 8 is the
  // lowest CRC byte and size - 1 the highest length byte.
  bad_crc[gz_.size() - 8] ^= 1;
  cases.push_back({"trailer crc", bad_crc});
  Bytes bad_len = gz_;
  bad_len[gz_.size() - 1] ^= 1;
  cases.push_back({"trailer length", bad_len});
  cases.push_back({"no trailer", Bytes(gz_.begin(), gz_.end() - 8)});
  cases.push_back({"half the data", Bytes(gz_.begin(), gz_.begin() + static_cast<long>(gz_.size() / 2))});
  cases.push_back({"header only", Bytes(gz_.begin(), gz_.begin() + 10)});
  cases.push_back({"short header", Bytes(gz_.begin(), gz_.begin() + 5)});
  Bytes bad_deflate = gz_;
  // Whether the decoder stumbles over the altered bytes or finishes and finds a wrong CRC, the
  // answer must be false.
  bad_deflate[gz_.size() / 2] ^= 0xFF;
  bad_deflate[gz_.size() / 2 + 1] ^= 0x5A;
  cases.push_back({"damaged deflate data", bad_deflate});
  // Header fields that run past the buffer.
  cases.push_back({"extra field length", Bytes{0x1F, 0x8B, 8, 4, 0, 0, 0, 0, 0, 3, 0xFF, 0x00, 1, 2}});
  cases.push_back({"unterminated name", Bytes{0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c'}});
  cases.push_back({"unterminated comment", Bytes{0x1F, 0x8B, 8, 16, 0, 0, 0, 0, 0, 3, 'a'}});
  cases.push_back({"header check", Bytes{0x1F, 0x8B, 8, 2, 0, 0, 0, 0, 0, 3, 1}});
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_FALSE(GunzipBuffer(c.data.data(), c.data.size(), out)) << c.what;
  }
  Bytes out;
  EXPECT_FALSE(GunzipBuffer(nullptr, 10, out));
}

TEST(GunzipEmpty, EmptyMemberGivesNoBytes) {
  // gzip of an empty input: a final stored block and a zero trailer.
  const Bytes empty{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The old byte must be gone afterwards: success with no output still empties the buffer.
  Bytes out{9};
  ASSERT_TRUE(GunzipBuffer(empty.data(), empty.size(), out));
  EXPECT_TRUE(out.empty());
}

TEST(CompressionTypes, NamesAndExtensions) {
  EXPECT_STREQ(CompressionTypeName(0), L"raw data, uncompressed");
  EXPECT_STREQ(CompressionTypeName(5), L"data compressed using gzip, on fly by server");
  EXPECT_STREQ(CompressionTypeName(23), L"Explicit Big Endian");
  // 6 is a gap inside the range, 24 lies just past the last name tested and -1 below zero; the
  // lookup must answer for them without a table entry.
  EXPECT_STREQ(CompressionTypeName(6), L"Unknown");
  EXPECT_STREQ(CompressionTypeName(24), L"Unknown");
  EXPECT_STREQ(CompressionTypeName(-1), L"Unknown");
  EXPECT_STREQ(CompressionTypeExtension(0), L"");
  EXPECT_STREQ(CompressionTypeExtension(1), L"gz");
  EXPECT_STREQ(CompressionTypeExtension(21), L"raw");
  EXPECT_STREQ(CompressionTypeExtension(24), L"");
  // The second argument shows up as a number at the end of the extension, as in type 2 with 10
  // giving "zp10"; type 6, which has no name, gives an empty text whatever the number.
  EXPECT_EQ(CompressionTypeFileExtension(3, 2), L"zl2");
  EXPECT_EQ(CompressionTypeFileExtension(2, 10), L"zp10");
  EXPECT_EQ(CompressionTypeFileExtension(4, 0), L"zw0");
  EXPECT_EQ(CompressionTypeFileExtension(8, 2), L"jp2");
  EXPECT_EQ(CompressionTypeFileExtension(6, 1), L"");
}

}  // namespace
