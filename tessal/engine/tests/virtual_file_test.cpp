/*
 * Reads and seeks through windows on a 1000-byte file whose content reveals its offset, so that a
 * wrong start or length shows up in the bytes. The fixture opens the file link, takes the
 * whole-file object from it and builds windows over that. While a test runs, log output is
 * captured in g_log, from which the seek assertions are counted.
 */
#include "tessal/engine/virtual_file.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tessal/base/trace.h"
#include "tessal/engine/file_link.h"
#include "tessal/engine/tests/held_ref.h"
#include "tessal/engine/tests/scratch_dir.h"

namespace {

std::mutex g_logMutex;
std::vector<std::wstring> g_log;

// Puts the level in front of the text, which is why kSeekAssert begins with "1:" and ends with the
// newline of the message.
void CaptureLog(const wchar_t* text, int level) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log.push_back(std::to_wstring(level) + L":" + text);
}

const wchar_t kSeekAssert[] =
    L"1:CVirtualFile::SetFilePointer(): ASSERT FAILURE: m_nInternalPosition > m_nSize\n";

// A 1000-byte file (byte i is i & 0xFF) behind its link's whole-file zavazuor.
class VirtualFileTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    std::string bytes(1000, '\0');
    for (int i = 0; i < 1000; ++i) bytes[i] = static_cast<char>(i & 0xFF);
    bytes_ = bytes;
    tsl::IFileLink* link = new tsl::CFileLink(Write("source.bin", bytes).c_str());
    link->AddRef();
    link_.p = link;
    ASSERT_EQ(link_->GetZavazuor(whole_.out()), S_OK);
    // Installed as the last step, so messages from setting up the source are not captured. The
    // former hook is kept for TearDown.
    previous_ = LogOutputHook.exchange(&CaptureLog);
  }
  void TearDown() override {
    // The hook goes back before the objects are released, so their messages no longer reach g_log.
    // The log is global and must be emptied, or the next test would count old assertions.
    LogOutputHook.exchange(previous_);
    {
      std::lock_guard<std::mutex> lock(g_logMutex);
      g_log.clear();
    }
    whole_.Reset();
    link_.Reset();
    ScratchDirTest::TearDown();
  }
  // Returns the window with one reference, which the caller's Held takes over.
  tsl::IFileZavazuor* Window(std::uint64_t offset, std::uint64_t length,
                             const std::uint8_t* swap = nullptr) {
    tsl::IFileZavazuor* w = new tsl::CVirtualFile(whole_.p, offset, length, swap);
    w->AddRef();
    return w;
  }
  // Counts lines equal to the whole assertion text; other log lines do not matter.
  std::size_t Asserts() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::size_t n = 0;
    for (const std::wstring& line : g_log) n += line == kSeekAssert;
    return n;
  }

  std::string bytes_;
  Held<tsl::IFileLink> link_;
  Held<tsl::IFileZavazuor> whole_;
  LogOutputHookFn previous_ = nullptr;
};

TEST_F(VirtualFileTest, WindowReadsItsRangeOfTheSource) {
  Held<tsl::IFileZavazuor> w{Window(50, 100)};
  EXPECT_EQ(w->GetSize(), 100u);
  std::string buffer(200, '\0');
  // 200 bytes are asked for but the window ends after 100, so the read is cut short and leaves the
  // position at the end.
  EXPECT_EQ(w->Read(buffer.data(), 200), 100u);
  EXPECT_EQ(buffer.substr(0, 100), bytes_.substr(50, 100));
  EXPECT_EQ(w->GetPosition(), 100u);
  EXPECT_EQ(w->Read(buffer.data(), 10), 0u);

  // From position 90 only 10 of the 20 bytes are left, and they come from source offset 50 + 90 =
  // 140.
  EXPECT_EQ(w->ReadAt(buffer.data(), 90, 20), 10u);
  EXPECT_EQ(buffer.substr(0, 10), bytes_.substr(140, 10));
  // ReadRaw addresses the source from the window's start and leaves the position alone.
  EXPECT_EQ(w->ReadRaw(buffer.data(), 5, 4), 4u);
  EXPECT_EQ(buffer.substr(0, 4), bytes_.substr(55, 4));
  EXPECT_EQ(w->GetPosition(), 100u);
  EXPECT_EQ(w->GetError(), 0u);

  // A position beyond the signed range reads nothing rather than from the old position.
  w->SetFilePointer(0, tsl::FILE_BEGIN);
  // The position was set to 0 first so that a read from the old place would show: it would return
  // 4 bytes, whereas from the end it would return 0 anyway.
  EXPECT_EQ(w->ReadAt(buffer.data(), ~std::uint64_t{0}, 4), 0u);
  EXPECT_EQ(w->GetPosition(), 100u);
}

TEST_F(VirtualFileTest, SeekingIsClampedToTheWindow) {
  struct Step {
    std::int64_t distance;
    std::uint32_t method;
    std::uint64_t position;
    std::size_t asserts;  // seek assertions logged so far
  };
  // The steps share one window, so each starts where the last one ended. FILE_END counts
  // backwards: 10 gives 100 - 10 = 90, while 0 and -5 leave the position alone. FILE_CURRENT logs
  // an assertion when it has to clamp, as for 90 + 20 = 110, cut to 100; FILE_BEGIN and FILE_END
  // clamp silently. A negative distance from the start and the unknown method 3 change nothing.
  const Step steps[] = {
      {10, tsl::FILE_END, 90, 0},
      {0, tsl::FILE_END, 90, 0},
      {-5, tsl::FILE_END, 90, 0},
      {20, tsl::FILE_CURRENT, 100, 1},
      {-30, tsl::FILE_CURRENT, 70, 1},
      {-500, tsl::FILE_CURRENT, 0, 2},
      {40, tsl::FILE_BEGIN, 40, 2},
      {-1, tsl::FILE_BEGIN, 40, 2},
      {400, tsl::FILE_BEGIN, 100, 2},
      {500, tsl::FILE_END, 0, 2},
      {7, 3, 0, 2},
  };
  Held<tsl::IFileZavazuor> w{Window(50, 100)};
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.distance << " method " << s.method);
    EXPECT_EQ(w->SetFilePointer(s.distance, s.method), s.position);
    EXPECT_EQ(w->GetPosition(), s.position);
    EXPECT_EQ(Asserts(), s.asserts);
  }
}

