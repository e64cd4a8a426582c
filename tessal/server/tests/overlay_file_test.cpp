/*
 * Tests the file that joins single overlay planes into one stream: a marker, a version-like word
 * of 2 and the plane count, then a group and size pair for each plane, then the plane bytes.
 * AddPlanes cuts a plane's window out of the source's overlay data, adds it to the file and builds
 * the expected stream beside it from the known bit pattern. The tests read that stream whole, in
 * pieces and from chosen positions, and check which parts the file accepts. A file takes its
 * planes from the one source given when it is made.
 */
#include "tessal/server/overlay_file.h"

#include <gtest/gtest.h>

#include "tessal/server/tests/overlay_test_util.h"

namespace {

using namespace tsl;
using namespace overlay_test;

// Appends the low byte first whatever the host's byte order: 0x6002 becomes 02 60 00 00.
void PutU32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The caller gets one reference and has to release it through the IFileZavazuor base.
COverlayVirtualMultiFileZavazuor* Make(IFileZavazuor* source) {
  auto* file = new COverlayVirtualMultiFileZavazuor(source);
  static_cast<IFileZavazuor*>(file)->AddRef();
  return file;
}

// Adds plane `frame` of each group that has it; returns the expected stream.
Bytes AddPlanes(COverlayVirtualMultiFileZavazuor* file, CCollect& c, bool big,
                const std::vector<SGroup>& groups, std::uint32_t frame) {
  Bytes header = {0xFF, 0xFF, 0xFF, 0xFF}, body;
  PutU32(header, 2);
  PutU32(header, static_cast<std::uint32_t>(groups.size()));
  for (const SGroup& g : groups) {
    // The group goes into the high half of the tag: 0x6002 gives 0x60023000. A file without that
    // element makes at() throw.
    const SValue value = c.values.at(g.group << 16 | 0x3000);
    SOverlayPlaneWindow w;
    EXPECT_TRUE(OverlayPlaneWindow(g.PlaneBits(), frame, value.length, big, g.group, w));
    // The window's offset counts from the start of the overlay value, so the value's place in the
    // source is added.
    EXPECT_EQ(file->AddFileRange(value.offset + w.nOffset, w.nSize, &w.descriptor), S_OK);
    PutU32(header, g.group);
    PutU32(header, static_cast<std::uint32_t>(w.nSize));
    // The plane is expected at the window's size, which can exceed its packed bits: 35 bits fill 5
    // bytes, but a window of 6 ends in a zero byte.
    const Bytes plane = ExpectedPlane(g, frame, w.nSize);
    body.insert(body.end(), plane.begin(), plane.end());
  }
  header.insert(header.end(), body.begin(), body.end());
  return header;
}

TEST_F(OverlayFileTest, TwoFullFramePlanes) {
  for (const std::string& path : {little_, big_}) {
    SCOPED_TRACE(path);
    CCollect c;
    IFileZavazuor* source = Open(path, c);
    ASSERT_NE(source, nullptr);
    auto* file = Make(source);
    const Bytes expected = AddPlanes(file, c, path == big_, {Groups()[0], Groups()[1]}, 0);
    const Bytes head = {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0,    2, 0, 0, 0,    0x00, 0x60,
                        0,    0,    0,    0x20, 0, 0, 2, 0x60, 0, 0, 0, 0x20, 0,    0};
    // The table takes 12 bytes and 8 for each of the two planes; a plane of 65536 bits takes 8192
    // bytes.
    ASSERT_EQ(file->GetSize(), 28u + 16384u);
    EXPECT_EQ(file->GetGroups(), (std::vector<std::uint32_t>{0x6000, 0x6002}));
    const Bytes whole = ReadAll(file, 20000);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), whole.begin()));
    EXPECT_EQ(whole, expected);
    EXPECT_EQ(file->GetPosition(), file->GetSize());

    // The table read in pieces of 7 and 21 bytes, then the planes.
    EXPECT_EQ(file->SetFilePointer(0, FILE_BEGIN), 0u);
    Bytes pieces(whole.size());
    EXPECT_EQ(file->Read(pieces.data(), 7), 7u);
    EXPECT_EQ(file->GetPosition(), 7u);
    EXPECT_EQ(file->Read(pieces.data() + 7, 21), 21u);
    // More is asked for than is left, and the count stops at the 16384 plane bytes.
    EXPECT_EQ(file->Read(pieces.data() + 28, 20000), 16384u);
    EXPECT_EQ(pieces, whole);

    // Positions address the whole stream.
    Bytes part(40);
    // Inside the table, on its last byte, on the first plane's first byte, and on the second
    // plane's at 28 + 8192. The reads from 5 and 27 cross from table to plane.
    for (std::uint64_t at : {5u, 27u, 28u, 8220u}) {
      EXPECT_EQ(file->ReadAt(part.data(), at, 40), 40u);
      EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + at)) << at;
      EXPECT_EQ(file->GetPosition(), at + 40);
    }
    // From the end, a positive distance counts backwards. The moves below that would leave the
    // stream stop at 0 or at its size.
    EXPECT_EQ(file->SetFilePointer(3, FILE_END), whole.size() - 3);
    EXPECT_EQ(file->Read(part.data(), 40), 3u);
    EXPECT_EQ(file->SetFilePointer(-8200, FILE_CURRENT), whole.size() - 8200);
    EXPECT_EQ(file->SetFilePointer(-100000, FILE_CURRENT), 0u);
    EXPECT_EQ(file->SetFilePointer(-1, FILE_BEGIN), 0u);
    EXPECT_EQ(file->SetFilePointer(100000, FILE_BEGIN), whole.size());
    static_cast<IFileZavazuor*>(file)->Release();
    source->Release();
  }
}

