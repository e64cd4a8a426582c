/*
 * Checks the bookkeeping of a file record and its layers without a cache behind them: the tests
 * set visibility or layer fields directly, ask for a recalculation or write some bytes, and
 * compare what comes out. Priorities are worked out on request from the visibility records, and a
 * dirty mark tells whether that is due. Layers keep separate counts of size, loaded and processed
 * bytes. Auxiliary, converted and colour layers appear when first asked for and are then reused.
 */
#include "viewer/cache/file_info.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cache_test_util.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"

using namespace cachetest;

namespace {

// A record without a cache, with one data layer of the given state.
struct SRecord {
  // layer() is used without a null check, so InitAndLoad runs here, before a test can reach data
  // layer 0.
  SRecord() : info(nullptr, L"n", L"p", 3) { info.InitAndLoad(); }
  CLayer* layer() { return info.GetDataLayer(0); }
  CFileInfo info;
};

TEST(FileInfo, VisibilityChangesMarkDirtyOnlyWhenAValueChanges) {
  SRecord r;
  // Clears the dirty mark first; otherwise the checks below could not tell whether a setter raised
  // it.
  r.info.RecalcPriority();
  ASSERT_FALSE(r.info.ArePrioritiesDirty());
  SImgVisibilityInfo* v = r.info.GetVisibility(1);
  EXPECT_EQ(r.info.GetVisibility(1), v);
  // These calls pass the values a new visibility record already holds, so none of them may raise
  // the mark.
  v->SetDistanceAndBoost(0, 0);
  v->SetLevel(0);
  v->SetFlags(false, false);
  v->SetWantedLevel(0);
  EXPECT_FALSE(r.info.ArePrioritiesDirty());
  v->SetLevel(2);
  EXPECT_TRUE(r.info.ArePrioritiesDirty());
  // Asking for key 2 creates its record, so the first removal finds it and the second finds
  // nothing.
  r.info.GetVisibility(2)->SetWantedLevel(3);
  EXPECT_EQ(r.info.GetWantedLevel(), 3);
  EXPECT_TRUE(r.info.RemoveVisibility(2));
  EXPECT_FALSE(r.info.RemoveVisibility(2));
}

TEST(FileInfo, PrioritiesFromVisibility) {
  SRecord r;
  SImgVisibilityInfo* a = r.info.GetVisibility(1);
  SImgVisibilityInfo* b = r.info.GetVisibility(2);
  a->SetDistanceAndBoost(7, 5);
  b->SetDistanceAndBoost(4, 9);
  b->SetLevel(1);  // the last record's level; its distance is not of level 0
  b->SetWantedLevel(4);
  // Merges both records: the level is b's, 9 is the higher boost, and 7 is the distance of a, the
  // one record at level 0.
  r.info.RecalcPriority();
  // (1 + 1) * 1000000 + 9 + 7 * 10
  EXPECT_EQ(r.layer()->GetLoadPriority(), 2000079u);
  // low bit set, first pass: (100 + 1) * 100000 + 1000 + 100
  EXPECT_EQ(r.layer()->GetProcessPriority(), 10101100);
  // Level 8 gives (8 + 1) * 1000000 + 79; the boost and distance parts stay as they were.
  b->SetFlags(true, false);  // on screen counts as level 8
  r.info.RecalcPriority();
  EXPECT_EQ(r.layer()->GetLoadPriority(), 9000079u);
  EXPECT_EQ(r.layer()->GetProcessPriority(), 20000000);
  EXPECT_TRUE(r.info.seenOnScreen);

  SetLoadAndQuitMode(true);
  // The mode is set outside the record, so the record is marked dirty by hand to have its priority
  // worked out anew.
  r.info.MarkPrioritiesDirty();
  r.info.RecalcPriority();
  SetLoadAndQuitMode(false);
  EXPECT_EQ(r.layer()->GetLoadPriority(), 3u);
}

TEST(FileInfo, ProgressiveReadiness) {
  SRecord r;
  CLayer* l = r.layer();
  l->progressive = true;
  l->size = 100000;
  l->lowestSize = 1000;
  l->processed = 10000;
  l->processedTick = plat::TickCount64();
  l->loaded = 14000;  // 40 % more
  EXPECT_FALSE(l->IsReadyToProcess());
  l->loaded = 11000;  // 10 % more
  // Moving the tick back replaces waiting: 400 ms are past the 300 ms step but not the 5000 ms
  // one, so 10 % growth is still too little.
  l->processedTick = plat::TickCount64() - 400;
  EXPECT_FALSE(l->IsReadyToProcess());
  l->loaded = 16000;
  EXPECT_TRUE(l->IsReadyToProcess()) << "40 % more after 300 ms";
  l->loaded = 11500;
  l->processedTick = plat::TickCount64() - 6000;
  EXPECT_TRUE(l->IsReadyToProcess()) << "10 % more after 5000 ms";
  l->loaded = 500;
  // With nothing processed yet there is no growth to measure, and the lowest size of 1000 decides.
  l->processed = 0;
  EXPECT_FALSE(l->IsReadyToProcess()) << "below the lowest size";
}

TEST(FileInfo, WriteDataKeepsToItsRange) {
  SRecord r;
  CLayer* l = r.layer();
  const auto bytes = Pattern(100, 1);
  EXPECT_TRUE(l->WriteData(bytes.data(), 40, 0, 100));
  EXPECT_EQ(l->GetSize(), 100u);
  EXPECT_EQ(l->GetLoaded(), 40u);
  EXPECT_TRUE(l->WriteData(bytes.data(), 10, 20, 100)) << "rewriting below loaded";
  EXPECT_EQ(l->GetLoaded(), 40u);
  // Loaded bytes form one unbroken run from 0. A block at 50 would leave 40 to 50 unfilled, so it
  // is refused and the layer takes an error; a failed layer then counts as loaded, not as waiting.
  EXPECT_FALSE(l->WriteData(bytes.data(), 10, 50, 100));
  EXPECT_EQ(l->GetErrorCode(), -1);
  EXPECT_EQ(l->GetErrorMessage(), L"Error reading file. Offset:50, Total:100. Size:100, Loaded:40\n");
  EXPECT_TRUE(l->IsLoaded());
  EXPECT_FALSE(l->IsWaitingToLoad());

  SRecord q;
  CLayer* m = q.layer();
  EXPECT_FALSE(m->WriteData(bytes.data(), 60, 0, 50)) << "past the total";
  EXPECT_TRUE(q.layer() != nullptr);
  SRecord s;
  EXPECT_TRUE(s.layer()->PutData(bytes.data(), 100, 0, 100, true, true));
  EXPECT_EQ(Bytes(s.layer()), bytes);
  EXPECT_TRUE(s.layer()->IsProcessedOk());
  EXPECT_EQ(s.layer()->GetProcessed(), 100u);
}

TEST(FileInfo, LayerMemoryKinds) {
  for (int mode : {MEMORY_HEAP, MEMORY_PAGING, MEMORY_TEMP_FILE}) {
    CLayer layer(nullptr, 1, 0, mode, false);
    // The seed differs per mode, so each memory kind is checked against bytes of its own.
    const auto bytes = Pattern(200000, static_cast<unsigned>(mode));
    ASSERT_TRUE(layer.WriteData(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0,
                                static_cast<std::uint32_t>(bytes.size())));
    EXPECT_EQ(Bytes(&layer), bytes) << mode;
    ASSERT_TRUE(layer.Resize(300000));  // grows, keeping the bytes
    // The layer is now 300000 bytes long but only the first 200000 have known content, so the copy
    // is cut before comparing.
    std::vector<std::uint8_t> head = Bytes(&layer);
    head.resize(bytes.size());
    EXPECT_EQ(head, bytes) << mode;
    EXPECT_FALSE(layer.Resize(0));
  }
  CTempFileMappedMemory memory(L"study\\..\\..\\evil", 2);
  ASSERT_TRUE(memory.Resize(4096, false));
  const std::wstring name = memory.GetFileName();
  // The marker has 18 characters and 19 also skips the one after it; the rest must be a single
  // file name although the given name climbs with "..".
  const std::wstring file = name.substr(name.find(L"ViewerMappedMemory") + 19);
  EXPECT_EQ(file.find_first_of(L"\\/"), std::wstring::npos) << "one file name";
  EXPECT_NE(name.find(L"ViewerMappedMemory"), std::wstring::npos);
  EXPECT_FALSE(plat::PathExists(name)) << "deleted while open";
}

TEST(FileInfo, AuxiliaryAndExtraLayers) {
  SRecord r;
  EXPECT_TRUE(r.info.EnsureAuxiliary(0, 64));  // created
  EXPECT_TRUE(r.info.EnsureAuxiliary(0, 64));
  // A size other than the existing one is refused and also drops the layer, which is why the next
  // call finds none.
  EXPECT_FALSE(r.info.EnsureAuxiliary(0, 65));
  EXPECT_EQ(r.info.GetAuxiliary(0), nullptr);
  CLayer* aux = r.info.GetAuxiliary(32);
  ASSERT_NE(aux, nullptr);
  EXPECT_EQ(r.info.GetAuxiliary(32), aux);
  // Size 0 asks for whatever layer exists and creates none.
  EXPECT_EQ(r.info.GetAuxiliary(0), aux);
  const auto bytes = Pattern(10, 2);
  EXPECT_EQ(r.info.AddExtraLayer(bytes.data(), 10), 0u);
  EXPECT_EQ(Bytes(r.info.GetExtraLayer(0)), bytes);
  r.info.ClearExtraLayers();
  EXPECT_EQ(r.info.GetExtraLayerCount(), 0u);
}

TEST(FileInfo, ConvertedAndColourLayers) {
  SRecord r;
  EXPECT_FALSE(r.info.HasConvertedLayer());
  EXPECT_EQ(r.info.GetConvertedLayer(), r.info.GetHeaderLayer());  // none yet: the header
  // A refused size must not leave an empty layer behind, or the header would no longer be handed
  // out as the fallback.
  EXPECT_FALSE(r.info.ProvideConvertedLayer(0));
  EXPECT_FALSE(r.info.HasConvertedLayer());
  ASSERT_TRUE(r.info.ProvideConvertedLayer(48));
  CLayer* converted = r.info.GetConvertedLayer();
  ASSERT_NE(converted, r.info.GetHeaderLayer());
  EXPECT_EQ(converted->GetSize(), 48u);
  // Resizing keeps the object, so a pointer taken earlier still names the converted layer.
  ASSERT_TRUE(r.info.ProvideConvertedLayer(96));  // the same layer, resized
  EXPECT_EQ(r.info.GetConvertedLayer(), converted);
  EXPECT_EQ(converted->GetSize(), 96u);
  const auto bytes = Pattern(96, 5);
  {
    // The view gives the layer's own memory, not a copy, and it is closed at the end of this block
    // before the bytes are read back.
    ILayer::CView view(converted);
    ASSERT_NE(view.GetData(), nullptr);
    std::copy(bytes.begin(), bytes.end(), view.GetData());
  }
  EXPECT_EQ(Bytes(converted), bytes);

  EXPECT_EQ(r.info.GetColorLayer(), nullptr);
  CLayer* colour = r.info.ProvideColorLayer(30);
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->GetSize(), 30u);
  EXPECT_EQ(r.info.ProvideColorLayer(60), colour);
  EXPECT_EQ(colour->GetSize(), 60u);
  EXPECT_EQ(r.info.GetColorLayer(), colour);
  EXPECT_NE(r.info.GetConvertedLayerLock(), r.info.GetColorLayerLock());
}

}  // namespace
