// A file-backed heap for the sample tests, and a count of the process's mappings of sample
// memory (from /proc/self/maps).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tessal/engine/mapped_file.h"
#include "tessal/engine/media_sample.h"
#include "tessal/engine/mm_heap.h"
#include "tessal/engine/tests/mem_fixture.h"

namespace sampletest {

// Lines of /proc/self/maps that name `part` (the page-file mappings are "memfd:zor-mapping").
inline int MappingsNamed(const std::string& part) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int n = 0;
  while (std::getline(maps, line)) n += line.find(part) != std::string::npos;
  return n;
}
inline int PageFileMappings() {
  return MappingsNamed("zor-mapping");
}

class SampleTest : public memtest::MemTest {
 protected:
  void TearDown() override {
    if (heap_) heap_->Release();
    if (file_) file_->Release();
    memtest::MemTest::TearDown();
  }
  void MakeHeap(std::uint64_t bytes) {
    file_ = new CMemoryMappedFile;
    file_->AddRef();
    ASSERT_EQ(file_->Open(Path("heap.hep").c_str()), 0);
    ASSERT_EQ(file_->Grow(bytes), 0);
    heap_ = new MMHeap::CMMHeapHandler;
    heap_->AddRef();
    ASSERT_EQ(heap_->Init(file_, 0, 0, false), 1);
  }
  CMemoryMappedFile* file_ = nullptr;
  MMHeap::CMMHeapHandler* heap_ = nullptr;
};

// A sample held by the test through its non-delegating unknown.
struct Held {
  explicit Held(tsl::CMediaSample* s) : s(s) { s->NonDelegatingAddRef(); }
  ~Held() { s->NonDelegatingRelease(); }
  tsl::CMediaSample* operator->() const { return s; }
  tsl::IMediaSample* I() const { return s; }
  tsl::CMediaSample* s;
};

}  // namespace sampletest
