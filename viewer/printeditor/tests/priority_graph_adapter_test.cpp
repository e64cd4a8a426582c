// The priority graph sampled from real image collections of the streaming adapter over a
// master object list: positions, priority keys, properties, flags and loaded images.
#include "viewer/printeditor/priority_graph_adapter.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "tessal/adapter/image_collection.h"

namespace {

// Fills a real image collection, samples it through the graph adapter and compares the samples
// with what the collection itself reports. Placement, property and flags are committed and the
// priorities updated before the sample is taken. The owner is a small stub that remembers
// requested identifiers under a lock and supplies the base priority.
struct Owner : RQS::ICollectionOwner {
  std::mutex lock;
  std::set<tsl::SObjectId> requested;
  // Lookup and insertion share one lock, so two threads cannot both be told that an identifier is
  // new. With add false it only looks.
  bool TestAndAddRequested(const tsl::SObjectId& id, bool add) override {
    std::lock_guard<std::mutex> g(lock);
    if (requested.count(id)) return true;
    if (add) requested.insert(id);
    return false;
  }
  bool IsRequested(const tsl::SObjectId& id) override {
    std::lock_guard<std::mutex> g(lock);
    return requested.count(id) != 0;
  }
  void NoteCollectionHost(std::int32_t, const tsl::SObjectId&) override {}
  std::int32_t GetBasePriority() override { return RQS::kBasePriority; }
};

}  // namespace

TEST(PriorityGraphAdapter, SamplesRealCollections) {
  Owner owner;
  auto* list = new tsl::CMasterObjectList();
  list->NonDelegatingAddRef();
  auto* c = new RQS::CImageCollection(&owner, list, 4, 7, 3);
  c->NonDelegatingAddRef();
  std::vector<tsl::SObjectId> ids{{9, 0}, {9, 1}, {9, 2}};
  // The third image goes to position 3 of 4, which leaves a gap at position 2.
  std::vector<std::int32_t> pos{0, 1, 3};
  c->PlaceImages(ids.data(), pos.data(), 3, true);
  c->SetParameter(L"VDSLOPE", L"0.5");
  c->Commit(RQS::CHANGE_P);
  c->SetStateFlags(EICS_ACTIVE | EICS_VISIBLE);
  c->Commit(RQS::CHANGE_S);
  c->UpdatePriorities(0);
  {
    RQS::IImageCollection* face = c;
    auto adapter = MakeGraphViewerAdapter([face] {
      // Adds a reference for the pointer handed out, apart from the one the test holds.
      face->AddRef();
      return std::vector<RQS::IImageCollection*>{face};
    });
    SPriorityGraphSamples samples;
    auto collections = adapter->GetCollections();
    ASSERT_EQ(collections.size(), 1u);
    SampleImageCollection(*adapter, collections[0], samples);
    ASSERT_EQ(samples.snapshots.size(), 1u);
    const SCollectionSnapshot& s = *samples.snapshots[0];
    ASSERT_EQ(s.priorities.size(), 4u);
    EXPECT_EQ(s.flags, EICS_ACTIVE | EICS_VISIBLE);
    EXPECT_EQ(s.streamId, c->GetCollectionId());
    EXPECT_EQ(s.properties.at(L"VDSLOPE"), L"0.5");
    for (int i = 0; i < 4; ++i) {
      __int128 key = 0;
      // Nothing changes the priorities after sampling, so the key read now must equal the sampled
      // one.
      c->GetPriorityKey(i, &key);
      EXPECT_TRUE(s.priorities[static_cast<std::size_t>(i)] == SLoadPriority::FromInt128(key)) << i;
    }
    // Position 2 holds no image; none of the others has arrived.
    const float present[] = {1, 1, 0, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.present[static_cast<std::size_t>(i)], present[i]) << i;
    for (float f : s.loaded) EXPECT_EQ(f, 0.0f);
  }
  // The collection goes before the list it was built on.
  c->NonDelegatingRelease();
  list->NonDelegatingRelease();
}
