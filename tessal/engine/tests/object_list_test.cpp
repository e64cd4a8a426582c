/*
 * Exercises a list that tracks work objects by an id and a sub-id, where sub-id -1 stands for the
 * whole object. An added object is pending, and referenced by the list, until it is reported done.
 * A failure is then remembered, as is the success of a sub-object. Advised sinks hear of
 * sub-objects being added and finished, but not of whole objects. A reset drops the pending
 * objects, the failures and the sinks, and work is refused until ReleaseReset. The fixture holds
 * its own reference on each object, so reference counts show what the list has let go of.
 */
#include "tessal/engine/object_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tessal/engine/image_ident.h"
#include "tessal/base/tests/trace_capture.h"

namespace {

using namespace tsl;
using tsl_test::TraceCapture;

// Both codes are positive, so SUCCEEDED would accept them; a caller has to compare the value
// itself.
constexpr HRESULT kBad = 87;
constexpr HRESULT kReset = 5023;

// A work item as the graph registers it: answers an image identity (both forms, one or
// none) and counts its resets.
class CItem : public CZorUnknown, public CResettable, public IImageIdentEx, public IImageIdent {
 public:
  enum EForm { FORM_EX, FORM_PLAIN, FORM_NONE };
  CItem(std::int32_t id, std::int32_t subId, EForm form = FORM_EX)
      : CZorUnknown(L"CItem", nullptr), m_id(id), m_sub(subId), m_form(form) {}

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // The form decides which identity interfaces are answered: FORM_EX both, FORM_PLAIN only the one
  // without a sub-id, FORM_NONE neither. Other ids go to CResettable first, and only E_NOINTERFACE
  // from it passes the query on to CZorUnknown.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    // The casts matter: with several bases each interface has its own address inside the object,
    // and the untyped out pointer cannot correct a wrong one.
    if (iid == IID_IImageIdentEx && m_form == FORM_EX)
      return ZorGetInterface(static_cast<IImageIdentEx*>(this), out);
    if (iid == IID_IImageIdent && m_form != FORM_NONE)
      return ZorGetInterface(static_cast<IImageIdent*>(this), out);
    const HRESULT hr = CResettable::NonDelegatingQueryInterface(iid, out);
    if (hr != E_NOINTERFACE) return hr;
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT SetIdentEx(std::int32_t id, std::int32_t sub) override {
    m_id = id;
    m_sub = sub;
    return S_OK;
  }
  // Either pointer may be null to ask for just the other value, whereas GetIdent has only one
  // value to give and refuses null.
  HRESULT GetIdentEx(std::int32_t* id, std::int32_t* sub) override {
    if (id) *id = m_id;
    if (sub) *sub = m_sub;
    return S_OK;
  }
  HRESULT SetIdent(std::int32_t id) override {
    m_id = id;
    return S_OK;
  }
  HRESULT GetIdent(std::int32_t* id) override {
    if (!id) return E_POINTER;
    *id = m_id;
    return S_OK;
  }
  IUnknown* Unknown() { return GetNonDelegatingUnknown(); }

  int resets = 0;

 protected:
  // Counts how often a reset reaches this item, which shows whether the list passed its own reset
  // on.
  void OnReset() override { ++resets; }

 private:
  std::int32_t m_id, m_sub;
  EForm m_form;
};

// Records what it is told; an optional action runs inside each notification.
class CSink : public CZorUnknown, public IMasterObjectListNotifications {
 public:
  CSink() : CZorUnknown(L"CSink", nullptr) {}
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT OnObjectFinished(std::int32_t id, std::int32_t sub, bool success) override {
    Record(L"finished " + std::to_wstring(id) + L":" + std::to_wstring(sub) +
           (success ? L" ok" : L" failed"));
    return S_OK;
  }
  HRESULT OnObjectAdded(std::int32_t id, std::int32_t sub) override {
    Record(L"added " + std::to_wstring(id) + L":" + std::to_wstring(sub));
    return S_OK;
  }
  HRESULT OnObjectNotify(std::int32_t id, std::int32_t sub) override {
    Record(L"notify " + std::to_wstring(id) + L":" + std::to_wstring(sub));
    return S_OK;
  }

  std::vector<std::wstring> events;
  // Set this only while no other thread can be telling the sink, since Record reads it without the
  // lock.
  std::function<void()> action;

