/*
 * Exercises the media sample allocator: handing samples out, caching returned ones, and choosing
 * between page-file, mapped-heap and quota-limited heap memory. The fixture makes the allocator
 * through the class table, and each test then calls Initialize with the size and limits it needs.
 * Returning a sample does not use up the caller's reference, so the tests still release every
 * sample they return. Memory totals and instance counts belong to the whole process and are
 * therefore compared with a value read beforehand.
 */
#include "tessal/engine/sample_allocator.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tessal/engine/class_factory.h"
#include "tessal/engine/mapped_memory.h"
#include "tessal/engine/tests/sample_fixture.h"

using memtest::TraceLines;
using sampletest::SampleTest;

namespace {

// An allocator made through the class table, released at the end.
class Allocator : public SampleTest {
 protected:
  // The classes must be registered before TessalCreateInstance can find the allocator by its class
  // id.
  void SetUp() override {
    SampleTest::SetUp();
    tsl::TslRegisterSampleClasses();
    ASSERT_EQ(TessalCreateInstance(CLSID_MediaSampleAllocator, nullptr, 0,
                                   tsl::IID_IMediaSampleAllocator, reinterpret_cast<void**>(&a_)),
              S_OK);
  }
  // The pointer is still null if SetUp failed. The heap sample limits are static, so they go back
  // to 0 here to keep one test's quota out of the next.
  void TearDown() override {
    if (a_) a_->Release();
    tsl::CHeapMediaSample::SetHeapSampleLimits(0, 0);
    SampleTest::TearDown();
  }
  // The cast relies on the class table having made a CMediaSampleAllocator; it would be wrong for
  // another implementation of the interface.
  tsl::CMediaSampleAllocator* Impl() { return static_cast<tsl::CMediaSampleAllocator*>(a_); }
  std::uint32_t Cached() { return Impl()->Cache().Count(); }

