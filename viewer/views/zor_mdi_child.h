// What the study frames need of the viewer's MDI child window CZorMdiChildWnd: the caption
// buttons under a point, the restore rectangle and the full-view state. The viewer's child
// window derives from this class and fills these in from its caption painter.
#pragma once

#include "platform/ui/framework/frame.h"

class CZorMdiChildWnd : public plat::ui::MdiChildWnd {
  UI_DECLARE_DYNAMIC(CZorMdiChildWnd)

 public:
  enum CaptionButton : int {
    kNoButton = 0,
    kSeriesDragButton,
    kSyncButton,
    kFirstStepButton,
    kSecondStepButton,
    kAutoScrollButton,
  };
  // The caption button under a screen point.
  virtual int HitCaptionButton(plat::ui::Point screen) {
    (void)screen;
    return kNoButton;
  }
  virtual bool IsFullView() { return false; }
  virtual bool ShowsToolbar() { return false; }
  const plat::ui::Rect& GetRestoreRect() const { return m_restoreRect; }
  void SetRestoreRect(const plat::ui::Rect& rect) { m_restoreRect = rect; }
  // Repaints the caption and the frame's toolbar.
  virtual void RepaintCaption();

 protected:
  plat::ui::Rect m_restoreRect{};
};
