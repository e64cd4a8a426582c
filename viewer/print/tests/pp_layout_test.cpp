// Print-page layouts: defaults, the grid and scouts, the stored form key by key (also under a
// German locale), reading rules, and the template set's list.
#include "viewer/print/pp_layout.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/base/text.h"
#include "platform/ui/gdi.h"
#include "viewer/cache/server_info.h"
#include "viewer/foundation/app_state.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/res_store.h"
#include "viewer/model/session_info.h"
#include "viewer/model/tests/standin_peer.h"
#include "viewer/model/tests/standin_session.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"
#include "viewer/model/tests/headless.h"
#include "viewer/print/pp_template_set.h"

namespace {

// Starts the headless screen that fonts and device contexts need. The C locale is restored after
// each test because setlocale acts on the whole process and a failed ASSERT can leave a test while
// the German one is set.
class PrintLayout : public ::testing::Test {
 protected:
  void SetUp() override { model_test::Headless(); }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

CGraffity Line(int x1, int y1, int x2, int y2) {
  CGraffity g;
  g.type[0] = 1;
  g.type[1] = 2;
  g.points[0] = x1;
  g.points[1] = y1;
  g.points[2] = x2;
  g.points[3] = y2;
  g.precise[0] = x1;
  g.precise[1] = y1;
  g.precise[2] = x2;
  g.precise[3] = y2;
  return g;
}

// Two rows (2 and 3 cells), A4-ish paper in inches, margins, band texts, a bold font, a used
// and an unused scout and one page graphic.
CPPLayout SampleLayout() {
  CPPLayout l;
  l.SetName(L"Two rows");
  l.paperWidth = 8.25;
  l.paperHeight = 11.75;
  l.marginLeft = 0.25;
  l.marginRight = 0.5;
  l.marginTop = 1;
  l.marginBottom = 2.75;
  // Must follow the paper size and margins it works from: 8.25 - 0.25 - 0.5 = 7.5 inches of width
  // and 11.75 - 1 - 2.75 = 8 of height.
  l.UpdatePrintableAreaAndAspect();
  l.printerDpi = 300;
  l.fileDpi = 150;
  // The low byte is red, so this is stored as 48,32,16 (0x30, 0x20, 0x10).
  l.imageBackground = 0x102030;
  l.paperOrientation = 1;
  l.fontFactor = 1.5;
  l.printerType = 1;
  l.Rows() = {SPPRow{2, 0.25}, SPPRow{3, 0.5}};  // normalised: 6 of 8 inches
  l.SetTrueSizePrinting(true);
  // Type 0 is stored as "string"; the header items left alone keep "page#".
  l.header.items[1].type = 0;
  l.header.items[1].string = L"Chest \u00e9";
  l.header.items[1].prefix = L"Study:";
  l.footer.height = 1.5;
  l.footer.color = 0x0000FF;
  l.numberFont.bold = true;
  l.numberFont.size = 30;
  l.lineThickness = 5;
  // The bands' shares of the 8 printable inches, 0.5 / 8 and 1.5 / 8, leave 6 / 8 = 0.75 for the
  // rows, which is what the row heights 0.25 and 0.5 add up to.
  l.header.relativeHeight = 0.5 / 8;
  l.footer.relativeHeight = 1.5 / 8;
  l.ClearScouts();
  l.AddScout(SPPScoutDef{1, 0, true, -1});
  l.AddScout(SPPScoutDef{2, 1, false, -1});
  l.PageGraphics().GetCellList(2).push_back(Line(1, 2, 3, 4));
  return l;
}

// Writes the layout to a loader in memory and returns its text. The check is an EXPECT because
// gtest's ASSERT cannot be used in a function that returns a value.
std::wstring Saved(const CPPLayout& layout, bool skipPageGraphics = false) {
  CBasicConfigFileLoader file;
  EXPECT_TRUE(layout.Write(file, skipPageGraphics));
  return file.SaveToText();
}

// Returns the lines of one section with the last line's newline. Sections are parted by a blank
// line, so in "Used=1\n\n[" the search stops at the second newline and the first stays in the
// result. The last section runs to the end of the text; an unknown name gives an empty string.
std::wstring SectionText(const std::wstring& all, const std::wstring& name) {
  const std::wstring head = L"[" + name + L"]\n";
  const auto at = all.find(head);
  if (at == std::wstring::npos) return L"";
  const auto end = all.find(L"\n[", at + head.size());
  return all.substr(at + head.size(),
                    end == std::wstring::npos ? std::wstring::npos : end - at - head.size());
}

}  // namespace

TEST_F(PrintLayout, DefaultsGridAndScoutRules) {
  CPPLayout l;
  EXPECT_EQ(l.GetName(), L"<Default (1x1)>");
  EXPECT_EQ(l.GetRowCount(), 1);
  EXPECT_EQ(l.GetTotalCells(), 1);
  EXPECT_EQ(l.GetScoutCount(), 0);  // 1 cell: no default scout
  EXPECT_DOUBLE_EQ(l.aspect, 11.0 / 8.5);
  // The one row fills the image area between the 0.5-inch bands.
  EXPECT_DOUBLE_EQ(l.GetRowHeight(0), 10.0 / 11.0);
  EXPECT_DOUBLE_EQ(l.GetBandFraction(0), 0.5 / 11.0);
  // Index 2 is the image area, what the bands leave: 11 - 0.5 - 0.5 = 10 of 11 inches. An index
  // beyond it gives 0.
  EXPECT_DOUBLE_EQ(l.GetBandFraction(2), 10.0 / 11.0);
  EXPECT_EQ(l.GetBandFraction(3), 0);
  EXPECT_EQ(l.header.items[0].string, L"Default Header");
  EXPECT_EQ(l.header.items[1].string, L"Patient Name");
  EXPECT_EQ(l.crossRefFont.color, 255u | (200u << 8));
  int w = 0, h = 0;
  l.GetPagePixels(&w, &h);
  EXPECT_EQ(w, 637);  // int(8.5 × 75)
  EXPECT_EQ(h, 825);

  l.Rows() = {SPPRow{2, 1}, SPPRow{3, 1}};
  EXPECT_EQ(l.GetCellsInRow(1), 3);
  EXPECT_EQ(l.GetCellsInRow(2), -1);
  // Cells are numbered row by row from 0: the first row holds 0 and 1, the second 2, 3 and 4.
  EXPECT_EQ(l.CellIndex(1, 2), 4);
  // A column past the row's end gives 0, which is also the index of the first cell, so the result
  // does not tell the two apart.
  EXPECT_EQ(l.CellIndex(1, 3), 0);
  int row = -1, column = -1;
  // Two cells lie in the row above, so cell 3 is in column 3 - 2 = 1 of row 1.
  EXPECT_TRUE(l.CellPosition(3, &row, &column));
  EXPECT_EQ(row, 1);
  EXPECT_EQ(column, 1);
  EXPECT_FALSE(l.CellPosition(5, &row, &column));
  // Cell 0 exists; the call fails because an output pointer is null.
  EXPECT_FALSE(l.CellPosition(0, &row, nullptr));

  // Five cells allow two scouts; the next free cells are 0 and 1.
  EXPECT_TRUE(l.AddScoutForNextCell());
  EXPECT_TRUE(l.AddScoutForNextCell());
  EXPECT_FALSE(l.AddScoutForNextCell());
  EXPECT_EQ(l.ScoutCellIndex(1), 1);
  SPPScoutDef found;
  EXPECT_TRUE(l.FindScoutForCell(1, &found));
  EXPECT_EQ(found.tag, 1);
  EXPECT_FALSE(l.FindScoutForCell(2, &found));
  // AddScout does not keep to the limit of two that AddScoutForNextCell has just enforced, and a
  // default scout counts as unused.
  l.AddScout(SPPScoutDef{});
  EXPECT_EQ(l.CountUnusedScouts(), 1);
  std::vector<SPPScoutDef> used;
  l.GetUsedScouts(used);
  ASSERT_EQ(used.size(), 2u);
  // FindScoutForCell reported tag 1 for this scout, while the list of used scouts gives -1: the
  // tag depends on which method fills the entry.
  EXPECT_EQ(used[1].tag, -1);
  l.RemoveUnusedScouts();
  EXPECT_EQ(l.GetScoutCount(), 2);
  EXPECT_FALSE(l.HasUnusedScout());

  // The second number is the unit's length in metres. Mode 3 takes inches: 2.54 inches are
  // 0.064516 m, or 6.4516 cm. Mode 1 returns the number unchanged and mode 4 gives 0.
  SUnitValue cm{1, 0.01};
  EXPECT_DOUBLE_EQ(ConvertFromUnit(cm, 2.54, 3), 2.54 * 0.0254 / 0.01);
  EXPECT_EQ(ConvertFromUnit(cm, 5, 1), 5);
  EXPECT_EQ(ConvertFromUnit(cm, 5, 4), 0);
}

TEST_F(PrintLayout, StoredKeyByKeyAndReadBackEqualInAnyLocale) {
  // Sections stand in the order they are written, the keys within them in alphabetical order. Row
  // heights are stored in hundredths, 0.25 as 25, and lengths with six decimals and a point.
  const std::wstring golden =
      L"; Zor configuration file\n;\n\n"
      L"[GENERAL]\nFileDPI=150\nFontFactor=1.500000\nImageBackground=48,32,16\n"
      L"MarginBottom=2.750000\nMarginLeft=0.250000\nMarginRight=0.500000\nMarginTop=1.000000\n"
      L"Name=Two rows\nPaperOrientation=1\nPrinterDPI=300\nPrinterType=1\nSizeX=8.250000\n"
      L"SizeY=11.750000\nUnits=inch\n\n"
      L"[PAGE_FORMAT]\nCellsInRow=2, 3\nComparison=1\nRowHeights=25, 50\nTrueSizePrinting=1\n\n"
      L"[HEADER]\nColor=200,200,200\nHeight=0.500000\n\n"
      L"[HEADER_LEFT_SECTION]\nBold=0\nColor=0,0,0\nFontSize=24\nFontType=Arial\nItalic=0\n"
      L"Prefix=\nStrikeout=0\nString=Default Header\nType=page#\nUnderline=0\n\n"
      L"[HEADER_CENTRAL_SECTION]\nBold=0\nColor=0,0,0\nFontSize=24\nFontType=Arial\nItalic=0\n"
      L"Prefix=Study:\nStrikeout=0\nString=Chest \u00e9\nType=string\nUnderline=0\n\n"
      L"[HEADER_RIGHT_SECTION]\nBold=0\nColor=0,0,0\nFontSize=24\nFontType=Arial\nItalic=0\n"
      L"Prefix=\nStrikeout=0\nString=Default Header\nType=page#\nUnderline=0\n\n"
      L"[FOOTER]\nColor=255,0,0\nHeight=1.500000\n\n";
  const std::wstring tail =
      L"[FONT_NUMBER]\nBold=1\nColor=0,255,255\nFontSize=30\nFontType=Arial\nItalic=0\n"
      L"Strikeout=0\nUnderline=0\n\n";
  // German uses a decimal comma, so number formatting that followed the locale would write
  // 1,500000. The C locale runs first, so a machine without the German one has still done that
  // pass when the test is skipped.
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    if (!std::setlocale(LC_ALL, locale)) GTEST_SKIP() << "no locale " << locale;
    const CPPLayout l = SampleLayout();
    const std::wstring text = Saved(l);
    // The expected text ends after the footer's own section, so only that much is compared; the
    // checks below pick out later sections.
    EXPECT_EQ(text.substr(0, golden.size()), golden);
    EXPECT_NE(text.find(tail), std::wstring::npos) << text;
    EXPECT_EQ(SectionText(text, L"GRAFFITY"), L"CrossRefThickness=3\nLineThickness=5\n");
    EXPECT_EQ(SectionText(text, L"SCOUT_DEFINITION#0"), L"Location=1, 0\nUsed=1\n");
    EXPECT_EQ(SectionText(text, L"SCOUT_DEFINITION#1"), L"Location=2, 1\nUsed=0\n");
    EXPECT_NE(text.find(L"[PageGraphic#1]"), std::wstring::npos);
    EXPECT_EQ(Saved(l, true).find(L"PageGraphic"), std::wstring::npos);

    CBasicConfigFileLoader file;
    ASSERT_TRUE(file.LoadControlStream(text, false));
    CPPLayout back;
    ASSERT_TRUE(back.Read(file, false));
    EXPECT_FALSE(back.Differs(l));
    EXPECT_EQ(back.GetName(), L"Two rows");
    EXPECT_EQ(back.printerType, 1);
    EXPECT_EQ(back.Scouts().size(), 2u);
    // Writing the layout again must give the same text, which also covers stored members that
    // Differs ignores, such as the name and the printer type.
    EXPECT_EQ(Saved(back), text);

    // Each compared member changes the answer; the name and the printer type do not.
    CPPLayout other = l;
    EXPECT_FALSE(other.Differs(l));
    other.SetName(L"x");
    other.printerType = 2;
    EXPECT_FALSE(other.Differs(l));
    other.header.items[2].prefix = L"P";
    EXPECT_TRUE(other.Differs(l));
    // Starts again from an equal copy, so that the next change alone decides the answer.
    other = l;
    // Also shows that a copied layout has its own graphics: if the list were shared, clearing it
    // would change both and they would still be equal.
    other.PageGraphics().Clear();
    EXPECT_TRUE(other.Differs(l));
  }
}

