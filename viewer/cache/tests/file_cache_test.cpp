/*
 * Runs CFileCache against real files in temporary folders, with its own threads doing the loading.
 * Most tests request a record, wait for its load event, then check the header layer's bytes and
 * error along with what the counting receivers were told. The load event can come before the
 * receivers hear of the process step, so tests with running threads poll for that separately. The
 * later tests cover many views on one shared cache, the inflating stream listener, and clearing
 * while the threads run.
 */
#include "viewer/cache/file_cache.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "cache_test_util.h"
#include "platform/base/clock.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/cache/load_statistics.h"

using namespace cachetest;

namespace {

// An upper bound, so that a load that never ends becomes a failed assertion instead of a hanging
// test.
constexpr DWORD kWait = 30000;

SFileRequest Req(const std::wstring& name, ILoadNotify* receiver = nullptr) {
  SFileRequest r;
  r.name = name;
  r.receiver = receiver;
  return r;
}

TEST(FileCache, LoadsOnItsThreadsAndNotifiesOnce) {
  const auto dir = MakeTempDir();
  const auto bytes = Pattern(70000, 1);
  WriteBytes(dir / "img1", bytes);
  CFileCache cache(LocalLocation(dir), 0);
  CountingReceiver slice;
  CFileInfo* record = cache.GetFileInfo(Req(L"img1", &slice));
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(record->WaitForLoad(kWait));
  CLayer* header = record->GetHeaderLayer();
  EXPECT_TRUE(header->IsProcessedOk());
  EXPECT_EQ(Bytes(header), bytes);
  EXPECT_EQ(slice.loadFinished, 1);
  EXPECT_EQ(slice.preProcess, 1);
  EXPECT_EQ(slice.processFinished, 1);
  EXPECT_EQ(record->GetReachedLevel(), 4);
  int files = 0, complete = 0, started = 0, failed = 0;
  cache.GetStatistics(files, complete, started, failed);
  EXPECT_EQ(files, 1);
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(failed, 0);
  // The statistics belong to the process and other tests add to them, so only a lower bound can be
  // checked.
  EXPECT_GE(GetProcessStatistics().GetCounter(LC_BYTES_LOADED), 70000);
}

TEST(FileCache, SynchronousLoadAndPlaceholder) {
  const auto dir = MakeTempDir();
  WriteBytes(dir / "now", Pattern(1000, 2));
  CFileCache cache(LocalLocation(dir), 0);
  SFileRequest r = Req(L"now");
  // With loadNow the layer is complete when GetFileInfo returns, which is why no wait follows.
  r.loadNow = true;
  CFileInfo* record = cache.GetFileInfo(r);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->GetHeaderLayer()->IsProcessedOk());
  EXPECT_EQ(Bytes(record->GetHeaderLayer()), Pattern(1000, 2));

  SFileRequest p = Req(L"nothing-to-fetch");
  // A placeholder has nothing to fetch: its load event is set from the start, so waiting on it
  // can't block, and its layer never asks for loading.
  p.placeholder = true;
  CFileInfo* placeholder = cache.GetFileInfo(p);
  ASSERT_NE(placeholder, nullptr);
  EXPECT_TRUE(placeholder->IsLoadEventSet());
  EXPECT_FALSE(placeholder->GetDataLayer(0)->NeedsLoading());
}

