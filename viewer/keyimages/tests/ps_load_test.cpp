// Presentation states read back: own objects, split states, objects made by DCMTK, shutters,
// the module's own tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "platform/base/text.h"
#include "viewer/cache/guid_manager.h"
#include "viewer/keyimages/tests/ps_support.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/study_layout_data.h"

namespace fs = std::filesystem;
using namespace pstest;

namespace {

// Gives a test a scratch directory, a UID generator and a graphic converter, both installed
// through global setters. The two are members here, so the globals point into the fixture while a
// test runs and must be reset before it is destroyed.
class LoadedStates : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless();
    dir = ScratchDir();
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    SServerZavazuInfo local;
    local.transportKind = 6;
    uids = std::make_unique<CGuidManager>(local);
    SetUidGenerator(uids.get());
    SetPresentationGraphicConverter(&converter);
  }
  // Clears both global pointers while the objects they point to still exist, then undoes what a
  // test may have left behind. The split variable is removed here and not in the test that sets
  // it, so a failed ASSERT there cannot leak it into the next test.
  void TearDown() override {
    SetPresentationGraphicConverter(nullptr);
    SetUidGenerator(nullptr);
    ::unsetenv("ZOR_SPLIT_ALL_GSPS");
    fs::remove_all(dir);
  }
  // Encodes a module and reads it into a new one, as the study part does.
  std::unique_ptr<SPresentationStateModule> ThroughBytes(CDicomModule* module) {
    std::vector<std::uint8_t> bytes;
    // EXPECT is used because the fatal macros return without a value and so do not compile in a
    // function that returns a pointer. After a failed export or import the caller still gets a
    // non-null module, holding whatever was read.
    EXPECT_TRUE(module->ExportToMemory(&bytes, kDcmPart10 | kDcmExplicitLittle));
    auto back = std::make_unique<SPresentationStateModule>();
    EXPECT_TRUE(back->ImportFromMemory(bytes.data(), bytes.size(), 0));
    return back;
  }
  // Turns a text dump into a DICOM file with dump2dcm and imports that file, which lets a test
  // build objects the module's own writer would not produce. Both file names are fixed, so a
  // second call in the same test replaces the files of the first.
  std::unique_ptr<SPresentationStateModule> FromDump(const std::string& dump) {
    const fs::path text = dir / "object.txt", file = dir / "object.dcm";
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and closed before dump2dcm opens it.
    std::ofstream(text) << dump;
    const std::string out = Shell("dump2dcm " + text.string() + " " + file.string());
    EXPECT_TRUE(fs::exists(file)) << out;
    auto module = std::make_unique<SPresentationStateModule>();
    EXPECT_TRUE(module->ImportFromFile(file.wstring(), 0));
    return module;
  }
  // CreateDicomModules hands out raw pointers, and the owned flag of an entry tells whether the
  // receiver has to delete the module. The list is cleared as well, so no dangling pointers stay
  // behind.
  static void Free(std::vector<SModuleEntry>& modules) {
    for (auto& e : modules)
      if (e.owned) delete e.module;
    modules.clear();
  }
  fs::path dir;
  std::unique_ptr<CGuidManager> uids;
  CTestConverter converter;
};

// Counts graphics by the first two type numbers, the pair that the builders in ps_support.cpp set:
// 1/1 for a line, 2/5 for a text, 9/2 for a rectangular shutter.
std::size_t CountKind(const GraffityList& list, int type, int shape) {
  std::size_t n = 0;
  for (const CGraffity& g : list) n += g.type[0] == type && g.type[1] == shape;
  return n;
}

