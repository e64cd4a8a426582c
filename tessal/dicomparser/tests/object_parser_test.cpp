// The parse operation: element texts as the streaming engine reads them, the elements that
// describe the file, the attribute request, the path forms and the failures.
#include "tessal/dicomparser/object_parser.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tessal/dicomparser/byte_source.h"
#include "test_util.h"

namespace dicomparser::test {
namespace {

// Collects what one parse delivers through its callbacks, together with its return values. The
// counters start at -1, so a value the parser did not write stands out.
struct Result {
  HRESULT hr = S_OK;
  std::int32_t objects = -1;
  std::int32_t code = -1;
  std::vector<std::wstring> texts;
  std::vector<std::wstring> names;
  int errors = 0;
  std::wstring error;
  NodeMap map;                                 // nested form
  std::map<std::uint32_t, std::wstring> flat;  // flat form
  // Once a text fails to read as the nested form this stays false.
  bool wellFormed = true;
  int stopAfter = -1;  // the element callback returns 1 on this call

  // Returns a reference, so the text for an absent tag is static and outlives the call. An absent
  // element then shows up as a readable mismatch.
  const std::wstring& Value(std::uint32_t tag) const {
    static const std::wstring none = L"<absent>";
    const auto it = map.find(tag);
    return it == map.end() ? none : it->second.value;
  }
  // For an absent tag std::stoull throws on the placeholder text, which fails the test.
  std::uint64_t Number(std::uint32_t tag) const { return std::stoull(Value(tag)); }
};

std::int32_t OnElement(const wchar_t* name, const wchar_t* text, void* context) {
  auto* r = static_cast<Result*>(context);
  r->names.push_back(name);
  r->texts.push_back(text);
  // The read comes first in the condition; the other way round, one bad text would keep all later
  // ones out of the map.
  r->wellFormed = ReadNestedText(text, r->map) && r->wellFormed;
  // Both readers run on every text whatever form was asked for; a test looks only at the map that
  // fits its form.
  ReadFlatText(text, r->flat);
  // The text is already stored at this point. With stopAfter 3 the first three calls return 0 and
  // the fourth, which makes the size 4, returns 1.
  if (r->stopAfter >= 0 && static_cast<int>(r->texts.size()) > r->stopAfter) return 1;
  return 0;
}

std::int32_t OnError(std::int32_t code, const wchar_t* message, void* context) {
  auto* r = static_cast<Result*>(context);
  ++r->errors;
  r->code = code;
  r->error = message;
  return 0;
}

// Runs one parse from a path and returns everything it delivered. It also checks for every caller
// that the out code equals the result on failure and is 0 on success.
Result ParsePath(const std::wstring& path, const wchar_t* request = nullptr,
                 ElementTextForm form = ElementTextForm::kNested, int stopAfter = -1) {
  Result r;
  r.stopAfter = stopAfter;
  std::int32_t code = 0;
  CObjectParser parser(form);
  r.hr = parser.Parse(path.c_str(), request, OnElement, &r.objects, &r, OnError, &code);
  // If the error callback ran, it has already stored its own code, and that one is kept so that
  // tests can compare it with hr.
  if (r.errors == 0) r.code = code;
  EXPECT_EQ(code, FAILED(r.hr) ? r.hr : 0);
  return r;
}

// Widens byte by byte, which is right only for ASCII text such as the paths used here.
std::wstring Wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

// The sample files are made once for the whole suite, since each needs several runs of the DCMTK
// tools. Tests share the directory, so a test that writes its own file has to pick a name no other
// test uses.
class ObjectParser : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    WriteText(dir_->File("rich.dump"), RichDump());
    WriteText(dir_->File("mono8.dump"), Mono8Dump());
    WriteText(dir_->File("palette.dump"), PaletteDump());
    // Most files derive from le.dcm, so the same content can be compared across encodings: i.dcm
    // is implicit VR, b.dcm big endian, d.dcm deflated and iu.dcm implicit VR with undefined
    // lengths. rle.dcm and jpll.dcm hold compressed pixel data, and jpfrag.dcm has its frames cut
    // into 1 KB fragments. The steps are joined with &&, so a failing tool stops those after it.
    Shell("cd '" + dir_->path().string() +
          "' && dump2dcm +l 200000 +te rich.dump le.dcm && dcmconv +ti le.dcm i.dcm && dcmconv +tb "
          "le.dcm b.dcm"
          " && dcmconv +td le.dcm d.dcm && dcmconv -e +ti le.dcm iu.dcm && dcmcrle le.dcm rle.dcm"
          " && dcmcjpeg le.dcm jpll.dcm && dcmcrle +fs 1 le.dcm jpfrag.dcm"
          " && dump2dcm +l 200000 +te mono8.dump m8.dcm && dcmj2pnm +oj m8.dcm m8.jpg"
          " && img2dcm -i JPEG m8.jpg m8jpg.dcm && dump2dcm +l 200000 +te palette.dump pal.dcm");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string File(const char* name) { return dir_->File(name); }
  static std::wstring WFile(const char* name) { return Wide(File(name)); }

