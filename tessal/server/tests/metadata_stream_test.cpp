/*
 * Checks the two binary forms in which parsed DICOM elements are sent: the viewer form of
 * BuildMetadataStream and the server form of BuildServerMetadataStream. Both take an element map,
 * a list of overlay groups and a configuration that selects the attributes. Viewer streams are
 * mostly decoded with Decode and turned into one line of text by Show, while server streams are
 * compared byte by byte or by fields at fixed offsets. The last test runs the whole path, from a
 * file written by DCMTK through the parsing object to the viewer stream.
 */
#include "tessal/server/metadata_stream.h"

#include <gtest/gtest.h>

#include "tessal/dicomparser/parser_component.h"
#include "tessal/server/metadata_config.h"
#include "tessal/server/parsing_object.h"
#include "tessal/server/tests/parsing_test_util.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tsl::ElementMap;
using tsl::SElementRecord;

// A viewer stream element read back.
struct SDecoded {
  std::uint32_t tag = 0;
  std::string value;
  std::vector<SDecoded> children;
};

// Reads a little endian number of size bytes, at most 4, starting with its highest byte. An offset
// behind the end throws through at(), which fails the test.
std::uint32_t Le(const Bytes& b, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | b.at(at + static_cast<std::size_t>(i));
  return v;
}

// Reads one element at `at`; returns the position after it.
std::size_t DecodeOne(const Bytes& b, std::size_t at, SDecoded& out) {
  // An element has a 10-byte header: the tag at 0, the number of children at 4 and the payload
  // length at 6. The payload holds the children first and then the element's own value, which is
  // whatever they leave up to the end.
  out.tag = Le(b, at, 4);
  const std::uint32_t children = Le(b, at + 4, 2);
  const std::size_t end = at + 10 + Le(b, at + 6, 4);
  std::size_t p = at + 10;
  for (std::uint32_t i = 0; i < children; ++i) {
    out.children.emplace_back();
    // The reference to the new child stays valid during the recursion, because deeper calls add to
    // that child's own list and not to this one.
    p = DecodeOne(b, p, out.children.back());
  }
  EXPECT_LE(p, end);
  out.value.assign(b.begin() + static_cast<std::ptrdiff_t>(p),
                   b.begin() + static_cast<std::ptrdiff_t>(end));
  return end;
}

std::vector<SDecoded> Decode(const Bytes& b) {
  std::vector<SDecoded> out;
  // Each element moves the position by at least its 10-byte header, so the loop ends.
  for (std::size_t p = 0; p < b.size();) {
    out.emplace_back();
    p = DecodeOne(b, p, out.back());
  }
  return out;
}

// "tag=value" per top-level element, children in brackets.
std::string Show(const std::vector<SDecoded>& elements) {
  std::string s;
  char tag[16];
  for (const SDecoded& e : elements) {
    std::snprintf(tag, sizeof tag, "%08X", e.tag);
    s += std::string(tag) + "=" + e.value;
    if (!e.children.empty()) s += "[" + Show(e.children) + "]";
    // A space follows every element, nested ones too, which is why the expected texts contain " ]"
    // and end with a space.
    s += " ";
  }
  return s;
}

// Stores a plain element; the null second member means that it has no nested map, unlike a
// sequence or an item.
void Put(ElementMap& map, std::uint32_t tag, const std::wstring& value) {
  map[tag] = SElementRecord{value, nullptr};
}

TEST(MetadataStream, ElementLayout) {
  // The second member is the value's length; the tag 0x00080060 appears as 60 00 08 00.
  tsl::SMetaElement modality{0x00080060, 2, L"CT", {}};
  Bytes out;
  tsl::WriteMetaElement(modality, out);
  EXPECT_EQ(out, (Bytes{0x60, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x43, 0x54}));

  // A sequence with one item holding one element "AB": 22 + item value + sequence value.
  tsl::SMetaElement inner{0x00100010, 2, L"AB", {}};
  // The lengths grow from the inside out: the inner element takes 10 + 2 = 12 bytes, the item's
  // payload is 12 + 3 = 15, and the sequence's is 10 + 15 + 1 = 26. The item starts at 10 and the
  // inner element at 20, so its length lies at 26.
  tsl::SMetaElement item{0xFFFF0001, 3, L"ITM", {inner}};
  tsl::SMetaElement sequence{0x00081115, 1, L"S", {item}};
  out.clear();
  tsl::WriteMetaElement(sequence, out);
  ASSERT_EQ(out.size(), 10u + 22 + 3 + 1);
  EXPECT_EQ(Le(out, 4, 2), 1u);
  EXPECT_EQ(Le(out, 6, 4), 22u + 3 + 1);
  EXPECT_EQ(Le(out, 10, 4), 0xFFFF0001u);
  EXPECT_EQ(Le(out, 14, 2), 1u);
  EXPECT_EQ(Le(out, 16, 4), 12u + 3);
  EXPECT_EQ(Le(out, 26, 4), 2u);  // the innermost payload
  EXPECT_EQ(sequence.children[0].children[0].length, 2u);

  // A value without a UTF-8 form (a lone surrogate) is written empty; UTF-8 counts bytes.
  tsl::SMetaElement bad{0x00100010, 1, std::wstring(1, static_cast<wchar_t>(0xD800)), {}};
  // The length given here is 1 character. Writing replaces it with the 2 bytes of the UTF-8 form,
  // in the stream and in the element itself.
  tsl::SMetaElement umlaut{0x00100020, 1, L"\u00fc", {}};
  out.clear();
  tsl::WriteMetaElement(bad, out);
  tsl::WriteMetaElement(umlaut, out);
  ASSERT_EQ(out.size(), 10u + 12);
  EXPECT_EQ(Le(out, 6, 4), 0u);
  EXPECT_EQ(Le(out, 16, 4), 2u);
  EXPECT_EQ(umlaut.length, 2u);
}