// Writes three images with different looks, reads the resulting objects into a second state and
// compares the two. Besides the display records it covers label, kind, overlay selection,
// dependent states and the series relation.
TEST_F(LoadedStates, OwnObjectsLoadBackToEqualRecordsWithEachGraphicOnce) {
  const auto files = SampleFiles("CTPHANTOM/S1", 3);
  const SSampleImage first = ReadSampleImage(files[0]);
  CSampleStudy study(first);
  CBasePresentationState state(&study);
  state.SetLabel(L"Review");
  state.SetKindText(L"PSD");
  state.Omm() = OmmSelection{0, 3, L"", L""};
  state.DependentStates().push_back({L"77", 3, L"", 1, L"prior state"});
  state.Relation().Series().push_back({first.studyUid, first.seriesUid, L"group 1", {true, 4, {2, 2}, 1}});
  std::vector<ImageDisplayRecord> looks(3);
  looks[0].colorTable = {40, 400, L"Hot Iron"};
  looks[0].displayedArea = {0, 0, 500, 500};
  looks[1].colorTable = {-600, 1500, L""};
  looks[2].colorTable = {40, 400, L""};
  // A rescale of its own keeps this image out of the object that the other two share. Their
  // differing windows and displayed areas do not separate them, so three images give two modules.
  looks[2].overrideRescale = true;
  looks[2].rescaleSlope = 2;
  looks[2].rescaleIntercept = -100;
  std::vector<SImageOwnerID> owners;
  for (int i = 0; i < 3; ++i) {
    owners.push_back(AddImage(state, ReadSampleImage(files[i]), looks[i]));
    auto& list = state.Graphics().GetList(SGraffityKey::Image(owners[i].seriesUid, owners[i].sopInstanceUid));
    // The x of the line's start encodes the image: 10, 11 and 12. A line filed under the wrong
    // image would show up in the comparison below.
    list.push_back(Line(10 + i, 20, 200, 220));
    list.push_back(Text(50, 60, L"note " + std::to_wstring(i)));
    list.push_back(RectShutter(40, 30, 480, 470));
  }
  auto modules = state.CreateDicomModules();
  ASSERT_EQ(modules.size(), 2u);  // the third image has its own rescale

  CBasePresentationState back(&study);
  for (int i = 0; i < 3; ++i) {
    ImageDisplayRecord known;
    // Only the pixel attributes are given in advance. Window, displayed area and rescale have to
    // come out of the loaded objects for the records to compare equal.
    known.image = ReadSampleImage(files[i]).attributes;
    back.Relation().Insert(owners[i], known);
  }
  for (std::size_t i = 0; i < modules.size(); ++i) {
    auto object = ThroughBytes(modules[i].module);
    // The second argument asks for a merge. It is false for the first object, which starts the
    // state afresh, and true for the second, which has to add to what the first brought.
    ASSERT_TRUE(back.Load(object.get(), i > 0));
  }
  EXPECT_TRUE(back.IsComplete());
  EXPECT_EQ(back.LoadedObjects().size(), 2u);
  // The label was set as "Review"; it comes back in capitals because it travels as a content
  // label, which ContentLabelText converts to upper case.
  EXPECT_EQ(back.GetLabel(), L"REVIEW");
  EXPECT_EQ(back.GetKindText(), L"PSD");
  EXPECT_EQ(back.Omm().ToText(), L"OMM_POSITION;3");
  ASSERT_EQ(back.DependentStates().size(), 1u);
  EXPECT_EQ(back.DependentStates()[0], state.DependentStates()[0]);
  ASSERT_EQ(back.Relation().Series().size(), 1u);
  EXPECT_EQ(back.Relation().Series()[0].record, state.Relation().Series()[0].record);
  EXPECT_EQ(back.Relation().Series()[0].secondKey, L"group 1");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const ImageDisplayRecord& a = state.Relation().Images().at(owners[i]);
    const ImageDisplayRecord& b = back.Relation().Images().at(owners[i]);
    EXPECT_TRUE(a == b) << a.colorTable.windowCenter << " " << b.colorTable.windowCenter << " " << a.colorTable.name
                        << "|" << b.colorTable.name << " " << a.displayedArea.right << " " << b.displayedArea.right
                        << " " << a.overrideRescale << b.overrideRescale << " " << a.inverse << b.inverse << a.flip
                        << b.flip << a.quarterTurns << b.quarterTurns;
    EXPECT_EQ(b.displayMode, 5);
    const GraffityList& list =
        back.Graphics().FindList(SGraffityKey::Image(owners[i].seriesUid, owners[i].sopInstanceUid));
    // An object holds the viewer's own records and also standard annotations for the same line and
    // text. Restoring both would give more than three entries, so the exact count shows that
    // nothing is doubled.
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(CountKind(list, 1, 1), 1u);
    EXPECT_EQ(CountKind(list, 2, 5), 1u);
    EXPECT_EQ(CountKind(list, 9, 2), 1u);
    for (const CGraffity& g : list)
      if (g.type[0] == 1) {
        EXPECT_EQ(g.points[0], 10 + i);
        // The line was pushed first, so it is entry 0 of the source list. An equal unique id shows
        // that the viewer's own record was restored, since a line rebuilt by the test converter is
        // a new graphic that takes no id from the object.
        EXPECT_EQ(g.uniqueId, state.Graphics().FindList(SGraffityKey::Image(owners[i].seriesUid, owners[i].sopInstanceUid))[0].uniqueId);
      }
  }
  Free(modules);
}

