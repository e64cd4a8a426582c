// The streaming cache against a double of the viewer adapter: deliveries fill the records'
// header layers and notify the receivers once; failures wake the waiters with their error;
// paired images wait for their main image.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "cache_test_util.h"
#include "platform/base/clock.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/cache/streaming_cache.h"
#include "viewer/cache/tests/adapter_double.h"
#include "tessal/engine/class_factory.h"

using namespace cachetest;

namespace {

// The viewer adapter double: names map to ids, fetches are recorded, deliveries are made by
// the test through the registered callback.
class CAdapterDouble : public CAdapterFaceDouble {
 public:
  CAdapterDouble() : CAdapterFaceDouble(L"CAdapterDouble") {}
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (out && iid == RQS::IID_IViewerAdapter)
      return ZorGetInterface(static_cast<RQS::IViewerAdapter*>(this), out);
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  // The pointer is stored without taking a reference, so the cache has to set it back to null
  // before it goes.
  HRESULT SetCallback(RQS::IViewerAdapterCallbackInterface* c) override {
    std::lock_guard<std::mutex> hold(lock);
    callback = c;
    ++callbackSets;
    return S_OK;
  }
  void SetUserValue2(std::int32_t s) override { collection = s; }
  tsl::SObjectId RegisterToken(const wchar_t* name) override {
    std::lock_guard<std::mutex> hold(lock);
    // An unlisted name gives the invalid id and not an error, so a test enters its names before
    // requesting them.
    auto it = ids.find(name ? name : L"");
    return tsl::SObjectId::FromValue(it == ids.end() ? INVALID_IMAGE_ID : it->second);
  }
  HRESULT ReportObject(const tsl::SObjectId& id) override {
    std::lock_guard<std::mutex> hold(lock);
    // Only notes the id. No data follow by themselves; the test chooses when to deliver.
    fetched.push_back(id.Value());
    return S_OK;
  }

  // Delivers on a thread of the "adapter".
  HRESULT Deliver(const SImageDelivery& d, const std::vector<std::uint8_t>& data) {
    HRESULT hr = E_FAIL;
    // The thread is joined at once, so the callback has finished and hr is set when this returns.
    // The lock is not held meanwhile, which leaves the cache free to call back into the adapter.
    std::thread([&] { hr = callback->OnImageData(&d, data.data()); }).join();
    return hr;
  }

  std::mutex lock;
  std::map<std::wstring, std::uint64_t> ids;
  std::vector<std::uint64_t> fetched;
  RQS::IViewerAdapterCallbackInterface* callback = nullptr;
  int callbackSets = 0;
  std::int32_t collection = 0;
};

CAdapterDouble* g_adapter = nullptr;

IZorNonDelegatingUnknown* CreateAdapter(IUnknown*, HRESULT* result) {
  if (result) *result = S_OK;
  g_adapter = new CAdapterDouble();
  return g_adapter;
}

CAdapterDouble& Adapter() {
  // The static makes the registration happen once. It has to come before the first
  // GetViewerAdapter call, because that call creates the adapter through CreateAdapter, which also
  // fills g_adapter.
  static bool registered = TessalRegisterClass(CLSID_ViewerAdapter, &CreateAdapter);
  EXPECT_TRUE(registered);
  if (!g_adapter) {
    RQS::IViewerAdapter* a = GetViewerAdapter();  // the process-wide adapter is the double
    // Gives back this reference only. g_adapter is used long after, so the tests depend on the
    // process-wide adapter staying alive.
    if (a) a->Release();
  }
  return *g_adapter;
}

// A receiver that also remembers the threads of its process notifications.
struct Receiver : CountingReceiver {
  void ProcessFinished(ILayer* layer) override {
    {
      // Thread and error are stored before the base class counts the notice, so a test that has
      // seen the count can rely on both. The lock is released before the base call.
      std::lock_guard<std::mutex> hold(lock);
      threads.insert(std::this_thread::get_id());
      lastError = layer->GetErrorCode();
    }
    CountingReceiver::ProcessFinished(layer);
  }
  std::mutex lock;
  std::set<std::thread::id> threads;
  int lastError = 0;
};

// size is the length of this one block, while received and total count the whole image. levelIndex
// starts at 0, and the defaults describe an image with a single level. Kind and flags keep their
// defaults unless the test changes them.
SImageDelivery Block(std::uint64_t id, std::size_t size, std::uint64_t received, std::uint64_t total,
                     int level = 0, int levels = 1) {
  SImageDelivery d;
  d.imageId = id;
  d.size = static_cast<std::int32_t>(size);
  d.received = received;
  d.total = total;
  d.levelIndex = static_cast<std::uint8_t>(level);
  d.levelCount = static_cast<std::uint8_t>(levels);
  return d;
}

SServerZavazuInfo StreamingLocation() {
  SServerZavazuInfo loc;
  loc.transportKind = TRANSPORT_TESSAL;
  loc.memoryMode = 0;
  return loc;
}

CFileInfo* Request(CTessalCache& cache, const wchar_t* name, ILoadNotify* receiver,
                   const wchar_t* paired = L"") {
  // The paired name belongs to the main image's request; the paired image itself is requested
  // without one.
  SFileRequest r;
  r.name = name;
  r.pairedName = paired;
  r.receiver = receiver;
  return cache.GetFileInfo(r);
}

bool WaitFor(const std::atomic<int>& value, int wanted) {
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it is
  // 0x20, or 32 ms. The value is read once more after the time is up.
  for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 10000; plat::Sleep(1))
    if (value >= wanted) return true;
  return value >= wanted;
}

}  // namespace

