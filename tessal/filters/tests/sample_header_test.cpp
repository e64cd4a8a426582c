/*
 * Pins down the 58-byte header at the front of a sample, and the helpers that build identity,
 * format-data and failure samples or copy a header back out of one. The tests build a header or
 * sample, then check its bytes and lengths as well as the fields read back, so a layout change
 * that writer and reader share would still be noticed. Samples come from the fixture's allocator
 * and are released before the fixture lets go of it. Refused input is checked too: the builders
 * answer with null, the copy with false.
 */
#include "tessal/filters/sample_header.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tessal/engine/metadata_object.h"
#include "tessal/filters/tests/filter_test_graph.h"

using namespace tsl;

namespace {

struct SampleHeaderTest : ::testing::Test {
  SampleHeaderTest() : a(new CMediaSampleAllocator) {
    a->NonDelegatingAddRef();
    a->Initialize(L"", 4096, 0, nullptr, std::uint64_t{1} << 30, 1);
  }
  ~SampleHeaderTest() override { a->NonDelegatingRelease(); }
  // Copies the valid bytes out, so the result does not depend on how long the sample lives.
  std::vector<std::uint8_t> Bytes(IMediaSample* s) {
    CSampleAccess access(s);
    return std::vector<std::uint8_t>(access.Data(), access.Data() + s->GetActualDataLength());
  }
  CMediaSampleAllocator* a;
};

// The values are picked so that a wrong byte order or a cut-off field shows. payloadLength
// 0x0000000100000002 must put 2 at byte 16 and 1 at byte 20, the start of its upper half.
TEST_F(SampleHeaderTest, HeaderFieldsRoundTripLittleEndian) {
  SSampleHeader h;
  h.first = 0x01020304;
  h.second = -1;
  h.flags = 0x1324;
  h.payloadLength = 0x0000000100000002ull;
  h.offset = 3;
  h.endOffset = 0x0102030405060708ull;
  h.objectLength = 9;
  h.objectLength2 = 9;
  h.level = 2;
  h.levelKind = 3;
  std::uint8_t b[58];
  h.Write(b);
  EXPECT_EQ(b[0], 0x43);
  EXPECT_EQ(b[1], 0x4A);
  EXPECT_EQ(b[2], 58);
  EXPECT_EQ(b[4], 0x04);
  EXPECT_EQ(b[8], 0xFF);
  EXPECT_EQ(b[16], 0x02);
  EXPECT_EQ(b[20], 0x01);
  EXPECT_EQ(b[32], 0x08);
  EXPECT_EQ(b[56], 2);
  EXPECT_EQ(b[57], 3);
  const SSampleHeader r = SSampleHeader::Read(b);
  EXPECT_EQ(r.first, h.first);
  EXPECT_EQ(r.second, -1);
  EXPECT_EQ(r.payloadLength, h.payloadLength);
  EXPECT_EQ(r.endOffset, h.endOffset);
  // The level is the low byte and the kind the high byte: 2 + 3 * 256 = 0x0302.
  EXPECT_EQ(r.LevelField(), 0x0302);
  // The packet type is the low byte of the flags, so 0x1324 gives 0x24.
  EXPECT_EQ(r.PacketType(), 0x24u);
  EXPECT_FALSE(r.FitsIn(1000));  // a payload above 4 GiB never fits
  SSampleHeader small;
  small.payloadLength = 10;
  // 58 + 10 = 68 is the shortest sample that holds this payload. At 57 not even the header fits.
  EXPECT_TRUE(small.FitsIn(68));
  EXPECT_FALSE(small.FitsIn(67));
  EXPECT_FALSE(small.FitsIn(57));
}

TEST_F(SampleHeaderTest, IdentitySampleCarriesTheMediaTypeAndExtraData) {
  SMediaType mt;
  mt.kind = 13;
  mt.width = 640;
  mt.height = 480;
  mt.bits = 8;
  mt.samples = 3;
  IMediaSample* s = MakeIdentitySample(a, 5, 6, &mt, nullptr);
  ASSERT_NE(s, nullptr);
  // 58 bytes of header and 35 of media type make 93.
  EXPECT_EQ(s->GetActualDataLength(), 93u);
  auto b = Bytes(s);
  SSampleHeader h = SSampleHeader::Read(b.data());
  EXPECT_EQ(h.flags, 0x01u);
  EXPECT_EQ(h.payloadLength, 35u);
  EXPECT_EQ(h.first, 5);
  EXPECT_EQ(h.second, 6);
  EXPECT_EQ(h.offset, 0u);
  EXPECT_EQ(SMediaType::Read(b.data() + 58).width, 640);
  s->Release();

  auto* extra = new CMetaData;
  extra->NonDelegatingAddRef();
  // The extra bytes follow the media type: the payload grows from 35 to 42, and the text starts at
  // 58 + 35 = 93.
  extra->SetData("format!", 7);
  s = MakeIdentitySample(a, 5, 6, &mt, extra);
  ASSERT_NE(s, nullptr);
  b = Bytes(s);
  EXPECT_EQ(b.size(), 100u);
  EXPECT_EQ(SSampleHeader::Read(b.data()).payloadLength, 42u);
  EXPECT_EQ(std::string(b.begin() + 93, b.end()), "format!");
  s->Release();

  // A format-data sample has no media type in it, so the data comes right after the header: 58 + 7
  // = 65.
  IMediaSample* f = MakeFormatDataSample(a, 5, 6, extra);
  ASSERT_NE(f, nullptr);
  b = Bytes(f);
  EXPECT_EQ(b.size(), 65u);
  EXPECT_EQ(SSampleHeader::Read(b.data()).flags, 0x40u);
  f->Release();

  // A zero first identity number, a missing allocator and a missing media type are each refused.
  // Missing extra data is fine for an identity sample, as above, but a format-data sample has
  // nothing else to carry.
  EXPECT_EQ(MakeIdentitySample(a, 0, 6, &mt, nullptr), nullptr);
  EXPECT_EQ(MakeIdentitySample(nullptr, 5, 6, &mt, nullptr), nullptr);
  EXPECT_EQ(MakeIdentitySample(a, 5, 6, nullptr, nullptr), nullptr);
  auto* empty = new CMetaData;
  empty->NonDelegatingAddRef();
  EXPECT_EQ(MakeFormatDataSample(a, 5, 6, empty), nullptr);
  EXPECT_EQ(MakeFormatDataSample(a, 5, 6, nullptr), nullptr);
  empty->NonDelegatingRelease();
  extra->NonDelegatingRelease();
}

// The payload is a four-byte code, then the text narrowed to one byte per character with its
// closing zero: 4 + 3 + 1 = 8, or 66 with the header. A zero code, an empty text or a zero first
// identity number gives no sample.
TEST_F(SampleHeaderTest, FailureMessageBytes) {
  IMediaSample* s = MakeFailureMessageSample(a, 7, 8, 5, L"abc");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetActualDataLength(), 66u);
  auto b = Bytes(s);
  SSampleHeader h = SSampleHeader::Read(b.data());
  EXPECT_EQ(h.flags, 0x302u);
  EXPECT_EQ(h.payloadLength, 8u);
  EXPECT_EQ(h.magic, kSampleMagic);
  EXPECT_EQ(h.headerSize, 58);
  EXPECT_EQ(b[58], 5);
  EXPECT_EQ(std::string(b.begin() + 62, b.end()), std::string("abc\0", 4));
  s->Release();
  EXPECT_EQ(MakeFailureMessageSample(a, 7, 8, 0, L"abc"), nullptr);
  EXPECT_EQ(MakeFailureMessageSample(a, 7, 8, 5, L""), nullptr);
  EXPECT_EQ(MakeFailureMessageSample(a, 0, 8, 5, L"abc"), nullptr);
}