TEST_F(PrintLayout, ReadingRulesAsTables) {
  struct Case {
    const char* what;
    std::wstring general, pageFormat;
    double width;
    std::vector<SPPRow> rows;  // before normalisation: cells and relative heights × 100
    int scouts;
    int printerType;
    double fontFactor;
  };
  // 21.59 cm and 215.9 mm are both 8.5 inches. In "zero heights dropped" the row of height 0 goes
  // before cell counts are paired, so the row of 60 takes the second count, 3, and not 4. A row
  // without a count gets one cell, and an absent PrinterType or FontFactor reads as 0.
  const Case cases[] = {
      {"cm", L"Units=cm\nSizeX=21.59\nSizeY=27.94\nPrinterType=2\nFontFactor=1\n", L"", 8.5,
       {{1, 0}}, 0, 2, 1},
      {"MM", L"Units=MM\nSizeX=215.9\nSizeY=279.4\n", L"", 8.5, {{1, 0}}, 0, 0, 0},
      {"m is inches", L"Units=m\nSizeX=8.5\nSizeY=11\n", L"", 8.5, {{1, 0}}, 0, 0, 0},
      {"zero heights dropped", L"SizeX=8.5\nSizeY=11\n",
       L"RowHeights=40, 0, 60\nCellsInRow=2, 3, 4\n", 8.5, {{2, 40}, {3, 60}}, 1, 0, 0},
      {"short cell list", L"SizeX=8.5\nSizeY=11\n", L"RowHeights=50,50\nCellsInRow=3\n", 8.5,
       {{3, 50}, {1, 50}}, 1, 0, 0},
      {"3 cells give a scout", L"SizeX=8.5\nSizeY=11\n", L"RowHeights=100\nCellsInRow=3\n", 8.5,
       {{3, 100}}, 1, 0, 0},
  };
  // The item sections may be empty but must be there. The two bands of 0.5 inch leave 10 of the 11
  // inches to the rows.
  const std::wstring bands =
      L"[HEADER]\nHeight=0.5\n[HEADER_LEFT_SECTION]\n[HEADER_CENTRAL_SECTION]\n"
      L"[HEADER_RIGHT_SECTION]\n[FOOTER]\nHeight=0.5\n[FOOTER_LEFT_SECTION]\n"
      L"[FOOTER_CENTRAL_SECTION]\n[FOOTER_RIGHT_SECTION]\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CBasicConfigFileLoader file;
    std::wstring text = L"[GENERAL]\n" + c.general + bands;
    if (!c.pageFormat.empty()) text += L"[PAGE_FORMAT]\n" + c.pageFormat;
    ASSERT_TRUE(file.LoadControlStream(text, false));
    CPPLayout l;
    ASSERT_TRUE(l.Read(file, true));
    EXPECT_NEAR(l.paperWidth, c.width, 1e-9);
    ASSERT_EQ(l.GetRowCount(), static_cast<int>(c.rows.size()));
    double sum = 0;
    for (const SPPRow& r : c.rows) sum += r.height;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(l.Rows()[i].cells, c.rows[i].cells);
      // Cases without a page format list a height of 0, which would mean dividing by zero.
      // Otherwise a height of 40 out of 100 becomes 0.4 × 10 / 11, its share of the printable
      // height.
      if (sum > 0) {
        EXPECT_NEAR(l.Rows()[i].height, c.rows[i].height / sum * 10.0 / 11.0, 1e-9);
      }
    }
    EXPECT_EQ(l.GetScoutCount(), c.scouts);
    EXPECT_EQ(l.printerType, c.printerType);
    EXPECT_EQ(l.fontFactor, c.fontFactor);
  }

  // A missing band item fails; a missing header fails; no rows fail the writer after the
  // sections written so far.
  CBasicConfigFileLoader noItem;
  // The left item is there but the central one is not, which is enough to make Read fail.
  ASSERT_TRUE(noItem.LoadControlStream(L"[HEADER]\nHeight=1\n[HEADER_LEFT_SECTION]\nBold=0\n", false));
  CPPLayout l;
  EXPECT_FALSE(l.Read(noItem, true));
  CBasicConfigFileLoader empty;
  EXPECT_FALSE(l.Read(empty, true));
  CPPLayout noRows;
  noRows.Rows().clear();
  CBasicConfigFileLoader out;
  // A failed Write leaves GENERAL in the loader, so a caller must not take the loader's content
  // for a complete layout.
  EXPECT_FALSE(noRows.Write(out, true));
  EXPECT_NE(out.FindSection(L"GENERAL"), nullptr);
  EXPECT_EQ(out.FindSection(L"HEADER"), nullptr);

  // 0.29 is written as 28 (truncated).
  CPPLayout truncated;
  // In floating point 0.29 × 100 falls just below 29 and the fraction is cut off, so a height can
  // lose up to a hundredth when stored.
  truncated.Rows() = {SPPRow{1, 0.29}};
  EXPECT_NE(Saved(truncated, true).find(L"RowHeights=28\n"), std::wstring::npos);
}

