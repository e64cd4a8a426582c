/*
 * Checks the standard and the dark colour scheme: which colour an id yields, which ids are known
 * at all, and which brush is handed out for an id. System ids and private ids with the high bit
 * set go through the same lookups, and unknown ids fall back to the system colour. The selected
 * scheme and the host desktop name are state that outlives a test, so the tests that change them
 * switch back at the end. Brushes are cached per id and scheme, which is tested from several
 * threads and across a change of the colours.
 */
#include "viewer/ui/color_scheme.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

namespace w = plat::ui::win;

namespace {

// The colours in the tables have a zero top byte, so this value cannot clash with one of them.
constexpr w::COLORREF kSys = 0xFFFFFFFF;  // "the system colour of the same index"

// One id with its colour in both schemes. A COLORREF is written 0x00BBGGRR, so 0xFF0000 is blue
// and 0x0000FF would be red.
struct ColorCase {
  std::uint32_t id;
  w::COLORREF standard, dark;
};

TEST(ColorScheme, ColorsOfSystemAndPrivateIdsAsATable) {
  const ColorCase cases[] = {
      {1, kSys, 0x000000},        {2, kSys, 0x0F0F0F},        {3, kSys, 0x000000},
      {5, kSys, 0x252525},        {6, kSys, 0x323232},        {7, kSys, 0xFFFFFF},
      {8, kSys, 0xFFFFFF},        {9, 0x443322, 0xFFFFFF},    {13, kSys, 0x1E1E1E},
      {14, kSys, 0xFFFFFF},       {15, kSys, 0x0F0F0F},       {16, kSys, 0x000000},
      {17, 0xADA6A1, 0x818181},   {18, 0x443322, 0xFFFFFF},   {19, kSys, 0x818181},
      {20, kSys, 0x252525},       {21, kSys, 0x000000},       {22, kSys, 0x808080},
      {0x80000001, 0x808080, 0xAEAEAE}, {0x80000004, 0x000000, 0xFFFFFF},
      {0x80000005, 0xFF0000, 0xFFFFFF}, {0x8000000B, 0xE3C7B1, 0x443322},
      {0x8000000C, 0xE9DCD4, 0x5B472D}, {0x8000000D, 0xFDEFE4, 0x7F6542},
      {0x8000000E, 0xE8E8E8, 0x666666}, {0x8000000F, 0xC4A89F, 0x0F0F0F},
      {0x80000117, 0xCB966C, 0xCB966C},
  };
  for (const ColorCase& c : cases) {
    const w::COLORREF sys = plat::ui::GetSysColor(static_cast<int>(c.id));
    // Where the row holds the marker, the expected colour is read from the system at run time, so
    // the test does not depend on the system's palette.
    EXPECT_EQ(StandardSchemeColor(c.id), c.standard == kSys ? sys : c.standard) << std::hex << c.id;
    EXPECT_EQ(DarkSchemeColor(c.id), c.dark) << std::hex << c.id;
  }
  // Colours taken from other system entries.
  EXPECT_EQ(DarkSchemeColor(4), plat::ui::GetSysColor(15));
  EXPECT_EQ(StandardSchemeColor(0x8000000A), plat::ui::GetSysColor(13));
  EXPECT_EQ(DarkSchemeColor(0x8000000A), 0x280000u);
  EXPECT_EQ(StandardSchemeColor(0x80000010), StandardSchemeColor(15));
  EXPECT_EQ(DarkSchemeColor(0x80000010), 0x0F0F0Fu);
  // Ids outside the table are answered by the system colour of that number.
  for (std::uint32_t id : {0x80000300u, 0x80000018u, 0x800000B2u, 30u}) {
    // The four ids lie in gaps or beyond the end of the table, and 30 is a plain system index.
    // Both schemes must give the same fallback for them.
    EXPECT_FALSE(StandardColorScheme().Knows(id));
    EXPECT_EQ(StandardSchemeColor(id), plat::ui::GetSysColor(static_cast<int>(id)));
    EXPECT_EQ(DarkSchemeColor(id), plat::ui::GetSysColor(static_cast<int>(id)));
  }
}

TEST(ColorScheme, EveryPrivateRunIsKnownAndGroupsShareOneColour) {
  int known = 0;
  // Each known id adds one. The range is inclusive and covers 529 ids, of which 206 are known, so
  // an entry added or lost changes the sum even when no other test names it.
  for (std::uint32_t id = 0x80000000; id <= 0x80000210; ++id) known += StandardColorScheme().Knows(id);
  EXPECT_EQ(known, 206);
  for (const SColorScheme* s : {&StandardColorScheme(), &DarkColorScheme()}) {
    EXPECT_EQ(s->GetColor(0x8000000C), s->GetColor(0x80000017));
    EXPECT_EQ(s->GetColor(0x80000077), s->GetColor(0x80000086));
    EXPECT_EQ(s->GetColor(0x80000078), s->GetColor(0x80000085));
    EXPECT_EQ(s->GetColor(0x80000078), s->GetColor(0x80000087));
  }
}

TEST(ColorScheme, CurrentSchemeSelectionAndShade) {
  // Relies on the standard scheme being selected at the start, which is why the test selects it
  // again before it ends.
  EXPECT_FALSE(IsDarkSchemeCurrent());
  EXPECT_EQ(SchemeColor(0x80000004), 0x000000u);
  // Under the standard scheme the factor has no effect.
  EXPECT_EQ(ShadeForScheme(0x404040, 2.0), 0x404040u);
  SelectColorScheme(true);
  EXPECT_TRUE(IsDarkSchemeCurrent());
  EXPECT_EQ(SchemeColor(0x80000004), 0xFFFFFFu);
  EXPECT_EQ(SchemeColorFor(true, 0x80000004), 0xFFFFFFu);
  EXPECT_EQ(SchemeColorFor(false, 0x80000004), 0x000000u);
  EXPECT_EQ(GetSchemeColor(0x8000000B), 0x443322u);
  // Under the dark scheme the channels are multiplied: 0x40 * 2 = 0x80, with no overflow. In the
  // next case 0x20, 0x40 and 0xA0 become 0x40, 0x80 and 0x140. The excess over 0xFF is 0x41, and
  // taking it off all three gives -1, raised to 0, then 0x3F and 0xFF.
  EXPECT_EQ(ShadeForScheme(0x404040, 2.0), 0x808080u);
  // A channel above 255: the largest excess comes off all three.
  EXPECT_EQ(ShadeForScheme(0x2040A0, 2.0), 0x003FFFu);
  SelectColorScheme(false);
  EXPECT_FALSE(IsDarkSchemeCurrent());
}

TEST(ColorScheme, NoteKindIds) {
  // Kinds 3 and 7 share an id, and numbers outside 1 to 7 get the fallback 0x80000010.
  const std::pair<int, std::uint32_t> cases[] = {
      {1, 0x8000000B}, {2, 0x8000000C}, {3, 0x8000000D}, {7, 0x8000000D}, {4, 0x8000000E},
      {5, 0x8000000F}, {6, 0x80000017}, {0, 0x80000010}, {8, 0x80000010}, {-1, 0x80000010}};
  for (const auto& [kind, id] : cases) EXPECT_EQ(NoteKindColorId(kind), id) << kind;
}

TEST(ColorScheme, OneBrushPerIdAlsoFromEightThreads) {
  // No other test here asks for these four ids, so the threads compete for the first creation of
  // each brush and not just for reading the cache.
  constexpr std::uint32_t kIds[] = {0x80000141, 0x80000142, 0x80000143, 0x80000144};
  // Sized before the threads start, and each thread appends to its own inner vector, so the test
  // needs no lock of its own.
  std::vector<std::vector<w::HBRUSH>> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&got, &kIds, t] {
      for (int round = 0; round < 50; ++round)
        for (std::uint32_t id : kIds) got[t].push_back(DarkColorScheme().GetBrush(id));
    });
  for (auto& th : threads) th.join();
  // Each list repeats the four ids in order, so the entries of id i stand at i, i + 4, i + 8 and
  // so on up to the 200 entries of a thread.
  for (std::size_t i = 0; i < std::size(kIds); ++i) {
    const w::HBRUSH brush = DarkColorScheme().GetBrush(kIds[i]);
    ASSERT_NE(brush, nullptr);
    for (const auto& list : got)
      for (std::size_t k = i; k < list.size(); k += std::size(kIds)) EXPECT_EQ(list[k], brush);
    // Reads the colour back from the brush itself, since equal handles alone would not show that
    // it was made with the right colour.
    w::LOGBRUSH lb{};
    ASSERT_NE(plat::ui::GetObject(brush, sizeof lb, &lb), 0);
    EXPECT_EQ(lb.lbColor, DarkSchemeColor(kIds[i]));
  }
  // Same colour, different ids: a brush of each.
  EXPECT_NE(StandardColorScheme().GetBrush(0x80000118), StandardColorScheme().GetBrush(0x80000119));
}

