// The floating MPR window: a top-level window hosting the workspace, its four views laid out
// by the splitter (2×2 or 3+1), each pane painting its document's shown image fitted to the
// pane; it keeps its aspect and minimum size while sized and takes the background MIP's
// messages. The main frame's services (message boxes, the wait for images, publishing) stay
// with the host it is given.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/wnd.h"
#include "viewer/mpr/mpr_splitter.h"
#include "viewer/mpr/mpr_view.h"
#include "viewer/mpr/mpr_workspace.h"
#include "viewer/mpr/window_sizing.h"

// The largest rectangle of the aspect (width : height) centred in the area (integer arithmetic).
plat::ui::Rect FitAspectInArea(const plat::ui::Rect& area, int aspectWidth, int aspectHeight);

// The drag paging rule: the images to page for a drag of d pixels (up positive) with the
// step distance of the scroll sensitivity (0, 1, 2: 20, 10, 5 pixels): nothing while |d| is
// within the step, then d / step (continuous) or one image.
int MprDragPages(int d, int sensitivity, bool continuous);

class CMprPalette : private IMprWorkspaceHost, public plat::ui::Window, public CMprPaletteImpl {
 public:
  explicit CMprPalette(IMprWorkspaceHost& mainFrame);
  ~CMprPalette() override;

  // A popup window with caption, system menu and the minimise and maximise boxes.
  bool CreateFloating(plat::ui::Hwnd parent, const wchar_t* title, const plat::ui::Rect& area);
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  // Lays the panes out for the client area and repaints.
  void RelayoutPanes();
  bool IsCloseEnabled() const { return m_closeEnabled; }
  // Message 1374 (the application's visibility): show command 0 hides a visible window.
  static constexpr unsigned kMsgApplicationVisibility = 1374;
  bool IsHiddenByApplication() const { return m_hiddenByApplication; }
  // A double click on a pane shows its view alone, or all four again (the layout buttons are
  // hidden while one view is shown alone).
  bool AreLayoutButtonsHidden() const { return m_layoutButtonsHidden; }
  // Drag paging: scroll sensitivity (0..2) and continuous scrolling.
  int scrollSensitivity = 0;
  bool continuousScrolling = true;
  // The pane under a client point; 4 for none.
  int PaneAt(plat::ui::Point client) const;
  // The width : height the window keeps while sized.
  SMprAspect aspect;
  // The view of a plane (0..3), a child window over its pane; null before the window exists.
  CMprView* GetView(int plane) const { return plane >= 0 && plane < 4 ? m_views[plane] : nullptr; }
  // The views take the workspace's current documents and repaint.
  void RefreshViews();
  CMprSplitter* GetSplitterWindow() const { return m_splitter.get(); }
  // The workspace's refresh, and the views other than the sender's repainted (at once with
  // update).
  void BroadcastRefresh(const CMprDoc* from, bool update) override;

 private:
  void EnableClose(bool on) override;
  int MessageBox(const std::wstring& text, unsigned style) override { return m_mainFrame.MessageBox(text, style); }
  bool AskLossySource() override { return m_mainFrame.AskLossySource(); }
  bool PostToWindow(unsigned message, void* wParam, const void* lParam) override;
  plat::ui::Hwnd Window() override { return m_hWnd; }
  int WaitForImages(const SMprWaitRequest& request) override { return m_mainFrame.WaitForImages(request); }
  void CancelWait(int id) override { m_mainFrame.CancelWait(id); }
  bool PublishSeries(std::unique_ptr<SMprDerivedSeries> series, bool synchronous) override {
    return m_mainFrame.PublishSeries(std::move(series), synchronous);
  }
  void LogValue(const wchar_t* name, double value) override { m_mainFrame.LogValue(name, value); }
  IVolumeProgress* Progress() override { return m_mainFrame.Progress(); }
  void Paint();
  void OnSizing(int edge, plat::ui::Rect& rect) const;
  void FitToMonitor();
  void OnDragPage(unsigned message, plat::ui::Point p);

  IMprWorkspaceHost& m_mainFrame;
  std::unique_ptr<CMprSplitter> m_splitter;  // the client window; destroyed with this window
  CMprView* m_views[4] = {};                 // each deleted with its window
  bool m_closeEnabled = true;
  bool m_hiddenByApplication = false;
  bool m_layoutButtonsHidden = false;
  // The drag paging of a pane.
  int m_dragPane = 4;
  plat::ui::Point m_dragStart{0, 0};
  bool m_singleStepPending = false;
  bool m_previewPosted = false;
};
