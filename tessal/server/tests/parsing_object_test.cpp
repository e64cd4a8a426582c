/*
 * Tests the work item that parses one DICOM object and hands its parts to the graph that owns it.
 * The first tests need no file: they cover splitting a path from its byte range, reading element
 * text into a map and checking arguments. The others write objects, run an item on a test graph
 * that records what it receives, and compare the deliveries with slices of the file located
 * separately. Build switches, fault injection, class registration and the parser pool are shared
 * by the whole process, so tests that change them put them back or set them up first.
 */
#include "tessal/server/parsing_object.h"

#include <gtest/gtest.h>

#include "platform/com/activation.h"
#include "tessal/dicomparser/parser_component.h"
#include "tessal/dicomparser/parser_pool.h"
#include "tessal/server/load_token.h"
#include "tessal/server/metadata_config.h"
#include "tessal/server/pipeline_codes.h"
#include "tessal/server/tessal_config.h"
#include "tessal/server/tests/parsing_test_graph.h"
#include "tessal/server/tests/parsing_test_util.h"

namespace {

using parsing_test::Bytes;
using parsing_test::CTestGraph;
using parsing_test::SEvent;
using parsing_test::Slice;
using tsl::CPrioritizedParsingObject;

constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002u);

// An item with one reference held by the test.
struct Item {
  // The non-delegating calls count on the object itself; the destructor gives back the one
  // reference taken here.
  Item() : p(new CPrioritizedParsingObject()) { p->NonDelegatingAddRef(); }
  ~Item() { p->NonDelegatingRelease(); }
  CPrioritizedParsingObject* operator->() const { return p; }
  CPrioritizedParsingObject* p;
};

// Owns one reference to a test graph. With `asGraph` false the owner does not act as a graph, and
// with `opener` false the item has to open the file by itself. Tests declare it before the item,
// so the item is destroyed first.
struct Graph {
  explicit Graph(bool asGraph = true, bool opener = true) : p(new CTestGraph(asGraph, opener)) {
    p->NonDelegatingAddRef();
  }
  ~Graph() { p->NonDelegatingRelease(); }
  CTestGraph* operator->() const { return p; }
  CTestGraph* p;
};

TEST(ParsingPath, Split) {
  struct Case {
    const wchar_t* path;
    bool ok;
    const wchar_t* name;
    bool range;
    std::uint64_t offset, length;
  };
  // Two numbers at the end form a range, and a single one is dropped. In "a.dcm,x,20" the 20 goes
  // and x stays in the name. Twenty nines do not fit in 64 bits, so that piece is no number and
  // stays too. Repeated, leading and trailing separators count for nothing.
  const Case cases[] = {
      {L"/data/a.dcm", true, L"/data/a.dcm", false, 0, 0},
      {L"/data/big.bin,1024,2048", true, L"/data/big.bin", true, 1024, 2048},
      {L"/data/big.bin;1024;2048", true, L"/data/big.bin", true, 1024, 2048},
      {L"/data/a.dcm,1024", true, L"/data/a.dcm", false, 0, 0},  // one number: whole file
      {L"/data/a,b;c.dcm", true, L"/data/a,b;c.dcm", false, 0, 0},
      {L"/data/a,b;c.dcm,10,20", true, L"/data/a,b;c.dcm", true, 10, 20},
      {L"/data/scan,1.dcm", true, L"/data/scan,1.dcm", false, 0, 0},
      {L",,/data/a.dcm,,5,,6;", true, L"/data/a.dcm", true, 5, 6},
      {L"/data/a.dcm,x,20", true, L"/data/a.dcm,x", false, 0, 0},
      {L"/data/a.dcm,99999999999999999999,1", true, L"/data/a.dcm,99999999999999999999", false, 0,
       0},
      {L"", false, L"", false, 0, 0},
      {L",;,", false, L"", false, 0, 0},
  };
  for (const Case& c : cases) {
    tsl::SObjectPath p;
    const std::string name = server_test::Narrow(c.path);
    ASSERT_EQ(tsl::SplitObjectPath(c.path, &p), c.ok) << name;
    EXPECT_EQ(p.name, c.name) << name;
    EXPECT_EQ(p.hasRange, c.range) << name;
    EXPECT_EQ(p.offset, c.offset) << name;
    EXPECT_EQ(p.length, c.length) << name;
  }
}

// "tag=value" of a map, nested maps in brackets.
std::string Show(const tsl::ElementMap& map) {
  std::string s;
  char tag[16];
  for (const auto& [t, record] : map) {
    std::snprintf(tag, sizeof tag, "%08X", t);
    s += std::string(tag) + "=" + server_test::Narrow(record.value);
    // A nested map is shown by the same function, so brackets nest as deeply as the sequences do.
    if (record.nested) s += "[" + Show(*record.nested) + "]";
    s += " ";
  }
  return s;
}

