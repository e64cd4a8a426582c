// The working copy of a window/level preset: the parameter rows by modality, the in-place
// edits and what reaches the preset.
#include <gtest/gtest.h>

#include "viewer/editors/gl_working_copy.h"
#include "viewer/model/palette.h"

namespace {

// Builds a manual preset with a known window, from which the tests below load their working
// copies.
SPalette Manual(int modality, double low, double high) {
  SPalette p(low, high);
  p.SetManual();
  p.SetWindow(low, high);
  p.modality = modality;
  p.SetName(L"Preset");
  return p;
}

TEST(GlWorkingCopy, RowsByModality) {
  struct Case {
    int modality;
    bool automatic;
    // Used only when automatic is set; manual cases leave the preset's own value alone.
    int scope;
    std::vector<std::pair<std::wstring, std::wstring>> rows;
  };
  // For 0 to 255 the centre is 255 / 2 = 127.5 and the width 255, while NM and PT show the two
  // ends themselves. Modality 7 has no rows.
  const Case cases[] = {
      {1, false, 1, {{L"Center", L"127.5"}, {L"Width", L"255.0"}}},
      {2, false, 1, {{L"Center", L"127.5"}, {L"Width", L"255.0"}}},
      {3, false, 1, {{L"Low", L"0.0"}, {L"High", L"255.0"}}},
      {6, false, 1, {{L"Min", L"0.0"}, {L"Max", L"255.0"}}},
      {1, true, 1,  // automatic, each image by itself: shown as modality 0
       {{L"Head brightness", L"0.1"}, {L"Tail brightness", L"0.1"}, {L"Head volume", L"0.1"},
        {L"Tail volume", L"0.1"}}},
      {7, false, 1, {}},
  };
  for (const Case& c : cases) {
    SPalette preset = Manual(c.modality, 0, 255);
    // The kind is changed after Manual has set it, so the modality stays 1 and the automatic rows
    // must come from the kind alone.
    if (c.automatic) {
      preset.kind = SPalette::AUTOMATIC;
      preset.automaticKind = c.scope;
    }
    CGLWorkingCopy copy;
    copy.LoadFromPreset(preset);
    std::vector<std::pair<std::wstring, std::wstring>> rows;
    // Flattened to label and value pairs so that one comparison covers the number of rows, their
    // order and their text.
    for (const SGLParameterRow& r : copy.rows) rows.emplace_back(r.label, r.value);
    EXPECT_EQ(rows, c.rows) << c.modality;
  }
}

TEST(GlWorkingCopy, InPlaceEdits) {
  struct Case {
    const char* what;
    int modality;
    int row;
    const wchar_t* text;
    bool changed;
    // The window expected in the working copy, which can move even when the edit reports no
    // change: a centre of 127.9 shifts both ends by 0.4 and still returns false.
    double low, high;
    const wchar_t* writeBack;  // empty: none
  };
  // A CT edit keeps the other quantity: width 100 around 127.5 gives 77.5 to 177.5, and centre
  // 137.5 with width 255 gives 10 to 265. Reading stops at a comma, so 12,5 counts as 12.
  const Case cases[] = {
      {"CT width 100 keeps the centre", 1, 1, L"100", true, 77.5, 177.5, L""},
      {"CT centre moved by 0.4: not stored", 1, 0, L"127.9", false, 0.4, 255.4, L""},
      {"CT centre moved by 10", 1, 0, L"137.5", true, 10, 265, L""},
      {"CT width unchanged", 1, 1, L"255", false, 0, 255, L""},
      {"not a number changes nothing", 1, 1, L"abc", false, 0, 255, L""},
      {"PT -3 as Max becomes 3.0", 6, 1, L"-3", true, 0, 3, L"3.0"},
      {"PT Min", 6, 0, L"1.5", true, 1.5, 255, L""},
      {"NM High", 3, 1, L"256", true, 0, 256, L""},
      {"a row beyond the table", 3, 2, L"5", false, 0, 255, L""},
      {"the decimal mark is a point", 3, 1, L"12,5", true, 0, 12, L""},
  };
  for (const Case& c : cases) {
    CGLWorkingCopy copy;
    copy.LoadFromPreset(Manual(c.modality, 0, 255));
    // Starts empty for each case, so text in it afterwards can only come from this edit.
    std::wstring writeBack;
    EXPECT_EQ(copy.ApplyEdit(c.row, c.text, &writeBack), c.changed) << c.what;
    EXPECT_NEAR(copy.low, c.low, 1e-9) << c.what;
    EXPECT_NEAR(copy.high, c.high, 1e-9) << c.what;
    EXPECT_EQ(writeBack, c.writeBack) << c.what;
  }
  // Automatic rows take single-precision numbers.
  SPalette automatic = Manual(0, 0, 255);
  automatic.ResetToAuto();
  automatic.automaticKind = 1;
  CGLWorkingCopy copy;
  copy.LoadFromPreset(automatic);
  ASSERT_EQ(copy.rows.size(), 4u);
  EXPECT_TRUE(copy.ApplyEdit(2, L"0.1", nullptr));
  // The comparison is exact on purpose: 0.1f widened to double is about 0.1000000015, so a value
  // parsed in double precision would fail here.
  EXPECT_EQ(copy.trim[2], static_cast<double>(0.1f));
  // The same text now gives the value already held, so it is no change.
  EXPECT_FALSE(copy.ApplyEdit(2, L"0.1", nullptr));
  EXPECT_EQ(copy.rows[2].value, L"0.1");
}

TEST(GlWorkingCopy, StoreToPresetWritesTheWorkingValues) {
  SPalette preset = Manual(1, 0, 255);
  preset.tuneExpand = -1;  // pixel range
  CGLWorkingCopy copy;
  copy.LoadFromPreset(preset);
  EXPECT_TRUE(copy.pixelRange);
  ASSERT_TRUE(copy.ApplyEdit(1, L"100", nullptr));
  copy.name = L"Soft tissue";
  // Set although the pixel range is on, to show that the flag wins: -1 is stored and 1.2 is held
  // back until the flag is cleared below.
  copy.beta = 1.2;
  copy.roiLeft = 0.1;
  // A fresh preset, so the values checked below must have come from the working copy.
  SPalette stored;
  copy.StoreToPreset(stored);
  EXPECT_EQ(stored.kind, SPalette::MANUAL);
  EXPECT_EQ(stored.modality, 1);
  EXPECT_DOUBLE_EQ(stored.GetLow(), 77.5);
  EXPECT_DOUBLE_EQ(stored.GetHigh(), 177.5);
  EXPECT_DOUBLE_EQ(stored.tuneExpand, -1.0) << "pixel range stores beta -1";
  EXPECT_DOUBLE_EQ(stored.roiLeft, 0.1);
  EXPECT_EQ(stored.GetName(), L"Soft tissue");
  copy.pixelRange = false;
  // A shown modality of 0 turns the same working copy into an automatic preset, though it was
  // loaded from a manual one.
  copy.shownModality = 0;
  copy.StoreToPreset(stored);
  EXPECT_EQ(stored.kind, SPalette::AUTOMATIC);
  EXPECT_DOUBLE_EQ(stored.tuneExpand, 1.2);
}

}  // namespace