// Run by the test below in a process of its own, where the switch is on from the start.
TEST_F(LoadedStates, OwnGraphicsIgnoredUnderTheSwitch) {
  // In a normal run of the whole suite the variable is missing and the test skips itself; its
  // checks then run in the child process that IgnoreSwitch starts.
  if (!std::getenv("ZOR_IGNORE_INTERNAL_GRAFFITY")) GTEST_SKIP() << "run with the switch by IgnoreSwitch";
  const auto files = SampleFiles("CTPHANTOM/S1", 1);
  const SSampleImage image = ReadSampleImage(files[0]);
  CSampleStudy study(image);
  CBasePresentationState state(&study);
  const SImageOwnerID owner = AddImage(state, image, ImageDisplayRecord{});
  auto& list = state.Graphics().GetList(SGraffityKey::Image(owner.seriesUid, owner.sopInstanceUid));
  list.push_back(Line(1, 2, 30, 40));
  list.push_back(Text(5, 6, L"t"));
  auto modules = state.CreateDicomModules();
  ASSERT_EQ(modules.size(), 1u);
  CBasePresentationState back(&study);
  auto object = ThroughBytes(modules[0].module);
  ASSERT_TRUE(back.Load(object.get(), false));
  const GraffityList& got = back.Graphics().FindList(SGraffityKey::Image(owner.seriesUid, owner.sopInstanceUid));
  // Every standard annotation is converted; none of the viewer's own records is restored.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(CountKind(got, 1, 1), 1u);
  EXPECT_EQ(CountKind(got, 2, 5), 1u);
  // Entry 0 of the source list is the line. Its id must not reappear, because with the switch on
  // the graphics come from the converter and not from the stored records.
  for (const CGraffity& g : got) EXPECT_NE(g.uniqueId, list[0].uniqueId);
  Free(modules);
}