TEST(ParsingElementText, NestedForm) {
  struct Case {
    const wchar_t* text;
    const char* expected;
  };
  // Character 2 ends a tag, 5 ends an element, and 3 and 4 open and close a nested level. The
  // literals are broken after each escape because a hex escape takes in all hex digits that
  // follow: in "\x0002CT" the C would become part of the number. A closing 4 with no open level
  // ends the parse, which is why 00100020 is missing from its result. The digits of "0010001G"
  // stop before the G, giving 0x10001.
  const Case cases[] = {
      {L"00080060\x0002"
       L"CT\x0005",
       "00080060=CT "},
      {L"0x7fe00010\x0002OW\x0005"
       L"00100010\x0002"
       L"Doe\x0005",
       "00100010=Doe 7FE00010=OW "},
      // A sequence with two items; the second item's level ends at the end of the text.
      {L"00081115\x0002\x0003"
       L"FFFF0001\x0002\x0003"
       L"0020000E\x0002"
       L"1.2\x0005\x0004\x0005"
       L"FFFF0002\x0002\x0003"
       L"00200013\x0002"
       L"7\x0005",
       "00081115=[FFFF0001=[0020000E=1.2 ] FFFF0002=[00200013=7 ] ] "},
      // Stray text ends the parse of the element text; the element before it stays.
      {L"00100010\x0002"
       L"A\x0005stray",
       "00100010=A "},
      {L"00100010\x0002"
       L"A\x0005\x0004\x0005"
       L"00100020\x0002"
       L"B\x0005",
       "00100010=A "},
      // Tag digits stop at the first other character.
      {L"0010001G\x0002"
       L"X\x0005",
       "00010001=X "},
  };
  for (const Case& c : cases) {
    Item item;
    ASSERT_EQ(item->InitializeParseOnly(1, L"x"), S_OK);
    // The call answers 0 for the broken texts as well, so what was kept shows in the map alone.
    EXPECT_EQ(item->OnElement(L"x", c.text), 0);
    EXPECT_EQ(Show(item->GetElements()), c.expected) << server_test::Narrow(c.text);
  }

  // An element already in the map is not replaced; overlay groups are listed once, in
  // ascending order after each text.
  Item item;
  ASSERT_EQ(item->InitializeParseOnly(1, L"x"), S_OK);
  item->OnElement(L"x",
                  L"60020010\x0002"
                  L"4\x0005"
                  L"60000010\x0002"
                  L"8\x0005");
  item->OnElement(L"x",
                  L"60000010\x0002"
                  L"9\x0005"
                  L"60040100\x0002"
                  L"1\x0005");
  EXPECT_EQ(Show(item->GetElements()), "60000010=8 60020010=4 60040100=1 ");
  EXPECT_EQ(item->GetOverlayGroups(), (std::vector<std::uint32_t>{0x6000, 0x6002, 0x6004}));
}

TEST(ParsingElementText, FlatFormOfTheServerBuild) {
  // Selects the flat form for the whole process, so it is turned off again further down.
  Conf::SetServerBuild(true);
  Item item;
  ASSERT_EQ(item->InitializeParseOnly(1, L"x"), S_OK);
  // Here 3 stands between tag and value and 2 between elements. Unlike in the nested form, a piece
  // that does not fit, such as "no value" or "(0010)", is skipped and reading goes on, a repeated
  // tag takes the later value, MR over CT, and overlay groups stay in order of arrival.
  item->OnElement(L"x",
                  L"(6002,0010)\x0003"
                  L"4\x0002(0008,0060)\x0003"
                  L"CT\x0002"
                  L"(6000,0100)\x0003"
                  L"1\x0002no value\x0002(0010)\x0003"
                  L"Y\x0002"
                  L"(0008,0060)\x0003"
                  L"MR");
  // The map is already filled, so the checks below do not need the switch.
  Conf::SetServerBuild(false);
  EXPECT_EQ(Show(item->GetElements()), "00080060=MR 60000100=1 60020010=4 ");
  EXPECT_EQ(item->GetOverlayGroups(), (std::vector<std::uint32_t>{0x6002, 0x6000}));
}

