/*
 * Checks a cache that keeps copies of image sections and delivers them to listeners on another
 * thread. Sections are added, listeners registered, and PostDispatch starts the delivery, which
 * WaitUntilEmpty waits out. The second test removes a listener in mid-delivery instead and then
 * destroys it.
 */
#include "viewer/model/image_section_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "viewer/model/config_file_loader.h"

namespace {

class CRecorder : public IImageSectionListener {
 public:
  explicit CRecorder(int delayMs = 0) : m_delay(delayMs) {}
  void OnImageSectionReady(CBasicControlSection* section, bool add) override {
    // Raised before the delay so that a test can catch a call in progress. The count rises before
    // this flag falls, so a loop polling both cannot miss the call.
    inCall = true;
    if (m_delay) std::this_thread::sleep_for(std::chrono::milliseconds(m_delay));
    {
      std::lock_guard<std::mutex> hold(lock);
      // Stores texts rather than the pointer, so nothing depends on the section after the call.
      calls.emplace_back(section->GetName() + L"=" + section->GetData(L"k", L""), add);
    }
    ++count;
    inCall = false;
  }
  std::mutex lock;
  std::vector<std::pair<std::wstring, bool>> calls;
  std::atomic<int> count{0};
  std::atomic<bool> inCall{false};

 private:
  int m_delay;
};

TEST(ModelImageSectionCache, HeldSectionsGoOnceToTheListenersRegisteredBefore) {
  CConfigFileLoader file;
  file.LoadControlMessage(L"[IMAGE#1#1]\nk=a\n[IMAGE#1#2]\nk=b\n[IMAGE#1#3]\nk=c\n", false);
  CImageSectionCache cache;
  const wchar_t* names[] = {L"IMAGE#1#1", L"IMAGE#1#2", L"IMAGE#1#3"};
  for (int i = 0; i < 3; ++i) cache.AddSection(file.GetSection(names[i]), i != 1);
  // A null section is ignored; the count stays at 3.
  cache.AddSection(nullptr, true);
  EXPECT_EQ(cache.GetSectionCount(), 3);
  CRecorder first, second;
  cache.AddListener(&first);
  cache.AddListener(&second);
  cache.PostDispatch();
  cache.WaitUntilEmpty();
  EXPECT_EQ(first.count.load(), 3);
  EXPECT_EQ(second.count.load(), 3);
  std::vector<std::pair<std::wstring, bool>> calls = first.calls;
  // Sorted because the test does not rely on an order of delivery.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::pair<std::wstring, bool>>{
                       {L"IMAGE#1#1=a", true}, {L"IMAGE#1#2=b", false}, {L"IMAGE#1#3=c", true}}));
  // The copies belong to the cache: the file's sections may change.
  file.GetSection(L"IMAGE#1#1")->AddEntry(std::wstring(L"k"), std::wstring(L"changed"));

  // A second dispatch without a new registration calls nobody; its sections are consumed.
  cache.AddSection(file.GetSection(L"IMAGE#1#1"), true);
  cache.PostDispatch();
  cache.WaitUntilEmpty();
  EXPECT_EQ(first.count.load(), 3);
  EXPECT_EQ(cache.GetSectionCount(), 0);

  // After Stop, new sections are dropped and a dispatch calls nobody.
  cache.Stop();
  cache.AddSection(file.GetSection(L"IMAGE#1#1"), true);
  cache.AddListener(&first);
  cache.PostDispatch();
  cache.WaitUntilEmpty();
  EXPECT_EQ(cache.GetSectionCount(), 0);
  EXPECT_EQ(first.count.load(), 3);
}

TEST(ModelImageSectionCache, RemovingAListenerWaitsForTheDispatchCallingIt) {
  CConfigFileLoader file;
  file.LoadControlMessage(L"[IMAGE#1#1]\nk=a\n[IMAGE#1#2]\nk=b\n[IMAGE#1#3]\nk=c\n", false);
  CImageSectionCache cache;
  for (const wchar_t* name : {L"IMAGE#1#1", L"IMAGE#1#2", L"IMAGE#1#3"})
    cache.AddSection(file.GetSection(name), true);
  // With 100 ms per call, the removal falls well before the third section is delivered.
  auto slow = std::make_unique<CRecorder>(100);
  cache.AddListener(slow.get());
  cache.PostDispatch();
  while (slow->count.load() == 0 && !slow->inCall.load()) std::this_thread::yield();
  cache.RemoveListener(slow.get());
  // Returned only once the dispatch is done with it: it can go now.
  EXPECT_FALSE(slow->inCall.load());
  const int calls = slow->count.load();
  EXPECT_GE(calls, 1);
  EXPECT_LT(calls, 3);
  // The listener is freed while sections may still be waiting, so the dispatch must not touch it
  // any more.
  slow.reset();
  cache.WaitUntilEmpty();
}

}  // namespace
