/*
 * Exercises the heap manager through its COM-style interface: a manager is created by class id,
 * Init makes a heap over a new file in a folder, and GetHeap hands that heap out. The tests judge
 * the result by listing the scratch folder before and after references are released, since the
 * file's life is tied to them. They also cover refused arguments, file numbering within one
 * process, removal of leftover files, and reuse of a manager after a failed Init.
 */
#include "tessal/engine/heap_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/base/sysinfo.h"
#include "platform/ipc/locked_file.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/mm_heap.h"
#include "tessal/engine/tests/mem_fixture.h"

namespace fs = std::filesystem;

namespace {

class HeapManager : public memtest::MemTest {
 protected:
  // The caller owns the returned reference and must release it. The check is EXPECT because
  // gtest's ASSERT macros need a function returning void.
  tsl::IHeapManager* Create() {
    tsl::IHeapManager* manager = nullptr;
    EXPECT_EQ(TessalCreateInstance(CLSID_HeapManager, nullptr, 1, tsl::IID_IHeapManager,
                                   reinterpret_cast<void**>(&manager)),
              S_OK);
    return manager;
  }
  // The heap files of this process in the folder.
  std::vector<std::string> OwnHeapFiles(const fs::path& dir) const {
    // The closing underscore ends the process id, so process 12 does not pick up
    // "tessal_heap_123_1.hep".
    const std::string prefix = "tessal_heap_" + std::to_string(plat::ProcessId()) + "_";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
  }
};

TEST_F(HeapManager, ArgumentsAreChecked) {
  tsl::IHeapManager* m = Create();
  ASSERT_NE(m, nullptr);
  const HRESULT invalid = static_cast<HRESULT>(ERROR_INVALID_PARAMETER);
  // Each call spoils one argument and leaves the others usable, so the refusal can be put down to
  // that argument alone.
  EXPECT_EQ(m->Init(nullptr, dir_.wstring().c_str(), 1 << 20), invalid);
  EXPECT_EQ(m->Init(&CLSID_MMHeap, nullptr, 1 << 20), invalid);
  EXPECT_EQ(m->Init(&CLSID_MMHeap, L"", 1 << 20), invalid);
  EXPECT_EQ(m->Init(&CLSID_MMHeap, dir_.wstring().c_str(), 0), invalid);
  // Classes that are no heap.
  EXPECT_EQ(m->Init(&CLSID_MemoryMappedFile, dir_.wstring().c_str(), 1 << 20), E_NOINTERFACE);
  // A different refusal from the line above: E_NOINTERFACE is the COM answer for a class without
  // the wanted interface, this one for a class that cannot be supplied.
  EXPECT_EQ(m->Init(&CLSID_TessalGraph, dir_.wstring().c_str(), 1 << 20),
            CLASS_E_CLASSNOTAVAILABLE);

  EXPECT_EQ(m->GetHeap(nullptr), E_POINTER);
  // Starts as a non-null marker, which shows that GetHeap writes null when there is no heap yet
  // instead of leaving the pointer alone.
  tsl::IHeap* heap = reinterpret_cast<tsl::IHeap*>(0x1);
  EXPECT_EQ(m->GetHeap(&heap), 1);
  EXPECT_EQ(heap, nullptr);
  EXPECT_TRUE(OwnHeapFiles(dir_).empty());
  m->Release();
}

TEST_F(HeapManager, MakesOneHeapFileOfTheRequestedSize) {
  const fs::path folder = dir_ / "a" / "b";  // made when missing
  tsl::IHeapManager* m = Create();
  ASSERT_EQ(m->Init(&CLSID_MMHeap, folder.wstring().c_str(), 0xFFFFFFFFull), 0);
  // A manager takes one successful Init; the repeat is refused, and the single file found below
  // shows it made no second one.
  EXPECT_EQ(m->Init(&CLSID_MMHeap, folder.wstring().c_str(), 0xFFFFFFFFull),
            static_cast<HRESULT>(ERROR_INVALID_STATE));

  const std::vector<std::string> files = OwnHeapFiles(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::file_size(folder / files[0]), 0xFFFFFFFFull);

  tsl::IHeap* heap = nullptr;
  ASSERT_EQ(m->GetHeap(&heap), 0);
  ASSERT_NE(heap, nullptr);
  EXPECT_NE(heap->GetFileHandle(), nullptr);
  EXPECT_EQ(heap->GetGranularity(), 65536u);
  // The downcast is valid because Init was given CLSID_MMHeap.
  auto* handler = static_cast<MMHeap::CMMHeapHandler*>(heap);
  EXPECT_EQ(handler->GetHeader().slotCount, 72089u);
  const DWORD block = heap->Alloc(65536, nullptr, 1);
  // The first block starts one granule into the file, so offset 0 is not handed out.
  EXPECT_EQ(heap->GetOffset(block), 65536u);
  // Success is 1 here, unlike Init and GetHeap of the manager, where it is 0.
  EXPECT_EQ(heap->Free(block), 1);

  // The file goes when its last holder lets go, the heap outliving the manager.
  m->Release();
  EXPECT_EQ(OwnHeapFiles(folder).size(), 1u);
  heap->Release();
  EXPECT_TRUE(OwnHeapFiles(folder).empty());
}

TEST_F(HeapManager, FilesAreNumberedPerProcess) {
  tsl::IHeapManager* first = Create();
  tsl::IHeapManager* second = Create();
  ASSERT_EQ(first->Init(&CLSID_MMHeap, dir_.wstring().c_str(), 1 << 20), 0);
  // The same folder spelled with a trailing separator must lead to the same place and continue the
  // same numbering.
  ASSERT_EQ(second->Init(&CLSID_MMHeap, (dir_.wstring() + L"\\").c_str(), 1 << 20), 0);
  std::vector<std::string> files = OwnHeapFiles(dir_);
  ASSERT_EQ(files.size(), 2u);
  // Directory order is unspecified and text order would put "_10.hep" before "_9.hep", so the
  // numbers are compared; stoi stops at the dot.
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(a.substr(a.rfind('_') + 1)) < std::stoi(b.substr(b.rfind('_') + 1));
  });
  const std::string prefix = "tessal_heap_" + std::to_string(plat::ProcessId()) + "_";
  const int n = std::stoi(files[0].substr(prefix.size()));
  // Other tests in this process may have used up numbers, so the first is read from the name and
  // just the step of one is fixed.
  EXPECT_GE(n, 1);
  EXPECT_EQ(files[0], prefix + std::to_string(n) + ".hep");
  EXPECT_EQ(files[1], prefix + std::to_string(n + 1) + ".hep");
  second->Release();
  first->Release();
  EXPECT_TRUE(OwnHeapFiles(dir_).empty());
}