TEST(ParsingItem, InitializeAndWorkType) {
  Graph graph;
  struct Case {
    bool owner;
    std::int32_t ident;
    const wchar_t *first, *second, *path;
    HRESULT expected;
  };
  // Each row but the last spoils one argument: null gives E_POINTER, while a negative ident or an
  // empty string gives 87.
  const Case cases[] = {
      {false, 1, L"a", L"b", L"p", E_POINTER},
      {true, 1, nullptr, L"b", L"p", E_POINTER},
      {true, 1, L"a", nullptr, L"p", E_POINTER},
      {true, 1, L"a", L"b", nullptr, E_POINTER},
      {true, -1, L"a", L"b", L"p", 87},
      {true, 1, L"", L"b", L"p", 87},
      {true, 1, L"a", L"", L"p", 87},
      {true, 1, L"a", L"b", L"", 87},
      {true, 1, L"a", L"b", L"p", S_OK},
  };
  for (const Case& c : cases) {
    Item item;
    EXPECT_EQ(item->Initialize(c.owner ? graph.p : nullptr, c.ident, c.first, c.second, c.path),
              c.expected);
  }
  Item item;
  EXPECT_EQ(item->InitializeParseOnly(1, nullptr), E_POINTER);
  EXPECT_EQ(item->InitializeParseOnly(-1, L"p"), 87);
  // Starts from a value other than the expected one, so the check shows that the call wrote it.
  EWorkType type = ETYP_NONE;
  EXPECT_EQ(item->GetWorkType(&type), S_OK);
  EXPECT_EQ(type, ETYP_DICOM_PARSE);
  EXPECT_EQ(item->GetWorkType(nullptr), E_POINTER);
  EXPECT_TRUE(item->IsReadyFor(ETYP_DICOM_PARSE));
  EXPECT_FALSE(item->IsReadyFor(ETYP_RENDER));
  tsl::IPrioritizedObject* work = nullptr;
  // Asks the item's own interface table; the returned reference is dropped at once because the
  // test already holds the item.
  ASSERT_EQ(item.p->NonDelegatingQueryInterface(tsl::IID_IPrioritizedObject,
                                                reinterpret_cast<void**>(&work)),
            S_OK);
  work->Release();
  tsl::IImageIdent* ident = nullptr;
  ASSERT_EQ(
      item.p->NonDelegatingQueryInterface(tsl::IID_IImageIdent, reinterpret_cast<void**>(&ident)),
      S_OK);
  ident->Release();
}

class ParsingDeliveries : public parsing_test::ParsingFixture {
 protected:
  void SetUp() override {
    ParsingFixture::SetUp();
    // Registers the parser class anew for each test, since one test below replaces it with null.
    RegisterObjectParserClasses();
  }

  // Runs one item on the graph as a priority thread would.
  HRESULT Run(CTestGraph* graph, const std::string& path) {
    Item item;
    // The item is gone when this returns, so what the tests inspect is what the graph recorded.
    // The two identifiers come back as the keys of each delivered file that is checked for them.
    const HRESULT init =
        item->Initialize(graph, 5, L"1.2.3", L"1.2.3.4", plat::Utf8ToWide(path).c_str());
    if (init != S_OK) return init;
    return item->Execute(ETYP_DICOM_PARSE);
  }

  static const SEvent& Only(const CTestGraph* graph, std::uint32_t type) {
    const auto files = graph->Files(type);
    EXPECT_EQ(files.size(), 1u) << "object type " << type;
    // An empty event for the case of no file, so that a caller can go on reading fields after the
    // count has failed.
    static const SEvent none;
    return files.empty() ? none : *files[0];
  }

  // The object without its pixel data element (and, for encapsulated data, its delimiter).
  static Bytes HeaderOf(const Bytes& file, const parsing_test::SLocated& pixel, bool native) {
    // `offset` is where the element begins, tag included, while `valueOffset` is where its value
    // begins. The cut therefore runs from the tag to the end of the value.
    Bytes out = Slice(file, 0, pixel.offset);
    if (native) {
      const std::uint64_t end = pixel.valueOffset + pixel.length;
      const Bytes rest = Slice(file, end, file.size() - end);
      out.insert(out.end(), rest.begin(), rest.end());
    }
    return out;
  }
};

// A modality table with entries 5 to 8 and a VOI table with 1 to 4, each of four 16-bit entries.
// The different values tell the two apart in the delivered container.
const char kLutSequences[] =
    "(0028,3000) SQ\n"
    "  (fffe,e000) na\n"
    "    (0028,3002) US 4\\0\\16\n"
    "    (0028,3004) LO [HU]\n"
    "    (0028,3006) US 5\\6\\7\\8\n"
    "  (fffe,e00d)\n"
    "(fffe,e0dd)\n"
    "(0028,3010) SQ\n"
    "  (fffe,e000) na\n"
    "    (0028,3002) US 4\\0\\16\n"
    "    (0028,3003) LO [WIN]\n"
    "    (0028,3006) US 1\\2\\3\\4\n"
    "  (fffe,e00d)\n"
    "(fffe,e0dd)\n";

