/*
 * Checks that BuildApplyHpRows turns hanging protocols into sorted list rows. The name function
 * passed in turns modality codes into text, and a code with an empty name is dropped. Each row
 * keeps the index of its protocol, so the protocol can be found again after sorting. Ties on the
 * studies text are settled by the name, then by the modalities.
 */
#include "viewer/commands/apply_hp_rows.h"

#include <gtest/gtest.h>

namespace {

std::wstring Name(int code) {
  switch (code) {
    case 1: return L"CT";
    case 2: return L"MR";
    case 3: return L"CR";
    default: return L"";
  }
}

TEST(ApplyHpRows, RowsCarryStudiesAndModalitiesSortedByStudiesNameModalities) {
  std::vector<SHangingProtocolSummary> protocols(5);
  protocols[0].name = L"Chest";
  protocols[0].places[0] = protocols[0].places[1] = true;
  protocols[0].modalities[0] = {3, 99, 1};  // 99 has no name
  protocols[0].modalities[1] = {3};
  protocols[1].name = L"Empty";
  protocols[2].name = L"Compare only";
  protocols[2].places[1] = true;
  protocols[2].modalities[1] = {2};
  protocols[3].name = L"Brain";
  protocols[3].places[0] = true;
  protocols[3].modalities[0] = {2};
  protocols[4].name = L"All";
  protocols[4].places[0] = protocols[4].places[1] = protocols[4].places[2] = true;
  // Place 1 is on but has no modalities; its slot stays in the text as nothing between two
  // semicolons, giving "CT;;MR,CT".
  protocols[4].modalities[0] = {1};
  protocols[4].modalities[2] = {2, 1};

  const auto rows = BuildApplyHpRows(protocols, Name);
  struct Expected {
    int index;
    const wchar_t* name;
    const wchar_t* studies;
    const wchar_t* modalities;
  };
  // Plain text order of the studies: "" < "C1" < "P" < "PC1" < "PC1C2". A place that is off still
  // takes its slot ahead of a later one, hence ";MR".
  const Expected expected[] = {
      {1, L"Empty", L"", L""},
      {2, L"Compare only", L"C1", L";MR"},
      {3, L"Brain", L"P", L"MR"},
      {0, L"Chest", L"PC1", L"CR,CT;CR"},
      {4, L"All", L"PC1C2", L"CT;;MR,CT"},
  };
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].protocolIndex, expected[i].index) << i;
    EXPECT_EQ(rows[i].name, expected[i].name) << i;
    EXPECT_EQ(rows[i].studies, expected[i].studies) << i;
    EXPECT_EQ(rows[i].modalities, expected[i].modalities) << i;
  }
  EXPECT_TRUE(BuildApplyHpRows({}, Name).empty());
}

TEST(ApplyHpRows, NameThenModalitiesBreakTies) {
  std::vector<SHangingProtocolSummary> protocols(3);
  for (auto& p : protocols) p.places[0] = true;
  protocols[0].name = L"b";
  protocols[1].name = L"a";
  protocols[1].modalities[0] = {2};
  protocols[2].name = L"a";
  protocols[2].modalities[0] = {1};
  const auto rows = BuildApplyHpRows(protocols, Name);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].protocolIndex, 2);  // "a" "CT"
  EXPECT_EQ(rows[1].protocolIndex, 1);  // "a" "MR"
  EXPECT_EQ(rows[2].protocolIndex, 0);
}

}  // namespace