TEST_F(LoadedStates, IgnoreSwitch) {
  // Starts this same test binary again with the variable set for the child alone. The path uses
  // the number of this process, since /proc/self would name the shell that resolves it and so run
  // the shell instead.
  const std::string out = Shell("ZOR_IGNORE_INTERNAL_GRAFFITY=1 /proc/" + std::to_string(::getpid()) +
                                "/exe --gtest_filter=LoadedStates.OwnGraphicsIgnoredUnderTheSwitch");
  // Shell returns the output but not the exit status, so success is read from the summary line.
  // The count of 1 also catches a filter that matches nothing, which would pass with 0 tests.
  EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

// Three images with equal default looks would fit in one object; the variable set here forces one
// object for each image. The state must then report itself complete after the third load and not
// before.
TEST_F(LoadedStates, ThreeSplitObjectsCompleteOnTheThird) {
  ::setenv("ZOR_SPLIT_ALL_GSPS", "1", 1);
  const auto files = SampleFiles("CTPHANTOM/S1", 3);
  CSampleStudy study(ReadSampleImage(files[0]));
  CBasePresentationState state(&study);
  for (const auto& f : files) AddImage(state, ReadSampleImage(f), ImageDisplayRecord{});
  auto modules = state.CreateDicomModules();
  ASSERT_EQ(modules.size(), 3u);
  CBasePresentationState back(&study);
  for (std::size_t i = 0; i < 3; ++i) {
    auto object = ThroughBytes(modules[i].module);
    ASSERT_TRUE(back.Load(object.get(), i > 0));
    EXPECT_EQ(back.IsComplete(), i == 2) << i;
  }
  // Loading again without merge starts over.
  auto object = ThroughBytes(modules[0].module);
  // With merge off the three objects loaded so far are dropped, so the state holds one of three
  // parts and is incomplete again.
  ASSERT_TRUE(back.Load(object.get(), false));
  EXPECT_FALSE(back.IsComplete());
  EXPECT_EQ(back.LoadedObjects().size(), 1u);
  Free(modules);
}

// Takes a presentation state made by dcmpsmk, adds shutters and annotations as dump text and loads
// the result. The object holds none of the viewer's own graphic records, so every graphic has to
// come from standard attributes.
TEST_F(LoadedStates, ADcmpsmkStateWithShuttersAndAnnotationsLoadsIntoGraphics) {
  const fs::path image = SampleFiles("CTPHANTOM/S1", 1)[0];
  const fs::path made = dir / "dcmpsmk.dcm";
  Shell("dcmpsmk " + image.string() + " " + made.string());
  std::string dump = Shell("dcmdump " + made.string());
  // Appending works although group 0018 now follows group 0070 in the text, because dump2dcm puts
  // the elements in tag order. Centre and polygon vertices are given as row\column: 10\400 is the
  // point x 400, y 10.
  dump += R"(
(0018,1600) CS [RECTANGULAR\CIRCULAR\POLYGONAL]
(0018,1602) IS [10]
(0018,1604) IS [500]
(0018,1606) IS [20]
(0018,1608) IS [490]
(0018,1610) IS [256\250]
(0018,1612) IS [100]
(0018,1620) IS [10\10\10\400\300\200\10\10]
(0018,1622) US 0
(0070,0060) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0070,0002) CS [LAYER1]
(0070,0062) IS [1]
(fffe,e00d) na
(fffe,e0dd) na
(0070,0001) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0070,0002) CS [LAYER1]
(0070,0009) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0070,0005) CS [PIXEL]
(0070,0020) US 2
(0070,0021) US 2
(0070,0022) FL 5\6\70\80
(0070,0023) CS [POLYLINE]
(0070,0024) CS [N]
(fffe,e00d) na
(fffe,e0dd) na
(0070,0008) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0070,0004) CS [PIXEL]
(0070,0006) ST [other system]
(0070,0014) FL 33\44
(0070,0015) CS [N]
(fffe,e00d) na
(fffe,e0dd) na
(fffe,e00d) na
(fffe,e0dd) na
)";
  auto module = FromDump(dump);
  // Lets DCMTK's own checker confirm that the object with the hand-written additions is still a
  // valid presentation state, so that a load failure below would point to the loader.
  EXPECT_NE(Shell("dcmpschk " + (dir / "object.dcm").string()).find("Test passed."), std::string::npos);
  const SSampleImage sample = ReadSampleImage(image);
  CSampleStudy study(sample);
  CBasePresentationState state(&study);
  ASSERT_TRUE(state.Load(module.get(), false));
  EXPECT_EQ(state.GetKindText(), L"PS");
  const GraffityList& list = state.Graphics().FindList(SGraffityKey::Image(sample.seriesUid, sample.sopInstanceUid));
  // Three shutter shapes, one polyline and one text. This is an ASSERT because the entries are
  // indexed right after it; the shutters come first, in the order of the Shutter Shape values.
  ASSERT_EQ(list.size(), 5u);
  // Rectangle, circle (an ellipse of the circle's box, centre row 256 column 250) and the
  // closed polygon without its repeated vertex.
  EXPECT_EQ(list[0].type[1], 2);
  // The order is left, top, right, bottom, while the attributes give left 10, right 500, upper 20
  // and lower 490.
  EXPECT_EQ(std::vector<int>(list[0].points, list[0].points + 4), (std::vector<int>{10, 20, 500, 490}));
  EXPECT_EQ(list[1].type[1], 3);
  // A centre at column 250, row 256 with radius 100 gives x from 150 to 350 and y from 156 to 356.
  EXPECT_EQ(std::vector<int>(list[1].points, list[1].points + 4), (std::vector<int>{150, 156, 350, 356}));
  EXPECT_EQ(list[2].type[1], 11);
  EXPECT_TRUE(list[2].spline.IsClosed());
  ASSERT_EQ(list[2].spline.GetCount(), 4);  // three vertices and the closing point
  EXPECT_EQ(list[2].spline.GetPoint(1).x, 400);
  EXPECT_EQ(list[2].spline.GetPoint(1).y, 10);
  // Another system's annotations are all converted, for the object's images.
  EXPECT_EQ(CountKind(list, 2, 5), 1u);
  EXPECT_EQ(CountKind(list, 1, 1), 1u);
}

// One drawn graphic with the outcome expected in both directions: the shape text written to the
// module and the graphic that comes back from it. The two differ for an ellipse, which is written
// as a rectangle and still loads as an ellipse.
struct SShutterCase {
  const char* name;
  CGraffity graphic;
  const char* shapes;  // written Shutter Shape, empty: none
  int loadedShape;     // shape of the graphic read back; 0: none
};