TEST(FileCache, RecordKeys) {
  const auto dir = MakeTempDir();
  CFileCache cache(LocalLocation(dir), 0);
  SFileRequest r = Req(L"a");
  r.deferLoad = true;
  CFileInfo* first = cache.GetFileInfo(r);
  EXPECT_EQ(cache.GetFileInfo(r), first);
  // Replacing adds a second record under the same name. The old one stays in the list, so the
  // count is 2, but a lookup by name now finds the new one.
  r.replace = true;
  CFileInfo* second = cache.GetFileInfo(r);
  EXPECT_NE(second, first);
  EXPECT_EQ(cache.GetFileCount(), 2);
  EXPECT_EQ(cache.FindFileInfoByName(L"a"), second);

  SFileRequest n = Req(L"name");
  n.deferLoad = true;
  // The two numbers become part of the key: "name" with 1 and 2 is stored as "name_1_2". Changing
  // keyB to 3 therefore makes another record, and setting it back finds the first.
  n.useNumberedKey = true;
  n.keyA = 1;
  n.keyB = 2;
  CFileInfo* a = cache.GetFileInfo(n);
  n.keyB = 3;
  CFileInfo* b = cache.GetFileInfo(n);
  EXPECT_NE(a, b);
  EXPECT_EQ(cache.FindFileInfoByName(L"name_1_2"), a);
  EXPECT_EQ(cache.FindFileInfoByName(L"name_1_3"), b);
  n.keyB = 2;
  EXPECT_EQ(cache.GetFileInfo(n), a) << "a repeated numbered request finds its record";
  // Two records named "a" and two numbered ones; the repeated request added none.
  EXPECT_EQ(cache.GetFileCount(), 4);
  EXPECT_EQ(cache.FindFileInfoByName(nullptr), nullptr);
}

