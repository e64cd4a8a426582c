// Presentation states written over the sample studies and checked with DCMTK and GDCM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <cwctype>
#include <fstream>
#include <regex>
#include <set>

#include "platform/base/text.h"
#include "viewer/cache/guid_manager.h"
#include "viewer/keyimages/presentation_study.h"
#include "viewer/keyimages/tests/ps_support.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/study.h"
#include "viewer/model/study_envelope.h"

namespace fs = std::filesystem;
using namespace pstest;

namespace {

// Takes sample images through CBasePresentationState to written DICOM objects and checks the
// result from outside. A test puts a study behind a state, records images with AddImage, adds
// graphics to the state's relation and calls CreateDicomModules. It then inspects the modules in
// memory, or writes them with WriteAll and reads the files with command line tools. Module
// creation relies on two process-wide hooks, the UID generator and the graphic converter, which
// have to be installed first and withdrawn before the fixture goes. Entries marked as owned belong
// to the test, which hands the list to Free when it is done.
class WrittenStates : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless();
    // The folder has to exist before its path goes into XDG_CACHE_HOME, so that what is cached
    // through that variable lands inside it and goes away with it in TearDown.
    dir = ScratchDir();
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    SServerZavazuInfo local;
    local.transportKind = 6;
    uids = std::make_unique<CGuidManager>(local);
    SetUidGenerator(uids.get());
    SetPresentationGraphicConverter(&converter);
  }
  // Both hooks were given raw pointers to members of this fixture, so they are reset before those
  // members are destroyed. The split switch is cleared here as well: a failed ASSERT leaves its
  // test early, and the environment would otherwise carry the value into the next test of the
  // process.
  void TearDown() override {
    SetPresentationGraphicConverter(nullptr);
    SetUidGenerator(nullptr);
    ::unsetenv("ZOR_SPLIT_ALL_GSPS");
    fs::remove_all(dir);
  }
  // Writes every module to a file of its own; the paths.
  std::vector<fs::path> WriteAll(std::vector<SModuleEntry>& modules, const std::string& stem) {
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < modules.size(); ++i) {
      // Files are numbered from 1 in module order, so stem "state" gives state1.dcm for
      // modules[0].
      files.push_back(dir / (stem + std::to_string(i + 1) + ".dcm"));
      // EXPECT and not ASSERT, because gtest's ASSERT can only leave a function that returns void.
      // A failed export is recorded and its path is still returned, so paths[i] keeps matching
      // modules[i].
      EXPECT_TRUE(modules[i].module->ExportToFile(files.back().wstring(), kDcmPart10 | kDcmExplicitLittle));
    }
    return files;
  }
  // Deletes only the modules the list owns, then empties it so that no dangling pointer stays
  // behind. Values needed later, such as file paths, have to be taken out before the call; calling
  // it on an empty list does nothing.
  static void Free(std::vector<SModuleEntry>& modules) {
    for (auto& e : modules)
      if (e.owned) delete e.module;
    modules.clear();
  }
  fs::path dir;
  // Owns the generator whose raw pointer SetUidGenerator received, so it has to live as long as
  // states create modules.
  std::unique_ptr<CGuidManager> uids;
  CTestConverter converter;
};

// One row drives one state: the image count, frame, look and shutter go in, and expected holds the
// pieces of dcmp2pgm's output that must come out, in the order window, rotation, flip, displayed
// area, shutter, graphics.
struct SSampleCase {
  const char* series;
  int images;
  int frame;  // besides frame 1, the frame each image is also shown at; -1 single-frame
  // Counted in steps of 90 degrees: the rows with 1, 2 and 3 expect rotations of 90, 180 and 270.
  int quarterTurns;
  bool flip;
  int shutterKind;  // 0 rectangle, 1 circle, 2 polygon
  const char* expected[6];
};