TEST_F(LoadedStates, ShuttersWrittenAndReadBack) {
  const SShutterCase cases[] = {
      {"circle", EllipseShutter(100, 120, 40, 40), "CIRCULAR", 3},
      {"ellipse", EllipseShutter(100, 120, 60, 30), "RECTANGULAR", 3},
      {"tilted ellipse", [] {
         CGraffity g = EllipseShutter(100, 120, 60, 30);
         // Moves the left end of the horizontal axis from y 120 to 125 while the right end stays
         // at 120. The axis is no longer parallel to the rows, and such an ellipse is not stored.
         g.precise[1] += 5;
         return g;
       }(), "", 0},
      {"rectangle", RectShutter(300, 200, 10, 20), "RECTANGULAR", 2},
      {"closed polygon", PolygonShutter({{1, 1}, {50, 1}, {25, 40}, {1, 1}}), "POLYGONAL", 11},
      {"two vertices", PolygonShutter({{1, 1}, {50, 1}}), "", 0},
      {"not a shutter", Line(1, 2, 3, 4), "", 0},
  };
  for (const SShutterCase& c : cases) {
    SCOPED_TRACE(c.name);
    SPresentationStateModule module;
    // The expected result is 1 when the case names a shape and 0 for an empty text, tested through
    // its first character.
    EXPECT_EQ(StoreShutters(module.shutter, {c.graphic}), *c.shapes ? 1 : 0);
    std::wstring shapes;
    for (const auto& s : module.shutter.shutterShape.Value()) shapes += s;
    EXPECT_EQ(shapes, plat::Utf8ToWide(c.shapes));
    // LoadShutters files its graphics under the images an object references, so the module needs
    // one series with one image. The same two UIDs form the key used for the lookup below.
    auto* series = new SReferencedSeriesModule;
    series->seriesInstanceUid.Set(L"1.2.3");
    AddReferencedImage(&series->referencedImageSequence, L"1.2.840.10008.5.1.4.1.1.2", L"1.2.3.4", nullptr, -1);
    module.referencedSeries.AddItem(series);
    module.graphicLayers.AddItem(new SGraphicLayerModule);
    auto back = ThroughBytes(&module);
    CGraffityImageRelation container;
    LoadShutters(*back, container);
    const GraffityList& list = container.FindList(SGraffityKey::Image(L"1.2.3", L"1.2.3.4"));
    if (!c.loadedShape) {
      EXPECT_TRUE(list.empty());
      continue;
    }
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].type[0], 9);
    EXPECT_EQ(list[0].type[1], c.loadedShape);
    if (c.loadedShape == 3) {
      // The same bounding box as the drawn ellipse.
      const CGraffity& g = c.graphic;
      // The drawn ellipse keeps its axis ends as x, y pairs: left in 0 and 1, right in 2 and 3,
      // top in 4 and 5, bottom in 6 and 7. The box takes x from the first two and y from the last
      // two, so centre 100, 120 with half axes 60 and 30 gives 40, 90, 160, 150.
      EXPECT_EQ(list[0].points[0], static_cast<int>(g.precise[0]));
      EXPECT_EQ(list[0].points[2], static_cast<int>(g.precise[2]));
      EXPECT_EQ(list[0].points[1], static_cast<int>(g.precise[5]));
      EXPECT_EQ(list[0].points[3], static_cast<int>(g.precise[7]));
    }
    if (c.loadedShape == 2) {
      // The rectangle was drawn from 300, 200 to 10, 20, so its corners were reversed. It returns
      // with the smaller values first.
      EXPECT_EQ(std::vector<int>(list[0].points, list[0].points + 4), (std::vector<int>{10, 20, 300, 200}));
    }
    if (c.loadedShape == 11) {
      EXPECT_TRUE(list[0].spline.IsClosed());
      EXPECT_EQ(list[0].spline.GetCount(), 4);
    }
  }
  // An ellipse's rectangle is what a reader that ignores group 0019 sees; lower-case shapes
  // are not recognised.
  SPresentationStateModule module;
  module.shutter.shutterShape.Set({L"rectangular"});
  module.shutter.leftVerticalEdge.Set(1);
  module.shutter.rightVerticalEdge.Set(9);
  auto* series = new SReferencedSeriesModule;
  series->seriesInstanceUid.Set(L"1.2.3");
  AddReferencedImage(&series->referencedImageSequence, L"1.2.840.10008.5.1.4.1.1.2", L"1.2.3.4", nullptr, -1);
  module.referencedSeries.AddItem(series);
  CGraffityImageRelation container;
  LoadShutters(module, container);
  EXPECT_TRUE(container.FindList(SGraffityKey::Image(L"1.2.3", L"1.2.3.4")).empty());
}

