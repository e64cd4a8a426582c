// The per-monitor title bars of a main window spread over several monitors: small child frames
// along the main frame's top edge that paint like captions; the last one carries the window
// buttons, the connection-class square, the loading strip and the status text. They cannot be
// moved or sized; their buttons and system commands go to the main frame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/framework/bars.h"
#include "platform/ui/framework/frame.h"
#include "viewer/ui/caption_painter.h"
#include "viewer/ui/nc_window.h"

class CCustomTitleBar : public plat::ui::FrameWnd, public CCaptionPainterStd, public INcPaintWindow {
  UI_DECLARE_MESSAGE_MAP()
 public:
  CCustomTitleBar(bool lastBar, int monitorIndex);
  ~CCustomTitleBar() override;

  bool Create(plat::ui::Window* parent, const wchar_t* title, const plat::ui::Rect& placement);
  plat::ui::win::BOOL PreCreateWindow(plat::ui::win::CREATESTRUCT& cs) override;
  NcKind GetNcKind() const override { return NcKind::CustomTitleBar; }

  bool IsLastBar() const { return m_bLastBar; }
  int GetMonitorIndex() const { return m_nMonitor; }
  const std::vector<plat::ui::CaptionButton*>& Buttons() const { return m_buttonPtrs; }
  // The window buttons made anew (close 19, maximise 26, minimise 27) with their rectangles.
  void RebuildButtons(const plat::ui::Rect& close, const plat::ui::Rect& max,
                      const plat::ui::Rect& min);
  plat::ui::Rect GetCloseRect() const { return m_rectClose; }
  plat::ui::Rect GetMaxRect() const { return m_rectMax; }
  plat::ui::Rect GetMinRect() const { return m_rectMin; }
  plat::ui::Rect GetIndicatorRect() const { return m_rectIndicator; }

  void DrawCaptionContent(plat::ui::Dc* dc, const plat::ui::Rect& caption,
                          const plat::ui::Rect& square, bool active);
  int GetProgressWidth(int captionHeight) const;
  plat::ui::Font& GetTitleFont();
  void SetTitleFont(plat::ui::win::HFONT font);

  void SetStatusText(const std::wstring& text) { m_strStatus = text; }
  const std::wstring& GetStatusText() const { return m_strStatus; }
  void SetShowLoading(bool on) { m_bShowLoading = on; }
  void SetLoadingFractions(double first, double second) {
    m_dFirst = first;
    m_dSecond = second;
  }

 protected:
  plat::ui::win::LRESULT OnCreateMsg(plat::ui::win::WPARAM, plat::ui::win::LPARAM);
  plat::ui::win::LRESULT OnPaintMsg(plat::ui::win::WPARAM, plat::ui::win::LPARAM);
  plat::ui::win::LRESULT OnEraseBkgndMsg(plat::ui::win::WPARAM, plat::ui::win::LPARAM);
  plat::ui::win::LRESULT OnCloseMsg(plat::ui::win::WPARAM, plat::ui::win::LPARAM);
  plat::ui::win::LRESULT OnSysCommandMsg(plat::ui::win::WPARAM, plat::ui::win::LPARAM);
  plat::ui::win::LRESULT OnWindowPosChangingMsg(plat::ui::win::WPARAM, plat::ui::win::LPARAM);
  plat::ui::win::LRESULT OnNcHitTestMsg(plat::ui::win::WPARAM, plat::ui::win::LPARAM);
  plat::ui::win::LRESULT OnNcLButtonDownMsg(plat::ui::win::WPARAM, plat::ui::win::LPARAM);
  plat::ui::win::LRESULT OnNcPaintMsg(plat::ui::win::WPARAM, plat::ui::win::LPARAM);

 private:
  bool m_bLastBar;
  int m_nMonitor;
  plat::ui::Rect m_rectMax, m_rectMin, m_rectClose;
  plat::ui::Font m_fontText;
  std::wstring m_strStatus;
  bool m_bShowLoading = false;
  double m_dFirst = 0, m_dSecond = 0;
  plat::ui::Rect m_placement;
  std::vector<std::unique_ptr<plat::ui::CaptionButton>> m_buttons;
  std::vector<plat::ui::CaptionButton*> m_buttonPtrs;
  plat::ui::Rect m_rectIndicator;
  plat::ui::Font m_fontSecond;
  plat::ui::win::HICON m_hSmallIcon = nullptr;
};

// A strip of fractions: white, blue to b, mint to a (above 0.001), green to c, a black frame
// and a small triangle at c standing on the top line.
void DrawProgressStrip(plat::ui::Dc* dc, const plat::ui::Rect& rect, double a, double b, double c,
                       int topLine);
// The text in the scheme's caption-text colour, transparent, in the font when given.
void DrawCaptionText(plat::ui::Dc* dc, plat::ui::Rect rect, const std::wstring& text,
                     plat::ui::win::UINT format, plat::ui::Font* font);
