// A radio-style command of a tool mode whose cursor is an application resource. The rest of
// the class belongs to the prior-studies user interface; this is the part the scene needs.
#pragma once

#include "viewer/scene/command.h"

class CRadioCommandID : public CCommandID {
 public:
  CRadioCommandID(std::uint32_t id, CCommandList* list, std::uint16_t cursorId = 0);
  // With a non-zero id, the command's cursor becomes that resource cursor; answers whether
  // the command now has a cursor.
  bool LoadCursorResource(std::uint16_t resourceId);
};