TEST_F(HeapManager, CleanupRemovesOnlyFilesNobodyHolds) {
  // The temporary stream closes at the end of the statement, so nobody holds this file.
  std::ofstream(dir_ / "tessal_heap_999999_1.hep") << "stale";
  std::ofstream(dir_ / "other.hep") << "stale";
  std::ofstream(dir_ / "keep.txt") << "not a heap";
  fs::create_directory(dir_ / "sub.hep");
  plat::LockedFile held;  // as a heap file of another running process
  ASSERT_EQ(held.Open((dir_ / "tessal_heap_999998_1.hep").wstring()), ERROR_SUCCESS);

  tsl::IHeapManager* live = Create();
  ASSERT_EQ(live->Init(&CLSID_MMHeap, dir_.wstring().c_str(), 1 << 20), 0);
  tsl::IHeapManager* next = Create();
  ASSERT_EQ(next->Init(&CLSID_MMHeap, dir_.wstring().c_str(), 1 << 20), 0);
  next->Release();  // waits for the clean-up thread of `next`

  EXPECT_FALSE(Exists("tessal_heap_999999_1.hep"));
  EXPECT_FALSE(Exists("other.hep"));
  EXPECT_TRUE(Exists("keep.txt"));
  EXPECT_TRUE(Exists("sub.hep"));
  EXPECT_TRUE(Exists("tessal_heap_999998_1.hep"));
  // The file of `next` is gone with its manager, because no heap was fetched from it.
  EXPECT_EQ(OwnHeapFiles(dir_).size(), 1u);  // the live heap's file
  live->Release();
  EXPECT_TRUE(OwnHeapFiles(dir_).empty());
}

TEST_F(HeapManager, FailedInitKeepsNothing) {
  std::ofstream(dir_ / "file") << "x";
  tsl::IHeapManager* m = Create();
  // A regular file stands where the folder should be, so Init fails.
  EXPECT_EQ(m->Init(&CLSID_MMHeap, (dir_ / "file").wstring().c_str(), 1 << 20), 1);
  tsl::IHeap* heap = nullptr;
  EXPECT_EQ(m->GetHeap(&heap), 1);
  // Succeeds rather than giving ERROR_INVALID_STATE, because the failed attempt left the manager
  // uninitialised.
  EXPECT_EQ(m->Init(&CLSID_MMHeap, dir_.wstring().c_str(), 1 << 20), 0);
  EXPECT_EQ(m->GetHeap(&heap), 0);
  heap->Release();
  m->Release();
}

}  // namespace
