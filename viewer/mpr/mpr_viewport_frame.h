// The child frame that hosts a workspace with its input tool bar docked at the bottom: the
// splitter with the four views fills the rest of its client area. Command 37172 ("MPR 3D
// Toolbar") hides the bar for the user or shows it again; expanding the splitter lays the panes
// out over the main window's MDI client area.
#pragma once

#include <memory>

#include "platform/ui/wnd.h"
#include "viewer/mpr/mpr_input_bar.h"
#include "viewer/mpr/mpr_splitter.h"
#include "viewer/mpr/mpr_view.h"
#include "viewer/mpr/mpr_workspace.h"

class CMprViewportFrame : public plat::ui::Window, public CMprPaletteImpl {
 public:
  static constexpr unsigned kCmdToolBar = 37172;

  explicit CMprViewportFrame(IMprWorkspaceHost& host);
  ~CMprViewportFrame() override;

  // A child of the parent (the MDI client) over the rectangle, with a bar of the height.
  bool Create(plat::ui::Hwnd parent, const plat::ui::Rect& rect, int barHeight);
  using plat::ui::Window::Create;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

  CMprInputToolBar* GetInputToolBar() const { return m_barValues.get(); }
  plat::ui::Hwnd GetBarWindow() const { return m_bar ? m_bar->m_hWnd : nullptr; }
  // Shows or hides the bar; a show is refused while the user hid it or the bar has nothing to
  // show for the mode.
  void ShowBar(bool show);
  bool CanShowBar() const { return m_barValues != nullptr; }
  bool IsBarUserHidden() const { return m_barUserHidden; }
  CMprSplitter* GetSplitterWindow() const { return m_splitter.get(); }
  CMprView* GetView(int plane) const { return plane >= 0 && plane < 4 ? m_views[plane] : nullptr; }
  // Enters or leaves the expanded state: the splitter's panes over the area, placed by the frame.
  bool ToggleExpanded(const plat::ui::Rect& mdiClientArea);
  // Reset before a layout capture.
  bool marked = false;

 private:
  void RecalcLayout();

  std::unique_ptr<CMprInputToolBar> m_barValues;
  std::unique_ptr<plat::ui::Window> m_bar;
  std::unique_ptr<CMprSplitter> m_splitter;
  CMprView* m_views[4] = {};  // each deleted with its window
  int m_barHeight = 0;
  bool m_barUserHidden = false;
  bool m_barShown = false;
};