TEST_F(ParsingDeliveries, EveryFileOfAnObjectReachesTheGraph) {
  const std::string file =
      MakeDicom("ct.dcm", parsing_test::ImageDump(4, 4, 1,
                                                  std::string("(0008,0060) CS [CT]\n"
                                                              "(6000,0010) US 4\n(6000,0011) US 4\n"
                                                              "(6000,0100) US 1\n(6000,0102) US 0\n"
                                                              "(6000,3000) OW a55a\n") +
                                                      kLutSequences));
  ASSERT_FALSE(file.empty());
  const Bytes bytes = Contents(file);
  const auto at = parsing_test::Locate(file);
  const auto& pixel = at.at(0x7FE00010);

  for (bool opener : {true, false}) {
    SCOPED_TRACE(opener ? "the graph's file opener" : "a file link of its own");
    Graph graph(true, opener);
    // S_FALSE is the answer of an item that has finished well; failures come back as failure
    // codes.
    EXPECT_EQ(Run(graph.p, file), S_FALSE);
    // The graph counts the links it opened, which shows which of the two ways was taken.
    EXPECT_EQ(graph->LinkCount(), opener ? 1u : 0u);

    const SEvent& image = Only(graph.p, tsl::EOT_IMAGE);
    EXPECT_EQ(image.bytes, Slice(bytes, pixel.valueOffset, pixel.length));
    EXPECT_EQ(image.firstKey, L"1.2.3");
    EXPECT_EQ(image.secondKey, L"1.2.3.4");
    // -1 marks a file that belongs to the object as a whole; files for single frames count from 0.
    EXPECT_EQ(image.frameIndex, -1);
    EXPECT_EQ(image.frameCount, 1u);
    EXPECT_EQ(image.multiFrame, 0u);
    EXPECT_FALSE(image.swapped);
    EXPECT_EQ(image.mediaType, tsl::PixelMediaType(tsl::PIPELINE_NATIVE, 0, 4, 4,
                                                   tsl::PIXEL_FORMAT_LUMINANCE, 16, false, 1));

    const SEvent& meta = Only(graph.p, tsl::EOT_META);
    ASSERT_GE(meta.bytes.size(), 4u);
    // The tag is a 32-bit number with its low byte first, so 0x60000100 begins with the element's
    // bytes.
    EXPECT_EQ(Slice(meta.bytes, 0, 4), (Bytes{0x00, 0x01, 0x00, 0x60}));  // (6000,0100) first
    EXPECT_EQ(meta.mediaType, tsl::DeliveryMediaType(tsl::EDeliveryKind::Metadata));

    // The overlay stream: its table, then the plane (16 bits, 0xa55a least significant first).
    const SEvent& overlay = Only(graph.p, tsl::EOT_OVERLAY);
    EXPECT_EQ(overlay.bytes, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 1, 0,    0,
                                    0,    0x00, 0x60, 0,    0, 2, 0, 0, 0, 0x5A, 0xA5}));
    EXPECT_EQ(overlay.frameIndex, -1);

    const SEvent& header = Only(graph.p, tsl::EOT_DICOM_HEADER);
    EXPECT_EQ(header.bytes, HeaderOf(bytes, pixel, true));
    EXPECT_EQ(header.mediaType, tsl::DeliveryMediaType(tsl::EDeliveryKind::DicomHeader));

    // The LUT container: the VOI LUT file, then the Modality LUT file.
    const SEvent& lut = Only(graph.p, tsl::EOT_LUT);
    ASSERT_GE(lut.bytes.size(), 12u);
    EXPECT_EQ(Slice(lut.bytes, 8, 4), (Bytes{'D', 'C', 'M', 'V'}));
    // The first table file starts at 0 and has its size at byte 4. The second starts where the
    // first ends, so its mark lies at that size plus 8. Two size bytes are enough for tables this
    // small.
    const std::uint32_t voiSize = lut.bytes[4] | lut.bytes[5] << 8;
    ASSERT_GE(lut.bytes.size(), voiSize + 12u);
    EXPECT_EQ(Slice(lut.bytes, voiSize + 8, 4), (Bytes{'D', 'C', 'M', 'M'}));
    // The entries close each table file as 16-bit words, low byte first: 1, 0 is 1.
    EXPECT_EQ(Slice(lut.bytes, voiSize - 8, 8), (Bytes{1, 0, 2, 0, 3, 0, 4, 0}));
    EXPECT_EQ(Slice(lut.bytes, lut.bytes.size() - 8, 8), (Bytes{5, 0, 6, 0, 7, 0, 8, 0}));

    const SEvent* done = graph->Last(tsl::EC_PARSE_DONE);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->p1, 0);
    // A good parse sends the end event alone, with 0 in it.
    EXPECT_EQ(graph->Last(tsl::EC_PARSE_FAILED), nullptr);
  }
}