// With size 0 both seeks stay at 0, and the relative one logs no assertion, although it would pass
// the end.
TEST_F(VirtualFileTest, EmptyWindowDoesNotMove) {
  Held<tsl::IFileZavazuor> w{Window(0, 0)};
  EXPECT_EQ(w->SetFilePointer(5, tsl::FILE_BEGIN), 0u);
  EXPECT_EQ(w->SetFilePointer(5, tsl::FILE_CURRENT), 0u);
  EXPECT_EQ(Asserts(), 0u);
  char c;
  EXPECT_EQ(w->Read(&c, 1), 0u);
}

TEST_F(VirtualFileTest, SwappingExchangesTheBytesOfEach16BitUnit) {
  const std::uint8_t on = 1, off = 0;
  Held<tsl::IFileZavazuor> w{Window(1, 3, &on)};  // bytes 01 02 03
  std::uint8_t out[3] = {};
  // Bytes 01 02 03 come out as 02 01 03: the last one has no partner and stays as it is.
  EXPECT_EQ(w->Read(out, 3), 3u);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(w->ReadRaw(out, 0, 2), 2u);  // never swapped
  EXPECT_EQ(out[0], 1);

  tsl::IFileEndianNess* e = nullptr;
  ASSERT_EQ(w->QueryInterface(tsl::IID_IFileEndianNess, reinterpret_cast<void**>(&e)), S_OK);
  EXPECT_TRUE(e->IsSwapped());
  e->Release();

  // Units stand from the window's start, also for reads that begin or end inside one.
  Held<tsl::IFileZavazuor> w4{Window(1, 4, &on)};  // bytes 01 02 03 04
  std::uint8_t piece[3] = {};
  // The swapped window reads 02 01 04 03. Reads of 1, 2 and 3 bytes cut through the units and
  // yield 02, then 01 04, then the remaining 03.
  EXPECT_EQ(w4->Read(piece, 1), 1u);
  EXPECT_EQ(piece[0], 2);
  EXPECT_EQ(w4->Read(piece, 2), 2u);
  EXPECT_EQ(piece[0], 1);
  EXPECT_EQ(piece[1], 4);
  EXPECT_EQ(w4->Read(piece, 3), 1u);
  EXPECT_EQ(piece[0], 3);

  Held<tsl::IFileZavazuor> plain{Window(1, 3, &off)};
  ASSERT_EQ(plain->QueryInterface(tsl::IID_IFileEndianNess, reinterpret_cast<void**>(&e)), S_OK);
  EXPECT_FALSE(e->IsSwapped());
  e->Release();
}

// At offset 0 the unknown length becomes the source's 1000 bytes. At offset 10 it becomes 0, not
// the 990 bytes that are left, so such a window needs an explicit length.
TEST_F(VirtualFileTest, UnknownLengthComesFromTheSourceOnlyAtOffsetZero) {
  Held<tsl::IFileZavazuor> whole{Window(0, tsl::kUnknownSize)};
  EXPECT_EQ(whole->GetSize(), 1000u);
  EXPECT_EQ(whole->SetFilePointer(10, tsl::FILE_END), 990u);

  Held<tsl::IFileZavazuor> inner{Window(10, tsl::kUnknownSize)};
  EXPECT_EQ(inner->GetSize(), 0u);

  tsl::IFileZavazuor* base = new tsl::CBaseVirtualFile(link_.p, 10);
  Held<tsl::IFileZavazuor> held{base};
  base->AddRef();
  EXPECT_EQ(base->GetSize(), 0u);
}

// A null source gives 0 bytes and error 0, so GetError does not tell it from the end of the data.
TEST_F(VirtualFileTest, WindowWithoutSourceReadsNothing) {
  tsl::IFileZavazuor* w = new tsl::CVirtualFile(nullptr, 0, 10);
  Held<tsl::IFileZavazuor> held{w};
  w->AddRef();
  char buffer[4];
  EXPECT_EQ(w->Read(buffer, 4), 0u);
  EXPECT_EQ(w->ReadRaw(buffer, 0, 4), 0u);
  EXPECT_EQ(w->GetError(), 0u);
}

// GetZavazuor succeeds even for a file that does not exist. The failure shows up with the read,
// and the window passes on the error of its source.
TEST_F(VirtualFileTest, ErrorsComeFromTheFile) {
  tsl::IFileLink* missing = new tsl::CFileLink(PathOf("none.bin").c_str());
  Held<tsl::IFileLink> link{missing};
  missing->AddRef();
  Held<tsl::IFileZavazuor> whole;
  ASSERT_EQ(link->GetZavazuor(whole.out()), S_OK);
  tsl::IFileZavazuor* w = new tsl::CVirtualFile(whole.p, 0, 10);
  Held<tsl::IFileZavazuor> held{w};
  w->AddRef();
  char buffer[4];
  EXPECT_EQ(w->Read(buffer, 4), 0u);
  EXPECT_EQ(w->GetError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