 private:
  std::mutex m_mutex;
  // Sinks are told on whichever thread finished the object.
  void Record(std::wstring e) {
    {
      // The lock covers only the push. It is let go before the action runs, so an action that
      // leads to another notification on this sink does not deadlock.
      std::lock_guard<std::mutex> lock(m_mutex);
      events.push_back(std::move(e));
    }
    if (action) action();
  }
};

// A list held through its interface, as the graph builder holds it.
class ObjectListTest : public ::testing::Test {
 protected:
  // New objects start with a count of 0, so each gets the test's reference before anything else
  // can take and release one. Advise then adds the list's own reference to the sink.
  void SetUp() override {
    list = new CMasterObjectList();
    list->GetNonDelegatingUnknown()->AddRef();
    sink = new CSink();
    sink->GetNonDelegatingUnknown()->AddRef();
    ASSERT_EQ(list->Advise(sink), S_OK);
  }
  void TearDown() override {
    // The list has to go first: its destruction drops any reference it still has on the sink,
    // leaving just the test's own.
    list->GetNonDelegatingUnknown()->Release();
    EXPECT_EQ(sink->GetRefCount(), 1);  // the list let go of it
    sink->GetNonDelegatingUnknown()->Release();
  }
  CItem* NewItem(std::int32_t id, std::int32_t sub, CItem::EForm form = CItem::FORM_EX) {
    auto* item = new CItem(id, sub, form);
    // This reference keeps the item alive after the list lets go, so a test can still read its
    // count. The fixture's destructor gives it back, after TearDown has released the list.
    item->Unknown()->AddRef();
    items.push_back(item);
    return item;
  }
  ~ObjectListTest() override {
    for (CItem* item : items) item->Unknown()->Release();
  }

