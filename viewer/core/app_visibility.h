// The application's common show state with its application-state listeners, the listener
// mix-in of the viewer's windows, and the process-wide registry of open modal pop-ups.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/types.h"

// What the state manager reports to its listeners: the new stage and visible flag; only the
// visible flag is read here.
struct SWindowStateRecord {
  int stage = 7;
  std::uint8_t visible = 1;
};

// The state manager's listener interface: told each new state, answers 0 to accept it.
class IStateChangeListener {
 public:
  virtual int OnWindowStateChanged(const SWindowStateRecord& record) = 0;
  virtual void OnWindowStateOther() = 0;

 protected:
  ~IStateChangeListener() = default;
};

// Show commands: 0 hide, 5 show, 8 show without activating.
class CAppStateListener {
 public:
  virtual int OnAppStateChanging(int showCmd) = 0;
  virtual int OnAppStateChanged(int showCmd) = 0;

 protected:
  ~CAppStateListener() = default;
};

void RegisterAppStateListener(CAppStateListener* listener);
void UnregisterAppStateListener(CAppStateListener* listener);

class CAppVisibility : public IStateChangeListener {
 public:
  // The show command message: wParam is the show command.
  static constexpr unsigned int WM_APP_SHOW_CMD = 1374;

  // The instance, created when create is true and none exists; may be null otherwise.
  static CAppVisibility* GetInstance(bool create);
  static void ReleaseInstance();

  // Hidden (0) when the record's visible flag is clear, else 8 with no-activate set, else 5.
  int OnWindowStateChanged(const SWindowStateRecord& record) override;
  void OnWindowStateOther() override {}

  virtual ~CAppVisibility();
  virtual int GetShowCmd();
  // Stores the command and tells the listeners: the changing pass, then, unless a listener
  // answered non-zero, the changed pass. Returns the first non-zero answer or 0; 0 at once
  // when the command does not change.
  virtual int SetShowCmd(int showCmd);
  virtual void SetNoActivate(bool noActivate);

 private:
  CAppVisibility() = default;
  bool m_noActivate = false;
  int m_showCmd = 5;
};

// True while the application's show command is 0.
bool IsApplicationHidden();

// The application-state listener carried by the viewer's frames, views, dialogs and boxes.
// It sees its window through a pointer to the owner's handle member.
class CZorAppWnd : public CAppStateListener {
 public:
  explicit CZorAppWnd(plat::ui::Hwnd* handleMember);
  virtual ~CZorAppWnd();
  CZorAppWnd(const CZorAppWnd&) = delete;
  CZorAppWnd& operator=(const CZorAppWnd&) = delete;

  // Posts WM_APP_SHOW_CMD to the window and dispatches what is pending for it; returns 0.
  int OnAppStateChanging(int showCmd) override;
  int OnAppStateChanged(int showCmd) override;
  // The show/hide step run by the windows' handlers of WM_APP_SHOW_CMD.
  void ApplyAppShowCmd(int showCmd);
  bool IsHiddenByApp() const { return m_hiddenByApp; }

 protected:
  plat::ui::Hwnd* m_phWnd;
  bool m_hiddenByApp = false;
};

// A dialog, message box or common dialog that the application can find and close.
class CModalPopUp {
 public:
  explicit CModalPopUp(plat::ui::Hwnd* handleMember) : m_phWnd(handleMember) {}
  virtual ~CModalPopUp() = default;

  virtual bool CanClose() { return true; }
  // The window's text, or empty when the window does not exist.
  virtual void GetTitle(std::wstring* title);
  // Sends the window a close request; false when the window does not exist.
  virtual bool Close();
  virtual bool IsOpen();

  plat::ui::Hwnd* m_phWnd;
  std::uint32_t m_registeredAt = 0;  // tick count of the registration
};

// Registration slot: holds the pop-up while it is registered.
using ModalPopUpSlot = CModalPopUp*;

bool RegisterModalPopUp(ModalPopUpSlot* slot, CModalPopUp* popUp);
void UnregisterModalPopUp(ModalPopUpSlot* slot);
// Closes the registered pop-ups newest first: 0 time-out, 1 a pop-up refused, 2 all closed,
// 3 busy (another close-all runs, or a pop-up is still being created).
int CloseAllModalPopUps(std::uint32_t timeoutMs);
bool AnyModalPopUpRefusesClose();
void SetHonourPopUpRefusals(bool honour);
// Sends WM_CLOSE, bounded so that a window whose thread waits for the registry cannot block.
bool SendCloseRequest(plat::ui::Hwnd hwnd);
