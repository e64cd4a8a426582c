// The reading control's check-out, keep-alive and check-in against a recording server link.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "viewer/frames/reading_control.h"

namespace {

// A study held in memory. Tests set out directly to start with a study that is already checked
// out, and can = false makes one that may not be checked out at all.
struct Study : IReadingStudy {
  Study(std::wstring i, bool can = true) : id(std::move(i)), can(can) {}
  bool IsCheckedOut() const override { return out; }
  void SetCheckedOut(bool v) override { out = v; }
  bool CanCheckOut() const override { return can; }
  std::wstring GetStudyId() const override { return id; }
  std::wstring GetDisplayName() const override { return L"name " + id; }
  int GetStatus() const override { return status; }
  std::wstring id;
  bool can;
  bool out = false;
  int status = 0;
};

// The defaulted comparison lets a test compare whole lists of requests, including their order.
struct Request {
  std::wstring action, list;
  bool synchronous;
  bool operator==(const Request&) const = default;
};

// Takes the place of the server link: the switches decide what the control sees, and requests
// keeps what it tried to send.
struct Link : IReadingControlServices {
  bool IsRemoteSource() override { return remote; }
  bool IsServletTransport() override { return servlet; }
  bool IsStateManaged() override { return managed; }
  int GetKeepCheckOutInterval() override { return interval; }
  std::vector<IReadingStudy*> GetSlotStudies() override { return slots; }
  std::vector<IReadingStudy*> GetOpenStudies() override { return open; }
  bool StartReadingControlThread(const std::wstring& action, const std::wstring& list,
                                 bool synchronous) override {
    // Recorded before the result is known, so a failed attempt still counts as a request.
    requests.push_back({action, list, synchronous});
    return succeed;
  }
  bool HasPermission(IReadingStudy*, const std::wstring& permission) override {
    // The commas on both sides make the match cover a whole name, and the comparison respects
    // letter case, as in Mark_QC. The list therefore has to begin and end with a comma.
    return rights.find(L"," + permission + L",") != std::wstring::npos;
  }
  bool ModifyStudy(const std::wstring& id, const std::wstring& modification) override {
    // Goes into the same list as the thread requests, so a test can see that a mark comes before
    // its check-in.
    requests.push_back({L"modifystudy " + modification, id, true});
    return succeed;
  }
  void OnStudyStatusChanged() override { ++refreshes; }
  std::wstring rights = L",mark_dictated,Mark_QC,mark_reviewed,";
  int refreshes = 0;
  bool remote = true, servlet = false, managed = false, succeed = true;
  int interval = 0;
  std::vector<IReadingStudy*> slots, open;
  std::vector<Request> requests;
};

class ReadingControlTest : public ::testing::Test {
 protected:
  void SetUp() override { SetReadingControlServices(&link); }
  // The link is a member of the fixture, so the global pointer has to be cleared before it is
  // destroyed.
  void TearDown() override { SetReadingControlServices(nullptr); }
  Link link;
  std::vector<int> armed;
  std::vector<unsigned> refused;
  // The first callback receives the timer interval and the second the text number of a refusal.
  // The two lists are declared above the control, so they are still there while it is destroyed.
  CReadingControl reading{[this](int ms) { armed.push_back(ms); },
                          [this](unsigned id) { refused.push_back(id); }};
  Study a{L"A"}, b{L"B"}, c{L"C"};
  // Two frames side by side with inclusive ends: x = 1500 is in the second one, which is slot 1,
  // while -20 and 9000 are in neither.
  const MonitorSpans two{{0, 1279}, {1280, 2559}};
};

// Empty identifiers leave no extra space in the list. An interval of zero or less becomes 10000,
// and a positive one is kept.
TEST(ReadingControlText, ListsAndIntervals) {
  EXPECT_EQ(StudyListText({L"A", L"B"}), L"A B");
  EXPECT_EQ(StudyListText({L"", L"A", L""}), L"A");
  EXPECT_EQ(StudyListText({L"", L""}), L"");
  EXPECT_EQ(KeepCheckOutInterval(3000), 3000);
  EXPECT_EQ(KeepCheckOutInterval(10000), 10000);
  EXPECT_EQ(KeepCheckOutInterval(0), 10000);
  EXPECT_EQ(KeepCheckOutInterval(-5), 10000);
}

// Study b is already held and c is not, so the renewal that follows the check-out lists A and B.
// The null among the open studies is skipped.
TEST_F(ReadingControlTest, CheckOutRenewsAtOnceAndArmsTheTimer) {
  link.open = {&a, nullptr, &b, &c};
  link.interval = 3000;
  b.out = true;
  reading.CheckOutStudy(&a);
  EXPECT_EQ(link.requests, (std::vector<Request>{{L"CheckOut", L"A", true}, {L"KeepCheckOut", L"A B", false}}));
  EXPECT_EQ(armed, std::vector<int>{3000});
  EXPECT_TRUE(a.out);
}

TEST_F(ReadingControlTest, AFailedCheckOutIsNotHeld) {
  link.open = {&a};
  link.succeed = false;
  reading.CheckOutStudy(&a);
  EXPECT_FALSE(a.out);
  EXPECT_TRUE(armed.empty());
  link.succeed = true;
  // Nothing is held after the failure, so the keep-alive sends nothing and ends; the single
  // request counted below is the failed check-out.
  EXPECT_FALSE(reading.KeepCheckOut());
  EXPECT_EQ(link.requests.size(), 1u);
}

// Each of the three gates is closed alone, so every one must be enough to stop both kinds of
// check-out.
TEST_F(ReadingControlTest, GatesSendNothing) {
  Study no(L"N", false);
  link.open = {&a, &no};
  struct Gate { bool remote, servlet, managed; };
  for (Gate g : {Gate{false, false, false}, Gate{true, true, false}, Gate{true, false, true}}) {
    link.remote = g.remote, link.servlet = g.servlet, link.managed = g.managed;
    reading.CheckOutStudy(&a);
    reading.CheckOutOpenStudies(false);
    EXPECT_TRUE(link.requests.empty());
    EXPECT_TRUE(armed.empty());
  }
  link.remote = true, link.servlet = false, link.managed = false;
  reading.CheckOutStudy(&no);
  reading.CheckOutStudy(nullptr);
  EXPECT_TRUE(link.requests.empty());
  // Not remote, or managed: the keep-alive keeps its timer without sending.
  link.remote = false;
  EXPECT_TRUE(reading.KeepCheckOut());
  EXPECT_TRUE(link.requests.empty());
}

// The null and the study that may not be checked out are left out, and the rest go in one request.
// The interval of 0 turns into 10000 for the timer.
TEST_F(ReadingControlTest, OpenStudiesAreCheckedOutInOneList) {
  Study no(L"N", false);
  link.open = {&a, nullptr, &no, &c};
  reading.CheckOutOpenStudies(true);
  EXPECT_EQ(link.requests, (std::vector<Request>{{L"CheckOut", L"A C", false}}));
  EXPECT_EQ(armed, std::vector<int>{10000});
  EXPECT_TRUE(a.out && c.out && !no.out);
}

TEST_F(ReadingControlTest, CheckInTakesTheStudyUnderTheCursor) {
  link.open = {&a, &b};
  link.slots = {&a, &b};
  a.out = b.out = true;
  // With two frames a position outside both checks in nothing, whereas a single frame further down
  // takes slot 0 for any position, even x = 5000.
  reading.CheckInStudy(two, -20);  // outside both frames
  EXPECT_TRUE(link.requests.empty());
  reading.CheckInStudy(two, 1500);
  EXPECT_EQ(link.requests, (std::vector<Request>{{L"CheckIn", L"B", true}}));
  EXPECT_FALSE(b.out);
  EXPECT_TRUE(a.out);
  reading.CheckInStudy(two, 1500);  // no longer held
  EXPECT_EQ(link.requests.size(), 1u);
  // One frame: slot 0.
  reading.CheckInStudy({{0, 1279}}, 5000);
  EXPECT_EQ(link.requests.back(), (Request{L"CheckIn", L"A", true}));
  // Nothing held: the next tick sends nothing and stops.
  EXPECT_FALSE(reading.KeepCheckOut());
  EXPECT_EQ(link.requests.size(), 2u);
}

// Looking up a study differs from checking it in: at x = 9000, outside both frames, the lookup
// falls back to slot 0. With no slots at all the status is 0.
TEST_F(ReadingControlTest, StudyUnderTheCursorAndItsStatus) {
  link.open = {&a, &b};
  link.slots = {&a, &b};
  b.status = 60;
  SStudyUnderCursor r = reading.GetStudyUnderCursor(two, 2000);
  EXPECT_EQ(r.study, &b);
  EXPECT_EQ(r.id, L"B");
  EXPECT_EQ(r.name, L"name B");
  EXPECT_EQ(r.slot, 1);
  EXPECT_EQ(reading.GetCurrentStudyStatus(two, 2000), 60);
  r = reading.GetStudyUnderCursor(two, 9000);
  EXPECT_EQ(r.study, &a);
  EXPECT_EQ(r.slot, 0);
  link.slots.clear();
  EXPECT_EQ(reading.GetCurrentStudyStatus(two, 2000), 0);
}

// The held studies are read from the open list at each call. A false result, here because the
// worker did not start, tells the caller to stop the timer.
TEST_F(ReadingControlTest, KeepAliveListsOnlyHeldStudies) {
  link.open = {&a, &b, &c};
  a.out = c.out = true;
  EXPECT_TRUE(reading.KeepCheckOut());
  EXPECT_EQ(link.requests, (std::vector<Request>{{L"KeepCheckOut", L"A C", false}}));
  link.succeed = false;  // the worker did not start
  EXPECT_FALSE(reading.KeepCheckOut());
}

// A mark needs its right, is sent first, and is then followed by the check-in of the study and one
// refresh of the lists.
TEST_F(ReadingControlTest, MarksNeedTheRightAndCheckTheStudyIn) {
  link.open = {&a, &b};
  link.slots = {&a, &b};
  a.out = true;
  EXPECT_TRUE(reading.MarkDictated(L"a", {}, 0));  // found in another letter case
  EXPECT_EQ(link.requests, (std::vector<Request>{{L"modifystudy markDictated", L"A", true},
                                                 {L"CheckIn", L"A", true}}));
  EXPECT_EQ(link.refreshes, 1);
  struct Case {
    const wchar_t* right;
    bool (CReadingControl::*mark)(const std::wstring&, const MonitorSpans&, int);
    unsigned text;
  };
  for (Case c : {Case{L"mark_dictated", &CReadingControl::MarkDictated, 4245},
                 Case{L"mark_reviewed", &CReadingControl::MarkReviewed, 4246},
                 Case{L"Mark_QC", &CReadingControl::MarkQC, 4247}}) {
    link.rights = std::wstring(L",mark_dictated,Mark_QC,mark_reviewed,");
    // Erasing the name with the comma behind it keeps the rest well formed: without mark_dictated
    // the list reads ,Mark_QC,mark_reviewed, and the other two rights stay in place.
    link.rights.erase(link.rights.find(c.right), std::wcslen(c.right) + 1);
    link.requests.clear();
    refused.clear();
    EXPECT_FALSE((reading.*c.mark)(L"B", {}, 0));
    EXPECT_TRUE(link.requests.empty());
    // The refusal shows the text that belongs to the missing right, exactly once.
    EXPECT_EQ(refused, std::vector<unsigned>{c.text});
  }
  // Not open: nothing shown, nothing sent; check-only sends nothing.
  link.rights = L",Mark_QC,";
  refused.clear();
  EXPECT_FALSE(reading.MarkQC(L"Z", {}, 0));
  EXPECT_TRUE(reading.MarkStudy(L"B", L"markQC", L"Mark_QC", 4247, true, {}, 0));
  EXPECT_TRUE(link.requests.empty());
  EXPECT_TRUE(refused.empty());
  // A failed request still checks in and refreshes the lists.
  link.succeed = false;
  b.out = true;
  // The result reports the failed mark, although the study is checked in all the same.
  EXPECT_FALSE(reading.MarkQC(L"B", two, 1500));
  EXPECT_EQ(link.requests.back(), (Request{L"CheckIn", L"B", true}));
  // Two refreshes in the whole test: refused marks, the unopened study and the check-only call
  // added none.
  EXPECT_EQ(link.refreshes, 2);
}

}  // namespace
