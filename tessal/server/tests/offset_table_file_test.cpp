/*
 * Tests how a multi-frame file over one source hands out its frames in turn. Build writes a
 * scratch file holding an offset table and then pixel bytes that count upwards, adds both
 * stretches as ranges and asks the file for its parser interface. Next fetches one frame, reads it
 * through and works out from the byte values where it began, so tests compare plain numbers. Build
 * has to run before Next; it drops the objects of an earlier Build, which lets one test go through
 * several tables.
 */
#include "tessal/server/offset_table_file.h"

#include <gtest/gtest.h>

#include "tessal/engine/file_link.h"
#include "tessal/server/tests/server_test_util.h"

namespace {

using namespace tsl;
using Bytes = std::vector<std::uint8_t>;

// An object file of a table followed by pixel data, and the multi-frame file over it.
class OffsetTableFileTest : public server_test::ScratchDirTest {
 protected:
  void TearDown() override {
    Drop();
    ScratchDirTest::TearDown();
  }
  // Gives back the two references the fixture owns. parser_ is cleared without a Release because
  // Build has already returned that reference, and the nulls make a second call do nothing.
  void Drop() {
    if (file_) static_cast<IFileZavazuor*>(file_)->Release();
    if (source_) source_->Release();
    file_ = nullptr, source_ = nullptr, parser_ = nullptr;
  }

  void Build(const Bytes& table, std::uint32_t pixels, std::uint32_t frames, bool swap,
             int parts = 2) {
    Drop();
    std::string bytes(table.begin(), table.end());
    // Pixel byte i holds i modulo 256, so a frame's first byte tells its offset while offsets stay
    // below 256.
    for (std::uint32_t i = 0; i < pixels; ++i) bytes.push_back(static_cast<char>(i));
    auto* link = new CFileLink(Write("object.bin", bytes).c_str());
    IFileLink* itf = link;
    itf->AddRef();
    ASSERT_EQ(itf->GetZavazuor(&source_), S_OK);
    // The link goes away here, so source_ has to work without the caller's hold on it.
    itf->Release();
    file_ = new CQPACSMultiFrameFile(source_, frames);
    static_cast<IFileZavazuor*>(file_)->AddRef();
    // The table's range carries one descriptor byte, 1 when the bytes of each 16-bit word are
    // swapped; the pixel range has none.
    const std::uint8_t flag = swap ? 1 : 0;
    if (parts > 0) {
      ASSERT_EQ(file_->AddRange(0, table.size(), &flag), S_OK);
    }
    if (parts > 1) {
      ASSERT_EQ(file_->AddRange(table.size(), pixels, nullptr), S_OK);
    }
    ASSERT_EQ(static_cast<IFileZavazuor*>(file_)->QueryInterface(
                  IID_IMultiFrameParser, reinterpret_cast<void**>(&parser_)),
              S_OK);
    parser_->Release();  // the fixture's reference on the file keeps it
  }

  struct SFrame {
    HRESULT result;
    std::uint64_t start, size;  // size 0: no frame
    std::uint32_t number;
    bool last;
  };
  SFrame Next() {
    SFrame f{};
    // The caller's variable still holds an earlier frame.
    IFileZavazuor* const stale = reinterpret_cast<IFileZavazuor*>(&f);
    IFileZavazuor* frame = stale;
    // A number no frame here has: still finding it afterwards shows that the call left the number
    // alone.
    f.number = 0xFFFF;
    f.result = parser_->GetNextFrame(&frame, &f.number, &f.last);
    if (frame == stale) {
      ADD_FAILURE() << "the earlier frame pointer was left in place";
    } else if (frame) {
      f.size = frame->GetSize();
      Bytes bytes(f.size);
      EXPECT_EQ(frame->Read(bytes.data(), static_cast<std::uint32_t>(f.size)), f.size);
      // An empty frame has no first byte, so its start is reported as 0.
      f.start = f.size ? bytes[0] : 0;
      for (std::size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], static_cast<std::uint8_t>(f.start + i));
      frame->Release();
    }
    return f;
  }

  IFileZavazuor* source_ = nullptr;
  CQPACSMultiFrameFile* file_ = nullptr;
  IMultiFrameParser* parser_ = nullptr;
};

