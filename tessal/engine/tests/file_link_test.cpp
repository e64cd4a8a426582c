/*
 * Tests file links against real files in a scratch directory, then the manager that shares links
 * by path. A link opens its file for a single read, or keeps one handle open between Lock and the
 * matching last Unlock. Its zavazuor is a whole-file view that is shared while somebody holds it.
 * New objects have no counted reference and Held does not add one, so a test calls AddRef once and
 * Held gives that reference back at the end of its scope.
 */
#include "tessal/engine/file_link.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tessal/engine/class_factory.h"
#include "tessal/engine/tests/held_ref.h"
#include "tessal/engine/tests/scratch_dir.h"

namespace {

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // Neighbouring bytes differ, so a read from a slightly wrong offset shows up. Byte 100, for
  // example, is 703 & 0xFF = 191; the pattern repeats after 256 bytes.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return bytes;
}

// Returns the link with one reference already counted, which the caller's Held takes over.
tsl::IFileLink* NewLink(const std::wstring& path) {
  tsl::IFileLink* link = new tsl::CFileLink(path.c_str());
  link->AddRef();
  return link;
}

class FileLinkTest : public ScratchDirTest {};

TEST_F(FileLinkTest, ReadOnALinkNobodyHoldsOpensAndClosesTheFile) {
  const std::string bytes = Pattern(1000);
  const std::wstring path = Write("a.bin", bytes);
  auto* link = new tsl::CFileLink(path.c_str());
  Held<tsl::IFileLink> itf{link};
  itf->AddRef();

  tsl::FileLinkHandle handle = nullptr;
  EXPECT_EQ(itf->GetHandle(&handle), static_cast<HRESULT>(ERROR_INVALID_STATE));
  EXPECT_EQ(itf->GetHandle(nullptr), E_POINTER);

  char buffer[64] = {};
  EXPECT_EQ(itf->Read(buffer, 100, 64), 64u);
  EXPECT_EQ(std::string(buffer, 64), bytes.substr(100, 64));
  // The position is where the read ended, 100 + 64. The open count is back at 0 because the read
  // closed the file it had opened for itself.
  EXPECT_EQ(link->GetFilePosition(), 164u);
  EXPECT_EQ(link->GetOpenCount(), 0u);
  EXPECT_EQ(itf->GetHandle(&handle), static_cast<HRESULT>(ERROR_INVALID_STATE));

  EXPECT_EQ(itf->Read(buffer, 990, 64), 10u);  // short at the end
  EXPECT_EQ(itf->Read(buffer, 5000, 64), 0u);
  EXPECT_EQ(itf->GetSize(), 1000u);
  EXPECT_EQ(itf->GetError(), 0u);
}

TEST_F(FileLinkTest, LockHoldsOneHandleUntilTheLastUnlock) {
  const std::wstring path = Write("b.bin", Pattern(10));
  auto* link = new tsl::CFileLink(path.c_str());
  Held<tsl::IFileLink> itf{link};
  itf->AddRef();

  ILockable* lockable = nullptr;
  ASSERT_EQ(itf->QueryInterface(IID_ILockable, reinterpret_cast<void**>(&lockable)), S_OK);
  // Locks are counted: after two of them the first Unlock leaves the handle usable, and the second
  // closes it.
  lockable->Lock();
  lockable->Lock();
  tsl::FileLinkHandle first = nullptr;
  ASSERT_EQ(itf->GetHandle(&first), S_OK);
  ASSERT_NE(first, nullptr);
  char c = 0;
  EXPECT_EQ(itf->Read(&c, 2, 1), 1u);  // through the held handle
  tsl::FileLinkHandle again = nullptr;
  EXPECT_EQ(itf->GetHandle(&again), S_OK);
  EXPECT_EQ(again, first);
  lockable->Unlock();
  EXPECT_EQ(itf->GetHandle(&again), S_OK);
  lockable->Unlock();
  EXPECT_EQ(itf->GetHandle(&again), static_cast<HRESULT>(ERROR_INVALID_STATE));
  lockable->Unlock();  // not held: nothing happens
  EXPECT_EQ(link->GetOpenCount(), 0u);
  itf->Release();  // the reference QueryInterface counted
}