 protected:
  // Static because the suite's set-up runs before any test object exists.
  static TempDir* dir_;
};

TempDir* ObjectParser::dir_ = nullptr;

// Reads the 16-bit word at a position: the bytes E0 7F give 0x7FE0 in little endian, and 7F E0
// give it in big endian. Nothing checks the range, so at + 1 has to lie inside the vector.
std::uint32_t Le16(const std::vector<std::uint8_t>& f, std::uint64_t at, bool big = false) {
  return big ? (f[at] << 8) | f[at + 1] : f[at] | (f[at + 1] << 8);
}

// The values the engine reads, the same in every native transfer syntax.
TEST_F(ObjectParser, ImageDescriptionInEveryNativeSyntax) {
  // d.dcm takes part only in the checks on values, since its reported positions do not refer to
  // the bytes on disk.
  for (const char* name : {"le.dcm", "i.dcm", "b.dcm", "iu.dcm", "d.dcm"}) {
    SCOPED_TRACE(name);
    const Result r = ParsePath(WFile(name));
    ASSERT_EQ(r.hr, S_OK) << std::string(r.error.begin(), r.error.end());
    EXPECT_EQ(r.objects, 1);
    EXPECT_EQ(r.errors, 0);
    EXPECT_TRUE(r.wellFormed);
    for (const std::wstring& n : r.names) EXPECT_EQ(n, WFile(name));

    EXPECT_EQ(r.Value(0x00280010), L"32");
    EXPECT_EQ(r.Value(0x00280011), L"32");
    EXPECT_EQ(r.Value(0x00280100), L"16");
    EXPECT_EQ(r.Value(0x00280101), L"12");
    EXPECT_EQ(r.Value(0x00280004), L"MONOCHROME2");
    EXPECT_EQ(r.Value(0x00280008), L"2");
    EXPECT_EQ(r.Value(0x00080060), L"CT");
    // A private element's representation is known only where the file states it. The two implicit
    // VR files do not, so the text is UN in place of the value.
    EXPECT_EQ(r.Value(0x7FD11010), std::string(name) == "le.dcm" || std::string(name) == "b.dcm" ||
                                           std::string(name) == "d.dcm"
                                       ? L"5"
                                       : L"UN");
    // For pixel data the text is the representation, not the bytes; those are located by the
    // describing elements checked below.
    EXPECT_EQ(r.Value(0x7FE00010), L"OW");
    // The name arrives as decoded wide characters, not as the bytes of the file's character set.
    EXPECT_EQ(r.Value(0x00100010), L"M\u00fcller^Hans");
    EXPECT_EQ(r.Value(0x00200032), L"-100\\-100.5\\20");
    EXPECT_EQ(r.Value(0x00080008), L"ORIGINAL\\PRIMARY\\AXIAL");
    EXPECT_EQ(r.Value(0x60000050), L"1\\1");

    const std::vector<std::uint8_t> f = ReadFile(File(name));
    const bool big = std::string(name) == "b.dcm";
    // Only i.dcm and iu.dcm start with this letter.
    const bool implicit = name[0] == 'i';
    // This is the size of the file as stored, and it holds for the deflated file as well.
    EXPECT_EQ(r.Number(0x31130016), f.size());
    EXPECT_EQ(r.Value(0x33330007), big ? L"1" : L"0");
    EXPECT_EQ(r.Value(0x33330008), L"2");
    EXPECT_EQ(r.Value(0x33330009), L"0");
    // 32 rows of 32 samples with 2 bytes each, times 2 frames, make 4096 bytes.
    EXPECT_EQ(r.Number(0x33330006), 32u * 32 * 2 * 2);
    EXPECT_EQ(r.Value(0x60003002), L"256");
    EXPECT_EQ(r.Value(0x60003003), L"OW");
    EXPECT_EQ(r.map.count(0x3333000A), 0u);      // more than one frame
    if (std::string(name) == "d.dcm") continue;  // positions of the inflated stream

    // The pixel data's header precedes its value: 12 bytes, 8 in implicit VR.
    const std::uint64_t pixels = r.Number(0x33330005);
    // In explicit VR this is 4 bytes of tag, 2 of representation, 2 reserved and 4 of length;
    // implicit VR has just the tag and a 4-byte length.
    const std::uint64_t header = implicit ? 8 : 12;
    // Stepping back over the header has to land on the tag, group first, which proves the reported
    // position exact.
    EXPECT_EQ(Le16(f, pixels - header, big), 0x7FE0u);
    EXPECT_EQ(Le16(f, pixels - header + 2, big), 0x0010u);
    const std::vector<std::uint16_t> words = RichPixelWords();
    // Word 100 lies 200 bytes into the value; comparing it checks position and byte order
    // together.
    EXPECT_EQ(Le16(f, pixels + 2 * 100, big), words[100]);
    // Pixel data is the last element here, so position plus length reaches the end of the file.
    EXPECT_EQ(pixels + r.Number(0x33330006), f.size());

    const std::uint64_t overlay = r.Number(0x60003001);
    const std::vector<std::uint16_t> ow = RichOverlayWords();
    // ASSERT stops at the first wrong word, where EXPECT would report each one after a shifted
    // position.
    for (std::size_t i = 0; i < ow.size(); ++i) ASSERT_EQ(Le16(f, overlay + 2 * i, big), ow[i]);
  }
}

// Empty pieces are kept: an empty text gives one empty piece, and a trailing separator adds one.
// The loop runs one step past the last character to store the final piece, and the size test comes
// first so that s[i] is not read there.
std::vector<std::wstring> SplitW(const std::wstring& s, wchar_t c) {
  std::vector<std::wstring> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == c) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// The LUT sequences' values locate each item's descriptor, explanation, type and data.
TEST_F(ObjectParser, LutSequencesLocateTheirParts) {
  // Covers both byte orders and, with iu.dcm, sequences whose lengths are undefined and whose ends
  // must be found by delimiters.
  for (const char* name : {"le.dcm", "b.dcm", "iu.dcm"}) {
    SCOPED_TRACE(name);
    const Result r = ParsePath(WFile(name));
    ASSERT_EQ(r.hr, S_OK);
    const std::vector<std::uint8_t> f = ReadFile(File(name));
    const bool big = std::string(name) == "b.dcm";

    // The text is layered: items are parted by @, the parts of an item by a backslash, and the
    // fields of a part by semicolons. The first part is the item's number; each of the others
    // starts with a tag and carries the value's position in field 2 and its length in field 3.
    const std::vector<std::wstring> voi = SplitW(r.Value(0x00283010), L'@');
    ASSERT_EQ(voi.size(), 2u);
    const std::vector<std::wstring> first = SplitW(voi[0], L'\\');
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0], L"1");
    const std::vector<std::wstring> descriptor = SplitW(first[1], L';');
    ASSERT_EQ(descriptor.size(), 4u);
    EXPECT_EQ(descriptor[0], L"(0028,3002)");
    // A descriptor is three 16-bit words, hence 6 bytes. The word at the start gives 4 entries and
    // the one at offset 4 gives 16 bits.
    EXPECT_EQ(descriptor[3], L"6");
    const std::uint64_t at = std::stoull(descriptor[2]);
    EXPECT_EQ(Le16(f, at, big), 4u);
    EXPECT_EQ(Le16(f, at + 4, big), 16u);
    const std::vector<std::wstring> explanation = SplitW(first[2], L';');
    EXPECT_EQ(explanation[0], L"(0028,3003)");
    // Reads the 4 letters straight from the file at the reported position, so it is the position
    // that is tested and not a copied text.
    EXPECT_EQ(std::string(f.begin() + std::stoll(explanation[2]),
                          f.begin() + std::stoll(explanation[2]) + 4),
              "SOFT");
    const std::vector<std::wstring> data = SplitW(first[3], L';');
    EXPECT_EQ(data[0], L"(0028,3006)");
    // Four entries of 2 bytes make 8, so the last entry starts at offset 6.
    EXPECT_EQ(data[3], L"8");
    EXPECT_EQ(Le16(f, std::stoull(data[2]) + 6, big), 4u);
    // Three parts remain: the number, the descriptor and the data. A part that the item lacks is
    // left out and leaves no empty place.
    EXPECT_EQ(SplitW(voi[1], L'\\').size(), 3u);  // no explanation in the second item