TEST_F(ParsingDeliveries, TransferSyntaxesAndFrames) {
  struct Case {
    const char* name;
    int frames;
    std::vector<std::string> commands;
    std::int32_t code;
    std::uint32_t multiFrame;
    bool swapped;
  };
  // The commands convert the dumped object into the transfer syntax under test. `multiFrame` is
  // expected to be set for compressed data of several frames and to stay 0 for native data, even
  // with 3 frames.
  const Case cases[] = {
      {"native", 3, {}, tsl::PIPELINE_NATIVE, 0, false},
      {"big endian", 3, {"dcmconv +tb"}, tsl::PIPELINE_NATIVE, 0, true},
      {"implicit", 1, {"dcmconv +ti"}, tsl::PIPELINE_NATIVE, 0, false},
      {"rle", 1, {"dcmcrle"}, tsl::PIPELINE_RLE, 0, false},
      {"jpeg lossless", 3, {"dcmcjpeg +e1"}, tsl::PIPELINE_JPEG_LOSSLESS, 1, false},
  };
  const std::string little = MakeDicom("little.dcm", parsing_test::ImageDump(6, 5, 3, ""));
  ASSERT_FALSE(little.empty());
  // The pixels of the unconverted object serve as the reference for each native case. One frame
  // has 6 x 5 pixels of 2 bytes, so the single-frame case compares the first 60 bytes.
  const Bytes littlePixels = [&] {
    const Bytes b = Contents(little);
    const auto located = parsing_test::Locate(little);
    const auto& p = located.at(0x7FE00010);
    return Slice(b, p.valueOffset, p.length);
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = MakeDicom(std::string(c.name) + ".dcm",
                                       parsing_test::ImageDump(6, 5, c.frames, ""), c.commands);
    ASSERT_FALSE(file.empty());
    const Bytes bytes = Contents(file);
    const auto located = parsing_test::Locate(file);
    const auto& pixel = located.at(0x7FE00010);
    Graph graph;
    EXPECT_EQ(Run(graph.p, file), S_FALSE);
    const SEvent& image = Only(graph.p, tsl::EOT_IMAGE);
    EXPECT_EQ(image.mediaType.kind, static_cast<std::uint32_t>(c.code));
    EXPECT_EQ(image.multiFrame, c.multiFrame);
    EXPECT_EQ(image.frameCount, static_cast<std::uint32_t>(c.frames));
    EXPECT_EQ(image.swapped, c.swapped);
    const bool native = c.code == tsl::PIPELINE_NATIVE;
    if (native) {
      // Big-endian words are delivered swapped back.
      EXPECT_EQ(image.bytes, c.frames == 3 ? littlePixels : Slice(littlePixels, 0, 60));
    } else if (c.multiFrame) {
      // Several compressed frames are delivered as one stretch from the start of the pixel value,
      // with the item headers between the fragments, and it stops at the last fragment's end,
      // before the closing delimiter.
      const std::uint64_t end = pixel.fragments.back() + pixel.fragmentLengths.back();
      EXPECT_EQ(image.bytes, Slice(bytes, pixel.valueOffset, end - pixel.valueOffset));
    } else {
      ASSERT_EQ(pixel.fragments.size(), 1u);
      // A single compressed frame is delivered as its bare fragment, without the item header in
      // front.
      EXPECT_EQ(image.bytes, Slice(bytes, pixel.fragments[0], pixel.fragmentLengths[0]));
    }
    EXPECT_EQ(Only(graph.p, tsl::EOT_DICOM_HEADER).bytes, HeaderOf(bytes, pixel, native));
    EXPECT_TRUE(graph->Files(tsl::EOT_META).empty());  // no configuration, no overlays
  }
}

TEST_F(ParsingDeliveries, ObjectWithoutPixelData) {
  const std::string file = MakeDicom("sr.dcm",
                                     "(0002,0010) UI =LittleEndianImplicit\n"
                                     "(0008,0016) UI =BasicTextSRStorage\n"
                                     "(0008,0018) UI [1.2.3.9]\n"
                                     "(0008,0060) CS [SR]\n");
  ASSERT_FALSE(file.empty());
  Graph graph;
  EXPECT_EQ(Run(graph.p, file), S_FALSE);
  const Bytes bytes = Contents(file);
  EXPECT_EQ(Only(graph.p, tsl::EOT_DICOM_HEADER).bytes, bytes);  // the whole object
  // With no pixel data to cut out, the image file is the whole object too. In the server build
  // such an object gets no image file.
  EXPECT_EQ(Only(graph.p, tsl::EOT_IMAGE).bytes, bytes);
  EXPECT_TRUE(graph->Files(tsl::EOT_LUT).empty());
  EXPECT_TRUE(graph->Files(tsl::EOT_OVERLAY).empty());
}

