// Helpers of the cache tests: a temporary folder per test, files, and a receiver that counts.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "viewer/cache/file_cache.h"
#include "viewer/cache/load_notify.h"

namespace cachetest {

// Must be called from within a running test, since there is no current test info otherwise.
// Process id, suite and test name keep parallel runs apart, and removing the folder first clears
// what an earlier process with the same id left behind.
inline std::filesystem::path MakeTempDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("zor_cache_") + std::to_string(plat::ProcessId()) + "_" +
                     info->test_suite_name() + "_" + info->name();
  // Parameterised tests have slashes in their names, which would turn the one folder into nested
  // ones.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  std::filesystem::path dir = plat::TempDir() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::wstring W(const std::filesystem::path& p) { return plat::Utf8ToWide(p.string()); }

// A failed ASSERT only leaves this helper, not the calling test, which goes on without the file.
inline void WriteBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::FILE* f = std::fopen(p.string().c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Repeatable content: seed 1 starts 7, 38, 69. It repeats every 256 bytes, and seeds that differ
// by a multiple of 256 give the same bytes.
inline std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 31 + seed * 7) & 0xFF);
  return v;
}

// The bytes of a layer.
inline std::vector<std::uint8_t> Bytes(CLayer* layer) {
  ILayer::CView view(layer);
  const std::uint8_t* d = view.GetData();
  // A layer without data gives an empty vector instead of a copy from null.
  return d ? std::vector<std::uint8_t>(d, d + layer->GetSize()) : std::vector<std::uint8_t>();
}

struct CountingReceiver : ILoadNotify {
  // Unregisters while the object is still complete. Left to the base destructor, a cache thread
  // could call a method whose override is already gone.
  ~CountingReceiver() override { UnregisterLoadNotify(); }
  void LoadFinished(ILayer* layer) override {
    ++loadFinished;
    if (layer->GetErrorCode() != 0) ++failedLoads;
  }
  void DataArrived(ILayer*) override { ++dataArrived; }
  void PreProcessData(ILayer*) override { ++preProcess; }
  void ProcessFinished(ILayer*) override { ++processFinished; }
  void MetaDataArrived(const void*, std::size_t size) override { metaBytes += size; }

  // Atomic because cache threads count while the test thread reads.
  std::atomic<int> loadFinished{0}, failedLoads{0}, dataArrived{0}, preProcess{0},
      processFinished{0};
  std::atomic<std::size_t> metaBytes{0};
};

inline SServerZavazuInfo LocalLocation(const std::filesystem::path& root, int kind = 0) {
  SServerZavazuInfo loc;
  loc.transportKind = kind;
  loc.server = W(root);
  return loc;
}

}  // namespace cachetest
