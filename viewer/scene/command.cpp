/*
 * Implements commands that switch each other off, their saved states and a process-wide registry
 * by id. Activating a command through ThreadProc first calls RestoreCursor on the others in its
 * list, then shows its own cursor. The registry holds a reference to each command, while the
 * exclusion lists hold plain pointers that commands enter in the constructor and leave in
 * Unregister or the destructor. Snapshots are maps of plain copies, kept under a running number
 * until they are restored.
 */
#include "viewer/scene/command.h"

#include <algorithm>
#include <map>
#include <memory>

#include "platform/ui/resources.h"
#include "viewer/scene/interactor.h"
#include "viewer/scene/radio_command.h"

using namespace plat::ui::win;

namespace {
using CommandMap = std::map<std::uint32_t, cfc::ref<CCommand>>;
// Built on first use, so a registration made during static initialisation already finds the map.
CommandMap& Registry() {
  static CommandMap registry;
  return registry;
}
std::map<std::uint32_t, std::unique_ptr<CommandMap>>& Snapshots() {
  static std::map<std::uint32_t, std::unique_ptr<CommandMap>> snapshots;
  return snapshots;
}
std::uint32_t g_nextSnapshot = 16;

void RemoveFirst(CCommandList* list, CCommand* command) {
  if (!list) return;
  auto it = std::find(list->begin(), list->end(), command);
  if (it != list->end()) list->erase(it);
}
}  // namespace

CCommand::CCommand(CCommandList* list) : m_cursor(GetArrowCursor()), m_list(list) {
  if (list) {
    list->push_back(this);
    m_listed = true;
  }
}

CCommand::~CCommand() {
  // The destructor reaches into the list, so a list must outlive its commands or be emptied with
  // UnregisterAll first.
  if (m_listed) RemoveFirst(m_list, this);
}

void CCommand::ThreadProc() {
  if (m_list) {
    bool skippedSelf = false;
    // Iterates over a copy because RestoreCursor is virtual, and an override that changes the list
    // would invalidate the iterators.
    const CCommandList others = *m_list;
    for (CCommand* other : others) {
      if (other == this && !skippedSelf) {
        skippedSelf = true;
        continue;
      }
      other->RestoreCursor();
    }
  }
  // Must follow the loop: the others set the arrow as they end, which would replace this cursor.
  SetViewCursor(m_cursor);
  m_active = 1;
}

void CCommand::RestoreCursor() {
  // A command without a cursor leaves the one now shown alone.
  if (m_cursor) SetViewCursor(GetArrowCursor());
  m_active = 0;
}

void CCommand::Unregister() {
  if (m_listed) RemoveFirst(m_list, this);
  // Without its list the command still works, but activating it no longer ends the others.
  m_list = nullptr;
  m_listed = false;
}

void CCommand::CopyState(const CCommand& other) {
  if (&other == this) return;
  m_cursor = other.m_cursor;
  m_active = other.m_active;
  m_disabled = other.m_disabled;
  m_list = other.m_list;
}

CCommandID::CCommandID(std::uint32_t id, CCommandList* list) : CCommand(list), m_id(id) {}

