/*
 * Exercises the image collection without an adapter: a fake owner answers which objects were
 * already asked for, and a real master object list lies beneath. A fixture test builds its
 * collection with Make and fills it with Place; state held as pending moves across on Commit,
 * after which requests, changed positions or priority keys are read back. The Take calls and
 * UpdatePriorities return false when they had something to deliver and true when there was
 * nothing, so an EXPECT_FALSE on them marks the productive case.
 */
#include "tessal/adapter/image_collection.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <vector>

namespace {

using RQS::CImageCollection;
using tsl::SObjectId;

constexpr __int128 kT12 = 1000000000000LL;
constexpr __int128 kT8 = 100000000LL;
constexpr __int128 kT4 = 10000LL;

struct FakeOwner : RQS::ICollectionOwner {
  std::mutex lock;
  std::set<SObjectId> requested;
  std::set<std::pair<std::int32_t, std::uint64_t>> hosts;
  // Tells whether the id was requested before. The look-up and the insert share one lock, so two
  // adding callers cannot both be told that an id is new.
  bool TestAndAddRequested(const SObjectId& id, bool add) override {
    std::lock_guard<std::mutex> g(lock);
    if (requested.count(id)) return true;
    if (add) requested.insert(id);
    return false;
  }
  bool IsRequested(const SObjectId& id) override {
    std::lock_guard<std::mutex> g(lock);
    return requested.count(id) != 0;
  }
  void NoteCollectionHost(std::int32_t c, const SObjectId& id) override {
    hosts.insert({c, id.Value()});
  }
  std::int32_t GetBasePriority() override { return RQS::kBasePriority; }
};

// A collection over a real master object list, released through its owner.
struct ImageCollection : ::testing::Test {
  FakeOwner owner;
  tsl::CMasterObjectList* list = new tsl::CMasterObjectList();
  CImageCollection* c = nullptr;
  void Make(std::int32_t n) {
    c = new CImageCollection(&owner, list, n, 7, 3);
    c->NonDelegatingAddRef();
  }
  void SetUp() override { list->NonDelegatingAddRef(); }
  // The collection goes before the list it was built over, and the owner, a plain member, is
  // destroyed only after TearDown.
  void TearDown() override {
    if (c) c->NonDelegatingRelease();
    list->NonDelegatingRelease();
  }
  void Place(std::vector<SObjectId> ids, std::vector<std::int32_t> pos, bool request = true) {
    c->PlaceImages(ids.data(), pos.data(), static_cast<std::int32_t>(ids.size()), request);
  }
  __int128 Key(std::int32_t i) {
    __int128 k = -1;
    EXPECT_EQ(c->GetPriorityKey(i, &k), S_OK);
    return k;
  }
};

// The key is a sum with terms at 10^12, 10^8 and 10^4, and base minus position as the last: for
// position 3, 25000 - 3 = 24997. On a visible position flags 4 give 6 at the top, while flags 5
// give 5 there and 1 at 10^8. A negative p is carried through, so -5 lowers the key by 50000.
TEST(CollectionPriorityKey, TermsByClassFlagsAndPosition) {
  struct Case {
    std::int32_t i;
    bool empty, visible;
    std::int32_t flags;
    std::int64_t p;
    __int128 want;
  } cases[] = {
      {0, true, false, 0, 25000, 2 * kT12 + 25000 * kT4 + 25000},
      {3, true, false, 0, 25000, 25000 * kT4 + 24997},
      {3, false, true, 4, 25000, 6 * kT12 + 25000 * kT4 + 24997},
      {3, false, true, 5, 25000, 5 * kT12 + 1 * kT8 + 25000 * kT4 + 24997},
      {3, false, false, 8, 100, 8 * kT8 + 100 * kT4 + 24997},
      {3, false, false, 1, 100, 1 * kT12 + 1 * kT8 + 100 * kT4 + 24997},
      // past the base priority the last term stays 0 rather than wrapping
      {30000, false, false, 0, 0, 0},
      {3, false, false, 0, -5, -5 * kT4 + 24997},
  };
  for (const Case& k : cases) {
    EXPECT_TRUE(RQS::CollectionPriorityKey(k.i, k.empty, k.visible, k.flags, k.p, 25000) == k.want)
        << k.i << " flags " << k.flags;
  }
}

TEST_F(ImageCollection, PlacingIndexesAndRemovingKeepsSharedIdentities) {
  Make(4);
  const SObjectId a{5, 1};
  // The same id sits at positions 0 and 2; (-1, -1) stands for no image, so position 1 stays
  // empty.
  Place({a, a, {-1, -1}}, {0, 2, 1});
  Place({{6, 0}}, {9});  // out of range
  std::int32_t pos[4];
  std::int32_t n = 0;
  EXPECT_TRUE(c->FindImagePositions(3, 5, 1, pos, &n));
  ASSERT_EQ(n, 2);
  EXPECT_EQ(pos[0], 0);
  EXPECT_EQ(pos[1], 2);
  EXPECT_TRUE(c->GetImageAt(1).IsNone());
  std::int32_t zero = 0;
  c->ClearPositions(&zero, 1);
  // Position 2 still holds the id, so the count drops from 2 to 1 and its request stays. With 0
  // and no array only the count is reported.
  EXPECT_TRUE(c->FindImagePositions(0, 5, 1, nullptr, &n));
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(c->HasRequests());
  c->RemoveImages(&a, 1);
  EXPECT_FALSE(c->FindImagePositions(0, 5, 1, nullptr, &n));
  EXPECT_FALSE(c->HasRequests());
}

TEST_F(ImageCollection, DeferredImagesAreRequestedLaterAndBatched) {
  Make(6);
  Place({{2, 0}, {2, 1}}, {0, 1}, false);
  EXPECT_FALSE(c->HasRequests());
  std::vector<SObjectId> taken;
  EXPECT_TRUE(c->TakeRequests(taken, 0));
  EXPECT_EQ(c->RequestImage({2, 1}), S_OK);
  EXPECT_EQ(c->RequestImage({2, 1}), S_FALSE);
  EXPECT_EQ(c->RequestImage({-1, -1}), 87);
  Place({{3, 0}, {3, 1}, {3, 2}}, {2, 3, 4});
  // Four requests wait: (2, 1) and the three just placed. By value (3, 0) = 3 comes first, then
  // (2, 1) = 2^32 + 2 and (3, 1) = 2^32 + 3. The limit 2 takes two; the later limit 0 takes the
  // rest and replaces what the vector held.
  EXPECT_FALSE(c->TakeRequests(taken, 2));
  ASSERT_EQ(taken.size(), 2u);
  // ordered by the 64-bit value: second number in the high half
  EXPECT_TRUE(taken[0] == (SObjectId{3, 0}));
  EXPECT_TRUE(taken[1] == (SObjectId{2, 1}) || taken[1] == (SObjectId{3, 1}));
  EXPECT_FALSE(c->TakeRequests(taken, 0));
  EXPECT_EQ(taken.size(), 2u);
  EXPECT_TRUE(c->TakeRequests(taken, 0));
  // changed positions travel once the adapter requested their image; (2, 1) was asked for
  // by the collection alone
  std::vector<std::int32_t> changed;
  EXPECT_FALSE(c->TakeChangedPositions(changed, nullptr));
  EXPECT_EQ(changed, (std::vector<std::int32_t>{2, 3, 4}));
  EXPECT_TRUE(c->ArePositionsPending());  // position 0 is still deferred
}

TEST_F(ImageCollection, VisibleSetsCommitOnlyChangesAndWaitForEmptyPositions) {
  Make(5);
  Place({{4, 0}}, {1});
  std::int32_t vis[] = {1, 3};
  EXPECT_TRUE(c->SetVisiblePositions(vis, 2));
  std::int32_t same[] = {3, 1};
  EXPECT_FALSE(c->SetVisiblePositions(same, 2));
  // Commit moves position 1 and holds back 3, which has no image. The result is false even so; in
  // this test only the unknown kind 99 gives true.
  EXPECT_FALSE(c->Commit(RQS::CHANGE_V));
  EXPECT_TRUE(c->IsVisiblePending());  // position 3 holds nothing yet
  std::vector<std::int32_t> committed;
  c->GetCommittedVisible(committed);
  EXPECT_EQ(committed, (std::vector<std::int32_t>{1}));
  Place({{4, 1}}, {3});
  EXPECT_FALSE(c->Commit(RQS::CHANGE_V));
  EXPECT_FALSE(c->IsVisiblePending());
  c->GetCommittedVisible(committed);
  EXPECT_EQ(committed, (std::vector<std::int32_t>{1, 3}));
  EXPECT_FALSE(c->Commit(RQS::CHANGE_V));  // nothing pending
  EXPECT_TRUE(c->Commit(99));
}

TEST_F(ImageCollection, ParametersAndValuesMoveOnCommit) {
  Make(3);
  EXPECT_EQ(c->SetParameter(L"", L"x"), 87);
  EXPECT_EQ(c->SetParameter(L"VDSLOPE", L"0.5"), S_OK);
  EXPECT_TRUE(c->AreParametersPending());
  c->Commit(RQS::CHANGE_P);
  std::map<std::wstring, std::wstring> params;
  EXPECT_FALSE(c->GetCommittedParameters(params));
  EXPECT_EQ(params[L"VDSLOPE"], L"0.5");
  c->SetParameter(L"VDSLOPE", nullptr);
  EXPECT_FALSE(c->AreParametersPending());  // removal alone is not a change
  wchar_t buf[8];
  std::uint32_t len = 8;
  EXPECT_EQ(c->GetParameter(L"VDSLOPE", buf, &len), S_FALSE);
  std::int32_t pos[] = {0, 2, 7};
  c->SetPositionValues(pos, 3, 11);
  // The later 12 does not displace the 11 still waiting at position 0, and position 7 lies outside
  // the three positions and is dropped, so the commit yields 11 for 0 and 2.
  c->SetPositionValues(pos, 1, 12);
  c->Commit(RQS::CHANGE_M);
  std::map<std::int32_t, std::int32_t> values;
  EXPECT_FALSE(c->TakeCommittedPositionValues(values));
  EXPECT_EQ(values, (std::map<std::int32_t, std::int32_t>{{0, 11}, {2, 11}}));
  EXPECT_TRUE(c->TakeCommittedPositionValues(values));
}

TEST_F(ImageCollection, PrioritiesFollowVisibleSetDirectionAndSlope) {
  Make(6);
  Place({{9, 0}, {9, 1}, {9, 2}, {9, 3}, {9, 4}, {9, 5}}, {0, 1, 2, 3, 4, 5});
  EXPECT_FALSE(c->UpdatePriorities(0));
  // With no visible set, position 0 gets the 2 * 10^12 that a visible position has; it loses that
  // term once 2 and 3 are visible.
  EXPECT_TRUE(Key(0) == 2 * kT12 + 25000 * kT4 + 25000);
  EXPECT_TRUE(Key(4) == 25000 * kT4 + 24996);
  EXPECT_TRUE(c->UpdatePriorities(0));  // nothing changed

  std::int32_t vis[] = {2, 3};
  c->SetVisiblePositions(vis, 2);
  c->SetDirection(1);
  c->Commit(RQS::CHANGE_V);
  c->Commit(RQS::CHANGE_D);
  EXPECT_FALSE(c->UpdatePriorities(0));
  EXPECT_TRUE(Key(2) == 2 * kT12 + 25000 * kT4 + 24998);
  EXPECT_TRUE(Key(0) == 25000);                      // before the visible set: p = 0
  EXPECT_TRUE(Key(5) == (25000 - 2) * kT4 + 24995);  // slope 1, two past the last visible

  c->SetParameter(L"VDSLOPE", L"0.0");
  c->Commit(RQS::CHANGE_P);
  c->SetDirection(0);
  c->Commit(RQS::CHANGE_D);
  c->UpdatePriorities(0);
  // Slope 0 removes the distance penalty and direction 0 no longer puts positions before the
  // visible set at p = 0, so both ends get 25000 and differ in the last term alone.
  EXPECT_TRUE(Key(0) == 25000 * kT4 + 25000);
  EXPECT_TRUE(Key(5) == 25000 * kT4 + 24995);
  __int128 k;
  EXPECT_EQ(c->GetPriorityKey(6, &k), 87);
  EXPECT_EQ(c->GetPriorityKey(0, nullptr), E_POINTER);
}

TEST_F(ImageCollection, RestartSendsEverythingAgain) {
  Make(3);
  Place({{8, 0}, {8, 1}}, {0, 2});
  std::vector<SObjectId> taken;
  c->TakeRequests(taken, 0);
  std::vector<std::int32_t> changed;
  c->TakeChangedPositions(changed, nullptr);
  // Requests and changes are drained and the flags committed first, so whatever shows up after
  // Restart must come from Restart.
  c->SetNew(false);
  c->Commit(RQS::CHANGE_S);
  EXPECT_FALSE(c->IsStateFlagsPending());
  EXPECT_EQ(c->Restart(), S_OK);
  EXPECT_TRUE(c->IsNew());
  EXPECT_TRUE(c->IsStateFlagsPending());
  EXPECT_TRUE(c->HasRequests());
  EXPECT_FALSE(c->TakeChangedPositions(changed, nullptr));
  EXPECT_EQ(changed, (std::vector<std::int32_t>{0, 2}));
}

TEST_F(ImageCollection, EmptyCollectionAndReset) {
  Make(0);
  Place({{1, 0}}, {0});
  EXPECT_EQ(c->GetPositionCount(), 0);
  EXPECT_TRUE(c->AreAllLoaded());
  // Make overwrites c and TearDown releases only the current one, so the empty collection has to
  // be released here.
  c->NonDelegatingRelease();
  Make(2);
  c->Reset();
  SObjectId out[2];
  EXPECT_EQ(c->GetImages(0, out, 2), 0);
}

}  // namespace