TEST(MetadataStream, OverlayDescription) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::wstring>> elements;
    std::vector<std::uint32_t> groups;
    std::string expected;
  };
  // The expected texts also fix the order and the defaults: an absent (60xx,0051) or (60xx,0015)
  // is written as 1, absent rows, columns and bit position as 0. An origin "3\7" comes out as
  // "7,3", and one with a single number is left out. The final 33330003 lists the groups in
  // decimal, 0x6000 being 24576.
  const Case cases[] = {
      {"plane 512 x 512",
       {{0x60000100, L"1"},
        {0x60000102, L"0"},
        {0x60000010, L"512"},
        {0x60000011, L"512"},
        {0x60000050, L"1\\1"}},
       {0x6000},
       "60000100=1 60000102=0 60000010=512 60000011=512 60000050=1,1 60000051=1 60000015=1 "
       "33330003=24576; "},
      {"embedded in the pixel data",
       {{0x60000100, L"16"}, {0x60000102, L"12"}, {0x60000010, L"4"}, {0x60000011, L"4"}},
       {0x6000},
       "60000100=16 60000102=12 60000010=4 60000011=4 60000051=1 60000015=1 33330003=24576; "
       "33010160=1 "},
      {"origin with one number, columns first otherwise; texts and data kept",
       {{0x60000100, L"1"},
        {0x60000050, L"5"},
        {0x60020100, L"1"},
        {0x60020050, L"3\\7"},
        {0x60020040, L"G"},
        {0x60021500, L"Label"},
        {0x60020022, L""},
        {0x60023001, L"1200"},
        {0x60023002, L"0"},
        {0x60020051, L"2"},
        {0x60020015, L"3"}},
       {0x6000, 0x6002},
       "60000100=1 60000102=0 60000010=0 60000011=0 60000051=1 60000015=1 "
       "60020100=1 60020102=0 60020010=0 60020011=0 60020050=7,3 60021500=Label 60020040=G "
       "60023001=1200 60020051=2 60020015=3 33330003=24576;24578; "},
      {"bits allocated 0 or absent: skipped",
       {{0x60000100, L"0"}, {0x60000010, L"8"}},
       {0x6000, 0x6002},
       ""},
  };
  CMetadataConf empty;
  for (const Case& c : cases) {
    ElementMap map;
    for (const auto& [tag, value] : c.elements) Put(map, tag, value);
    EXPECT_EQ(Show(Decode(tsl::BuildMetadataStream(map, c.groups, empty))), c.expected) << c.name;
  }
  // The viewer build's configuration is empty: no overlays, no stream.
  ElementMap map;
  // An element alone is not enough: without a tag list that asks for it, even the modality is left
  // out.
  Put(map, 0x00080060, L"CT");
  EXPECT_TRUE(tsl::BuildMetadataStream(map, {}).empty());
}

// A configuration of tag lists as the metadata configuration file gives them.
void AddList(CMetadataConf& conf, const wchar_t* name,
             std::vector<std::pair<std::uint32_t, std::uint8_t>> tags) {
  // Appends to the list of that name and creates it if needed, so a test can set up a
  // configuration without a file.
  auto& list = conf.m_mapTagRequests[name];
  for (const auto& [tag, kind] : tags) list.push_back({tag, kind});
}