    // A modality item has its type, (0028,3004), in the place where a VOI item has the
    // explanation.
    const std::vector<std::wstring> modality = SplitW(SplitW(r.Value(0x00283000), L'@')[0], L'\\');
    ASSERT_EQ(modality.size(), 4u);
    EXPECT_EQ(SplitW(modality[2], L';')[0], L"(0028,3004)");
    EXPECT_EQ(Le16(f, std::stoull(SplitW(modality[3], L';')[2]), big), 5u);
    // The sequence's items are reported as nested elements as well.
    const Node& sequence = r.map.at(0x00283010);
    ASSERT_EQ(sequence.children.size(), 2u);
    // Items are keyed 0xFFFF0000 plus their number, counted from 1.
    EXPECT_EQ(sequence.children.at(0xFFFF0001).children.at(0x00283003).value, L"SOFT");
  }
}

TEST_F(ObjectParser, NestedSequencesAndItems) {
  const Result r = ParsePath(WFile("i.dcm"));
  ASSERT_EQ(r.hr, S_OK);
  const Node& requested = r.map.at(0x00400275);
  EXPECT_TRUE(requested.nested);
  const Node& item = requested.children.at(0xFFFF0001);
  EXPECT_EQ(item.children.at(0x00400007).value, L"Scheduled step");
  const Node& code = item.children.at(0x00400008).children.at(0xFFFF0001);
  // Commas, semicolons and parentheses survive in the nested form, although other forms use them
  // as separators.
  EXPECT_EQ(code.children.at(0x00080104).value, L"Head (contrast), axial; thin");
  const Node& references = r.map.at(0x00081140);
  ASSERT_EQ(references.children.size(), 2u);
  EXPECT_EQ(references.children.at(0xFFFF0002).children.at(0x00081155).value,
            L"1.2.826.0.1.3680043.2.1125.7.3");
  const Node& radio = r.map.at(0x00540016).children.at(0xFFFF0001);
  // The same holds for carets, and here the value lies two sequences deep.
  EXPECT_EQ(radio.children.at(0x00540300).children.at(0xFFFF0001).children.at(0x00080104).value,
            L"F^18^[^18^F]FDG");
}

