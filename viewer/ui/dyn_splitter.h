// CDynSplitter: a child window holding two panes side by side or one above the other with a
// bar the user drags. It follows which pane windows are visible (one visible pane fills it,
// without a bar); each pane has a preferred size, a minimum and a maximum, and the pane windows
// may adjust a proposed size (WM_SIZING during a drag, WM_WINDOWPOSCHANGING always).
#pragma once

#include <climits>
#include <utility>

#include "platform/ui/wnd.h"

class CDynSplitter : public plat::ui::Window {
 public:
  static constexpr int kHorizontalBar = 101;  // panes one above the other
  static constexpr int kVerticalBar = 102;    // panes side by side

  struct Pane {
    plat::ui::Window* window = nullptr;
    int minimum = 0;
    int maximum = INT_MAX;
    int preferred = 0;
    int current = 0;
  };

  explicit CDynSplitter(bool sideBySide);
  ~CDynSplitter() override;

  bool Create(plat::ui::Window* parent, DWORD style, plat::ui::win::UINT id);
  void SetPaneWindow(int index, plat::ui::Window* window, int size);
  void SetPane(int index, plat::ui::Window* window);
  bool SetPanePreferredSize(int index, int size);
  bool SetPaneLimits(int index, int minimum, int maximum);
  const Pane& GetPane(int index) const { return m_panes[index]; }
  int GetBarWidth() const { return m_barWidth; }
  int GetDragMode() const { return m_dragMode; }

  virtual void RecalcLayout();
  virtual bool GetActivePane(int* index);
  virtual void SetActivePane(int index);
  virtual std::pair<Pane, Pane> GetEmptyPanes() const { return {Pane{nullptr, 0, 0, 0, 0}, Pane{nullptr, 0, 0, 0, 0}}; }
  virtual void OnDrawSplitter(plat::ui::Dc* dc, int kind, const plat::ui::Rect& rect);
  virtual void OnInvertTracker(const plat::ui::Rect& rect);
  virtual int HitTest(plat::ui::Point point) const;
  virtual void GetInsideRect(plat::ui::Rect* rect) const;
  virtual bool GetSplitterRect(plat::ui::Rect* rect) const;
  virtual void GetTrackerRect(plat::ui::Point mouse);
  virtual void ApplyTracking();
  virtual void TrackPoint(plat::ui::Point* point);
  virtual void DrawAll(plat::ui::Dc* dc);
  virtual void SetSplitCursor(int hit);
  virtual void StartTracking(int hit);
  virtual void StopTracking(bool apply);

  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

  // The edge sizes (SM_CXEDGE for both), read at start and on setting and display changes.
  static void ReadEdgeSizes();

 protected:
  bool PaneVisible(int index) const;
  void LayoutPanes(Pane panes[2], const bool visible[2], plat::ui::Rect* rect) const;
  void ClampPaneSize(Pane& pane, int index, plat::ui::Rect* rect) const;
  static void FrameRectColorOf(plat::ui::Dc* dc, const plat::ui::Rect& r,
                               plat::ui::win::COLORREF color);
  int Extent(const plat::ui::Rect& r) const { return m_sideBySide ? r.Width() : r.Height(); }
  int Start(const plat::ui::Rect& r) const { return m_sideBySide ? r.left : r.top; }

  Pane m_panes[2];
  plat::ui::Hwnd m_savedFocus = nullptr;
  int m_dragMode = 0;
  plat::ui::Rect m_tracker;
  int m_dragOffsetX = 0, m_dragOffsetY = 0;
  plat::ui::Rect m_dragLimits;
  int m_barWidth = 7;
  bool m_sideBySide;
};