BOOL CCommandID::OnCmdMsg(UINT nID, int nCode, void* pExtra,
                          plat::ui::CmdHandlerInfo* pHandlerInfo) {
  if (nID == m_id) {
    if (nCode == static_cast<int>(CN_UPDATE_COMMAND_UI) && pExtra && !pHandlerInfo) {
      auto* ui = static_cast<plat::ui::CmdUI*>(pExtra);
      // Goes through the virtual getters, so a derived command can compute its check mark and
      // enabling.
      ui->SetCheck(IsActive() ? 1 : 0);
      ui->Enable(IsDisabled() ? FALSE : TRUE);
      return TRUE;
    }
    if (nCode == static_cast<int>(CN_COMMAND) && !pExtra) {
      // A query for a handler is answered without running the command.
      if (pHandlerInfo) {
        pHandlerInfo->pTarget = this;
        return TRUE;
      }
      // The same command toggles: sent to an active one, it switches that one off.
      if (IsActive())
        RestoreCursor();
      else
        ThreadProc();
      return TRUE;
    }
  }
  return plat::ui::CmdTarget::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

CRadioCommandID::CRadioCommandID(std::uint32_t id, CCommandList* list, std::uint16_t cursorId)
    : CCommandID(id, list) {
  LoadCursorResource(cursorId);
}

bool CRadioCommandID::LoadCursorResource(std::uint16_t resourceId) {
  // Resource cursors are shared: the process-wide cache holds them.
  if (resourceId != 0) m_cursor = LoadCachedCursor(resourceId);
  // Id 0 loads nothing and keeps the cursor set earlier, so the result tells whether there is a
  // cursor, not whether one was loaded.
  return m_cursor != nullptr;
}

// CCmdState

void CCmdState::Capture(CCommand* command) {
  // Only a plain pointer is kept, so the command must still exist when Restore is called.
  m_command = command;
  if (command) {
    m_active = command->IsActive() ? 1 : 0;
    m_disabled = command->IsDisabled() ? 1 : 0;
  }
}

void CCmdState::Restore() {
  if (!m_command) return;
  m_command->SetDisabled(m_disabled != 0);
  // Replaying through ThreadProc also ends the other commands of the list, so when several states
  // of one list are restored, the last active one wins.
  if (m_active)
    m_command->ThreadProc();
  else
    m_command->RestoreCursor();
}

void CCmdState::CaptureAndSetActive(CCommand* command, bool active) {
  Capture(command);
  if (!command) return;
  if (active)
    command->ThreadProc();
  else
    command->RestoreCursor();
}

void CCmdState::CaptureAndSetDisabled(CCommand* command, bool disabled) {
  Capture(command);
  if (command) command->SetDisabled(disabled);
}

void CCmdState::CaptureAndSet(CCommand* command, bool active, bool disabled) {
  // This captures both state bytes before either changes; capturing again afterwards would save
  // the new state instead of the old.
  CaptureAndSetActive(command, active);
  if (command) command->SetDisabled(disabled);
}

void UnregisterAll(CCommandList& list) {
  CCommandList taken;
  // The loop runs over the swapped-out pointers, since each Unregister may erase from the list.
  taken.swap(list);
  for (CCommand* command : taken) {
    // The command's own removal finds nothing in the emptied list.
    command->Unregister();
  }
  // Swapping with a temporary also gives back the list's storage, which clear() need not do.
  CCommandList().swap(list);
}

// Registry

void RegisterGlobalCommand(std::uint32_t id, CCommand* command) {
  if (!command) return;
  auto& registry = Registry();
  // The first command under an id stays. A refused one may be destroyed before the return, so the
  // caller must not go on using its pointer.
  if (registry.count(id)) {
    // The creator's first reference goes with the refused command.
    cfc::ref<CCommand> refused(command);
    return;
  }
  registry[id] = command;
}

CCommand* FindGlobalCommand(std::uint32_t id) {
  auto& registry = Registry();
  auto it = registry.find(id);
  // The pointer carries no reference of its own; a caller that keeps it past an unregistering
  // needs to take one.
  return it == registry.end() ? nullptr : it->second.get();
}

bool IsGlobalCommandActive(std::uint32_t id) {
  CCommand* command = FindGlobalCommand(id);
  return command && command->IsActive();
}

bool ActivateGlobalCommand(std::uint32_t id) {
  CCommand* command = FindGlobalCommand(id);
  // The disabled state is not consulted here.
  if (command) command->ThreadProc();
  return command != nullptr;
}

bool DeactivateGlobalCommand(std::uint32_t id) {
  CCommand* command = FindGlobalCommand(id);
  if (command) command->RestoreCursor();
  return command != nullptr;
}

bool RouteToGlobalCommands(std::uint32_t id, int code, void* extra,
                           plat::ui::CmdHandlerInfo* handlerInfo) {
  std::vector<cfc::ref<CCommand>> commands;
  // The copied references keep each command alive and the loop valid even if a handler registers
  // or unregisters commands.
  for (auto& [key, command] : Registry()) commands.push_back(command);
  bool any = false;
  for (auto& command : commands)
    if (command->OnCmdMsg(id, code, extra, handlerInfo)) any = true;
  return any;
}

bool UnregisterGlobalCommand(std::uint32_t id) {
  return Registry().erase(id) != 0;
}

std::uint32_t SaveCommandStates() {
  auto snapshot = std::make_unique<CommandMap>();
  for (auto& [id, command] : Registry()) {
    // Made without a list, so the copy neither joins the exclusion list nor removes anything from
    // it when destroyed.
    cfc::ref<CCommand> copy(new CCommand(nullptr));
    copy->CopyState(*command);
    (*snapshot)[id] = copy;
  }
  const std::uint32_t snapshotId = g_nextSnapshot++;
  Snapshots()[snapshotId] = std::move(snapshot);
  return snapshotId;
}

void RestoreCommandStates(std::uint32_t snapshotId) {
  auto& snapshots = Snapshots();
  auto it = snapshots.find(snapshotId);
  if (it == snapshots.end()) return;
  // Taken out before use, so a snapshot can be restored once; a second call with its number does
  // nothing.
  std::unique_ptr<CommandMap> snapshot = std::move(it->second);
  snapshots.erase(it);
  auto& registry = Registry();
  for (auto& [id, copy] : *snapshot) {
    auto reg = registry.find(id);
    // Copies the state without running ThreadProc or RestoreCursor, so the cursor on screen is not
    // changed here. Commands registered since the snapshot keep their state, and ids no longer
    // registered are passed over.
    if (reg != registry.end()) reg->second->CopyState(*copy);
  }
}