TEST_F(PrintLayout, MarginsThatLeaveLessThanACentimetreAreCutBack) {
  struct Case {
    double paper, left, right;
  };
  // In turn: margins that use up the whole width, margins wider than the paper, paper narrower
  // than a centimetre (0.39 inch), and one margin wider than the paper. Top and bottom take 12 of
  // 11 inches in every case.
  const Case cases[] = {{8.5, 4.25, 4.25}, {8.5, 8, 2}, {0.3, 0.1, 0.1}, {8.5, 0, 9}};
  for (const Case& c : cases) {
    CBasicConfigFileLoader file;
    const std::wstring text =
        L"[GENERAL]\nSizeX=" + std::to_wstring(c.paper) + L"\nSizeY=11\nMarginLeft=" +
        std::to_wstring(c.left) + L"\nMarginRight=" + std::to_wstring(c.right) +
        L"\nMarginTop=6\nMarginBottom=6\n[HEADER]\nHeight=0.5\n[HEADER_LEFT_SECTION]\n"
        L"[HEADER_CENTRAL_SECTION]\n[HEADER_RIGHT_SECTION]\n[FOOTER]\n[FOOTER_LEFT_SECTION]\n"
        L"[FOOTER_CENTRAL_SECTION]\n[FOOTER_RIGHT_SECTION]\n";
    ASSERT_TRUE(file.LoadControlStream(text, false));
    CPPLayout l;
    ASSERT_TRUE(l.Read(file, true));
    // At least a centimetre must stay printable, or the full width where the paper itself is
    // narrower, as with 0.3 inch.
    EXPECT_GE(l.printableWidth, std::min(c.paper, 1 / 2.54) - 1e-9);
    EXPECT_NEAR(l.printableHeight, 1 / 2.54, 1e-9);
    // The aspect and the band's share are ratios of the printable size; a width or height of zero
    // or below would spoil them.
    EXPECT_GT(l.aspect, 0);
    EXPECT_GT(l.header.relativeHeight, 0);
    EXPECT_GE(l.marginLeft, 0);
  }
}