// Checks module details on small hand-written objects: the private yes flag, merging of layers,
// the kind taken from the description, and the roles of dependent states.
TEST_F(LoadedStates, ModuleFlagsLayersKindsAndRoles) {
  // The object names layer A twice, once with an order and once with a description. Reading must
  // leave a single layer A that also has the description of the second item.
  const std::string header = R"(
(0002,0010) UI =LittleEndianExplicit
(0008,0016) UI =GrayscaleSoftcopyPresentationStateStorage
(0008,0018) UI [1.2.826.0.1.3680043.2.1143.5]
(0070,0060) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0070,0002) CS [A]
(0070,0062) IS [1]
(fffe,e00d) na
(fffe,e000) na (Item with undefined length)
(0070,0002) CS [A]
(0070,0068) LO [merged]
(fffe,e00d) na
(fffe,e0dd) na
)";
  // The flag is element 60 of a private block in group 0029, whatever the creator's name. A
  // creator at 0010 reserves the elements 1000 to 10FF, so the flag is at 1060; with a creator at
  // 0011 it moves to 1160. Element 1061, a lower-case y and a missing group all count as no.
  struct {
    const char* extra;
    bool yes;
  } flags[] = {{"(0029,0010) LO [OTHER]\n(0029,1060) LO [Y]\n", true},
               {"(0029,0011) LO [OTHER]\n(0029,1160) LO [Y]\n", true},
               {"(0029,0010) LO [OTHER]\n(0029,1061) LO [Y]\n", false},
               {"(0029,0010) LO [OTHER]\n(0029,1060) LO [y]\n", false},
               {"(0028,0010) US 5\n", false}};
  for (const auto& f : flags) {
    SCOPED_TRACE(f.extra);
    auto module = FromDump(header + f.extra);
    EXPECT_EQ(module->HasPrivateYesFlag(), f.yes);
    EXPECT_TRUE(module->IsValid());
    ASSERT_EQ(module->graphicLayers.GetItemCount(), 1u);
    EXPECT_EQ(module->graphicLayers.FindItem(L"A")->description.Value(), L"merged");
  }
  // Kinds from descriptions.
  struct {
    // Matching is not uniform in case: "qa" is accepted and turned into QA, whereas "psd" is not
    // taken for PSD. Like the unknown "x" it falls back to PS.
    const wchar_t* description;
    const wchar_t* kind;
  } kinds[] = {{L"qa", L"QA"}, {L"psd", L"PS"}, {L"PSD", L"PSD"}, {L"KIN", L"KIN"}, {L"x", L"PS"}};
  for (const auto& k : kinds) {
    auto module = FromDump(header);
    module->contentDescription.Set(k.description);
    // The study is empty and the header references no images, which does not keep Load from
    // succeeding or from setting the kind.
    CSampleStudy study(SSampleImage{});
    CBasePresentationState state(&study);
    ASSERT_TRUE(state.Load(module.get(), false));
    EXPECT_EQ(state.GetKindText(), k.kind) << k.description;
  }
  // Roles: texts of either language table, numbers, and anything else as 0.
  struct {
    const wchar_t* text;
    int role;
  } roles[] = {{L"Current", 0}, {L"Primary", 0}, {L"Prior", 1}, {L"Comparison 1", 1}, {L"Baseline", 2},
               {L"Comparison 2", 2}, {L"7", 7}, {L"Vorher", 0}};
  for (const auto& r : roles) {
    SDependentPSModule item;
    item.role.Set(r.text);
    item.dataFormat.Set(L"HX");
    DependentStateRecord record;
    // Filled in advance to show that reading resets this field; a record that is used again keeps
    // no text from its earlier contents.
    record.third = L"kept?";
    ASSERT_TRUE(ReadDependentState(record, &item));
    EXPECT_EQ(record.role, r.role) << r.text;
    EXPECT_EQ(record.storageKind, 2);
    EXPECT_TRUE(record.third.empty());
  }
  SDependentPSModule written;
  // Storage kind 9 has no format text and is written as an empty one, while role 7 has no name and
  // is written as its number. The role survives a round trip because a number is also accepted on
  // reading.
  ASSERT_TRUE(WriteDependentState({L"1", 9, L"", 7, L"n"}, &written));
  EXPECT_EQ(written.role.Value(), L"7");
  EXPECT_EQ(written.dataFormat.Value(), L"");
  EXPECT_FALSE(WriteDependentState({}, nullptr));
}

// Anchor source with two anchors, ids 1 and 2, and one measurement that joins them.
class CTestAnchors : public I3dAnchorManager {
 public:
  CTestAnchors() {
    anchors.resize(2);
    anchors[0].id = 1;
    anchors[0].label = L"A";
    anchors[1].id = 2;
    anchors[1].label = L"B";
    link.from = 1;
    link.to = 2;
  }
  int GetActiveAnchorId() override { return 2; }
  // Reports one more anchor than exists. GetAnchor returns null for index 2, so the snapshot has
  // to skip a null entry and end up with two anchors.
  int GetAnchorCount() override { return 3; }
  const C3dAnchor* GetAnchor(int index) override { return index < 2 ? &anchors[index] : nullptr; }
  int GetMeasurementCount() override { return 1; }
  const S3dAnchorLink* GetMeasurement(int) override { return &link; }
  std::vector<C3dAnchor> anchors;
  S3dAnchorLink link;
};