TEST(StreamingCache, DeliveredImagesFillTheRecordAndNotifyOnce) {
  CAdapterDouble& adapter = Adapter();
  // The id has bits in both 32-bit halves, so cutting it to 32 bits anywhere on the way would
  // show.
  adapter.ids[L"study/img1"] = 0x0000000500000011ull;
  SetStreamingCollectionSetting(3);
  // Held by pointer so that the cache can be destroyed in the middle of the test, while the
  // adapter lives on.
  auto cache = std::make_unique<CTessalCache>(StreamingLocation(), 0);
  Receiver r;
  CFileInfo* record = Request(*cache, L"study/img1", &r);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(adapter.callback, static_cast<RQS::IViewerAdapterCallbackInterface*>(cache.get()));
  EXPECT_EQ(adapter.collection, 3);
  EXPECT_EQ(CTessalCache::ImageIdOf(record), 0x0000000500000011ull);
  // The same receiver is passed a second time, yet it gets one notice per delivery later, and the
  // adapter sees one fetch.
  EXPECT_EQ(Request(*cache, L"study/img1", &r), record) << "the same record, fetched once";
  ASSERT_EQ(adapter.fetched, std::vector<std::uint64_t>{0x0000000500000011ull});
  EXPECT_EQ(cache->GetFileInfoById(0x0000000500000011ull), record);

  // The callback part answers its own interface and IUnknown only.
  void* out = nullptr;
  EXPECT_EQ(adapter.callback->QueryInterface(RQS::IID_IViewerAdapterCallbackInterface, &out), S_OK);
  EXPECT_EQ(out, adapter.callback);
  EXPECT_EQ(adapter.callback->QueryInterface(IID_IUnknown, &out), S_OK);
  // A refused interface must also clear the output pointer, which still holds the one from the
  // call before.
  EXPECT_EQ(adapter.callback->QueryInterface(RQS::IID_IViewerAdapter, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  const auto pixels = Pattern(4096, 1);
  EXPECT_EQ(adapter.Deliver(Block(0x0000000500000011ull, 4096, 4096, 4096), pixels), 0);
  CLayer* header = record->GetHeaderLayer();
  EXPECT_TRUE(Bytes(header) == pixels);
  EXPECT_EQ(header->GetLoaded(), 4096u);
  EXPECT_TRUE(header->IsProcessedOk());
  EXPECT_EQ(record->GetReachedLevel(), 4);
  // A wait of 0 only asks: the delivery has already completed the record.
  EXPECT_TRUE(record->WaitForLoad(0));
  EXPECT_EQ(r.processFinished, 1);
  EXPECT_EQ(r.preProcess, 1);

  const std::vector<std::uint8_t> meta = {1, 2, 3};
  SImageDelivery m = Block(0x0000000500000011ull, 3, 0, 0);
  // Metadata go straight to the receiver; they leave the processing count alone.
  m.kind = DELIVERY_METADATA;
  EXPECT_EQ(adapter.Deliver(m, meta), 0);
  EXPECT_EQ(r.metaBytes, 3u);
  EXPECT_EQ(r.processFinished, 1) << "metadata are no image delivery";

  // An id without a record is refused, and so is a missing delivery header.
  EXPECT_EQ(adapter.Deliver(Block(99, 10, 10, 10), Pattern(10, 2)), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(adapter.callback->OnImageData(nullptr, pixels.data()), E_POINTER);
  int files = 0, complete = 0, started = 0, failed = 0;
  EXPECT_TRUE(cache->GetStatistics(files, complete, started, failed));
  EXPECT_EQ(files, 1);
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(failed, 0);

  cache.reset();
  EXPECT_EQ(adapter.callback, nullptr) << "the cache leaves the adapter when it goes";
  // The setting is global, so it is put back for the tests that follow.
  SetStreamingCollectionSetting(0);
}

TEST(StreamingCache, QualityLevelsSetTheLoadedCountAndTheLevel) {
  CAdapterDouble& adapter = Adapter();
  adapter.ids[L"prog"] = 0x21;
  CTessalCache cache(StreamingLocation(), 0);
  Receiver r;
  CFileInfo* record = Request(cache, L"prog", &r);
  ASSERT_NE(record, nullptr);
  struct Case {
    std::uint64_t received;
    int level;
    std::uint32_t loaded;
    int reached;
  };
  // Three levels of a 3000-byte image.
  const Case cases[] = {{900, 0, 300, 1}, {1800, 1, 1200, 1}, {2000, 2, 2000, 3}, {3000, 2, 3000, 4}};
  int n = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(adapter.Deliver(Block(0x21, 1000, c.received, 3000, c.level, 3), Pattern(1000, 3)), 0);
    EXPECT_EQ(record->GetHeaderLayer()->GetLoaded(), c.loaded) << c.received;
    EXPECT_EQ(record->GetReachedLevel(), c.reached) << c.received;
    // Waiters are let through only at level 4, although the receiver is told of each level before
    // it.
    EXPECT_EQ(record->WaitForLoad(0), c.reached == 4) << c.received;
    EXPECT_EQ(r.processFinished, ++n) << "each delivered level is told once";
  }
  // The loaded count refers to the whole image of 3000 bytes, so it can exceed the layer's size
  // and must not be taken as the number of bytes stored there.
  EXPECT_EQ(record->GetHeaderLayer()->GetSize(), 1000u) << "sized by the first block, never written past";
}

TEST(StreamingCache, AFailedDeliveryWakesTheWaitersWithItsError) {
  CAdapterDouble& adapter = Adapter();
  struct Case {
    const wchar_t* name;
    std::vector<std::uint8_t> block;
    std::int32_t flags;
    int code;
    const wchar_t* message;
  };
  // An error block is a 32-bit code, lowest byte first, followed by the text: 9D 19 09 10 reads as
  // 0x1009199D. Five bytes are too few unless the flag is 1. A code of 0 is replaced by E_FAIL so
  // that the failure still shows, while its text is kept.
  const Case cases[] = {
      {L"e1", {0x9D, 0x19, 0x09, 0x10, 'n', 'o', 't', ' ', 'f', 'o', 'u', 'n', 'd'}, 0, 0x1009199D, L"not found"},
      {L"e2", {0x05, 0, 0, 0, 'x'}, 0, E_FAIL, L"Unspecified Error"},  // too short to read
      {L"e3", {0x05, 0, 0, 0, 'x'}, 1, 5, L"x"},                      // short, but allowed
      {L"e4", {0, 0, 0, 0, 'z', 'e', 'r', 'o'}, 0, E_FAIL, L"zero"},
  };
  CTessalCache cache(StreamingLocation(), 0);
  std::uint64_t id = 0x100;
  for (const Case& c : cases) {
    adapter.ids[c.name] = ++id;
    Receiver r;
    CFileInfo* record = Request(cache, c.name, &r);
    ASSERT_NE(record, nullptr);
    std::atomic<bool> woken{false};
    // The waiter may begin before or after the delivery; the wait must return true in both cases.
    std::thread waiter([&] { woken = record->WaitForLoad(10000); });
    SImageDelivery d = Block(id, c.block.size(), 0, 0);
    d.kind = DELIVERY_ERROR;
    d.flags = c.flags;
    EXPECT_EQ(adapter.Deliver(d, c.block), 0);
    waiter.join();
    EXPECT_TRUE(woken) << c.name;
    CLayer* header = record->GetHeaderLayer();
    EXPECT_EQ(header->GetErrorCode(), c.code) << c.name;
    EXPECT_EQ(header->GetErrorMessage(), c.message) << c.name;
    // The error is set on the data layer as well as on the header, so it can be read from either.
    EXPECT_EQ(record->GetDataLayer(0)->GetErrorCode(), c.code) << c.name;
    EXPECT_EQ(adapter.Deliver(d, c.block), 0);  // told again: no second notice
    EXPECT_EQ(r.processFinished, 1) << c.name;
    EXPECT_EQ(r.lastError, c.code) << c.name;
  }
  int files = 0, complete = 0, started = 0, failed = 0;
  cache.GetStatistics(files, complete, started, failed);
  // Counts failed records, not deliveries: each of the four was told of its error twice.
  EXPECT_EQ(failed, 4);
}

TEST(StreamingCache, APairedImageWaitsForItsMainImage) {
  CAdapterDouble& adapter = Adapter();
  adapter.ids[L"main"] = 0x301;
  adapter.ids[L"overlay"] = 0x302;
  CTessalCache cache(StreamingLocation(), 0);
  Receiver mainReceiver, pairedReceiver;
  // The second name ties overlay to this record, so its id must be known to the adapter by now.
  CFileInfo* main = Request(cache, L"main", &mainReceiver, L"overlay");
  CFileInfo* paired = Request(cache, L"overlay", &pairedReceiver);
  ASSERT_NE(main, nullptr);
  ASSERT_NE(paired, nullptr);
  EXPECT_EQ(CTessalCache::PairedIdOf(main), 0x302u);

  EXPECT_EQ(adapter.Deliver(Block(0x302, 100, 100, 100), Pattern(100, 4)), 0);
  EXPECT_TRUE(Bytes(paired->GetHeaderLayer()) == Pattern(100, 4)) << "filled at once";
  // Gives a notice sent too early the time to arrive; without the pause the check could pass by
  // luck.
  plat::Sleep(20);
  EXPECT_EQ(pairedReceiver.processFinished, 0) << "held back until the main image is delivered";

  EXPECT_EQ(adapter.Deliver(Block(0x301, 200, 200, 200), Pattern(200, 5)), 0);
  EXPECT_EQ(mainReceiver.processFinished, 1);
  // The main image is told within its own delivery, but the held notice comes from another thread
  // and has to be awaited.
  ASSERT_TRUE(WaitFor(pairedReceiver.processFinished, 1));
  {
    std::lock_guard<std::mutex> hold(pairedReceiver.lock);
    EXPECT_EQ(pairedReceiver.threads.count(std::this_thread::get_id()), 0u) << "on the queue's thread";
  }
  // A later delivery of the paired image goes straight through.
  EXPECT_EQ(adapter.Deliver(Block(0x302, 100, 100, 100), Pattern(100, 4)), 0);
  // Draining the queue first makes the count final, so no polling is needed here.
  cache.WaitUntilEmpty();
  EXPECT_EQ(pairedReceiver.processFinished, 2);
}

TEST(StreamingCache, TheFactoryMakesItForTheStreamingKinds) {
  InstallTessalCacheCreator();
  for (const int kind : {TRANSPORT_TESSAL, TRANSPORT_TESSAL_IIS}) {
    SServerZavazuInfo loc = StreamingLocation();
    loc.transportKind = kind;
    // The kind is part of the server name, which gives each round its own location.
    loc.server = L"streaming" + std::to_wstring(kind);
    IFileCache* cache = CCacheFactory::GetInstance()->GetCache(loc, true);
    // The cast gives null for a cache of another class, so this checks the type as well as the
    // creation.
    ASSERT_NE(dynamic_cast<CTessalCache*>(cache), nullptr) << kind;
    EXPECT_EQ(CCacheFactory::GetInstance()->GetCache(loc, true), cache) << "shared by equal locations";
    std::vector<std::uint8_t> reply;
    EXPECT_FALSE(cache->Request(L"x", reply)) << "no request cache was given";
  }
  // The creator table is shared by the whole process, so both entries are removed again.
  SetCacheCreator(TRANSPORT_TESSAL, nullptr);
  SetCacheCreator(TRANSPORT_TESSAL_IIS, nullptr);
}
