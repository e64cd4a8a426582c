/*
 * Tests two composite views that present several byte ranges as one stream: a multi-part zavazuor
 * over windows of a source, and a folder served as an index followed by its files. Both keep a
 * current position that Read, ReadAt and SetFilePointer move, and both keep seeks within their
 * data. The multi-part fixture builds a chain of file, link, source and view, then adds its parts
 * through a separate adder interface. Reset takes the parts or the folder away while the object
 * itself stays usable.
 */
#include "tessal/engine/file_zavazuor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tessal/engine/file_link.h"
#include "tessal/engine/tests/held_ref.h"
#include "tessal/engine/tests/scratch_dir.h"

namespace {

std::string Numbered(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i);
  return bytes;
}

// Cuts the buffer to the number of bytes actually read, so a short read compares as a shorter
// string rather than one padded with zeros.
std::string Stream(tsl::IFileZavazuor* z, std::uint32_t count) {
  std::string out(count, '\0');
  out.resize(z->Read(out.data(), count));
  return out;
}

// A multi-part zavazuor over windows of sizes 10 and 20 onto a 30-byte file (byte i is i).
class MultiFileTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    bytes_ = Numbered(30);
    tsl::IFileLink* link = new tsl::CFileLink(Write("parts.bin", bytes_).c_str());
    link->AddRef();
    // Assigning p directly hands the reference counted above to link_, which must not count
    // another.
    link_.p = link;
    ASSERT_EQ(link_->GetZavazuor(source_.out()), S_OK);
    multi_ = new tsl::CVirtualMultiFileZavazuor(source_.p, 0, 30);
    z_.p = multi_;
    z_->AddRef();
    ASSERT_EQ(
        z_->QueryInterface(tsl::IID_IMultipleFileAdder, reinterpret_cast<void**>(adder_.out())),
        S_OK);
    // The parts follow one another in the order they are added: positions 0 to 9 lie in part 0 and
    // 10 to 29 in part 1.
    ASSERT_EQ(adder_->AddRange(0, 10), S_OK);
    ASSERT_EQ(adder_->AddRange(10, 20), S_OK);
  }
  // Releases the view before the source and link it reads through, and all of them before the base
  // class tears down the directory.
  void TearDown() override {
    adder_.Reset();
    z_.Reset();
    source_.Reset();
    link_.Reset();
    ScratchDirTest::TearDown();
  }

  std::string bytes_;
  Held<tsl::IFileLink> link_;
  Held<tsl::IFileZavazuor> source_;
  // Borrowed pointer to the object that z_ keeps alive, used for the methods the interface lacks.
  // It must not be used after z_ is reset.
  tsl::CVirtualMultiFileZavazuor* multi_ = nullptr;
  Held<tsl::IFileZavazuor> z_;
  Held<tsl::IMultipleFileAdder> adder_;
};

TEST_F(MultiFileTest, ReadsAcrossParts) {
  EXPECT_EQ(z_->GetSize(), 30u);
  EXPECT_EQ(z_->GetPosition(), 0u);
  EXPECT_EQ(Stream(z_.p, 25), bytes_.substr(0, 25));
  // The 25 bytes took 10 from part 0 and 15 from part 1, so the stream stops inside the second
  // part.
  EXPECT_EQ(multi_->GetCurrentPart(), 1u);
  EXPECT_EQ(z_->GetPosition(), 25u);
  // Past the end: what is there, and the position stays at the end.
  EXPECT_EQ(Stream(z_.p, 50), bytes_.substr(25));
  EXPECT_EQ(z_->GetPosition(), 30u);
  EXPECT_EQ(Stream(z_.p, 5), "");
}

TEST_F(MultiFileTest, SeeksFromStartCurrentAndEnd) {
  struct Step {
    std::int64_t distance;
    std::uint32_t method;
    std::uint64_t position;
    std::uint32_t part;
  };
  // The order of the steps matters, since each starts where the one before it left off. From the
  // end, a positive distance counts backwards: 5 gives 30 - 5 = 25, and 99 stops at 0. A distance
  // of 0 from the end keeps the previous position, here 5. Position 10 is reported in part 0, as
  // the end of that part, and the read then carries on into part 1.
  const Step steps[] = {
      {15, tsl::FILE_BEGIN, 15, 1},  {8, tsl::FILE_BEGIN, 8, 0},     {5, tsl::FILE_CURRENT, 13, 1},
      {-6, tsl::FILE_CURRENT, 7, 0}, {-50, tsl::FILE_CURRENT, 0, 0}, {5, tsl::FILE_END, 25, 1},
      {25, tsl::FILE_END, 5, 0},     {0, tsl::FILE_END, 5, 0},       {99, tsl::FILE_END, 0, 0},
      {-3, tsl::FILE_BEGIN, 0, 0},   {10, tsl::FILE_BEGIN, 10, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.distance << " method " << s.method);
    EXPECT_EQ(z_->SetFilePointer(s.distance, s.method), s.position);
    EXPECT_EQ(multi_->GetCurrentPart(), s.part);
    // Reading goes on from the target.
    EXPECT_EQ(Stream(z_.p, 4), bytes_.substr(s.position, 4));
    // The check above read up to four bytes, so the position is put back for the next relative
    // step.
    z_->SetFilePointer(static_cast<std::int64_t>(s.position), tsl::FILE_BEGIN);
  }
  EXPECT_EQ(z_->SetFilePointer(15, tsl::FILE_BEGIN), 15u);
  EXPECT_EQ(Stream(z_.p, 10), bytes_.substr(15, 10));  // the second part's bytes 5 to 14
}

