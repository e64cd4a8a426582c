// The user-interface configuration: the process-wide key executor, its default assignments and
// the shortcut resources (kind 10, "Key Assignment") that replace them, and the viewer's key
// test that windows hand their key messages to.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/win.h"
#include "viewer/commands/key_executor.h"

class CControlFileModel;
class CZor2View;

class CUIConfig {
 public:
  static constexpr int kShortcutResourceType = 10;

  CUIConfig();
  ~CUIConfig();
  CUIConfig(const CUIConfig&) = delete;
  CUIConfig& operator=(const CUIConfig&) = delete;

  // Makes the process-wide configuration (once); Destroy removes it.
  static CUIConfig& Create();
  static void Destroy();

  CKeyExecutor& GetKeyExecutor() { return *m_executor; }
  // The defaults of the parts it owns: the key executor's default assignments.
  void BuildDefaults();
  // The "Key Assignment" section of a loaded shortcut file goes to the key executor; false
  // when the file has none (the bindings stay).
  bool ApplyShortcutFile(CControlFileModel& file);
  // Loads the shortcut resource of that name through the resource store (any profile) and
  // applies it; false when it cannot be loaded or holds no "Key Assignment" section.
  bool LoadShortcuts(const std::wstring& name);

 private:
  std::unique_ptr<CKeyExecutor> m_executor;
};

// The process-wide configuration, or null before Create.
CUIConfig* GetUIConfig();

// The viewer's key test: key-down, key-up and system-key-down messages go to the process-wide
// key executor (not global); true when an action ran.
bool DispatchKeyToExecutor(CZor2View* view, plat::ui::win::UINT message, plat::ui::win::WPARAM key,
                           plat::ui::win::LPARAM data);