TEST(PrintTemplateSet, ListOperations) {
  CPPTemplateSet set;
  Config::SResourceId a(L"One", 1, L"reader"), b(L"Two", 1, L"reader");
  a.SetEscapedName(L"One");
  b.SetEscapedName(L"Two");
  set.Add(a);
  EXPECT_TRUE(set.IsModified());
  // Adding an entry that is already in the list changes nothing.
  set.Add(a);
  EXPECT_EQ(set.GetList().size(), 1u);
  set.Add(b);
  EXPECT_EQ(set.IndexOfName(L"Two"), 1);
  // Names are compared with regard to case.
  EXPECT_EQ(set.IndexOfName(L"two"), -1);
  EXPECT_TRUE(set.Contains(b));
  set.Remove(a);
  // Removing an entry moves the later ones up, so an index kept from before is no longer valid.
  EXPECT_EQ(set.IndexOfName(L"Two"), 0);
  set.Clear();
  set.Clear();
  EXPECT_TRUE(set.IsModified());
  EXPECT_TRUE(set.GetList().empty());

  // Not a server-backed loader: false after the profile check.
  CBasicConfigFileLoader plain;
  EXPECT_FALSE(set.Save(nullptr));
  CConfigFileLoader loader;
  set.Add(a);
  set.SetName(L"Mine");
  ASSERT_TRUE(set.Save(&loader));
  // A successful save clears the modified flag.
  EXPECT_FALSE(set.IsModified());
  CPPTemplateSet back;
  ASSERT_TRUE(back.Load(&loader));
  ASSERT_EQ(back.GetList().size(), 1u);
  EXPECT_EQ(back.GetList()[0].name, L"One");
}

