/*
 * Runs the list's first matching mode command if it is inactive and the page shown; no match
 * answers false.
 */
#include "viewer/printeditor/pp_mode_command.h"

bool ChooseAddToPrintPageMode(CCommandList& list, bool printPageShown) {
  for (CCommand* command : list) {
    if (!command || command->GetCommandID() != CPrintPreviewModeCmd::kCommandId) continue;
    if (printPageShown && !command->IsActive()) command->ThreadProc();
    return command->IsActive();
  }
  return false;
}