TEST_F(ParsingDeliveries, ByteRangeOfALargerFile) {
  const std::string file = MakeDicom("obj.dcm", parsing_test::ImageDump(4, 4, 1, ""));
  ASSERT_FALSE(file.empty());
  const Bytes object = Contents(file);
  const auto located = parsing_test::Locate(file);
  const auto& pixel = located.at(0x7FE00010);
  // Filler on both sides makes a read outside the range show up in the compared bytes. Offsets
  // inside the object stay relative to its own start, so the slices come from `object` and not
  // from the container.
  std::string big(1000, 'x');
  big.append(object.begin(), object.end());
  big.append(77, 'y');
  const std::string container = plat::WideToUtf8(Write("pack.bin", big));
  Graph graph;
  EXPECT_EQ(
      Run(graph.p, container + "," + std::to_string(1000) + "," + std::to_string(object.size())),
      S_FALSE);
  EXPECT_EQ(Only(graph.p, tsl::EOT_IMAGE).bytes, Slice(object, pixel.valueOffset, pixel.length));
  EXPECT_EQ(Only(graph.p, tsl::EOT_DICOM_HEADER).bytes, HeaderOf(object, pixel, true));

  // A file name and one number: the whole file.
  Graph whole;
  EXPECT_EQ(Run(whole.p, file + ";1024"), S_FALSE);
  EXPECT_EQ(Only(whole.p, tsl::EOT_DICOM_HEADER).bytes, HeaderOf(object, pixel, true));
}

// Overlay data of two 10 x 10 frames (200 bits in 26 bytes).
Bytes OverlayData() {
  Bytes data(26, 0);
  // 73 is odd, so the 26 bytes all differ (19, 92, 165, 238, 55 and so on), and a plane taken from
  // the wrong byte does not match.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 73 + 19);
  return data;
}

// Copies `bits` bits from bit `first` to the front of a cleared buffer, least significant bit
// first. With `first` 100, bit 4 of byte 12 becomes bit 0 of byte 0.
Bytes Plane(const Bytes& data, std::uint64_t first, std::uint64_t bits, std::size_t size) {
  Bytes out(size, 0);
  for (std::uint64_t i = 0; i < bits; ++i) {
    const std::uint64_t b = first + i;
    if (data[b / 8] >> (b % 8) & 1) out[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  }
  return out;
}

TEST_F(ParsingDeliveries, OverlayFramesStartOnAnyBit) {
  const Bytes data = OverlayData();
  std::string words;
  char w[8];
  for (std::size_t i = 0; i < data.size(); i += 2) {
    // The dump wants 16-bit words in hex, joined by backslashes. The first byte is the low half,
    // so 0x13 and 0x5c are written as 5c13.
    std::snprintf(w, sizeof w, "%s%04x", i ? "\\" : "", data[i] | data[i + 1] << 8);
    words += w;
  }
  const std::string overlay =
      "(6000,0010) US 10\n(6000,0011) US 10\n(6000,0015) IS [2]\n"
      "(6000,0051) US 1\n(6000,0100) US 1\n(6000,0102) US 0\n"
      "(6000,3000) OW " +
      words +
      "\n"
      // Rows x columns past 32 bits: no plane fits its data.
      "(6002,0010) US 65535\n(6002,0011) US 65535\n"
      "(6002,0100) US 1\n(6002,0102) US 0\n(6002,3000) OW 0000\n";
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big endian" : "little endian");
    const std::string file =
        MakeDicom(big ? "big.dcm" : "little.dcm", parsing_test::ImageDump(10, 10, 2, overlay),
                  big ? std::vector<std::string>{"dcmconv +tb"} : std::vector<std::string>{});
    ASSERT_FALSE(file.empty());
    Graph graph;
    EXPECT_EQ(Run(graph.p, file), S_FALSE);
    const auto planes = graph->Files(tsl::EOT_OVERLAY);
    ASSERT_EQ(planes.size(), 2u);
    for (std::uint32_t n = 0; n < 2; ++n) {
      const SEvent& e = *planes[n];
      // Overlays of several frames come as one file per frame, numbered from 0, where a single
      // plane came with index -1.
      EXPECT_EQ(e.frameIndex, static_cast<std::int32_t>(n));
      EXPECT_EQ(e.frameCount, 2u);
      ASSERT_GT(e.bytes.size(), 20u);
      EXPECT_EQ(e.bytes[12], 0x00);
      EXPECT_EQ(e.bytes[13], 0x60);
      // The low byte of the size is enough: 100 bits need a window of 13 bytes, or 14 in whole
      // words.
      const std::size_t size = e.bytes[16];
      // The 12-byte head, one 8-byte entry and one plane fill the file, so group 0x6002 has no
      // entry in it.
      ASSERT_EQ(e.bytes.size(), 20u + size);
      // Frame 1 starts at bit 100, in the middle of byte 12, and still has to arrive starting at
      // bit 0.
      EXPECT_EQ(Slice(e.bytes, 20, size), Plane(data, 100 * n, 100, size)) << "frame " << n;
    }
  }
}