TEST_F(ObjectParser, EncapsulatedPixelData) {
  struct Expect {
    const char* name;
    int fragments;
  };
  // One fragment for each of the two frames; the offset table's item is not counted.
  for (const Expect& e : {Expect{"rle.dcm", 2}, Expect{"jpll.dcm", 2}}) {
    SCOPED_TRACE(e.name);
    const Result r = ParsePath(WFile(e.name));
    ASSERT_EQ(r.hr, S_OK);
    const std::vector<std::uint8_t> f = ReadFile(File(e.name));
    EXPECT_EQ(r.Value(0x7FE00010), L"OB");
    EXPECT_EQ(r.Value(0x33330008), L"2");
    EXPECT_EQ(r.Value(0x33330009), std::to_wstring(e.fragments));
    const std::uint64_t pixels = r.Number(0x33330005);
    // Encapsulated data comes in explicit VR, so the header before it takes 12 bytes.
    EXPECT_EQ(Le16(f, pixels - 12), 0x7FE0u);
    EXPECT_EQ(Le16(f, pixels), 0xFFFEu);  // the offset table's item
    // The pixel data ends where its sequence delimitation item begins.
    const std::uint64_t end = pixels + r.Number(0x33330006);
    EXPECT_EQ(Le16(f, end), 0xFFFEu);
    // The reported length covers the offset table and all fragments with their item headers, but
    // not the delimiter.
    EXPECT_EQ(Le16(f, end + 2), 0xE0DDu);
    // The delimiter's 8 bytes, a tag and a length, are all that follows.
    EXPECT_EQ(f.size() - end, 8u);
  }
  // Frames cut into fragments of 1 KB: more fragments than frames.
  const Result fragmented = ParsePath(WFile("jpfrag.dcm"));
  ASSERT_EQ(fragmented.hr, S_OK);
  EXPECT_EQ(fragmented.Value(0x33330008), L"2");
  EXPECT_GT(std::stoi(fragmented.Value(0x33330009)), 2);
  // JPEG lossless of 12-bit samples.
  const Result lossless = ParsePath(WFile("jpll.dcm"));
  // The value comes from the JPEG data and cannot be lower than the 12 bits the samples need.
  EXPECT_GE(std::stoi(lossless.Value(0x60010102)), 12);
  EXPECT_EQ(lossless.map.count(0x60010102), 1u);
  // RLE data has no JPEG header to take the value from, so the element is absent.
  EXPECT_EQ(ParsePath(WFile("rle.dcm")).map.count(0x60010102), 0u);
}

