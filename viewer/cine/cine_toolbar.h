// The per-view cine toolbar: the cine command buttons, a read-only text box with the frame
// rate or position, a frame slider, and the accelerating auto-repeat of the rate buttons.
// The slider button (`CCineSliderButton`, trackbar `CCineSlider`) also serves as the speed
// slider of the global cine toolbar.
#pragma once

#include <string>

#include "platform/ui/controls/wrappers.h"
#include "platform/ui/framework/bars.h"
#include "viewer/cine/cine_view.h"
#include "viewer/core/trans_bars.h"

// Where the frame slider's moves go: the child frame's view (as a page-scroll event); set by
// the child frame that owns the toolbar.
class ICineSliderTarget {
 public:
  // Must count on the same scale as the slider position, since OnHScroll subtracts one from the
  // other.
  virtual int GetCurrentImage() = 0;
  // Signed: a negative value goes back.
  virtual void ScrollBy(int frames) = 0;

 protected:
  // Protected, so that nobody can delete a target through this interface; the toolbar only borrows
  // it.
  ~ICineSliderTarget() = default;
};

// A trackbar that reports its position to the application services when the left button is
// released, not during the drag.
class CCineSlider : public plat::ui::SliderCtrl {
 public:
  CCineSlider();
  ~CCineSlider() override;
  plat::ui::win::BOOL OnWndMsg(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                               plat::ui::win::LPARAM lParam,
                               plat::ui::win::LRESULT* pResult) override;

 private:
  plat::ui::win::HBRUSH m_background = nullptr;
};

// A toolbar button that hosts a trackbar and a text label as child windows of the bar. The windows
// come and go with the parent, while range, position, width and style live in the object and
// outlast them.
class CCineSliderButton : public plat::ui::ToolBarButton {
  UI_DECLARE_DYNCREATE(CCineSliderButton)
 public:
  static constexpr int kDefaultWidth = 150;
  CCineSliderButton();
  // A width of 0 gives 150.
  CCineSliderButton(plat::ui::win::UINT id, int image, DWORD style, int width);
  ~CCineSliderButton() override;

  void Serialize(plat::ui::ToolBarArchive& ar) override;
  void CopyFrom(const plat::ui::ToolBarButton& src) override;
  plat::ui::Size OnCalculateSize(plat::ui::Dc* pDC, const plat::ui::Size& sizeDefault,
                                 plat::ui::win::BOOL bHorz) override;
  // Empty because the child windows paint themselves.
  void OnDraw(plat::ui::Dc*, const plat::ui::Rect&, plat::ui::ToolBarImages*, plat::ui::win::BOOL,
              plat::ui::win::BOOL, plat::ui::win::BOOL) override {}
  void OnChangeParentWnd(plat::ui::Window* pWndParent) override;
  void OnMove() override;
  void OnSize(int iSize) override;
  plat::ui::Hwnd GetHwnd() override;
  void OnShow(plat::ui::win::BOOL bShow) override;
  plat::ui::Rect GetInvalidateRect() const override { return m_rect; }
  plat::ui::win::BOOL HasFocus() const override;

  void SetRange(int minimum, int maximum);
  // With notify set, the command goes out before this returns, so don't call it that way from that
  // command's own handler.
  void SetPosition(int position, bool notify);
  void UpdateSpeedLabel();
  CCineSlider& GetSlider() { return m_slider; }
  plat::ui::Hwnd GetLabel() const { return m_label; }
  int GetWidth() const { return m_width; }
  int GetRangeMin() const { return m_min; }
  int GetRangeMax() const { return m_max; }
  int GetPosition() const;

 private:
  void ApplyToAll();
  bool IsLive() const;

  // Has a window only while the button has a parent; test with IsLive before use.
  CCineSlider m_slider;
  plat::ui::Hwnd m_label = nullptr;
  // Chosen when the trackbar is made; null if the parent has no top-level frame.
  plat::ui::Hwnd m_notify = nullptr;
  // Length along the bar, whether it lies horizontal or vertical.
  int m_width = kDefaultWidth;
  DWORD m_style;
  int m_min = 1;
  int m_max = 200;
  // May lag behind a live trackbar, so read it through GetPosition.
  int m_pos = 100;
  plat::ui::win::HFONT m_font = nullptr;
};

