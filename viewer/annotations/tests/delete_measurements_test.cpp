// The delete-all commands: events last to first, only the current page's cells, images
// without records, and a document without views.
#include "viewer/annotations/delete_measurements.h"

#include <gtest/gtest.h>

#include <memory>

#include "viewer/annotations/tests/measurement_support.h"

namespace {

using namespace measure_test;

// Stands in for the document with one record list and one owner per image. Both vectors are sized
// in the constructor and must not grow later, because each owner works on its list in place: the
// tests look for the deletions in lists.
struct FakeDocument : IMeasurementDocument {
  explicit FakeDocument(int images) : lists(images) {
    for (auto& l : lists) owners.push_back(std::make_unique<CGraffityListOwner>(l));
  }
  int GetCellsPerPage() override { return cells; }
  int GetPageIndex() override { return page; }
  int GetImageCount() override { return static_cast<int>(lists.size()); }
  // at() throws past the last image, so a command that asked for cell 9 of a nine-image document
  // would fail the test.
  IGraffityOwner* GetImageOwner(int i) override { return owners.at(i).get(); }
  IMeasurementView* GetFirstView() override { return hasView ? &view : nullptr; }
  void SendUpdate() override { ++updates; }
  void Add(int image, int count) {
    for (int i = 0; i < count; ++i) lists[image].emplace_back();
  }
  std::vector<GraffityList> lists;
  std::vector<std::unique_ptr<CGraffityListOwner>> owners;
  CFakeMeasurementView view;
  int cells = 4, page = 0, updates = 0;
  bool hasView = true;
};

TEST(DeleteMeasurements, PageCellsOnlyLastRecordFirst) {
  EventRecorder recorder;
  FakeDocument doc(9);
  for (int i = 0; i < 9; ++i) doc.Add(i, i == 8 ? 3 : 1);
  // The ids are copied up front because the records are gone once the command has run.
  const std::wstring ids[3] = {doc.lists[8][0].uniqueId, doc.lists[8][1].uniqueId,
                               doc.lists[8][2].uniqueId};
  doc.page = 2;  // a 2 by 2 page: cells 8 to 11, only image 8 exists
  cfc::ref<CDeleteCmd> command(new CDeleteCmd(&doc));
  command->ThreadProc();
  EXPECT_FALSE(command->IsActive());
  ASSERT_EQ(recorder.events.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Removal runs from the back: event 0 carries ids[2], event 2 carries ids[0].
    EXPECT_EQ(recorder.events[i].guid, ids[2 - i]);
    EXPECT_EQ(recorder.events[i].kind, CGraffityChangedEvent::kDeleted);
    EXPECT_EQ(recorder.events[i].flag, 0);
    EXPECT_EQ(recorder.events[i].value, -1);
    EXPECT_EQ(recorder.events[i].owner, doc.owners[8].get());
    EXPECT_EQ(recorder.events[i].sourceView, &doc.view);
  }
  EXPECT_TRUE(doc.lists[8].empty());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(doc.lists[i].size(), 1u);
  EXPECT_EQ(doc.updates, 1);
  // Images without records: no events, the update all the same; without a view nothing.
  recorder.events.clear();
  command->ThreadProc();
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(doc.updates, 2);
  doc.hasView = false;
  // Page 0 covers images 0 to 3, which still hold a record each, so an untouched list here shows
  // that the missing view stopped the command and not an empty page.
  doc.page = 0;
  command->ThreadProc();
  EXPECT_EQ(doc.lists[0].size(), 1u);
  EXPECT_EQ(doc.updates, 2);
}

TEST(DeleteMeasurements, WholeDocumentAndTheViewlessStop) {
  EventRecorder recorder;
  FakeDocument doc(5);
  doc.Add(1, 2);
  doc.Add(3, 1);
  cfc::ref<CDeleteAllCmd> command(new CDeleteAllCmd(&doc));
  EXPECT_EQ(command->GetCommandID(), 65396u);
  command->ThreadProc();
  EXPECT_EQ(recorder.events.size(), 3u);
  // Image 1 gives the first two events and image 3 the third, so images are taken in ascending
  // order.
  EXPECT_EQ(recorder.events[2].owner, doc.owners[3].get());
  EXPECT_EQ(doc.updates, 1);
  // Without views the first removed record stops the command, unannounced.
  recorder.events.clear();
  doc.Add(0, 2);
  doc.Add(2, 1);
  doc.hasView = false;
  command->ThreadProc();
  EXPECT_TRUE(recorder.events.empty());
  // List 0 drops from two records to one: the removal comes before the view is needed. Image 2 is
  // not reached.
  EXPECT_EQ(doc.lists[0].size(), 1u);
  EXPECT_EQ(doc.lists[2].size(), 1u);
  EXPECT_EQ(doc.updates, 1);
}

}  // namespace
