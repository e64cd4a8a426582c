// The dialog bases: CZorDialog and CZorDialogEx add to the translated dialogs a non-client area
// of the program's own, painted by the visual manager, with caption buttons drawn and tracked
// by the dialog and a window region with rounded top corners. The behaviour is the companion
// CZorDialogImpl, to which the dialogs forward their non-client messages.
#pragma once

#include <vector>

#include "platform/ui/framework/bars.h"
#include "viewer/core/trans_dialog.h"

class CZorDialogImpl {
 public:
  // Feature-pack ids of the caption buttons.
  static constexpr unsigned kCloseId = 19, kMaximizeId = 26, kMinimizeId = 27;

  CZorDialogImpl() = default;
  virtual ~CZorDialogImpl();
  CZorDialogImpl(const CZorDialogImpl&) = delete;
  CZorDialogImpl& operator=(const CZorDialogImpl&) = delete;

  int Attach(plat::ui::Window* dialog);
  plat::ui::Rect GetCaptionRect() const;
  void CreateCaptionButtons(const plat::ui::Rect& caption);
  plat::ui::CaptionButton* FindCaptionButton(int areaCode) const;
  int HitTest(plat::ui::Point screen) const;  // the button's area code, 0 for none
  void UpdateHotButton(plat::ui::Point screen);
  void RedrawCaptionButton(plat::ui::CaptionButton* button);
  void ReleaseButtons();

  // The handlers; `handled` false means the dialog gives the message default processing.
  plat::ui::win::LRESULT OnMessage(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                   plat::ui::win::LPARAM lParam, bool* handled);

  const std::vector<plat::ui::CaptionButton*>& Buttons() const { return m_buttons; }
  int HotButton() const { return m_hot; }
  int PressedButton() const { return m_pressed; }
  static unsigned IdOfArea(int area);
  static int AreaOfId(unsigned id);

 private:
  plat::ui::win::LRESULT Default(plat::ui::win::UINT m, plat::ui::win::WPARAM wp,
                                 plat::ui::win::LPARAM lp);
  plat::ui::win::LRESULT GuardedDefault(plat::ui::win::UINT m, plat::ui::win::WPARAM wp,
                                        plat::ui::win::LPARAM lp);
  bool PaintNc();
  void OnSize();
  plat::ui::win::LRESULT OnButtonUp();

  plat::ui::Window* m_pDialog = nullptr;
  std::vector<plat::ui::CaptionButton*> m_buttons;
  plat::ui::Rect m_rcCaption;
  plat::ui::Rect m_rcRedraw;
  int m_hot = 0;
  int m_pressed = 0;
};

class CZorDialog : public CTransDialog {
  UI_DECLARE_DYNAMIC(CZorDialog)
 public:
  CZorDialog() = default;
  explicit CZorDialog(plat::ui::win::UINT idTemplate, plat::ui::Window* parent = nullptr)
      : CTransDialog(idTemplate, parent) {}
  plat::ui::win::BOOL OnInitDialog() override;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  CZorDialogImpl& Impl() { return m_impl; }

 private:
  CZorDialogImpl m_impl;
};

class CZorDialogEx : public CTransDialogEx {
  UI_DECLARE_DYNAMIC(CZorDialogEx)
 public:
  explicit CZorDialogEx(plat::ui::win::UINT idTemplate, plat::ui::Window* parent = nullptr)
      : CTransDialogEx(idTemplate, parent) {}
  plat::ui::win::BOOL OnInitDialog() override;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  CZorDialogImpl& Impl() { return m_impl; }

 private:
  CZorDialogImpl m_impl;
};