// Over the sample CT, MR and XA cine: each object passes dcmpschk, GDCM reads it, and
// dcmp2pgm's dump shows the window, rotation, flip, displayed area, shutter and graphics.
TEST_F(WrittenStates, SampleStatesPassDcmpschkAndShowTheirDisplayValues) {
  const SSampleCase cases[] = {
      {"CTPHANTOM/S1", 3, -1, 1, true, 0,
       {"window center=40 width=400", "Rotation: 90 degrees", "Flip: yes",
        "displayed area TLHC=52\\52 BRHC=461\\461", "Rectangular shutter: LV=40 RV=480 UH=30 LH=470",
        "Number of graphic objects: 1"}},
      {"MRHEAD/S1", 2, -1, 2, false, 1,
       {"window center=40 width=400", "Rotation: 180 degrees", "Flip: no",
        "displayed area TLHC=27\\27 BRHC=230\\230", "Circular shutter: center=120\\100 radius=50",
        "Number of text objects: 1"}},
      {"XACINE/S1", 1, 5, 3, true, 2,
       {"window center=40 width=400", "Rotation: 270 degrees", "Flip: yes",
        "displayed area TLHC=52\\52 BRHC=461\\461", "Polygonal shutter: points=3 coordinates=20\\10, 20\\300, 400\\150",
        "Number of graphic objects: 1"}},
  };
  for (const SSampleCase& c : cases) {
    SCOPED_TRACE(c.series);
    const auto files = SampleFiles(c.series, c.images);
    // The first file alone supplies the study and patient values behind the state; the loop below
    // reads it again as an image to record.
    const SSampleImage first = ReadSampleImage(files[0]);
    CSampleStudy study(first);
    CBasePresentationState state(&study);
    state.SetLabel(L"my state 1");
    state.SetCreatorName(L"Doe^John");
    ImageDisplayRecord look;
    look.colorTable.windowCenter = 40;
    look.colorTable.windowWidth = 400;
    look.colorTable.name = L"Hot Iron";
    look.quarterTurns = c.quarterTurns;
    look.flip = c.flip;
    // The same area for each row, yet the expected corners differ: 52 to 461 for CT and XA, 27 to
    // 230 for MR. The written area therefore follows the size of the image and is not a copy of
    // these numbers.
    look.displayedArea = {100, 100, 900, 900};
    for (const auto& f : files) {
      const SSampleImage image = ReadSampleImage(f);
      // A single-frame image is recorded once with frame -1. A row with a frame records each image
      // twice, so the XA row gives two owners from one file, frames 1 and 5, each with its own
      // graphics.
      std::vector<SImageOwnerID> owners{AddImage(state, image, look, c.frame > 0 ? 1 : -1)};
      if (c.frame > 0) owners.push_back(AddImage(state, image, look, c.frame));
      for (const SImageOwnerID& owner : owners) {
        auto& list = state.Graphics().GetList(SGraffityKey::Image(owner.seriesUid, owner.sopInstanceUid));
        list.push_back(Line(10, 20, 200, 220));
        list.push_back(Text(50, 60, L"note"));
        // Left and right are swapped on purpose: l=480 and r=40 must come out ordered, as LV=40
        // and RV=480.
        if (c.shutterKind == 0) list.push_back(RectShutter(480, 30, 40, 470));
        // Equal half axes of 50 make the ellipse a circle, which the expected dump shows with
        // radius=50.
        if (c.shutterKind == 1) list.push_back(EllipseShutter(120, 100, 50, 50));
        if (c.shutterKind == 2) list.push_back(PolygonShutter({{20, 10}, {20, 300}, {400, 150}}));
      }
    }
    auto modules = state.CreateDicomModules();
    // Within a row the images share look and shutter, so one object has to hold them all. The
    // ASSERT also guards the uses of modules[0] and paths[0] below.
    ASSERT_EQ(modules.size(), 1u);
    const auto paths = WriteAll(modules, "state");
    const std::string check = Shell("dcmpschk " + paths[0].string());
    EXPECT_NE(check.find("Test passed."), std::string::npos) << check;
    const std::string info = Shell("gdcminfo " + paths[0].string());
    EXPECT_NE(info.find("1.2.840.10008.5.1.4.1.1.11.1"), std::string::npos) << info;
    // The state is applied to files[0], and the verbose output describes it for that image. That
    // is why the expected graphic counts are 1 although the CT state covers three images.
    const std::string dump = Shell("dcmp2pgm -v -p " + paths[0].string() + " " + files[0].string() +
                                   " " + (dir / "out.pgm").string());
    for (const char* text : c.expected)
      EXPECT_NE(dump.find(text), std::string::npos) << text << "\n" << dump << Shell("dcmdump " + paths[0].string());
    // One graphic annotation item per image, its text and graphic marked as the viewer's own.
    auto* m = static_cast<SPresentationStateModule*>(modules[0].module);
    // Gives 3 for CT (3 images), 2 for MR (2 images) and 2 for XA (1 image with 2 frames).
    EXPECT_EQ(m->annotations.GetItemCount(), static_cast<std::size_t>(c.images * (c.frame > 0 ? 2 : 1)));
    // Images with the same window, area and palette share one item in each of these sequences
    // instead of repeating it.
    EXPECT_EQ(m->voiLuts.GetItemCount(), 1u);
    EXPECT_EQ(m->displayedAreas.GetItemCount(), 1u);
    EXPECT_EQ(m->palettes.GetItemCount(), 1u);
    if (c.frame > 0) {
      // Frames fold back into one reference per image with its frame list.
      const std::string refs = Shell("dcmdump +P 0008,1160 " + paths[0].string());
      EXPECT_NE(refs.find("[1\\5]"), std::string::npos) << refs;
    }
    Free(modules);
  }
}