TEST_F(MultiFileTest, ReadAtIsPositional) {
  std::string a(6, '\0'), b(6, '\0');
  z_->SetFilePointer(20, tsl::FILE_BEGIN);
  EXPECT_EQ(z_->ReadAt(a.data(), 7, 6), 6u);
  // The first call left the position at 13, and the same offset must still give the same bytes.
  // ReadAt moves the position to the end of what it read and does not bring back the earlier 20.
  EXPECT_EQ(z_->ReadAt(b.data(), 7, 6), 6u);
  EXPECT_EQ(a, bytes_.substr(7, 6));
  EXPECT_EQ(b, a);
  EXPECT_EQ(z_->GetPosition(), 13u);
}

TEST_F(MultiFileTest, AddingChecksTheSource) {
  tsl::IFileZavazuor* other = new tsl::CVirtualFile(source_.p, 0, 5);
  Held<tsl::IFileZavazuor> part{other};
  other->AddRef();
  // A part is accepted when the source passed with it is the view's own; null does not match
  // source_.
  EXPECT_EQ(adder_->AddZavazuor(nullptr, other), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(adder_->AddZavazuor(source_.p, nullptr), E_POINTER);
  EXPECT_EQ(adder_->AddZavazuor(source_.p, other), S_OK);
  EXPECT_EQ(z_->GetSize(), 35u);

  // Both null count as the same source.
  tsl::IFileZavazuor* loose = new tsl::CVirtualMultiFileZavazuor(nullptr);
  Held<tsl::IFileZavazuor> held{loose};
  loose->AddRef();
  Held<tsl::IMultipleFileAdder> looseAdder;
  ASSERT_EQ(loose->QueryInterface(tsl::IID_IMultipleFileAdder,
                                  reinterpret_cast<void**>(looseAdder.out())),
            S_OK);
  EXPECT_EQ(looseAdder->AddZavazuor(nullptr, other), S_OK);
  EXPECT_EQ(loose->GetSize(), 5u);
  char c;
  // Raw reads go to the source and not to the parts, so this view has a size of 5 and still yields
  // nothing.
  EXPECT_EQ(loose->ReadRaw(&c, 0, 1), 0u);  // no source
  EXPECT_EQ(z_->ReadRaw(&c, 3, 1), 1u);
  EXPECT_EQ(c, 3);
}

TEST_F(MultiFileTest, SwappedRangeAndReset) {
  const std::uint8_t swap = 1;
  ASSERT_EQ(adder_->AddRange(0, 4, &swap), S_OK);
  z_->SetFilePointer(30, tsl::FILE_BEGIN);
  // The new range sits at positions 30 to 33 and swaps bytes in pairs, so 0 1 2 3 arrives as 1 0 3
  // 2. The explicit length of 4 keeps the zero byte from ending the string early.
  EXPECT_EQ(Stream(z_.p, 4), std::string("\x01\x00\x03\x02", 4));

  tsl::IResettable* r = nullptr;
  ASSERT_EQ(z_->QueryInterface(tsl::IID_IResettable, reinterpret_cast<void**>(&r)), S_OK);
  EXPECT_EQ(r->Reset(), S_OK);
  r->Release();
  EXPECT_EQ(multi_->GetPartCount(), 0u);
  EXPECT_EQ(z_->GetSize(), 0u);
  EXPECT_EQ(z_->GetPosition(), 0u);
  EXPECT_EQ(Stream(z_.p, 4), "");
  // With no parts the stream is empty, so a seek to 4 ends at 0.
  EXPECT_EQ(z_->SetFilePointer(4, tsl::FILE_BEGIN), 0u);
}

class DirFileTest : public ScratchDirTest {
 protected:
  tsl::IFileZavazuor* Folder(const std::wstring& path) {
    tsl::IFileZavazuor* z = new tsl::CDirFileZavazuor(path.c_str());
    z->AddRef();
    return z;
  }
};

// Encodes a header number with its lowest byte first: 16 becomes 10 00 00 00 in hex.
std::string Le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

TEST_F(DirFileTest, FolderIsAnIndexFollowedByItsFiles) {
  Write("a.dcm", "abc");
  Write("b.dcm", "defgh");
  std::filesystem::create_directory(dir_ / "sub");
  Write("sub/c.dcm", "not served");

  Held<tsl::IFileZavazuor> z{Folder(Dir() + L"/")};
  // The header holds its own length, the file count and one size per file, 4 bytes each: 4 + 4 + 2
  // * 4 = 16. The contents follow without gaps in name order, which gives 16 + 3 + 5 = 24 bytes.
  const std::string expected = Le32(16) + Le32(2) + Le32(3) + Le32(5) + "abcdefgh";
  EXPECT_EQ(z->GetSize(), 24u);
  EXPECT_EQ(Stream(z.p, 100), expected);
  EXPECT_EQ(z->GetPosition(), 24u);
  EXPECT_EQ(z->GetError(), 0u);
  EXPECT_EQ(z->ReadRaw(nullptr, 0, 4), 0xFFFFFFFFu);

  // Positions count the header bytes; reads may start inside it or among the files.
  std::string part(6, '\0');
  // Bytes 13 to 15 are the last of the header and 16 to 18 are "abc", so this read crosses from
  // index to content. The one at 18 crosses from the first file into the second.
  EXPECT_EQ(z->ReadAt(part.data(), 13, 6), 6u);
  EXPECT_EQ(part, expected.substr(13, 6));
  EXPECT_EQ(z->GetPosition(), 19u);
  EXPECT_EQ(z->ReadAt(part.data(), 18, 6), 6u);
  EXPECT_EQ(part, expected.substr(18, 6));

  EXPECT_EQ(z->SetFilePointer(4, tsl::FILE_END), 20u);
  EXPECT_EQ(Stream(z.p, 10), "efgh");
  EXPECT_EQ(z->SetFilePointer(2, tsl::FILE_BEGIN), 2u);
  EXPECT_EQ(z->SetFilePointer(-1, tsl::FILE_CURRENT), 1u);
  EXPECT_EQ(z->SetFilePointer(100, tsl::FILE_CURRENT), 24u);
}

TEST_F(DirFileTest, FolderWithoutFilesFails) {
  std::filesystem::create_directory(dir_ / "empty");
  // A subfolder does not count as a file, so this folder fails in the same way as a missing one.
  std::filesystem::create_directory(dir_ / "empty" / "only-a-folder");
  for (const std::wstring& path : {PathOf("empty"), PathOf("missing")}) {
    Held<tsl::IFileZavazuor> z{Folder(path)};
    EXPECT_EQ(z->GetError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(z->GetSize(), tsl::kUnknownSize);
    char buffer[4];
    EXPECT_EQ(z->Read(buffer, 4), 0u);
    EXPECT_EQ(z->ReadAt(buffer, 0, 4), 0u);
    EXPECT_EQ(z->GetPosition(), 0u);
    EXPECT_EQ(z->SetFilePointer(1, tsl::FILE_BEGIN), 0xFFFFFFFFu);
    EXPECT_EQ(z->ReadRaw(buffer, 0, 4), 0u);
  }
}

TEST_F(DirFileTest, LinksLeadingOutOfTheFolderAreNotServed) {
  std::filesystem::create_directory(dir_ / "study");
  Write("secret.txt", "outside");
  Write("study/img1.dcm", "12");
  Write("study/img2.dcm", "345");
  std::filesystem::create_symlink(dir_ / "secret.txt", dir_ / "study" / "escape.dcm");
  // Both links point at regular files; what decides is whether the target lies inside the served
  // folder.
  std::filesystem::create_symlink(dir_ / "study" / "img1.dcm", dir_ / "study" / "same.dcm");

  Held<tsl::IFileZavazuor> z{Folder(PathOf("study"))};
  // escape.dcm is left out; same.dcm stays in the folder and is served.
  const std::string expected = Le32(20) + Le32(3) + Le32(2) + Le32(3) + Le32(2) + "1234512";
  EXPECT_EQ(Stream(z.p, 100), expected);
}

TEST_F(DirFileTest, ResetLeavesNoFolder) {
  Write("x.dcm", "xyz");
  Held<tsl::IFileZavazuor> z{Folder(Dir())};
  // One file needs a 12-byte header, plus its 3 bytes of content.
  EXPECT_EQ(z->GetSize(), 15u);
  tsl::IResettable* r = nullptr;
  ASSERT_EQ(z->QueryInterface(tsl::IID_IResettable, reinterpret_cast<void**>(&r)), S_OK);
  EXPECT_EQ(r->Reset(), S_OK);
  r->Release();
  EXPECT_EQ(z->GetError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(z->GetSize(), tsl::kUnknownSize);
}

}  // namespace
