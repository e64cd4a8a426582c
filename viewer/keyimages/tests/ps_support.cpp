/*
 * Supplies what the presentation-state and key-image tests share: running command-line tools,
 * reading sample DICOM files, and building graphics and states from them. A sample file is read
 * into a plain image record, which feeds both the test study and AddImage, and AddImage enters it
 * into a state under an owner key. The test converter translates lines and texts to standard
 * annotation objects and back, so a state can be written and loaded without the real converter.
 * Headless sets up the user interface once for the process, while ScratchDir depends on a test
 * being in progress.
 */
#include "viewer/keyimages/tests/ps_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"

namespace fs = std::filesystem;

namespace pstest {

// Runs the command through the shell, so leading NAME=value assignments work, and returns its
// normal and error output together. The exit status is dropped and a pipe that cannot be opened
// gives an empty text, so callers have to judge success by the output or by the files made.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

fs::path SamplesDir() { return ZOR_SAMPLES_DIR; }

std::vector<fs::path> SampleFiles(const std::string& series, int n) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(SamplesDir() / series)) files.push_back(e.path());
  // Directory iteration has no defined order. Sorting makes the first n files the same ones on
  // each run.
  std::sort(files.begin(), files.end());
  // Asking for more files than the directory holds returns those that exist, without an error.
  if (static_cast<int>(files.size()) > n) files.resize(n);
  return files;
}

SSampleImage ReadSampleImage(const fs::path& file) {
  CDicomModule m(L"sample");
  // The attributes are tied to the module by tag before the import, which fills them in; their
  // values are read from them afterwards.
  TDicomString sopClass(DcmTag(8, 0x16), &m), sop(DcmTag(8, 0x18), &m), series(DcmTag(0x20, 0xE), &m),
      study(DcmTag(0x20, 0xD), &m), name(DcmTag(0x10, 0x10), &m), id(DcmTag(0x10, 0x20), &m),
      photometric(DcmTag(0x28, 4), &m), rescaleType(DcmTag(0x28, 0x1054), &m),
      frames(DcmTag(0x28, 8), &m);
  TDicomInt rows(DcmTag(0x28, 0x10), &m), cols(DcmTag(0x28, 0x11), &m), sign(DcmTag(0x28, 0x103), &m);
  TDicomFloat slope(DcmTag(0x28, 0x1053), &m), intercept(DcmTag(0x28, 0x1052), &m);
  EXPECT_TRUE(m.ImportFromFile(file.wstring(), 0)) << file;
  SSampleImage image;
  image.sopClassUid = sopClass.Value();
  image.sopInstanceUid = sop.Value();
  image.seriesUid = series.Value();
  image.studyUid = study.Value();
  image.patientName = name.Value();
  image.patientId = id.Value();
  image.rescaleType = rescaleType.Value();
  image.attributes.rows = rows.Value();
  image.attributes.columns = cols.Value();
  // Pixel Representation is 0 for unsigned and 1 for signed pixels.
  image.attributes.unsignedPixels = sign.Value() == 0;
  image.attributes.photometric = photometric.Value() == L"MONOCHROME1" ? 3 : 2;
  // Slope and intercept are optional in a file. The defaults 1 and 0 leave pixel values unchanged,
  // whereas a slope of 0 would flatten them all to the intercept.
  image.attributes.rescaleSlope = slope.IsNull() ? 1.0 : slope.Value();
  image.attributes.rescaleIntercept = intercept.IsNull() ? 0.0 : intercept.Value();
  image.attributes.rescaleType = rescaleType.Value();
  // A file without Number of Frames gives 0, which keeps it apart from a multi-frame file that
  // states 1.
  image.frames = frames.Value().empty() ? 0 : std::stoi(frames.Value());
  return image;
}

SStatePatient CSampleStudy::GetPatient() {
  SStatePatient p;
  p.name = m_image.patientName;
  p.id = m_image.patientId;
  // One switch governs both fields, so a test gets a patient with sex and birth date or with
  // neither.
  if (withSex) {
    p.sex = L"O";
    p.birthDate = ParseDateText(L"19700101");
  }
  return p;
}

bool CSampleStudy::FillGeneralStudyModule(SGeneralStudyModule& module, const std::wstring& studyKey) {
  // Lets a test play a study that cannot supply its data; the module is left untouched in that
  // case.
  if (refuseStudy) return false;
  // An empty key stands for the study of the sample image. The remaining values are fixed, so
  // written objects do not depend on the file or the clock.
  module.studyInstanceUid.Set(studyKey.empty() ? m_image.studyUid : studyKey);
  module.studyDate.Set(ParseDateText(L"20261219"));
  module.studyTime.Set(ParseTimeText(L"101500"));
  module.studyId.Set(L"1");
  module.accessionNumber.Set(L"A1");
  return true;
}