// Covers what decides the number of objects. The value "1" turns splitting on, so four images give
// four objects; unset, "0" and the non-numeric "abc" leave one. Without splitting, images of a
// second study still need an object of their own, which gives two.
TEST_F(WrittenStates, SplitSwitchAndComparisonStudiesGiveOneObjectPerGroup) {
  const auto files = SampleFiles("CTPHANTOM/S1", 4);
  const SSampleImage first = ReadSampleImage(files[0]);
  CSampleStudy study(first);
  ImageDisplayRecord look;
  look.colorTable = {40, 400, L""};
  struct SCase {
    const char* split;
    bool comparison;
    std::size_t objects;
  } cases[] = {{nullptr, false, 1}, {"1", false, 4}, {"abc", false, 1}, {"0", false, 1}, {nullptr, true, 2}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.split ? c.split : "(unset)");
    // The environment outlasts a row, so each row either sets the variable or removes it. Without
    // the removal the last row would inherit "0" from the row before it.
    if (c.split)
      ::setenv("ZOR_SPLIT_ALL_GSPS", c.split, 1);
    else
      ::unsetenv("ZOR_SPLIT_ALL_GSPS");
    CBasePresentationState state(&study);
    for (std::size_t i = 0; i < files.size(); ++i) {
      SSampleImage image = ReadSampleImage(files[i]);
      // A study key differing only in case stays in the group; a comparison study does not.
      if (i == 1) {
        for (auto& ch : image.studyUid) ch = static_cast<wchar_t>(std::towupper(ch));
      }
      // Images 2 and 3 move to another study while 0 and 1 stay, hence two objects with two study
      // UIDs.
      if (c.comparison && i >= 2) image.studyUid = L"1.2.826.0.1.3680043.2.1143.99";
      AddImage(state, image, look);
    }
    auto modules = state.CreateDicomModules();
    ASSERT_EQ(modules.size(), c.objects);
    // Sets keep distinct values only, so their sizes tell whether a UID is shared by the objects
    // or differs between them.
    std::set<std::wstring> series, studies, instances;
    std::set<int> numbers;
    for (std::size_t i = 0; i < modules.size(); ++i) {
      auto* m = static_cast<SPresentationStateModule*>(modules[i].module);
      series.insert(m->series.seriesInstanceUid.Value());
      studies.insert(m->study.studyInstanceUid.Value());
      instances.insert(m->identification.sopInstanceUid.Value());
      // Each object carries the size of the whole group, not its own position: with four objects,
      // each says 4.
      EXPECT_EQ(m->objectCount.Value(), static_cast<int>(c.objects));
      EXPECT_EQ(m->series.seriesNumber.Value(), 1);
      numbers.insert(m->instanceNumber.Value());
    }
    std::set<int> expected;
    for (std::size_t i = 1; i <= c.objects; ++i) expected.insert(static_cast<int>(i));
    // Comparing with the set 1 to n, for n modules, proves that each instance number is used
    // exactly once, whatever the order of the modules.
    EXPECT_EQ(numbers, expected);
    // One series UID covers all objects of a run, even in the comparison row where they belong to
    // two studies. Only the instance UIDs have to differ.
    EXPECT_EQ(series.size(), 1u);
    EXPECT_EQ(instances.size(), c.objects);
    EXPECT_EQ(studies.size(), c.comparison ? 2u : 1u);
    Free(modules);
  }
}

