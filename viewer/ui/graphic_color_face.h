// The narrow face of the program's graphic colour list (the colours offered for graphics and
// annotations) that the colour menu button uses. The owner registers it at start-up.
#pragma once

#include <string>

#include "platform/ui/types.h"

class IGraphicColorList {
 public:
  virtual ~IGraphicColorList() = default;
  virtual int GetGraphicColorCount() = 0;
  virtual plat::ui::win::COLORREF GetGraphicColor(int index) = 0;
  virtual std::wstring GetGraphicColorName(int index) = 0;
  // The index of the colour, -1 when it is not in the list.
  virtual int FindGraphicColor(plat::ui::win::COLORREF color) = 0;
  virtual int GetCurrentGraphicColorIndex() = 0;
  virtual void SetCurrentGraphicColorIndex(int index) = 0;
};

void SetGraphicColorList(IGraphicColorList* list);
IGraphicColorList* GetGraphicColorList();
