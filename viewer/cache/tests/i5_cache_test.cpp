/*
 * Runs the file-system cache against real files in temporary directories. Each test asks for a
 * record, sets its target level, wakes the load thread and waits, then checks the header layer's
 * bytes or error and what the receiver was told. A numbered key turns a request into a byte range
 * of the file. With a root set, names are taken relative to it and may not leave it.
 */
#include "viewer/cache/i5_cache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cache_test_util.h"

using namespace cachetest;

namespace {

// A ceiling for a stuck load, not a delay: the wait ends as soon as the record is done.
constexpr DWORD kWait = 30000;

struct SI5 {
  static SServerZavazuInfo Kind6(const std::wstring& root) {
    SServerZavazuInfo l;
    l.transportKind = 6;
    l.server = root;
    return l;
  }
  explicit SI5(const std::wstring& root = L"") : loc(Kind6(root)) {}
  CFileInfo* Get(const std::wstring& name, int target, CountingReceiver* r = nullptr,
                 bool range = false, int offset = 0, int length = 0) {
    SFileRequest req;
    req.name = name;
    req.receiver = r;
    req.useNumberedKey = range;
    req.keyA = offset;
    req.keyB = length;
    CFileInfo* record = cache.GetFileInfo(req);
    // The target is set before the wake so that the load thread finds the level it has to reach.
    record->SetTargetLevel(target);
    cache.WakeLoadThread(true);
    return record;
  }
  // Declared before the cache, which is initialised from it; members are built in this order.
  SServerZavazuInfo loc;
  CI5Cache cache{loc, 0};
};

TEST(I5Cache, WholeFilesAndByteRanges) {
  const auto dir = MakeTempDir();
  const auto bytes = Pattern(5000, 1);
  WriteBytes(dir / "f.bin", bytes);
  SI5 i5;
  CountingReceiver slice;
  CFileInfo* whole = i5.Get(W(dir / "f.bin"), 4, &slice);
  ASSERT_TRUE(whole->WaitForLoad(kWait));
  EXPECT_EQ(Bytes(whole->GetHeaderLayer()), bytes);
  EXPECT_EQ(whole->GetReachedLevel(), 4);
  EXPECT_EQ(slice.loadFinished, 1);
  EXPECT_EQ(slice.processFinished, 1);

  // Offset 100 and length 300 select bytes 100 to 399. Both numbers belong to the record's key, so
  // the same range gives the same record and the whole file stays a different one.
  CFileInfo* part = i5.Get(W(dir / "f.bin"), 4, nullptr, true, 100, 300);
  ASSERT_TRUE(part->WaitForLoad(kWait));
  EXPECT_EQ(Bytes(part->GetHeaderLayer()),
            std::vector<std::uint8_t>(bytes.begin() + 100, bytes.begin() + 400));
  EXPECT_EQ(i5.Get(W(dir / "f.bin"), 4, nullptr, true, 100, 300), part) << "same numbered key";

  // Only 100 bytes exist from offset 4900 in a file of 5000, yet the layer is sized by the 300
  // asked for and the load does not fail.
  CFileInfo* past = i5.Get(W(dir / "f.bin"), 4, nullptr, true, 4900, 300);
  ASSERT_TRUE(past->WaitForLoad(kWait));
  EXPECT_EQ(past->GetHeaderLayer()->GetSize(), 300u) << "the range's length";
}

TEST(I5Cache, TargetLevelBelowFourLoadsWithoutEndLoad) {
  const auto dir = MakeTempDir();
  WriteBytes(dir / "g", Pattern(800, 2));
  SI5 i5;
  CountingReceiver slice;
  // At target 2 the receiver hears of the data and the processing but not of a finished load,
  // which the target 4 request in the first test does report.
  CFileInfo* record = i5.Get(W(dir / "g"), 2, &slice);
  ASSERT_TRUE(record->WaitForLoad(kWait));
  EXPECT_EQ(record->loadState, 2);
  EXPECT_EQ(record->GetReachedLevel(), 2);
  EXPECT_EQ(slice.loadFinished, 0);
  EXPECT_EQ(slice.dataArrived, 1);
  EXPECT_EQ(slice.processFinished, 1);
  CLayer* layer = record->GetDataLayer(0);
  // Neither question is answered with yes, so the cache has no work left for this layer although
  // it stopped below level 4.
  EXPECT_FALSE(i5.cache.IsReadyToProcess(layer));
  EXPECT_FALSE(i5.cache.NeedsLoading(layer));
  EXPECT_EQ(Bytes(record->GetHeaderLayer()), Pattern(800, 2));
}

TEST(I5Cache, FailuresAndRefusedNames) {
  const auto dir = MakeTempDir();
  SI5 i5;
  CountingReceiver slice;
  CFileInfo* missing = i5.Get(W(dir / "none"), 4, &slice);
  // The wait returns true for a failed load too: it says that loading is over, and the layer's
  // error code tells how it ended.
  ASSERT_TRUE(missing->WaitForLoad(kWait));
  EXPECT_EQ(missing->GetHeaderLayer()->GetErrorCode(), static_cast<int>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(missing->GetHeaderLayer()->GetErrorMessage(), L"CFileException");
  EXPECT_EQ(slice.failedLoads, 3);

  // The file really exists, so the refusals below must come from the name check; a mere miss would
  // give ERROR_FILE_NOT_FOUND.
  WriteBytes(dir / "secret", Pattern(10, 3));
  WriteBytes(dir / "root" / "ok", Pattern(10, 4));
  SI5 rooted(W(dir / "root"));
  CFileInfo* ok = rooted.Get(L"ok", 4);
  ASSERT_TRUE(ok->WaitForLoad(kWait));
  EXPECT_EQ(Bytes(ok->GetHeaderLayer()), Pattern(10, 4));
  // One name climbs out with a backslash, the other is absolute and ignores the root.
  for (const std::wstring& bad : {std::wstring(L"..\\secret"), W(dir / "secret")}) {
    CFileInfo* r = rooted.Get(bad, 4);
    ASSERT_TRUE(r->WaitForLoad(kWait));
    EXPECT_EQ(r->GetHeaderLayer()->GetErrorCode(), static_cast<int>(ERROR_INVALID_NAME));
  }
  // Without a root absolute names are accepted, but a ".." inside one is still refused.
  CFileInfo* climb = i5.Get(W(dir / "root") + L"/../secret", 4);
  ASSERT_TRUE(climb->WaitForLoad(kWait));
  EXPECT_EQ(climb->GetHeaderLayer()->GetErrorCode(), static_cast<int>(ERROR_INVALID_NAME));
}

TEST(I5Cache, ReadOnlyFilesAreRead) {
  const auto dir = MakeTempDir();
  WriteBytes(dir / "ro", Pattern(64, 5));
  // Without write permission an ordinary user can open the file for reading only, so asking for
  // more access would fail the load.
  chmod((dir / "ro").string().c_str(), 0444);
  SI5 i5;
  CFileInfo* record = i5.Get(W(dir / "ro"), 4);
  ASSERT_TRUE(record->WaitForLoad(kWait));
  EXPECT_EQ(Bytes(record->GetHeaderLayer()), Pattern(64, 5));
}

}  // namespace