TEST_F(ParsingDeliveries, FailuresAreReported) {
  const std::string hsv =
      MakeDicom("hsv.dcm",
                "(0002,0010) UI =LittleEndianExplicit\n(0008,0016) UI =CTImageStorage\n"
                "(0008,0018) UI [1.2.3.5]\n(0028,0004) CS [HSV]\n");
  ASSERT_FALSE(hsv.empty());
  Write("junk.dcm", std::string(300, '\x7f'));
  struct Case {
    std::string path;
    HRESULT expected;  // 0: any failure
    const wchar_t* trace;
  };
  // The junk file may fail with whatever code the parser gives, and the last case has no trace
  // text to look for.
  const Case cases[] = {
      {(dir_ / "missing.dcm").string(), kFileNotFound, L"Parse failed: "},
      {(dir_ / "junk.dcm").string(), 0, L"Parse failed: "},
      {hsv, E_FAIL, nullptr},
  };
  // Taken by value, because `expected` may be overwritten in the loop.
  for (Case c : cases) {
    SCOPED_TRACE(c.path);
    Graph graph;
    server_test::TraceCapture trace;
    const HRESULT hr = Run(graph.p, c.path);
    EXPECT_TRUE(FAILED(hr));
    // With no fixed code, the returned one is used, so the checks below still prove that both
    // events carry the same failure.
    if (c.expected == 0) c.expected = hr;
    EXPECT_EQ(hr, c.expected);
    const SEvent* done = graph->Last(tsl::EC_PARSE_DONE);
    const SEvent* failed = graph->Last(tsl::EC_PARSE_FAILED);
    ASSERT_NE(done, nullptr);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(done->p1, c.expected);
    EXPECT_EQ(failed->p1, c.expected);
    EXPECT_FALSE(failed->text.empty());
    // A failed parse must not have delivered anything, not even the parts read before the failure.
    for (const SEvent& e : graph->events) EXPECT_FALSE(e.isFile);
    if (c.trace) {
      EXPECT_NE(trace.All().find(c.trace), std::wstring::npos);
    }
  }
  // Every parser went back to the pool.
  EXPECT_GE(GetParserPool().GetCount(), 1);

  // A parse-only item answers 1 whatever the parse gave; its error text holds the failure.
  Item item;
  // Uses the missing file again, this time without an owner that could be told of the failure.
  ASSERT_EQ(item->InitializeParseOnly(3, plat::Utf8ToWide(cases[0].path).c_str()), S_OK);
  std::wstring text;
  EXPECT_EQ(item->Execute(0, &text), S_FALSE);
  EXPECT_FALSE(text.empty());

  // An owner that is no graph gets no files, only the end of the item.
  Graph other(false, true);
  const std::string good = MakeDicom("good.dcm", parsing_test::ImageDump(2, 2, 1, ""));
  EXPECT_EQ(Run(other.p, good), S_FALSE);
  ASSERT_EQ(other->events.size(), 1u);
  EXPECT_EQ(other->events[0].code, tsl::EC_PARSE_DONE);
}

TEST_F(ParsingDeliveries, ParserThatCannotBeCreated) {
  plat::com::RegisterClass(CLSID_ObjectParser, nullptr);
  // Without this an idle parser from an earlier test could be handed out, and the missing class
  // would never be noticed.
  GetParserPool().Clear();
  const std::string file = MakeDicom("a.dcm", parsing_test::ImageDump(2, 2, 1, ""));
  Graph graph;
  server_test::TraceCapture trace;
  const HRESULT hr = Run(graph.p, file);
  EXPECT_TRUE(FAILED(hr));
  const SEvent* failed = graph->Last(tsl::EC_PARSE_FAILED);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->p1, hr);
  EXPECT_EQ(failed->text, L"Could not create parser object\n");
  EXPECT_NE(trace.All().find(L"Could not create parser object\n"), std::wstring::npos);
  EXPECT_EQ(GetParserPool().GetCount(), 0);  // never kept
  for (const SEvent& e : graph->events) EXPECT_FALSE(e.isFile);

  // With the class back, the next item makes a parser and leaves it in the pool, which was empty
  // until then.
  RegisterObjectParserClasses();
  Graph again;
  EXPECT_EQ(Run(again.p, file), S_FALSE);
  EXPECT_EQ(GetParserPool().GetCount(), 1);
}

