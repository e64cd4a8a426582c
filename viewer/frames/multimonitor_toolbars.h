// The main toolbar with a copy on every further monitor the main frame spans, the
// toolbar-resource thread, rebuilding from the button-set configuration and repositioning.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/framework/frame.h"
#include "viewer/frames/zor_toolbar.h"

// What the per-monitor manager needs of the frame's toolbar manager (the visual-style
// module's): defined toolbars by id, created on a side, copies with the next free id.
class IFrameToolBarManager {
 public:
  virtual ~IFrameToolBarManager() = default;
  // Defines a toolbar once per id.
  virtual void CreateToolBar(unsigned int id, const std::wstring& name, int buttonSet,
                             const std::vector<unsigned int>& buttons, DWORD style, int side) = 0;
  // Creates every defined toolbar (on its own side for -1) and docks it.
  virtual void CreateToolBars(int side) = 0;
  // A toolbar with the next free id, docking enabled on every side; null on failure.
  virtual CZorToolBar* CreateToolBarCopy(const std::wstring& name, int index) = 0;
  virtual CZorToolBar* FindToolBar(unsigned int id) = 0;
  // The toolbars of the base map.
  virtual std::vector<CZorToolBar*> GetToolBars() = 0;
  // Destroys every toolbar window of the base map and empties it.
  virtual void DestroyToolBars() = 0;
  virtual void SetButtonTable(const SToolBarButtonEntry* table) = 0;
};
// The frame's toolbar manager is made by the function the owning module registers.
using FrameToolBarManagerFactory = IFrameToolBarManager* (*)(plat::ui::FrameWnd* frame);
void SetFrameToolBarManagerFactory(FrameToolBarManagerFactory factory);

// The toolbar resources by button-set kind, loaded into the shared toolbar images.
class IToolBarResources {
 public:
  virtual ~IToolBarResources() = default;
  virtual unsigned int GetToolBarResourceId(int kind, plat::ui::Size mainMonitor) = 0;
  virtual bool LoadToolBarImages(unsigned int toolbarId, unsigned int bitmapId) = 0;
};
void SetToolBarResources(IToolBarResources* resources);

// The main toolbar's button table (18 entries and the closing entry of kind 0).
const SToolBarButtonEntry* MainToolBarButtonTable();

class CMultiMonitorToolBarManager : public IZorToolBarManager {
 public:
  static constexpr unsigned int kMainToolBarId = 59396;
  explicit CMultiMonitorToolBarManager(plat::ui::FrameWnd* owner);
  ~CMultiMonitorToolBarManager() override;
  CMultiMonitorToolBarManager(const CMultiMonitorToolBarManager&) = delete;
  CMultiMonitorToolBarManager& operator=(const CMultiMonitorToolBarManager&) = delete;

  // The toolbar-resource thread, once per process; the wait for it (bounded).
  static void StartToolBarResourceThread();
  static int LoadToolBarResourceThread(void*);
  static bool ToolBarResourcesLoaded();
  // Creates the main toolbar and the defined toolbars; -1 without the button-set
  // configuration or the frame's toolbar manager.
  int WaitForToolBarResources();

  void RebuildToolBars();
  void RepositionToolBars();
  void RecalcToolBars(bool reposition);
  void HideToolBars();
  void ShowToolBars();
  void DestroyCopies();
  bool DockToolBarAt(CZorToolBar* toolbar, plat::ui::Point point);
  void EnableMoreButtons(CZorToolBar* toolbar);
  int InsertCommandButton(int index, unsigned int commandId, bool separator, bool noRelayout);
  void RemoveButtonAt(int index, bool noRelayout);
  bool HasCommand(unsigned int commandId) const;
  bool HasDeleteAllCommand() const { return HasCommand(32782); }
  // The tool modes (0 none, 1 measurement, 2 annotation) and the optional button sets.
  void SetToolMode(int mode, bool reposition);
  int GetToolMode() const { return m_nToolMode; }
  int GetLastMode() const { return m_nLastMode; }
  void ShowButtonSet(int kind, bool reposition);
  void HideButtonSet(int kind, bool reposition);
  const std::vector<int>& GetExtraSets() const { return m_extraSets; }
  void ApplyButtonSet(CZorToolBar* toolbar, int kind, bool add);
  void ShowCommandButton(unsigned int commandId, bool show, bool activate, int index, bool relayout,
                         bool reposition);
  void ShowFusionButton(bool show, bool relayout);
  void ShowExtraCommandButton(bool show, bool relayout);
  bool IsCommandChecked(unsigned int commandId) const;
  void DestroyToolBars();
  void RefreshToolBarConfig();
  static constexpr unsigned int kMode1Command = 32773;  // Point to Point
  static constexpr unsigned int kMode2Command = 32875;  // Arrow label
  plat::ui::Point GetNearestButtonCentre(unsigned int commandId, int x, int y) const;

  CZorToolBar* GetMainToolBar() const;
  const std::vector<CZorToolBar*>& GetCopies() const { return m_copies; }
  int RepositionCount() const { return m_nRepositionCount; }

  // IZorToolBarManager
  const SToolBarButtonEntry* FindButtonEntry(unsigned int commandId) const override;
  bool IsPerMonitorManager() const override { return true; }
  bool IsRepositionLocked() const override { return m_nLockCount.load() != 0; }

 private:
  friend class CMultiMonitorToolbarManagerLock;
  std::vector<CZorToolBar*> AllToolBars() const;

  plat::ui::FrameWnd* m_pOwner;
  std::unique_ptr<IFrameToolBarManager> m_pBase;
  std::vector<CZorToolBar*> m_copies;
  std::atomic<int> m_nLockCount{0};
  std::atomic<int> m_nRebuildGuard{0};
  bool m_bRepositionPending = false;
  int m_nRepositionCount = 0;
  int m_nLastSide = -1;
  int m_nToolMode = 0;
  int m_nLastMode = 0;
  std::vector<int> m_extraSets;
};

// Suspends the manager's repositioning; the last lock carries out a pending one.
class CMultiMonitorToolbarManagerLock {
 public:
  explicit CMultiMonitorToolbarManagerLock(CMultiMonitorToolBarManager* manager);
  ~CMultiMonitorToolbarManagerLock();
  CMultiMonitorToolbarManagerLock(const CMultiMonitorToolbarManagerLock&) = delete;
  CMultiMonitorToolbarManagerLock& operator=(const CMultiMonitorToolbarManagerLock&) = delete;

 private:
  CMultiMonitorToolBarManager* m_pManager;
};
