// The part of the translation engine and of the translated message box that these
// foundations call. Until the viewer's translation engine is built this is a pass-through:
// LoadString answers the program's own English texts (as the engine does with no language
// library), and TransMessageBoxEx asks through the prompt service of platform/ui.
#pragma once

#include <string>

#include "platform/ui/types.h"

class CTransEngine {
 public:
  // The process-wide engine, created on first use.
  static CTransEngine* GetInstance();
  // The text of a string resource in the current language; empty for an unknown id.
  std::wstring LoadString(unsigned int id);
};

// Shows a message box (Windows style flags) and returns the button pressed (1 OK, 2 Cancel,
// 6 Yes, 7 No ...); 2 when the box cannot be shown. The display flag tells whether the
// application may close the box.
int TransMessageBoxEx(plat::ui::Hwnd owner, const wchar_t* text, const wchar_t* caption,
                      unsigned int style, int display);

// The program's own English text of an id these foundations use; null for another id.
const wchar_t* FoundationEnglishText(unsigned int id);
