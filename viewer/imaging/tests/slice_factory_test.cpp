#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "viewer/imaging/basic_lut.h"
#include "viewer/foundation/sharable.h"
#include "viewer/imaging/slice_funct.h"
#include "viewer/imaging/tests/test_frame.h"
#include "viewer/imaging/zoom.h"

namespace {

// Pixel kinds: signed 8, unsigned 8, signed 16, unsigned 16.
struct SKind {
  int bytes;
  bool isUnsigned;
  int fullBits;
  int cleanBits;
};
constexpr SKind kKinds[4] = {
    {1, false, 8, 7}, {1, true, 8, 7}, {2, false, 16, 12}, {2, true, 16, 12}};

template <int k>
using Kind =
    std::conditional_t<k == 0, std::int8_t,
                       std::conditional_t<k == 1, std::uint8_t,
                                          std::conditional_t<k == 2, std::int16_t, std::uint16_t>>>;

template <int p, int s, bool c, bool sc>
const std::type_info& Expected() {
  using P = Kind<p>;
  using S = Kind<s>;
  return typeid(tSliceFunct<P, S, std::uint16_t, std::is_signed_v<P>, std::is_signed_v<S>, c, sc>);
}

template <int i>
const std::type_info& ExpectedAt() {
  return Expected<i / 16, (i / 4) % 4, ((i / 2) % 2) != 0, (i % 2) != 0>();
}

template <std::size_t... i>
std::vector<const std::type_info*> AllExpected(std::index_sequence<i...>) {
  return {&ExpectedAt<static_cast<int>(i)>()...};
}

// Writes value v of the kind at element index i of a plane.
void Put(std::vector<std::uint8_t>& plane, int bytes, int i, int v) {
  if (bytes == 1) {
    plane[i] = static_cast<std::uint8_t>(v);
  } else {
    plane[2 * i] = static_cast<std::uint8_t>(v);
    plane[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
}

class CKeeper : public cfc::sharable {
 public:
  explicit CKeeper(bool* gone) : m_gone(gone) {}
  ~CKeeper() override { *m_gone = true; }

 private:
  bool* m_gone;
};

}  // namespace

// Every combination of working type, stored type and the two cleaning flags through the
// factory and a 3 x 2 frame: the class chosen, the reading rules, the lookup-table fill, the
// portable zoom and the render loop.
TEST(SliceFactory, EveryCombinationThroughAFrame) {
  const auto expected = AllExpected(std::make_index_sequence<64>());
  for (int p = 0; p < 4; ++p) {
    for (int s = 0; s < 4; ++s) {
      for (int clean = 0; clean < 2; ++clean) {
        for (int storedClean = 0; storedClean < 2; ++storedClean) {
          SCOPED_TRACE(testing::Message() << "pixel " << p << " stored " << s << " clean " << clean
                                          << " stored clean " << storedClean);
          const SKind& pk = kKinds[p];
          const SKind& sk = kKinds[s];
          SSlicePixelInfo info =
              MakeInfo(3, 2, pk.bytes, clean ? pk.cleanBits : pk.fullBits, pk.isUnsigned, sk.bytes,
                       storedClean ? sk.cleanBits : sk.fullBits, sk.isUnsigned);
          CTestFrame frame(3, 2, pk.bytes);
          frame.stored.assign(6 * sk.bytes, 0);
          CZoom zoom;
          zoom.Init(3, 2);
          std::unique_ptr<SliceFunc> f(CreateSliceFunc(&frame, &info, &zoom, nullptr));
          ASSERT_NE(f, nullptr);
          const int index = ((p * 4 + s) * 2 + clean) * 2 + storedClean;
          EXPECT_EQ(typeid(*f), *expected[index]);

          // A value one above the maximum: raw classes read its bit pattern; clean unsigned
          // classes clamp it; in clean signed ones it is the sign bit, so the minimum.
          Put(frame.working, pk.bytes, 0, info.maxValue + 1);
          const int raw = pk.bytes == 1
                              ? (pk.isUnsigned ? static_cast<std::uint8_t>(info.maxValue + 1)
                                               : static_cast<std::int8_t>(info.maxValue + 1))
                              : (pk.isUnsigned ? static_cast<std::uint16_t>(info.maxValue + 1)
                                               : static_cast<std::int16_t>(info.maxValue + 1));
          EXPECT_EQ(f->ReadPixel(0), clean ? (pk.isUnsigned ? info.maxValue : info.minValue) : raw);
          Put(frame.stored, sk.bytes, 1, info.storedMax + 1);
          const int storedRaw =
              sk.bytes == 1 ? (sk.isUnsigned ? static_cast<std::uint8_t>(info.storedMax + 1)
                                             : static_cast<std::int8_t>(info.storedMax + 1))
                            : (sk.isUnsigned ? static_cast<std::uint16_t>(info.storedMax + 1)
                                             : static_cast<std::int16_t>(info.storedMax + 1));
          EXPECT_EQ(f->ReadStoredPixel(frame.stored.data(), 1),
                    storedClean ? (sk.isUnsigned ? info.storedMax : info.storedMin) : storedRaw);

          // A table from the stored minimum: stored value v gives entry v - min, low bits.
          SLutDescriptor d{4, info.storedMin, 8, L""};
          CBasicLUT* lut = new CBasicLUT(L"Test", d, {5, 6, 7, 8}, L"", false);
          lut->AddRef();
          Put(frame.stored, sk.bytes, 0, info.storedMin);
          Put(frame.stored, sk.bytes, 1, info.storedMax);
          Put(frame.stored, sk.bytes, 2, info.storedMin + 2);
          f->ApplyLutToStored(frame.working.data(), frame.stored.data(), *lut);
          EXPECT_EQ(f->ReadPixel(0), 5);
          EXPECT_EQ(f->ReadPixel(1), 8);  // beyond the table: the last entry
          EXPECT_EQ(f->ReadPixel(2), 7);
          lut->Release();

          // Portable zoom to 6 x 4, then the zoomed frame through an identity-like palette.
          f->SetPrimitivesReady(false);
          f->Zoom(0, 0, 6, 4, 0, 0, 3, 2);
          ASSERT_TRUE(f->HasZoomBuffer());
          std::vector<std::uint8_t> palette;
          f->RebuildPaletteTable(info.minValue, info.maxValue, palette, nullptr, false, false);
          CTestBitmap bitmap(6, 4);
          f->RenderToBitmap(true, bitmap, palette, nullptr);
          // Element 3 (top-left of the last memory row, value 0 in a constant 5..8 frame).
          for (int row = 0; row < 4; ++row) EXPECT_NE(bitmap.At(0, row), 0xEE);
        }
      }
    }
  }
}

TEST(SliceFactory, DescriptionRules) {
  CTestFrame frame(2, 2, 2);
  CZoom zoom;
  // A 16-bit mask of all ones picks the raw class even when the bits say 12.
  SSlicePixelInfo info = MakeInfo(2, 2, 2, 12, true);
  info.mask = 0xFFFF;
  std::unique_ptr<SliceFunc> f(CreateSliceFunc(&frame, &info, &zoom, nullptr));
  EXPECT_EQ(
      typeid(*f),
      (typeid(
          tSliceFunct<std::uint16_t, std::uint16_t, std::uint16_t, false, false, false, true>)));
  // An 8-bit mask whose low byte is 0xFF likewise.
  info = MakeInfo(2, 2, 1, 7, true);
  info.mask = 0x1FF;
  f.reset(CreateSliceFunc(&frame, &info, &zoom, nullptr));
  EXPECT_EQ(
      typeid(*f),
      (typeid(tSliceFunct<std::uint8_t, std::uint8_t, std::uint16_t, false, false, false, true>)));
  // Colour whatever the bits say; 17 working or stored bits give none.
  info = MakeInfo(2, 2, 2, 12, true);
  info.bits = 24;
  info.isColor = 1;
  f.reset(CreateSliceFunc(&frame, &info, &zoom, nullptr));
  EXPECT_EQ(
      typeid(*f),
      (typeid(
          tSliceFunct<std::uint32_t, std::uint32_t, std::uint32_t, false, false, false, false>)));
  info.isColor = 0;
  info.bits = 17;
  EXPECT_EQ(CreateSliceFunc(&frame, &info, &zoom, nullptr), nullptr);
  info = MakeInfo(2, 2, 2, 12, true);
  info.storedBits = 17;
  EXPECT_EQ(CreateSliceFunc(&frame, &info, &zoom, nullptr), nullptr);
}

// A 12-bit signed frame in 16-bit words through the clean class.
TEST(SliceFactory, SignedCleaningRule) {
  SSlicePixelInfo info = MakeInfo(6, 1, 2, 12, false);
  ASSERT_EQ(info.mask, 0x0FFF);
  ASSERT_EQ(info.signBit, 0x0800);
  ASSERT_EQ(info.signExtension, 0xF000);
  ASSERT_EQ(info.minValue, -2048);
  ASSERT_EQ(info.maxValue, 2047);
  CTestFrame frame(6, 1, 2);
  frame.SetAll<std::uint16_t>({0x0FFF, 0x07FF, 0x17FF, 0x7000, 0xF768, 0xF448});
  CZoom zoom;
  std::unique_ptr<SliceFunc> f(CreateSliceFunc(&frame, &info, &zoom, nullptr));
  const int expected[6] = {-1, 2047, 2047, 0, -2048, 1096};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f->ReadPixel(i), expected[i]) << i;
  // The same rule for the stored twin.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(f->ReadStoredPixel(frame.working.data(), i), expected[i]) << i;
  }
}

