// Prior studies, notes, orders and documents read from their control files.
#include <gtest/gtest.h>

#include <thread>

#include "viewer/model/config_file_loader.h"
#include "viewer/model/patient_records.h"
#include "viewer/model/prior_study.h"

namespace {

// The last two arguments of LoadFromControlFile are the section's zero-based position and its
// kind: 0 reads the Study sections and 2 the XDS_REPORT ones, so (1, 0) gives Study#2 and (0, 2)
// gives XDS_REPORT#1.
TEST(ModelPriorStudy, SectionsNamesRepositoriesAndStates) {
  CConfigFileLoader file;
  file.LoadControlMessage(
      L"[Study#1]\nNCDSTUDY=PACS2*123\nPATIENT_NAME= Doe^Jane \nARCHIVESTATUS=5\nNOTES_STATE=5\n"
      L"MODALITY=MR\nVIP_FL=Yes\nDICTATED_FLAG=n\nREVIEWED_FLAG=Y\nZAVAZUION_NUMBER=null\n"
      L"[Study#2]\nNCDSTUDY=*9\nPATIENT_NAME=Plain\nREMOTE_REPOSITORY=yes\n"
      L"REMOTE_STUDY_CACHE_STATUS=cold2hot\nVIP_FL=yes\n"
      L"[XDS_REPORT#1]\nNCDSTUDY=-1\nPATIENT_HISTORY_SEARCH_MODE=0\n",
      false);
  SServerZavazuInfo info;
  info.server = L"pacs";
  CPriorStudy first;
  ASSERT_TRUE(first.LoadFromControlFile(info, file, 0, 0));
  EXPECT_FALSE(first.LoadFromControlFile(info, file, 1, 0));  // never rebinds
  EXPECT_EQ(first.GetServerZavazu()->server, L"pacs");
  // Preset texts tell a getter that leaves its output alone from one that writes an empty string.
  // The caret separates the name parts here, and the blanks around the stored name are gone from
  // both.
  std::wstring given = L"untouched", family = L"untouched";
  first.GetNameAfterLastComma(given);
  first.GetNameBeforeFirstComma(family);
  EXPECT_EQ(given, L"Jane");
  EXPECT_EQ(family, L"Doe");
  // The repository is the part of NCDSTUDY before the asterisk: "PACS2*123" gives PACS2, while
  // "*9" has nothing there and gives Local below.
  EXPECT_EQ(first.GetRepositoryName(), L"PACS2");
  EXPECT_EQ(first.GetStoredArchiveStatus(), 4);  // a local 5 is kept as 4
  // The file's state 5 is read as 1. Raising it to 3 returns 1, and only the getter shows the new
  // state.
  EXPECT_EQ(first.GetNotesState(), 1);
  EXPECT_EQ(first.RaiseNotesState(3), 1);
  EXPECT_EQ(first.GetNotesState(), 3);
  EXPECT_TRUE(first.IsMrUsOrMg(false));
  EXPECT_FALSE(first.IsVip());  // only a lower-case y
  EXPECT_FALSE(first.IsDictated());
  // The upper-case Y that does not count for VIP_FL does count for REVIEWED_FLAG, so the flags do
  // not share one rule.
  EXPECT_TRUE(first.IsReviewed());
  // The word "null" in the file stands for no value and is read as an empty string.
  EXPECT_EQ(first.GetZavazuionNumber(), L"");
  EXPECT_TRUE(first.IsAvailable());

  CPriorStudy second;
  ASSERT_TRUE(second.LoadFromControlFile(info, file, 1, 0));
  // A name without a separator has no part before it, so that getter leaves the output as it was.
  // The other getter returns the whole name.
  std::wstring out = L"untouched";
  second.GetNameBeforeFirstComma(out);
  EXPECT_EQ(out, L"untouched");
  second.GetNameAfterLastComma(out);
  EXPECT_EQ(out, L"Plain");
  EXPECT_EQ(second.GetRepositoryName(), L"Local");
  EXPECT_TRUE(second.IsRemote());
  EXPECT_EQ(second.GetArchiveStatus(), 5);  // the cache status of a remote prior
  EXPECT_TRUE(second.IsVip());
  // A pending fetch is not cleared by a new status 5, but by a settled one.
  second.SetFetchPending(true);
  EXPECT_FALSE(second.IsAvailable());
  second.SetArchiveStatus(2);
  EXPECT_FALSE(second.IsFetchPending());
  second.SetFetchPending(true);
  second.SetArchiveStatus(5);
  EXPECT_TRUE(second.IsFetchPending());

  CPriorStudy report;
  ASSERT_TRUE(report.LoadFromControlFile(info, file, 0, 2));
  EXPECT_TRUE(report.IsUnregistered());
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(report.GetOption(i)) << i;
  EXPECT_EQ(report.GetHistorySearchMode(), 0);
  // Position 5 lies past the two Study sections, so the load fails.
  CPriorStudy missing;
  EXPECT_FALSE(missing.LoadFromControlFile(info, file, 5, 0));
}

TEST(ModelNotes, LocalNotesAudioStructuredAndHiddenReports) {
  CNote a, b;
  a.CreateLocal(2, L"text", L"me");
  b.CreateLocal(2, L"text", L"me");
  int first = -1, second = -1;
  ASSERT_EQ(std::swscanf(a.GetNoteId().c_str(), L"Local Note %d", &first), 1);
  ASSERT_EQ(std::swscanf(b.GetNoteId().c_str(), L"Local Note %d", &second), 1);
  // Local notes take their numbers from a running count. Only the difference is checked, so notes
  // created earlier in the process do not matter.
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(a.GetHeading().rfind(L"Note: ", 0), 0u);
  EXPECT_NE(a.GetHeading().find(L", by me"), std::wstring::npos);

  CConfigFileLoader file;
  file.LoadControlMessage(
      L"[Note#1]\nTYPE=aUDIO nOTE\nSUBJECT=Voice\n[Note#2]\nTYPE=Structured Report\n"
      L"SUBJECT=gone\nCREATEDBY=dr\n[Note#3]\nTYPE=Final Report\nCREATEDBY=RIS\n"
      L"CREATED=1/5/2021 9:03:04 AM\nHIDDEN=yes\nHIDEDBY=admin\nHIDED=2/6/2021 10:00:00 AM\n"
      L"[Order#1]\nNCDORDER=7\nZAVAZUION=null\n",
      false);
  CNote audio, structured, hidden;
  // The type is matched without regard to case: "aUDIO nOTE" is an audio note. Its subject gets
  // more text after the line break, hence a length above the 6 characters of "Voice\n".
  ASSERT_TRUE(audio.LoadFromControlFile(file, 0));
  EXPECT_TRUE(audio.IsAudio());
  EXPECT_EQ(audio.GetSubject().rfind(L"Voice\n", 0), 0u);
  EXPECT_GT(audio.GetSubject().size(), 6u);
  ASSERT_TRUE(structured.LoadFromControlFile(file, 1));
  // A structured report shows the bare type as heading, without its creator, and drops the subject
  // given in the file.
  EXPECT_EQ(structured.GetHeading(), L"Structured Report");
  EXPECT_EQ(structured.GetSubject(), L"");
  ASSERT_TRUE(hidden.LoadFromControlFile(file, 2));
  EXPECT_EQ(hidden.GetHeading(),
            L"Final Report: 1/5/2021 9:03:04 AM, received from RIS\n"
            L"Hidden: 2/6/2021 10:00:00 AM, by admin");
  // A note loads once; even the same section is refused the second time.
  EXPECT_FALSE(hidden.LoadFromControlFile(file, 2));
  EXPECT_EQ(hidden.Clone()->GetHeading(), hidden.GetHeading());

  COrder order;
  ASSERT_TRUE(order.LoadFromControlFile(file, 0));
  EXPECT_EQ(order.GetServerOrderId(), L"7");
  EXPECT_EQ(order.GetZavazuion(), L"");
  // This fails on two counts: the order is already loaded, and the file has just one Order
  // section.
  EXPECT_FALSE(order.LoadFromControlFile(file, 1));

  CDoc doc;
  doc.SetFromRecord({L"four", L"CIS", L"http://x", DateValue{1.0, DateStatus::valid}});
  EXPECT_EQ(doc.GetText4(), L"four");
  EXPECT_EQ(doc.GetType(), L"CIS");
  EXPECT_EQ(doc.GetLink(), L"http://x");
}

}  // namespace
