// The image cache: a request of an image already in memory, and the time from asking for a
// 512 KiB image kept in the disk cache to the process step's notification; each beside a plain
// positional read of the same file in the same run.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/base/fileio.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "viewer/cache/file_cache.h"

namespace {

// One file of this size is put through the cache once so that a disk copy exists, and the
// benchmarks then read that copy directly or ask a cache for the image. The reads pair up: with
// the file kept open beside a request for an image in memory, and with an open and close each time
// beside a load from disk. The fixture holding the files and the cache location is shared and
// removed at exit.
constexpr std::size_t kImageBytes = 512 * 1024;

struct SFixture {
  SFixture() {
    dir = plat::TempDir() / ("zor_cache_bench_" + std::to_string(plat::ProcessId()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "src");
    std::vector<std::uint8_t> bytes(kImageBytes);
    // The cast keeps the low byte, so the pattern wraps: i = 20 gives 260, stored as 4.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
    std::FILE* f = std::fopen((dir / "src" / "img").string().c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    location.server = plat::Utf8ToWide((dir / "src").string());
    location.diskCache = true;
    location.diskCacheRoot = plat::Utf8ToWide(dir.string());
    location.diskCacheFolder = L"disk";
    // One run through the cache fills the disk cache.
    CFileCache cache(location, 0);
    SFileRequest r;
    r.name = L"img";
    // The wait ends the first load before the local cache is destroyed at the end of the
    // constructor; the benchmarks then open the disk copy by its path.
    cache.GetFileInfo(r)->WaitForLoad(30000);
    diskFile = dir / "disk" / "img";
  }
  ~SFixture() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  std::filesystem::path diskFile;
  SServerZavazuInfo location;
};

SFixture& Fixture() {
  static SFixture f;
  return f;
}

// With open set, each iteration opens and closes the file itself; otherwise one handle is opened
// before the loop and closed after it, so only the read is timed.
void PlainPread(benchmark::State& state, const std::filesystem::path& file, bool open) {
  std::vector<std::uint8_t> buffer(kImageBytes);
  std::FILE* f = open ? nullptr : std::fopen(file.string().c_str(), "rb");
  for (auto _ : state) {
    if (open) f = std::fopen(file.string().c_str(), "rb");
    std::uint32_t got = 0;
    plat::ReadFileAt(f, 0, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got);
    benchmark::DoNotOptimize(got);
    if (open) std::fclose(f);
  }
  if (!open) std::fclose(f);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}

void BM_PreadOpenFile(benchmark::State& state) { PlainPread(state, Fixture().diskFile, false); }

void BM_CacheHit(benchmark::State& state) {
  CFileCache cache(Fixture().location, 0);
  SFileRequest r;
  r.name = L"img";
  // Waiting here brings the image into memory before timing starts, so the loop repeats a request
  // that is already answered.
  cache.GetFileInfo(r)->WaitForLoad(30000);
  for (auto _ : state) {
    CFileInfo* record = cache.GetFileInfo(r);
    benchmark::DoNotOptimize(record->GetHeaderLayer()->IsProcessedOk());
  }
}

struct SNotified : ILoadNotify {
  // The receiver is declared after the cache in the benchmark and so destroyed before it, which
  // means it unregisters while the cache still exists.
  ~SNotified() override { UnregisterLoadNotify(); }
  void LoadFinished(ILayer*) override {}
  void DataArrived(ILayer*) override {}
  void PreProcessData(ILayer*) override {}
  void ProcessFinished(ILayer*) override {
    // The flag changes under the mutex that the waiting thread holds when it tests it, so a
    // notification can't slip between the test and the wait.
    std::lock_guard<std::mutex> hold(lock);
    done = true;
    wake.notify_one();
  }
  void MetaDataArrived(const void*, std::size_t) override {}
  std::mutex lock;
  std::condition_variable wake;
  bool done = false;
};

void BM_PreadFromDiskCache(benchmark::State& state) { PlainPread(state, Fixture().diskFile, true); }

void BM_DiskCacheLoadToNotify(benchmark::State& state) {
  CFileCache cache(Fixture().location, 0);
  SNotified slice;
  SFileRequest r;
  r.name = L"img";
  r.receiver = &slice;
  for (auto _ : state) {
    {
      std::unique_lock<std::mutex> hold(slice.lock);
      // The flag is reset before the request: left set from the previous iteration it would end
      // the wait at once, and reset later it could wipe out the new notification.
      slice.done = false;
    }
    cache.GetFileInfo(r);
    std::unique_lock<std::mutex> hold(slice.lock);
    // The predicate covers both a notification that came before the wait began and a spurious
    // wake-up.
    slice.wake.wait(hold, [&] { return slice.done; });
    state.PauseTiming();
    // The mutex is released first, so a handler that needs it isn't held up while the cache is
    // cleared. Clearing makes the next request load from disk again, and its time is left out.
    hold.unlock();
    cache.Clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}

}  // namespace

BENCHMARK(BM_PreadOpenFile);
BENCHMARK(BM_CacheHit);
BENCHMARK(BM_PreadFromDiskCache);
// Wall time is measured because this thread mostly sleeps while the load runs elsewhere; the fixed
// count bounds the run.
BENCHMARK(BM_DiskCacheLoadToNotify)->Iterations(60)->UseRealTime();