TEST(MetadataStream, ConfiguredAttributesPerModalityAndSequence) {
  CMetadataConf conf;
  AddList(conf, L"GENERAL_TAGS", {{0x00100010, 1}, {0x00100030, 1}});
  AddList(conf, L"CT", {{0x00180050, 1}, {0x00081115, 16}});
  AddList(conf, L"MR", {{0x00180087, 1}});
  // Only the tags listed here are taken from the items of (0008,1115).
  conf.m_mapSequenceItems[0x00081115] = {0x0020000E};

  ElementMap map;
  // The modality in the map selects the list: (0018,0087) is present below, but only the MR list
  // asks for it. (0010,0030) is asked for and absent, so it adds nothing.
  Put(map, 0x00080060, L"CT");
  Put(map, 0x00100010, L"Doe^John");
  Put(map, 0x00180050, L"2.5");
  Put(map, 0x00180087, L"1.5");
  // A sequence is a record whose nested map holds the items under 0xFFFF0001, 0xFFFF0002 and so
  // on, and each item has a map of its own. The second item is empty and must still appear in the
  // stream.
  auto items = std::make_unique<ElementMap>();
  auto item = std::make_unique<ElementMap>();
  Put(*item, 0x0020000E, L"1.2.3");
  Put(*item, 0x00200013, L"7");  // not requested inside the items
  (*items)[0xFFFF0001] = SElementRecord{L"", std::move(item)};
  (*items)[0xFFFF0002] = SElementRecord{L"", std::make_unique<ElementMap>()};
  map[0x00081115] = SElementRecord{L"", std::move(items)};

  // Lists in name order ("CT" before "GENERAL_TAGS"), tags ascending within a list.
  EXPECT_EQ(Show(Decode(tsl::BuildMetadataStream(map, {}, conf))),
            "00081115=[FFFF0001=[0020000E=1.2.3 ] FFFF0002= ] 00180050=2.5 00100010=Doe^John ");
  // With "ct" no modality list matches, and only the general tags remain.
  Put(map, 0x00080060, L"ct");  // the modality compares exactly
  EXPECT_EQ(Show(Decode(tsl::BuildMetadataStream(map, {}, conf))), "00100010=Doe^John ");
}

