// Frames out of pixel data values written to files: native frames, encapsulated frames with
// and without an offset table, fragments joined into one frame file.
#include "tessal/graph/multi_frame_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/folders.h"
#include "tessal/engine/file_link.h"

using namespace tsl;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the value low byte first, so 0x00100010 goes out as 10 00 10 00. The tags and lengths in
// these values are built with it.
void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The head counts towards n, and a head longer than n would be kept whole. Each filler byte
// depends on its position: in Data(501, 9, {0xFF, 0xD8}) byte 2 is 9 + 2 * 3 = 15. Bytes taken
// from a wrong offset therefore usually show up as a mismatch.
Bytes Data(std::size_t n, std::uint8_t seed, std::initializer_list<std::uint8_t> head = {}) {
  Bytes d(head);
  while (d.size() < n) d.push_back(static_cast<std::uint8_t>(seed + d.size() * 3));
  return d;
}

// An item: its tag, its length and the data, with a pad byte after odd data.
void Item(Bytes& b, const Bytes& data) {
  Put32(b, kItemTag);
  Put32(b, static_cast<std::uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  // The length written above leaves the pad out: 501 data bytes give a length of 501 but take 8 +
  // 501 + 1 = 510 bytes in the value.
  if (data.size() % 2) b.push_back(0);
}

// Lays out the table item, the fragment items and the closing delimiter with length zero. The
// table item is written even for an empty table, then with length 0, so the first fragment is the
// second item. Table entries count from the tag of the first fragment item.
Bytes Encapsulated(const std::vector<std::uint32_t>& table, const std::vector<Bytes>& fragments) {
  Bytes b;
  Put32(b, kItemTag);
  Put32(b, static_cast<std::uint32_t>(table.size() * 4));
  for (auto v : table) Put32(b, v);
  for (const auto& f : fragments) Item(b, f);
  Put32(b, kSequenceDelimitationTag);
  Put32(b, 0);
  return b;
}

// The value in a file, read through a file link's zavazuor.
struct Value {
  explicit Value(const Bytes& bytes) {
    // The process id keeps parallel test runs apart and the serial keeps the values of one run
    // apart.
    static int serial = 0;
    path = plat::TempDir() / ("zor-mframe-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    // The stream is a temporary, closed at the end of this statement, so the bytes have been
    // flushed before the link is created on the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    link = new CFileLink(path.wstring().c_str());
    link->NonDelegatingAddRef();
    link->GetZavazuor(&zavazuor);
  }
  ~Value() {
    // References go back before the file is removed, the reader first and then the link it came
    // from.
    if (zavazuor) zavazuor->Release();
    link->NonDelegatingRelease();
    std::filesystem::remove(path);
  }
  std::filesystem::path path;
  CFileLink* link;
  IFileZavazuor* zavazuor = nullptr;
};

SMediaType Media(std::uint32_t kind, int width, int height, int bits) {
  SMediaType mt;
  mt.kind = kind;
  mt.width = width;
  mt.height = height;
  mt.bits = static_cast<std::uint8_t>(bits);
  mt.samples = 1;
  return mt;
}

// The first field has no default, so a Frame has to be made with braces, as Frames does, to start
// with a zero result.
struct Frame {
  HRESULT hr;
  Bytes bytes;
  std::uint64_t size = 0;
  std::uint32_t number = 0;
  bool last = false;
};

// Every frame the parser yields, until it answers anything but 0.
std::vector<Frame> Frames(const Bytes& value, const SMediaType& mt, std::uint32_t hint,
                          HRESULT* end = nullptr) {
  // Declared before the parser is made and destroyed on return, so the file outlives the parser
  // that reads from it.
  Value v(value);
  auto* parser = new CDICOMMultiFrameFile(nullptr, mt, hint);
  parser->NonDelegatingAddRef();
  EXPECT_EQ(parser->AddZavazuor(nullptr, v.zavazuor), S_OK);
  std::vector<Frame> out;
  // The bound stops a parser that would go on answering S_OK. In that case end is left as the
  // caller set it.
  for (int guard = 0; guard < 100; ++guard) {
    Frame f{};
    IFileZavazuor* z = nullptr;
    f.hr = parser->GetNextFrame(&z, &f.number, &f.last);
    if (f.hr != S_OK) {
      if (end) *end = f.hr;
      break;
    }
    f.size = z->GetSize();
    f.bytes.resize(static_cast<std::size_t>(f.size));
    EXPECT_EQ(z->ReadAt(f.bytes.data(), 0, static_cast<std::uint32_t>(f.size)), f.size);
    // The parser hands out a reference with each frame. The bytes have been copied by now, so
    // nothing in the returned list depends on the file.
    z->Release();
    out.push_back(std::move(f));
  }
  parser->NonDelegatingRelease();
  return out;
}

TEST(MultiFrameFileTest, NativeDataIsCutIntoWholeFrames) {
  // One frame is 512 * 512 pixels of 2 bytes, 524288 bytes, and the value holds three of them.
  const Bytes value = Data(3 * 512 * 512 * 2, 1);
  HRESULT end = 0;
  // The hint says one frame, yet three are expected: for native data the count follows from the
  // size of the value.
  const auto frames = Frames(value, Media(6, 512, 512, 16), 1, &end);
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].size, 524288u);
    EXPECT_EQ(frames[i].number, i + 1);
    EXPECT_EQ(frames[i].last, i == 2);
    EXPECT_TRUE(std::equal(frames[i].bytes.begin(), frames[i].bytes.end(),
                           value.begin() + static_cast<std::ptrdiff_t>(i * 524288)));
  }
  EXPECT_EQ(end, S_FALSE);
  Bytes odd = value;
  odd.push_back(0);
  // One byte more than three whole frames ends the walk with an error instead of S_FALSE. The
  // frames themselves are not looked at here.
  Frames(odd, Media(6, 512, 512, 16), 1, &end);
  EXPECT_EQ(end, ERROR_INVALID_PARAMETER);
}

