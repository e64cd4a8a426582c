/*
 * Checks the metadata tree, the mapping registry and the single mapping functions on small element
 * trees built in memory. The helpers Element, Item, Sequence and Meta assemble a CMetaData, and
 * Map hands it straight to one function, so most tests don't touch the registry. One test
 * configures the process-wide CMappingManager through CSection and puts it back at its end; the
 * tests that call functions directly don't depend on that state. Expected texts are written out as
 * literals, except for the decay-corrected PET factor, which is worked out beside the test.
 */
#include "viewer/model/attribute_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "viewer/model/metadata.h"

namespace {

using namespace AttributeMapping;

SMetaDataNode Element(std::uint32_t tag, const std::wstring& text) {
  SMetaDataNode n;
  n.tag = tag;
  n.text = text;
  return n;
}

// 0xFFFEE000 is the DICOM item tag. An item has no text of its own, only the elements below it.
SMetaDataNode Item(std::vector<SMetaDataNode> elements) {
  SMetaDataNode n;
  n.tag = 0xFFFEE000u;
  n.children = std::move(elements);
  return n;
}

// The children of a sequence have to be items, with the elements one level further down; the
// lookups rely on these two levels.
SMetaDataNode Sequence(std::uint32_t tag, std::vector<SMetaDataNode> items) {
  SMetaDataNode n;
  n.tag = tag;
  n.children = std::move(items);
  return n;
}

// The list is taken by value, so its elements can be moved out while nodes a test uses several
// times stay intact.
CMetaData Meta(std::vector<SMetaDataNode> elements) {
  CMetaData m;
  for (SMetaDataNode& e : elements) m.SetElement(std::move(e));
  return m;
}

// A configuration section held in memory. An entry whose second part is nullopt has a key but no
// function name, which is the failing case of Initialize. Indexes must lie between 0 and
// GetCount() - 1.
class CSection : public IMappingSection {
 public:
  CSection(std::vector<std::pair<std::wstring, std::optional<std::wstring>>> entries)
      : m_entries(std::move(entries)) {}
  int GetCount() const override { return static_cast<int>(m_entries.size()); }
  std::wstring GetKeyText(int i) const override { return m_entries[i].first; }
  std::optional<std::wstring> GetFunctionName(int i) const override { return m_entries[i].second; }

