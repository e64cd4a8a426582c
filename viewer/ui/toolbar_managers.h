// The two toolbar manager bases: `CCustomToolbarManager` owns one named toolbar and repeats it
// on every further monitor the frame covers; `CZorToolBarManager` keeps toolbar descriptions,
// creates and docks them in one pass and finds them by id. `LoadToolBarImages` prepares a
// toolbar strip as 24-pixel buttons recoloured over the scheme's bar colour.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/ui/framework/bars.h"
#include "platform/ui/framework/frame.h"

// What the managers ask of the multi-monitor support (the monitor model of the frames, which
// registers itself); the default is the window system's monitors in enumeration order, every
// dock row open.
class IToolbarMonitorSupport {
 public:
  virtual ~IToolbarMonitorSupport() = default;
  virtual int GetMonitorCount();
  virtual plat::ui::Rect GetMonitorRect(int index);
  // The monitors the window covers, in monitor order.
  virtual std::vector<int> GetMonitorsCoveredBy(plat::ui::Hwnd window);
  // -1 when no monitor holds the point.
  virtual int GetMonitorFromPoint(plat::ui::Point point);
  // Whether a toolbar whose top is at `top` may dock on the monitor's dock bar.
  virtual bool CanDockOnMonitor(int monitor, plat::ui::win::UINT dockBarId, int top);
  // The toolbar's monitor (the toolbar class's own record).
  virtual void AssignMonitor(plat::ui::ToolBar* toolbar, int monitor);
  virtual int GetAssignedMonitor(plat::ui::ToolBar* toolbar);
};

void SetToolbarMonitorSupport(IToolbarMonitorSupport* support);
IToolbarMonitorSupport* GetToolbarMonitorSupport();

class CCustomToolbarManager {
 public:
  CCustomToolbarManager(plat::ui::FrameWnd* frame, const std::wstring& name);
  virtual ~CCustomToolbarManager();
  CCustomToolbarManager(const CCustomToolbarManager&) = delete;
  CCustomToolbarManager& operator=(const CCustomToolbarManager&) = delete;

  void SetCreateParams(DWORD toolbarStyle, DWORD controlStyle, int firstControlId, bool keepSize,
                       plat::ui::win::UINT dockBarId);
  void SetToolBarClass(const plat::ui::RuntimeClass* cls) { m_pToolBarClass = cls; }
  void SetReservedWidth(int width) { m_nReservedWidth = width; }

  virtual void Create();
  virtual void Layout();
  virtual void ShowAll();
  void HideAll();
  virtual plat::ui::ToolBar* CreateToolBar(const std::wstring& name, int monitor);
  void UpdateState(bool layout);
  void InvalidateCommand(plat::ui::win::UINT commandId);
  const std::wstring& GetName() const { return m_strName; }
  plat::ui::ToolBar* GetMainToolBar() const { return m_pMainToolBar; }
  const std::vector<plat::ui::ToolBar*>& GetCopies() const { return m_copies; }
  // The rectangle (screen) each toolbar was last docked at.
  plat::ui::Rect GetDockedRect(plat::ui::ToolBar* toolbar) const;

  // Resets the process-wide id counter (the next creation starts from its first control id).
  static void ResetIdCounter();

 protected:
  // The toolbar resource that loads a new toolbar's buttons.
  virtual plat::ui::win::UINT GetToolBarInfo() = 0;
  virtual int GetStateKey() { return 0; }
  virtual bool IsHiddenInState(int) { return false; }
  virtual bool CanCreateNow() { return true; }

 private:
  void Dock(plat::ui::ToolBar* toolbar, const plat::ui::Rect& screenRect);
  int ClientTop() const;

  std::vector<plat::ui::ToolBar*> m_copies;
  plat::ui::ToolBar* m_pMainToolBar = nullptr;
  const plat::ui::RuntimeClass* m_pToolBarClass;
  int m_nLastState = -1;
  DWORD m_dwToolbarStyle = 0x50008214;
  DWORD m_dwControlStyle = 0x800;
  int m_nFirstControlId = 0xE900 + 0x100;
  plat::ui::win::UINT m_nDockBarId = 0xE81B;
  bool m_bKeepSize = true;
  int m_nReservedWidth = 0;
  plat::ui::FrameWnd* m_pFrame;
  std::wstring m_strName;
  std::map<plat::ui::ToolBar*, plat::ui::Rect> m_docked;
};

struct SToolBarDescription {
  plat::ui::win::UINT id = 0;
  std::wstring name;
  plat::ui::win::UINT loadValue1 = 0;  // the toolbar resource
  plat::ui::win::UINT loadValue2 = 0;
  DWORD alignment = 0;                 // EnableDocking
  plat::ui::win::UINT dockBarId = 0xE81B;
  plat::ui::win::UINT dockBeside = 0;  // the toolbar to dock beside; 0 for none
  int further1 = 0;
  int further2 = 0;
};

struct SMenuButtonEntry {
  int key = 0;  // 0 ends the table
  const plat::ui::ToolBarButton* button = nullptr;
};

class CZorToolBarManager : public plat::ui::Object {
  UI_DECLARE_DYNCREATE(CZorToolBarManager)
 public:
  CZorToolBarManager();
  CZorToolBarManager(plat::ui::FrameWnd* frame, plat::ui::Hwnd owner);
  ~CZorToolBarManager() override;

  virtual bool AddToolBar(const SToolBarDescription& description);
  // Creates every description in id order and docks it; dockBarId -1: each on its own bar.
  virtual bool CreateAll(int dockBarId);
  virtual plat::ui::ToolBar* CreateToolBar(const std::wstring& name, int monitor);
  virtual plat::ui::ToolBar* CreateToolBarWindow(const std::wstring& name, plat::ui::win::UINT id,
                                                 int monitor);
  plat::ui::ToolBar* FindToolBar(plat::ui::win::UINT id) const;
  const SMenuButtonEntry* FindMenuButtonEntry(const plat::ui::ToolBarButton* button) const;
  void SetMenuButtonTable(const SMenuButtonEntry* table) { m_pMenuButtons = table; }
  void SetToolBarClass(const plat::ui::RuntimeClass* cls) { m_pToolBarClass = cls; }
  plat::ui::Rect GetDockedRect(plat::ui::win::UINT id) const;

 private:
  plat::ui::FrameWnd* m_pFrame = nullptr;
  plat::ui::Hwnd m_hOwner = nullptr;
  const plat::ui::RuntimeClass* m_pToolBarClass;
  const SMenuButtonEntry* m_pMenuButtons = nullptr;
  std::map<plat::ui::win::UINT, SToolBarDescription> m_descriptions;
  std::map<plat::ui::win::UINT, plat::ui::ToolBar*> m_created;
  std::map<plat::ui::win::UINT, plat::ui::Rect> m_docked;
  int m_nValue1 = 16;
  int m_nValue2 = 16;
};

// The toolbar strip of the bitmap id (button size from its toolbar resource) scaled to 24 x 24
// buttons when its buttons are not 24 wide, drawn over the scheme's bar colour with its pixel
// (0, 0) transparent, added to the images. False without the toolbar resource or the bitmap.
bool LoadToolBarImages(plat::ui::ToolBarImages* images, plat::ui::win::UINT bitmapId);
