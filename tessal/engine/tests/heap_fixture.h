// A heap over a new memory-mapped file in the test's scratch folder, released after the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "tessal/engine/mapped_file.h"
#include "tessal/engine/mm_heap.h"
#include "tessal/engine/tests/mem_fixture.h"

namespace memtest {

class HeapTest : public MemTest {
 protected:
  void TearDown() override {
    if (heap_) heap_->Release();
    if (file_) file_->Release();
    MemTest::TearDown();
  }
  // A heap over a new file "heap.hep" of `bytes` bytes.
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

}  // namespace memtest
