/*
 * Checks the row layout, the colours and the memory life of SliceBitmap on a headless screen.
 * GetBits gives null without an LPCBM pin, so the helpers pin first: FillGrey writes a known
 * pattern, and Render blits the bitmap into a memory bitmap and reads the colours back from the
 * top row down. Bitmap memory is counted in SChunkSet, which the whole process shares and whose
 * Trim frees what may go while the total is over the budget. The fixture therefore resets the
 * budget around each test, and tests that count bytes start from the total they find.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/sysinfo.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/imaging/chunk_set.h"
#include "viewer/model/color_table.h"
#include "viewer/model/image_palette.h"
#include "viewer/model/slice_bitmap.h"
#include "viewer/model/tests/headless.h"

namespace win = plat::ui::win;
using win::RGB;

namespace {

win::BITMAPINFOHEADER Header(int width, int height, int bits) {
  win::BITMAPINFOHEADER h{};
  h.biSize = sizeof(win::BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<win::WORD>(bits);
  return h;
}

// The budget outlives a test because the set is a singleton. TearDown also runs after a failed
// ASSERT, so a tiny budget from one test cannot free the bitmaps of the next.
class ModelSliceBitmap : public ::testing::Test {
 protected:
  void SetUp() override {
    model_test::Headless();
    SChunkSet::Instance().SetBudget(0);
  }
  void TearDown() override { SChunkSet::Instance().SetBudget(0); }
};

// The colour of the picture's pixel (x, y from the top) after drawing the bitmap into a
// 32-bit memory bitmap.
std::vector<win::COLORREF> Render(SliceBitmap& bitmap) {
  const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
  std::vector<win::COLORREF> out;
  // The pin is held to the end of the function, because the source handle stays selected into a
  // device context until the cleanup below.
  LPCBM pin(&bitmap);
  win::HBITMAP source = pin.GetBitmap();
  // An empty result means that there was no bitmap to draw.
  if (!source) return out;
  win::HDC screen = plat::ui::GetDC(nullptr);
  win::HDC from = plat::ui::CreateCompatibleDC(screen);
  win::HDC to = plat::ui::CreateCompatibleDC(screen);
  // The target is made from the screen, not from a memory context: a fresh memory context holds a
  // monochrome bitmap, and a bitmap compatible with it would lose the colours.
  win::HBITMAP target = plat::ui::CreateCompatibleBitmap(screen, w, h);
  win::HGDIOBJ oldFrom = plat::ui::SelectObject(from, source);
  win::HGDIOBJ oldTo = plat::ui::SelectObject(to, target);
  plat::ui::BitBlt(to, 0, 0, w, h, from, 0, 0, win::SRCCOPY);
  // Colours are appended row by row from the top, so pixel (x, y) ends up at index y * w + x.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.push_back(plat::ui::GetPixel(to, x, y));
  // The same picture on the headless screen, captured as the PNG a reviewer can look at.
  plat::ui::BitBlt(screen, 0, 0, w, h, from, 0, 0, win::SRCCOPY);
  // The former objects go back first: a bitmap still selected into a context cannot be deleted,
  // and the source belongs to the SliceBitmap and must be left unselected.
  plat::ui::SelectObject(from, oldFrom);
  plat::ui::SelectObject(to, oldTo);
  plat::ui::DeleteObject(target);
  plat::ui::DeleteDC(from);
  plat::ui::DeleteDC(to);
  plat::ui::ReleaseDC(nullptr, screen);
  return out;
}

// Fills an 8-bit bitmap through its pin: picture row y (from the top), column x holds
// (x * 7 + y * 13) & 255; the row padding bytes hold 0xEE, which must never show.
void FillGrey(SliceBitmap& bitmap) {
  LPCBM pin(&bitmap);
  const int w = bitmap.GetWidth(), h = bitmap.GetHeight(), stride = bitmap.GetStride();
  // Rows are stored bottom-up, so the top row has the highest address and each next picture row
  // lies one stride lower. At 7 by 5 pixels the stride is 8, the top row starts at byte 32 and the
  // last one at byte 0.
  std::uint8_t* top = bitmap.GetBits(true);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_NE(top, nullptr);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = top - static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < stride; ++x)
      row[x] = x < w ? static_cast<std::uint8_t>((x * 7 + y * 13) & 255) : 0xEE;
  }
}

// Packs the entry as 0x00BBGGRR and drops the reserved byte, so the result compares directly with
// GetPixel. Red 0, green 255, blue 128 gives 0x0080FF00.
win::COLORREF Expected(const win::RGBQUAD& q) {
  return static_cast<win::COLORREF>(q.rgbRed | (q.rgbGreen << 8) | (q.rgbBlue << 16));
}

TEST_F(ModelSliceBitmap, GeometryOfRowsAndTopRow) {
  // Rows are padded to a multiple of 4 bytes. 101 pixels of 24 bits take 303 bytes and 1 of
  // padding; 3 pixels of 1 bit round up to 1 byte and need 3 more.
  struct Case {
    int width, height, bits, rowBytes, stride, padding;
  } cases[] = {{512, 512, 8, 512, 512, 0}, {101, 10, 24, 303, 304, 1}, {7, 3, 8, 7, 8, 1},
               {5, 2, 32, 20, 20, 0},     {3, 4, 1, 1, 4, 3}};
  for (const Case& c : cases) {
    SliceBitmap b;
    ASSERT_TRUE(b.Create(Header(c.width, c.height, c.bits)));
    EXPECT_EQ(b.GetRowBytes(), c.rowBytes) << c.width;
    EXPECT_EQ(b.GetStride(), c.stride) << c.width;
    EXPECT_EQ(b.GetRowPadding(), c.padding) << c.width;
    EXPECT_EQ(b.GetSize(), static_cast<std::int64_t>(c.stride) * c.height);
    EXPECT_TRUE(b.HasData());
    EXPECT_TRUE(b.WasCreated());
    // No pixel pointer outside a pin.
    EXPECT_EQ(b.GetBits(false), nullptr);
    LPCBM pin(&b);
    ASSERT_NE(b.GetBits(false), nullptr);
    // The two pointers are the top and the bottom row, height - 1 strides apart: 304 * 9 = 2736
    // bytes for the 101 by 10 case.
    EXPECT_EQ(b.GetBits(true) - b.GetBits(false),
              static_cast<std::ptrdiff_t>(c.stride) * (c.height - 1));
  }
}

TEST_F(ModelSliceBitmap, CreateReusesMemoryForTheSameHeader) {
  SliceBitmap b;
  SChunkSet& set = SChunkSet::Instance();
  // Other bitmaps in the process may already be counted, so the checks are on differences from
  // this total.
  const std::int64_t base = set.GetTotal();
  ASSERT_TRUE(b.Create(Header(33, 9, 8)));
  // 33 pixels take 36 bytes with padding, so nine rows count as 324 bytes.
  EXPECT_EQ(set.GetTotal(), base + 36 * 9);
  {
    LPCBM pin(&b);
    b.GetBits()[0] = 42;
    // Same header while the section exists: the memory stays, nothing is trimmed or made.
    set.SetBudget(1);
    // The budget is now one byte and the total is far above it, so a Create that trimmed or made a
    // new section would lose the 42 or change the total.
    EXPECT_TRUE(b.Create(Header(33, 9, 8)));
    EXPECT_FALSE(b.WasCreated());
    EXPECT_EQ(b.GetBits()[0], 42);
    EXPECT_EQ(set.GetTotal(), base + 36 * 9);
    // The budget is lifted before the pin ends, because an unpinned bitmap is back in the set and
    // could then be trimmed.
    set.SetBudget(0);
  }
  // Another header: new memory, counted in place of the old.
  ASSERT_TRUE(b.Create(Header(10, 10, 24)));
  EXPECT_TRUE(b.WasCreated());
  // 10 pixels of 24 bits are 30 bytes, padded to 32. The 324 bytes of the old section must be gone
  // from the total.
  EXPECT_EQ(set.GetTotal(), base + 32 * 10);
  b.Free();
  EXPECT_FALSE(b.HasData());
  EXPECT_EQ(set.GetTotal(), base);
  // Free also puts the display state back to its starting values, not just the memory.
  EXPECT_EQ(b.GetRenderWord(), 1);
  EXPECT_EQ(b.scale, 1.0);
  EXPECT_FALSE(b.valid);
  // Headers that cannot be set up.
  EXPECT_FALSE(b.Create(Header(0, 10, 8)));
  EXPECT_FALSE(b.Create(Header(10, 10, 48)));
  // A refused header must leave nothing counted.
  EXPECT_EQ(set.GetTotal(), base);
}

TEST_F(ModelSliceBitmap, GreyBitmapRendersBottomUpWithoutPadding) {
  // None of these widths is a multiple of 4, so every row has 1 or 3 padding bytes that would show
  // up as 0xEE if the stride were wrong.
  for (int width : {1, 7, 13, 101}) {
    SliceBitmap b;
    ASSERT_TRUE(b.Create(Header(width, 5, 8)));
    FillGrey(b);
    const std::vector<win::COLORREF> px = Render(b);
    ASSERT_EQ(px.size(), static_cast<std::size_t>(width * 5));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < width; ++x) {
        // Without a tint or colour table the value is the grey level itself: (2, 1) holds 14 + 13
        // = 27 and must render as 0x1B1B1B.
        const int g = (x * 7 + y * 13) & 255;
        ASSERT_EQ(px[y * width + x], static_cast<win::COLORREF>(g * 0x010101))
            << width << " " << x << "," << y;
      }
  }
  const auto dir = std::filesystem::temp_directory_path() /
                   ("zor-slice-bitmap-" + std::to_string(plat::ProcessId()));
  std::filesystem::create_directories(dir);
  const auto png = (dir / "grey.png").string();
  // The screen still holds what the last Render call copied to it.
  EXPECT_TRUE(plat::ui::testkit::CaptureMonitor(0, png));
  std::ifstream in(png, std::ios::binary);
  // Zeroed, so a missing or short file fails the signature comparison instead of comparing
  // leftover memory.
  char magic[8] = {};
  in.read(magic, 8);
  EXPECT_EQ(std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8), 0);
  std::filesystem::remove_all(dir);
}

TEST_F(ModelSliceBitmap, TintTableBitForBit) {
  SliceBitmap b;
  b.SetTint(RGB(255, 0, 0));
  EXPECT_EQ(b.GetTint(), RGB(255, 0, 0));
  // The pointer is fetched once and read again after the next SetTint, so the test also relies on
  // the table being rewritten in place. No Create is needed for a tint.
  const win::RGBQUAD* t = b.GetColors();
  EXPECT_EQ(Expected(t[255]), RGB(255, 0, 0));
  EXPECT_EQ(Expected(t[0]), 0u);
  // The table from an independent single-precision walk.
  const win::COLORREF color = RGB(200, 131, 77);
  b.SetTint(color);
  // A copy, since t points into the live table; the last check compares it with the table after a
  // repeated SetTint.
  std::vector<win::RGBQUAD> before(t, t + 256);
  // The position is summed up step by step rather than computed as i / 255, because the rounding
  // error gathered on the way is part of the exact result.
  float x = 0;
  for (int i = 0; i < 256; ++i) {
    // Volatile forces the sum through a real float, so no wider register precision can change a
    // rounded entry.
    volatile float step = x;
    EXPECT_EQ(t[i].rgbRed, static_cast<std::uint8_t>(200.0f * step + 0.5f)) << i;
    EXPECT_EQ(t[i].rgbGreen, static_cast<std::uint8_t>(131.0f * step + 0.5f)) << i;
    EXPECT_EQ(t[i].rgbBlue, static_cast<std::uint8_t>(77.0f * step + 0.5f)) << i;
    x += 0.003921569f;
  }
  // Literal entries, from a single-precision walk outside this code.
  const struct {
    // Adding 0.5 before the cut rounds to the nearest value: green at 128 is 131 * 128 / 255 =
    // 65.76 and gives 66, while at 127 it is 65.24 and gives 65.
    int index, red, green, blue;
  } literal[] = {{1, 1, 1, 0},        {64, 50, 33, 19},     {127, 100, 65, 38}, {128, 100, 66, 39},
                 {200, 157, 103, 60}, {254, 199, 130, 77}, {255, 200, 131, 77}};
  for (const auto& l : literal) {
    EXPECT_EQ(t[l.index].rgbRed, l.red) << l.index;
    EXPECT_EQ(t[l.index].rgbGreen, l.green) << l.index;
    EXPECT_EQ(t[l.index].rgbBlue, l.blue) << l.index;
  }
  // The same colour again changes nothing.
  b.SetTint(color);
  EXPECT_EQ(std::memcmp(before.data(), t, sizeof(win::RGBQUAD) * 256), 0);
}

TEST_F(ModelSliceBitmap, TintedAndColourTableBitmapsRender) {
  // The bitmaps are given a pointer to this copy, so it is declared outside the loop and outlives
  // them.
  CColorTable hot = *GetBuiltInColorTable(CColorTable::HOT_IRON);
  for (int width : {3, 9, 31}) {
    SliceBitmap tinted;
    ASSERT_TRUE(tinted.Create(Header(width, 4, 8)));
    // The tint is set after Create and the colour table below before it; the colours must reach
    // the drawn bitmap in both orders.
    tinted.SetTint(RGB(0, 255, 128));
    FillGrey(tinted);
    std::vector<win::COLORREF> px = Render(tinted);
    ASSERT_EQ(px.size(), static_cast<std::size_t>(width * 4));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(px[y * width + x], Expected(tinted.GetColors()[(x * 7 + y * 13) & 255]));

    SliceBitmap coloured;
    coloured.SetColorTableObject(&hot);
    ASSERT_TRUE(coloured.Create(Header(width, 4, 8)));
    FillGrey(coloured);
    px = Render(coloured);
    // GetPixel leaves the top byte zero, so the top byte of the table entry is masked off before
    // the comparison.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(px[y * width + x], hot.GetEntry((x * 7 + y * 13) & 255) & 0xFFFFFF);
  }
}

TEST_F(ModelSliceBitmap, ColourBitmapRendersBottomUp) {
  SliceBitmap b;
  ASSERT_TRUE(b.Create(Header(5, 3, 24)));
  {
    LPCBM pin(&b);
    std::uint8_t* top = b.GetBits(true);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        // A row is 15 bytes plus 1 of padding, so rows must be stepped by the stride of 16 and not
        // by width * 3.
        std::uint8_t* p = top - y * b.GetStride() + x * 3;
        p[0] = static_cast<std::uint8_t>(x * 50), p[1] = static_cast<std::uint8_t>(y * 100),
        p[2] = 7;  // blue, green, red
      }
  }
  const std::vector<win::COLORREF> px = Render(b);
  ASSERT_EQ(px.size(), 15u);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(px[y * 5 + x], RGB(7, static_cast<win::BYTE>(y * 100), static_cast<win::BYTE>(x * 50)));
}

TEST_F(ModelSliceBitmap, PinnedAndKeptBitmapsStay) {
  // Supplies the state record through which an owner can keep its bitmap. It is declared before
  // the bitmaps and so outlives them.
  struct SOwner : CSliceModel {
    SSliceStateRecord record;
    SSliceStateRecord* GetStateRecord() override { return &record; }
  } owner;
  SliceBitmap kept(&owner), pinned, plain;
  for (SliceBitmap* b : {&kept, &pinned, &plain}) ASSERT_TRUE(b->Create(Header(64, 64, 8)));
  // The flag is set after Create and cleared again further down, and each change counts at once
  // for CanRelease and Trim.
  owner.record.flags = SSliceStateRecord::kKeepZoomBuffer;
  pinned.SetPinned(true);
  EXPECT_FALSE(kept.CanRelease());
  EXPECT_FALSE(pinned.CanRelease());
  EXPECT_TRUE(plain.CanRelease());
  // One byte of budget makes Trim drop whatever may be released, so what remains is exactly what
  // is protected.
  SChunkSet::Instance().SetBudget(1);
  SChunkSet::Instance().Trim();
  EXPECT_TRUE(kept.HasData());
  EXPECT_TRUE(pinned.HasData());
  EXPECT_FALSE(plain.HasData());
  // A bitmap in use is out of the set.
  owner.record.flags = 0;
  {
    LPCBM pin(&kept);
    EXPECT_FALSE(SChunkSet::Instance().Contains(&kept));
    SChunkSet::Instance().Trim();
    EXPECT_TRUE(kept.HasData());
  }
  // The end of the pin puts the bitmap back into the set, and with the keep flag cleared the next
  // Trim frees it.
  EXPECT_TRUE(SChunkSet::Instance().Contains(&kept));
  SChunkSet::Instance().Trim();
  EXPECT_FALSE(kept.HasData());
}

// Reads the resident size from the VmRSS line, whose number is in kB; stoll skips the blanks and
// stops at the unit. Gives -1 where there is no such line.
std::int64_t ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

TEST_F(ModelSliceBitmap, ChunkSetUnderPressure) {
  constexpr int kCount = 2000;
  constexpr std::int64_t kMiB = 1 << 20;
  SChunkSet& set = SChunkSet::Instance();
  const std::int64_t base = set.GetTotal();
  set.SetBudget(base + 256 * kMiB);
  const std::int64_t rssBefore = ResidentKiB();
  std::vector<std::unique_ptr<SliceBitmap>> bitmaps;
  bitmaps.reserve(kCount);
  auto locked = std::make_unique<SliceBitmap>();
  auto pinned = std::make_unique<SliceBitmap>();
  ASSERT_TRUE(locked->Create(Header(1024, 1024, 8)));
  ASSERT_TRUE(pinned->Create(Header(1024, 1024, 8)));
  pinned->SetPinned(true);
  // Held by pointer so that the pin can be ended by hand below, before its bitmap is destroyed.
  auto lock = std::make_unique<LPCBM>(locked.get());
  std::memset(locked->GetBits(), 1, kMiB);
  std::int64_t rssPeak = 0;
  for (int i = 0; i < kCount; ++i) {
    bitmaps.push_back(std::make_unique<SliceBitmap>());
    ASSERT_TRUE(bitmaps.back()->Create(Header(1024, 1024, 8)));
    {
      LPCBM pin(bitmaps.back().get());
      // Writing every byte makes the pages resident; memory that was merely reserved would hardly
      // move VmRSS. 1024 by 1024 at 8 bits is exactly 1 MiB without padding.
      std::memset(bitmaps.back()->GetBits(), i & 255, kMiB);
    }
    // The limit is the 256 MiB budget plus 2 MiB for the locked and the pinned bitmap, which Trim
    // cannot free.
    ASSERT_LE(set.GetTotal(), base + 258 * kMiB);
    if (i % 100 == 0) rssPeak = std::max(rssPeak, ResidentKiB());
  }
  rssPeak = std::max(rssPeak, ResidentKiB());
  // The most recent ones stay, the oldest went; the locked and pinned ones stayed.
  EXPECT_TRUE(bitmaps.back()->HasData());
  EXPECT_FALSE(bitmaps.front()->HasData());
  EXPECT_TRUE(locked->HasData());
  EXPECT_TRUE(pinned->HasData());
  EXPECT_EQ(locked->GetBits()[kMiB - 1], 1);
  const auto alive = std::count_if(bitmaps.begin(), bitmaps.end(),
                                   [](const auto& b) { return b->HasData(); });
  // At most 256 bitmaps of 1 MiB fit the budget; the lower bound leaves room for the two protected
  // ones to count against it.
  EXPECT_GE(alive, 250);
  EXPECT_LE(alive, 256);
  // Resident memory: the budget and a margin, far from the 2 GiB written.
  EXPECT_LT(rssPeak - rssBefore, 400 * 1024) << rssBefore << " " << rssPeak;
  lock.reset();
  bitmaps.clear();
  locked.reset();
  pinned.reset();
  EXPECT_EQ(set.GetTotal(), base);
}

TEST_F(ModelSliceBitmap, ConcurrentPinsAndTrims) {
  SChunkSet& set = SChunkSet::Instance();
  std::vector<std::unique_ptr<SliceBitmap>> bitmaps;
  for (int i = 0; i < 16; ++i) {
    bitmaps.push_back(std::make_unique<SliceBitmap>());
    ASSERT_TRUE(bitmaps.back()->Create(Header(64, 64, 8)));
  }
  // Each bitmap takes 4096 bytes, so the budget is eight bitmaps short and the trimmer has
  // something to free while the painters run.
  set.SetBudget(set.GetTotal() - 8 * 4096);
  std::atomic<bool> stop{false};
  std::thread trimmer([&] {
    while (!stop) set.Trim();
  });
  std::vector<std::thread> painters;
  for (int t = 0; t < 4; ++t)
    painters.emplace_back([&, t] {
      for (int n = 0; n < 300; ++n) {
        // 5 and 16 share no factor, so each painter visits all 16 bitmaps in every 16 rounds, in
        // an order shifted by its own number.
        SliceBitmap& b = *bitmaps[(n * 5 + t) % bitmaps.size()];
        LPCBM pin(&b);
        // The bits are null when the trimmer freed this bitmap before the pin. Once a pin has
        // bits, the data must stay until the pin ends.
        if (b.GetBits()) {
          b.GetBits()[0] = static_cast<std::uint8_t>(n);
          EXPECT_TRUE(b.HasData());
        }
      }
    });
  for (auto& p : painters) p.join();
  // The trimmer is stopped only after the painters are done, so it competes with them for the
  // whole run.
  stop = true;
  trimmer.join();
  set.SetBudget(0);
}

TEST_F(ModelSliceBitmap, SystemPaletteIndicesOnAPaletteMonitor) {
  struct SMonitor : IImagePaletteMonitor {
    int GetPaletteSetting() override { return 1; }
    bool UsesPalette() override { return true; }
  } monitor;
  IImagePaletteMonitor* former = SetImagePaletteMonitor(&monitor);
  SliceBitmap b;
  ASSERT_TRUE(b.Create(Header(8, 2, 8)));
  EXPECT_TRUE(b.HasPaletteIndices());
  // With this usage the colour table holds 16-bit palette indices in place of RGBQUAD entries.
  EXPECT_EQ(b.GetColorUsage(), win::DIB_PAL_COLORS);
  // Put back before the local monitor goes out of scope, and before the next Create, which must
  // see the usual monitor again.
  SetImagePaletteMonitor(former);
  SliceBitmap grey;
  ASSERT_TRUE(grey.Create(Header(8, 2, 8)));
  EXPECT_FALSE(grey.HasPaletteIndices());
  EXPECT_EQ(Expected(grey.GetColors()[77]), RGB(77, 77, 77));
}

}  // namespace