// A single frame in a single fragment: the frame's bytes are the JPEG stream itself.
TEST_F(ObjectParser, SingleFrameWindow) {
  const Result r = ParsePath(WFile("m8jpg.dcm"));
  ASSERT_EQ(r.hr, S_OK) << std::string(r.error.begin(), r.error.end());
  const std::vector<std::uint8_t> f = ReadFile(File("m8jpg.dcm"));
  EXPECT_EQ(r.Value(0x33330008), L"1");
  EXPECT_EQ(r.Value(0x33330009), L"1");
  // These two give the frame's position and length in the file, so its bytes can be used without
  // walking the fragments.
  const std::uint64_t frame = r.Number(0x3333000A), length = r.Number(0x3333000B);
  // FF D8 is the marker that starts a JPEG stream, so the position is past the fragment's item
  // header.
  EXPECT_EQ(f[frame], 0xFF);
  EXPECT_EQ(f[frame + 1], 0xD8);
  // The stream ends with FF D9, perhaps followed by a zero that pads the fragment to even length.
  // Without the pad FF is the second byte from the end, with it the third.
  EXPECT_EQ(f[frame + length - 2 - (f[frame + length - 1] == 0 ? 1 : 0)], 0xFF);
  EXPECT_EQ(r.Value(0x60010102), L"8");

  const Result native = ParsePath(WFile("m8.dcm"));
  EXPECT_EQ(native.Value(0x7FE00010), L"OB");
  // With a single native frame the window is the pixel data's value itself, so both positions
  // agree.
  EXPECT_EQ(native.Value(0x3333000A), native.Value(0x33330005));
  EXPECT_EQ(native.Value(0x3333000B), L"1024");
  EXPECT_EQ(native.Value(0x33330008), L"1");
}

