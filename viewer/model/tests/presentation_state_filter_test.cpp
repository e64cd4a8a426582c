// The bookmark owner filter over study parts, and the parts' data and live set.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "viewer/model/presentation_state_filter.h"
#include "viewer/model/study_envelope_faces.h"

namespace {

class Part : public CStudyPart {
 public:
  int GetKind() const override { return 2; }
  std::wstring GetName() const override { return L"part"; }
};

}  // namespace

TEST(BookmarkOwnerFilter, AcceptsTheOwnersIniBookmarksOnly) {
  struct Case {
    const wchar_t* owner;
    const wchar_t* description;
    int storageKind;
    bool accepted;
  };
  const Case cases[] = {
      {L"Rita Reader", L"BOOKMARK", 0, true},
      {L"RITA reader", L"BOOKMARK", 0, true},   // the owner without regard to case
      {L"Rita Reader", L"BOOKMARK", 3, false},  // stored as DICOM objects
      {L"Rita Reader", L"Bookmark", 0, false},  // the description is case-sensitive
      {L"Other User", L"BOOKMARK", 0, false},
      {L"", L"BOOKMARK", 0, false},
  };
  const BookmarkOwnerFilter filter(L"Rita Reader");
  for (const Case& c : cases) {
    Part part;
    part.SetOwnerName(c.owner);
    part.SetDescription(c.description);
    part.SetStorageKind(c.storageKind);
    EXPECT_EQ(filter.Accept(part), c.accepted) << c.storageKind;
  }
}

TEST(StudyPartData, ChangingTheStorageKindClearsTheObjectId) {
  Part part;
  part.SetObjectId(L"17");
  part.SetStorageKind(0);
  EXPECT_EQ(part.GetObjectId(), L"17");
  part.SetStorageKind(3);
  EXPECT_EQ(part.GetObjectId(), L"");
  EXPECT_EQ(part.GetStorageKind(), 3);
}

TEST(StudyPartData, ThePartWaitsForItsHolderAndIsNotLiveAfterwards) {
  auto part = std::make_unique<Part>();
  CStudyPart* raw = part.get();
  ASSERT_TRUE(CStudyPart::IsLive(raw));
  std::atomic<bool> locked{false}, released{false};
  std::thread holder([&] {
    if (!CStudyPart::LockIfLive(raw)) return;
    locked = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    released = true;
    raw->Unlock();
  });
  while (!locked) std::this_thread::yield();
  part.reset();  // waits for the holder
  EXPECT_TRUE(released.load());
  holder.join();
  EXPECT_FALSE(CStudyPart::IsLive(raw));
  EXPECT_FALSE(CStudyPart::LockIfLive(raw));
  // A waiter on a held lock gets it once the holder lets go, and none for a destroyed part.
  auto busy = std::make_unique<Part>();
  CStudyPart* held = busy.get();
  ASSERT_TRUE(CStudyPart::LockIfLive(held));
  std::atomic<int> waiter{-1};
  std::thread other([&] {
    waiter = CStudyPart::LockIfLive(held) ? 1 : 0;
    if (waiter == 1) held->Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(waiter.load(), -1);
  Part made;  // the live set stays usable meanwhile
  held->Unlock();
  other.join();
  EXPECT_EQ(waiter.load(), 1);
  // A copy is live on its own.
  Part a;
  a.SetOwnerName(L"x");
  Part b(a);
  EXPECT_TRUE(CStudyPart::IsLive(&b));
  EXPECT_EQ(b.GetOwnerName(), L"x");
}
