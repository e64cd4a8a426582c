// The input tool bar's field reading and writing, and the layout of its control groups.
#include <gtest/gtest.h>

#include "viewer/mpr/input_bar_fields.h"

namespace {

TEST(InputBarFields, ReadingAndWriting) {
  struct Read {
    const wchar_t* text;
    double decimal;
    int whole;
  };
  const Read reads[] = {{L"2.56", 2.6, 2}, {L"abc", 0.0, 0}, {L"", 0.0, 0},
                        {L"-1.25", -1.3, -1}, {L"12", 12.0, 12}, {L" 3.04", 3.0, 3}};
  for (const Read& r : reads) {
    EXPECT_DOUBLE_EQ(ReadDecimalField(r.text), r.decimal) << r.text;
    EXPECT_EQ(ReadWholeField(r.text), r.whole) << r.text;
  }
  EXPECT_EQ(WriteDecimalField(L"2.5", 2.5), std::nullopt);  // already shown: caret stays
  EXPECT_EQ(WriteDecimalField(L"2.50", 2.5), std::nullopt);
  EXPECT_EQ(WriteDecimalField(L"", 2.5), std::wstring(L"2.5"));
  EXPECT_EQ(WriteDecimalField(L"3", 0), std::wstring());
  EXPECT_EQ(WriteDecimalField(L"3", -2), std::wstring());
  EXPECT_EQ(WriteWholeField(L"7", 7), std::nullopt);
  EXPECT_EQ(WriteWholeField(L"", 12), std::wstring(L"12"));
  EXPECT_EQ(WriteWholeField(L"4", 0), std::wstring());
}

std::vector<SBarControl> SliceGroup() {
  // The slice group: kinds as laid out, 50 × 20 buttons and 40 × 14 labels and edits.
  const int kinds[] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0};
  std::vector<SBarControl> group;
  int x = 0;
  for (int i = 0; i < 11; ++i) {
    const int w = kinds[i] == 0 ? 50 : 40, h = kinds[i] == 0 ? 20 : 14;
    group.push_back({1000 + i, kinds[i], {x, 0, x + w, h}});
    x += w + 5;
  }
  return group;
}

TEST(InputBarFields, LayoutOfAGroup) {
  // Row: 5 + 5 × 55 + 6 × 45 = 550 pixels; five kind 0 controls.
  auto group = SliceGroup();
  std::vector<plat::ui::Rect> remembered;
  LayoutBarControls(group, remembered, 1000, 30);
  ASSERT_EQ(remembered.size(), 11u);
  // The gap comes from a 630-pixel row: (630 − 550) / 4 + 5 = 25.
  EXPECT_EQ(group.back().rect.right, 990);
  EXPECT_EQ(group.back().rect.left, 940);
  EXPECT_EQ(group[9].rect.right, 940 - 5);  // a label keeps 5 pixels
  EXPECT_EQ(group[3].rect.right, group[4].rect.left - 25);
  EXPECT_EQ(group[0].rect.right, group[1].rect.left - 25);
  EXPECT_EQ(group[0].rect.top, 15 - 10);
  EXPECT_EQ(group[5].rect.top, 15 - 7);
  // Narrower than the remembered row: every control shrinks by the same amount each side.
  LayoutBarControls(group, remembered, 440, 30);
  // d = −floor(((550 − 440) / 11) × 0.5 + 0.5) = −5: 10 pixels narrower.
  EXPECT_EQ(group[0].rect.Width(), 40);
  EXPECT_EQ(group[4].rect.Width(), 30);
  EXPECT_EQ(group.back().rect.right, 430);
  // Wide again: the remembered sizes come back.
  LayoutBarControls(group, remembered, 1000, 30);
  for (std::size_t i = 0; i < group.size(); ++i) EXPECT_EQ(group[i].rect.Width(), remembered[i].Width()) << i;
  // Fewer than two kind 0 controls: a gap of 5.
  std::vector<SBarControl> pair = {{1, 1, {0, 0, 40, 14}}, {2, 0, {0, 0, 50, 20}}};
  std::vector<plat::ui::Rect> pairRemembered;
  LayoutBarControls(pair, pairRemembered, 1000, 30);
  EXPECT_EQ(pair[1].rect.right, 990);
  EXPECT_EQ(pair[0].rect.right, 935);
}

}  // namespace
