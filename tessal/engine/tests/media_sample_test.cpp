/*
 * Checks the two kinds of media sample: one whose memory is mapped only while it is locked or
 * being written, and one that keeps an ordinary buffer. The tests lock, write and read back,
 * counting the process's mappings to see when memory enters and leaves the address space. Both
 * kinds share the write rules: a write may overwrite or extend the data but leave no gap, and must
 * stay within a limit that itself fits the capacity. Instance counts and totals must return to
 * their starting values.
 */
#include "tessal/engine/media_sample.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "tessal/engine/mapped_memory.h"
#include "tessal/engine/tests/sample_fixture.h"

using sampletest::Held;
using sampletest::PageFileMappings;
using sampletest::SampleTest;

namespace {

TEST(MediaSample, MappedOnlyWhileLocked) {
  // Other mappings may exist in the process, so every later count is relative to this one.
  const int before = PageFileMappings();
  HRESULT status = E_FAIL;
  Held sample(new tsl::CMediaSample(4096, nullptr, &status));
  ASSERT_EQ(status, S_OK);
  EXPECT_EQ(sample->GetSize(), 4096u);
  EXPECT_EQ(PageFileMappings(), before);  // reserved, not in the address space

  std::uint8_t* data = nullptr;
  EXPECT_EQ(sample->GetPointer(&data), ERROR_INVALID_STATE);
  // The null check comes first: the sample is unlocked here, yet the answer is E_POINTER and not
  // the state error.
  EXPECT_EQ(sample->GetPointer(nullptr), E_POINTER);

  sample->Lock();
  EXPECT_EQ(PageFileMappings(), before + 1);
  ASSERT_EQ(sample->GetPointer(&data), S_OK);
  std::memset(data, 0xAB, 100);
  EXPECT_EQ(sample->SetActualDataLength(100), S_OK);
  // A nested lock keeps the one mapping; the outer unlock ends it.
  ASSERT_TRUE(sample->TryLock(10u));
  EXPECT_EQ(sample->GetMapCount(), 2);
  sample->Unlock();
  EXPECT_EQ(PageFileMappings(), before + 1);
  sample->Unlock();
  EXPECT_EQ(PageFileMappings(), before);
  EXPECT_EQ(sample->GetPointer(&data), ERROR_INVALID_STATE);

  // A write maps for its own duration only, and the data survived the unmapping.
  const std::uint8_t tail[4] = {1, 2, 3, 4};
  // The arguments are count, offset and limit. Offset 100 is exactly the current length, so this
  // appends and the length becomes 104.
  EXPECT_EQ(sample->Write(tail, 4, 100, 4096), S_OK);
  EXPECT_EQ(PageFileMappings(), before);
  EXPECT_EQ(sample->GetActualDataLength(), 104u);
  sample->Lock();
  sample->GetPointer(&data);
  EXPECT_EQ(data[0], 0xAB);
  EXPECT_EQ(data[99], 0xAB);
  EXPECT_EQ(data[103], 4);
  sample->Unlock();
}

TEST(MediaSample, LockedOnOtherThreadRefusesTryLock) {
  HRESULT status = E_FAIL;
  Held sample(new tsl::CMediaSample(64, nullptr, &status));
  sample->Lock();
  bool got = true;
  // The try has to come from another thread, since the owner would be let in again as in the
  // nested lock above. Joining first makes it certain that the result is set before it is read.
  std::thread([&] { got = sample->TryLock(); }).join();
  EXPECT_FALSE(got);
  sample->Unlock();
  std::thread([&] {
    got = sample->TryLock(1000u);
    // Unlocked on the thread that took it, as the lock belongs to that thread.
    if (got) sample->Unlock();
  }).join();
  EXPECT_TRUE(got);
}

// Every case starts from a fresh sample holding 10 bytes. Writing 5 at 10 ends at 15, the new
// length; 5 at 2 ends at 7, inside the data, so the length stays 10; 95 at 10 would end at 105 and
// is refused. A refused write leaves the length alone.
TEST(MediaSample, ChunkWriteRules) {
  // Capacity 100, length 10, limit 100.
  struct Case {
    std::uint32_t count, offset, limit;
    HRESULT result;
    std::uint32_t length;
  } cases[] = {
      {5, 10, 100, S_OK, 15},                      // appends
      {5, 2, 100, S_OK, 10},                       // inside the data: length unchanged
      {1, 11, 100, ERROR_INVALID_PARAMETER, 10},   // past the data
      {95, 10, 100, ERROR_INVALID_PARAMETER, 10},  // beyond the limit
      {5, 10, 101, ERROR_INVALID_PARAMETER, 10},   // limit above the capacity
      {0, 10, 100, S_OK, 10},
  };
  std::uint8_t bytes[100] = {};
  for (const Case& c : cases) {
    HRESULT status = E_FAIL;
    Held sample(new tsl::CMediaSample(100, nullptr, &status));
    ASSERT_EQ(sample->Write(bytes, 10, 0, 100), S_OK);
    EXPECT_EQ(sample->Write(bytes, c.count, c.offset, c.limit), c.result)
        << c.count << "@" << c.offset;
    EXPECT_EQ(sample->GetActualDataLength(), c.length) << c.count << "@" << c.offset;
  }
  HRESULT status = E_FAIL;
  Held sample(new tsl::CMediaSample(100, nullptr, &status));
  EXPECT_EQ(sample->Write(nullptr, 5, 0, 100), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(sample->SetActualDataLength(101), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(sample->SetActualDataLength(50), S_OK);
  EXPECT_EQ(sample->SetActualDataLength(101), ERROR_INVALID_PARAMETER);
  // The refused length of 101 did not disturb the 50 set before it.
  EXPECT_EQ(sample->GetActualDataLength(), 50u);
  sample->ClearData();
  EXPECT_EQ(sample->GetActualDataLength(), 0u);
}

TEST(MediaSample, ConstructionStatusAndCounts) {
  const std::int64_t live = tsl::CMediaSample::GetInstanceCount();
  HRESULT status = S_OK;
  {
    Held empty(new tsl::CMediaSample(0, nullptr, &status));
    // A constructor cannot return a result, so a size of zero is reported through status; the
    // object still exists, counts as an instance and must be released.
    EXPECT_EQ(status, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(tsl::CMediaSample::GetInstanceCount(), live + 1);
    // A sample without memory reserves it on its first write.
    Held later(new tsl::CMediaSample(nullptr));
    EXPECT_EQ(later->GetSize(), 0u);
    const char text[] = "abc";
    // The limit, not the 3 bytes written, decides how much is reserved: the size becomes 256.
    EXPECT_EQ(later->Write(text, 3, 0, 256), S_OK);
    EXPECT_EQ(later->GetSize(), 256u);
    EXPECT_EQ(later->GetActualDataLength(), 3u);
  }
  EXPECT_EQ(tsl::CMediaSample::GetInstanceCount(), live);
}

TEST(MediaSample, InterfacesAndUserData) {
  HRESULT status = E_FAIL;
  Held sample(new tsl::CMediaSample(16, nullptr, &status));
  tsl::IMediaSample* face = nullptr;
  ASSERT_EQ(sample.I()->QueryInterface(tsl::IID_IMediaSample, reinterpret_cast<void**>(&face)),
            S_OK);
  EXPECT_EQ(face, sample.I());
  face->Release();
  ITimedLockable* timed = nullptr;
  ASSERT_EQ(sample.I()->QueryInterface(IID_ITimedLockable, reinterpret_cast<void**>(&timed)), S_OK);
  ASSERT_TRUE(timed->TryLock(0u));  // the sample's own lock: GetPointer works now
  std::uint8_t* data = nullptr;
  EXPECT_EQ(sample->GetPointer(&data), S_OK);
  timed->Unlock();
  // It was added through the other interface but counts on the same object, so it can be released
  // here.
  sample.I()->Release();  // the reference the query added
  EXPECT_EQ(sample.I()->QueryInterface(tsl::IID_IMediaSample, nullptr), E_POINTER);

  EXPECT_EQ(sample->SetUserData(0x1234), S_OK);
  EXPECT_EQ(sample->GetUserData(), 0x1234u);
}

TEST_F(SampleTest, HeapBackedSampleLivesInTheHeapFile) {
  MakeHeap(16 * 65536);
  const std::uint64_t heapBytes = CZorMappedMemory::GetTotalAllocated(MAPPED_HEAP);
  HRESULT status = E_FAIL;
  {
    Held sample(new tsl::CMediaSample(70000, heap_, &status));
    ASSERT_EQ(status, S_OK);
    // The total rises by the exact size, although 70000 bytes do not fit in one step of 65536.
    EXPECT_EQ(CZorMappedMemory::GetTotalAllocated(MAPPED_HEAP), heapBytes + 70000);
    // Taken after construction, so any mappings the heap itself has on the file are already in the
    // number.
    const int before = sampletest::MappingsNamed("heap.hep");
    std::uint8_t bytes[300];
    // The values wrap at 256, so byte 256 is 0 again.
    for (int i = 0; i < 300; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(sample->Write(bytes, 300, 0, 70000), S_OK);
    sample->Lock();
    EXPECT_EQ(sampletest::MappingsNamed("heap.hep"), before + 1);
    std::uint8_t* data = nullptr;
    ASSERT_EQ(sample->GetPointer(&data), S_OK);
    EXPECT_EQ(std::memcmp(data, bytes, 300), 0);
    sample->Unlock();
    EXPECT_EQ(sampletest::MappingsNamed("heap.hep"), before);
  }
  EXPECT_EQ(CZorMappedMemory::GetTotalAllocated(MAPPED_HEAP), heapBytes);
}

TEST(HeapMediaSample, BufferRules) {
  tsl::CHeapMediaSample* sample = new tsl::CHeapMediaSample;
  // No Held here, so the test takes the first reference itself and gives it back at the end.
  sample->NonDelegatingAddRef();
  tsl::IMediaSample* s = sample;
  std::uint8_t* data = nullptr;
  EXPECT_EQ(s->GetPointer(&data), ERROR_INVALID_STATE);
  // Even a length of zero is refused while there is no buffer.
  EXPECT_EQ(s->SetActualDataLength(0), ERROR_INVALID_PARAMETER);  // no buffer
  const char text[] = "0123456789";
  EXPECT_EQ(s->Write(nullptr, 1, 0, 10), ERROR_INVALID_PARAMETER);
  // Zero bytes are an error for this kind, whereas the mapped sample accepts them.
  EXPECT_EQ(s->Write(text, 0, 0, 10), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(s->Write(text, 1, 0, 0), ERROR_INVALID_PARAMETER);
  // Refused on two grounds: 5 + 6 = 11 is over the limit of 10, and offset 5 lies past the data of
  // an empty sample.
  EXPECT_EQ(s->Write(text, 6, 5, 10), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(s->Write(text, 4, 0, 32), S_OK);  // allocates the limit
  EXPECT_EQ(s->GetSize(), 32u);
  EXPECT_EQ(s->GetActualDataLength(), 4u);
  EXPECT_EQ(s->Write(text, 2, 4, 64), ERROR_INVALID_PARAMETER);  // limit above the size
  EXPECT_EQ(s->Write(text, 2, 5, 32), ERROR_INVALID_PARAMETER);  // past the data
  // Offset 4 equals the length, so the 6 bytes continue the data and bring it to 10.
  EXPECT_EQ(s->Write(text + 4, 6, 4, 32), S_OK);
  EXPECT_EQ(s->GetActualDataLength(), 10u);
  ASSERT_EQ(s->GetPointer(&data), S_OK);
  EXPECT_EQ(std::memcmp(data, text, 10), 0);
  // An existing buffer is never replaced; ClearData has to drop it first.
  EXPECT_EQ(sample->Allocate(8), ERROR_INVALID_STATE);
  EXPECT_EQ(s->SetUserData(5), S_OK);
  // The call above reports success, but this kind does not keep the value.
  EXPECT_EQ(s->GetUserData(), 0u);

  // Its lock is its reset lock.
  sample->Lock();
  bool got = true;
  std::thread([&] { got = sample->TryLockNow(); }).join();
  EXPECT_FALSE(got);
  sample->Unlock();
  EXPECT_TRUE(sample->TryLockFor(10));
  sample->Unlock();

  // Clearing frees the buffer as well, so the size drops to zero, not just the length.
  s->ClearData();
  EXPECT_EQ(s->GetSize(), 0u);
  EXPECT_EQ(sample->Allocate(0), ERROR_INVALID_PARAMETER);
  // Absolute, unlike the other counts: it holds only if no other heap sample is alive in the
  // process.
  EXPECT_EQ(tsl::CHeapMediaSample::GetHeapSampleCount(), 1);
  sample->NonDelegatingRelease();
  EXPECT_EQ(tsl::CHeapMediaSample::GetHeapSampleCount(), 0);
}

}  // namespace