TEST(MultiFrameFileTest, AnOffsetTableNamesEachFramesItems) {
  // The odd length of b1 puts a pad byte between the two fragments of frame 2, which must not
  // reach the joined frame.
  const Bytes a = Data(1000, 7, {0xFF, 0xD8}), b1 = Data(501, 9, {0xFF, 0xD8}), b2 = Data(300, 11);
  // Frame 1 is one item (8 + 1000 bytes), frame 2 two items.
  const Bytes value = Encapsulated({0, 1008}, {a, b1, b2});
  const auto frames = Frames(value, Media(13, 10, 10, 8), 2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].bytes, a);
  Bytes joined = b1;
  joined.insert(joined.end(), b2.begin(), b2.end());
  EXPECT_EQ(frames[1].bytes, joined);  // no item headers, no pad byte
  EXPECT_TRUE(frames[1].last);
  // An entry beyond the items is an error, never a window past the value.
  HRESULT end = 0;
  // The first entry is good, but no frame at all may come out: the bad second entry spoils the
  // walk from the start.
  EXPECT_TRUE(Frames(Encapsulated({0, 999999}, {a, b1}), Media(13, 10, 10, 8), 2, &end).empty());
  EXPECT_EQ(end, 13);
}

TEST(MultiFrameFileTest, WithoutATableFramesFollowTheFragments) {
  const Bytes f1 = Data(333, 1, {0xFF, 0xD8}), f2 = Data(200, 2), f3 = Data(77, 3, {0xFF, 0xD8}),
              f4 = Data(50, 4);
  struct Case {
    std::uint32_t frames;
    std::vector<Bytes> expected;
  };
  const auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The same four fragments are read three times with an empty table, so the frame count passed as
  // the hint alone decides the grouping. Only f1 and f3 open with FF D8, which is what splits them
  // in pairs for two frames.
  for (const Case& c : std::vector<Case>{
           {1, {join({f1, f2, f3, f4})}},       // every fragment is the one frame
           {4, {f1, f2, f3, f4}},               // one fragment per frame
           {2, {join({f1, f2}), join({f3, f4})}}}) {  // frames open with the codec's marker
    const auto frames = Frames(Encapsulated({}, {f1, f2, f3, f4}), Media(13, 10, 10, 8), c.frames);
    // A fatal check, since the loop below indexes the expected list by the frames received.
    ASSERT_EQ(frames.size(), c.expected.size()) << c.frames;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].bytes, c.expected[i]) << c.frames << " frame " << i;
      EXPECT_EQ(frames[i].size, c.expected[i].size());
    }
  }
}

TEST(MultiFrameFileTest, AFrameFileOverABadTagReadsNothing) {
  Bytes value;
  Put32(value, 0x00100010);  // not an item
  Put32(value, 4);
  Put32(value, 0x01020304);
  Value v(value);
  auto* frame = new CVirtualFrameFile(v.zavazuor, 0, value.size());
  frame->NonDelegatingAddRef();
  std::uint8_t buffer[16];
  EXPECT_EQ(frame->Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(frame->FragmentCount(), 0u);
  // With no fragment found the size is that of the window, here three 32-bit words or 12 bytes,
  // although a read gives nothing.
  EXPECT_EQ(frame->GetSize(), value.size());
  frame->NonDelegatingRelease();
}

TEST(MultiFrameFileTest, AFrameFileReadsAcrossFragmentsInPieces) {
  // Lengths 101 and 9 are odd, so two pad bytes and three item headers lie between and around the
  // 101 + 64 + 9 = 174 data bytes.
  const Bytes f1 = Data(101, 5), f2 = Data(64, 6), f3 = Data(9, 7);
  Bytes items;
  Item(items, f1);
  Item(items, f2);
  Item(items, f3);
  Value v(items);
  auto* frame = new CVirtualFrameFile(v.zavazuor, 0, items.size());
  frame->NonDelegatingAddRef();
  EXPECT_EQ(frame->GetSize(), 174u);
  Bytes got;
  std::uint8_t piece[7];
  // Seven bytes do not divide the fragments evenly: after 14 reads the position is 98, so the next
  // read takes 3 bytes of f1 and 4 of f2. The last read gives 6 bytes, and the zero after it ends
  // the loop.
  for (std::uint32_t n; (n = frame->Read(piece, sizeof piece)) != 0;) got.insert(got.end(), piece, piece + n);
  Bytes expected = f1;
  expected.insert(expected.end(), f2.begin(), f2.end());
  expected.insert(expected.end(), f3.begin(), f3.end());
  EXPECT_EQ(got, expected);
  std::uint8_t tail[20] = {};
  // Offsets count data bytes and not item headers. The 14 bytes are the last 5 of f2, which ends
  // at 165, and all 9 of f3, so a short count is the answer at the end of the data.
  EXPECT_EQ(frame->ReadAt(tail, 160, 20), 14u);  // from data byte 160 to the end
  EXPECT_TRUE(std::equal(tail, tail + 14, expected.begin() + 160));
  frame->NonDelegatingRelease();
}

}  // namespace
