// Minimal control classes for the dialog tests ("Button", "Static", "Edit", "SysTreeView32"):
// dialog codes, check state, click, style and font, and a log of what they were sent.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/controls/controls.h"
#include "platform/ui/window.h"

namespace uitest {

struct ControlLog {
  std::vector<std::wstring> events;  // "setfont 15", "initdialog", "click 15"...
};
ControlLog& Log();
// Registers the classes once for the process.
void RegisterTestControls();

}  // namespace uitest