// These differences are expressed inside one object, as separate items that name the images they
// apply to; a different shutter, in contrast, needs another object.
TEST_F(WrittenStates, ImagesDifferingInWindowAreaPaletteOrAnnotationsShareAnObject) {
  const auto files = SampleFiles("CTPHANTOM/S1", 4);
  CSampleStudy study(ReadSampleImage(files[0]));
  CBasePresentationState state(&study);
  for (std::size_t i = 0; i < files.size(); ++i) {
    ImageDisplayRecord look;
    // Images 0 and 1 get centre 40 and images 2 and 3 get centre 50, while the palette is named on
    // 1 and 3. The two groupings cross, so a single grouping of images could not satisfy both
    // counts below.
    look.colorTable = {i < 2 ? 40.0 : 50.0, 400, i % 2 ? L"Hot Iron" : L""};
    look.displayedArea = i == 3 ? SDisplayRect{0, 0, 500, 500} : SDisplayRect{};
    const SImageOwnerID owner = AddImage(state, ReadSampleImage(files[i]), look);
    if (i == 1)
      state.Graphics().GetList(SGraffityKey::Image(owner.seriesUid, owner.sopInstanceUid)).push_back(Line(1, 1, 9, 9));
  }
  auto modules = state.CreateDicomModules();
  ASSERT_EQ(modules.size(), 1u);
  auto* m = static_cast<SPresentationStateModule*>(modules[0].module);
  // Expected from the loop: windows 40 and 50 with two images each; one area shared by images 0 to
  // 2 and another for image 3; one palette item naming images 1 and 3; one annotation, for the
  // line on image 1.
  EXPECT_EQ(m->voiLuts.GetItemCount(), 2u);
  EXPECT_EQ(m->voiLuts.GetItem(0)->referencedImageSequence.GetItemCount(), 2u);
  EXPECT_EQ(m->displayedAreas.GetItemCount(), 2u);
  EXPECT_EQ(m->palettes.GetItemCount(), 1u);
  EXPECT_EQ(m->palettes.GetItem(0)->referencedImageSequence.GetItemCount(), 2u);
  EXPECT_EQ(m->annotations.GetItemCount(), 1u);
  EXPECT_EQ(m->referencedSeries.GetItemCount(), 1u);
  Free(modules);
}