TEST(FileCache, MissingFileGivesUpAfterThreeAttemptsAndWakesWaiters) {
  const auto dir = MakeTempDir();
  CFileCache cache(LocalLocation(dir), 0);
  CountingReceiver slice;
  CFileInfo* record = cache.GetFileInfo(Req(L"absent", &slice));
  bool woken = false;
  // Waits on a second thread, as a viewer would. The join makes it safe to read woken afterwards.
  std::thread waiter([&] { woken = record->WaitForLoad(kWait); });
  waiter.join();
  EXPECT_TRUE(woken);
  CLayer* layer = record->GetDataLayer(0);
  EXPECT_EQ(layer->attempts, 3);
  EXPECT_FALSE(layer->NeedsLoading());
  // Receivers hear of every attempt, so three failures give three calls. The process step is never
  // reported, because there is no data to process.
  EXPECT_EQ(slice.loadFinished, 3);
  EXPECT_EQ(slice.failedLoads, 3);
  EXPECT_EQ(slice.processFinished, 0);
  EXPECT_EQ(record->GetHeaderLayer()->GetErrorCode(), static_cast<int>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(record->GetHeaderLayer()->GetErrorMessage(), L"File CFile::Open");
  int files = 0, complete = 0, started = 0, failed = 0;
  cache.GetStatistics(files, complete, started, failed);
  EXPECT_EQ(failed, 1);
}

// Fails the first attempt of every layer.
class CFlakyCache : public CFileCache {
 public:
  using CFileCache::CFileCache;
  // The cache threads call the virtual LoadFile, so they must stop before this class's part of the
  // object is gone; the base destructor would be too late.
  ~CFlakyCache() override { StopThreads(); }
  void LoadFile(CLayer* layer) override {
    // Only the first attempt of a layer that still wants loading is failed; the retry finds
    // attempts above 0 and goes to the real loader.
    if (layer->attempts == 0 && NeedsLoading(layer)) {
      OnLoadStart(layer);
      // The error is set before EndLoad because receivers read the layer's code in LoadFinished;
      // this is how failedLoads comes to 1.
      layer->SetErrorCode(5);
      layer->SetErrorMessage(L"flaky");
      EndLoad(layer);
      return;
    }
    CFileCache::LoadFile(layer);
  }
};

TEST(FileCache, ReArmedLayerLoadsAgain) {
  const auto dir = MakeTempDir();
  WriteBytes(dir / "f", Pattern(3000, 3));
  CFlakyCache cache(LocalLocation(dir), 0);
  CountingReceiver slice;
  CFileInfo* record = cache.GetFileInfo(Req(L"f", &slice));
  ASSERT_TRUE(record->WaitForLoad(kWait));
  EXPECT_TRUE(record->GetHeaderLayer()->IsProcessedOk());
  // One staged failure and one real load: two attempts and two LoadFinished calls, but only one
  // process step.
  EXPECT_EQ(record->GetDataLayer(0)->attempts, 2);
  EXPECT_EQ(slice.failedLoads, 1);
  EXPECT_EQ(slice.loadFinished, 2);
  EXPECT_EQ(slice.processFinished, 1);
}

TEST(FileCache, NamesLeavingTheRootAreNeverOpened) {
  const auto dir = MakeTempDir();
  WriteBytes(dir / "outside", Pattern(10, 4));
  std::filesystem::create_directories(dir / "root");
  CFileCache cache(LocalLocation(dir / "root"), 0);
  // The first two names point at a file that exists beside the root, and the third is absolute.
  // ERROR_INVALID_NAME, rather than a not-found code, shows that the name itself was refused.
  for (const wchar_t* name : {L"..\\outside", L"../outside", L"/etc/hostname"}) {
    CFileInfo* record = cache.GetFileInfo(Req(name));
    ASSERT_TRUE(record->WaitForLoad(kWait));
    EXPECT_EQ(record->GetHeaderLayer()->GetErrorCode(), static_cast<int>(ERROR_INVALID_NAME));
    EXPECT_EQ(record->GetHeaderLayer()->GetSize(), 0u);
  }
}

TEST(FileCache, GzipFilesAreInflatedAndTakeTheirExtension) {
  const auto dir = MakeTempDir();
  const auto bytes = Pattern(50000, 5);
  WriteBytes(dir / "g", bytes);
  ASSERT_EQ(std::system(("gzip -c '" + (dir / "g").string() + "' > '" + (dir / "g.gz").string() + "'").c_str()), 0);
  SServerZavazuInfo loc = LocalLocation(dir);
  loc.compression = 1;
  CFileCache cache(loc, 0);
  CFileInfo* record = cache.GetFileInfo(Req(L"g"));
  ASSERT_TRUE(record->WaitForLoad(kWait));
  EXPECT_EQ(Bytes(record->GetHeaderLayer()), bytes);

  // A damaged file is a final failure, not a picture.
  WriteBytes(dir / "bad.gz", {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3});
  CFileInfo* bad = cache.GetFileInfo(Req(L"bad"));
  ASSERT_TRUE(bad->WaitForLoad(kWait));
  EXPECT_NE(bad->GetHeaderLayer()->GetErrorCode(), 0);
  EXPECT_FALSE(bad->GetHeaderLayer()->IsProcessedOk());
}

TEST(FileCache, DiskCacheKeepsLayersBetweenRuns) {
  const auto dir = MakeTempDir();
  const auto bytes = Pattern(20000, 6);
  WriteBytes(dir / "src" / "study" / "img", bytes);
  SServerZavazuInfo loc = LocalLocation(dir / "src");
  loc.diskCache = true;
  loc.diskCacheRoot = W(dir / "disk");
  loc.diskCacheFolder = L"site";
  {
    // This cache is destroyed at the end of the block, so the second one below starts with empty
    // memory and can only draw on the disk folder.
    CFileCache cache(loc, 0);
    CFileInfo* record = cache.GetFileInfo(Req(L"study\\img"));
    ASSERT_TRUE(record->WaitForLoad(kWait));
  }
  // Only the last part of the requested name is used on disk: "study\img" is stored as "img", with
  // an ini file beside it.
  EXPECT_TRUE(std::filesystem::exists(dir / "disk" / "site" / "img"));
  EXPECT_TRUE(std::filesystem::exists(dir / "disk" / "site" / "img.ini"));
  // With the source gone, a successful load can only come from the disk cache.
  std::filesystem::remove(dir / "src" / "study" / "img");
  CFileCache again(loc, 0);
  CountingReceiver slice;
  CFileInfo* record = again.GetFileInfo(Req(L"study\\img", &slice));
  ASSERT_TRUE(record->WaitForLoad(kWait));
  EXPECT_EQ(Bytes(record->GetHeaderLayer()), bytes);
  EXPECT_EQ(slice.failedLoads, 0);

  // A name's last part never leaves the disk cache folder.
  CFileInfo* odd = again.GetFileInfo(Req(L"x\\..", nullptr));
  const std::wstring path = odd->GetDataLayer(0)->DiskDataPath();
  // The last part ".." has its dots escaped to "%2E%2E", so it names an entry inside the folder
  // instead of its parent.
  EXPECT_EQ(path, W(dir / "disk") + L"\\site\\%2E%2E");
}

// A view of the stress test: its own receivers, one per image.
struct SView {
  std::vector<std::unique_ptr<CountingReceiver>> slices;
  std::vector<bool> waited;
};

// Serves as the factory's global receiver and so hears of loads from several threads. The lock
// guards the map; processed is atomic because the test polls it without the lock.
struct SLoadCounter : ILoadNotify {
  ~SLoadCounter() override { UnregisterLoadNotify(); }
  void LoadFinished(ILayer* layer) override {
    std::lock_guard<std::mutex> hold(lock);
    ++loads[layer->GetFileInfo()];
  }
  void DataArrived(ILayer*) override {}
  void PreProcessData(ILayer*) override {}
  void ProcessFinished(ILayer*) override { ++processed; }
  void MetaDataArrived(const void*, std::size_t) override {}
  std::mutex lock;
  std::map<CFileInfo*, int> loads;
  std::atomic<int> processed{0};
};

// Eight threads request overlapping images from one shared cache while changing their priorities.
// Afterwards each image must have been loaded exactly once, and no layer may be left waiting or
// taken.
TEST(FileCache, EightViewsTwoThousandImagesWithChangingVisibility) {
  constexpr int kImages = 2000, kViews = 8;
  const auto dir = MakeTempDir();
  for (int i = 0; i < kImages; ++i) {
    WriteBytes(dir / ("i" + std::to_string(i)), Pattern(256 + i % 97, static_cast<unsigned>(i)));
  }
  SServerZavazuInfo loc = LocalLocation(dir);
  loc.pathBase = W(dir);  // a location of this test only
  SLoadCounter counter;
  CCacheFactory* factory = CCacheFactory::GetInstance();
  // The old receiver is kept to be put back at the end, since the counter is a local object of
  // this test.
  ILoadNotify* previous = factory->SetGlobalReceiver(&counter);
  IFileCache* cache = factory->GetCache(loc, true);
  ASSERT_NE(cache, nullptr);
  std::vector<SView> views(kViews);
  std::vector<std::thread> threads;
  for (int v = 0; v < kViews; ++v) {
    threads.emplace_back([&, v] {
      SView& view = views[static_cast<std::size_t>(v)];
      std::mt19937 rng(static_cast<unsigned>(v));
      for (int k = 0; k < kImages; ++k) {
        // View 0 steps by 7, which shares no factor with 2000, so it alone requests every image;
        // the file count below relies on this. View 1 steps by 14 and meets only half the images,
        // each twice.
        const int i = (k * (v + 1) * 7 + v * 13) % kImages;  // each view its own order
        auto slice = std::make_unique<CountingReceiver>();
        CFileInfo* record = cache->GetFileInfo(Req(L"i" + std::to_wstring(i), slice.get()));
        ASSERT_NE(record, nullptr);
        // Read after the receiver was registered. An unprocessed image must still report to it,
        // while a processed one may or may not have done so.
        view.waited.push_back(!record->GetHeaderLayer()->IsProcessedOk());
        SImgVisibilityInfo* vis = record->GetVisibility(v);
        vis->SetDistanceAndBoost(static_cast<int>(rng() % 50), rng() % 1000);
        vis->SetFlags(rng() % 4 == 0, rng() % 2 == 0);
        vis->SetLevel(static_cast<int>(rng() % 16));
        vis->SetWantedLevel(rng() % 3 == 0 ? 4 : 0);
        if (k % 50 == 0) cache->RecalcPriorities(true);
        // Moving the pointer leaves the receiver itself in place, so the address registered with
        // the cache stays valid.
        view.slices.push_back(std::move(slice));
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(cache->GetFileCount(), kImages);
  // 2000 loads by priority: on a loaded machine under the sanitizers the last can come late.
  for (int i = 0; i < kImages; ++i) {
    CFileInfo* record = cache->GetFileInfoAt(i);
    ASSERT_TRUE(record->WaitForLoad(4 * kWait)) << i;
  }
  // The waiters are told after the process step; the last ones may still be on their way, and
  // the process thread releases a layer it has taken only after telling them.
  for (int n = 0; n < 3000 && counter.processed < kImages; ++n) plat::Sleep(1);
  auto anyTaken = [&] {
    for (int i = 0; i < kImages; ++i)
      for (CLayer* l : cache->GetFileInfoAt(i)->CopyDataLayers())
        if (l->takenForProcessing) return true;
    return false;
  };
  for (int n = 0; n < 3000 && anyTaken(); ++n) plat::Sleep(1);
  for (int i = 0; i < kImages; ++i) {
    CFileInfo* record = cache->GetFileInfoAt(i);
    CLayer* header = record->GetHeaderLayer();
    EXPECT_TRUE(header->IsProcessedOk()) << i;
    // The record's place in the list depends on thread timing, so the image number comes from its
    // name: "i123" gives 123 and a size of 256 + 26 = 282.
    const int index = std::stoi(record->GetName().substr(1));
    EXPECT_EQ(header->GetSize(), 256u + index % 97) << i;
    for (CLayer* l : record->CopyDataLayers()) {
      EXPECT_FALSE(l->NeedsLoading());
      EXPECT_FALSE(l->IsReadyToProcess());
      EXPECT_FALSE(l->takenForProcessing);
    }
  }
  EXPECT_EQ(counter.processed, kImages);
  {
    std::lock_guard<std::mutex> hold(counter.lock);
    EXPECT_EQ(counter.loads.size(), static_cast<std::size_t>(kImages));
    // Several views ask for the same image, yet they share one record and one load.
    for (auto& [record, loads] : counter.loads) EXPECT_EQ(loads, 1) << "loaded twice";
  }
  for (SView& view : views) {
    for (std::size_t k = 0; k < view.slices.size(); ++k) {
      const int told = view.slices[k]->processFinished;
      // A receiver registered before processing finished is told exactly once. One that came
      // around the end may have been told or may have missed it, but never twice.
      if (view.waited[k]) {
        EXPECT_EQ(told, 1);
      } else {
        EXPECT_LE(told, 1);
      }
    }
  }
  factory->SetGlobalReceiver(previous);
  delete cache;
  // Deleting a shared cache also takes it off the factory's list.
  EXPECT_EQ(factory->GetCacheCount(), 0);
}

// The inner listener of the zipped-listener tests.
struct SCollect : IFileCache::SAsyncRequestListener {
  // The size is that of the buffer the sender fills; OnData takes over the first count bytes
  // before the buffer is used again.
  explicit SCollect(int size) : SAsyncRequestListener(size) {}
  bool OnData(int count) override {
    got.insert(got.end(), buffer.begin(), buffer.begin() + count);
    return true;
  }
  void OnComplete() override { complete = true; }
  std::vector<std::uint8_t> got;
  bool complete = false;
};

// Plays the network side by filling the listener's own buffer piece by piece. The piece must not
// be larger than that buffer, as the copy doesn't check it.
bool Feed(IFileCache::SAsyncZippedRequestListener& z, const std::vector<std::uint8_t>& bytes,
          std::size_t piece) {
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    std::copy(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n), z.buffer.begin());
    if (!z.OnData(static_cast<int>(n))) return false;
  }
  return true;
}

TEST(FileCache, ZippedListenerPassesThroughOrInflates) {
  const auto plain = Pattern(100000, 7);
  SCollect through(100);
  IFileCache::SAsyncZippedRequestListener pass(&through);
  // Each 256-byte piece is larger than the 100 given to the inner listener, so the data must be
  // split over several OnData calls without loss.
  EXPECT_TRUE(Feed(pass, plain, 256));
  EXPECT_EQ(through.got, plain);

  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::vector<std::uint8_t> packed(size);
  ASSERT_EQ(compress2(packed.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 9), Z_OK);
  // compress2 has replaced the upper bound in size with the length really written; the unused tail
  // must go before the bytes are fed.
  packed.resize(size);
  SCollect inner(1000);
  IFileCache::SAsyncZippedRequestListener zipped(&inner);
  zipped.compressed = true;
  // Pieces of 7 bytes cut the stream at arbitrary places, so the inflater has to keep its state
  // from one call to the next.
  EXPECT_TRUE(Feed(zipped, packed, 7));
  zipped.OnComplete();
  EXPECT_EQ(inner.got, plain);
  EXPECT_TRUE(inner.complete);

  std::vector<std::uint8_t> corrupt = packed;
  // The first two bytes, the zlib header, stay intact, so the failure comes from the compressed
  // data and not from an unrecognised stream.
  for (std::size_t i = 2; i < 40; ++i) corrupt[i] ^= 0x5A;
  SCollect broken(1000);
  IFileCache::SAsyncZippedRequestListener z2(&broken);
  z2.compressed = true;
  EXPECT_FALSE(Feed(z2, corrupt, 64));
  EXPECT_TRUE(broken.failed);
  EXPECT_EQ(broken.errorText, L"input data was corrupted");

  IFileCache::SAsyncZippedRequestListener none(nullptr);
  // Without an inner listener there is nowhere to deliver, and the sender is told to stop.
  EXPECT_FALSE(none.OnData(1));
}

TEST(FileCache, MetadataReachesTheRecordsReceivers) {
  const auto dir = MakeTempDir();
  CFileCache cache(LocalLocation(dir), 0);
  CountingReceiver slice;
  SFileRequest r = Req(L"m", &slice);
  r.deferLoad = true;
  CFileInfo* record = cache.GetFileInfo(r);
  const char meta[] = "meta";
  // The size is passed explicitly as 4, leaving out the literal's closing zero; the receiver's
  // byte count confirms it.
  cache.NotifyMetaData(record->GetDataLayer(0), meta, 4);
  EXPECT_EQ(slice.metaBytes, 4u);
}

}  // namespace

namespace {

// Each round loads the same name again after a clear, so a record or queue entry surviving from
// the round before would show up as a wrong count or a hang.
TEST(FileCache, ClearWhileTheThreadsRun) {
  const auto dir = MakeTempDir();
  WriteBytes(dir / "c", Pattern(4000, 9));
  CFileCache cache(LocalLocation(dir), 0);
  for (int round = 0; round < 20; ++round) {
    CountingReceiver slice;
    CFileInfo* record = cache.GetFileInfo(Req(L"c", &slice));
    ASSERT_TRUE(record->WaitForLoad(kWait)) << round;
    // The load event can be set before the receiver is told of the process step, so this waits for
    // the call itself.
    for (int n = 0; n < 5000 && slice.processFinished == 0; ++n) plat::Sleep(1);
    EXPECT_EQ(slice.processFinished, 1) << round;
    // Half the rounds clear while the threads are still waiting for work.
    if (round % 2) plat::Sleep(static_cast<std::uint32_t>(round * 10));
    // Clears while the round's receiver is still alive; it is only destroyed, and unregistered,
    // when the round ends.
    ASSERT_TRUE(cache.Clear());
    EXPECT_EQ(cache.GetFileCount(), 0);
  }
}

}  // namespace
