/*
 * Tests CMappedMemory, a block of bytes kept either on the heap or in a mapping, whose copies
 * share one counted storage, and CMappedMemoryView, through which the bytes are reached. The count
 * is looked up by storage address, so it can be asked for even after the blocks have let go. The
 * sharing and allocation tests run once for each kind of storage; the rest cover the transfer
 * flag, empty blocks and appending to files.
 */
#include "viewer/core/mapped_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/base/folders.h"
#include "platform/base/procinfo.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"

namespace {

namespace fs = std::filesystem;

// Gives either kind of storage as one pointer type, so that the tests can compare it and use it as
// the key for SharedReferenceCount.
const void* Storage(const CMappedMemory& block) {
  return block.IsHeap() ? static_cast<const void*>(block.GetHeapBuffer())
                        : static_cast<const void*>(block.GetMapping());
}

// The parameter is the heap flag handed to CopyFrom and Allocate: true for heap, false for a
// mapping.
class MappedMemoryKinds : public ::testing::TestWithParam<bool> {};

TEST_P(MappedMemoryKinds, CopiesShareStorageUntilTheLastFree) {
  const bool heap = GetParam();
  const std::uint32_t handlesBefore = plat::ProcessHandleCount();
  auto* first = new CMappedMemory;
  ASSERT_TRUE(first->CopyFrom(5, "hello", heap));
  const void* storage = Storage(*first);
  ASSERT_NE(nullptr, storage);
  EXPECT_EQ(1, CMappedMemory::SharedReferenceCount(storage));

  // Copy construction raises the count from 1 to 2, and assignment to an empty block raises it to
  // 3.
  CMappedMemory second(*first);
  CMappedMemory third;
  third = second;
  EXPECT_EQ(3, CMappedMemory::SharedReferenceCount(storage));
  EXPECT_EQ(storage, Storage(third));

  delete first;  // frees its reference only
  EXPECT_EQ(2, CMappedMemory::SharedReferenceCount(storage));
  {
    // The views sit in inner scopes so that they are gone before the blocks they look at are
    // freed.
    CMappedMemoryView view(second);
    ASSERT_NE(nullptr, view.GetData());
    EXPECT_EQ(0, std::memcmp(view.GetData(), "hello", 5));
    std::memcpy(view.GetData(), "J", 1);
  }
  {
    CMappedMemoryView view(third);
    EXPECT_EQ('J', view.GetData()[0]);  // the same storage
  }
  second.Free();
  EXPECT_EQ(0u, second.GetSize());
  EXPECT_EQ(1, CMappedMemory::SharedReferenceCount(storage));
  third.Free();
  EXPECT_EQ(0, CMappedMemory::SharedReferenceCount(storage));
  // A mapping costs handles, so a leaked one would show up here. A count of 0 at the start is
  // taken as not available and skips the check.
  if (!heap && handlesBefore) {
    EXPECT_EQ(handlesBefore, plat::ProcessHandleCount());
  }
}

TEST_P(MappedMemoryKinds, AllocateKeepsStorageOfTheSameSizeAndReplacesOtherSizes) {
  const bool heap = GetParam();
  CMappedMemory block;
  EXPECT_FALSE(block.Allocate(0, heap));
  EXPECT_EQ(0u, block.GetSize());
  ASSERT_TRUE(block.CopyFrom(4, "abcd", heap));
  const void* storage = Storage(block);
  // Same size and same kind keep both storage and content, so Allocate can't be relied on to clear
  // a block.
  ASSERT_TRUE(block.Allocate(4, heap));
  EXPECT_EQ(storage, Storage(block));
  {
    CMappedMemoryView view(block);
    EXPECT_EQ(0, std::memcmp(view.GetData(), "abcd", 4));
  }
  // A different size gives new storage, filled with zeros; the old abcd is not carried over.
  ASSERT_TRUE(block.Allocate(16, heap));
  EXPECT_EQ(16u, block.GetSize());
  {
    CMappedMemoryView view(block);
    ASSERT_EQ(16u, view.GetSize());
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(0, view.GetData()[i]);
  }
  // The other kind replaces the storage.
  ASSERT_TRUE(block.Allocate(16, !heap));
  EXPECT_EQ(!heap, block.IsHeap());
  EXPECT_EQ(0, CMappedMemory::SharedReferenceCount(storage));
  // A null source is refused even though the size is valid.
  EXPECT_FALSE(block.CopyFrom(4, nullptr, heap));
}

INSTANTIATE_TEST_SUITE_P(HeapAndMapping, MappedMemoryKinds, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Heap" : "Mapping"; });

// Copying moves the flag from the source to the copy, by constructor and by assignment alike:
// after a to b to c, c holds it. Allocate sets it again on a, which had lost it.
TEST(MappedMemoryTest, TransferFlagFollowsTheNewestCopy) {
  CMappedMemory a;
  EXPECT_TRUE(a.GetTransfer());
  CMappedMemory b(a);
  EXPECT_FALSE(a.GetTransfer());
  EXPECT_TRUE(b.GetTransfer());
  CMappedMemory c;
  c = b;
  EXPECT_FALSE(b.GetTransfer());
  EXPECT_TRUE(c.GetTransfer());
  ASSERT_TRUE(a.Allocate(8, true));
  EXPECT_TRUE(a.GetTransfer());
}

TEST(MappedMemoryTest, EmptyBlockHasNoData) {
  CMappedMemory block;
  // A view on a block without storage is allowed, so callers have to check GetData for null.
  CMappedMemoryView view(block);
  EXPECT_EQ(nullptr, view.GetData());
  EXPECT_EQ(0u, view.GetSize());
}

class AppendToFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = plat::TempDir() / ("zor-mapped-" + std::to_string(plat::ProcessId()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::wstring W(const fs::path& p) { return plat::Utf8ToWide(p.string()); }
  fs::path dir_;
};

TEST_F(AppendToFileTest, AppendsTheBytesOfEitherKind) {
  const fs::path file = dir_ / "out.bin";
  CMappedMemory heap, mapping;
  ASSERT_TRUE(heap.CopyFrom(3, "abc", true));
  ASSERT_TRUE(mapping.CopyFrom(2, "de", false));
  // Alternating the two blocks shows that each call adds at the current end of the file: abc, then
  // de, then abc again.
  EXPECT_TRUE(heap.AppendToFile(W(file)));
  EXPECT_TRUE(mapping.AppendToFile(W(file)));
  EXPECT_TRUE(heap.AppendToFile(W(file)));
  std::ifstream in(file, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("abcdeabc", content);
}

// The thrown text is the name of the C function that failed. A missing parent folder and a path
// that is itself a folder both fail on opening.
TEST_F(AppendToFileTest, ErrorsAreThrownAsWideTexts) {
  CMappedMemory block;
  ASSERT_TRUE(block.CopyFrom(3, "abc", true));
  struct Case {
    std::wstring path;
    const wchar_t* error;
  } cases[] = {
      {W(dir_ / "missing" / "out.bin"), L"fopen"},
      {W(dir_), L"fopen"},
  };
  for (const Case& c : cases) {
    try {
      block.AppendToFile(c.path);
      ADD_FAILURE() << "no exception for " << plat::WideToUtf8(c.path);
    } catch (const std::wstring& e) {
      EXPECT_EQ(c.error, e);
    }
  }
  // This Linux device opens normally but refuses written data as if the disk were full, which gets
  // past fopen to the write error. Systems without it skip the step.
  if (fs::exists("/dev/full")) {
    try {
      block.AppendToFile(L"/dev/full");
      ADD_FAILURE() << "no exception for a full device";
    } catch (const std::wstring& e) {
      EXPECT_EQ(L"fwrite", e);
    }
  }
}

}  // namespace