 private:
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> m_entries;
};

TEST(ModelMetaData, FindValueAndFindNode) {
  const SMetaDataNode shared = Sequence(
      0x52009229u, {Item({Sequence(0x00289110u, {Item({Element(0x00280030u, L"0.5\\0.5")})}),
                          Element(0x00209072u, L"L")})});
  std::wstring text;
  EXPECT_TRUE(shared.FindValue(0x00280030u, text));  // depth first through first items
  EXPECT_EQ(text, L"0.5\\0.5");
  // FindValue also matches the node it is called on, and succeeds although a sequence has an empty
  // text. FindNode below does not match its own node.
  EXPECT_TRUE(shared.FindValue(0x52009229u, text));
  EXPECT_EQ(text, L"");
  SMetaDataNode node;
  EXPECT_TRUE(shared.FindNode(0x00289110u, node));
  EXPECT_EQ(node.children.size(), 1u);
  // FindNode looks at the elements of the item but not into their sequences: 0x00289110 is found,
  // the spacing inside it is not.
  EXPECT_FALSE(shared.FindNode(0x00280030u, node));  // not deeper
  EXPECT_FALSE(shared.FindNode(0x52009229u, node));  // the node itself
  const CMetaData m = Meta({Element(0x00100010u, L""), shared});
  EXPECT_TRUE(m.HasElement(0x00100010u));
  // An element with empty text is present, yet it counts as having no value, so HasElement and
  // GetValue differ here.
  EXPECT_FALSE(m.GetValue(0x00100010u, text));
  EXPECT_TRUE(m.GetNode(0x52009229u, node));
}

TEST(ModelAttributeMapping, KeyTextsAndFunctionNames) {
  EXPECT_EQ(CMappingManager::ParseKeyText(L"  0x0028 0030 "), 0x00280030u);
  // Blanks and the 0x prefix are accepted, but a comma makes the key invalid, which is reported as
  // 0xFFFFFFFF.
  EXPECT_EQ(CMappingManager::ParseKeyText(L"0028,0030"), 0xFFFFFFFFu);
  EXPECT_EQ(CMappingManager::ParseKeyText(L"3333001d"), 0x3333001Du);
  EXPECT_EQ(CMappingManager::FunctionOfName(L"map_isDocument"), &map_isDocument);
  // Names are compared with their case. An unknown name gives a function that throws when it is
  // called, not a null pointer.
  EXPECT_EQ(CMappingManager::FunctionOfName(L"map_isdocument"), &MapUnknownFunction);
  std::uint32_t time = 0;
  const CMappingManager* manager = CMappingManager::GetInstance();
  EXPECT_TRUE(manager->GetTimeKeyForDate(0x00080023u, time));
  EXPECT_EQ(time, 0x00080033u);
  // Not every date has a time beside it. False tells the caller to show the date alone.
  EXPECT_FALSE(manager->GetTimeKeyForDate(0x00091039u, time));
  EXPECT_FALSE(manager->GetTimeKeyForDate(0x00100030u, time));
}

// The one test that changes the process-wide registry.
TEST(ModelAttributeMapping, InitializeConfiguresAndKeepsTheBuiltIns) {
  CMappingManager* manager = CMappingManager::GetInstance();
  const CMetaData m = Meta({Element(0x00280030u, L"0.25\\0.25"), Element(0x00080060u, L"CT"),
                            Element(0x00280009u, L"(0018,1063)"), Element(0x00181063u, L"40"),
                            Element(0x00080008u, L"ORIGINAL\\SECONDARY\\DI SCAN DOC\\DOC_B"),
                            Element(0x00200013u, L"12a")});
  manager->Initialize(CSection({}));
  // The element names another one, (0018,1063), whose 40 ms per frame give 1000 / 40 = 25 frames
  // per second.
  EXPECT_EQ(manager->GetMappedValue(&m, 0x00280009u, nullptr), L"25.000000");
  EXPECT_EQ(manager->GetMappedValue(&m, 0x00200013u, nullptr), L"12a");  // unmapped: plain

  // The entries cover a built-in that can be replaced (0x00280009), one that can't (0x00280030), a
  // key listed twice, a key without a built-in and a name in the wrong case.
  const CSection configured({{L"0x00280009", L"map_buildStringFilter"},
                             {L"0028 0030", L"map_getNumericValue"},
                             {L"00080008", L"map_isDocument"},
                             {L"00080008", L"map_setOverlayType"},  // the first entry wins
                             {L"00200013", L"map_getNumericValue"},
                             {L"00100010", L"map_IsDocument"}});
  manager->Initialize(configured);
  EXPECT_EQ(manager->GetMappedValue(&m, 0x00280009u, nullptr), L"(0018,1063)");
  EXPECT_EQ(manager->GetMappedValue(&m, 0x00280030u, nullptr), L"0.25\\0.25");  // built in
  EXPECT_EQ(manager->GetMappedValue(&m, 0x00080008u, nullptr), L"Y");
  // The numeric function turns "12a" into an empty text, where the unmapped key gave the plain
  // text before.
  EXPECT_EQ(manager->GetMappedValue(&m, 0x00200013u, nullptr), L"");
  // The wrong name passes Initialize and shows only when the key is mapped. Without metadata the
  // answer is an empty text, since the function is then not called.
  EXPECT_THROW(manager->GetMappedValue(&m, 0x00100010u, nullptr), std::runtime_error);
  EXPECT_EQ(manager->GetMappedValue(nullptr, 0x00100010u, nullptr), L"");
  // EXPECT_THROW checks only the type, so the call is repeated here to read the message.
  try {
    manager->GetMappedValue(&m, 0x00100010u, nullptr);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No Such Mapping Function.");
  }

  // An entry without a name: skipped, the built-ins still set, then E_FAIL.
  const CSection unnamed({{L"00200013", std::nullopt},
                          {L"0x00280030", L"map_buildStringFilter"},
                          {L"00100010", L"map_getNumericValue"}});
  try {
    manager->Initialize(unnamed);
    FAIL() << "no E_FAIL";
  } catch (const CComErrorException& e) {
    EXPECT_EQ(e.Error(), E_FAIL);
  }
  // The built-in is back in place of the function configured before, and 0x00200013 is plain
  // again: each Initialize starts afresh instead of adding to the last one.
  EXPECT_EQ(manager->GetMappedValue(&m, 0x00280009u, nullptr), L"25.000000");
  EXPECT_EQ(manager->GetMappedValue(&m, 0x00200013u, nullptr), L"12a");
  // Leaves the shared registry with the built-ins only, for the tests that run after this one in
  // the same process.
  manager->Initialize(CSection({}));
}

// Calls the function directly, without the registry. The metadata lives only for this call, which
// is enough because the text comes back by value.
std::wstring Map(MappingFunction f, std::vector<SMetaDataNode> elements, std::uint32_t key,
                 const int* frame = nullptr) {
  const CMetaData m = Meta(std::move(elements));
  return f(&m, key, frame);
}

// Without metadata each function returns the text it starts from, and these differ: "0\\0" for a
// spacing, a single blank for the contrast agent text, "N" for the document flag. Only the unknown
// function throws.
TEST(ModelAttributeMapping, InitialTextsWithoutMetadata) {
  const std::pair<MappingFunction, const wchar_t*> initial[] = {
      {map_isDocument, L"N"},       {map_getSUVbw, L"0"},         {MapPixelSpacing, L"0\\0"},
      {MapContrastAgentFlag, L"0"}, {MapContrastAgentText, L" "}, {MapDate, L""},
      {map_buildStringFilter, L""}, {MapViewCode, L""},           {GetImageOrientation, L""},
      {MapLossyCompression, L""},   {MapFrameRate, L""}};
  for (const auto& [f, text] : initial) EXPECT_EQ(f(nullptr, 0x00100010u, nullptr), text);
  EXPECT_THROW(MapUnknownFunction(nullptr, 1, nullptr), std::runtime_error);
}

TEST(ModelAttributeMapping, DatesAndTimes) {
  const SMetaDataNode date = Element(0x00080023u, L"20240131");
  // The time comes from the key paired with the date, 0x00080033 here; the fraction of a second is
  // dropped.
  EXPECT_EQ(Map(MapDate, {date, Element(0x00080033u, L"101530.5")}, 0x00080023u),
            L"2024/01/31 10:15:30");
  EXPECT_EQ(Map(MapDate, {date}, 0x00080023u), L"2024/01/31");
  // A time with a colon is not in the stored form, so the date is given alone instead of with a
  // wrong time.
  EXPECT_EQ(Map(MapDate, {date, Element(0x00080033u, L"10:15")}, 0x00080023u), L"2024/01/31");
  // Fourteen digits carry their own time and need no second element.
  EXPECT_EQ(Map(MapDate, {Element(0x00080023u, L"20240131101530")}, 0x00080023u),
            L"2024/01/31 10:15:30");
  // 0x0009100D has no paired time key, so the time present in the object is left out.
  EXPECT_EQ(Map(MapDate, {Element(0x0009100Du, L"20240131"), Element(0x00080033u, L"101530")},
                0x0009100Du),
            L"2024/01/31");
  EXPECT_EQ(Map(MapTime, {Element(0x00080033u, L"101530.5")}, 0x00080033u), L"10:15:30");
  // Four digits are too few for a time: hours, minutes and seconds are all needed.
  EXPECT_EQ(Map(MapTime, {Element(0x00080033u, L"1015")}, 0x00080033u), L"");
}

TEST(ModelAttributeMapping, FrameRateAndLossyHistory) {
  const SMetaDataNode vectorPointer = Element(0x00280009u, L"(0018,1065)");
  // The average is taken over all four entries, the leading 0 included: 120 ms / 4 = 30 ms, and
  // 1000 / 30 = 33.333333. Counting only the three intervals would give 25.
  EXPECT_EQ(Map(MapFrameRate, {vectorPointer, Element(0x00181065u, L"0\\40\\40\\40")}, 0x00280009u),
            L"33.333333");
  EXPECT_EQ(Map(MapFrameRate, {vectorPointer, Element(0x00181065u, L"0\\x")}, 0x00280009u), L"");
  // The rate in 0x00082144 comes before the frame time pointer and is passed on as text.
  EXPECT_EQ(Map(MapFrameRate, {Element(0x00082144u, L"12"), vectorPointer}, 0x00280009u), L"12");
  // A frame time of 0 can't be divided by, so the rate in 0x00180040 is used instead.
  EXPECT_EQ(Map(MapFrameRate,
                {Element(0x00280009u, L"(0018,1063)"), Element(0x00181063u, L"0"),
                 Element(0x00180040u, L"30")},
                0x00280009u),
            L"30");

  const SMetaDataNode lossy = Element(0x00282110u, L"01");
  // Methods and ratios belong together by position: 10 goes with ISO_10918_1 and 5 with
  // ISO_14495_1. The second pair comes first in the result, but each ratio stays with its method.
  EXPECT_EQ(Map(MapLossyCompression,
                {lossy, Element(0x00282114u, L"ISO_10918_1\\ISO_14495_1"),
                 Element(0x00282112u, L"10\\5")},
                0x00282110u),
            L"JPEG-LS Near Lossless:5;JPEG-Lossy:10");
  // Without a method the name is taken from the transfer syntax; with no ratio either, nothing
  // follows the colon.
  EXPECT_EQ(Map(MapLossyCompression, {lossy, Element(0x00020010u, L"1.2.840.10008.1.2.4.91")},
                0x00282110u),
            L"JP2K-Irreversable:");
  // A method without a known name is kept as it stands, and a ratio without a method gets an empty
  // name, hence ":2".
  EXPECT_EQ(Map(MapLossyCompression,
                {lossy, Element(0x00282114u, L"ACME"), Element(0x00282112u, L"3\\2")}, 0x00282110u),
            L":2;ACME:3");
  EXPECT_EQ(Map(MapLossyCompression, {lossy}, 0x00282110u), L"");
  EXPECT_EQ(Map(MapLossyCompression, {Element(0x00282110u, L"00")}, 0x00282110u), L"");
}

TEST(ModelAttributeMapping, PixelSpacing) {
  const SMetaDataNode cr = Element(0x00080060u, L"CR");
  const SMetaDataNode ps = Element(0x00280030u, L"0.1\\0.1");
  const SMetaDataNode ips = Element(0x00181164u, L"0.1\\0.1");
  const SMetaDataNode magnification = Element(0x00181114u, L"1.25");
  EXPECT_EQ(Map(MapPixelSpacing, {cr, ps, ips}, 0x00280030u), L"0.1\\0.1");
  // With a magnification factor present, a pixel spacing equal to the one at the detector is not
  // accepted, and the answer is 0\0. Without the factor the same two values gave the spacing.
  EXPECT_EQ(Map(MapPixelSpacing, {cr, ps, ips, magnification}, 0x00280030u), L"0\\0");
  EXPECT_EQ(Map(MapPixelSpacing, {cr, Element(0x00280030u, L"0.08\\0.08"), ips}, 0x00280030u),
            L"0.08\\0.08");
  EXPECT_EQ(Map(MapPixelSpacing, {Element(0x00080060u, L"CT"), ips}, 0x00280030u), L"0\\0");
  EXPECT_EQ(Map(MapPixelSpacing, {Element(0x00080060u, L"MG"), ps}, 0x00280030u), L"0\\0");
  // For this SOP class the detector spacing is divided by the magnification: 0.1 / 1.25 = 0.08,
  // written with six decimals. The values passed through above keep their own text.
  EXPECT_EQ(
      Map(MapPixelSpacing,
          {Element(0x00080016u, L"1.2.840.10008.5.1.4.1.1.1.2"), ips, magnification}, 0x00280030u),
      L"0.080000\\0.080000");

  // Tomosynthesis: the frame's own measures, else the shared ones; frames out of range too.
  auto measures = [](const wchar_t* spacing) {
    return Sequence(0x00289110u, {Item({Element(0x00280030u, spacing)})});
  };
  // The shared groups hold 0.1. The first frame has its own 0.2, and the second has an item
  // without measures.
  const std::vector<SMetaDataNode> tomo = {
      Element(0x00080016u, L"1.2.840.10008.5.1.4.1.1.13.1.3"),
      Sequence(0x52009229u, {Item({measures(L"0.1\\0.1")})}),
      Sequence(0x52009230u, {Item({measures(L"0.2\\0.2")}), Item({Element(0x00209157u, L"2")})})};
  // Frame numbers count from 1. Frame 1 gets its own 0.2; frame 2 lacks measures, while 3 and 0
  // have no item, so all three fall back to the shared 0.1.
  for (const auto& [frame, expected] :
       {std::pair{1, L"0.2\\0.2"}, {2, L"0.1\\0.1"}, {3, L"0.1\\0.1"}, {0, L"0.1\\0.1"}}) {
    EXPECT_EQ(Map(MapPixelSpacing, tomo, 0x00280030u, &frame), expected) << frame;
  }
  EXPECT_EQ(Map(MapPixelSpacing, tomo, 0x00280030u), L"0.1\\0.1");
  EXPECT_EQ(Map(MapPixelSpacing, {tomo[0]}, 0x00280030u), L"0\\0");

  const SMetaDataNode regions =
      Sequence(0x00186011u, {Item({Element(0x00186012u, L"1"), Element(0x0018602Cu, L"0.01"),
                                   Element(0x0018602Eu, L"0.02")}),
                             Item({Element(0x00186012u, L"2"), Element(0x00186044u, L"3")})});
  // Commas separate the attributes and backslashes the regions. A missing value leaves its place
  // empty, so the position still tells the region: "0.01\\" belongs to the first region alone,
  // "\\3" to the second.
  EXPECT_EQ(Map(MapPixelSpacing, {Element(0x00080060u, L"US"), regions}, 0x00280030u),
            L"1\\2,\\,\\,\\,\\,\\,\\,\\,0.01\\,0.02\\,\\3");
}

TEST(ModelAttributeMapping, PetAndSmallFunctions) {
  // A PET object with 70 kg, a dose of 370000000 Bq and a half-life of 6586.2 s; only the units
  // and the two times change from case to case.
  auto pet = [](const wchar_t* units, const wchar_t* start, const wchar_t* seriesTime) {
    return std::vector<SMetaDataNode>{
        Element(0x00541001u, units), Element(0x00101030u, L"70"), Element(0x00541102u, L"START"),
        Element(0x00080031u, seriesTime),
        Sequence(0x00540016u,
                 {Item({Element(0x00181072u, start), Element(0x00181074u, L"370000000"),
                        Element(0x00181075u, L"6586.2")})})};
  };
  // Weight in grams over the dose left at series time. The seconds are start minus series time, so
  // they are negative: -3600 leaves about 0.685 of the dose and gives about 2.76e-04.
  auto expected = [](double seconds) {
    const double decay = std::exp(std::log(2.0) * seconds / 6586.2);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%e", 70 * 1000 / (370000000 * decay));
    return std::wstring(buffer, buffer + std::char_traits<char>::length(buffer));
  };
  EXPECT_EQ(Map(map_getSUVbw, pet(L"BQML", L"100000", L"110000"), 0x00541001u), expected(-3600));
  // A start later than the series would make the dose grow, so a day is taken off: 3600 - 86400 =
  // -82800 s, or 23 hours of decay.
  EXPECT_EQ(Map(map_getSUVbw, pet(L"BQML", L"120000", L"110000"), 0x00541001u),
            expected(3600 - 86400));  // the injection was the day before
  // Either time written with colons can't be used, and the factor stays "0" instead of being
  // computed without decay.
  EXPECT_EQ(Map(map_getSUVbw, pet(L"BQML", L"10:00", L"110000"), 0x00541001u), L"0");
  EXPECT_EQ(Map(map_getSUVbw, pet(L"BQML", L"100000", L"11:00:00"), 0x00541001u), L"0");
  // Values in GML are already SUVs, so the factor is 1 and neither weight nor dose plays a part.
  EXPECT_EQ(Map(map_getSUVbw, pet(L"GML", L"100000", L"110000"), 0x00541001u), L"1");
  EXPECT_EQ(Map(map_getSUVbw, pet(L"CNTS", L"100000", L"110000"), 0x00541001u), L"0");
  // Counts have a factor only when the object brings one in 0x70531000, which is passed on as
  // text. Without it the line above gives "0".
  EXPECT_EQ(
      Map(map_getSUVbw, {Element(0x00541001u, L"CNTS"), Element(0x70531000u, L"0.5")}, 0x00541001u),
      L"0.5");

  struct Case {
    MappingFunction f;
    std::vector<SMetaDataNode> elements;
    std::uint32_t key;
    const wchar_t* expected;
  };
  // The numeric and overlay functions read whatever element the key names, so one tag serves for
  // them as well as for the document flag.
  const std::uint32_t type = 0x00080008u;
  // Rows in pairs mark the borders of a rule: DOC_C counts as a document but DOC_Z and a bare DOC_
  // don't; exponents and a second point are not numeric; the corrections are compared with their
  // case, the photometric text and modality without it. Only "none" means no contrast agent, so
  // "n/a" still sets the flag. MapCountsSource answers from the units element, not from its own
  // key.
  const Case cases[] = {
      {map_isDocument, {Element(type, L"ORIGINAL\\SECONDARY\\DI SCAN DOC\\DOC_C")}, type, L"Y"},
      {map_isDocument, {Element(type, L"ORIGINAL\\SECONDARY\\DI Scanned Document")}, type, L"Y"},
      {map_isDocument, {Element(type, L"ORIGINAL\\SECONDARY\\DI SCAN DOC\\DOC_")}, type, L"N"},
      {map_isDocument, {Element(type, L"ORIGINAL\\SECONDARY\\DI SCAN DOC\\DOC_Z")}, type, L"N"},
      {map_isDocument, {Element(type, L"ORIGINAL\\PRIMARY")}, type, L"N"},
      {map_getNumericValue, {Element(type, L"-12.5")}, type, L"-12.5"},
      {map_getNumericValue, {Element(type, L"1e5")}, type, L""},
      {map_getNumericValue, {Element(type, L"1.2.3")}, type, L""},
      {map_setOverlayType, {Element(type, L"1")}, type, L"inPixelData"},
      {map_setOverlayType, {Element(type, L"01")}, type, L""},
      {MapCorrectionsApplied, {Element(0x00280051u, L"DECY\\ATTN")}, 0x00280051u, L"YES"},
      {MapCorrectionsApplied, {Element(0x00280051u, L"decy\\attn")}, 0x00280051u, L"NO"},
      {MapCorrectionsApplied, {}, 0x00280051u, L""},
      {MapPhotometricInterpretation,
       {Element(0x00280004u, L"monochrome2"), Element(0x00080060u, L"pt")},
       0x00280004u,
       L"MONOCHROME1"},
      {MapPhotometricInterpretation,
       {Element(0x00280004u, L"monochrome2"), Element(0x00080060u, L"CT")},
       0x00280004u,
       L"monochrome2"},
      {MapCountsSource, {Element(0x00541001u, L"BQML")}, 0x00541002u, L"BQML"},
      {MapContrastAgentFlag, {Element(0x00180010u, L"none")}, 0x00180010u, L"0"},
      {MapContrastAgentText, {Element(0x00180010u, L"none")}, 0x3333001Du, L" "},
      {MapContrastAgentFlag, {Element(0x00180010u, L"n/a")}, 0x00180010u, L"1"},
      {MapContrastAgentFlag, {Element(0x00180010u, L"Iohexol")}, 0x00180010u, L"1"},
      {MapContrastAgentText, {Element(0x00180010u, L"Iohexol")}, 0x3333001Du, L"Iohexol"},
  };
  for (const Case& c : cases) EXPECT_EQ(Map(c.f, c.elements, c.key), c.expected) << c.expected;
}

TEST(ModelAttributeMapping, FunctionalGroupsAndViewCodes) {
  // Laterality and window centre stand both at the top level and in the shared groups with
  // different values, so the result shows which place was read.
  const std::vector<SMetaDataNode> enhanced = {
      Element(0x00200062u, L"R"), Element(0x00200020u, L"A\\F"), Element(0x00281050u, L"40"),
      Sequence(0x52009229u,
               {Item({Sequence(0x00209071u, {Item({Element(0x00209072u, L"L")})}),
                      Sequence(0x00209116u, {Item({Element(0x00200037u, L"1\\0\\0\\0\\1\\0")})}),
                      Sequence(0x00289132u, {Item({Element(0x00281050u, L"300")})})})})};
  // The shared group wins over the top level: L, not R. The window centre likewise gives 300, not
  // 40.
  EXPECT_EQ(Map(GetImageLaterality, enhanced, 0x00200062u), L"L");
  EXPECT_EQ(Map(GetImageOrientation, enhanced, 0x00200037u), L"1\\0\\0\\0\\1\\0");
  EXPECT_EQ(Map(GetPatientOrientation, enhanced, 0x00200020u), L"A\\F");  // the fall-back
  EXPECT_EQ(Map(GetVOIAttribute, enhanced, 0x00281050u), L"300");
  EXPECT_EQ(Map(GetVOIAttribute, enhanced, 0x00281051u), L"");
  // Orientation has no fall-back: the same text at the top level, outside the functional groups,
  // is not used, unlike the patient orientation above.
  EXPECT_EQ(Map(GetImageOrientation, {Element(0x00200037u, L"1\\0\\0\\0\\1\\0")}, 0x00200037u),
            L"");

  auto code = [](const wchar_t* value, const wchar_t* scheme) {
    return Item({Element(0x00080100u, value), Element(0x00080102u, scheme),
                 Element(0x00080104u, L"meaning")});
  };
  SMetaDataNode view = code(L"R-10226", L"SRT");
  // The second modifier has no code value and is left out, so the count in the result is 1 and not
  // 2.
  view.children.push_back(Sequence(0x00540222u, {code(L"R-102D2", L"SRT"), code(L"", L"SRT")}));
  EXPECT_EQ(Map(MapViewCode, {Sequence(0x00540220u, {view})}, 0x00540220u),
            L"R-10226\\SRT\\1\\R-102D2\\SRT");
  // Without modifiers the count is left out too, not written as 0.
  EXPECT_EQ(Map(MapViewCode, {Sequence(0x00540220u, {code(L"R-10242", L"SRT")})}, 0x00540220u),
            L"R-10242\\SRT");
  // A view code needs its scheme; without one the whole text is empty.
  EXPECT_EQ(Map(MapViewCode, {Sequence(0x00540220u, {code(L"R-10242", L"")})}, 0x00540220u), L"");
}

}  // namespace