namespace {

// The stand-in of the dictation test (one per program), logged in over HTTPS.
model_test::StandinPeer& ResourcePeer() {
  return model_test::StandinPeer::Get("zor_print_dictation", STANDIN_LAUNCHER,
                                      PACS_STANDIN_PROGRAM, {},
                                      "dictation_server =   dictation.example.org:9000  \n");
}

// Logs in and switches resource requests to version 3. The load control is read once the session
// is open, and the changed one is set for the whole program; the returned copy is what the tests
// pass to the save and load calls. SilentMode stays on afterwards.
SServerZavazuInfo LoggedIn(model_test::StandinPeer& peer) {
  SilentMode = true;
  EXPECT_TRUE(model_test::OpenStandinSession(peer));
  // Resource requests in the version 3 form (their header is what the store reads).
  SServerZavazuInfo resources = CResStore::GetLoadCtrl();
  resources.majorVersion = 3;
  resources.minorVersion = 0;
  CResStore::SetLoadCtrl(resources);
  return resources;
}

// Builds the id of a private resource of the user "reader", which the peer stores under
// Private/reader/.
Config::SResourceId Private(const std::wstring& name) {
  Config::SResourceId id;
  id.SetName(name.c_str());
  id.scope = Config::RESOURCE_SCOPE_PRIVATE;
  id.owner = L"reader";
  return id;
}

}  // namespace

