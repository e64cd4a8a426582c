/*
 * Checks an in-memory metadata block that can be reached both as a file and as a metadata object.
 * The file side delivers the block only in one piece, while the object side can query, copy and
 * replace it. Both interfaces belong to one object and share its block, so a change through one
 * shows in the other.
 */
#include "tessal/server/metadata_file.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "tessal/engine/metadata_object.h"

namespace {

using namespace tsl;
using Bytes = std::vector<std::uint8_t>;

// Returns the file with one reference, which the test has to release.
IFileZavazuor* Make(std::uint64_t size, const void* data) {
  IFileZavazuor* file = new CVirtualMetaFile(nullptr, 0, 0, size, data);
  file->AddRef();
  return file;
}

TEST(VirtualMetaFile, ReadsOnlyTheWholeBlock) {
  Bytes block(100);
  std::iota(block.begin(), block.end(), std::uint8_t{1});
  IFileZavazuor* file = Make(block.size(), block.data());
  // Changing the source after construction shows whether the data was copied. The expected bytes
  // are taken after this change, so their first byte is set back to 1.
  block[0] = 0xEE;  // the file keeps its own copy
  Bytes expected(block);
  expected[0] = 1;
  EXPECT_EQ(file->GetSize(), 100u);
  Bytes out(101, 0);
  // A count other than the exact size gives 0 bytes, even a larger one; out has 101 bytes so that
  // the largest count fits.
  for (std::uint32_t count : {99u, 101u, 0u}) EXPECT_EQ(file->Read(out.data(), count), 0u) << count;
  // The position stays at 0 after a full read, so the block can be read again without seeking.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(file->Read(out.data(), 100), 100u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    EXPECT_EQ(file->GetPosition(), 0u);
  }
  EXPECT_EQ(file->Read(nullptr, 100), 0u);
  EXPECT_EQ(file->ReadAt(out.data(), 0, 100), 0u);
  EXPECT_EQ(file->ReadRaw(out.data(), 0, 100), 0u);
  EXPECT_EQ(file->SetFilePointer(10, FILE_BEGIN), 0u);
  EXPECT_EQ(file->GetError(), 0u);
  file->Release();
}

TEST(VirtualMetaFile, MetaObjectOfTheSameFile) {
  const Bytes block = {1, 2, 3, 4, 5, 6};
  IFileZavazuor* file = Make(block.size(), block.data());
  IMetaObject* meta = nullptr;
  ASSERT_EQ(file->QueryInterface(IID_IMetaObject, reinterpret_cast<void**>(&meta)), S_OK);
  IFileZavazuor* back = nullptr;
  ASSERT_EQ(meta->QueryInterface(IID_IFileZavazuor, reinterpret_cast<void**>(&back)), S_OK);
  // Going to the other interface and back must give the same pointer. Each successful query adds a
  // reference, hence the three Release calls in this test.
  EXPECT_EQ(back, file);
  back->Release();
  EXPECT_EQ(file->QueryInterface(IID_IMetaObject, nullptr), E_POINTER);

  std::uint32_t size = 0;
  // Without a buffer the call only reports the size. With one, the size passed in must match: 5
  // for 6 bytes is refused.
  EXPECT_EQ(meta->GetData(nullptr, &size), S_OK);
  EXPECT_EQ(size, 6u);
  Bytes out(6);
  size = 5;
  EXPECT_EQ(meta->GetData(out.data(), &size), static_cast<HRESULT>(87));
  size = 6;
  EXPECT_EQ(meta->GetData(out.data(), &size), S_OK);
  EXPECT_EQ(out, block);

  // Replacing the block changes what the file delivers.
  const Bytes other = {9, 8, 7};
  EXPECT_EQ(meta->SetData(other.data(), 3), S_OK);
  EXPECT_EQ(file->GetSize(), 3u);
  Bytes read(3);
  EXPECT_EQ(file->Read(read.data(), 3), 3u);
  EXPECT_EQ(read, other);
  // Null data empties the block whatever length comes with it, here 10.
  EXPECT_EQ(meta->SetData(nullptr, 10), S_FALSE);
  EXPECT_EQ(file->GetSize(), 0u);
  EXPECT_EQ(file->Read(read.data(), 3), 0u);
  EXPECT_EQ(meta->GetData(nullptr, &size), S_FALSE);
  meta->Release();
  file->Release();
}

TEST(VirtualMetaFile, EmptyFile) {
  const std::uint8_t byte = 7;
  // The data pointer is valid, so the size of 0 alone makes the file empty. Asking for 0 bytes
  // matches that size and still gives 0.
  IFileZavazuor* file = Make(0, &byte);
  EXPECT_EQ(file->GetSize(), 0u);
  std::uint8_t out = 0;
  EXPECT_EQ(file->Read(&out, 0), 0u);
  EXPECT_EQ(file->Read(&out, 1), 0u);
  IMetaObject* meta = nullptr;
  ASSERT_EQ(file->QueryInterface(IID_IMetaObject, reinterpret_cast<void**>(&meta)), S_OK);
  std::uint32_t size = 0;
  EXPECT_EQ(meta->GetData(nullptr, &size), S_FALSE);
  meta->Release();
  file->Release();
}

}  // namespace
