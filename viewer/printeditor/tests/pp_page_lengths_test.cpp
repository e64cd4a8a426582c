// The page layout tab's lengths as tables: unit conversions, the C-locale texts, the nearest
// media entry, margin and custom-size validation and the film centring.
#include "viewer/printeditor/pp_page_lengths.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

// The largest and smallest printable sizes are set equal, so the expected margins do not depend on
// which of the two the code under test reads.
SMediaSize Film(double w, double h, double pw, double ph) {
  SMediaSize e;
  e.name = L"film";
  e.width = w;
  e.height = h;
  e.largestWidth = e.smallestWidth = pw;
  e.largestHeight = e.smallestHeight = ph;
  return e;
}

}  // namespace

TEST(PPPageLengths, UnitsConvertAndShowInTheCLocale) {
  struct Case {
    double value;
    int from, to;
    double want;
  };
  // The unit numbers are 0 for metres, 1 for centimetres, 2 for millimetres and 3 for inches. The
  // first case is 8.5 × 25.4 = 215.9, and equal units give the value back.
  const Case cases[] = {{8.5, 3, 2, 215.9}, {215.9, 2, 3, 8.5}, {1, 0, 1, 100}, {2.54, 1, 3, 1},
                        {5, 2, 2, 5},       {0.3, 0, 2, 300}};
  for (const Case& c : cases) EXPECT_NEAR(ConvertPPLength(c.value, c.from, c.to), c.want, 1e-9) << c.value;
  // The length passed in is in inches whatever unit is shown: 8.5 becomes 215.90 mm, and 1 inch is
  // 0.0254 m, which two decimals round to 0.03.
  EXPECT_EQ(FormatPPLength(8.5, 2), L"215.90");
  EXPECT_EQ(FormatPPLength(8.5, 3), L"8.50");
  EXPECT_EQ(FormatPPLength(1, 0), L"0.03");
  const std::pair<std::wstring, int> names[] = {{L"m", 0}, {L"cm", 1}, {L"mm", 2}, {L"inch", 3}};
  for (const auto& [name, unit] : names) EXPECT_EQ(PPUnitName(unit), name);
  EXPECT_EQ(GetPPDisplayUnit(), kPPUnitInch);

  // Read and shown with a decimal point whatever the user's locale.
  const char* de = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  double inches = 0;
  EXPECT_TRUE(ParsePPLength(L"215.90", 2, &inches));
  EXPECT_NEAR(inches, 8.5, 1e-9);
  EXPECT_EQ(FormatPPLength(8.5, 2), L"215.90");
  // setlocale returns null when the locale is not installed, and then nothing was changed.
  // Otherwise the setting is process-wide and would reach the tests that follow.
  if (de) std::setlocale(LC_NUMERIC, "C");
  // Blanks around the number, a sign and an exponent are accepted; a decimal comma and an empty
  // text are refused.
  const std::pair<std::wstring, bool> texts[] = {{L" 3.5 ", true}, {L"-3", true}, {L"abc", false},
                                                 {L"2,5", false},   {L"", false},  {L"1e1", true}};
  for (const auto& [text, ok] : texts) EXPECT_EQ(ParsePPLength(text, 3, &inches), ok) << text;
  EXPECT_FALSE(ParsePPLength(L"x", 3, &inches));
  // The table's last text, 1e1, left 10 in inches, so the 0 shows that a failed parse clears the
  // result.
  EXPECT_EQ(inches, 0.0);
}

TEST(PPPageLengths, NearestMediaEntryAndRowText) {
  std::vector<SMediaSize> paper;
  for (int i = 0; i < GetPaperFormatCount(); ++i) paper.push_back(*GetPaperFormat(i));
  double d = 0;
  // Letter matches "Custom format" first (8.5 x 11 too): the first minimum wins.
  EXPECT_EQ(NearestMediaEntry(paper, 8.5, 11, &d), 0);
  const int a4 = NearestMediaEntry(paper, 210 / 25.4, 297 / 25.4, &d);
  EXPECT_EQ(paper[static_cast<std::size_t>(a4)].name, L"A4");
  EXPECT_LE(d, 2e-6);
  NearestMediaEntry(paper, 8.0, 10.0, &d);
  EXPECT_GT(d, 2e-6) << "no format: the custom entry";
  // An empty list has no nearest entry and gives -1; the distance argument may be left out.
  EXPECT_EQ(NearestMediaEntry({}, 1, 1), -1);
  EXPECT_EQ(MediaRowText(paper[static_cast<std::size_t>(a4)], 2), L"A4  210.00 x 297.00 mm");
  EXPECT_EQ(MediaRowText(paper[1], 3), L"Letter  8.50 x 11.00 inch");
}

