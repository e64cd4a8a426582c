/*
 * Notes which tool was active when the cross-reference tool starts, and restarts that tool when it
 * ends.
 */
#include "viewer/printeditor/pp_cross_ref_command.h"

namespace {

constexpr std::uint32_t kPageScroll = 32790;
constexpr std::uint32_t kTools[] = {32790, 32776, 32794, 33013, 32899, 32932, 33381};

CCommand* FindCommand(CCommandList* list, std::uint32_t id) {
  if (!list) return nullptr;
  for (CCommand* c : *list)
    if (c && c->GetCommandID() == id) return c;
  return nullptr;
}

}  // namespace

void CPpCrossRefCommand::ThreadProc() {
  m_remembered = kPageScroll;
  // The array order decides when several tools are active.
  for (std::uint32_t id : kTools) {
    CCommand* tool = FindCommand(m_list, id);
    if (tool && tool != this && tool->IsActive()) {
      m_remembered = id;
      break;
    }
  }
  CRadioCommandID::ThreadProc();
}

void CPpCrossRefCommand::RestoreCursor() {
  CRadioCommandID::RestoreCursor();
  if (m_remembered == 0) return;
  const std::uint32_t id = m_remembered;
  // Cleared before the restart, so a nested or second call finds 0 and starts nothing.
  m_remembered = 0;
  if (CCommand* tool = FindCommand(m_list, id)) tool->ThreadProc();
}
