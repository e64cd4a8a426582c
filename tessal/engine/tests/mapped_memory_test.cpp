/*
 * Checks memory blocks and the views that give access to their bytes. A block is reserved in a
 * heap file, in a file of its own, in the page file or in plain memory, and a view made from it
 * supplies the pointer. Blocks are normally mapped only while a view exists, so the tests follow
 * IsMapped and the static totals as views come and go. Those totals are shared by the whole
 * process and are compared with a reading taken earlier. Data is verified by reading the backing
 * file separately.
 */
#include "tessal/engine/mapped_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/base/debug.h"
#include "platform/ipc/locked_file.h"
#include "tessal/engine/mapped_file.h"
#include "tessal/engine/mm_heap.h"
#include "tessal/engine/tests/heap_fixture.h"

namespace fs = std::filesystem;
using memtest::TraceLines;

namespace {

// Heap blocks are rounded up to this many bytes, and a view can only start at a multiple of it.
constexpr std::uint64_t G = 65536;

// Holds a reference for the scope.
template <class T>
struct Ref {
  // A new object starts with a count of zero, so this AddRef is its first reference and the
  // matching Release destroys it if nobody else holds one.
  explicit Ref(T* p) : p(p) { p->AddRef(); }
  ~Ref() { p->Release(); }
  T* operator->() const { return p; }
  T* p;
};

class MappedMemory : public memtest::HeapTest {
 protected:
  // Returns at most n bytes. A shorter file gives a shorter string: asking for 100 bytes of an
  // 11-byte file yields 11, so a comparison also proves that nothing follows.
  std::string FileBytes(const std::string& name, std::uint64_t offset, std::size_t n) {
    std::ifstream in(dir_ / name, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
  }
};

TEST_F(MappedMemory, HeapBlockRoundsToTheGranularity) {
  MakeHeap(16 * G);
  const std::uint64_t before = CZorMappedMemory::GetTotalAllocated(MAPPED_HEAP);
  Ref<CZorMappedMemory> block(new CZorMappedMemory(heap_, false));
  EXPECT_FALSE(block->Allocate(0, false));
  ASSERT_TRUE(block->Allocate(1, false));
  EXPECT_TRUE(block->IsReserved());
  EXPECT_EQ(block->Size(), 1u);
  // The first block starts one granularity into the file, while highWater starts from zero: a
  // request for 1 byte moves it to 65536, yet the block's size and the total count just the 1
  // byte.
  EXPECT_EQ(block->GetOffset(), G);
  EXPECT_EQ(heap_->GetHeader().highWater, G);  // one granularity taken in the heap
  EXPECT_EQ(CZorMappedMemory::GetTotalAllocated(MAPPED_HEAP), before + 1);
  EXPECT_FALSE(block->IsMapped());  // on demand: no view yet

  // Allocating the same size again keeps the block.
  ASSERT_TRUE(block->Allocate(1, false));
  EXPECT_EQ(heap_->GetHeader().highWater, G);
  EXPECT_EQ(CZorMappedMemory::GetTotalAllocated(MAPPED_HEAP), before + 1);

  block->Deallocate();
  EXPECT_FALSE(block->IsReserved());
  EXPECT_EQ(CZorMappedMemory::GetTotalAllocated(MAPPED_HEAP), before);
  EXPECT_NE(heap_->GetHeader().freeHead, 0u);  // the heap block was freed
}

TEST_F(MappedMemory, ViewsShareTheOnDemandMapping) {
  MakeHeap(16 * G);
  Ref<CZorMappedMemory> block(new CZorMappedMemory(heap_, false));
  ASSERT_TRUE(block->Allocate(2 * G, false));
  const std::uint64_t mapped = CZorMappedMemoryView::GetTotalMappedIn(MAPPED_HEAP);

  // Plain pointers instead of Ref, because the test has to release the two views one at a time and
  // look at the mapping in between.
  auto* first = new CZorMappedMemoryView(block.p);
  first->AddRef();
  ASSERT_NE(first->GetData(), nullptr);
  EXPECT_TRUE(block->IsMapped());
  std::memcpy(first->GetData(), "through the first view", 22);
  auto* second = new CZorMappedMemoryView(block.p);
  second->AddRef();
  ASSERT_NE(second->GetData(), nullptr);
  EXPECT_EQ(std::memcmp(second->GetData(), "through the first view", 22), 0);
  EXPECT_EQ(second->GetSize(), 2 * G);
  // Both views count in full although they share one mapping: 2 views of 2 * G make 4 * G.
  EXPECT_EQ(CZorMappedMemoryView::GetTotalMappedIn(MAPPED_HEAP), mapped + 4 * G);
  EXPECT_EQ(CZorMappedMemoryView::GetTotalMappedIn(MAPPED_ALL),
            CZorMappedMemoryView::GetTotalMappedIn(MAPPED_MEMORY) +
                CZorMappedMemoryView::GetTotalMappedIn(MAPPED_FILE) +
                CZorMappedMemoryView::GetTotalMappedIn(MAPPED_HEAP));

  // The mapping belongs to the views together and ends with the last of them, not with the one
  // that caused it.
  first->Release();
  EXPECT_TRUE(block->IsMapped());
  second->Release();
  EXPECT_FALSE(block->IsMapped());
  EXPECT_EQ(CZorMappedMemoryView::GetTotalMappedIn(MAPPED_HEAP), mapped);

  // The bytes live in the heap file at the block's offset.
  EXPECT_EQ(FileBytes("heap.hep", block->GetOffset(), 22), "through the first view");
}

TEST_F(MappedMemory, PersistentBlocksKeepTheirMapping) {
  MakeHeap(16 * G);
  Ref<CZorMappedMemory> block(new CZorMappedMemory(heap_, true));
  ASSERT_TRUE(block->Allocate(G + 5, false));
  // A persistent block is mapped by Allocate itself, before there is a view, and only Deallocate
  // ends that.
  EXPECT_TRUE(block->IsMapped());
  {
    Ref<CZorMappedMemoryView> view(new CZorMappedMemoryView(block.p));
    ASSERT_NE(view->GetData(), nullptr);
  }
  EXPECT_TRUE(block->IsMapped());
  block->Deallocate();
  EXPECT_FALSE(block->IsMapped());
}

TEST_F(MappedMemory, BlocksOverTheFourGiBMark) {
  // Four blocks of 1 GiB fill the first 4 GiB, so the next one starts at 65536 + 4294967296 =
  // 4295032832. Cut to 32 bits that offset would be 65536, the start of the first block, and the
  // text below would land in the wrong place.
  MakeHeap(4ull << 30);
  std::vector<CZorMappedMemory*> fill;
  for (int i = 0; i < 4; ++i) {
    fill.push_back(new CZorMappedMemory(heap_, false));
    fill.back()->AddRef();
    ASSERT_TRUE(fill.back()->Allocate(1u << 30, false));
  }
  Ref<CZorMappedMemory> high(new CZorMappedMemory(heap_, false));
  ASSERT_TRUE(high->Allocate(100, false));
  EXPECT_EQ(high->GetOffset(), G + (4ull << 30));
  // The file must reach to the end of the rounded block, not just to the 100 bytes asked for, or
  // the view would run past it.
  EXPECT_LE(high->GetOffset() + G, file_->GetSize());
  {
    Ref<CZorMappedMemoryView> view(new CZorMappedMemoryView(high.p));
    ASSERT_NE(view->GetData(), nullptr);
    std::memcpy(view->GetData(), "above four GiB", 14);
  }
  EXPECT_EQ(FileBytes("heap.hep", high->GetOffset(), 14), "above four GiB");
  for (CZorMappedMemory* b : fill) b->Release();
}

TEST_F(MappedMemory, PageFileAndFileBlocks) {
  const std::uint64_t before = CZorMappedMemory::GetTotalAllocated(MAPPED_FILE);
  {
    // The typed null selects the constructor that takes a file; without a file the block lives in
    // the page file. Its bytes still count under MAPPED_FILE, unrounded.
    Ref<CZorMappedMemory> paged(new CZorMappedMemory(static_cast<plat::LockedFile*>(nullptr)));
    ASSERT_TRUE(paged->Allocate(100, false));
    EXPECT_EQ(CZorMappedMemory::GetTotalAllocated(MAPPED_FILE), before + 100);
    Ref<CZorMappedMemoryView> view(new CZorMappedMemoryView(paged.p));
    ASSERT_NE(view->GetData(), nullptr);
    // The last byte of the block, never written, reads as zero.
    EXPECT_EQ(static_cast<unsigned char*>(view->GetData())[99], 0);
  }
  EXPECT_EQ(CZorMappedMemory::GetTotalAllocated(MAPPED_FILE), before);

  // Declared before the block, so it is destroyed after it and the block never outlives the file
  // it was given.
  plat::LockedFile file;
  ASSERT_EQ(file.Open(Path("over.bin")), ERROR_SUCCESS);
  Ref<CZorMappedMemory> over(new CZorMappedMemory(&file));
  ASSERT_TRUE(over->Allocate(10, false));
  {
    Ref<CZorMappedMemoryView> view(new CZorMappedMemoryView(over.p));
    ASSERT_NE(view->GetData(), nullptr);
    std::memcpy(view->GetData(), "0123456789", 10);
  }
  EXPECT_EQ(FileBytes("over.bin", 0, 10), "0123456789");
}

TEST_F(MappedMemory, InMemoryBlocks) {
  const std::uint64_t all = CZorMappedMemory::GetTotalAllocated(MAPPED_ALL);
  Ref<CZorMappedMemory> block(new CZorMappedMemory(static_cast<plat::LockedFile*>(nullptr)));
  // The second argument asks for plain memory in place of a mapping, which is why the mapped
  // totals stay as they were.
  ASSERT_TRUE(block->Allocate(64, true));
  EXPECT_EQ(CZorMappedMemory::GetTotalAllocated(MAPPED_ALL), all);  // not counted
  void* data = nullptr;
  {
    Ref<CZorMappedMemoryView> view(new CZorMappedMemoryView(block.p));
    data = view->GetData();
    ASSERT_NE(data, nullptr);
    std::memset(data, 0x5A, 64);
  }
  ASSERT_TRUE(block->Allocate(64, true));  // same size: same buffer, same bytes
  {
    Ref<CZorMappedMemoryView> view(new CZorMappedMemoryView(block.p));
    EXPECT_EQ(view->GetData(), data);
    EXPECT_EQ(static_cast<unsigned char*>(view->GetData())[63], 0x5A);
  }
  ASSERT_TRUE(block->Allocate(128, true));  // another size: a new zero-filled buffer
  {
    Ref<CZorMappedMemoryView> view(new CZorMappedMemoryView(block.p));
    EXPECT_EQ(view->GetSize(), 128u);
    // This byte was 0x5A in the old buffer; zero shows that nothing is carried over when the size
    // changes.
    EXPECT_EQ(static_cast<unsigned char*>(view->GetData())[63], 0);
  }
}

TEST_F(MappedMemory, SaveToFileAppends) {
  Ref<CZorMappedMemory> block(new CZorMappedMemory(static_cast<plat::LockedFile*>(nullptr)));
  ASSERT_TRUE(block->Allocate(4, true));
  {
    Ref<CZorMappedMemoryView> view(new CZorMappedMemoryView(block.p));
    std::memcpy(view->GetData(), "DATA", 4);
  }
  // The temporary stream closes at the end of this statement, so its text is in the file before
  // SaveToFile appends.
  std::ofstream(dir_ / "out.bin") << "xyz";
  EXPECT_TRUE(block->SaveToFile(Path("out.bin").c_str()));
  EXPECT_TRUE(block->SaveToFile(Path("out.bin").c_str()));
  EXPECT_EQ(FileBytes("out.bin", 0, 100), "xyzDATADATA");

  try {
    block->SaveToFile(Path("missing/out.bin").c_str());
    ADD_FAILURE() << "no exception";
  } catch (const std::wstring& what) {
    // Failures are thrown as a wide string naming the call that failed: fopen for a missing
    // folder, fwrite for a block with nothing to write.
    EXPECT_EQ(what, L"fopen");
  }
  Ref<CZorMappedMemory> empty(new CZorMappedMemory(static_cast<plat::LockedFile*>(nullptr)));
  try {
    empty->SaveToFile(Path("empty.bin").c_str());
    ADD_FAILURE() << "no exception";
  } catch (const std::wstring& what) {
    EXPECT_EQ(what, L"fwrite");
  }
}

std::mutex g_debugLock;
std::wstring g_debugText;
// Debug text may arrive in several pieces, so it is gathered into one string, under a lock in case
// another thread writes too.
void CollectDebug(void*, const std::wstring& text) {
  std::lock_guard<std::mutex> g(g_debugLock);
  g_debugText += text;
}

TEST_F(MappedMemory, MappingFailuresLeaveTheBlockOrViewEmpty) {
  // A closed file cannot be mapped.
  plat::LockedFile closed;
  Ref<CZorMappedMemory> block(new CZorMappedMemory(&closed));
  EXPECT_FALSE(block->Allocate(10, false));
  EXPECT_FALSE(block->IsReserved());
  EXPECT_EQ(block->Size(), 0u);
  EXPECT_EQ(TraceLines::Count(L"Failed to create file mapping: "), 1);

  // A heap block at an offset that is no multiple of the granularity cannot be viewed.
  MakeHeap(16 * G);
  ASSERT_NE(heap_->Alloc(1000, nullptr, 1), 0u);
  Ref<CZorMappedMemory> odd(new CZorMappedMemory(heap_, false));
  // Reserving succeeds because nothing is mapped yet; the odd offset only matters once a view is
  // asked for.
  ASSERT_TRUE(odd->Allocate(10, false));
  plat::SetDebugHandler(&CollectDebug, nullptr);
  {
    Ref<CZorMappedMemoryView> view(new CZorMappedMemoryView(odd.p));
    EXPECT_EQ(view->GetData(), nullptr);
    // The mapping made for the failed view is given back, so the block is as it was before.
    EXPECT_FALSE(odd->IsMapped());
  }
  plat::SetDebugHandler(nullptr, nullptr);
  // Searching backwards from position 0 can only match at the start, so this tests the prefix.
  EXPECT_EQ(g_debugText.rfind(L"MapViewOfFile() failed: ", 0), 0u) << g_debugText;

  Ref<CZorMappedMemoryView> none(new CZorMappedMemoryView(nullptr));
  EXPECT_EQ(none->GetData(), nullptr);
  EXPECT_EQ(none->GetSize(), 0u);
}

TEST_F(MappedMemory, AnswersOnlyIUnknown) {
  Ref<CZorMappedMemory> block(new CZorMappedMemory(static_cast<plat::LockedFile*>(nullptr)));
  void* out = nullptr;
  EXPECT_EQ(block->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<IUnknown*>(block.p));
  // Gives back the reference that the query added; the count of 1 at the end depends on it.
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(block->QueryInterface(tsl::IID_IHeap, &out), E_NOINTERFACE);
  // The interface id is looked at before the pointer: an unknown id gives E_NOINTERFACE even with
  // null, a known one gives E_POINTER.
  EXPECT_EQ(block->QueryInterface(tsl::IID_IHeap, nullptr), E_NOINTERFACE);
  EXPECT_EQ(block->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(block->GetOwner(), static_cast<IUnknown*>(block.p));
  EXPECT_EQ(block->GetRefCount(), 1);
}

}  // namespace