TEST(SliceFactory, UnsignedCleanClampsAnyValueAbove) {
  SSlicePixelInfo info = MakeInfo(3, 1, 2, 12, true);
  CTestFrame frame(3, 1, 2);
  frame.SetAll<std::uint16_t>({4095, 4096, 0xFFFF});
  CZoom zoom;
  std::unique_ptr<SliceFunc> f(CreateSliceFunc(&frame, &info, &zoom, nullptr));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f->ReadPixel(i), 4095);
}

TEST(SliceFactory, KeeperHeldForTheLifetime) {
  bool gone = false;
  auto* keeper = new CKeeper(&gone);
  keeper->AddRef();
  SSlicePixelInfo info = MakeInfo(2, 2, 1, 8, true);
  CTestFrame frame(2, 2, 1);
  CZoom zoom;
  SliceFunc* f = CreateSliceFunc(&frame, &info, &zoom, keeper);
  EXPECT_EQ(keeper->GetRefCount(), 2);
  keeper->Release();
  EXPECT_FALSE(gone);
  delete f;
  EXPECT_TRUE(gone);
}

TEST(SliceFactory, ColorLutExpandsSamples) {
  SSlicePixelInfo info = MakeInfo(3, 1, 2, 16, true);
  CTestFrame frame(3, 1, 2);
  CZoom zoom;
  std::unique_ptr<SliceFunc> f(CreateSliceFunc(&frame, &info, &zoom, nullptr));
  CBasicLUT* lut =
      new CBasicLUT(L"PALETTE_COLOR", {2, 0, 16, L""}, {0x030201, 0x0A0B0C}, L"", false);
  lut->AddRef();
  const std::uint8_t stored[6] = {0, 0, 1, 0, 7, 1};
  std::uint8_t out[9] = {};
  f->ApplyColorLutToStored(out, stored, *lut);
  const std::uint8_t expected[9] = {1, 2, 3, 0x0C, 0x0B, 0x0A, 0x0C, 0x0B, 0x0A};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  lut->Release();
}

TEST(SliceFactory, LutBelowAndBeyondTheTable) {
  SSlicePixelInfo info = MakeInfo(4, 1, 2, 16, false);
  CTestFrame frame(4, 1, 2);
  CZoom zoom;
  std::unique_ptr<SliceFunc> f(CreateSliceFunc(&frame, &info, &zoom, nullptr));
  CBasicLUT* lut = new CBasicLUT(L"Test", {3, 100, 16, L""}, {-7, 8, 9}, L"", true);
  lut->AddRef();
  const std::int16_t stored[4] = {-5, 100, 101, 30000};
  std::int16_t out[4] = {};
  f->ApplyLutToStored(out, stored, *lut);
  EXPECT_EQ(out[0], -7);  // below the first mapped value: the first entry
  EXPECT_EQ(out[1], -7);
  EXPECT_EQ(out[2], 8);
  EXPECT_EQ(out[3], 9);  // beyond the table: the last entry
  lut->Release();
}