TEST_F(FileLinkTest, MissingFileRecordsTheErrorAndReadsNothing) {
  auto* link = new tsl::CFileLink(PathOf("missing.bin").c_str());
  Held<tsl::IFileLink> itf{link};
  itf->AddRef();
  char buffer[4];
  EXPECT_EQ(itf->Read(buffer, 0, 4), 0u);
  EXPECT_EQ(itf->GetError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(itf->GetSize(), tsl::kUnknownSize);

  link->Lock();
  // Preset to a non-null handle, so the null check below proves that GetHandle wrote the output
  // even though it returned S_FALSE.
  tsl::FileLinkHandle handle = stdin;
  EXPECT_EQ(itf->GetHandle(&handle), S_FALSE);  // open, but without a file
  EXPECT_EQ(handle, nullptr);
  link->Unlock();
  EXPECT_EQ(itf->GetError(), ERROR_FILE_NOT_FOUND);

  // Once the file exists, opening and closing it clears the error.
  Write("missing.bin", "now");
  EXPECT_EQ(itf->Read(buffer, 0, 3), 3u);
  EXPECT_EQ(itf->GetError(), 0u);
}

TEST_F(FileLinkTest, SizeIsLookedUpOnce) {
  const std::wstring path = Write("c.bin", Pattern(300));
  Held<tsl::IFileLink> link{NewLink(path)};
  EXPECT_EQ(link->GetSize(), 300u);
  // The file grows on disk, but the link goes on reporting the 300 bytes it found at the first
  // call.
  Write("c.bin", Pattern(500));
  EXPECT_EQ(link->GetSize(), 300u);
}

TEST_F(FileLinkTest, ZavazuorIsSharedWhileHeldAndReadsTheWholeFile) {
  // The inner block ends before the count is compared, so its Held objects have given back their
  // references by then. A reference cycle between link and zavazuor would leave the count above
  // this value.
  const int before = CZorBaseObject::ObjectsActive();
  const std::string bytes = Pattern(1000);
  {
    Held<tsl::IFileLink> link{NewLink(Write("d.bin", bytes))};
    EXPECT_EQ(link->GetZavazuor(nullptr), E_POINTER);
    Held<tsl::IFileZavazuor> a, b;
    ASSERT_EQ(link->GetZavazuor(a.out()), S_OK);
    ASSERT_EQ(link->GetZavazuor(b.out()), S_OK);
    EXPECT_EQ(a.p, b.p);
    EXPECT_EQ(a->GetSize(), 1000u);
    EXPECT_EQ(a->GetPosition(), 0u);

    char buffer[20] = {};
    EXPECT_EQ(a->ReadAt(buffer, 500, 20), 20u);
    EXPECT_EQ(std::string(buffer, 20), bytes.substr(500, 20));
    EXPECT_EQ(a->ReadRaw(buffer, 10, 20), 20u);
    EXPECT_EQ(std::string(buffer, 20), bytes.substr(10, 20));
    // A raw read past the end is refused as a whole, unlike the link's Read, which returned the 10
    // bytes left when asked for 64 at offset 990.
    EXPECT_EQ(a->ReadRaw(buffer, 0, 1001), 0u);  // more than the file
    EXPECT_EQ(a->Read(buffer, 20), 0u);          // the whole-file view does not stream
    EXPECT_EQ(a->SetFilePointer(5, tsl::FILE_BEGIN), 0u);
    EXPECT_EQ(a->GetError(), 0u);

    // Once nobody holds it, the next one is new and still works.
    a.Reset();
    // a and b point to the same object, so its last outside reference goes with this second reset,
    // not with the first.
    b.Reset();
    Held<tsl::IFileZavazuor> c;
    ASSERT_EQ(link->GetZavazuor(c.out()), S_OK);
    EXPECT_EQ(c->ReadAt(buffer, 0, 4), 4u);
  }
  // Link and zavazuor do not keep each other alive.
  EXPECT_EQ(CZorBaseObject::ObjectsActive(), before);
}

TEST_F(FileLinkTest, ResetForgetsPathAndZavazuor) {
  const std::wstring path = Write("e.bin", Pattern(50));
  auto* link = new tsl::CFileLink(path.c_str());
  Held<tsl::IFileLink> itf{link};
  itf->AddRef();
  Held<tsl::IFileZavazuor> z;
  ASSERT_EQ(itf->GetZavazuor(z.out()), S_OK);
  // Locking first makes Reset run on a link that is in use. The lock count survives it, which is
  // why GetHandle then answers S_FALSE instead of ERROR_INVALID_STATE.
  link->Lock();

  tsl::IResettable* r = nullptr;
  ASSERT_EQ(itf->QueryInterface(tsl::IID_IResettable, reinterpret_cast<void**>(&r)), S_OK);
  EXPECT_EQ(r->Reset(), S_OK);
  r->Release();

  tsl::FileLinkHandle handle = nullptr;
  EXPECT_EQ(itf->GetHandle(&handle), S_FALSE);  // still held, but the handle is gone
  char buffer[8];
  EXPECT_EQ(itf->Read(buffer, 0, 8), 0u);
  link->Unlock();

  Held<tsl::IFileZavazuor> fresh;
  ASSERT_EQ(itf->GetZavazuor(fresh.out()), S_OK);
  // z still holds the old object, so its address cannot have been reused and different pointers do
  // mean different objects.
  EXPECT_NE(fresh.p, z.p);
}

TEST_F(FileLinkTest, ConcurrentReadersSeeTheirOwnBytes) {
  const std::string bytes = Pattern(64 * 1024);
  Held<tsl::IFileLink> link{NewLink(Write("f.bin", bytes))};
  std::vector<std::thread> threads;
  // Each thread writes its own element and the vector is read after the joins, so the counters
  // need no lock.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      char buffer[256];
      for (int i = 0; i < 200; ++i) {
        // The largest start is 7 * 977 + 199 * 131 = 32908, so 256 bytes always fit in the
        // 65536-byte file and a short read counts as a mismatch.
        const std::uint64_t at = static_cast<std::uint64_t>((t * 977 + i * 131) % 60000);
        if (link->Read(buffer, at, sizeof buffer) != sizeof buffer ||
            std::string(buffer, sizeof buffer) != bytes.substr(at, sizeof buffer))
          ++mismatches[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

TEST_F(FileLinkTest, ManagerKeepsOneLinkPerPathWhateverTheCase) {
  Write("Image.dcm", "abc");
  auto* manager = new tsl::CFileLinkManager;
  Held<tsl::IFileLinkManager> m{manager};
  m->AddRef();

  Held<tsl::IFileLink> a, b;
  ASSERT_EQ(m->GetLink(PathOf("Image.dcm").c_str(), a.out()), S_OK);
  ASSERT_EQ(m->GetLink(PathOf("IMAGE.DCM").c_str(), b.out()), S_OK);
  EXPECT_EQ(a.p, b.p);
  EXPECT_EQ(m->GetCount(), 1u);
  // The output pointer is optional: the link is still created and counted, and its file need not
  // exist.
  EXPECT_EQ(m->GetLink(PathOf("other.dcm").c_str(), nullptr), S_OK);
  EXPECT_EQ(m->GetCount(), 2u);

  EXPECT_EQ(m->GetLink(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(m->GetLink(L"", nullptr), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(m->RemoveLink(nullptr), E_POINTER);
  EXPECT_EQ(m->RemoveLink(L""), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(m->RemoveLink(PathOf("unknown.dcm").c_str()), S_FALSE);

  // A removed link lives on for its holders; the next GetLink makes a new one.
  EXPECT_EQ(m->RemoveLink(PathOf("image.dcm").c_str()), S_OK);
  EXPECT_EQ(m->GetCount(), 1u);
  char buffer[3];
  EXPECT_EQ(a->Read(buffer, 0, 3), 3u);
  Held<tsl::IFileLink> c;
  ASSERT_EQ(m->GetLink(PathOf("Image.dcm").c_str(), c.out()), S_OK);
  EXPECT_NE(c.p, a.p);

  EXPECT_EQ(m->Clear(), S_OK);
  EXPECT_EQ(m->GetCount(), 0u);
  // Clear empties the manager's table but leaves the links intact, so a holder can go on reading.
  // Destroying the manager is different, as the next test shows.
  EXPECT_EQ(c->Read(buffer, 0, 3), 3u);
}

TEST_F(FileLinkTest, ManagerDestructionResetsItsLinks) {
  const std::wstring path = Write("g.bin", "hello");
  Held<tsl::IFileLink> link;
  {
    auto* manager = new tsl::CFileLinkManager;
    tsl::IFileLinkManager* m = manager;
    m->AddRef();
    ASSERT_EQ(m->GetLink(path.c_str(), link.out()), S_OK);
    // This gives back the manager's last reference and destroys it. The link outlives it through
    // the Held outside the block, but has been reset on the way.
    m->Release();
  }
  char buffer[5];
  EXPECT_EQ(link->Read(buffer, 0, 5), 0u);  // the path was forgotten
}

TEST_F(FileLinkTest, ManagerIsCreatedByClassId) {
  TslRegisterFileLinkClasses();
  Held<tsl::IFileLinkManager> m;
  ASSERT_EQ(TessalCreateInstance(CLSID_CFileLinkManager, nullptr, 1, tsl::IID_IFileLinkManager,
                                 reinterpret_cast<void**>(m.out())),
            S_OK);
  EXPECT_EQ(m->GetCount(), 0u);
}

}  // namespace
