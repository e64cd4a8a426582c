// The main frame's global cine toolbar ("CineToolBar"), once as the main toolbar and once per
// further monitor: the button size by the monitor's width, the speed sliders and play/pause
// images kept in step, each toolbar shown or hidden per monitor.
#pragma once

#include <string>

#include "viewer/ui/toolbar_managers.h"

class CCineSliderButton;

// The command-line "lights" option: "on" or "off" (any case); other values change nothing.
void SetCineToolbarLights(const std::wstring& value);
bool GetCineToolbarLights();

class CCineToolbarManager : public CCustomToolbarManager {
 public:
  static constexpr plat::ui::win::UINT kPreviousPage = 65231, kPlayPause = 65233, kSpeed = 65237,
                                       kPauseImage = 65245;
  static constexpr int kSliderWidth = 160;

  explicit CCineToolbarManager(plat::ui::FrameWnd* frame);

  // The toolbar resource for a monitor width and the lights setting.
  static plat::ui::win::UINT ResourceForWidth(int width, bool lights);

  void EnsureCreated() { Create(); }
  virtual void ShowToolbars();
  plat::ui::ToolBar* CreateToolBar(const std::wstring& name, int monitor) override;
  virtual int GetCachedApplicability();
  virtual bool ShouldHide();
  virtual bool IsApplicable();

  plat::ui::ToolBar* GetToolbar(int index);
  void ShowOnMonitor(int index, bool show);
  void EnableAll(bool enable);
  int GetSpeed();
  void SetSpeedAll(int position);
  void OnSliderScroll(int code, int position, plat::ui::Hwnd trackbar);
  void SetPlayPauseImage(plat::ui::win::UINT commandId);
  int GetHiddenIndex() const { return m_hiddenIndex; }
  static CCineSliderButton* SpeedButton(plat::ui::ToolBar* toolbar);

 protected:
  plat::ui::win::UINT GetToolBarInfo() override;
  bool CanCreateNow() override { return IsApplicable(); }

 private:
  int m_hiddenIndex = -1;
  plat::ui::FrameWnd* m_frame;
  int m_playImage = -1;
  int m_pauseImage = -1;
  int m_playPauseIndex = -1;
};