bool CTestConverter::ToPresentation(const CGraffity& graphic, const SImageOwnerID&,
                                    const SImageAttributes&, TSequenceVector<STextObjectModule>& texts,
                                    TSequenceVector<SGraphicObjectModule>& graphics) {
  // Shutters are not annotations: StoreShutters writes them to the shutter module, so they are
  // refused here.
  if (graphic.type[0] == 9) return false;
  if (graphic.type[1] == 1) {
    auto* o = new SGraphicObjectModule;
    o->graphicAnnotationUnits.Set(L"PIXEL");
    o->graphicDimensions.Set(2);
    o->numberOfGraphicPoints.Set(2);
    // The units are pixels, so the coordinates go over unchanged as two points, start and end,
    // matching the dimension and point counts set above.
    o->graphicData.Set({{static_cast<double>(graphic.points[0]), static_cast<double>(graphic.points[1])},
                        {static_cast<double>(graphic.points[2]), static_cast<double>(graphic.points[3])}});
    o->graphicType.Set(L"POLYLINE");
    o->graphicFilled.Set(L"N");
    return graphics.AddItem(o);
  }
  if (graphic.type[1] == 5) {
    auto* t = new STextObjectModule;
    t->anchorPointUnits.Set(L"PIXEL");
    t->unformattedTextValue.Set(graphic.value);
    t->anchorPoint.Set(FPoint{static_cast<double>(graphic.points[0]), static_cast<double>(graphic.points[1])});
    t->anchorPointVisibility.Set(L"N");
    return texts.AddItem(t);
  }
  return false;
}

// Inverse of the line branch above: accepts a polyline of exactly two points and refuses other
// graphics. Coordinates are cut to whole pixels, and the result is a new graphic that takes no
// identity from the object.
bool CTestConverter::FromGraphicObject(const SGraphicObjectModule& object, const SImageOwnerID& owner,
                                       CGraffityImageRelation& container) {
  const auto& d = object.graphicData.Value();
  if (object.graphicType.Value() != L"POLYLINE" || d.size() != 2) return false;
  container.GetList(SGraffityKey::Image(owner.seriesUid, owner.sopInstanceUid))
      .push_back(Line(static_cast<int>(d[0].x), static_cast<int>(d[0].y), static_cast<int>(d[1].x),
                      static_cast<int>(d[1].y)));
  return true;
}

bool CTestConverter::FromTextObject(const STextObjectModule& object, const SImageOwnerID& owner,
                                    CGraffityImageRelation& container) {
  const FPoint p = object.anchorPoint.Value();
  container.GetList(SGraffityKey::Image(owner.seriesUid, owner.sopInstanceUid))
      .push_back(Text(static_cast<int>(p.x), static_cast<int>(p.y), object.unformattedTextValue.Value()));
  return true;
}

CGraffity Line(int x0, int y0, int x1, int y1) {
  CGraffity g;
  g.type[0] = 1;
  g.type[1] = 1;
  g.points[0] = x0;
  g.points[1] = y0;
  g.points[2] = x1;
  g.points[3] = y1;
  return g;
}

CGraffity Text(int x, int y, const std::wstring& text) {
  CGraffity g;
  g.type[0] = 2;
  g.type[1] = 5;
  g.points[0] = x;
  g.points[1] = y;
  g.value = text;
  return g;
}

// Keeps the corners as passed, without sorting them, so that a test can also hand over a rectangle
// drawn from the lower right.
CGraffity RectShutter(int l, int t, int r, int b) {
  CGraffity g;
  g.type[0] = 9;
  g.type[1] = 2;
  g.points[0] = l;
  g.points[1] = t;
  g.points[2] = r;
  g.points[3] = b;
  return g;
}

// Takes the centre and the half axes and stores the four axis ends in the order left, right, top,
// bottom. Centre 100, 120 with half axes 60 and 30 becomes 40,120, 160,120, 100,90 and 100,150.
CGraffity EllipseShutter(double cx, double cy, double hx, double hy) {
  CGraffity g;
  g.type[0] = 9;
  g.type[1] = 3;
  const double p[8] = {cx - hx, cy, cx + hx, cy, cx, cy - hy, cx, cy + hy};
  for (int i = 0; i < 8; ++i) g.precise[i] = p[i];
  return g;
}

// Appends the points in the order given and does not close the outline; a caller who wants a
// closed polygon repeats the first vertex at the end.
CGraffity PolygonShutter(const std::vector<S2dPoint>& points) {
  CGraffity g;
  g.type[0] = 9;
  g.type[1] = 11;
  g.type[2] = 5;
  for (const S2dPoint& p : points) g.spline.InsertPoint(g.spline.GetCount(), p);
  return g;
}

// Enters an image in the state and returns the key under which its record and graphics are found.
// The look supplies the display settings, but its image attributes and SOP class are replaced by
// those of the sample.
SImageOwnerID AddImage(CBasePresentationState& state, const SSampleImage& image,
                       const ImageDisplayRecord& look, int frame) {
  SImageOwnerID owner{image.studyUid, image.seriesUid, image.sopInstanceUid, frame};
  // Frames of one file need separate owners, so frame 3 of image 1.2 gets the owner UID 1.2.3.
  // With frame 0 the UID stays as it is.
  if (frame > 0) owner.sopInstanceUid += L"." + std::to_wstring(frame);
  ImageDisplayRecord record = look;
  record.image = image.attributes;
  record.sopClassUid = image.sopClassUid;
  state.Relation().Insert(owner, record);
  return owner;
}