TEST_F(ObjectParser, PaletteTables) {
  const Result r = ParsePath(WFile("pal.dcm"));
  ASSERT_EQ(r.hr, S_OK);
  const std::vector<std::uint8_t> f = ReadFile(File("pal.dcm"));
  const std::vector<std::wstring> colours = SplitW(r.Value(0x3333001C), L'\\');
  ASSERT_EQ(colours.size(), 3u);
  for (int c = 0; c < 3; ++c) {
    const std::vector<std::wstring> fields = SplitW(colours[c], L';');
    // The fields are the colour's index, the three numbers of its descriptor (entries, first
    // index, bits), then the position and length of its data.
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[0], std::to_wstring(c));
    EXPECT_EQ(fields[1], L"256");
    EXPECT_EQ(fields[2], L"0");
    EXPECT_EQ(fields[3], L"16");
    // 256 entries of 16 bits take 512 bytes.
    EXPECT_EQ(fields[5], L"512");
    const std::uint64_t at = std::stoull(fields[4]);
    // Offset 2 is entry 1. Multiplying by 257 repeats an 8-bit value in both bytes, 254 giving
    // 0xFEFE, so this checks which table the position leads to and not the byte order.
    EXPECT_EQ(Le16(f, at + 2), c == 0 ? 257u : c == 1 ? 254u * 257 : 3u * 257);
  }
}

// A file without pixel data: the header is the whole object, no frame.
TEST_F(ObjectParser, ObjectWithoutPixels) {
  Bytes b;
  b.meta("1.2.840.10008.1.2.1").el(0x0008, 0x0060, "CS", "SR").el(0x0010, 0x0010, "PN", "Doe^J");
  WriteFile(dir_->File("sr.dcm"), b.data());
  const Result r = ParsePath(WFile("sr.dcm"));
  ASSERT_EQ(r.hr, S_OK);
  // Without pixel data the position is the end of the file, with a length and a frame count of 0.
  EXPECT_EQ(r.Number(0x33330005), b.size());
  EXPECT_EQ(r.Value(0x33330006), L"0");
  EXPECT_EQ(r.Value(0x33330008), L"0");
  EXPECT_EQ(r.Number(0x31130016), b.size());
  EXPECT_EQ(r.map.count(0x3333000A), 0u);
}

// Elements the file carries under the describing tags do not reach the engine.
TEST_F(ObjectParser, FileCannotShadowTheDescription) {
  Bytes b;
  // The file carries its own (3333,0005) with the value 1, which would be a wrong pixel position
  // if it were passed on.
  b.meta("1.2.840.10008.1.2.1").el(0x3333, 0x0005, "LO", "1").el(0x3333, 0x0010, "LO", "X");
  b.el(0x6000, 0x3001, "LO", "0").head(0x7FE0, 0x0010, "OB", 4).text("abcd");
  WriteFile(dir_->File("shadow.dcm"), b.data());
  const Result r = ParsePath(WFile("shadow.dcm"));
  ASSERT_EQ(r.hr, S_OK);
  // The pixel value is the last 4 bytes, so the computed position is the size less 4.
  EXPECT_EQ(r.Number(0x33330005), b.size() - 4);
  EXPECT_EQ(r.map.count(0x33330010), 0u);
  EXPECT_EQ(r.map.count(0x60003001), 0u);
  int reported = 0;
  // rfind with start 0 matches only at the beginning of the text, so this counts texts that open
  // with the tag.
  for (const std::wstring& t : r.texts) reported += t.rfind(L"33330005", 0) == 0;
  EXPECT_EQ(reported, 1);
}