TEST_F(LoadedStates, AnchorsAreSnapshotWrittenAndReadBack) {
  const auto files = SampleFiles("CTPHANTOM/S1", 1);
  const SSampleImage image = ReadSampleImage(files[0]);
  CSampleStudy study(image);
  CBasePresentationState without(&study);
  AddImage(without, image, ImageDisplayRecord{});
  // This study has no anchor manager, so there is nothing to snapshot, and the module written
  // afterwards must have an empty anchor list.
  EXPECT_FALSE(without.SnapshotAnchors());
  auto plain = without.CreateDicomModules();
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(static_cast<SPresentationStateModule*>(plain[0].module)->anchors.anchors.GetItemCount(), 0u);
  Free(plain);

  CTestAnchors anchors;
  study.anchors = &anchors;
  CBasePresentationState state(&study);
  AddImage(state, image, ImageDisplayRecord{});
  // The test does not call SnapshotAnchors for this state; the anchors are present once the
  // modules have been created.
  auto modules = state.CreateDicomModules();
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(state.Anchors().size(), 2u);
  EXPECT_EQ(state.GetActiveAnchorId(), 2);
  // A second study without an anchor manager. Whatever anchors the loaded state has must therefore
  // come from the object and not from the live source.
  CSampleStudy other(image);
  CBasePresentationState back(&other);
  auto object = ThroughBytes(modules[0].module);
  ASSERT_TRUE(back.Load(object.get(), false));
  ASSERT_EQ(back.Anchors().size(), 2u);
  EXPECT_EQ(back.Anchors()[1].label, L"B");
  EXPECT_EQ(back.GetActiveAnchorId(), 2);
  ASSERT_EQ(back.AnchorMeasurements().size(), 1u);
  EXPECT_TRUE(back.AnchorMeasurements()[0].Joins(1, 2));
  Free(modules);
}

// Frames 1 and 3 share a look and so one object, while frame 5 is flipped and gets another. The
// test follows them through the map from image and frame to object UID, and then through loading
// into a new state.
TEST_F(LoadedStates, FramesOfACineLoadBackToTheirOwnersAndMapToTheirObjects) {
  const fs::path file = SampleFiles("XACINE/S1", 1)[0];
  const SSampleImage image = ReadSampleImage(file);
  CSampleStudy study(image);
  CBasePresentationState state(&study);
  ImageDisplayRecord a, b;
  a.colorTable = {100, 200, L""};
  b.colorTable = {120, 250, L""};
  b.flip = true;  // another object
  const SImageOwnerID first = AddImage(state, image, a, 1);
  const SImageOwnerID third = AddImage(state, image, a, 3);
  const SImageOwnerID fifth = AddImage(state, image, b, 5);
  auto modules = state.CreateDicomModules();
  ASSERT_EQ(modules.size(), 2u);
  std::map<std::pair<std::wstring, int>, std::wstring> map;
  for (auto& e : modules) MapImagesToPresentationState(e.module, map);
  // As written, one entry per object and image, named by the first listed frame.
  ASSERT_EQ(map.size(), 2u);
  // The map is keyed by the UID of the file's image and the frame number, not by the owner UID, to
  // which AddImage appends the frame.
  EXPECT_EQ(map.count({image.sopInstanceUid, 1}), 1u);
  EXPECT_EQ(map.count({image.sopInstanceUid, 5}), 1u);
  // As read back, every frame maps to its object.
  std::map<std::pair<std::wstring, int>, std::wstring> read;
  // The module that was read back is a temporary. It lives until the end of this statement, long
  // enough for the call that uses it, and the map keeps UID texts rather than pointers to it.
  for (auto& e : modules) MapImagesToPresentationState(ThroughBytes(e.module).get(), read);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read.at({image.sopInstanceUid, 3}), read.at({image.sopInstanceUid, 1}));
  EXPECT_NE(read.at({image.sopInstanceUid, 5}), read.at({image.sopInstanceUid, 1}));
  // A later object overwrites an earlier one for the same image.
  std::map<std::pair<std::wstring, int>, std::wstring> twice;
  MapImagesToPresentationState(modules[0].module, twice);
  auto copy = ThroughBytes(modules[0].module);
  copy->identification.sopInstanceUid.Set(L"1.2.826.0.1.3680043.2.1143.77");
  MapImagesToPresentationState(copy.get(), twice);
  // The first entry has the lowest frame of the object, which the copy lists too. It must now
  // carry the UID given to the copy.
  EXPECT_EQ(twice.begin()->second, L"1.2.826.0.1.3680043.2.1143.77");

  CBasePresentationState back(&study);
  for (const SImageOwnerID& owner : {first, third, fifth}) {
    ImageDisplayRecord known;
    known.image = image.attributes;
    back.Relation().Insert(owner, known);
  }
  for (std::size_t i = 0; i < modules.size(); ++i) {
    auto object = ThroughBytes(modules[i].module);
    ASSERT_TRUE(back.Load(object.get(), i > 0));
  }
  EXPECT_EQ(back.Relation().Images().size(), 3u);
  for (const SImageOwnerID& owner : {first, third, fifth}) {
    SCOPED_TRACE(owner.frame);
    // The owners have separate UIDs and frame numbers, so a look applied to the wrong frame would
    // make the flipped and the unflipped records differ here.
    EXPECT_TRUE(back.Relation().Images().at(owner) == state.Relation().Images().at(owner));
  }
  Free(modules);
}

