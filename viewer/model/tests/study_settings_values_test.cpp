// Small values of a study's settings: the permission set and the fast-scroll triple.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "viewer/model/fssc_params.h"
#include "viewer/model/permissions.h"

TEST(Permissions, ParseTrimsDropsBracketsAndTestsWithoutCase) {
  CPermissions set;
  set.Parse(L"[PET_Enable,  MARK_QC ,KeyImage_Insert]", L',');
  EXPECT_EQ(set.Count(), 3u);
  EXPECT_TRUE(set.Contains(permissions::Mark_QC));
  EXPECT_TRUE(set.Contains(L"mark_qc"));
  EXPECT_TRUE(set.Contains(L" pet_enable "));
  EXPECT_FALSE(set.Contains(permissions::mark_reviewed));
  EXPECT_TRUE(set.ContainsAll({&permissions::PET_Enable, &permissions::KeyImage_Insert}));
  EXPECT_FALSE(set.ContainsAll({&permissions::PET_Enable, &permissions::Images_Reject}));
  // Nothing asked for means nothing missing, so the empty list answers true.
  EXPECT_TRUE(set.ContainsAll({}));

  // Parse replaces the earlier set. Of the five pieces "a", "A", " b ", "" and "", the second
  // repeats the first and the last two are dropped, which leaves 2.
  set.Parse(L"a;A; b ;;", L';');  // repeated without case, empty pieces
  EXPECT_EQ(set.Count(), 2u);
  set.Parse(L"", L',');
  EXPECT_EQ(set.Count(), 0u);
  for (const CPermission* p : permissions::All()) EXPECT_FALSE(set.Contains(*p)) << p->Name();
  set.Parse(L"[]", L',');
  EXPECT_EQ(set.Count(), 0u);
}

TEST(Permissions, TheSeventyNamesAreDistinct) {
  std::set<CPermission> names;
  // The set drops equal entries, so a name listed twice would leave fewer than the 70 that All()
  // holds.
  for (const CPermission* p : permissions::All()) names.insert(*p);
  EXPECT_EQ(permissions::All().size(), 70u);
  EXPECT_EQ(names.size(), 70u);
  EXPECT_EQ(permissions::All().back()->Name(), L"ViewHidden_QCPS");
}

TEST(FsscParams, ParseFormatAndModeNames) {
  struct Case {
    const wchar_t* text;
    bool ok;
    FsscParams after;
  };
  const FsscParams start{2, 7, 9};
  // Where only two numbers are given, the third becomes 5, not the 9 it had. An out-of-range mode
  // fails the parse yet still stores the other two values, while text that is too short or does
  // not start with a number changes nothing.
  const Case cases[] = {
      {L"1, 3", true, {1, 3, 5}},
      {L"0, 2, 5", true, {0, 2, 5}},
      {L"3, 1, 1", false, {2, 1, 1}},  // the mode stays, the values are taken
      {L"-1,4,4", false, {2, 4, 4}},
      {L"1", false, start},
      {L"", false, start},
      {L"x, 1, 2", false, start},
  };
  for (const Case& c : cases) {
    FsscParams p = start;
    EXPECT_EQ(p.Parse(c.text), c.ok) << c.text;
    EXPECT_EQ(p.mode, c.after.mode) << c.text;
    EXPECT_EQ(p.second, c.after.second) << c.text;
    EXPECT_EQ(p.third, c.after.third) << c.text;
  }
  EXPECT_EQ((FsscParams{0, 2, 5}).Format(), L"0, 2, 5");
  EXPECT_EQ(FsscParams::ModeName(0), L"Average");
  EXPECT_EQ(FsscParams::ModeName(1), L"Minimum");
  EXPECT_EQ(FsscParams::ModeName(2), L"Maximum");
  // Modes run from 0 to 2; 3 has an empty name, just as Parse refuses it above.
  EXPECT_EQ(FsscParams::ModeName(3), L"");
}
