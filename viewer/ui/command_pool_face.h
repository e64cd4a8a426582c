// The narrow face of the user-command pool that the stored menus, the menu catalogue and the
// message stack use: command names and texts, dynamic-submenu commands, the `noedit` check,
// the main frame's window and the auto-fetch mode. The owner registers it at start-up; without
// one, tokens are plain numbers, every command is allowed and no main frame exists.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/types.h"

class IUserCommandPool {
 public:
  virtual ~IUserCommandPool() = default;
  // The command of a pool name ("SEPARATOR" is 0, "SUBMENU" -1); 0 when the name is unknown.
  virtual int FindCommandByName(const std::wstring& name) = 0;
  // The pool's name of a command; false when it has none.
  virtual bool GetCommandName(int id, std::wstring* name) = 0;
  // The display text of a command; false when the pool does not know it.
  virtual bool GetCommandText(int id, std::wstring* text) = 0;
  // A command that fills its submenu at run time.
  virtual bool IsSubMenuCommand(int id) = 0;
  // The dynamic-submenu command whose program-resource submenu has this text; 0 for none.
  virtual int FindSubMenuCommandByText(const std::wstring& text) = 0;
  // False for commands the `noedit` option denies.
  virtual bool IsCommandAllowed(int id) = 0;
};

void SetUserCommandPool(IUserCommandPool* pool);
IUserCommandPool* GetUserCommandPool();

// What the message stack asks of the application: its mode, its user preference and its main
// frame.
class IMessageStackShell {
 public:
  virtual ~IMessageStackShell() = default;
  virtual bool IsAutoFetchMode() = 0;
  // Waits up to waitMs for the user preferences; false while they are not loaded. On success
  // *showOnce is the preference "Show checkout msg once" of the section "Misc".
  virtual bool GetShowCheckoutMessageOnce(unsigned int waitMs, bool* showOnce) = 0;
  // The main frame's window; null while none exists.
  virtual plat::ui::Hwnd GetMainFrameWindow() = 0;
  // A record of a text of the kind the main frame frees after it handled the message, and
  // its release when the message could not be posted.
  virtual std::uintptr_t NewTextRecord(const std::wstring& text) = 0;
  virtual void FreeTextRecord(std::uintptr_t record) = 0;
};

void SetMessageStackShell(IMessageStackShell* shell);
IMessageStackShell* GetMessageStackShell();
