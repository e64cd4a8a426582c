// The folder's loader thread with delayed loads: the three results in order, a quickly moved
// selection dropping the earlier record's results, a failed load, and stopping mid-load.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/text.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/prior_study.h"
#include "viewer/priors/ui/priors_loader.h"

namespace {

using namespace std::chrono_literals;

// Builds a record from a one-study reply and keeps that reply in a static list, so the file the
// record was read from lives until the program ends. The mutex guards only the list.
PriorPtr Record(const std::string& id) {
  static std::mutex lock;
  static std::vector<std::shared_ptr<CConfigFileLoader>> replies;
  auto reply = std::make_shared<CConfigFileLoader>();
  EXPECT_TRUE(reply->LoadControlMessage(
      plat::Utf8ToWide("[General]\nNumber Of Studies=1\n[Study#1]\nNCDSTUDY=" + id + "\nARCHIVESTATUS=1\n"), false));
  auto p = std::make_shared<CPriorStudy>();
  EXPECT_TRUE(p->LoadFromControlFile(SServerZavazuInfo(), *reply, 0, 0));
  std::lock_guard<std::mutex> hold(lock);
  replies.push_back(reply);
  return p;
}

// Writes callbacks down as text in call order. The loader's thread adds while the test's thread
// reads, so Add and Seen both take the lock.
struct Host : IPriorsLoaderHost {
  // Only 1076 shows its parameter: with 1 it becomes "1076:1" and with 0 "1076:0", while 1074
  // stays "1074" whatever it carries.
  void PostToFolder(unsigned m, std::uintptr_t w) override { Add(std::to_string(m) + (m == 1076 ? ":" + std::to_string(w) : "")); }
  void PostToMainFrame(unsigned m, const std::wstring& id) override { Add(std::to_string(m) + ":" + plat::WideToUtf8(id)); }
  void PostRefreshEnabled(bool on) override { Add(on ? "refresh on" : "refresh off"); }
  void LoadOrders(CPriorStudy& r) override { Wait("orders " + plat::WideToUtf8(r.GetServerStudyId())); }
  void LoadNotes(CPriorStudy& r) override { Wait("notes " + plat::WideToUtf8(r.GetServerStudyId())); }
  bool ShouldLoadStudy(const CPriorStudy&) override { return true; }
  bool FindOrLoadStudy(const CPriorStudy& r) override {
    Wait("load " + plat::WideToUtf8(r.GetServerStudyId()));
    return r.GetServerStudyId() != L"BAD";
  }
  void BringOnline(PriorPtr) override { Add("bring online"); }
  // Records the step before sleeping, so a test that has seen "orders A" can act while that step
  // is still running.
  void Wait(const std::string& what) {
    Add(what);
    std::this_thread::sleep_for(delay);
  }
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> hold(lock);
    seen.push_back(s);
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> hold(lock);
    return seen;
  }
  // Waits until the text was seen (up to 10 s).
  bool SeenSoon(const std::string& s) {
    // The search covers the whole record, so a text left over from an earlier selection matches at
    // once.
    for (int i = 0; i < 1000; ++i) {
      for (const auto& x : Seen())
        if (x == s) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::chrono::milliseconds delay{0};
  std::mutex lock;
  std::vector<std::string> seen;
};

TEST(PriorsLoader, PostsOrdersNotesAndTheLoadInOrder) {
  Host host;
  host.delay = 20ms;
  CPriorsSelectionLoader loader(host);
  loader.Select(Record("A"), true);
  ASSERT_TRUE(host.SeenSoon("refresh on"));
  EXPECT_EQ(host.Seen(), (std::vector<std::string>{"refresh off", "orders A", "1074", "notes A", "1075", "load A",
                                                   "1076:1", "refresh on"}));
  // Without the clear, the next wait would match this run's "refresh on". It takes no lock, so it
  // belongs after that last post and before the next Select.
  host.seen.clear();
  loader.Select(Record("BAD"), true);
  ASSERT_TRUE(host.SeenSoon("refresh on"));
  EXPECT_EQ(host.Seen(), (std::vector<std::string>{"refresh off", "orders BAD", "1074", "notes BAD", "1075",
                                                   "load BAD", "1838:BAD", "1076:0", "refresh on"}));
  host.seen.clear();
  // With false as the second argument neither the orders nor the load step runs, although
  // ShouldLoadStudy answers true.
  loader.Select(Record("ECG"), false);
  ASSERT_TRUE(host.SeenSoon("refresh on"));
  EXPECT_EQ(host.Seen(), (std::vector<std::string>{"refresh off", "notes ECG", "1075", "refresh on"}));
}

TEST(PriorsLoader, AQuicklyMovedSelectionDropsTheEarlierResults) {
  Host host;
  // SeenSoon looks about every 10 ms, so much of the 150 ms step is left for selecting B and C
  // while A's orders still wait.
  host.delay = 150ms;
  CPriorsSelectionLoader loader(host);
  loader.Select(Record("A"), true);
  ASSERT_TRUE(host.SeenSoon("orders A"));
  loader.Select(Record("B"), true);
  loader.Select(Record("C"), true);
  ASSERT_TRUE(host.SeenSoon("1076:1"));
  // Longer than one 150 ms step, so a step wrongly kept going would have shown its post by now.
  std::this_thread::sleep_for(200ms);
  const std::vector<std::string> seen = host.Seen();
  std::vector<std::string> posts;
  // Keeps the 1074, 1075 and 1076 posts; step and refresh texts start with a letter, and 1838
  // starts with 18.
  for (const auto& s : seen)
    if (s.rfind("10", 0) == 0) posts.push_back(s);
  EXPECT_EQ(posts, (std::vector<std::string>{"1074", "1075", "1076:1"})) << "only C's";
  std::set<std::string> loads(seen.begin(), seen.end());
  EXPECT_TRUE(loads.count("load C"));
  EXPECT_FALSE(loads.count("load A"));
  EXPECT_FALSE(loads.count("orders B")) << "B was passed over while A's step ran";
  EXPECT_EQ(loader.Selected()->GetServerStudyId(), L"C");
}

TEST(PriorsLoader, StoppingWhileALoadWaitsEndsTheThreadWithoutFurtherPosts) {
  Host host;
  host.delay = 400ms;
  auto loader = std::make_unique<CPriorsSelectionLoader>(host);
  loader->Select(Record("A"), true);
  ASSERT_TRUE(host.SeenSoon("orders A"));
  const auto t0 = std::chrono::steady_clock::now();
  loader->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // Taken after Stop and before the destructor: the equal list later shows that neither a
  // remaining thread nor the destruction posts anything.
  const std::vector<std::string> atStop = host.Seen();
  loader.reset();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(host.Seen(), atStop);
  for (const auto& s : atStop) EXPECT_NE(s, "1074") << "the step's record went with the stop";
  // A stopped run still closes its "refresh off".
  EXPECT_EQ(atStop.back(), "refresh on");
}

}  // namespace
