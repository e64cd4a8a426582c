// Broken data is refused with a status and a message, never read past its end.
#include <gtest/gtest.h>

#include <functional>

#include "tessal/dicomparser/byte_source.h"
#include "tessal/dicomparser/object_parser.h"
#include "tessal/dicomparser/stream_parser.h"
#include "test_util.h"

namespace dicomparser::test {
namespace {

constexpr const char* kExplicit = "1.2.840.10008.1.2.1";
constexpr const char* kImplicit = "1.2.840.10008.1.2";

// Starts a file with the meta group for explicit VR little endian; the cases append their broken
// data set to it.
Bytes Le() {
  return Bytes().meta(kExplicit);
}

// Each level opens a sequence and an item, both of undefined length, so every level needs its own
// pair of delimiters. They are closed innermost first: the item, then its sequence. The result is
// well formed at any depth, so only the depth limit can refuse it.
Bytes NestedSequences(int depth) {
  Bytes b = Le();
  for (int i = 0; i < depth; ++i)
    b.head(0x0040, 0x0275, "SQ", kUndefinedLength).item(kUndefinedLength);
  b.el(0x0008, 0x0060, "CS", "CT");
  for (int i = 0; i < depth; ++i) b.itemEnd().sequenceEnd();
  return b;
}

// The bytes are built by a function, so a case costs nothing until its test runs. The message is
// matched as a substring.
struct Case {
  const char* name;
  std::function<Bytes()> make;
  const char* message;  // part of the expected message
};

const Case kCases[] = {
    {"EmptyFile", [] { return Bytes(); }, "empty"},
    {"TruncatedTag", [] { return Le().u16(0x0008).u8(0x00); }, "ends inside an element header"},
    {"TruncatedLongHeader", [] { return Le().u16(0x0009).u16(0x1001).text("OB").u16(0); },
     "crosses the end"},
    {"ValuePastEnd", [] { return Le().head(0x0010, 0x0010, "PN", 40).text("Doe^John"); },
     "runs past the end"},
    {"HugeLengthOverflows", [] { return Le().head(0x7FE0, 0x0010, "OW", 0xFFFFFFF0u).u32(0); },
     "runs past the end"},
    {"OddLength", [] { return Le().head(0x0010, 0x0010, "PN", 3).text("Doe"); },
     "odd value length"},
    {"InvalidVr", [] { return Le().u16(0x0010).u16(0x0010).text("p\x01").u16(2).text("AB"); },
     "invalid value representation"},
    {"UndefinedLengthOnUs",
     [] { return Le().u16(0x0028).u16(0x0010).text("US").u16(0xFFFF).u32(0xFFFFFFFF); },
     "odd value length"},
    {"UndefinedLengthOnLongText", [] { return Le().head(0x0018, 0x1030, "UT", kUndefinedLength); },
     "undefined length"},
    {"UndefinedLengthOb",
     [] { return Le().head(0x0009, 0x1010, "OB", kUndefinedLength).sequenceEnd(); },
     "undefined length"},
    {"SequenceWithoutDelimiter",
     [] {
       // The item is complete: 8 bytes of element header plus the value 1.2 padded to 4 make its
       // 12. Only the end of the sequence is absent.
       return Le()
           .head(0x0008, 0x1140, "SQ", kUndefinedLength)
           .item(12)
           .el(0x0008, 0x1150, "UI", "1.2");
     },
     "no sequence delimitation item"},
    {"ItemWithoutDelimiter",
     [] {
       // Both the item and the sequence are still open at the end of the data; the inner one has
       // to be named in the message.
       return Le()
           .head(0x0008, 0x1140, "SQ", kUndefinedLength)
           .item(kUndefinedLength)
           .el(0x0008, 0x1150, "UI", "1.2");
     },
     "no item delimitation item"},
    {"UndefinedItemOverrunsItsSequence",
     [] {
       // The item takes 8 bytes of header and 12 of element, so the sequence is given a length of
       // 20. An item delimiter does follow, but only after the sequence has ended, and it must not
       // be accepted as this item's end.
       Bytes item;
       item.item(kUndefinedLength).el(0x0008, 0x1150, "UI", "1.2");
       Bytes b = Le().head(0x0008, 0x1140, "SQ", static_cast<std::uint32_t>(item.size()));
       return b.append(item).el(0x0010, 0x0010, "PN", "A^B").itemEnd();
     },
     "no item delimitation item"},
    {"ItemPastSequenceEnd",
     [] {
       // After the item's own 8-byte header the sequence has 8 bytes left, while the item claims
       // 20. The file does hold that many bytes, so the limit that is broken is the sequence's and
       // not the file's.
       return Le()
           .head(0x0008, 0x1140, "SQ", 16)
           .item(20)
           .el(0x0008, 0x1150, "UI", "1.2.3456789012");
     },
     "runs past the end"},
    {"ElementCrossesItemEnd",
     [] {
       // Sequence and item agree (8 + 12 = 20), but the element needs 8 bytes of header and 8 of
       // value, 4 more than the item has.
       return Le().head(0x0008, 0x1140, "SQ", 20).item(12).el(0x0008, 0x1150, "UI", "1.2.3456");
     },
     "runs past the end of its item"},
    {"HeaderCrossesItemEnd",
     [] { return Le().head(0x0008, 0x1140, "SQ", 14).item(6).u16(0x0008).u16(0x1150).u16(0x4955); },
     "crosses the end of its item"},
    {"NotAnItemInSequence",
     [] {
       // An ordinary element stands directly in the sequence, without an item around it.
       return Le()
           .head(0x0008, 0x1140, "SQ", kUndefinedLength)
           .el(0x0008, 0x1150, "UI", "1.2")
           .sequenceEnd();
     },
     "where an item was expected"},
    {"StrayItemAtTopLevel", [] { return Le().item(0); }, "where an element was expected"},
    {"StraySequenceDelimiter", [] { return Le().sequenceEnd(); }, "where an element was expected"},
    {"SequenceDelimiterInsideItem",
     [] {
       // The sequence is closed while its item is still open.
       return Le()
           .head(0x0008, 0x1140, "SQ", kUndefinedLength)
           .item(kUndefinedLength)
           .sequenceEnd();
     },
     "where an element was expected"},
    {"TooDeep", [] { return NestedSequences(65); }, "nested deeper than 64"},
    {"ThousandsDeep", [] { return NestedSequences(5000); }, "nested deeper than 64"},
    {"OddItemLength",
     [] {
       return Le().head(0x0008, 0x1140, "SQ", kUndefinedLength).item(3).text("abc").sequenceEnd();
     },
     "odd length"},
    {"OffsetTableNotMultipleOf4",
     [] {
       // The offset table holds 32-bit offsets, so 6 bytes cannot be a whole number of entries.
       return Le().head(0x7FE0, 0x0010, "OB", kUndefinedLength).item(6).zeros(6).sequenceEnd();
     },
     "not a multiple of 4"},
    {"OffsetTableTruncated",
     [] { return Le().head(0x7FE0, 0x0010, "OB", kUndefinedLength).item(16).u32(0).u32(8); },
     "runs past the end"},
    {"FragmentUndefinedLength",
     [] {
       // The first item is the offset table, here empty; the second is a fragment, and a fragment
       // has to state its length.
       return Le()
           .head(0x7FE0, 0x0010, "OB", kUndefinedLength)
           .item(0)
           .item(kUndefinedLength)
           .zeros(8)
           .sequenceEnd();
     },
     "undefined length"},
    {"FragmentPastEnd",
     [] { return Le().head(0x7FE0, 0x0010, "OB", kUndefinedLength).item(0).item(100).zeros(8); },
     "runs past the end"},
    {"PixelsWithoutDelimiter",
     [] { return Le().head(0x7FE0, 0x0010, "OB", kUndefinedLength).item(0).item(4).zeros(4); },
     "no sequence delimitation item"},
    {"ElementInsidePixels",
     [] {
       // The sequence of fragments is open and its offset table has been read, so only another
       // item or the delimiter may follow.
       return Le()
           .head(0x7FE0, 0x0010, "OB", kUndefinedLength)
           .item(0)
           .el(0x0008, 0x0060, "CS", "CT");
     },
     "where an item was expected"},
    {"ImplicitLengthPastEnd",
     [] { return Bytes().meta(kImplicit).ihead(0x0010, 0x0010, 100).text("Doe^John"); },
     "runs past the end"},
    {"ImplicitSequenceWithoutDelimiter",
     [] { return Bytes().meta(kImplicit).ihead(0x0008, 0x1140, kUndefinedLength).item(0); },
     "no sequence delimitation item"},
    {"TruncatedMeta",
     [] {
       // The preamble and prefix are intact, but the transfer syntax element announces 30 bytes
       // and only 3 follow.
       return Bytes().zeros(128).text("DICM").u16(0x0002).u16(0x0010).text("UI").u16(30).text(
           "1.2");
     },
     "runs past the end"},
    {"MetaNotExplicit",
     [] { return Bytes().zeros(128).text("DICM").u16(0x0002).u16(0x0010).u32(20); },
     "invalid value representation"},
    {"DeflateCorrupt",
     [] {
       // The low three bits of 0xFF announce a last block of type 3, which deflate reserves, so
       // inflating fails on the first byte.
       return Bytes().meta("1.2.840.10008.1.2.1.99").text("\xff\xff\xff\xff not a deflate stream");
     },
     "deflated data set is corrupt"},
    {"DeflateCutShort",
     [] {
       // A stored (uncompressed) deflate block that announces more than it holds.
       return Bytes()
           .meta("1.2.840.10008.1.2.1.99")
           .u8(0x01)
           .u16(100)
           .u16(static_cast<std::uint16_t>(~100))
           .head(0x0008, 0x0060, "CS", 2);
     },
     "deflated data set is corrupt"},
};

// GoogleTest finds this overload by the argument's namespace and prints the case name; otherwise
// it would dump the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class Malformed : public ::testing::TestWithParam<Case> {};

TEST_P(Malformed, IsRefused) {
  const Case& c = GetParam();
  const std::vector<std::uint8_t> bytes = c.make().data();
  // The bytes are copied into a buffer of their own size, so that the sanitizers catch any
  // read past the end.
  for (std::size_t chunk : {std::size_t{64}, std::size_t{256 * 1024}}) {
    // A chunk of 64 bytes makes the reader refill often, so that headers and values fall across
    // chunk borders; with 256 KB a small file arrives in one piece. The outcome must not depend on
    // which it is.
    ParseOptions options;
    options.chunkSize = chunk;
    const Walk w = WalkBytes(bytes, options);
    EXPECT_EQ(w.status, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) << w.info.message;
    // The status is the same for every case, so only the text shows that the data was refused for
    // the intended reason.
    EXPECT_NE(w.info.message.find(c.message), std::string::npos) << w.info.message;
    // The offset may equal the size, as when the data simply stops; for the empty file it has to
    // be 0.
    EXPECT_LE(w.info.errorOffset, bytes.size());
  }

  // The parse operation reports it once and counts no object.
  struct Errors {
    int calls = 0;
    std::int32_t code = 0;
    std::wstring message;
  } errors;
  MemorySource memory(bytes.data(), bytes.size());
  CObjectParser parser;
  // Starting at -1 shows that the parser itself writes both results, also when it fails.
  std::int32_t objects = -1, code = -1;
  const HRESULT hr = parser.ParseSource(
      memory, L"broken.dcm", nullptr, [](const wchar_t*, const wchar_t*, void*) { return 0; },
      &objects, &errors,
      [](std::int32_t code, const wchar_t* message, void* context) {
        // A lambda without captures converts to the plain function pointer the parser takes, so
        // its state has to travel through the context pointer.
        auto* e = static_cast<Errors*>(context);
        ++e->calls;
        e->code = code;
        e->message = message;
        return 0;
      },
      &code);
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  EXPECT_EQ(objects, 0);
  EXPECT_EQ(code, hr);
  EXPECT_EQ(errors.calls, 1);
  // The same code comes back in three ways: as the return value, through the out parameter and in
  // the error callback.
  EXPECT_EQ(errors.code, hr);
  EXPECT_NE(errors.message.find(L"broken.dcm"), std::wstring::npos);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique,
// which binds the name of any case added to the table.
INSTANTIATE_TEST_SUITE_P(Table, Malformed, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// The deepest nesting allowed still parses.
TEST(MalformedEdges, SixtyFourLevelsParse) {
  // Together with TooDeep this fixes the limit as inclusive: 64 levels pass under the default
  // options and 65 are refused.
  const Walk w = WalkBytes(NestedSequences(64).data());
  EXPECT_EQ(w.status, S_OK) << w.info.message;
}

// Trailing data that is a complete element is fine; a file that stops at an element
// boundary is complete.
TEST(MalformedEdges, CompleteWithoutPixelData) {
  const Walk w = WalkBytes(Le().el(0x0008, 0x0060, "CS", "CT").data());
  EXPECT_EQ(w.status, S_OK) << w.info.message;
}

}  // namespace
}  // namespace dicomparser::test