TEST_F(ObjectParser, RequestSelectsElements) {
  // Top-level elements stand before the tilde, parted by bars. After it, a sequence and the sign >
  // name an element wanted from that sequence's items.
  const Result r =
      ParsePath(WFile("le.dcm"), L"(0010,0010)|(0040,0275)|(0054,0016)~(0040,0275)>(0040,0007)");
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.Value(0x00100010), L"M\u00fcller^Hans");
  EXPECT_EQ(r.map.count(0x00080020), 0u);  // not asked for
  EXPECT_EQ(r.map.count(0x00081140), 0u);
  EXPECT_EQ(r.Value(0x00280010), L"32");  // what the engine reads comes always
  EXPECT_EQ(r.Value(0x00020010), L"1.2.840.10008.1.2.1");
  EXPECT_EQ(r.map.count(0x60000010), 1u);
  EXPECT_EQ(r.map.count(0x33330005), 1u);
  const Node& item = r.map.at(0x00400275).children.at(0xFFFF0001);
  // The item also holds (0040,0008), which the item list leaves out.
  EXPECT_EQ(item.children.size(), 1u);
  EXPECT_EQ(item.children.count(0x00400007), 1u);
  // A sequence without item list reports its items whole.
  EXPECT_EQ(r.map.at(0x00540016).children.at(0xFFFF0001).children.size(), 3u);
}

TEST_F(ObjectParser, FlatForm) {
  const Result r = ParsePath(WFile("le.dcm"), nullptr, ElementTextForm::kFlat);
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.flat.at(0x00280010), L"32");
  EXPECT_EQ(r.flat.at(0x7FE00010), L"OW");
  EXPECT_EQ(r.flat.at(0x33330008), L"2");
  // In the flat form an item is a run of (group,element,value) pieces joined by backslashes, and
  // items are joined by @.
  EXPECT_EQ(r.flat.at(0x00081140),
            L"(0008,1150,1.2.840.10008.5.1.4.1.1.2)\\(0008,1155,1.2.826.0.1.3680043.2.1125.7.2)@"
            L"(0008,1150,1.2.840.10008.5.1.4.1.1.2)\\(0008,1155,1.2.826.0.1.3680043.2.1125.7.3)");
  // Values inside items lose the characters that separate the form's pieces; nested
  // sequences are not part of an item's text.
  EXPECT_EQ(r.flat.at(0x00400275), L"(0040,0007,Scheduled step)");
  // The LUT sequences keep their text of positions in both forms.
  EXPECT_EQ(r.flat.at(0x00283010), ParsePath(WFile("le.dcm")).Value(0x00283010));
  for (const std::wstring& t : r.texts) EXPECT_EQ(t.find(L'\x05'), std::wstring::npos);
}

// A byte range of a larger file parses as the file itself, with positions in the range.
TEST_F(ObjectParser, ByteRangeOfALargerFile) {
  std::vector<std::uint8_t> inner = ReadFile(File("rle.dcm"));
  // Foreign bytes stand on both sides, so a parse that ignored the start or the length of the
  // range would give different texts.
  std::vector<std::uint8_t> outer(1000, 0xAB);
  outer.insert(outer.end(), inner.begin(), inner.end());
  outer.resize(outer.size() + 333, 0xCD);
  WriteFile(dir_->File("pack.bin"), outer);

  const Result direct = ParsePath(WFile("rle.dcm"));
  const Result ranged = ParsePath(WFile("pack.bin") + L",1000;" + std::to_wstring(inner.size()));
  ASSERT_EQ(ranged.hr, S_OK) << std::string(ranged.error.begin(), ranged.error.end());
  // The texts include positions and the file size, so their equality shows that both are counted
  // within the range and not in the outer file.
  EXPECT_EQ(ranged.texts, direct.texts);

  // Two pieces name the whole file: the junk in front is not DICOM.
  const Result whole = ParsePath(WFile("rle.dcm") + L",1000");
  EXPECT_EQ(whole.texts, direct.texts);
  // A length of the whole outer file from offset 1000 would end 1000 bytes past it; the range is
  // refused and not shortened.
  const Result outside = ParsePath(WFile("pack.bin") + L",1000," + std::to_wstring(outer.size()));
  EXPECT_EQ(outside.hr, E_INVALIDARG);
  EXPECT_EQ(outside.errors, 1);

  // A name holding the separators stays whole; only a trailing range is cut off.
  WriteFile(dir_->File("a,b;c.bin"), outer);
  // A comma works in place of the semicolon before the length too.
  const Result named = ParsePath(WFile("a,b;c.bin") + L",1000," + std::to_wstring(inner.size()));
  ASSERT_EQ(named.hr, S_OK) << std::string(named.error.begin(), named.error.end());
  EXPECT_EQ(named.texts, direct.texts);
}