TEST_F(SampleHeaderTest, CopyHeaderChecksLengthAndHeaderSize) {
  struct Case {
    std::uint16_t headerSize;
    std::uint32_t valid;
    bool copied;
  };
  // The header size must be exactly 58, so 57 and 59 fail although 100 bytes are valid. A sample
  // of just 58 bytes is enough, since no payload is needed; 57 is one short.
  for (const Case c : {Case{58, 58, true}, Case{57, 100, false}, Case{59, 100, false},
                       Case{58, 57, false}}) {
    IMediaSample* s = nullptr;
    ASSERT_EQ(a->GetSample(&s, 128), S_OK);
    std::uint8_t b[100] = {};
    SSampleHeader h;
    h.headerSize = c.headerSize;
    h.Write(b);
    // All 100 bytes are written in each case, so only the valid length set next decides whether
    // the sample counts as too short.
    s->Write(b, 100, 0, 128);
    s->SetActualDataLength(c.valid);
    std::uint8_t out[58];
    EXPECT_EQ(CopySampleHeader(s, out), c.copied) << c.headerSize << " " << c.valid;
    s->Release();
  }
  std::uint8_t out[58];
  EXPECT_FALSE(CopySampleHeader(static_cast<IMediaSample*>(nullptr), out));
}

}  // namespace