TEST_F(ParsingDeliveries, FaultInjection) {
  const std::string file = MakeDicom("a.dcm", parsing_test::ImageDump(2, 2, 1, ""));
  Conf::Application.m_nDebugRandomFail = Conf::RANDOM_FAIL_PARSE;
  const std::wstring path = plat::Utf8ToWide(file);
  // Each round makes a new item, so the fault counts have to run on from one item to the next.
  for (int call = 1; call <= 200; ++call) {
    Item item;
    ASSERT_EQ(item->InitializeParseOnly(1, path.c_str()), S_OK);
    // Calls 50, 100, 150 and 200 get a path that does not exist. The first three still answer
    // S_FALSE, as a parse-only item does after a failed parse; call 200 is made to fail outright.
    EXPECT_EQ(item->GetPath(), call % 50 == 0 ? path + L".missing" : path) << call;
    std::wstring text;
    const HRESULT hr = item->InnerExecute(0, &text);
    if (call == 200) {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_EQ(text, L"Fake parse error");
    } else {
      EXPECT_EQ(hr, S_FALSE) << call;
    }
  }
  // The setting is global and would go on breaking items in later tests.
  Conf::Application.m_nDebugRandomFail = 0;
}

TEST_F(ParsingDeliveries, ResetClearsTheItem) {
  const std::string file = MakeDicom("a.dcm", parsing_test::ImageDump(2, 3, 1, ""));
  Graph graph;
  Item item;
  ASSERT_EQ(item->Initialize(graph.p, 9, L"a", L"b", plat::Utf8ToWide(file).c_str()), S_OK);
  // Counted while the item holds its owner, so a lower number after the reset shows that this
  // reference was given back.
  const std::int32_t held = graph.p->GetRefCount();
  EXPECT_EQ(item->Execute(ETYP_DICOM_PARSE), S_FALSE);
  EXPECT_EQ(item->GetImageDescription().rows, 2);
  EXPECT_EQ(item->GetImageDescription().columns, 3);
  EXPECT_EQ(item->GetImageDescription().numberOfFrames, 1);
  EXPECT_EQ(item->Reset(), S_OK);
  EXPECT_EQ(item->GetImageDescription().rows, 0);
  EXPECT_TRUE(item->GetElements().empty());
  EXPECT_LT(graph.p->GetRefCount(), held);  // the owner is let go
  std::int32_t ident = 0;
  EXPECT_EQ(item->GetIdent(&ident), S_OK);
  // -1 is an ident that initialization refuses, so it cannot be mistaken for that of a live item.
  EXPECT_EQ(ident, -1);
}

TEST_F(ParsingDeliveries, ServerBuild) {
  const std::wstring ini =
      Write("TessalMetadataConfig.ini", "[GENERAL_TAGS]\n(0008,0060)=CS\n(0010,0010)=PN\n");
  ASSERT_TRUE(Conf::Metadata.Load(ini.c_str()));
  Conf::SetServerBuild(true);
  // The configuration and the parser have a switch each, and both are turned on together. The pool
  // is emptied afterwards so that no parser made under the other setting is used.
  CReusableParser::UseServerBuild(true);
  GetParserPool().Clear();
  const std::string image = MakeDicom(
      "ct.dcm", parsing_test::ImageDump(2, 2, 1, "(0008,0060) CS [CT]\n(0010,0010) PN [Doe]\n"));
  const std::string text = MakeDicom("sr.dcm",
                                     "(0002,0010) UI =LittleEndianExplicit\n"
                                     "(0008,0016) UI =BasicTextSRStorage\n"
                                     "(0008,0018) UI [1.2.3.9]\n(0008,0060) CS [SR]\n");
  Graph graph;
  EXPECT_EQ(Run(graph.p, image), S_FALSE);
  // Each record is the tag, four zero bytes, the length and the text, numbers low byte first. The
  // length is that of the text without padding: "Doe" has 3.
  const Bytes expected = {0x60, 0x00, 0x08, 0x00, 0, 0, 0, 0, 2, 0, 0, 0,   'C', 'T', 0x10,
                          0x00, 0x10, 0x00, 0,    0, 0, 0, 3, 0, 0, 0, 'D', 'o', 'e'};
  EXPECT_EQ(Only(graph.p, tsl::EOT_META).bytes, expected);
  EXPECT_EQ(graph->Files(tsl::EOT_IMAGE).size(), 1u);

  // A non-image object gets no pixel file and so no metadata.
  Graph other;
  server_test::TraceCapture trace;
  EXPECT_EQ(Run(other.p, text), S_FALSE);
  EXPECT_TRUE(other->Files(tsl::EOT_IMAGE).empty());
  EXPECT_TRUE(other->Files(tsl::EOT_META).empty());
  // The header is still delivered, so the object is parsed to its end.
  EXPECT_EQ(other->Files(tsl::EOT_DICOM_HEADER).size(), 1u);
  EXPECT_NE(trace.All().find(L"Parsed non-image object (superfluous)\n"), std::wstring::npos);
  // Both switches go back, or later tests would read their element text in the flat form.
  Conf::SetServerBuild(false);
  CReusableParser::UseServerBuild(false);
}

}  // namespace