TEST_F(ObjectParser, MemoryBufferGivesTheSameTexts) {
  const std::vector<std::uint8_t> bytes = ReadFile(File("jpll.dcm"));
  MemorySource memory(bytes.data(), bytes.size());
  Result r;
  std::int32_t code = 0;
  CObjectParser parser;
  // Only the texts are compared, as the name handed in here differs from the path.
  ASSERT_EQ(parser.ParseSource(memory, L"jpll", nullptr, OnElement, &r.objects, &r, OnError, &code),
            S_OK);
  const Result fromFile = ParsePath(WFile("jpll.dcm"));
  EXPECT_EQ(r.texts, fromFile.texts);
}

TEST_F(ObjectParser, Failures) {
  // A file that cannot be opened takes the same route as broken data: one error callback, the same
  // code in each place and an object count of 0.
  const Result missing = ParsePath(WFile("nothing-here.dcm"));
  EXPECT_EQ(missing.hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(missing.objects, 0);
  EXPECT_EQ(missing.errors, 1);
  EXPECT_EQ(missing.code, missing.hr);
  EXPECT_TRUE(missing.texts.empty());

  // Nothing but separators leaves no file name.
  const Result empty = ParsePath(L",;");
  EXPECT_EQ(empty.hr, E_INVALIDARG);
  EXPECT_EQ(empty.errors, 1);

  // The element callback stops the parse: reported once as an error.
  const Result stopped = ParsePath(WFile("le.dcm"), nullptr, ElementTextForm::kNested, 3);
  EXPECT_EQ(stopped.hr, E_ABORT);
  EXPECT_EQ(stopped.objects, 0);
  EXPECT_EQ(stopped.errors, 1);
  // No element follows after the call that returned 1.
  EXPECT_EQ(stopped.texts.size(), 4u);

  // Cut short inside the pixel data: the elements before were reported, then the error.
  std::vector<std::uint8_t> cut = ReadFile(File("le.dcm"));
  // Pixel data is the last element, so taking 100 bytes off the end leaves its announced length
  // too long.
  cut.resize(cut.size() - 100);
  WriteFile(dir_->File("cut.dcm"), cut);
  const Result truncated = ParsePath(WFile("cut.dcm"));
  EXPECT_EQ(truncated.hr, HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  EXPECT_EQ(truncated.errors, 1);
  EXPECT_EQ(truncated.objects, 0);
  EXPECT_NE(truncated.error.find(L"(7FE0,0010)"), std::wstring::npos);
  // The describing elements about the pixels are not reported when the pixel value itself is
  // incomplete.
  EXPECT_EQ(truncated.map.count(0x33330005), 0u);

  CObjectParser parser;
  std::int32_t objects = 0, code = 0;
  // The path, the element callback and the object count are each required. The context is null and
  // both callbacks dereference theirs, so these calls have to return before either one runs.
  EXPECT_EQ(parser.Parse(nullptr, nullptr, OnElement, &objects, nullptr, OnError, &code),
            E_POINTER);
  EXPECT_EQ(parser.Parse(L"x", nullptr, nullptr, &objects, nullptr, OnError, &code), E_POINTER);
  EXPECT_EQ(parser.Parse(L"x", nullptr, OnElement, nullptr, nullptr, OnError, &code), E_POINTER);
}

}  // namespace
}  // namespace dicomparser::test