void Headless() {
  // A function-local static is initialised once, so later calls in the same process do nothing.
  // The process number in the directory name keeps test programs that run side by side apart.
  static const bool ok = [] {
    const auto dir = fs::temp_directory_path() / ("zor-keyimages-ui-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return plat::ui::testkit::StartHeadless(plat::ui::testkit::OneScreen(1280, 1024), dir.string());
  }();
  (void)ok;
}

fs::path ScratchDir() {
  // Null outside a running test, so this may be called from SetUp or a test body but not from
  // global initialisation. Process, suite and test name together make the directory distinct.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = fs::temp_directory_path() /
                 ("zor-ps-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
  fs::create_directories(dir);
  return dir;
}

// Fills a key image with values that ExpectSameKeyImage checks after a round trip; several are
// repeated there as literals, so the two functions must be changed together.
void FillKeyImage(CKeyImagePart& part) {
  part.SetCategory(FilmingPrinting);
  part.SetKeyImageDescription(L"Follow-up");
  part.m_pageCount = 3;
  part.m_currentPage = 2;
  part.m_title = {L"113000", L"Of Interest"};
  part.m_subtitle = {L"113011", L"Document Title Modifier"};
  part.m_noteDescription = {L"113012", L"Key Object Description"};
  part.m_notes = L"first line\r\nsecond line";
  part.m_created = {46000.25, SDateTime::VALID};
  std::vector<PrintPageCell> cells(2);
  for (int i = 0; i < 2; ++i) {
    PrintPageCell& c = cells[i];
    // The indexes run downwards, 5 and then 4, so that a reader which sorts or renumbers the cells
    // is noticed.
    c.index = 5 - i;
    c.studyUid = L"1.2.3." + std::to_wstring(i);
    c.seriesUid = L"1.2.4." + std::to_wstring(i);
    c.imageUid = L"1.2.5." + std::to_wstring(i);
    c.originalStudyUid = L"1.2.6";
    c.originalZavazuionNumber = L"ACC" + std::to_wstring(i);
    c.copyIndex = 2 + i;
    // Each inversion flag is set in just one of the two cells, which shows up a mix-up between the
    // flags or between the cells.
    c.display.paletteInverted = i == 0;
    c.display.dicomStyleInvert = i == 1;
    c.display.fmriText = L"fmri " + std::to_wstring(i);
    c.display.zoomText = L"2.0 10 20";
    c.display.sharpened = true;
    c.display.paletteText = L"40 400";
    c.display.overlayLock = L"lock";
    c.display.crossReferences = {L"a", L"b"};
  }
  part.SetCells(cells);
  part.m_graphics.GetCellList(1).push_back(Text(5, 6, L"cell note"));
}

void ExpectSameKeyImage(CKeyImagePart& back, CKeyImagePart& saved) {
  EXPECT_EQ(back.GetCategory(), FilmingPrinting);
  EXPECT_EQ(back.GetKeyImageDescription(), L"Follow-up");
  EXPECT_EQ(back.m_pageCount, 3);
  EXPECT_EQ(back.m_currentPage, 2);
  EXPECT_EQ(back.m_title, saved.m_title);
  EXPECT_EQ(back.m_subtitle, saved.m_subtitle);
  EXPECT_EQ(back.m_noteDescription, saved.m_noteDescription);
  // The notes were entered with a carriage return and line feed; a plain line feed is expected
  // back, so this is not compared with the saved part.
  EXPECT_EQ(back.m_notes, L"first line\nsecond line");
  EXPECT_EQ(back.GetDisplayName(), L"Of Interest");
  EXPECT_EQ(back.GetOwnerName(), saved.GetOwnerName());
  // Compared with a tolerance, since the time may lose a little precision when it is stored.
  EXPECT_NEAR(back.m_created.value, saved.m_created.value, 1e-5);
  const auto got = back.GetCells();
  const auto cells = saved.GetCells();
  // The loop below indexes both lists by the same number. A failure here leaves this function but
  // not the test that called it.
  ASSERT_EQ(got.size(), cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].index, cells[i].index);
    EXPECT_EQ(got[i].studyUid, cells[i].studyUid);
    EXPECT_EQ(got[i].seriesUid, cells[i].seriesUid);
    EXPECT_EQ(got[i].imageUid, cells[i].imageUid);
    EXPECT_EQ(got[i].originalStudyUid, cells[i].originalStudyUid);
    EXPECT_EQ(got[i].originalZavazuionNumber, cells[i].originalZavazuionNumber);
    EXPECT_EQ(got[i].copyIndex, cells[i].copyIndex);
    EXPECT_TRUE(got[i].display == cells[i].display);
  }
  ASSERT_EQ(back.m_graphics.GetCellList(1).size(), 1u);
  EXPECT_EQ(back.m_graphics.GetCellList(1)[0].value, L"cell note");
}

}  // namespace pstest