TEST_F(PrintLayout, LayoutsAndTemplateSetsSavedToTheServerAndLoadedBack) {
  model_test::StandinPeer& peer = ResourcePeer();
  ASSERT_FALSE(peer.Value(L"port").empty()) << "no stand-in";
  const SServerZavazuInfo info = LoggedIn(peer);

  CPPLayout first = SampleLayout();
  first.SetName(L"Chest 2/3");
  first.CopyIdentity(Private(L"Chest 2/3"));
  ASSERT_TRUE(first.SaveToServer(info));
  // Reads the file in the peer's own storage, so the check does not rest on the client's loading
  // code. The slash in the name is stored as %002F and therefore does not start a subfolder.
  const std::string stored = model_test::StandinPeer::Slurp(peer.Stored("prt/Private/reader/Chest 2%002F3"));
  EXPECT_NE(stored.find("[PAGE_FORMAT]\nCellsInRow=2, 3\n"), std::string::npos) << stored;
  CPPLayout second;
  second.SetName(L"Plain");
  second.CopyIdentity(Private(L"Plain"));
  ASSERT_TRUE(second.SaveToServer(info));
  // A layout without a profile is not saved.
  CPPLayout noProfile;
  noProfile.SetName(L"Nowhere");
  // It has a name but no identity from CopyIdentity, which the other two layouts were given before
  // saving.
  EXPECT_FALSE(noProfile.SaveToServer(info));

  CPPLayout back;
  ASSERT_TRUE(back.LoadFromServer(Private(L"Chest 2/3"), info));
  EXPECT_FALSE(back.Differs(first));
  EXPECT_EQ(back.GetName(), L"Chest 2/3");
  EXPECT_FALSE(back.LoadFromServer(Private(L"Missing"), info));

  CPPTemplateSet set;
  set.SetName(L"Chest sets");
  set.Add(Private(L"Chest 2/3"));
  set.Add(Private(L"Plain"));
  // A set keeps ids and does not check that their layouts exist: this one is saved and comes back
  // among the three, and drops out when the layouts themselves are loaded.
  set.Add(Private(L"Missing"));
  ASSERT_TRUE(set.SaveToServer(Private(L"Chest sets"), info));
  EXPECT_FALSE(set.IsModified());
  CPPTemplateSet setBack;
  ASSERT_TRUE(setBack.LoadFromServer(Private(L"Chest sets"), info));
  ASSERT_EQ(setBack.GetList().size(), 3u);
  EXPECT_EQ(setBack.IndexOfName(L"Plain"), 1);

  std::vector<CPPLayout*> layouts;
  // The answer is true even though one of the three layouts cannot be loaded, so look at the
  // list's size to learn how many arrived.
  EXPECT_TRUE(CPPLayout::LoadTemplateSetLayouts({Private(L"Chest sets")}, layouts, info));
  ASSERT_EQ(layouts.size(), 2u);  // the missing one is dropped
  EXPECT_FALSE(layouts[0]->Differs(first));
  EXPECT_EQ(layouts[1]->GetName(), L"Plain");
  // Loading the same layout again adds nothing.
  EXPECT_FALSE(CPPLayout::LoadAndAddUnique(Private(L"Plain"), layouts, info));
  EXPECT_EQ(layouts.size(), 2u);
  // The list holds plain pointers to layouts created by the load; the caller must delete them.
  for (CPPLayout* l : layouts) delete l;
}

