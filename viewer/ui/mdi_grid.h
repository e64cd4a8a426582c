// The MDI grid client: the MDI children of a client window placed in a fixed grid of columns x
// rows, one grid per screen, in the order of the client's list. The subclassing client window
// offers every message to `CMDIClientImpl::HandleMessage` first and passes on what it leaves.
// Outside code reaches the object through the registered message
// "Zor_CMDIClientImpl::WM_GET_SIMPLE_GRID_LAYOUT_PTR" and uses the pointer only after
// `CMDIClientImpl::IsRegisteredClientImpl` confirms it. User-interface thread only.
#pragma once

#include <vector>

#include "platform/ui/types.h"
#include "platform/ui/wnd.h"

struct SGridSize {
  int columns = 1;
  int rows = 2;
};
struct SGridCell {
  int column = -1;
  int row = -1;
};

class ISimpleGridViewLayout {
 public:
  virtual plat::ui::Hwnd GetWindowAt(int index) = 0;
  virtual plat::ui::Window* GetClientWindow() = 0;
  virtual int GetCapacity() = 0;
  virtual int GetWindowCount() = 0;
  virtual bool IsGridEnabled() = 0;
  virtual void EnableGrid(bool on, bool hideOnOff, bool defer) = 0;
  virtual bool IsGridSizeSet() = 0;
  virtual SGridSize GetGridSize() = 0;
  virtual void SetGridSize(SGridSize size) = 0;
  virtual int GetScreenCount() = 0;
  virtual int GetVisibleWindowRects(std::vector<plat::ui::Rect>& rects) = 0;
  virtual int IndexOf(plat::ui::Hwnd window) = 0;
  virtual SGridCell GetCellOfIndex(int index) = 0;
  virtual SGridCell GetCellOfWindow(plat::ui::Hwnd window) = 0;
  virtual plat::ui::Hwnd GetWindowAtCell(SGridCell cell) = 0;
  virtual void MoveWindowToIndex(plat::ui::Hwnd window, int index) = 0;
  virtual void Arrange(bool keepCardioPlay, bool hideFirst, bool activate) = 0;
  virtual ~ISimpleGridViewLayout() = default;
};

// What the grid asks of the frames, monitors and cardio commands of the modules above it. The
// defaults: the window system's monitors in enumeration order, no split frame, no single-series
// mode, every MDI child a series frame, no cardio commands.
class IGridClientServices {
 public:
  virtual ~IGridClientServices() = default;
  virtual int GetMonitorCount();
  virtual plat::ui::Rect GetMonitorRect(int index);
  // -1 when no monitor holds the window.
  virtual int GetMonitorIndexFromWindow(plat::ui::Hwnd window);
  // The main frame exists and is split into two or more panes.
  virtual bool IsMainFrameSplit() { return false; }
  // The `singleseries` command-line option.
  virtual bool IsSingleSeriesMode() { return false; }
  // An MDI child that is a framework frame; false for a plain window.
  virtual bool IsFrameWindow(plat::ui::Hwnd) { return false; }
  // A frame whose first pane is a series view.
  virtual bool IsSeriesFrame(plat::ui::Hwnd) { return true; }
  // A child frame told that grid mode is on or off.
  virtual void OnChildGridMode(plat::ui::Hwnd, bool) {}
  // Cardio: whether a cardio command plays, and its current master (to restart from).
  virtual bool IsCardioPlaying() { return false; }
  virtual void* GetCardioMaster() { return nullptr; }
  virtual void RestartCardioPlay(void*) {}
  // The window's cardio command told it is shown (place among this screen's shown cardio
  // windows) or hidden; false when the window has none.
  virtual bool SetCardioShown(plat::ui::Hwnd, bool, int) { return false; }
  // After an arrangement: hidden ones close their companions, shown ones open and lay out.
  virtual void UpdateCardioCompanion(plat::ui::Hwnd, bool) {}
};

void SetGridClientServices(IGridClientServices* services);
IGridClientServices* GetGridClientServices();

class CMDIClientImpl : public ISimpleGridViewLayout {
 public:
  explicit CMDIClientImpl(plat::ui::Window* client = nullptr);
  ~CMDIClientImpl() override;
  CMDIClientImpl(const CMDIClientImpl&) = delete;
  CMDIClientImpl& operator=(const CMDIClientImpl&) = delete;

  // Gives the client WS_CLIPSIBLINGS and WS_CLIPCHILDREN.
  void SetClientWindow(plat::ui::Window* client);
  // True when the message was handled; *result is then its result.
  bool HandleMessage(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                     plat::ui::win::LPARAM lParam, plat::ui::win::LRESULT* result);

  plat::ui::Hwnd GetWindowAt(int index) override;
  plat::ui::Window* GetClientWindow() override { return m_client; }
  int GetCapacity() override;
  int GetWindowCount() override { return static_cast<int>(m_windows.size()); }
  bool IsGridEnabled() override { return m_enabled; }
  void EnableGrid(bool on, bool hideOnOff, bool defer) override;
  bool IsGridSizeSet() override { return m_gridSizeSet; }
  SGridSize GetGridSize() override { return SGridSize{m_columns, m_rows}; }
  void SetGridSize(SGridSize size) override;
  int GetScreenCount() override;
  int GetVisibleWindowRects(std::vector<plat::ui::Rect>& rects) override;
  int IndexOf(plat::ui::Hwnd window) override;
  SGridCell GetCellOfIndex(int index) override;
  SGridCell GetCellOfWindow(plat::ui::Hwnd window) override;
  plat::ui::Hwnd GetWindowAtCell(SGridCell cell) override;
  void MoveWindowToIndex(plat::ui::Hwnd window, int index) override;
  void Arrange(bool keepCardioPlay, bool hideFirst, bool activate) override;

  // The cell of an index in an area (client coordinates).
  plat::ui::Rect GetCellRect(const plat::ui::Rect& area, int index) const;

  static void ArrangeAll();
  static bool IsRegisteredClientImpl(const void* pointer);
  static plat::ui::win::UINT GetLayoutPointerMessage();
  // The process-wide grid mode new clients start with (the main frame sets it).
  static void SetGridMode(bool on);
  static bool GetGridMode();
  static CMDIClientImpl* GetCurrentGridClient();
  // Windows moved by the arrangements of this object (for measurements).
  int GetMoveCount() const { return m_moveCount; }

 private:
  plat::ui::win::LRESULT DefaultProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                     plat::ui::win::LPARAM lParam);
  plat::ui::Hwnd ClientHwnd() const;
  plat::ui::Hwnd ActiveChild();
  plat::ui::win::LRESULT OnMdiCreate(plat::ui::win::LPARAM lParam);
  plat::ui::win::LRESULT OnMdiActivate(plat::ui::Hwnd target);
  void PaintFrame();
  void StopBeingCurrent();

  plat::ui::Window* m_client = nullptr;
  bool m_enabled;
  bool m_activating = false;
  bool m_arranging = false;
  int m_columns = 1;
  int m_rows = 2;
  bool m_gridSizeSet = false;
  std::vector<plat::ui::Hwnd> m_windows;
  plat::ui::win::HBRUSH m_activeBrush;
  plat::ui::win::HBRUSH m_inactiveBrush;
  int m_moveCount = 0;
};