TEST(ColorScheme, HostDesktopValueSetsAndASecondCallRestoresBothSchemes) {
  const ColorCase off[] = {
      {0x80000112, 0xFFFFFF, 0xB1B1B1}, {0x80000113, 0x443322, 0x000000},
      {0x80000114, 0x443322, 0x000000}, {0x80000115, 0xFFFFFF, 0xBEBEBE},
      {0x80000118, 0xD5CEC9, 0x1C1C1C}, {0x80000119, 0xD5CEC9, 0x1C1C1C},
      {0x80000190, 0xFFFAF5, 0xE0E0E0}, {0x80000191, 0x443322, 0x000000}};
  const ColorCase on[] = {
      {0x80000112, 0xE1E1E1, 0x2B2B2B}, {0x80000113, 0x131313, 0xFFFFFF},
      {0x80000114, 0xFFFFFF, 0x000000}, {0x80000115, 0x131313, 0xFFFFFF},
      {0x80000118, 0xFFFFFF, 0x000000}, {0x80000119, 0xFFFFFF, 0x000000},
      {0x80000190, 0x000000, 0x000000}, {0x80000191, 0xFFFFFF, 0xFFFFFF}};
  // Takes the array by reference with its length, so a table that does not have eight rows fails
  // to compile.
  const auto expect = [](const ColorCase (&table)[8], const char* what) {
    for (const ColorCase& c : table) {
      EXPECT_EQ(StandardSchemeColor(c.id), c.standard) << what << std::hex << c.id;
      EXPECT_EQ(DarkSchemeColor(c.id), c.dark) << what << std::hex << c.id;
    }
  };
  EXPECT_FALSE(IsHostDesktopMode());
  expect(off, "off ");
  // Fetched before the mode changes, so the brush is made with the colour of the "off" table.
  const w::HBRUSH cached = StandardColorScheme().GetBrush(0x80000113);
  // An id outside the switched group, kept to show that the mode leaves other entries alone.
  const w::COLORREF other = StandardSchemeColor(0x80000117);
  // Blanks at both ends, mixed case and words around the match do not matter. The later name
  // "quill moor" has a blank in the middle, does not match, and so brings the first colours back.
  SetHostDesktopName("  Zor on QUILLMOORdesk 4 \t");
  EXPECT_TRUE(IsHostDesktopMode());
  expect(on, "on ");
  EXPECT_EQ(StandardSchemeColor(0x80000117), other);
  // A cached brush keeps its colour.
  w::LOGBRUSH lb{};
  ASSERT_NE(plat::ui::GetObject(cached, sizeof lb, &lb), 0);
  EXPECT_EQ(lb.lbColor, 0x443322u);
  SetHostDesktopName("quill moor");
  EXPECT_FALSE(IsHostDesktopMode());
  expect(off, "restored ");
}

}  // namespace
