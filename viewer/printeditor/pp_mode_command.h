// The add-to-print-page mode (command 32932 "Add to Key Images"): a radio-style mode command
// while which a click on an image in a series view adds the image to the open print page.
#pragma once

#include "viewer/scene/radio_command.h"

class CPrintPreviewModeCmd : public CRadioCommandID {
 public:
  static constexpr std::uint32_t kCommandId = 32932;
  explicit CPrintPreviewModeCmd(CCommandList* list) : CRadioCommandID(kCommandId, list) {}
};

// The main frame's handler of 32932: the list's command of that id becomes active when the
// print-page frame is shown and the command is not active yet; whether it is active after.
bool ChooseAddToPrintPageMode(CCommandList& list, bool printPageShown);
