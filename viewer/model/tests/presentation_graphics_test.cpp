/*
 * Checks how the graphic and text objects of a DICOM presentation state become graffities, and how
 * graffities are written back. Two helpers write single sequence items as dump text; the fixture
 * joins them to a state made by dcmpsmk, builds a file with dump2dcm and returns the first
 * annotation item read from it. The import functions append to a list, so results are checked by
 * position. The last test runs the other way: it exports graffities, writes them to a file and
 * imports them again. The DCMTK tools must be on the path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "viewer/model/presentation_graphics.h"

namespace fs = std::filesystem;

namespace {

// Gives back normal and error output together and drops the exit status. State() therefore tests
// whether the file exists and uses this text as the failure message.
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

// Writes one graphic item with two-dimensional pixel coordinates. There is no element for the
// number of points, so the import has just the data to tell how many there are.
std::string Graphic(const std::string& creator, const std::string& model, const std::string& type,
                    const std::string& data, const std::string& extra = "") {
  std::string s = "(fffe,e000) na\n(0070,0005) CS [PIXEL]\n(0070,0020) US 2\n(0070,0022) FL " + data +
                  "\n(0070,0023) CS [" + type + "]\n" + extra;
  // The private model element means something only next to the creator that reserves its block, so
  // both are written or both left out. An empty creator gives a plain standard graphic.
  if (!creator.empty()) s += "(0071,0010) LO [" + creator + "]\n(0071,1001) CS [" + model + "]\n";
  // Label and export id go into every graphic, standard ones included, so the tests can show which
  // kinds take them: the id 12 is read for all kept rows, the label is not.
  s += "(4105,0010) LO [Cardelle/Raysett/Version 6.0]\n(4105,1011) ST [lbl]\n"
       "(0075,0010) LO [Tarvix_Yq]\n(0075,1010) IS [12]\n";
  return s + "(fffe,e00d) na\n";
}

// The caller supplies the standard elements as dump text; this adds the optional creator pair and
// the item's start and end marks.
std::string Text(const std::string& creator, const std::string& model, const std::string& body) {
  std::string s = "(fffe,e000) na\n" + body;
  if (!creator.empty()) s += "(0071,0010) LO [" + creator + "]\n(0071,1001) CS [" + model + "]\n";
  return s + "(fffe,e00d) na\n";
}

class PresentationGraphics : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep the folders apart when tests run in parallel.
    // Anything left by an earlier process with the same id is removed first.
    dir = fs::temp_directory_path() / ("zor-psgraphics-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // A presentation state of dcmpsmk with the objects added through dump2dcm, read back.
  std::unique_ptr<SGraphicAnnotationSequenceModule> State(const std::string& graphics, const std::string& texts) {
    // dcmpsmk derives a presentation state from an image, so a minimal one is made first: 4 by 4
    // pixels of 8 bits, hence the 16 bytes of pixel data.
    std::ofstream(dir / "img.dump")
        << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n(0008,0018) UI [1.2.3.4.100]\n(0008,0060) CS [OT]\n"
           "(0010,0010) PN [Test^Patient]\n(0020,000d) UI [1.2.3.4]\n(0020,000e) UI [1.2.3.4.1]\n"
           "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 4\n(0028,0011) US 4\n"
           "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n"
           "(7fe0,0010) OB 01\\02\\03\\04\\05\\06\\07\\08\\09\\0a\\0b\\0c\\0d\\0e\\0f\\10\n";
    RunTool("dump2dcm +te " + (dir / "img.dump").string() + " " + (dir / "img.dcm").string());
    RunTool("dcmpsmk " + (dir / "img.dcm").string() + " " + (dir / "ps.dcm").string());
    std::string dump = RunTool("dcmdump -q -Un " + (dir / "ps.dcm").string());
    std::string kept;
    std::istringstream lines(dump);
    // Lines of group 0002, the file meta header, are left out because dump2dcm writes a header of
    // its own for the new file.
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("(0002", 0) != 0) kept += line + "\n";
    // Opens the annotation sequence with a single item, to which the objects are added. A kind
    // without objects is omitted entirely, not written as an empty sequence.
    kept += "(0070,0001) SQ\n(fffe,e000) na\n(0070,0002) CS [LAYER]\n";
    if (!texts.empty()) kept += "(0070,0008) SQ\n" + texts + "(fffe,e0dd) na\n";
    if (!graphics.empty()) kept += "(0070,0009) SQ\n" + graphics + "(fffe,e0dd) na\n";
    kept += "(fffe,e00d) na\n(fffe,e0dd) na\n";
    std::ofstream(dir / "ps.dump") << kept;
    const std::string made = RunTool("dump2dcm +te " + (dir / "ps.dump").string() + " " + (dir / "gsps.dcm").string());
    EXPECT_TRUE(fs::exists(dir / "gsps.dcm")) << made;
    CDicomModule root(L"root");
    // The sequence is bound to root before the import, since that binding is how the import
    // reaches it.
    TSequenceVector<SGraphicAnnotationSequenceModule> annotations(DcmTag(0x70, 0x01), &root);
    EXPECT_TRUE(root.ImportFromFile((dir / "gsps.dcm").wstring(), 0));
    auto out = std::make_unique<SGraphicAnnotationSequenceModule>();
    // Without annotations the caller gets an empty module, never null, so tests can dereference
    // the result and fail on the item count.
    if (annotations.GetItemCount() == 0) return out;
    SGraphicAnnotationSequenceModule* first = annotations.GetItem(0);
    // The item leaves the sequence without being deleted, because out takes it over on the next
    // line. If it stayed, it would have two owners once this function returns.
    annotations.RemoveItem(first, false);
    out.reset(first);
    return out;
  }
  fs::path dir;
};

}  // namespace

TEST_F(PresentationGraphics, DcmpsmkStatesImportAsGraffities) {
  // The rows show how an object is classed. The expected creator with a known model gives category
  // 1, provided the data fits: LINE with two points is shape 1, but with three it falls back to
  // category 8, as does the creator in lower case. Objects without a creator are also category 8.
  // XREF and CURVE are refused.
  const struct {
    std::string object;
    bool kept;
    int category, shape, variant;
  } rows[] = {
      {Graphic("Tarvix_QB4400", "ANGLE", "POLYLINE", "10\\10\\20\\20\\30\\10"), true, 1, 8, 0},
      {Graphic("Tarvix_QB4400", "LINE", "POLYLINE", "10\\10\\20\\20"), true, 1, 1, 0},
      {Graphic("Tarvix_QB4400", "LINE", "POLYLINE", "10\\10\\20\\20\\30\\30"), true, 8, 10, 5},
      {Graphic("tarvix_qb4400", "line", "POLYLINE", "10\\10\\20\\20"), true, 8, 10, 5},
      {Graphic("Tarvix_QB4400", "RECT", "POLYLINE", "30\\40\\10\\40\\10\\20\\30\\20\\30\\40"), true, 1, 2, 0},
      {Graphic("Tarvix_QB4400", "OVAL", "CIRCLE", "50\\50\\50\\60"), true, 1, 3, 0},
      {Graphic("Tarvix_QB4400", "XREF", "POLYLINE", "1\\1\\2\\2"), false, 0, 0, 0},
      {Graphic("", "", "ELLIPSE", "10\\50\\90\\50\\50\\30\\50\\70"), true, 8, 3, 0},
      {Graphic("", "", "INTERPOLATED", "0\\0\\10\\0\\10\\10\\0.005\\0"), true, 8, 10, 0},
      {Graphic("", "", "POLYLINE", "0\\0\\10\\0\\10\\10\\0\\0", "(0070,0024) CS [Y]\n"), true, 8, 11, 5},
      {Graphic("", "", "POINT", "7\\8"), true, 8, 4, 0},
      {Graphic("", "", "CURVE", "7\\8"), false, 0, 0, 0},
  };
  for (const auto& row : rows) {
    auto state = State(row.object, "");
    // The object must have survived the file first, so that a false result below comes from the
    // import and not from the reading.
    ASSERT_EQ(state->graphicObjects.GetItemCount(), 1u) << row.object;
    GraffityList list;
    EXPECT_EQ(ImportGraphicObject(*state->graphicObjects.GetItem(0), list), row.kept) << row.object;
    if (!row.kept) continue;
    ASSERT_EQ(list.size(), 1u);
    const CGraffity& g = list[0];
    EXPECT_EQ(g.type[0], row.category) << row.object;
    EXPECT_EQ(g.type[1], row.shape) << row.object;
    EXPECT_EQ(g.type[2], row.variant) << row.object;
    EXPECT_TRUE(g.gspsCoordinates);
    EXPECT_EQ(g.color, 0x00FF00u);
    EXPECT_EQ(g.workValue, 12);  // the export id
  }
  // Details of a few shapes.
  GraffityList list;
  auto rect = State(Graphic("Tarvix_QB4400", "RECT", "POLYLINE", "30\\40\\10\\40\\10\\20\\30\\20\\30\\40"), "");
  ImportGraphicObject(*rect->graphicObjects.GetItem(0), list);
  // The outline starts at (30, 40), yet the graffity holds the smallest corner first and the
  // largest second: 10, 20, 30, 40.
  EXPECT_EQ(std::vector<int>(list[0].points, list[0].points + 4), (std::vector<int>{10, 20, 30, 40}));
  EXPECT_EQ(list[0].value, L"lbl");
  auto closed = State(Graphic("", "", "INTERPOLATED", "0\\0\\10\\0\\10\\10\\0.005\\0"), "");
  ImportGraphicObject(*closed->graphicObjects.GetItem(0), list);
  // The last point (0.005, 0) is not exactly the first one (0, 0), but it is near enough for the
  // spline to count as closed.
  EXPECT_TRUE(list.back().spline.IsClosed());
  EXPECT_EQ(list.back().value, L"text");  // standard graphics take no label
}

TEST_F(PresentationGraphics, TextObjectsAndSpineLabels) {
  // Three text items in a fixed order: plain text, spine label, arrow. Each import adds one
  // graffity, so list[0] to list[2] follow that order.
  auto state = State("", Text("", "", "(0070,0003) CS [PIXEL]\n(0070,0006) ST [Hello]\n(0070,0010) FL 5\\6\n"
                                      "(0070,0011) FL 50\\20\n(0070,0012) CS [RIGHT]\n") +
                             Text("Tarvix_QB4400", "SPINELABEL",
                                  "(0070,0003) CS [PIXEL]\n(0070,0006) ST [C3:~:1:~:2:~:]\n(0070,0010) FL 1\\2\n"
                                  "(0070,0011) FL 9\\8\n(0070,0014) FL 4\\5\n") +
                             Text("Tarvix_QB4400", "ARROW",
                                  "(0070,0003) CS [PIXEL]\n(0070,0010) FL 10\\10\n(0070,0011) FL 11\\11\n"
                                  "(0070,0014) FL 40\\50\n"));
  ASSERT_EQ(state->textObjects.GetItemCount(), 3u);
  GraffityList list;
  for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(ImportTextObject(*state->textObjects.GetItem(i), list));
  EXPECT_EQ(list[0].type[1], 5);
  // RIGHT in the file becomes alignment 2, and the text location is the first corner of the box,
  // (5, 6), not the second.
  EXPECT_EQ(list[0].fontAlign, 2);
  EXPECT_EQ(list[0].textLocation[0], 5);
  EXPECT_EQ(list[0].textLocation[1], 6);
  EXPECT_EQ(list[0].value, L"Hello");
  EXPECT_EQ(list[1].type[0], 5);
  EXPECT_EQ(list[1].type[2], 9);
  EXPECT_EQ(list[1].workValue2, 2);
  EXPECT_EQ(list[2].type[1], 6);
  // The arrow ends at the anchor point 40\50, whose x is stored in points[2]; the text box at (10,
  // 10) is not its end.
  EXPECT_EQ(list[2].points[2], 40);
  // The spine label written back has the same text form.
  STextObjectModule out;
  bool created = false;
  // The value is rebuilt from the parsed label, not kept from the import, so the comparison below
  // covers parsing, formatting and export together.
  list[1].value = SpineLabelText(list[1].spineLabel, false, true);
  EXPECT_TRUE(ExportGraffity(list[1], &out, nullptr, nullptr, 3, &created));
  EXPECT_TRUE(created);
  EXPECT_EQ(out.unformattedTextValue.Value(), L"C3:~:1:~:2:~:");
}

TEST_F(PresentationGraphics, ExportedGraffitiesReadBackEqual) {
  CGraffity rect;
  rect.type[0] = 1, rect.type[1] = 2, rect.type[2] = 0;
  rect.points[0] = 10, rect.points[1] = 20, rect.points[2] = 30, rect.points[3] = 40;
  rect.value = L"ROI 1";
  CGraffity line;
  line.type[0] = 1, line.type[1] = 1, line.type[2] = 0;
  line.points[0] = 1, line.points[1] = 2, line.points[2] = 3, line.points[3] = 4;
  CGraffity arrow;
  arrow.type[0] = 2, arrow.type[1] = 6;
  arrow.points[0] = 5, arrow.points[1] = 5, arrow.points[2] = 50, arrow.points[3] = 60;
  SGraphicAnnotationSequenceModule item;
  for (const CGraffity* g : {&rect, &line}) {
    // The module is created here, filled by the export and then handed to item, which holds it
    // from then on.
    auto* module = new SGraphicObjectModule;
    bool created = false;
    EXPECT_TRUE(ExportGraffity(*g, nullptr, module, &item, 9, &created));
    EXPECT_TRUE(created);
    item.graphicObjects.AddItem(module);
  }
  // The arrow becomes a text object that the export itself adds to item. The result is false all
  // the same, so it does not tell whether something was written.
  EXPECT_FALSE(ExportGraffity(arrow, nullptr, nullptr, &item, 9, nullptr));
  EXPECT_EQ(item.textObjects.GetItemCount(), 1u);
  const SGraphicObjectModule& r = *item.graphicObjects.GetItem(0);
  // A rectangle is written as its four corners plus the first one again, which makes 5 points with
  // equal ends.
  EXPECT_EQ(r.numberOfGraphicPoints.Value(), 5);
  EXPECT_EQ(r.graphicData.Value().front(), r.graphicData.Value().back());
  // Through a file and 11.114's reading: every object kept, equal, and imported again.
  CDicomModule root(L"root");
  // A Part 10 file names its SOP class and instance in the meta header, so both are set before the
  // export.
  TDicomString sopClass(DcmTag(8, 0x16), &root), sopInstance(DcmTag(8, 0x18), &root);
  sopClass.Set(L"1.2.840.10008.5.1.4.1.1.11.1");
  sopInstance.Set(L"1.2.3.77");
  TSequenceVector<SGraphicAnnotationSequenceModule> annotations(DcmTag(0x70, 0x01), &root);
  auto* copy = new SGraphicAnnotationSequenceModule;
  // The objects are moved, not copied: item is empty afterwards, and the comparison after reading
  // uses copy, which stays valid as long as annotations holds it.
  item.graphicObjects.MoveItemsTo(copy->graphicObjects);
  item.textObjects.MoveItemsTo(copy->textObjects);
  annotations.AddItem(copy);
  const fs::path file = dir / "exported.dcm";
  ASSERT_TRUE(root.ExportToFile(file.wstring(), kDcmPart10 | kDcmExplicitLittle));
  // dcmftest gives an outside opinion that the result is a DICOM file, apart from this library's
  // own reader.
  EXPECT_NE(RunTool("dcmftest " + file.string()).find("yes:"), std::string::npos);
  CDicomModule reader(L"reader");
  TSequenceVector<SGraphicAnnotationSequenceModule> back(DcmTag(0x70, 0x01), &reader);
  ASSERT_TRUE(reader.ImportFromFile(file.wstring(), 0));
  ASSERT_EQ(back.GetItemCount(), 1u);
  const SGraphicAnnotationSequenceModule& b = *back.GetItem(0);
  ASSERT_EQ(b.graphicObjects.GetItemCount(), 2u);
  ASSERT_EQ(b.textObjects.GetItemCount(), 1u);
  EXPECT_TRUE(b.graphicObjects.GetItem(0)->IsEqual(*copy->graphicObjects.GetItem(0)));
  GraffityList list;
  ASSERT_TRUE(ImportGraphicObject(*b.graphicObjects.GetItem(0), list));
  ASSERT_TRUE(ImportGraphicObject(*b.graphicObjects.GetItem(1), list));
  ASSERT_TRUE(ImportTextObject(*b.textObjects.GetItem(0), list));
  // The order is that of the three imports: rectangle, line, arrow. The rectangle went out as 5
  // points and comes back as two corners with its label.
  EXPECT_EQ(list[0].type[1], 2);
  EXPECT_EQ(std::vector<int>(list[0].points, list[0].points + 4), (std::vector<int>{10, 20, 30, 40}));
  EXPECT_EQ(list[0].value, L"ROI 1");
  EXPECT_EQ(list[1].type[1], 1);
  EXPECT_EQ(list[2].type[1], 6);
  EXPECT_EQ(list[2].points[2], 50);
  EXPECT_EQ(list[2].points[3], 60);
  // Category 9 is never exported.
  CGraffity never;
  never.type[0] = 9;
  EXPECT_FALSE(ExportGraffityThroughVisualizer(0, never, 0, 10, 10));
}
