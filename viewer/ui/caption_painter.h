// Caption painters: CCaptionPainter, held by windows that own their caption (fonts, theme mode,
// activation and text changes that never let the system paint the caption, frame repaints),
// and CCaptionPainterStd, the mix-in that paints a caption in the classic way or through the
// window theme and adds the caption extras.
#pragma once

#include <string>

#include "platform/ui/dc.h"
#include "platform/ui/wnd.h"
#include "viewer/ui/uxtheme_dll.h"

// The rectangles of one caption, in caption coordinates.
struct CaptionLayout {
  plat::ui::Rect caption, minButton, maxButton, closeButton, fourthButton;
  DWORD style = 0;
  int marker = 1;
  plat::ui::Rect buttonBackSquare, indicatorSquare;

  void Clear() { *this = CaptionLayout{}; }
  // The indicator square, or the minimise button when the marker is 0 and there is one.
  plat::ui::Rect GetIndicatorRect() const;
};

struct CaptionPaintContext {
  plat::ui::Dc* dc = nullptr;
  int width = 0;
  int height = 0;
  bool active = false;
};

class CCaptionPainterStd {
 public:
  virtual ~CCaptionPainterStd() = default;
  virtual bool PaintClassic(const CaptionPaintContext& pc);
  virtual bool PaintThemed(const CaptionPaintContext& pc, HTHEME theme);
  // Flags for DrawCaption; windows override it.
  virtual plat::ui::win::UINT GetCaptionFlags();
  virtual plat::ui::win::UINT GetMinButtonState() { return plat::ui::win::DFCS_CAPTIONMIN; }
  virtual plat::ui::win::UINT GetMaxButtonState();
  virtual plat::ui::win::UINT GetCloseButtonState() { return plat::ui::win::DFCS_CAPTIONCLOSE; }
  // The caption font; windows override it.
  virtual plat::ui::win::HFONT GetCaptionFont();
  virtual bool LayoutClassic(const CaptionPaintContext& pc, CaptionLayout& layout);
  virtual bool LayoutThemed(const CaptionPaintContext& pc, CaptionLayout& layout, HTHEME theme);
  virtual void DrawCaptionExtras(const CaptionPaintContext& pc, const CaptionLayout& layout);

 protected:
  // The painted window (set by the window that mixes this in).
  plat::ui::Window* m_pPaintedWnd = nullptr;
};

class CCaptionPainter {
 public:
  CCaptionPainter(plat::ui::Window* wnd, int owner);
  virtual ~CCaptionPainter();
  CCaptionPainter(const CCaptionPainter&) = delete;
  CCaptionPainter& operator=(const CCaptionPainter&) = delete;

  bool OnNcActivate(bool active);
  plat::ui::win::LRESULT OnSetText(const wchar_t* text);
  void CreateFont();
  void Invalidate();
  plat::ui::Rect GetCaptionRect() const;

  int GetFlags() const { return m_nFlags; }
  int GetThemeMode() const { return m_nThemeMode; }
  plat::ui::Font& GetCaptionFont() { return m_fontCaption; }
  plat::ui::Font& GetManagerCaptionFont() { return m_fontManager; }
  int GetLastActive() const { return m_nLastActive; }
  // The window keeps itself active (the framework's stay-active flag).
  void SetStayActive(bool on) { m_bStayActive = on; }

 private:
  int m_nFlags = 12;
  plat::ui::Font m_fontCaption;
  plat::ui::Font m_fontManager;
  int m_nThemeMode = 2;
  plat::ui::Bitmap m_bitmaps[2];
  void* m_cached[2] = {nullptr, nullptr};
  int m_nLastActive = 0;
  bool m_bStayActive = false;
  int m_nOwner;
  std::wstring m_text;
  plat::ui::Window* m_pWnd;
};

// The caption rectangle of a window (moved to 0, 0 with windowCoordinates).
plat::ui::Rect GetCaptionRect(plat::ui::Window* wnd, bool windowCoordinates);