// The header from the model's study envelope: the study file's study and patient records.
TEST_F(WrittenStates, TheEnvelopeGivesPatientAndStudy) {
  const auto files = SampleFiles("CTPHANTOM/S1", 1);
  const SSampleImage image = ReadSampleImage(files[0]);
  // The second round leaves the study UID out of the envelope and clears it in the image too, so
  // there is no study UID to write and no object may result.
  for (bool withUid : {true, false}) {
    SCOPED_TRACE(withUid);
    auto loader = std::make_unique<CConfigFileLoader>();
    // The control file's notation has to be turned into DICOM's: 01/15/2024 becomes 20240115,
    // 09:30:00 becomes 093000, and the comma in PHANTOM,CT becomes the caret of PHANTOM^CT.
    const std::wstring text = L"[STUDY_DATA]\n" + (withUid ? L"Study UID=" + image.studyUid + L"\n" : L"") +
                              L"Study Date=01/15/2024\nStudy Time=09:30:00\nZavazuion Number=ZS1001\n"
                              L"Study Number=1\nReferring Physician Name=REFERRER,SAMPLE\n"
                              L"Study Description=Phantom\n"
                              L"[PATIENT_DATA]\nPatient Name=PHANTOM,CT\nPatient ID=ZS-0001\n"
                              L"Patient Sex=O\nPatient Birthdate=01/01/1970\n";
    ASSERT_TRUE(loader->LoadControlMessage(text, false));
    CStudyEnvelope envelope;
    // The study takes over the loader here, which is why each round makes a new one.
    envelope.GetStudy()->InitFromLoader(std::move(loader));
    CEnvelopePresentationStudy study(envelope);
    CBasePresentationState state(&study);
    // Without a UID of its own the study's images must name theirs.
    SSampleImage shown = image;
    if (!withUid) shown.studyUid.clear();
    AddImage(state, shown, ImageDisplayRecord{});
    auto modules = state.CreateDicomModules();
    if (!withUid) {
      EXPECT_TRUE(modules.empty());
      Free(modules);
      continue;
    }
    ASSERT_EQ(modules.size(), 1u);
    const auto paths = WriteAll(modules, "envelope");
    // The files are complete at this point and the checks below need only their paths.
    Free(modules);
    EXPECT_NE(Shell("dcmpschk " + paths[0].string()).find("Test passed."), std::string::npos);
    const std::string dump = Shell("dcmdump " + paths[0].string());
    // The closing bracket belongs to each pattern, so a value with extra characters at its end
    // does not match.
    for (const std::string& t : {std::string("(0010,0010) PN [PHANTOM^CT]"), std::string("(0010,0020) LO [ZS-0001]"),
                                 std::string("(0010,0030) DA [19700101]"), std::string("(0008,0020) DA [20240115]"),
                                 std::string("(0008,0030) TM [093000]"), std::string("(0008,0050) SH [ZS1001]"),
                                 std::string("(0008,1030) LO [Phantom]"), std::string("(0008,0090) PN [REFERRER^SAMPLE]"),
                                 "(0020,000d) UI [" + plat::WideToUtf8(image.studyUid) + "]"})
      EXPECT_NE(dump.find(t), std::string::npos) << t << "\n" << dump;
  }
}

// Of the four images, 0 and 1 share a shutter, while 2 has a larger rectangle and 3 a circle. That
// makes three objects, holding two, one and one images.
TEST_F(WrittenStates, ImagesWithOtherShuttersGoIntoOtherObjects) {
  const auto files = SampleFiles("CTPHANTOM/S1", 4);
  CSampleStudy study(ReadSampleImage(files[0]));
  CBasePresentationState state(&study);
  const CGraffity shutters[] = {RectShutter(1, 1, 100, 100), RectShutter(100, 100, 1, 1),
                                RectShutter(1, 1, 200, 200), EllipseShutter(50, 50, 20, 20)};
  for (std::size_t i = 0; i < files.size(); ++i) {
    const SImageOwnerID owner = AddImage(state, ReadSampleImage(files[i]), ImageDisplayRecord{});
    state.Graphics().GetList(SGraffityKey::Image(owner.seriesUid, owner.sopInstanceUid)).push_back(shutters[i]);
  }
  auto modules = state.CreateDicomModules();
  // The first two are the same rectangle drawn from opposite corners.
  ASSERT_EQ(modules.size(), 3u);
  // A multiset, because the order of the objects is left open and the count 1 occurs twice; a
  // plain set would merge the two.
  std::multiset<std::size_t> images;
  for (auto& e : modules) {
    auto* m = static_cast<SPresentationStateModule*>(e.module);
    // The four files come from one series folder, so the first file's series UID finds the
    // reference item in each object.
    images.insert(m->referencedSeries.FindItem(ReadSampleImage(files[0]).seriesUid)->referencedImageSequence.GetItemCount());
  }
  EXPECT_EQ(images, (std::multiset<std::size_t>{1, 1, 2}));
  Free(modules);
}

