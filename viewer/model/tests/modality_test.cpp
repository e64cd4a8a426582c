/*
 * Checks the modality tables and the conversions between codes, abbreviations, SOP class UIDs and
 * list texts. A code is also the row number in the main table. OT stands there twice: code 0 is
 * the catch-all that unknown text falls back to, and code 8 is an image modality of the same name.
 * Reading OT therefore gives 0 unless the caller asks to skip the catch-all.
 */
#include "viewer/model/modality.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(ModelModalityTable, RowsInCodeOrderWithTheCatchAllTwice) {
  const auto& table = ModalityTable();
  ASSERT_EQ(table.size(), 53u);
  int ot = 0, images = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Lookups by code depend on this order, so a new row cannot simply be put in the middle.
    EXPECT_EQ(table[i].code, static_cast<int>(i));
    EXPECT_STREQ(ModalityToString(table[i].code), table[i].abbreviation);
    if (std::wstring(table[i].abbreviation) == L"OT") ++ot;
    if (table[i].image) {
      ++images;
      EXPECT_STREQ(ImageModalityToString(table[i].code), table[i].abbreviation);
    } else {
      EXPECT_EQ(ImageModalityToString(table[i].code), nullptr);
    }
    // Every abbreviation reads back to its first row (8 is reached past the catch-all).
    const int back = StringToModality(table[i].abbreviation, false, table[i].code == 8);
    EXPECT_EQ(back, table[i].code) << i;
  }
  EXPECT_EQ(ot, 2);
  EXPECT_EQ(images, 38);
  EXPECT_EQ(ModalityToString(53), nullptr);
  EXPECT_EQ(ModalityToString(-1), nullptr);
  EXPECT_STREQ(ModalityToString(8), L"OT");
  EXPECT_EQ(ImageModalityToString(38), nullptr);
  EXPECT_STREQ(ImageModalityToString(27), L"MG");
  // The two OT rows differ here: the catch-all is no image, row 8 is.
  EXPECT_EQ(ImageModalityToString(0), nullptr);
  EXPECT_STREQ(ImageModalityToString(8), L"OT");
}

TEST(ModelModalityTable, SopClassesInPairsExceptPt) {
  const auto& table = SopClassTable();
  ASSERT_EQ(table.size(), 43u);
  std::set<std::wstring> modalities;
  // The step depends on the row: a multi-frame row is followed by its single-frame partner, and PT
  // has a single row. 21 pairs and PT make the 43 rows and 22 modalities.
  for (std::size_t i = 0; i < table.size();) {
    const std::wstring name = table[i].modality;
    // The insertion fails if a modality turns up again after its own rows.
    EXPECT_TRUE(modalities.insert(name).second) << "rows of one modality stand together";
    if (name == L"PT") {
      EXPECT_FALSE(table[i].multiFrame);
      ++i;
      continue;
    }
    ASSERT_LT(i + 1, table.size());
    EXPECT_TRUE(table[i].multiFrame);
    EXPECT_EQ(std::wstring(table[i + 1].modality), name);
    EXPECT_FALSE(table[i + 1].multiFrame);
    i += 2;
  }
  EXPECT_EQ(modalities.size(), 22u);

  // Without a multi-frame class the result is empty; the single-frame one is not used instead.
  EXPECT_EQ(ModalityToSopClassUid(MODALITY_PT, true), L"");
  EXPECT_EQ(ModalityToSopClassUid(MODALITY_PT, false), L"1.2.840.10008.5.1.4.1.1.128");
  EXPECT_EQ(ModalityToSopClassUid(MODALITY_CT, true), L"1.2.840.10008.5.1.4.1.1.2.1");
  EXPECT_EQ(ModalityToSopClassUid(MODALITY_CT, false), L"1.2.840.10008.5.1.4.1.1.2");
  EXPECT_EQ(ModalityToSopClassUid(MODALITY_US, false), L"1.2.840.10008.5.1.4.1.1.6.1");
  // The combined modality uses the class of plain CT.
  EXPECT_EQ(ModalityToSopClassUid(MODALITY_CT_PT, false), L"1.2.840.10008.5.1.4.1.1.2");
  EXPECT_EQ(ModalityToSopClassUid(MODALITY_OT_IMAGE, true), L"1.2.840.10008.5.1.4.1.1.7");
  EXPECT_EQ(ModalityToSopClassUid(MODALITY_KO, false), L"");
  EXPECT_EQ(ModalityToSopClassUid(99, false), L"");
}

TEST(ModelModalityCodes, TextToCode) {
  // Case is ignored. With firstPart the text is cut at the first separator: CT-PT as a whole is
  // 52, its first part is 1, and -CT has an empty first part, which gives 0.
  const struct {
    const wchar_t* text;
    bool firstPart, skipCatchAll;
    int code;
  } cases[] = {
      {L"ct", false, false, 1},   {L"CT-PT", false, false, 52}, {L"CT-PT", true, false, 1},
      {L"-CT", true, false, 0},   {L"OT", false, false, 0},     {L"OT", false, true, 8},
      {L"mr;ct", true, false, 2}, {L"US,MR", true, false, 4},   {L"XX", false, false, 0},
      {L"", false, false, 0},     {nullptr, false, false, 0},   {L"RTstruct", false, false, 22},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StringToModality(c.text, c.firstPart, c.skipCatchAll), c.code)
        << (c.text ? c.text : L"(null)");
}

TEST(ModelModalityCodes, Lists) {
  // An unknown name keeps its place in the list as 0.
  EXPECT_EQ(ParseModalityList(L"CT, XX; MR"), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(ParseModalityList(L"PT-CT"), (std::vector<int>{6, 1}));
  EXPECT_EQ(ParseModalityList(L"OT,MG", true), (std::vector<int>{8, 27}));
  // The hyphen separates by default, so PT-CT is two entries; with a separator of one's own CT-PT
  // stays whole.
  EXPECT_EQ(ParseModalityList(L"CT-PT|MR", false, L"|"), (std::vector<int>{52, 2}));
  EXPECT_TRUE(ParseModalityList(nullptr).empty());
  // The main modality need not come first: the codes 6, 1 and 2, 1, 0 both give 1.
  EXPECT_EQ(MainModalityOfList(L"PT-CT"), 1);
  EXPECT_EQ(MainModalityOfList(L"MR;CT;XX"), 1);
  EXPECT_EQ(MainModalityOfList(L"XX"), 0);
  EXPECT_EQ(MainModalityOfList(nullptr), 0);
}

TEST(ModelModalityCodes, ProportionalWindowText) {
  // The map sorts by code, so CT is written before MR despite the order here.
  std::map<int, int> presets{{2, 25}, {1, 40}};
  EXPECT_EQ(ProportionalWindowText(presets), L"CT:40;MR:25;");
  // The old entry has to vanish, since reading replaces the whole map.
  std::map<int, int> read{{7, 1}};
  ParseProportionalWindowText(L"CT:40;MR:25;", read);
  EXPECT_EQ(read, presets);
  // The later value wins for a repeated modality.
  ParseProportionalWindowText(L"CT:40;CT:50;", read);
  EXPECT_EQ(read, (std::map<int, int>{{1, 40}}));
  // Text that is no number gives 0 and a negative number is kept. The last entry needs no
  // semicolon.
  ParseProportionalWindowText(L"US:x;NM:-3", read);
  EXPECT_EQ(read, (std::map<int, int>{{4, 0}, {3, -3}}));
  ParseProportionalWindowText(L"", read);
  EXPECT_TRUE(read.empty());
}

}  // namespace
