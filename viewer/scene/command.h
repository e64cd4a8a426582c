// User commands: the object behind a menu entry, toolbar button or key that selects a tool or
// mode. Commands of one list exclude each other; an active command shows its cursor in the
// image windows. Commands are registered per view (in its input manager) or process-wide in
// the registry below, whose states can be saved and restored as numbered snapshots.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/wnd.h"
#include "viewer/scene/sharable.h"

class CCommand;

// Commands that exclude each other; the list does not own them.
using CCommandList = std::vector<CCommand*>;

class CCommand : public plat::ui::CmdTarget, public refcountable<CCommand> {
 public:
  explicit CCommand(CCommandList* list = nullptr);
  ~CCommand() override;

  virtual bool IsActive() { return m_active != 0; }
  // Makes this command the active one of its list and shows its cursor.
  virtual void ThreadProc();
  // Ends the active state; a command with a cursor shows the arrow again.
  virtual void RestoreCursor();
  virtual bool IsDisabled() { return m_disabled != 0; }
  virtual void SetDisabled(bool disabled) { m_disabled = disabled ? 1 : 0; }
  virtual std::uint32_t GetCommandID() { return 0; }
  virtual void Unregister();

  // Copies cursor, state bytes and list of another command (not its id or count).
  void CopyState(const CCommand& other);
  plat::ui::win::HCURSOR GetCursor() const { return m_cursor; }
  void SetCursor(plat::ui::win::HCURSOR cursor) { m_cursor = cursor; }
  CCommandList* GetList() const { return m_list; }

 protected:
  // The cursors are shared resource cursors: a command never frees one.
  plat::ui::win::HCURSOR m_cursor;
  CCommandList* m_list = nullptr;
  std::uint8_t m_active = 0;
  std::uint8_t m_disabled = 0;

 private:
  // Whether the command put itself into a list; a copy that only carries another command's
  // list pointer never touches that list.
  bool m_listed = false;
};

class CCommandID : public CCommand {
 public:
  CCommandID(std::uint32_t id, CCommandList* list = nullptr);
  plat::ui::win::BOOL OnCmdMsg(plat::ui::win::UINT nID, int nCode, void* pExtra,
                               plat::ui::CmdHandlerInfo* pHandlerInfo) override;
  std::uint32_t GetCommandID() override { return m_id; }

 protected:
  std::uint32_t m_id;
};

class CCmdState {
 public:
  CCmdState() = default;
  CCmdState(const CCmdState& other) = default;
  CCmdState& operator=(const CCmdState& other) = default;
  virtual ~CCmdState() = default;

  virtual void Capture(CCommand* command);
  virtual void Restore();
  virtual void CaptureAndSetActive(CCommand* command, bool active);
  virtual void CaptureAndSetDisabled(CCommand* command, bool disabled);
  virtual void CaptureAndSet(CCommand* command, bool active, bool disabled);

  CCommand* GetCommand() const { return m_command; }

 private:
  CCommand* m_command = nullptr;
  std::uint8_t m_active = 0;
  std::uint8_t m_disabled = 0;
};

// Takes every command out of the list (which ends empty) and unregisters each.
void UnregisterAll(CCommandList& list);

// The process-wide command registry, used from the user-interface thread.
void RegisterGlobalCommand(std::uint32_t id, CCommand* command);
CCommand* FindGlobalCommand(std::uint32_t id);
bool IsGlobalCommandActive(std::uint32_t id);
bool ActivateGlobalCommand(std::uint32_t id);
bool DeactivateGlobalCommand(std::uint32_t id);
bool RouteToGlobalCommands(std::uint32_t id, int code, void* extra,
                           plat::ui::CmdHandlerInfo* handlerInfo);
// Removes a command from the registry (releasing the registry's reference); false when none.
bool UnregisterGlobalCommand(std::uint32_t id);
std::uint32_t SaveCommandStates();
void RestoreCommandStates(std::uint32_t snapshotId);