TEST_F(WrittenStates, HeaderValuesOfAnObject) {
  const auto files = SampleFiles("CTPHANTOM/S1", 2);
  SSampleImage image = ReadSampleImage(files[0]);
  CSampleStudy study(image);
  // The patient's sex is withheld; the dump must still show (0010,0040), present but without a
  // value.
  study.withSex = false;
  CBasePresentationState state(&study, L"RPPS");
  ImageDisplayRecord look;
  const SImageOwnerID withClass = AddImage(state, image, look);
  // A record without SOP class gives no reference, but its graphics become annotations.
  SSampleImage bare = ReadSampleImage(files[1]);
  bare.sopClassUid.clear();
  const SImageOwnerID without = AddImage(state, bare, look);
  state.Graphics().GetList(SGraffityKey::Image(without.seriesUid, without.sopInstanceUid)).push_back(Line(1, 2, 3, 4));
  state.DependentStates().push_back({L"12", 2, L"x", 7, L"K_1"});
  state.DependentStates().push_back({L"13", 3, L"", 1, L"prior"});
  auto modules = state.CreateDicomModules();
  ASSERT_EQ(modules.size(), 1u);
  auto* m = static_cast<SPresentationStateModule*>(modules[0].module);
  // Joins the name given to the state's constructor with the exam key 815 from CSampleStudy. No
  // label was set on this state, so UNNAMED is expected next.
  EXPECT_EQ(m->contentDescription.Value(), L"RPPS for exam_ckey 815");
  EXPECT_EQ(m->contentLabel.Value(), L"UNNAMED");
  EXPECT_EQ(m->annotations.GetItemCount(), 1u);
  std::map<std::pair<std::wstring, int>, std::wstring> map;
  MapImagesToPresentationState(m, map);
  // ASSERT, because map.begin() is dereferenced below. Of the two images recorded, only the one
  // with a SOP class is referenced and so mapped.
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->first.first, withClass.sopInstanceUid);
  EXPECT_EQ(map.begin()->second, m->identification.sopInstanceUid.Value());
  const auto paths = WriteAll(modules, "hdr");
  const std::string dump = Shell("dcmdump " + paths[0].string());
  // The two dependent states show up with their numbers: 7 stands alone, while 1 follows the word
  // Comparison.
  for (const char* text : {"(0010,0040) CS (no value available)", "(0010,0030) DA (no value available)",
                           "(0075,1023) LO [7]", "(0075,1023) LO [Comparison 1]", "(0075,1025) LO [hx]",
                           "(0075,1025) LO [nio]", "(0020,0011) IS [1]", "(0008,0060) CS [PR]",
                           "(0071,1010) CS [DISPLAYLIST]", "(0903,0010) LO [Tarvix PACS]",
                           "(0008,0005) CS [ISO_IR 100]"})
    EXPECT_NE(dump.find(text), std::string::npos) << text << "\n" << dump;
  // The attribute must be missing altogether; an empty one would be found here too.
  EXPECT_EQ(dump.find("(0008,1111)"), std::string::npos);
  Free(modules);
  // A study whose attributes are unavailable writes nothing.
  study.refuseStudy = true;
  // The state still holds its images, so the refusal by the study alone is what makes the list
  // empty.
  EXPECT_TRUE(state.CreateDicomModules().empty());
}

