// The main frame's dockable "Cardiology" panel (template 703): the child-frame tiling, the
// single-or-all choice, the movie controls, frame and page navigation with a position slider,
// the requested and actual rate with a speed slider. Its controls 668-686 go to the global
// cine control; two window timers keep the read-outs current (1844 every 200 ms, the actual
// rate; 1845 every 50 ms, the requested rate, the playback rate and the position).
#pragma once

#include "viewer/ui/dialog_bar.h"

class CCardioCmd;

class CCineDialogBar : public CZorDialogBar {
  UI_DECLARE_MESSAGE_MAP()

 public:
  static constexpr plat::ui::win::UINT kTemplate = 703;
  static constexpr plat::ui::win::UINT kActualTimer = 1844;
  static constexpr plat::ui::win::UINT kReadoutTimer = 1845;
  enum : int {
    kLayout1x1 = 687, kLayout1x2 = 688, kLayout2x1 = 689, kLayout2x2 = 690,
    kCurrentFrameText = 725, kTotalFramesText = 726, kPositionSlider = 723,
    kRequestedText = 724, kActualText = 721, kRateProgress = 1764, kSpeedSlider = 700,
  };

  // Makes the bar from template 703 under the main frame, titled "Cardiology".
  bool Create(plat::ui::Window* parent, plat::ui::win::UINT id);
  // The main frame shows it: from then on it paints its background.
  void ShowBar();
  bool IsShown() const { return m_shown; }
  // Enables and checks the four layout buttons from the MDI client's tiling.
  void UpdateLayoutButtons();
  // The read-outs of the timers, also run once at the start.
  void UpdateActualRate();
  void UpdateReadouts();

  plat::ui::win::BOOL OnCmdMsg(plat::ui::win::UINT nID, int nCode, void* pExtra,
                               plat::ui::CmdHandlerInfo* pHandlerInfo) override;

 protected:
  plat::ui::win::LRESULT OnInitBar(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam);
  void OnTimer(plat::ui::win::UINT_PTR id);
  void OnHScroll(plat::ui::win::UINT code, plat::ui::win::UINT pos, plat::ui::Window* bar);
  void OnDestroy();

 private:
  void SetText(int id, const std::wstring& text);
  int SliderPos(int id);
  void SetSlider(int id, int minimum, int maximum, int position);

  bool m_shown = false;
};