TEST(PPPageLengths, MarginsKeepACentimetreAndTheFilmsPrintableExtent) {
  using M = SPPPageLengths::Margin;
  struct Case {
    const char* what;
    int type, orientation;
    double margins[4];
    M edited;
    bool spinner;
    double want[4];
    bool changed;
  };
  // One centimetre in inches, the least width or height that the margins must leave on paper.
  const double cm = 1 / 2.54;
  // A4 paper 8.27 x 11.69 inch; film 14 x 17 printing 13 x 16.
  const double w = 210 / 25.4, h = 297 / 25.4;
  const Case cases[] = {
      {"fits", 1, 0, {1, 1, 1, 1}, M::kLeft, false, {1, 1, 1, 1}, false},
      {"left cut back", 1, 0, {7, 1, 1, 1}, M::kLeft, false, {w - 1 - cm, 1, 1, 1}, true},
      {"right cut back", 1, 0, {1, 8, 1, 1}, M::kRight, false, {1, w - 1 - cm, 1, 1}, true},
      {"bottom in landscape uses the width", 1, 1, {1, 1, 1, 9}, M::kBottom, false, {1, 1, 1, w - 1 - cm}, true},
      {"negative to 0", 1, 0, {-1, 1, 1, 1}, M::kLeft, false, {0, 1, 1, 1}, true},
      {"both too wide, the other too", 1, 0, {1, 10, 1, 1}, M::kLeft, false, {0, 10, 1, 1}, true},
      {"film left to the printable width", 2, 0, {0.1, 0.1, 0.5, 0.5}, M::kLeft, false, {0.9, 0.1, 0.5, 0.5}, true},
      {"film in spinner mode keeps it", 2, 0, {0.1, 0.1, 0.5, 0.5}, M::kLeft, true, {0.1, 0.1, 0.5, 0.5}, false},
      {"film top in landscape", 2, 1, {0.5, 0.5, 0.2, 0.3}, M::kTop, false, {0.5, 0.5, 0.7, 0.3}, true},
  };
  const SMediaSize film = Film(14, 17, 13, 16);
  // In the second case 7 + 1 inches of 8.27 leave 0.27, less than a centimetre, so left falls to
  // 8.27 - 1 - 0.39 = 6.87. On film the two margins must take up at least what cannot be printed:
  // 14 - 13 = 1, so with 0.1 on the right, left becomes 0.9.
  for (const Case& c : cases) {
    SPPPageLengths p;
    p.printerType = c.type;
    p.orientation = c.orientation;
    for (int i = 0; i < 4; ++i) p.margins[i] = c.margins[i];
    const bool isFilm = c.type == 2;
    // The media size is passed unturned even for landscape; the landscape cases expect
    // ValidateMargins to swap the sides itself.
    const bool changed = p.ValidateMargins(c.edited, c.spinner, isFilm ? 14 : w, isFilm ? 17 : h, isFilm ? &film : nullptr);
    EXPECT_EQ(changed, c.changed) << c.what;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(p.margins[i], c.want[i], 1e-9) << c.what << " " << i;
  }
}

TEST(PPPageLengths, FilmCentringAndCustomSizes) {
  SPPPageLengths p;
  p.printerType = 2;
  const SMediaSize film = Film(14, 17, 13, 16);
  EXPECT_TRUE(p.CentreFilmMargins(film));
  EXPECT_DOUBLE_EQ(p.margins[SPPPageLengths::kLeft], 0.5);
  EXPECT_DOUBLE_EQ(p.margins[SPPPageLengths::kRight], 0.5);
  EXPECT_DOUBLE_EQ(p.margins[SPPPageLengths::kTop], 0) << "top and bottom keep theirs";
  p.margins[SPPPageLengths::kTop] = p.margins[SPPPageLengths::kBottom] = 0.5;
  EXPECT_FALSE(p.CentreFilmMargins(film)) << "already centred";
  // The film below tells the orientations apart: landscape gives (17 - 16) / 2 = 0.5, while a
  // portrait reading would give (14 - 12) / 2 = 1.
  p.orientation = 1;
  EXPECT_TRUE(p.CentreFilmMargins(Film(14, 17, 12, 16)));
  EXPECT_DOUBLE_EQ(p.margins[SPPPageLengths::kLeft], 0.5) << "landscape: 17 across, 16 printable";

  struct Case {
    std::wstring text;
    int unit;
    double typed;
    bool rewrite;
    double left;
  };
  const Case cases[] = {{L"-3", 3, 3, true, 3},     {L"0.5", 3, 0.5, false, 1}, {L"abc", 3, 0, false, 1},
                        {L"254", 2, 10, false, 10}, {L"-10", 2, 10 / 25.4, true, 1}, {L"0", 3, 0, false, 1}};
  // A minus sign is dropped and asks for the box to be rewritten: -10 mm is typed as 10 / 25.4 =
  // 0.39 inch. What remains on leaving the box is at least 1 inch, so 0.39, 0 and unreadable text
  // all end as 1.
  for (const Case& c : cases) {
    bool rewrite = false;
    EXPECT_NEAR(SPPPageLengths::TypedCustomSize(c.text, c.unit, &rewrite), c.typed, 1e-9) << c.text;
    EXPECT_EQ(rewrite, c.rewrite) << c.text;
    EXPECT_NEAR(SPPPageLengths::LeftCustomSize(c.text, c.unit), c.left, 1e-9) << c.text;
  }
}