// Reads a binary PGM with one byte per pixel and a header without comment lines. Gives an empty
// vector if the magic is not P5 or the file holds fewer pixels than its header promises, so
// callers test for empty before comparing.
std::vector<std::uint8_t> ReadPgm(const fs::path& file, int* width, int* height) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> *width >> *height >> maxval;
  // Exactly one whitespace byte separates the header from the pixels. Skipping whitespace in
  // general would also swallow leading pixels whose values happen to be whitespace codes.
  in.get();
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(*width) * *height);
  in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  return magic == "P5" && in ? pixels : std::vector<std::uint8_t>{};
}

// dcmp2pgm's rendering of a written CT state (window, flip, inversion) equals the viewer's
// own render of the same window within one grey level.
TEST_F(WrittenStates, Dcmp2pgmRendersTheStateAsTheViewerDoes) {
  // Each row holds one window in two forms, and they have to agree. Centre 40 and width 400 span
  // -160 to 240, which is 864 to 1264 after adding 1024. The MR row's 600 and 1200 span 0 to 1200
  // and are used without an offset.
  struct {
    const char* series;
    int image;
    double center, width;
    const char* window;  // the same window in stored values
    bool flip, inverse;
    const char* options;
  } cases[] = {
      // CT: stored values are HU + 1024.
      {"CTPHANTOM/S1", 60, 40, 400, " --low 864 --high 1264", false, false, ""},
      {"CTPHANTOM/S1", 60, 40, 400, " --low 864 --high 1264", true, false, " --mirror"},
      {"CTPHANTOM/S1", 60, 40, 400, " --low 864 --high 1264", false, true, " --invert"},
      {"MRHEAD/S1", 12, 600, 1200, " --low 0 --high 1200", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.series) + c.options);
    // The image number counts from 1: asking for the first 60 files and taking the last gives the
    // 60th.
    const fs::path image = SampleFiles(c.series, c.image).back();
    const SSampleImage sample = ReadSampleImage(image);
    CSampleStudy study(sample);
    CBasePresentationState state(&study);
    ImageDisplayRecord look;
    look.colorTable = {c.center, c.width, L""};
    look.flip = c.flip;
    look.inverse = c.inverse;
    AddImage(state, sample, look);
    auto modules = state.CreateDicomModules();
    ASSERT_EQ(modules.size(), 1u);
    const auto paths = WriteAll(modules, "render");
    Free(modules);
    const fs::path theirs = dir / "dcmp2pgm.pgm", ours = dir / "slicerender.pgm";
    Shell("dcmp2pgm -p " + paths[0].string() + " " + image.string() + " " + theirs.string());
    // This program gets the image, window and options directly and never sees the state, so
    // agreement shows that the written state carries the same display.
    const std::string out = Shell(std::string(SLICERENDER_PROGRAM) + " --dicom " + image.string() +
                                  c.window + c.options + " --pgm " + ours.string());
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    const auto a = ReadPgm(theirs, &w1, &h1);
    const auto b = ReadPgm(ours, &w2, &h2);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty()) << out;
    // The loop below indexes both images with the size of the first, so equal dimensions are a
    // precondition.
    ASSERT_EQ(w1, w2);
    ASSERT_EQ(h1, h2);
    int worst = 0;
    std::size_t grey = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // The bytes are promoted to int before the subtraction, so a negative difference is kept and
      // abs gives the true distance.
      worst = std::max(worst, std::abs(a[i] - b[i]));
      // Counts pixels strictly between 5 and 250. Two images that were both black would agree
      // perfectly, so more than a twentieth of the pixels has to be grey.
      grey += a[i] > 5 && a[i] < 250;
    }
    EXPECT_LE(worst, 1);
    EXPECT_GT(grey, a.size() / 20);  // the window shows tissue, not only black and white
  }
}

}  // namespace
