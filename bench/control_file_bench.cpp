// Parse and save of a 2 MB control file of 5,000 sections through the viewer's loader, beside
// a plain split of the same text into lines; a cached control-file load that hits the cache
// beside a local-file load of the same file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "viewer/model/cached_control_file_loader.h"
#include "viewer/model/config_file_loader.h"

namespace {

// 5,000 sections of 20 entries: about 2 MB.
const std::wstring& Text() {
  // Built on the first call and shared afterwards; both users call it before their timed loop, so
  // the building is not measured. Section names run from [IMAGE#1#1] for s = 0 to [IMAGE#50#100]
  // for s = 4999 without a repeat, and the values count from 0 to 99999.
  static const std::wstring text = [] {
    std::wstring t;
    for (int s = 0; s < 5000; ++s) {
      t += L"[IMAGE#" + std::to_wstring(s / 100 + 1) + L"#" + std::to_wstring(s % 100 + 1) + L"]\n";
      for (int k = 0; k < 20; ++k)
        t += L"Key" + std::to_wstring(k) + L"=value " + std::to_wstring(s * 20 + k) + L"\n";
    }
    return t;
  }();
  return text;
}

void BM_LineSplit(benchmark::State& state) {
  const std::wstring& text = Text();
  for (auto _ : state) {
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    // The text ends in a newline, so after the last line start equals the size and no empty line
    // is added: 5000 * 21 = 105000 lines. The npos check covers a text without a final newline.
    while (start < text.size()) {
      std::size_t end = text.find(L'\n', start);
      if (end == std::wstring::npos) end = text.size();
      lines.emplace_back(text, start, end - start);
      start = end + 1;
    }
    benchmark::DoNotOptimize(lines.data());
  }
  // Counts wchar_t storage, not characters; BM_ParseAndSave uses the same formula, so the two
  // rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size() * sizeof(wchar_t)));
}
BENCHMARK(BM_LineSplit)->Unit(benchmark::kMillisecond);

void BM_ParseAndSave(benchmark::State& state) {
  const std::wstring& text = Text();
  for (auto _ : state) {
    // The loader and the output are new in each iteration, so no pass builds on the sections of an
    // earlier one, and their construction and destruction are timed too.
    CConfigFileLoader loader;
    loader.LoadControlMessage(text, false);
    CControlMemFile out;
    loader.Save(&out, true);
    benchmark::DoNotOptimize(out.Bytes().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size() * sizeof(wchar_t)));
}
BENCHMARK(BM_ParseAndSave)->Unit(benchmark::kMillisecond);

// A small layout file: the cache's copy beside a read of the file.
std::wstring SmallFile() {
  // The process id in the name keeps benches that run at the same time apart. The stream is closed
  // as the lambda returns, so the 20 sections are written out before a caller gets the path.
  static const std::wstring path = [] {
    const std::filesystem::path p =
        plat::TempDir() / ("zor_cfl_bench_" + std::to_string(plat::ProcessId()) + ".lay");
    std::ofstream out(p);
    for (int s = 0; s < 20; ++s) {
      out << "[Screen#" << s << "]\n";
      for (int k = 0; k < 10; ++k) out << "Key" << k << "=" << k << "\n";
    }
    return p.wstring();
  }();
  return path;
}

void BM_LocalFileLoad(benchmark::State& state) {
  const std::wstring path = SmallFile();
  for (auto _ : state) {
    CConfigFileLoader loader;
    benchmark::DoNotOptimize(loader.LoadControlFile(path, false, false));
  }
}
BENCHMARK(BM_LocalFileLoad)->Unit(benchmark::kMicrosecond);

void BM_CachedHit(benchmark::State& state) {
  SServerZavazuInfo info;
  info.transportKind = TRANSPORT_HTTPS;
  info.server = L"bench";
  info.resourceType = 6;
  // Filled ahead of the timed loop: a plain loader reads the file, and copies of its sections go
  // into the seed, which then stores them in the cache.
  CCachedControlFileLoader seed(info);
  CConfigFileLoader local;
  local.LoadControlFile(SmallFile(), false, false);
  for (int i = 0; i < local.GetSectionCount(); ++i)
    seed.InternalAddSection(local.CBasicConfigFileLoader::GetSection(i)->Copy());
  const std::wstring request = L"ResourceType=lay\nAction=LoadByName\nResourceName=bench.lay\n\n";
  // The key comes from the same info and request text that the timed loads use; a change to one
  // side only could turn the hit into a miss.
  seed.PutInCache(seed.MakeKey(request));
  for (auto _ : state) {
    // A new loader has no sections of its own yet, so the load cannot be answered from an earlier
    // iteration's object.
    CCachedControlFileLoader loader(info);
    benchmark::DoNotOptimize(loader.LoadControlFile(request, false, false));
  }
}
BENCHMARK(BM_CachedHit)->Unit(benchmark::kMicrosecond);

}  // namespace
