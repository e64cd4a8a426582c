/*
 * Checks the annotation classes in both directions. Items written as dump text go through dump2dcm
 * and are read as modules, which shows what validation drops; modules filled in code are exported,
 * inspected with dcmdump and read again. These two tests share a fixture that gives each its own
 * scratch directory. The last test needs no files: it moves single properties in and out of one
 * in-memory CTN object, so its later steps build on what earlier ones stored there.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "viewer/dicom/ctn.h"
#include "viewer/dicom/element_functions.h"
#include "viewer/dicom/graphic_annotation_modules.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t T(std::uint16_t g, std::uint16_t e) { return DcmTag(g, e); }

// Standard error is merged into the result, so a tool's complaint shows up in the failure message.
// The exit status is dropped, and a command that cannot be started gives an empty string; callers
// judge by the text or by the file produced.
std::string RunTool(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// A presentation-state annotation item as dump2dcm text: the graphic and text objects given.
std::string Annotation(const std::string& graphics, const std::string& texts) {
  // Sequences and items are written without lengths, so each one opened here needs its own closing
  // delimiter line: (fffe,e00d) for an item, (fffe,e0dd) for a sequence.
  std::string out = "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.11.1]\n(0008,0018) UI [1.2.3.4]\n"
                    "(0070,0001) SQ\n(fffe,e000) na\n(0070,0002) CS [LAYER]\n";
  // An empty argument leaves the whole sequence out instead of writing one without items. Texts
  // come before graphics because data elements ascend by tag, and (0070,0008) sorts before
  // (0070,0009).
  if (!texts.empty()) out += "(0070,0008) SQ\n" + texts + "(fffe,e0dd) na\n";
  if (!graphics.empty()) out += "(0070,0009) SQ\n" + graphics + "(fffe,e0dd) na\n";
  return out + "(fffe,e00d) na\n(fffe,e0dd) na\n";
}

// An empty body gives an item with no elements at all, which is how the tests make an invalid text
// object.
std::string Item(const std::string& body) { return "(fffe,e000) na\n" + body + "(fffe,e00d) na\n"; }

class GraphicAnnotations : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep parallel runs apart. The directory is removed first
    // because an aborted run with the same id could have left files in it.
    dir = fs::temp_directory_path() / ("zor-gsps-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Reads the first Graphic Annotation Sequence item of a dump2dcm file.
  bool ReadItem(const std::string& dump, SGraphicAnnotationSequenceModule& module) {
    const fs::path text = dir / "item.dump", file = dir / "item.dcm";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // dump2dcm opens the file.
    std::ofstream(text) << dump;
    RunTool("dump2dcm +te " + text.string() + " " + file.string());
    CDicomModule root(L"root");
    // The sequence is tied to root on construction, so importing root is what fills it. Both are
    // locals, and the items found are gone when the function returns.
    TSequenceVector<SGraphicAnnotationSequenceModule> annotations(T(0x70, 0x01), &root);
    EXPECT_TRUE(root.ImportFromFile(file.wstring(), 0)) << dump;
    // A file without any annotation item gives false, the same answer as an item that is read but
    // not valid.
    if (annotations.GetItemCount() == 0) return false;
    SGraphicAnnotationSequenceModule* first = annotations.GetItem(0);
    // The item is carried over to the caller's module by value: exported to a memory buffer, then
    // imported from it. The pointer itself could not be handed out, since it belongs to the local
    // sequence. It is attached to the second root for the export alone and removed before that
    // root is destroyed.
    std::vector<std::uint8_t> bytes;
    CDicomModule out(L"out");
    out.AddProperty(first, false);
    EXPECT_TRUE(out.ExportToMemory(&bytes, kDcmPart10 | kDcmExplicitLittle));
    out.RemoveProperty(first);
    EXPECT_TRUE(module.ImportFromMemory(bytes.data(), bytes.size(), 0));
    return module.IsValid();
  }
  fs::path dir;
};

}  // namespace

TEST_F(GraphicAnnotations, ValidityDecidesWhichObjectsAreKept) {
  // Four values at two dimensions make two points, (1, 2) and (3, 4). The next two items each lack
  // one attribute, the graphic type (0070,0023) or the units (0070,0005), and the fourth has three
  // values, which cannot be paired.
  const std::string goodGraphic = Item("(0070,0005) CS [PIXEL]\n(0070,0020) US 2\n(0070,0021) US 2\n"
                                       "(0070,0022) FL 1\\2\\3\\4\n(0070,0023) CS [POLYLINE]\n");
  const std::string noType = Item("(0070,0005) CS [PIXEL]\n(0070,0022) FL 1\\2\\3\\4\n");
  const std::string noUnits = Item("(0070,0022) FL 1\\2\\3\\4\n(0070,0023) CS [POINT]\n");
  const std::string oddData = Item("(0070,0005) CS [PIXEL]\n(0070,0022) FL 1\\2\\3\n(0070,0023) CS [POINT]\n");
  const std::string onlyText = Item("(0070,0006) ST [hello]\n");
  const std::string emptyText = Item("");
  SGraphicAnnotationSequenceModule m;
  ASSERT_TRUE(ReadItem(Annotation(goodGraphic + noType + noUnits + oddData, onlyText + emptyText), m));
  // Of the four graphics, the first and the last survive in their original order; a missing type
  // or missing units drops the object, while unusable point data does not.
  ASSERT_EQ(m.graphicObjects.GetItemCount(), 2u);
  EXPECT_EQ(m.graphicObjects.GetItem(0)->graphicData.Count(), 2u);
  EXPECT_EQ(m.graphicObjects.GetItem(0)->graphicData.Value()[1], (FPoint{3, 4}));
  EXPECT_TRUE(m.graphicObjects.GetItem(1)->graphicData.IsNull());  // odd count: no points, kept
  ASSERT_EQ(m.textObjects.GetItemCount(), 1u);
  EXPECT_EQ(m.textObjects.GetItem(0)->unformattedTextValue.Value(), L"hello");
  // The item built by Annotation lists no referenced images, and that counts as applying to all of
  // them.
  EXPECT_TRUE(m.AppliesToAllImages());
  EXPECT_EQ(m.graphicLayer.Value(), L"LAYER");
  // An item with neither kind of object is not valid.
  SGraphicAnnotationSequenceModule none;
  // The single graphic has no type and the single text is empty, so both lists end up without an
  // object.
  EXPECT_FALSE(ReadItem(Annotation(noType, emptyText), none));
}

TEST_F(GraphicAnnotations, WrittenObjectsReadBackEqualAndInDcmdump) {
  SGraphicAnnotationSequenceModule m;
  m.graphicLayer.Set(L"LAYER");
  // The pointer passes to m's sequence and is not deleted here, yet g is still read at the end for
  // the comparison, so m has to live until then.
  auto* g = new SGraphicObjectModule;
  g->graphicAnnotationUnits.Set(L"PIXEL");
  g->graphicDimensions.Set(2);
  g->numberOfGraphicPoints.Set(3);
  // The points are flattened to six FL values in x, y order. 30.5 has an exact single-precision
  // form, so neither the dumped text nor the value read back is rounded.
  g->graphicData.Set({{10, 20}, {30.5, 40}, {50, 60}});
  g->graphicType.Set(L"POLYLINE");
  g->graphicFilled.Set(L"N");
  g->qb4400Creator.Set(L"Tarvix_QB4400");
  g->qb4400ModelType.Set(L"ANGLE");
  g->cardelleCreator.Set(L"Cardelle/Raysett/Version 6.0");
  g->measurementKind.Set(L"ANGLE");
  g->cardelleExportId.Set(7);
  g->label.Set(L"45 deg");
  g->privateCreator.Set(L"Tarvix_Yq");
  g->displayOnly.Set(L"N");
  g->ownedNumber.Set(7);
  m.graphicObjects.AddItem(g);
  auto* t = new STextObjectModule;
  t->boundingBoxUnits.Set(L"PIXEL");
  t->unformattedTextValue.Set(L"note");
  t->boundingBoxTopLeft.Set({1, 2});
  t->boundingBoxBottomRight.Set({30, 40});
  t->boundingBoxJustification.Set(L"LEFT");
  t->private1005.Set({3, 4});
  t->private1009.Set(DicomParseDate(L"20261219"));
  t->private100A.Set(DicomParseTime(L"000000"));
  m.textObjects.AddItem(t);
  CDicomModule root(L"root");
  // The module is attached directly to the root, with no annotation sequence around it, so the
  // reader below has to attach its module in the same way.
  root.AddProperty(&m, false);
  const fs::path file = dir / "out.dcm";
  ASSERT_TRUE(root.ExportToFile(file.wstring(), kDcmPart10 | kDcmExplicitLittle));
  root.RemoveProperty(&m);
  const std::string dump = RunTool("dcmdump " + file.string());
  EXPECT_NE(dump.find("(0070,0022) FL 10\\20\\30.5\\40\\50\\60"), std::string::npos) << dump;
  EXPECT_NE(dump.find("[Tarvix_QB4400]"), std::string::npos);
  EXPECT_NE(dump.find("(4105,1009) DA [20261219]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("(4105,100a) TM [000000]"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("(0070,0015)"), std::string::npos);  // empty strings are left out
  SGraphicAnnotationSequenceModule back;
  CDicomModule reader(L"reader");
  reader.AddProperty(&back, false);
  ASSERT_TRUE(reader.ImportFromFile(file.wstring(), 0));
  reader.RemoveProperty(&back);
  ASSERT_EQ(back.graphicObjects.GetItemCount(), 1u);
  ASSERT_EQ(back.textObjects.GetItemCount(), 1u);
  EXPECT_TRUE(back.graphicObjects.GetItem(0)->IsEqual(*g));
  const SGraphicObjectModule& gb = *back.graphicObjects.GetItem(0);
  EXPECT_EQ(gb.label.Value(), L"45 deg");
  EXPECT_EQ(gb.cardelleExportId.Value(), 7);
  EXPECT_EQ(gb.graphicData.Value(), g->graphicData.Value());
  const STextObjectModule& tb = *back.textObjects.GetItem(0);
  EXPECT_EQ(tb.boundingBoxBottomRight.Value(), (FPoint{30, 40}));
  EXPECT_EQ(tb.private1005.Value(), (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(tb.private100A.ToString(), L"000000");
}

TEST(PropertyTemplates, NullStatesComparisonsAndReads) {
  TDicomInt i(T(0x20, 0x13));
  TDicomFloatPoint p(T(0x70, 0x14));
  EXPECT_EQ(i.ToString(), L"<null>");
  EXPECT_EQ(p.ToString(), L"<null>");
  CtnObject object = CreateDcmObject(DCM_ORDERLITTLEENDIAN);
  // Exporting a null property succeeds but writes nothing, as the empty element list confirms.
  EXPECT_TRUE(i.Export(&object, 0));
  EXPECT_TRUE(p.Export(&object, 0));
  EXPECT_TRUE(DicomListElements(&object).empty());
  // Three values read as the point (0, 0); five values read as no points.
  DicomSetDoubles(&object, T(0x70, 0x14), {1, 2, 3});
  EXPECT_TRUE(p.Import(&object, 0));
  EXPECT_EQ(p.Value(), (FPoint{0, 0}));
  EXPECT_FALSE(p.IsNull());
  TDicomFloatPointArray a(T(0x70, 0x22));
  DicomSetDoubles(&object, T(0x70, 0x22), {1, 2, 3, 4, 5});
  // The import reports failure here, unlike the single point above, which accepts a wrong count
  // and becomes (0, 0) without being null.
  EXPECT_FALSE(a.Import(&object, 0));
  EXPECT_TRUE(a.IsNull());
  // Swap flags.
  DicomSetDoubles(&object, T(0x70, 0x22), {1, 2, 3, 4});
  // With the flag set, each pair is exchanged on reading: 1, 2, 3, 4 gives (2, 1) and (4, 3).
  a.m_swap = true;
  EXPECT_TRUE(a.Import(&object, 0));
  EXPECT_EQ(a.Value()[0], (FPoint{2, 1}));
  // Points match within a tolerance: 4.005 is 0.005 away from the stored 4 and is found, 4.02 is
  // 0.02 away and is not.
  EXPECT_TRUE(a.Contains({4.005, 3}));
  EXPECT_FALSE(a.Contains({4.02, 3}));
  // Dates.
  TDicomDate d1(T(8, 0x20)), d2(T(8, 0x20));
  EXPECT_TRUE(d1.IsEqualTo(d2));  // both null
  d1.Set(DicomParseDate(L"20261219"));
  EXPECT_FALSE(d1.IsEqualTo(d2));
  // The date value counts days, so 0.4 / 86400 moves it by 0.4 seconds, too little to make the
  // dates differ.
  d2.Set({d1.Value().value + 0.4 / 86400.0, SDateTime::VALID});
  EXPECT_TRUE(d1.IsEqualTo(d2));
  // Less against another type of the same tag, and against a smaller tag.
  TDicomString s(T(0x20, 0x13)), lower(T(0x10, 0x10));
  // At equal tags the integer property sorts before the string one. Against (0010,0010) the tag
  // decides, and (0020,0013) is the larger.
  EXPECT_TRUE(i.IsLessThan(s));
  EXPECT_FALSE(i.IsLessThan(lower));
  // Integer arrays.
  TDicomIntArray x(T(0x70, 0x52)), y(T(0x70, 0x52));
  x.Set({1, 5});
  y.Set({2, 0});
  EXPECT_TRUE(x.ArrayLess(y));
  EXPECT_TRUE(x.IsLessThan(y));
  x.Set({3, 0});
  y.Set({2, 9});
  // The two comparisons part ways here. 3 against 2 settles IsLessThan, while ArrayLess is true
  // although only the second pair, 0 against 9, is smaller.
  EXPECT_FALSE(x.IsLessThan(y));
  EXPECT_TRUE(x.ArrayLess(y));
  // A midnight time is written.
  TDicomTime midnight(T(8, 0x30));
  midnight.Set(DicomParseTime(L"000000"));
  EXPECT_EQ(midnight.ToString(), L"000000");
  // This calls CTN directly, so the test takes the library lock itself and holds it until the end
  // of the scope.
  std::lock_guard<std::recursive_mutex> g(CtnLock());
  DCM_CloseObject(reinterpret_cast<DCM_OBJECT**>(&object));
}
