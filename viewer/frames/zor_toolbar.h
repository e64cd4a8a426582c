// The viewer's toolbar: an initialisation thread that prepares the shared toolbar images, a
// paint lock and memory-DC painting, a monitor index with the monitor and height clamps,
// menu-button substitution from the current toolbar manager's button table, button-change
// notifications; the gap button; the custom toolbars' base.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "viewer/core/trans_bars.h"
#include "viewer/foundation/worker_thread.h"

class CZorToolBar;

// An entry of a toolbar manager's button table: a kind (2 and 3 menu button, 4 colour menu
// button, 6 dynamic menu button, 7 menu button without a command of its own; 0 ends the
// table), the command id, then the further values as stored.
struct SToolBarButtonEntry {
  int kind = 0;
  unsigned int commandId = 0;
  std::intptr_t value3 = 0;  // the text value (a colour button's style; 8, 136: menus)
  std::intptr_t value4 = 0;  // a command or, for kind 4, the text
  std::intptr_t value5 = 0;  // the menu value
  int reserved[3] = {0, 0, 0};
};

// The current toolbar manager as the toolbars see it.
class IZorToolBarManager {
 public:
  virtual ~IZorToolBarManager() = default;
  // The entry of the button table for the command, or null.
  virtual const SToolBarButtonEntry* FindButtonEntry(unsigned int commandId) const = 0;
  // The per-monitor toolbar manager answers whether its repositioning is locked.
  virtual bool IsPerMonitorManager() const { return false; }
  virtual bool IsRepositionLocked() const { return false; }
};

// Makes the replacement buttons of the menu-button substitution (the viewer's menu, colour
// and dynamic menu buttons); registered by the module that owns those buttons. Without one the
// button itself is inserted.
class IToolBarButtonFactory {
 public:
  virtual ~IToolBarButtonFactory() = default;
  // A new, caller-owned button of the entry's kind for the command, or null.
  virtual plat::ui::ToolBarButton* CreateButton(const SToolBarButtonEntry& entry,
                                                unsigned int commandId, int image,
                                                const std::wstring& text,
                                                void* popupMenuCreator) = 0;
};
void SetToolBarButtonFactory(IToolBarButtonFactory* factory);

// Notified after every change of a toolbar's button list.
class IDesignClient {
 public:
  virtual ~IDesignClient() = default;
};
class IDesignObserver {
 public:
  virtual ~IDesignObserver() = default;
  virtual void OnDesignClientChanged(IDesignClient* client, plat::ui::win::BOOL changed) = 0;
};

class CZorToolBar : public CTransToolBar, public IDesignClient {
  UI_DECLARE_DYNCREATE(CZorToolBar)
  UI_DECLARE_MESSAGE_MAP()
 public:
  explicit CZorToolBar(plat::ui::win::BOOL noInitThread = plat::ui::win::FALSE);
  ~CZorToolBar() override;

  virtual void OnButtonsChanged(plat::ui::win::BOOL changed);
  virtual void CopyButtonsFrom(plat::ui::ToolBar* source);
  virtual void SetDesignObserver(IDesignObserver* observer) { m_pDesignObserver = observer; }
  virtual int GetButtonsExtent();
  virtual plat::ui::ToolBarButton* CreateMenuButton(unsigned int commandId,
                                                    plat::ui::Window* commandWindow);
  virtual void InvalidateToolBar();

  static void SetCurrentToolBarManager(IZorToolBarManager* manager);
  static IZorToolBarManager* GetCurrentToolBarManager();
  void SetMonitorIndex(int index);
  int GetMonitorIndex() const { return m_nMonitorIndex; }
  // Fills the band of the dock bar behind the toolbar with a gradient (docked toolbars only).
  void FillDockSiteGradient(plat::ui::win::COLORREF first, plat::ui::win::COLORREF second,
                            int startFlatPercentage);
  static plat::ui::win::BOOL PreloadToolBarImages(unsigned int toolbarId, unsigned int hot = 0,
                                                  unsigned int cold = 0, unsigned int menu = 0,
                                                  unsigned int disabled = 0,
                                                  unsigned int menuDisabled = 0);

