// The MPR splitter window: it holds the workspace's four view windows (0 Coronal, 1 Sagittal,
// 2 Axial, 3 Target) as panes laid out 2×2, 3+1 or one alone, paints the gaps black and passes
// the left-button input that reaches it to its parent (the workspace's window).
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/wnd.h"
#include "viewer/mpr/splitter_layout.h"

class CMprSplitter : public plat::ui::Window {
 public:
  // The arrangement state is the workspace's (its display-layout commands switch it).
  explicit CMprSplitter(SMprSplitterLayout& layout) : m_layout(layout) {}
  ~CMprSplitter() override;

  // A child of the parent with the style less border and scroll bars, clipping its children.
  using plat::ui::Window::Create;
  bool Create(plat::ui::Window* parent, DWORD style, unsigned id);

  plat::ui::Window* GetPane(int pane) const { return pane >= 0 && pane < 4 ? m_panes[pane] : nullptr; }
  // Hides the old window of the pane, takes the new one as its child, shows it and lays out.
  void SetPane(int pane, plat::ui::Window* window);
  plat::ui::Rect GetPaneRect(int pane) const;
  void SetArrangement(int kind, bool redraw);
  int GetArrangement() const { return m_layout.arrangement; }
  // The panes for the client area, each pane window moved to its rectangle (an empty pane's
  // window is hidden).
  void Layout();
  // Column and row 0 or 1: pane column + 2 row.
  plat::ui::Window* GetPaneAt(int column, int row) const;
  void SetPaneAt(int column, int row, plat::ui::Window* window);
  plat::ui::Window* GetPaneOfView(int view) const { return GetPane(PaneOfView(view)); }
  void SetPaneOfView(int view, plat::ui::Window* window);
  static int PaneOfView(int view) { return view >= 0 && view <= 3 ? view : 4; }
  // Shows the view's pane alone, or all again; true when the pane is now shown alone.
  bool ToggleSingle(int view);
  // Flips the expanded state: expanded, the panes are computed over the area (the main
  // window's MDI client area, in the coordinates the frame places them in); otherwise over the
  // splitter's remembered rectangle. No window is moved: the hosting frame places them.
  bool ToggleExpanded(const plat::ui::Rect& mdiClientArea);
  bool IsExpanded() const { return m_expanded; }
  // Window objects destroyed at the next idle update (or with the splitter).
  void AddDeferred(std::unique_ptr<plat::ui::Window> window) { m_deferred.push_back(std::move(window)); }
  void DestroyDeferred();
  std::size_t DeferredCount() const { return m_deferred.size(); }

  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

 private:
  void Paint();
  void LayoutFor(const plat::ui::Rect& area);

  SMprSplitterLayout& m_layout;
  bool m_expanded = false;
  plat::ui::Rect m_remembered{};
  plat::ui::Window* m_panes[4] = {};
  std::vector<std::unique_ptr<plat::ui::Window>> m_deferred;
};
