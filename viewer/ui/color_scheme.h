// The program's colour scheme as the controls see it: colour ids resolved to COLORREF values.
// An id of 0 or more is a system colour index (COLOR_*), an id with the high bit set
// (0x80000000 + n) a colour of the scheme tables. The tables belong to the scheme's owner,
// which registers them here at start-up; without a registered scheme every id is answered by
// the system colours.
#pragma once

#include "platform/ui/types.h"

// The scheme's tables: the built-in light (default) and dark (alternate) tables and which one
// is active.
class IColorSchemeSource {
 public:
  virtual ~IColorSchemeSource() = default;
  // The colour of an id in the dark (alternate) or light (default) built-in table; false
  // when the table has no such id.
  virtual bool LookupColor(bool dark, int id, plat::ui::win::COLORREF& color) const = 0;
  // Whether schemes are on and the alternate table is the active one.
  virtual bool IsSchemeOn() const = 0;
  virtual bool IsAlternate() const = 0;
  virtual void SelectAlternate(bool alternate) = 0;
};

// Registers the scheme (null: none). The source stays the caller's.
void SetColorSchemeSource(IColorSchemeSource* source);
IColorSchemeSource* GetColorSchemeSource();

// The colour of an id: from the alternate table when it is active, else system colours for
// ids of 0 or more and the default table for scheme ids; an id the table does not know is
// answered by the system colour.
plat::ui::win::COLORREF GetSchemeColor(int id);
// With the schemed flag and schemes on, the active scheme's colour; with the flag and an id
// of 0 or more, the system colour; otherwise the default table's colour.
plat::ui::win::COLORREF GetSchemeColorFor(bool schemed, int id);
// The colour of an id in the light or the dark built-in table, read directly.
plat::ui::win::COLORREF GetBuiltInSchemeColor(bool dark, int id);
// Makes the alternate (dark) or the default (light) table the active one.
void SelectColorScheme(bool alternate);
bool IsAlternateColorScheme();
// A solid brush of the id's colour (GetSchemeColor), kept for the process's life; one brush
// per colour.
plat::ui::win::HBRUSH GetSchemeBrush(int id);
// The colour scaled by the factor (ScaleColor) while schemes are on and the alternate table is
// active, else unchanged.
plat::ui::win::COLORREF AdjustSchemeColor(plat::ui::win::COLORREF color, double factor);