TEST_F(OffsetTableFileTest, CutsFramesFromTheTable) {
  // An entry is two 16-bit words, high word first: 0, 0, 0x10, 0 gives 0x0000 and 0x0010, offset
  // 16. Swapping the bytes in each word gives the second table.
  const Bytes plain = {0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x30, 0};
  const Bytes swapped = {0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x30};
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap);
    Build(swap ? swapped : plain, 100, 3, swap);
    EXPECT_EQ(static_cast<IFileZavazuor*>(file_)->GetSize(), 112u);
    // A frame runs to the next entry, the last one to the end of the pixels: 48 to 100 is 52
    // bytes. The fourth call is past the end and succeeds without a frame.
    const SFrame expected[] = {{S_OK, 0, 16, 1, false},
                               {S_OK, 16, 32, 2, false},
                               {S_OK, 48, 52, 3, true},
                               {S_OK, 0, 0, 0xFFFF, true}};
    for (const SFrame& e : expected) {
      const SFrame f = Next();
      EXPECT_EQ(f.result, e.result);
      EXPECT_EQ(f.start, e.start);
      EXPECT_EQ(f.size, e.size);
      EXPECT_EQ(f.number, e.number);
      EXPECT_EQ(f.last, e.last);
    }
  }
}

TEST_F(OffsetTableFileTest, StreamReadsDoNotMoveTheTable) {
  Build({0, 0, 0, 0, 0, 0, 0x10, 0}, 40, 2, false);
  EXPECT_EQ(Next().size, 16u);
  Bytes all(48);
  EXPECT_EQ(static_cast<IFileZavazuor*>(file_)->Read(all.data(), 48), 48u);
  const SFrame f = Next();
  EXPECT_EQ(f.start, 16u);
  EXPECT_EQ(f.size, 24u);
  EXPECT_TRUE(f.last);
}

TEST_F(OffsetTableFileTest, TableOfTheWrongSize) {
  // Three frames need 12 table bytes and there are 8. The error comes once; the call after it
  // already reports the end.
  Build({0, 0, 0, 0, 0, 0, 0x10, 0}, 100, 3, false);
  EXPECT_EQ(Next().result, static_cast<HRESULT>(87));
  const SFrame f = Next();
  EXPECT_EQ(f.result, S_OK);
  EXPECT_TRUE(f.last);
  EXPECT_EQ(f.size, 0u);
}

// Entries that give no frame inside the pixel data are errors; the caller's pointer is
// cleared and the next frame still comes.
TEST_F(OffsetTableFileTest, BadEntries) {
  Build({0, 0, 0x20, 0, 0, 0, 0x10, 0, 0, 0, 0x40, 0, 0, 0, 0x80, 0}, 0x50, 4, false);
  // Frame 1 would run backwards from 0x20 to 0x10, frame 3 ends at 0x80 beyond the 0x50 pixel
  // bytes, and frame 4 starts there.
  const SFrame expected[] = {{static_cast<HRESULT>(ERROR_INVALID_DATA), 0, 0, 1, false},
                             {S_OK, 0x10, 0x30, 2, false},
                             {static_cast<HRESULT>(ERROR_INVALID_DATA), 0, 0, 3, false},
                             {static_cast<HRESULT>(ERROR_INVALID_DATA), 0, 0, 4, true}};
  for (const SFrame& e : expected) {
    const SFrame f = Next();
    EXPECT_EQ(f.result, e.result) << e.number;
    EXPECT_EQ(f.start, e.start) << e.number;
    EXPECT_EQ(f.size, e.size) << e.number;
    EXPECT_EQ(f.number, e.number);
    EXPECT_EQ(f.last, e.last);
  }
}

TEST_F(OffsetTableFileTest, PartsAndPointers) {
  Build({0, 0, 0, 0}, 10, 1, false, 1);
  // Without a pixel range there is nothing to cut, and an empty one added below changes nothing.
  EXPECT_EQ(Next().result, E_FAIL);
  IFileZavazuor* frame = nullptr;
  std::uint32_t number = 0;
  bool last = false;
  EXPECT_EQ(parser_->GetNextFrame(nullptr, &number, &last), E_POINTER);
  EXPECT_EQ(parser_->GetNextFrame(&frame, nullptr, &last), E_POINTER);
  EXPECT_EQ(parser_->GetNextFrame(&frame, &number, nullptr), E_POINTER);
  // An empty pixel part.
  ASSERT_EQ(file_->AddRange(4, 0, nullptr), S_OK);
  EXPECT_EQ(Next().result, E_FAIL);
  IFileZavazuor* itf = nullptr;
  EXPECT_EQ(parser_->QueryInterface(IID_IFileZavazuor, reinterpret_cast<void**>(&itf)), S_OK);
  EXPECT_EQ(itf, static_cast<IFileZavazuor*>(file_));
  itf->Release();
  EXPECT_EQ(static_cast<IFileZavazuor*>(file_)->QueryInterface(IID_IMultiFrameParser, nullptr),
            E_POINTER);
}

}  // namespace