TEST(MetadataStream, ServerBuildRecords) {
  CMetadataConf conf;
  AddList(conf, L"GENERAL_TAGS", {{0x00080060, 1}, {0x0040A730, 16}, {0x00100010, 1}});
  AddList(conf, L"CT", {{0x00180050, 1}});  // modality lists are not used here

  ElementMap map;
  Put(map, 0x00080060, L"CT");
  Put(map, 0x00180050, L"2.5");
  Bytes out = tsl::BuildServerMetadataStream(map, {}, conf);
  // The server form has a 12-byte header: the tag at 0, two 16-bit counts at 4 and 6, and the
  // payload length at 8. A plain element has 0 in both counts.
  EXPECT_EQ(out, (Bytes{0x60, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                        0x43, 0x54}));

  map.clear();
  // Here a sequence arrives as one text: "@" separates the items, a backslash the elements of an
  // item, and the third piece in the brackets is the value.
  Put(map, 0x0040A730, L"(0040,A010,X)@(0040,A040,YZ)");
  out = tsl::BuildServerMetadataStream(map, {}, conf);
  // The items come before their sequence. An item counts its nested records at offset 6, and its
  // length covers them: 12 + 1 = 0x0D. The sequence counts its items at offset 4 instead, and its
  // payload is their tags, 2 * 4 = 8 bytes.
  const Bytes expected = {
      0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x0D, 0x00, 0x00, 0x00,  // item 1
      0x10, 0xA0, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 'X',
      0x02, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x0E, 0x00, 0x00, 0x00,  // item 2
      0x40, 0xA0, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 'Y',
      'Z',  0x30, 0xA7, 0x40, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,  // the sequence
      0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(out, expected);

  // Element texts without "(" or with fewer than three pieces add nothing; the item stays.
  Put(map, 0x0040A730, L"plain\\(0040,A010)");
  EXPECT_EQ(
      tsl::BuildServerMetadataStream(map, {}, conf),
      (Bytes{0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0xA7,
             0x40, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF}));
  // Separators alone give no items, and without items the sequence record is left out as well.
  Put(map, 0x0040A730, L"@@@");
  EXPECT_TRUE(tsl::BuildServerMetadataStream(map, {}, conf).empty());
}

TEST(MetadataStream, ServerBuildOverlays) {
  CMetadataConf conf;
  ElementMap map;
  Put(map, 0x60000100, L"1");
  Put(map, 0x60000010, L"512");
  Put(map, 0x60000011, L"512");
  const Bytes out = tsl::BuildServerMetadataStream(map, {0x6000}, conf);
  // The group record: five nested records ("1", "512", "512", "1", "1").
  ASSERT_EQ(out.size(), 12u + 5 * 12 + 1 + 3 + 3 + 1 + 1 + 16);
  // The record's tag is the bare group number, and the nested records are counted at offset 6 as
  // in an item.
  EXPECT_EQ(Le(out, 0, 4), 0x6000u);
  EXPECT_EQ(Le(out, 4, 2), 0u);
  EXPECT_EQ(Le(out, 6, 2), 5u);
  EXPECT_EQ(Le(out, 8, 4), 5u * 12 + 9);
  EXPECT_EQ(Le(out, 12, 4), 0x60000100u);
  std::size_t p = 12 + 5 * 12 + 9;
  EXPECT_EQ(Le(out, p, 4), 0x33330003u);
  EXPECT_EQ(Le(out, p + 4, 2), 1u);
  EXPECT_EQ(Le(out, p + 8, 4), 4u);
  EXPECT_EQ(Le(out, p + 12, 4), 0x6000u);

  // Bits allocated 16 marks an embedded overlay whatever the bit position.
  Put(map, 0x60000100, L"16");
  const Bytes embedded = tsl::BuildServerMetadataStream(map, {0x6000}, conf);
  ASSERT_GE(embedded.size(), 13u);
  // The mark is the last record, a 12-byte header and the single character "1", so it starts 13
  // bytes before the end.
  EXPECT_EQ(Le(embedded, embedded.size() - 13, 4), 0x33010160u);
  EXPECT_EQ(embedded.back(), '1');
}

// The request and the stream of an object that DCMTK wrote, parsed by the parser component.
class MetadataStreamFile : public parsing_test::ParsingFixture {};

TEST_F(MetadataStreamFile, ParsedObjectToStream) {
  const std::wstring ini = Write("TessalMetadataConfig.ini",
                                 "[GENERAL_TAGS]\n"
                                 "(0010,0010)=PN\n"
                                 "(0008,1115)=SQ\n"
                                 "[SEQ#(0008,1115)]\n"
                                 "(0020,000E)=UI\n"
                                 "[MODALITIES]\n"
                                 "CT=1\n"
                                 "[MODALITY#1]\n"
                                 "(0018,0050)=DS\n");
  CMetadataConf conf;
  ASSERT_TRUE(conf.Load(ini.c_str()));
  // (0018,0050) is not part of the request text, although the CT list brings it into the stream
  // below.
  EXPECT_EQ(tsl::MetadataRequestText(conf), L"(0010,0010)|(0008,1115)~(0008,1115)>(0020,000E)");

  const std::string file =
      MakeDicom("ct.dcm", parsing_test::ImageDump(4, 4, 1,
                                                  "(0008,0060) CS [CT]\n"
                                                  "(0010,0010) PN [Doe^John]\n"
                                                  "(0018,0050) DS [2.5]\n"
                                                  "(0008,1115) SQ\n"
                                                  "  (fffe,e000) na\n"
                                                  "    (0020,000e) UI [1.2.3]\n"
                                                  "    (0020,0013) IS [7]\n"
                                                  "  (fffe,e00d) na\n"
                                                  "(fffe,e0dd) na\n"
                                                  "(6000,0010) US 4\n(6000,0011) US 4\n"
                                                  "(6000,0050) SS 1\\1\n(6000,0100) US 1\n"
                                                  "(6000,0102) US 0\n(6000,0040) CS [G]\n"
                                                  "(6000,3000) OW 00ff\n"));
  ASSERT_FALSE(file.empty());
  RegisterObjectParserClasses();
  auto* item = new tsl::CPrioritizedParsingObject();
  item->NonDelegatingAddRef();
  ASSERT_EQ(item->InitializeParseOnly(7, plat::Utf8ToWide(file).c_str()), S_OK);
  // S_FALSE is the expected result here, so the empty error text is what shows that parsing
  // worked.
  EXPECT_EQ(item->Execute(0, nullptr), S_FALSE);
  EXPECT_EQ(item->GetErrorText(), L"");
  // The stream is built before the item is released, because the elements and overlay groups are
  // read from it.
  const std::string shown =
      Show(Decode(tsl::BuildMetadataStream(item->GetElements(), item->GetOverlayGroups(), conf)));
  item->NonDelegatingRelease();
  const auto locate = parsing_test::Locate(file);
  // The stream gives the position and length of the overlay data instead of its bytes. The
  // position depends on how DCMTK laid out the file, so it is looked up; the length is 2, as 4 x 4
  // bits fill one 16-bit word.
  const std::string overlayData =
      std::to_string(locate.at(0x60003000).valueOffset) + " 60003002=2 ";
  // The CT list comes first, then the general tags in ascending order, then the overlay.
  // (0020,0013) is in the file's item but not in the configuration, so it does not appear.
  EXPECT_EQ(shown,
            "00180050=2.5 00081115=[FFFF0001=[0020000E=1.2.3 ] ] 00100010=Doe^John "
            "60000100=1 60000102=0 60000010=4 60000011=4 60000050=1,1 60000040=G 60003001=" +
                overlayData + "60000051=1 60000015=1 33330003=24576; ");
}

}  // namespace
