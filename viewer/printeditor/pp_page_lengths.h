// The lengths of the layout editor's page layout tab: the unit table and the process-wide
// display unit, lengths shown and read in the C locale, the media entry nearest to a size,
// the media list rows, and the rules for margins, film centring and the custom paper size.
// Lengths are kept in inches; the display unit only changes what is shown and read.
#pragma once

#include <string>
#include <vector>

#include "viewer/print/media_sizes.h"

// Units of the table: 0 m, 1 cm, 2 mm, 3 inch.
inline constexpr int kPPUnitCount = 4;
inline constexpr int kPPUnitInch = 3;
double PPUnitMetres(int unit);            // 0 outside the table
unsigned int PPUnitNameId(int unit);      // the string resource of its name
std::wstring PPUnitName(int unit);
// value in unit `from` as unit `to`; unchanged for the same unit.
double ConvertPPLength(double value, int from, int to);

// The display unit the editor's tabs show lengths in (inch at first).
int GetPPDisplayUnit();
void SetPPDisplayUnit(int unit);

// Inches shown in the unit with two decimals, in the C locale.
std::wstring FormatPPLength(double inches, int unit);
// Text in the unit as inches; false (and 0) when it does not read as a number.
bool ParsePPLength(const std::wstring& text, int unit, double* inches);

// An entry's width and height in inches.
double MediaWidthInches(const SMediaSize& entry);
double MediaHeightInches(const SMediaSize& entry);
// The first entry whose |width - w| + |height - h| (inches) is smallest; -1 without entries.
int NearestMediaEntry(const std::vector<SMediaSize>& entries, double width, double height,
                      double* distance = nullptr);
// "%s  %.2f x %.2f %s": the name, the size in the display unit and the unit's name.
std::wstring MediaRowText(const SMediaSize& entry, int unit);

// The page layout tab's lengths (inches) and the rules they follow.
struct SPPPageLengths {
  enum Margin { kLeft, kRight, kTop, kBottom };
  double margins[4] = {0, 0, 0, 0};
  double customWidth = 8.5, customHeight = 11;
  int orientation = 0;  // 1 landscape
  int printerType = 1;  // 1 paper, 2 film

  // The page as laid out: width and height exchanged in landscape.
  void OrientedSize(double width, double height, double* w, double* h) const;
  // Validates the margins against the page of `entry` (paper or film: its largest printable
  // extent) after `edited` changed; in spinner mode a film margin keeps the printable extent's
  // check out. Answers whether a margin changed (film then says "Margins are adjusted.").
  bool ValidateMargins(Margin edited, bool spinner, double pageWidth, double pageHeight,
                       const SMediaSize* film);
  // Centres the left and right margins on the film's largest printable extent; false when all
  // four already sit at their centred values.
  bool CentreFilmMargins(const SMediaSize& film);
  // The custom size while typing (absolute value) and on leaving the edit (at least 1 inch);
  // `rewrite` tells whether the edit must show the value again.
  static double TypedCustomSize(const std::wstring& text, int unit, bool* rewrite);
  static double LeftCustomSize(const std::wstring& text, int unit);
};