// A text box that keeps a width of 100 whatever size the base class works out.
class CCineEditButton : public plat::ui::ToolBarEditBoxButton {
  UI_DECLARE_DYNCREATE(CCineEditButton)
 public:
  CCineEditButton() = default;
  CCineEditButton(plat::ui::win::UINT id, int image, DWORD style)
      : ToolBarEditBoxButton(id, image, style, 100) {}
  plat::ui::Size OnCalculateSize(plat::ui::Dc* pDC, const plat::ui::Size& sizeDefault,
                                 plat::ui::win::BOOL bHorz) override;
};

// Serves the cine command through ICineToolbar, which sets the slider and rate text, and the child
// frame through the slider target, which receives the user's scrolling.
class CCineToolbar : public CTransToolBar, public ICineToolbar {
  UI_DECLARE_DYNCREATE(CCineToolbar)
  UI_DECLARE_MESSAGE_MAP()
 public:
  static constexpr plat::ui::win::UINT kBarId = 0xE800;
  static constexpr plat::ui::win::UINT kResource = 881;
  static constexpr plat::ui::win::UINT kAlternateResource = 255;
  static constexpr plat::ui::win::UINT kRateBox = 33086;
  static constexpr plat::ui::win::UINT kSlider = 33087;
  // This id, kSlower and kRateBox double as window timer ids, so another timer on this bar must
  // not reuse them.
  static constexpr plat::ui::win::UINT kFaster = 33088;
  static constexpr plat::ui::win::UINT kSlower = 33089;

  virtual plat::ui::win::BOOL Create(plat::ui::Window* parent, bool alternateScheme = false);
  virtual plat::ui::SliderCtrl* GetSlider();
  virtual plat::ui::Hwnd GetRateBox();
  // Rounds to the nearest whole step: 1.44 gives 1 and 1.73 gives 2.
  int GetRateStep() override { return static_cast<int>(m_rateStep + 0.5); }
  virtual int GetPageStep() { return m_pageStep; }
  virtual void SetPageStep(int step) { m_pageStep = step; }
  // Set by a press on a rate button and cleared by the kRateBox timer, 5 s after the release on
  // such a button.
  bool IsShowingRate() override { return m_showingRate; }
  void AdjustLayout() override;
  virtual void RecalcLayout() { AdjustLayout(); }
  // Not owned: the target must outlive the toolbar or be reset to null, which makes OnHScroll do
  // nothing.
  void SetSliderTarget(ICineSliderTarget* target) { m_target = target; }
  double GetRawRateStep() const { return m_rateStep; }

  // ICineToolbar
  bool HasSlider() override { return GetSlider() != nullptr; }
  void SetSliderRange(int minimum, int maximum, bool redraw) override;
  void GetSliderRange(int& minimum, int& maximum) override;
  void SetSliderPosition(int position) override;
  int GetSliderChannelWidth() override;
  void SetSliderTickFrequency(int frequency) override;
  void SetRateText(const std::wstring& text) override;
  void RepaintNow() override;

 protected:
  void OnLButtonDown(plat::ui::win::UINT flags, plat::ui::Point point);
  void OnLButtonUp(plat::ui::win::UINT flags, plat::ui::Point point);
  void OnTimer(plat::ui::win::UINT_PTR id);
  void OnHScroll(plat::ui::win::UINT code, plat::ui::win::UINT pos, plat::ui::Window* bar);
  void OnSize(plat::ui::win::UINT type, int cx, int cy);
  CCineSliderButton* GetSliderButton();

 private:
  // Back to 1.0 on every left button release.
  double m_rateStep = 1.0;
  int m_pageStep = 5;
  bool m_showingRate = false;
  // Command id of the rate button being held, 0 for none.
  plat::ui::win::UINT m_heldButton = 0;
  ICineSliderTarget* m_target = nullptr;
};