  // Button list changes (each notifies the observer).
  plat::ui::win::BOOL SetButtons(const plat::ui::win::UINT* ids, int count);
  int InsertButton(plat::ui::ToolBarButton* button, int index);
  int InsertButton(const plat::ui::ToolBarButton& button, int index = -1);
  int InsertSeparator(int index = -1);
  plat::ui::win::BOOL RemoveButton(int index);
  void RemoveAllButtons();

  void AdjustLayout() override;
  void DoPaint(plat::ui::Dc* dc) override;
  plat::ui::Size CalcFixedLayout(plat::ui::win::BOOL stretch, plat::ui::win::BOOL horz) override;
  void PostNcDestroy() override;
  virtual void OnBeforeFloat() { m_bFloating = true; }
  virtual void OnAfterFloat() { m_bFloating = false; }

  // The shared images' preparation (the initialisation thread's work), which painting waits
  // for; tests replace it to slow it down.
  static void SetImagePreparation(std::function<void()> prepare);
  static int InitThread(void* toolbar);

  int m_nMonitorIndex = -1;
  bool m_bFloating = false;
  IDesignObserver* m_pDesignObserver = nullptr;
  bool m_bAutoDelete = false;
  std::atomic<int> m_nPaintLockCount{0};
  bool m_bRepaintPending = false;
  bool m_bLayoutSuspended = false;
  std::unique_ptr<CThreadManager> m_pInitThreadManager;

 protected:
  void OnWindowPosChanging(plat::ui::win::WINDOWPOS* pos);
  void OnDestroyToolBar();
  friend class CZorToolBarPaintLock;
};

// Defers a toolbar's repainting while it lives; the last lock ends with one invalidation
// when a paint arrived meanwhile.
class CZorToolBarPaintLock {
 public:
  explicit CZorToolBarPaintLock(CZorToolBar* toolbar);
  ~CZorToolBarPaintLock();
  CZorToolBarPaintLock(const CZorToolBarPaintLock&) = delete;
  CZorToolBarPaintLock& operator=(const CZorToolBarPaintLock&) = delete;

 private:
  CZorToolBar* m_pToolBar;
};

// An empty, fixed-width spacer button.
class CZorToolBarGapButton : public plat::ui::ToolBarButton {
  UI_DECLARE_DYNCREATE(CZorToolBarGapButton)
 public:
  void SetGap(int value, int width) {
    m_nData = value;
    m_nGapWidth = width;
  }
  void CopyFrom(const plat::ui::ToolBarButton& src) override;
  plat::ui::Size OnCalculateSize(plat::ui::Dc* dc, const plat::ui::Size& sizeDefault,
                                 plat::ui::win::BOOL horz) override;
  void OnDraw(plat::ui::Dc*, const plat::ui::Rect&, plat::ui::ToolBarImages*, plat::ui::win::BOOL,
              plat::ui::win::BOOL, plat::ui::win::BOOL) override {}
  int m_nGapWidth = 0;
  int m_nData = 0;
};

// The custom toolbar managers' toolbar: a monitor index, a layout-suspended flag, memory-DC
// painting and the monitor clamp.
class CCustomToolBar : public CTransToolBar {
  UI_DECLARE_DYNCREATE(CCustomToolBar)
  UI_DECLARE_MESSAGE_MAP()
 public:
  ~CCustomToolBar() override;
  void SetMonitorIndex(int index);
  int GetMonitorIndex() const { return m_nMonitorIndex; }
  void AdjustLayout() override;
  void DoPaint(plat::ui::Dc* dc) override;
  int m_nMonitorIndex = -1;
  bool m_bLayoutSuspended = false;

 protected:
  void OnWindowPosChanging(plat::ui::win::WINDOWPOS* pos);
  void OnDestroyToolBar();
};

// The clamp of a toolbar in the top or bottom dock bar: its new x is not left of its
// monitor's left edge.
void ClampToolBarToMonitor(plat::ui::BasePane* toolbar, int monitorIndex,
                           plat::ui::win::WINDOWPOS* pos);