// Per-frame files of multi-frame overlays whose planes start inside bytes and words.
TEST_F(OverlayFileTest, MultiFramePlanesPerFrame) {
  for (const std::string& path : {little_, big_}) {
    SCOPED_TRACE(path);
    CCollect c;
    IFileZavazuor* source = Open(path, c);
    ASSERT_NE(source, nullptr);
    for (std::uint32_t frame = 0; frame < 5; ++frame) {
      SCOPED_TRACE(frame);
      std::vector<SGroup> groups;
      // Frames 0 to 2 exist in both multi-frame groups, frames 3 and 4 in 0x6006 alone, so the
      // table has two entries or one.
      for (const SGroup& g : Groups())
        if (g.frames > 1 && frame < g.frames) groups.push_back(g);
      auto* file = Make(source);
      const Bytes expected = AddPlanes(file, c, path == big_, groups, frame);
      EXPECT_EQ(file->GetSize(), expected.size());
      EXPECT_EQ(ReadAll(file, 4096), expected);
      file->SetFilePointer(0, FILE_BEGIN);
      // With two planes the table is 28 bytes long, so the read at 25 takes its last 3 bytes and 2
      // of the first plane.
      EXPECT_EQ(ReadAll(file, 5), expected);
      static_cast<IFileZavazuor*>(file)->Release();
    }
    source->Release();
  }
}

TEST_F(OverlayFileTest, AddingPartsAndEmptyFile) {
  CCollect c;
  IFileZavazuor* source = Open(little_, c);
  ASSERT_NE(source, nullptr);
  auto* file = Make(source);
  const Bytes empty = {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(file->GetSize(), 12u);
  EXPECT_EQ(ReadAll(file, 64), empty);

  const SOverlayPartDescriptor d{0, 0, 0x6004, 0};
  // A plane needs a descriptor, a file of the overlay window kind and the file's own source. Each
  // call up to the part count breaks one of these and must leave the file as it was.
  EXPECT_EQ(file->AddFileRange(0, 8, nullptr), static_cast<HRESULT>(87));
  EXPECT_EQ(file->AddRange(0, 8), static_cast<HRESULT>(87));
  IFileZavazuor* plain = new CVirtualFile(source, 0, 8);
  plain->AddRef();
  EXPECT_EQ(file->AddFileZavazuor(source, plain, &d), static_cast<HRESULT>(87));
  EXPECT_EQ(file->AddZavazuor(source, plain), static_cast<HRESULT>(87));
  plain->Release();
  IFileZavazuor* window = new CVirtualOverlayFile(source, 0, 8, &d);
  window->AddRef();
  EXPECT_EQ(file->AddFileZavazuor(source, window, nullptr), static_cast<HRESULT>(87));
  EXPECT_EQ(file->AddFileZavazuor(window, window, &d), static_cast<HRESULT>(87));
  EXPECT_EQ(file->AddFileZavazuor(source, nullptr, &d), static_cast<HRESULT>(87));
  EXPECT_EQ(file->GetPartCount(), 0u);
  EXPECT_TRUE(file->GetGroups().empty());

  EXPECT_EQ(file->AddFileZavazuor(source, window, &d), S_OK);
  window->Release();  // the file holds its own reference
  EXPECT_EQ(file->AddFileRange(8, 4, &d), S_OK);
  // Two parts of one group stay two entries; groups are not merged.
  EXPECT_EQ(file->GetGroups(), (std::vector<std::uint32_t>{0x6004, 0x6004}));
  EXPECT_EQ(file->GetSize(), 28u + 12u);
  Bytes raw(12);
  // Both parts start on a whole byte and lie end to end, 0 to 8 and 8 to 12, so their planes are
  // the source's first 12 bytes unchanged.
  ASSERT_EQ(source->ReadRaw(raw.data(), 0, 12), 12u);
  // The read of the empty file left the position at 12, so it has to go back first.
  EXPECT_EQ(file->SetFilePointer(0, FILE_BEGIN), 0u);
  const Bytes whole = ReadAll(file, 64);
  EXPECT_EQ(whole.size(), 40u);
  if (whole.size() == 40) {
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), whole.begin() + 28));
  }

  // A reset drops the planes with their groups.
  EXPECT_EQ(static_cast<IResettable*>(file)->Reset(), S_OK);
  EXPECT_EQ(file->GetSize(), 12u);
  EXPECT_TRUE(file->GetGroups().empty());
  static_cast<IFileZavazuor*>(file)->Release();
  source->Release();
}

}  // namespace
