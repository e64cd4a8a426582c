// A scratch folder per test and the trace lines written during it, for the tests of the
// mapped files, heaps and mapped memory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/folders.h"
#include "tessal/base/trace.h"
#include "tessal/engine/heap_manager.h"

namespace memtest {

// Collects trace output while installed. Everything is static because the hook is a plain function
// without a context argument, and a mutex guards the lines since any thread may trace.
class TraceLines {
 public:
  static void Install() {
    // Starts empty, so lines from an earlier test are not counted.
    Clear();
    LogOutputHook.store(&Hook);
  }
  static void Remove() { LogOutputHook.store(nullptr); }
  static void Clear() {
    std::lock_guard<std::mutex> g(Lock());
    Lines().clear();
  }
  static std::vector<std::wstring> Copy() {
    std::lock_guard<std::mutex> g(Lock());
    return Lines();
  }
  // Counts lines, not occurrences: a line holding the part twice adds one. It searches a copy, so
  // tracing threads are not held up meanwhile.
  static int Count(const std::wstring& part) {
    int n = 0;
    for (const auto& line : Copy()) n += line.find(part) != std::wstring::npos;
    return n;
  }

 private:
  static void Hook(const wchar_t* text, int) {
    std::lock_guard<std::mutex> g(Lock());
    // A wide string cannot be built from null, so null is kept as an empty line.
    Lines().push_back(text ? text : L"");
  }
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::wstring>& Lines() {
    static std::vector<std::wstring> v;
    return v;
  }
};

class MemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps parallel runs apart, the two names keep tests apart.
    dir_ = plat::TempDir() / ("zor-mem-" + std::to_string(::getpid()) + "-" +
                              info->test_suite_name() + "-" + info->name());
    // An aborted run with the same process id may have left files behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    TslRegisterHeapClasses();
    TraceLines::Install();
  }
  void TearDown() override {
    // The hook goes first, so the clean-up is not recorded.
    TraceLines::Remove();
    std::filesystem::remove_all(dir_);
  }
  std::wstring Path(const std::string& name) const { return (dir_ / name).wstring(); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

  std::filesystem::path dir_;
};

}  // namespace memtest