TEST_F(LoadedStates, LayoutSettingsTravelInTheControlFileText) {
  const auto files = SampleFiles("CTPHANTOM/S1", 1);
  const SSampleImage image = ReadSampleImage(files[0]);
  CSampleStudy study(image);
  CStudyLayoutData layout;
  CConfigFileLoader expected;
  // Saving the layout directly gives the reference text. The loaded layout is saved the same way
  // below, so the two can be compared as text without going through the fields.
  ASSERT_TRUE(layout.Save(&expected));
  for (const wchar_t* kind : {L"PS", L"KIN"}) {
    SCOPED_TRACE(kind);
    CBasePresentationState state(&study);
    state.SetKindText(kind);
    // The state takes ownership of its layout, so each round gets a fresh copy.
    state.SetLayoutData(std::make_unique<CStudyLayoutData>(layout));
    AddImage(state, image, ImageDisplayRecord{});
    auto modules = state.CreateDicomModules();
    ASSERT_EQ(modules.size(), 1u);
    auto* m = static_cast<SPresentationStateModule*>(modules[0].module);
    // A key-image state writes no layout and no overlay selection.
    const bool keyImage = std::wstring(kind) == L"KIN";
    EXPECT_EQ(m->controlFileText.IsNull(), keyImage);
    EXPECT_EQ(m->ommText.IsNull(), keyImage);
    if (!keyImage) {
      CBasePresentationState back(&study);
      auto object = ThroughBytes(m);
      ASSERT_TRUE(back.Load(object.get(), false));
      ASSERT_NE(back.GetLayoutData(), nullptr);
      CConfigFileLoader got;
      ASSERT_TRUE(back.GetLayoutData()->Save(&got));
      EXPECT_EQ(got.SaveToText(), expected.SaveToText());
    }
    Free(modules);
  }
}

// A state counts as a key-image state by its kind, in any case as "kin" shows, or by a label with
// K, then an underscore or hyphen, then a digit. Text after the digit is allowed, as in K-9x; K_
// and K_a lack the digit.
TEST_F(LoadedStates, KeyImageStatesAndContentLabels) {
  struct {
    const wchar_t* kind;
    const wchar_t* label;
    bool keyImage;
  } cases[] = {{L"kin", L"", true}, {L"PS", L"K_1", true}, {L"PS", L"K-9x", true}, {L"PS", L"K_", false},
               {L"PS", L"K_a", false}, {L"QA", L"", false}};
  for (const auto& c : cases) {
    // No study is needed here, because kind, label and the key-image test work on the state's own
    // texts.
    CBasePresentationState state(nullptr);
    state.SetKindText(c.kind);
    state.SetLabel(c.label);
    EXPECT_EQ(state.IsKeyImageState(), c.keyImage) << c.kind << " " << c.label;
  }
  EXPECT_EQ(ContentLabelText(L"my state 1"), L"MY_STATE_1");
  EXPECT_EQ(ContentLabelText(L""), L"UNNAMED");
  // Blanks and hyphens become underscores, letters become capitals, and the result is cut to 16
  // characters, the limit of a DICOM code string. An empty label gets a fixed name instead.
  EXPECT_EQ(ContentLabelText(L"a-very-long-label-of-text"), L"A_VERY_LONG_LABE");
}

}  // namespace