  tsl::IMediaSampleAllocator* a_ = nullptr;
};

// A sample of another implementation.
class ForeignSample : public CZorUnknown, public tsl::IMediaSample {
 public:
  // Starts with a reference of its own, which the test gives back through NonDelegatingRelease.
  ForeignSample() : CZorUnknown(L"ForeignSample", nullptr) { NonDelegatingAddRef(); }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT SetUserData(std::uintptr_t) override { return S_OK; }
  std::uintptr_t GetUserData() override { return 0; }
  HRESULT GetPointer(std::uint8_t**) override { return E_FAIL; }
  HRESULT Write(const void*, std::uint32_t, std::uint32_t, std::uint32_t) override { return 0; }
  std::uint32_t GetSize() override { return 0; }
  std::uint32_t GetActualDataLength() override { return 0; }
  HRESULT SetActualDataLength(std::uint32_t) override { return S_OK; }
  void ClearData() override {}
};

TEST_F(Allocator, AllocateLockFillReturn) {
  // After the name come the sample size, the number of samples to make in advance, the heap to
  // fall back on, the page-file cap and the flags.
  ASSERT_EQ(a_->Initialize(L"cache", 8192, 0, nullptr, 0, 0), S_OK);
  EXPECT_EQ(a_->GetSampleSize(), 8192u);
  tsl::IMediaSample* sample = nullptr;
  ASSERT_EQ(a_->GetDefaultSample(&sample), S_OK);
  EXPECT_EQ(sample->GetSize(), 8192u);

  ILockable* lock = nullptr;
  ASSERT_EQ(sample->QueryInterface(IID_ILockable, reinterpret_cast<void**>(&lock)), S_OK);
  lock->Lock();
  std::uint8_t* data = nullptr;
  // The pointer is used only while the lock is held.
  ASSERT_EQ(sample->GetPointer(&data), S_OK);
  std::memset(data, 7, 8192);
  sample->SetActualDataLength(8192);
  lock->Unlock();
  sample->Release();  // the query's reference

  EXPECT_EQ(a_->ReturnSample(sample), S_OK);
  EXPECT_EQ(sample->GetActualDataLength(), 0u);
  EXPECT_EQ(Cached(), 1u);
  tsl::IMediaSample* again = nullptr;
  ASSERT_EQ(a_->GetSample(&again, 100), S_OK);  // a smaller request takes a default sample
  EXPECT_EQ(again, sample);                     // the cached one, memory kept
  EXPECT_EQ(Cached(), 0u);
  // Both pointers name one object but stand for two references, the caller's first one and the one
  // that came out of the cache, so both are released.
  sample->Release();
  again->Release();

  std::uint32_t ms = 99;
  EXPECT_EQ(tsl::CMediaSampleAllocator::GetAverageAllocationTime(&ms), S_OK);
  EXPECT_LT(ms, 60000u);
  EXPECT_EQ(tsl::CMediaSampleAllocator::GetAverageAllocationTime(nullptr), E_POINTER);
}

TEST_F(Allocator, ReusesInReturnOrder) {
  ASSERT_EQ(a_->Initialize(L"cache", 1024, 0, nullptr, 0, 0), S_OK);
  tsl::IMediaSample *first = nullptr, *second = nullptr;
  a_->GetDefaultSample(&first);
  a_->GetDefaultSample(&second);
  a_->ReturnSample(first);
  a_->ReturnSample(second);
  // The cache keeps both objects alive, so their addresses cannot be reused and equal pointers
  // below prove that the same samples came back, first returned first.
  first->Release();
  second->Release();
  tsl::IMediaSample *x = nullptr, *y = nullptr;
  a_->GetDefaultSample(&x);
  a_->GetDefaultSample(&y);
  EXPECT_EQ(x, first);
  EXPECT_EQ(y, second);
  x->Release();
  y->Release();
}

TEST_F(Allocator, ReturnByKind) {
  ASSERT_EQ(a_->Initialize(L"cache", 4096, 0, nullptr, 0, 0), S_OK);
  const std::uint64_t pageFile = CZorMappedMemory::GetTotalAllocated(MAPPED_FILE);
  tsl::IMediaSample* big = nullptr;
  // A request above the configured 4096 bytes gets exactly the size asked for, and the page-file
  // total grows by the same 100000.
  ASSERT_EQ(a_->GetSample(&big, 100000), S_OK);  // larger than the configured size
  EXPECT_EQ(big->GetSize(), 100000u);
  EXPECT_EQ(CZorMappedMemory::GetTotalAllocated(MAPPED_FILE), pageFile + 100000);
  // An oversized sample is not cached. Its memory goes at once, so its size reads 0, while the
  // object itself lives until the caller's release.
  EXPECT_EQ(a_->ReturnSample(big), S_OK);
  EXPECT_EQ(CZorMappedMemory::GetTotalAllocated(MAPPED_FILE), pageFile);  // freed at once
  EXPECT_EQ(big->GetSize(), 0u);
  EXPECT_EQ(Cached(), 0u);
  big->Release();

  ForeignSample* foreign = new ForeignSample;
  EXPECT_EQ(a_->ReturnSample(foreign), E_FAIL);
  foreign->NonDelegatingRelease();
  EXPECT_EQ(a_->ReturnSample(nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(a_->GetDefaultSample(nullptr), E_POINTER);
  EXPECT_EQ(a_->GetSample(nullptr, 1), E_POINTER);
}

TEST_F(Allocator, FullCacheDropsTheSample) {
  // Premake 2 with bit 0: no samples made, the cache limit is 2.
  ASSERT_EQ(a_->Initialize(L"cache", 512, 2, nullptr, 0, 1), S_OK);
  EXPECT_EQ(Cached(), 0u);
  EXPECT_EQ(Impl()->Cache().GetMaxCount(), 2u);
  const std::int64_t live = tsl::CMediaSample::GetInstanceCount();
  tsl::IMediaSample* s[3] = {};
  for (auto*& p : s) ASSERT_EQ(a_->GetDefaultSample(&p), S_OK);
  // A full cache is not an error to the caller: the third return also gives S_OK.
  for (auto* p : s) EXPECT_EQ(a_->ReturnSample(p), S_OK);
  // For the third sample this is the last reference, so it is destroyed here; the cache still
  // holds the other two.
  for (auto* p : s) p->Release();
  EXPECT_EQ(Cached(), 2u);
  EXPECT_EQ(tsl::CMediaSample::GetInstanceCount(), live + 2);  // the third is gone
}

TEST_F(Allocator, InitializeChecksAndPremakes) {
  EXPECT_EQ(Impl()->Cache().GetMaxCount(), 1000u);
  EXPECT_EQ(a_->Initialize(nullptr, 512, 5, nullptr, 0, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(a_->Initialize(L"x", 0, 5, nullptr, 0, 0), ERROR_INVALID_PARAMETER);
  // A refused Initialize changes nothing: the size stays 0 and the limit stays at its initial 1000
  // instead of becoming 5.
  EXPECT_EQ(a_->GetSampleSize(), 0u);
  EXPECT_EQ(Impl()->Cache().GetMaxCount(), 1000u);
  ASSERT_EQ(a_->Initialize(L"x", 512, 0, nullptr, 0, 0), S_OK);
  EXPECT_EQ(Cached(), 0u);
  // Premaking 0 samples leaves the default limit in place, whereas 3 below makes three samples and
  // sets the limit to 3.
  EXPECT_EQ(Impl()->Cache().GetMaxCount(), 1000u);

  // Drops earlier trace output, so that index 0 is the ENTER line of the next call.
  TraceLines::Clear();
  ASSERT_EQ(a_->Initialize(L"x", 1048576, 3, nullptr, 0, 0), S_OK);
  EXPECT_EQ(Cached(), 3u);
  EXPECT_EQ(Impl()->Cache().GetMaxCount(), 3u);
  const auto lines = TraceLines::Copy();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], L"ENTER CMediaSampleAllocator::Initialize()\n");
  // 3 samples of 1048576 bytes are 3 MB.
  EXPECT_EQ(lines[1], L"Creating 3 (3 MB) of media samples...\n");
  EXPECT_EQ(lines[2], L"Media sample allocator items cached: 3\n");
  // Searching backwards from position 0 is a prefix test; the time that follows differs from run
  // to run.
  EXPECT_EQ(lines[3].rfind(L"LEAVE CMediaSampleAllocator::Initialize(): took ", 0), 0u);
}

TEST_F(Allocator, HeapSamplesWithinTheQuota) {
  ASSERT_EQ(a_->Initialize(L"cache", 4096, 0, nullptr, 0, 0), S_OK);
  tsl::IMediaSample* sample = nullptr;
  // S_FALSE means that no heap sample is available, which is not treated as a failure.
  EXPECT_EQ(a_->GetHeapSample(&sample, 100), S_FALSE);  // limits 0 until configured
  // At most 2 samples of up to 16384 bytes: a request for 16385 is refused below, one for 16384 is
  // served.
  tsl::CHeapMediaSample::SetHeapSampleLimits(2, 16384);
  std::uint32_t count = 0, size = 0;
  tsl::CHeapMediaSample::GetHeapSampleLimits(&count, &size);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(size, 16384u);
  EXPECT_EQ(a_->GetHeapSample(&sample, 16385), S_FALSE);
  tsl::IMediaSample *h1 = nullptr, *h2 = nullptr, *h3 = nullptr;
  ASSERT_EQ(a_->GetDefaultSample(&h1), S_OK);  // small enough: a heap sample
  EXPECT_NE(dynamic_cast<tsl::CHeapMediaSample*>(h1), nullptr);
  ASSERT_EQ(a_->GetSample(&h2, 16384), S_OK);
  EXPECT_NE(dynamic_cast<tsl::CHeapMediaSample*>(h2), nullptr);
  // h1 and h2 have used up the count of 2, so this request gets an ordinary sample although 4096
  // bytes would fit the size limit.
  ASSERT_EQ(a_->GetDefaultSample(&h3), S_OK);  // the quota is used up
  EXPECT_NE(dynamic_cast<tsl::CMediaSample*>(h3), nullptr);
  EXPECT_EQ(a_->ReturnSample(h1), S_OK);
  EXPECT_EQ(h1->GetSize(), 0u);  // freed
  for (auto* p : {h1, h2, h3}) p->Release();
}

TEST_F(Allocator, PageFileCapMovesSamplesToTheHeap) {
  // 32 * 65536 bytes are 2 MB, enough for the 65536 and 200000 bytes that end up on the heap.
  MakeHeap(32 * 65536);
  const std::uint64_t pageFile = CZorMappedMemory::GetTotalAllocated(MAPPED_FILE);
  const std::uint64_t heap = CZorMappedMemory::GetTotalAllocated(MAPPED_HEAP);
  // Room in the page file for one sample of 65536 bytes.
  ASSERT_EQ(a_->Initialize(L"cache", 65536, 0, heap_, pageFile + 65536 + 1, 0), S_OK);
  tsl::IMediaSample *a = nullptr, *b = nullptr;
  // The total becomes the starting value plus 65536, one byte below the cap, so the page file
  // still takes it.
  ASSERT_EQ(a_->GetDefaultSample(&a), S_OK);
  EXPECT_EQ(CZorMappedMemory::GetTotalAllocated(MAPPED_FILE), pageFile + 65536);
  // A second sample would bring the page file to 131072 above the start, past the cap, so its
  // memory comes from the heap.
  ASSERT_EQ(a_->GetDefaultSample(&b), S_OK);
  EXPECT_EQ(CZorMappedMemory::GetTotalAllocated(MAPPED_HEAP), heap + 65536);
  tsl::IMediaSample* large = nullptr;
  ASSERT_EQ(a_->GetSample(&large, 200000), S_OK);
  EXPECT_EQ(CZorMappedMemory::GetTotalAllocated(MAPPED_HEAP), heap + 65536 + 200000);
  const std::uint8_t bytes[3] = {9, 8, 7};
  EXPECT_EQ(large->Write(bytes, 3, 0, 200000), S_OK);
  for (auto* p : {a, b, large}) p->Release();
}

// The class table makes a heap sample directly, without an initialised allocator and with the
// limits still at 0.
TEST_F(Allocator, ClassTableMakesHeapSamples) {
  tsl::IMediaSample* sample = nullptr;
  ASSERT_EQ(TessalCreateInstance(CLSID_HeapMediaSample, nullptr, 0, tsl::IID_IMediaSample,
                                 reinterpret_cast<void**>(&sample)),
            S_OK);
  tsl::IResettable* reset = nullptr;
  EXPECT_EQ(sample->QueryInterface(tsl::IID_IResettable, reinterpret_cast<void**>(&reset)), S_OK);
  reset->Release();
  sample->Release();
}

}  // namespace
