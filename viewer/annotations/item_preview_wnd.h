// A small child window showing a sample of a line, a frame or a colour beside the style
// controls of a dialog.
#pragma once

#include "platform/ui/types.h"
#include "platform/ui/wnd.h"

class CGraphicalItemPreviewWnd : public plat::ui::Window {
 public:
  enum Mode : int { kLine = 0, kFrame = 1, kColour = 2, kEmpty = 3 };

  CGraphicalItemPreviewWnd() = default;

  // The setters do not repaint; the owner invalidates the window.
  void SetMode(int mode) { m_mode = mode; }
  // Width and colour of the line; no frame.
  void SetLine(int width, plat::ui::win::COLORREF colour);
  void SetFrame(bool showFrame, bool doubleFrame, int penStyle, int width,
                plat::ui::win::COLORREF colour);

  int GetMode() const { return m_mode; }

  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

 private:
  void Paint();

  bool m_showFrame = false;
  bool m_doubleFrame = false;
  int m_penStyle = 0;
  int m_lineWidth = 0;
  plat::ui::win::COLORREF m_colour = 0;
  int m_mode = kEmpty;
};
