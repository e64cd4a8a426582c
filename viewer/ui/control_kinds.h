// The window classes of other modules that the restyled controls tell apart: the note windows,
// the MPR toolbar, the check combo box and the colour-picker combo box. Their framework objects
// implement IControlKind; a window without a framework object, or whose object does not, is
// of kind Other.
#pragma once

#include "platform/ui/window.h"

enum class ControlKind {
  Other,
  NoteWnd,         // CNoteWnd
  NewNoteWnd,      // CNewNoteWnd
  MprToolBar,      // CMprToolBar
  CheckComboBox,   // CCheckComboBox
  ColourPickerCB,  // CColourPickerCB
};

class IControlKind {
 public:
  virtual ~IControlKind() = default;
  virtual ControlKind GetControlKind() const = 0;
};

ControlKind KindOfWindow(plat::ui::Hwnd hwnd);
