// The folder's merges of ECG and report-document records into the priors by calendar date.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/prior_study.h"
#include "viewer/priors/ui/priors_merge.h"

namespace {

// Records from one reply: "id date" pairs (an empty date leaves the record undated).
PriorList Records(const std::vector<std::pair<std::string, std::string>>& rows) {
  static std::vector<std::shared_ptr<CConfigFileLoader>> replies;  // the records read their file
  std::string text = "[General]\nNumber Of Studies=" + std::to_string(rows.size()) + "\n";
  // Sections count from 1 while LoadFromControlFile below takes an index from 0, so index 0 reads
  // [Study#1].
  for (std::size_t i = 0; i < rows.size(); ++i)
    text += "[Study#" + std::to_string(i + 1) + "]\nNCDSTUDY=" + rows[i].first +
            (rows[i].second.empty() ? "" : "\nSTUDY_DATE=" + rows[i].second) + "\n";
  auto reply = std::make_shared<CConfigFileLoader>();
  EXPECT_TRUE(reply->LoadControlMessage(plat::Utf8ToWide(text), false));
  replies.push_back(reply);
  PriorList out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto p = std::make_shared<CPriorStudy>();
    EXPECT_TRUE(p->LoadFromControlFile(SServerZavazuInfo(), *reply, static_cast<int>(i), 0));
    out.push_back(p);
  }
  return out;
}

std::vector<std::wstring> Ids(const PriorList& list) {
  std::vector<std::wstring> ids;
  for (const auto& p : list) ids.push_back(p->GetServerStudyId());
  return ids;
}

TEST(PriorsMerge, EcgsAndDocumentsGoBeforeTheFirstOlderDatedStudy) {
  // Each merge changes its list in place, so every case starts from a freshly built one.
  const auto priors = [] {
    return Records({{"S2021", "03/01/2021"}, {"SNONE", ""}, {"S2019", "03/01/2019"}, {"S2017", "03/01/2017"}});
  };
  PriorList list = priors();
  // E2020 passes the undated SNONE and stops before S2019, the first dated study older than it.
  // E2019 shares S2019's date, so it goes behind it and before S2017. EOLD finds nothing older and
  // goes to the end, followed by EUNDATED.
  MergeEcgRecords(list, Records({{"E2020", "06/01/2020"}, {"E2022", "01/01/2022"}, {"EOLD", "01/01/2000"},
                                 {"EUNDATED", ""}, {"E2019", "03/01/2019"}}));
  EXPECT_EQ(Ids(list), (std::vector<std::wstring>{L"E2022", L"S2021", L"SNONE", L"E2020", L"S2019", L"E2019",
                                                  L"S2017", L"EOLD", L"EUNDATED"}));
  list = priors();
  // Unlike an undated ECG, an undated document is left out of the list.
  MergeDocumentRecords(list, Records({{"D2018", "05/05/2018"}, {"DUNDATED", ""}, {"DOLD", "01/01/1990"}}));
  EXPECT_EQ(Ids(list), (std::vector<std::wstring>{L"S2021", L"SNONE", L"S2019", L"D2018", L"S2017", L"DOLD"}));
  PriorList empty;
  MergeEcgRecords(empty, {});
  EXPECT_TRUE(empty.empty());
}

TEST(PriorsMerge, DatesBeforeTheEpochCompareAsCalendarTimes) {
  // The whole part counts days and the fraction is the time of day whatever the sign, so -1.25 is
  // 6:00 on day -1 and later than -1.0, although the smaller number.
  EXPECT_TRUE(CalendarBefore(-1.0, -1.25)) << "midnight before 6:00 of the same day";
  EXPECT_TRUE(CalendarBefore(-1.75, -0.5));
  EXPECT_FALSE(CalendarBefore(-1.25, -1.0));
  EXPECT_TRUE(CalendarBefore(1.25, 1.5));
  // The comparison is strict: equal times are not before each other.
  EXPECT_FALSE(CalendarBefore(2.0, 2.0));
}

}  // namespace