TEST_F(PrintLayout, ArialResolvesToLiberationSans) {
  // Text drawn in the layout's default font measures as Liberation Sans, not as another face.
  const CPPLayout layout;
  // Measures a sample of narrow and wide characters, whose width differs from face to face. The
  // previous font is selected again before the context is deleted, so the layout's font is not
  // left in use.
  auto extent = [](const SFontInfo& font) {
    plat::ui::win::HDC dc = plat::ui::CreateCompatibleDC(nullptr);
    plat::ui::win::HGDIOBJ old = plat::ui::SelectObject(dc, font.font);
    plat::ui::Size size{0, 0};
    const std::wstring text = L"Patient Name 0123456789 WWWiii";
    plat::ui::GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &size);
    plat::ui::SelectObject(dc, old);
    plat::ui::DeleteDC(dc);
    return size.cx;
  };
  SFontInfo liberation = layout.defaultFont;
  liberation.faceName = L"Liberation Sans";
  // The copy still carries the font made for Arial; changing the face name has no effect on the
  // measurement until the font is made again.
  liberation.MakeFont(liberation.font);
  SFontInfo dejaVu = layout.defaultFont;
  dejaVu.faceName = L"DejaVu Sans Mono";
  dejaVu.MakeFont(dejaVu.font);
  EXPECT_EQ(layout.defaultFont.faceName, L"Arial");
  // Without this check, two failed measurements of 0 would pass as equal.
  EXPECT_GT(extent(layout.defaultFont), 0);
  EXPECT_EQ(extent(layout.defaultFont), extent(liberation));
  // A clearly different face as a control: it shows that the sample can tell faces apart, without
  // which the equality above would mean little.
  EXPECT_NE(extent(layout.defaultFont), extent(dejaVu));
}