  CMasterObjectList* list = nullptr;
  CSink* sink = nullptr;
  std::vector<CItem*> items;
};

TEST_F(ObjectListTest, FailedWholeObjectAutoFailsLaterSubObjects) {
  CItem* whole = NewItem(5, -1);
  CItem* part = NewItem(5, 2);
  EXPECT_EQ(list->AddPrioritizedObject(5, -1, whole->Unknown()), S_OK);
  EXPECT_EQ(whole->GetRefCount(), 2);
  EXPECT_EQ(list->AddPrioritizedObject(5, -1, part->Unknown()), S_FALSE);  // the first stays
  EXPECT_EQ(list->GetPendingObjectCount(), 1);
  EXPECT_EQ(list->ObjectDoneById(5, -1, false), S_OK);
  EXPECT_EQ(whole->GetRefCount(), 1);
  EXPECT_TRUE(list->IsFailed(5, -1));
  TraceCapture trace;
  // Since (5, -1) has failed, a later part of 5 is refused at once: it is recorded as failed and
  // told to the sinks.
  EXPECT_EQ(list->AddPrioritizedObject(5, 2, part->Unknown()), E_FAIL);
  ASSERT_EQ(TraceCapture::Lines().size(), 1u);
  EXPECT_EQ(TraceCapture::Lines()[0].first, 2);
  EXPECT_EQ(TraceCapture::Lines()[0].second, L"Auto-Failing 5:2\n");
  EXPECT_TRUE(list->IsFailed(5, 2));
  EXPECT_EQ(part->GetRefCount(), 1);  // not stored
  // This is the only event, because adding and finishing the whole object told the sink nothing.
  EXPECT_EQ(sink->events, std::vector<std::wstring>{L"finished 5:2 failed"});
  // Already failed: nothing stored, nothing told.
  EXPECT_EQ(list->AddPrioritizedObject(5, 2, part->Unknown()), S_FALSE);
  EXPECT_EQ(sink->events.size(), 1u);
}

TEST_F(ObjectListTest, DoneForObjectsNeverAdded) {
  // A whole object that the list does not hold is marked failed even though success was passed.
  EXPECT_EQ(list->ObjectDoneById(7, -1, true), S_FALSE);
  EXPECT_TRUE(list->IsFailed(7, -1));
  // For a sub-object it has not seen, a success leaves no record and no event, while the failure
  // below is both recorded and told.
  EXPECT_EQ(list->ObjectDoneById(8, 3, true), S_FALSE);
  EXPECT_FALSE(list->IsFinished(8, 3));
  EXPECT_TRUE(sink->events.empty());
  EXPECT_EQ(list->ObjectDoneById(8, 3, false), S_OK);
  EXPECT_TRUE(list->IsFailed(8, 3));
  EXPECT_EQ(list->ObjectDoneById(8, 3, false), S_OK);  // already failed: told once
  EXPECT_EQ(sink->events, std::vector<std::wstring>{L"finished 8:3 failed"});
}

TEST_F(ObjectListTest, SubObjectsAddedFinishedAndCounted) {
  CItem* a = NewItem(1, 1);
  CItem* b = NewItem(1, 2);
  CItem* c = NewItem(1, 3);
  CItem* d = NewItem(1, 4);
  EXPECT_EQ(list->AddPrioritizedObject(1, 1, a->Unknown()), S_OK);
  EXPECT_EQ(list->AddPrioritizedObject(1, 2, b->Unknown()), S_OK);
  EXPECT_EQ(list->AddPrioritizedObject(1, 3, c->Unknown()), S_OK);
  EXPECT_EQ(list->AddPrioritizedObject(1, 4, d->Unknown()), S_OK);
  EXPECT_EQ(list->AddPrioritizedObject(1, 4, a->Unknown()), S_FALSE);
  EXPECT_EQ(list->GetPendingSubObjectCount(), 4);

  IUnknown* got = nullptr;
  bool finished = true;
  // The object comes with a reference of its own, which the caller must release.
  EXPECT_EQ(list->GetObject(1, 2, &got, &finished), S_OK);
  EXPECT_EQ(got, b->Unknown());
  got->Release();

  EXPECT_EQ(list->ObjectDoneById(1, 1, true), S_OK);
  EXPECT_EQ(list->ObjectDoneById(1, 2, false), S_OK);
  EXPECT_EQ(a->GetRefCount(), 1);
  // S_FALSE with a null object covers two cases, and the flag tells them apart: true for one that
  // has finished, false for (1, 9) below, which was never added.
  EXPECT_EQ(list->GetObject(1, 1, &got, &finished), S_FALSE);
  EXPECT_EQ(got, nullptr);
  EXPECT_TRUE(finished);
  EXPECT_EQ(list->GetObject(1, 9, &got, &finished), S_FALSE);
  EXPECT_FALSE(finished);

  // The start values differ from the expected ones, so a count that was left unwritten would show.
  std::int32_t total = 0, complete = 0, failedObjects = -1, failedSubs = 0;
  EXPECT_EQ(list->GetCounts(&total, &complete, &failedObjects, &failedSubs), S_OK);
  // The total takes in pending, complete and failed sub-objects: 2 + 1 + 1.
  EXPECT_EQ(total, 4);
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(failedObjects, 0);
  EXPECT_EQ(failedSubs, 1);
  EXPECT_EQ(list->GetCounts(nullptr, nullptr, nullptr, nullptr), S_OK);

  EXPECT_EQ(sink->events, (std::vector<std::wstring>{L"added 1:1", L"added 1:2", L"added 1:3",
                                                      L"added 1:4", L"finished 1:1 ok",
                                                      L"finished 1:2 failed"}));
  sink->events.clear();
  // A success can be recorded for a sub-object that was never added. Doing it again gives S_FALSE
  // and tells no one.
  EXPECT_EQ(list->SetComplete(2, 2), S_OK);
  EXPECT_EQ(list->SetComplete(2, 2), S_FALSE);
  EXPECT_EQ(sink->events, std::vector<std::wstring>{L"finished 2:2 ok"});
  EXPECT_TRUE(list->IsComplete(2, 2));
  EXPECT_TRUE(list->IsFinished(2, 2));
}

TEST_F(ObjectListTest, IdentityChecks) {
  CItem* item = NewItem(0, 1);
  IUnknown* got = nullptr;
  // Adding, finishing and fetching need an id above 0. SetComplete and SetFailed further down also
  // take 0, but refuse a sub-id of -1, so they do not work on whole objects.
  EXPECT_EQ(list->AddPrioritizedObject(0, 1, item->Unknown()), kBad);
  EXPECT_EQ(list->AddPrioritizedObject(-1, 1, item->Unknown()), kBad);
  // A missing object counts as a bad argument here, but gives E_POINTER in ObjectDone at the end.
  EXPECT_EQ(list->AddPrioritizedObject(3, 1, nullptr), kBad);
  EXPECT_EQ(list->ObjectDoneById(0, 1, true), kBad);
  EXPECT_EQ(list->GetObject(0, 1, &got, nullptr), kBad);
  EXPECT_EQ(list->GetObject(3, 1, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(list->SetComplete(0, 1), S_OK);
  EXPECT_EQ(list->SetFailed(0, 1), S_OK);
  EXPECT_EQ(list->SetComplete(-1, 1), kBad);
  EXPECT_EQ(list->SetComplete(1, -1), kBad);
  EXPECT_EQ(list->SetFailed(1, -1), kBad);
  EXPECT_EQ(list->SetObjectInfo(-1, 1, true, true, nullptr, 0, 0), kBad);
  EXPECT_EQ(list->GetObjectInfo(1, -1, nullptr, nullptr, nullptr, nullptr, nullptr), kBad);
  EXPECT_EQ(list->ObjectDone(nullptr, true), E_POINTER);
}

TEST_F(ObjectListTest, DoneAsksTheObjectForItsIdentity) {
  CItem* ex = NewItem(4, 6, CItem::FORM_EX);
  CItem* plain = NewItem(4, -1, CItem::FORM_PLAIN);
  CItem* none = NewItem(4, 7, CItem::FORM_NONE);
  ASSERT_EQ(list->AddPrioritizedObject(4, 6, ex->Unknown()), S_OK);
  // With (4, -1) pending beside (4, 6), reading the first item's identity without its sub-id would
  // finish the wrong entry, and the check for (4, 6) would fail.
  ASSERT_EQ(list->AddPrioritizedObject(4, -1, plain->Unknown()), S_OK);
  EXPECT_EQ(list->ObjectDone(ex->Unknown(), true), S_OK);
  EXPECT_TRUE(list->IsComplete(4, 6));
  // The plain form gives no sub-id, which is then taken as -1, the whole object.
  EXPECT_EQ(list->ObjectDone(plain->Unknown(), true), S_OK);
  EXPECT_EQ(list->GetPendingObjectCount(), 0);
  EXPECT_FALSE(list->IsFailed(4, -1));
  EXPECT_EQ(list->ObjectDone(none->Unknown(), true), kBad);  // identity (-1, -1)
}

TEST_F(ObjectListTest, ObjectInfoFlagsStickAndRangesAreChecked) {
  const std::int16_t value = -5;
  bool first = false, second = false;
  std::int16_t v = 0;
  std::uint64_t start = 9, end = 9;
  // S_FALSE because nothing has been set for this pair yet.
  EXPECT_EQ(list->GetObjectInfo(1, 1, &first, &second, &v, &start, &end), S_FALSE);
  EXPECT_EQ(list->SetObjectInfo(1, 1, true, false, &value, 10, 20), S_OK);
  EXPECT_EQ(list->SetObjectInfo(1, 1, false, false, nullptr, 0, 0), S_OK);  // keeps everything
  EXPECT_EQ(list->SetObjectInfo(1, 1, false, false, nullptr, 30, 20), kBad);
  EXPECT_EQ(list->SetObjectInfo(1, 1, false, false, nullptr, 5, 0), kBad);  // end 0 needs start 0
  // The two refused ranges changed nothing, so it is still 10 to 20, and the first flag stays true
  // although later calls passed false.
  EXPECT_EQ(list->GetObjectInfo(1, 1, &first, &second, &v, &start, &end), S_OK);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(v, -5);
  EXPECT_EQ(start, 10u);
  EXPECT_EQ(end, 20u);
  EXPECT_EQ(list->SetObjectInfo(1, 1, false, true, nullptr, 0xFFFFFFFF00000000ull,
                                0xFFFFFFFF00000001ull),
            S_OK);  // compared as unsigned 64-bit numbers
  EXPECT_EQ(list->GetObjectInfo(1, 1, nullptr, &second, nullptr, &start, nullptr), S_OK);
  EXPECT_TRUE(second);
  EXPECT_EQ(start, 0xFFFFFFFF00000000ull);
}

TEST_F(ObjectListTest, ResetEmptiesTheListAndRefusesWork) {
  CItem* whole = NewItem(2, -1);
  CItem* part = NewItem(3, 1);
  // The list gets entries of several kinds, so that both what a reset keeps and what it drops will
  // show: two pending, one complete, two failed and one with attributes.
  ASSERT_EQ(list->AddPrioritizedObject(2, -1, whole->Unknown()), S_OK);
  ASSERT_EQ(list->AddPrioritizedObject(3, 1, part->Unknown()), S_OK);
  ASSERT_EQ(list->SetComplete(3, 9), S_OK);
  ASSERT_EQ(list->SetFailed(3, 8), S_OK);
  ASSERT_EQ(list->ObjectDoneById(6, -1, false), S_FALSE);
  ASSERT_EQ(list->SetObjectInfo(3, 1, true, true, nullptr, 0, 0), S_OK);
  sink->events.clear();

  ASSERT_EQ(list->Reset(), S_OK);
  // The reset is passed on to the pending objects, once each, and the list's references to them
  // are dropped.
  EXPECT_EQ(whole->resets, 1);
  EXPECT_EQ(part->resets, 1);
  EXPECT_EQ(whole->GetRefCount(), 1);
  EXPECT_EQ(part->GetRefCount(), 1);
  EXPECT_EQ(sink->GetRefCount(), 1);  // sinks dropped

  CItem* item = NewItem(9, 1);
  IUnknown* got = nullptr;
  std::int32_t n = 0;
  // While the list is reset even valid calls get kReset, including ones that only read, such as
  // GetObject and GetCounts.
  EXPECT_EQ(list->AddPrioritizedObject(9, 1, item->Unknown()), kReset);
  EXPECT_EQ(list->ObjectDoneById(9, 1, true), kReset);
  EXPECT_EQ(list->ObjectDone(item->Unknown(), true), kReset);
  EXPECT_EQ(list->GetObject(9, 1, &got, nullptr), kReset);
  EXPECT_EQ(list->SetComplete(9, 1), kReset);
  EXPECT_EQ(list->SetFailed(9, 1), kReset);
  EXPECT_EQ(list->GetCounts(&n, nullptr, nullptr, nullptr), kReset);
  EXPECT_EQ(list->Advise(sink), kReset);
  // These work in either state; complete sub-objects and attributes survive a reset.
  EXPECT_TRUE(list->IsComplete(3, 9));
  EXPECT_FALSE(list->IsFailed(3, 8));
  EXPECT_FALSE(list->IsFailed(6, -1));
  EXPECT_TRUE(list->IsFinished(3, 9));
  EXPECT_EQ(list->Unadvise(sink), S_FALSE);
  // With the sinks dropped there is no one to tell, and that still counts as success.
  EXPECT_EQ(list->NotifySinks(3, 9), S_OK);
  EXPECT_EQ(list->FireObjectFinished(3, 9, true), S_OK);
  bool first = false;
  EXPECT_EQ(list->GetObjectInfo(3, 1, &first, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_TRUE(first);
  EXPECT_EQ(list->SetObjectInfo(3, 2, true, false, nullptr, 0, 0), S_OK);
  EXPECT_EQ(list->GetPendingObjectCount(), 0);
  EXPECT_EQ(list->GetPendingSubObjectCount(), 0);
  EXPECT_TRUE(sink->events.empty());

  ASSERT_EQ(list->ReleaseReset(), S_OK);
  // The list takes work again, but a sink dropped by the reset hears nothing until it is advised
  // anew.
  EXPECT_EQ(list->AddPrioritizedObject(9, 1, item->Unknown()), S_OK);
  EXPECT_EQ(list->GetCounts(&n, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(n, 2);  // the kept complete one and the new pending one
}

TEST_F(ObjectListTest, SinksAreToldWithoutTheListsLocks) {
  CSink* other = new CSink();
  other->GetNonDelegatingUnknown()->AddRef();
  // SetUp has already advised this sink, so a second time gives S_FALSE.
  EXPECT_EQ(list->Advise(sink), S_FALSE);
  EXPECT_EQ(list->Advise(other), S_OK);
  EXPECT_EQ(list->Advise(nullptr), E_POINTER);
  EXPECT_EQ(list->Unadvise(nullptr), E_POINTER);

  // Another thread can take the reset lock while a sink is told, and a sink may call back.
  bool freeOnOtherThread = false;
  sink->action = [&] {
    // The try is made on another thread because a lock that its owner may take twice would let the
    // telling thread through. If the list still held the lock, TryLock would give false, where a
    // plain wait would hang the join below.
    std::thread t([&] {
      ITimedLockable* lock = list->GetResetLock();
      freeOnOtherThread = lock->TryLock();
      if (freeOnOtherThread) lock->Unlock();
    });
    t.join();
    // This is true whatever the list answers; what counts is that calling back into the list
    // returns.
    EXPECT_TRUE(list->IsFinished(1, 1) || !list->IsFinished(1, 1));
  };
  CItem* item = NewItem(1, 1);
  ASSERT_EQ(list->AddPrioritizedObject(1, 1, item->Unknown()), S_OK);
  EXPECT_TRUE(freeOnOtherThread);
  // Cleared so that the next notification has to set it again.
  freeOnOtherThread = false;
  ASSERT_EQ(list->SetComplete(1, 5), S_OK);
  EXPECT_TRUE(freeOnOtherThread);

  // A sink that unadvises itself while told; the other sink is still told.
  other->action = [&] { list->Unadvise(other); };
  sink->action = nullptr;
  EXPECT_EQ(list->NotifySinks(4, 4), S_OK);
  EXPECT_EQ(other->events, (std::vector<std::wstring>{L"added 1:1", L"finished 1:5 ok",
                                                       L"notify 4:4"}));
  // By now other has left, so this reaches sink alone and other stays at 3 events.
  EXPECT_EQ(list->FireObjectFinished(4, 4, false), S_OK);
  EXPECT_EQ(list->FireObjectFinished(4, -1, false), S_OK);  // nothing for a whole object
  EXPECT_EQ(sink->events.back(), L"finished 4:4 failed");
  EXPECT_EQ(other->events.size(), 3u);
  EXPECT_EQ(other->GetRefCount(), 1);
  other->GetNonDelegatingUnknown()->Release();
}

TEST_F(ObjectListTest, ManyThreads) {
  constexpr int kThreads = 4, kEach = 200;
  std::vector<CItem*> made;
  // The items are all made before the threads start, as NewItem appends to a vector without a
  // lock. Item (t + 1, i) lies at t * kEach + i - 1, so (2, 1) is at 200.
  for (int t = 0; t < kThreads; ++t)
    for (int i = 1; i <= kEach; ++i) made.push_back(NewItem(t + 1, i));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread works on an id of its own, so no two touch the same pair. Even sub-ids succeed
      // and odd ones fail, 100 of each per thread.
      for (int i = 1; i <= kEach; ++i) {
        list->AddPrioritizedObject(t + 1, i, made[t * kEach + i - 1]->Unknown());
        list->ObjectDoneById(t + 1, i, i % 2 == 0);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::int32_t total = 0, complete = 0, failedSubs = 0;
  ASSERT_EQ(list->GetCounts(&total, &complete, nullptr, &failedSubs), S_OK);
  EXPECT_EQ(total, kThreads * kEach);
  EXPECT_EQ(complete, kThreads * kEach / 2);
  EXPECT_EQ(failedSubs, kThreads * kEach / 2);
  // One added and one finished event for each of the 800 items. Their order across threads is not
  // fixed, so only the number is checked.
  EXPECT_EQ(sink->events.size(), 2u * kThreads * kEach);
  for (CItem* item : made) EXPECT_EQ(item->GetRefCount(), 1);
}

TEST(ObjectList, InterfacesAndReleaseOnDestruction) {
  auto* list = new CMasterObjectList();
  IUnknown* unknown = list->GetNonDelegatingUnknown();
  unknown->AddRef();
  void* itf = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IMasterObjectList, &itf), S_OK);
  EXPECT_EQ(itf, static_cast<IMasterObjectList*>(list));
  // A successful query adds a reference. The pointer is untyped, so it has to be cast back to the
  // very interface that was asked for before Release is called on it.
  static_cast<IMasterObjectList*>(itf)->Release();
  ASSERT_EQ(unknown->QueryInterface(IID_IResettable, &itf), S_OK);
  static_cast<IResettable*>(itf)->Release();
  EXPECT_EQ(unknown->QueryInterface(IID_IMasterObjectList, nullptr), E_POINTER);
  EXPECT_EQ(unknown->QueryInterface(IID_IImageIdent, &itf), E_NOINTERFACE);
  // Both routes must give the same lock, or holding it through one would not keep out users of the
  // other.
  EXPECT_EQ(static_cast<IMasterObjectList*>(list)->GetResetLock(), list->CResettable::GetResetLock());
  EXPECT_STREQ(list->GetClassNameW(), L"CMasterObjectList");

  auto* item = new CItem(1, -1);
  item->GetNonDelegatingUnknown()->AddRef();
  ASSERT_EQ(list->AddPrioritizedObject(1, -1, item->GetNonDelegatingUnknown()), S_OK);
  EXPECT_EQ(item->GetRefCount(), 2);
  // The item is still pending here, so it is the list's destruction that must drop the second
  // reference.
  unknown->Release();  // destroys the list
  EXPECT_EQ(item->GetRefCount(), 1);
  item->GetNonDelegatingUnknown()->Release();
}

}  // namespace
