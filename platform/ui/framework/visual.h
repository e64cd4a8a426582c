// The visual manager: one object, chosen by run-time class, through which frames, bars,
// buttons, captions and panes get their colours and are drawn; its virtuals are the drawing
// hooks a program overrides. The layer's own look is plain (system colours, flat fills, 3D
// edges). The tag manager reads style descriptions (tagged text).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/wnd.h"

namespace plat::ui {

class BasePane;
class ToolBar;
class ToolBarButton;
class ToolBarMenuButton;
class StatusBar;
class CaptionButton;
class DockablePane;
class PopupMenu;
class MenuBar;

class VisualManager : public CmdTarget {
  UI_DECLARE_DYNCREATE(VisualManager)
 public:
  VisualManager();
  ~VisualManager() override;

  // The current manager: made from the default class on first use (from any thread).
  static VisualManager* GetInstance();
  // Chooses the class (derived from VisualManager) of the manager; a current manager of
  // another class is replaced. Null: the plain manager.
  static void SetDefaultManager(const RuntimeClass* cls);
  static const RuntimeClass* GetDefaultManager();
  static void DestroyInstance();
  // Asks every top-level window of the calling thread to repaint (after a change of style).
  static void RedrawAll();

  enum ButtonState { ButtonsIsRegular, ButtonsIsPressed, ButtonsIsHighlighted };

  // Colours and metrics.
  virtual void OnUpdateSystemColors();
  virtual win::COLORREF GetToolbarButtonTextColor(ToolBarButton* button, ButtonState state);
  virtual win::COLORREF GetToolbarDisabledTextColor() { return m_clrGrayedText; }
  virtual int GetMenuImageMargin() const { return 2; }
  virtual Size GetButtonExtraBorder() const { return Size{0, 0}; }
  // The size of a frame's caption buttons (SM_CXSIZE x SM_CYSIZE; small: SM_CXSMSIZE x
  // SM_CYSMSIZE).
  virtual Size GetNcBtnSize(win::BOOL bSmall) const;
  virtual int GetDockingPaneCaptionExtraHeight() const { return 0; }
  virtual win::BOOL IsOwnerDrawCaption() { return win::FALSE; }

  // Bars.
  virtual void OnFillBarBackground(Dc* pDC, BasePane* pBar, Rect rectClient, Rect rectClip,
                                   win::BOOL bNCArea = win::FALSE);
  virtual void OnDrawBarBorder(Dc* pDC, BasePane* pBar, Rect& rect);
  virtual void OnDrawBarGripper(Dc* pDC, Rect rectGripper, win::BOOL bHorz, BasePane* pBar);
  virtual void OnDrawSeparator(Dc* pDC, BasePane* pBar, Rect rect, win::BOOL bIsHoriz);
  virtual void OnFillButtonInterior(Dc* pDC, ToolBarButton* pButton, Rect rect, ButtonState state);
  virtual void OnDrawButtonBorder(Dc* pDC, ToolBarButton* pButton, Rect rect, ButtonState state);
  virtual void OnDrawButtonText(Dc* pDC, ToolBarButton* pButton, Rect rect, ButtonState state,
                                const std::wstring& text);
  virtual void OnHighlightMenuItem(Dc* pDC, ToolBarMenuButton* pButton, Rect rect,
                                   win::COLORREF& clrText);

  // The status bar.
  virtual void OnDrawStatusBarPaneBorder(Dc* pDC, StatusBar* pBar, Rect rectPane, win::UINT uiID,
                                         win::UINT nStyle);
  virtual void OnDrawStatusBarSizeBox(Dc* pDC, StatusBar* pBar, Rect rectSizeBox);

  // Captions, caption buttons, frames.
  virtual void OnDrawCaptionButton(Dc* pDC, CaptionButton* pButton, win::BOOL bActive,
                                   win::BOOL bHorz, win::BOOL bMaximized, win::BOOL bDisabled);
  // The caption of a docked pane; returns the text colour.
  virtual win::COLORREF OnDrawPaneCaption(Dc* pDC, DockablePane* pBar, win::BOOL bActive,
                                          Rect rectCaption, Rect rectButtons);
  // A frame's non-client area with its caption buttons (window coordinates); false: the
  // default drawing.
  virtual win::BOOL OnNcPaint(Window* pWnd, const std::vector<CaptionButton*>& buttons,
                              Rect rectRedraw);
  virtual win::BOOL OnNcActivate(Window* pWnd, win::BOOL bActive);
  // A frame's window region for its size; false: none set.
  virtual win::BOOL OnSetWindowRegion(Window* pWnd, Size sizeWindow);
  virtual win::BOOL OnEraseMDIClientArea(Dc* pDC, Rect rectClient);

  // Auto-hide buttons, menus.
  virtual void OnFillAutoHideButtonBackground(Dc* pDC, Rect rect, win::BOOL bHighlight);
  virtual void OnDrawAutoHideButtonBorder(Dc* pDC, Rect rect, win::BOOL bHighlight);
  virtual void OnFillPopupMenuBackground(Dc* pDC, Rect rect);

  // The colours of the plain look (system colours unless a style changed them).
  win::COLORREF m_clrBarFace, m_clrBarText, m_clrBarShadow, m_clrBarHilite, m_clrBarDkShadow;
  win::COLORREF m_clrHighlight, m_clrHighlightText, m_clrGrayedText, m_clrMenuLight;
  win::COLORREF m_clrActiveCaption, m_clrInactiveCaption, m_clrCaptionText,
      m_clrInactiveCaptionText, m_clrMDIClient;
};

// The Office-style managers the system's own manager derives from: the plain look, with the
// style state (the module holding the style descriptions, the style index, the prefix of
// the bitmap resource names). Styles are descriptions of type "STYLE_XML" read with the tag
// manager (OnUpdateSystemColors reads the GLOBALS colours BarFace, BarText, BarShadow,
// BarLight, BarDkShadow, Highlight and HighlightText, and MAINWND's MainClientArea).
class VisualManagerOfficeXP : public VisualManager {
  UI_DECLARE_DYNCREATE(VisualManagerOfficeXP)
};
class VisualManagerOffice2003 : public VisualManagerOfficeXP {
  UI_DECLARE_DYNCREATE(VisualManagerOffice2003)
};
class VisualManagerOffice2007 : public VisualManagerOffice2003 {
  UI_DECLARE_DYNCREATE(VisualManagerOffice2007)
 public:
  enum Style { Office2007_LunaBlue, Office2007_ObsidianBlack, Office2007_Aqua, Office2007_Silver };
  static win::BOOL SetStyle(int style, const wchar_t* lpszPath = nullptr);
  static int GetStyle() { return m_Style; }
  static void SetResourceHandle(win::HINSTANCE hinstRes);
  static win::HINSTANCE GetResourceHandle() { return m_hinstRes; }
  static void CleanStyle();
  // The style's description resource name ("..._IDX_OFFICE2007_STYLE") and the prefixed
  // name of a bitmap resource.
  static std::wstring GetStyleResourceID(int style);
  static std::wstring MakeResourceID(const wchar_t* name);
  void OnUpdateSystemColors() override;
  int GetMenuImageMargin() const override { return 3; }

  static int m_Style;
  static win::HINSTANCE m_hinstRes;
  static std::wstring m_strStylePrefix;
  static win::BOOL m_bAutoFreeRes;
  win::BOOL m_bLoaded = win::FALSE;
};

// Reads a style description: nested tags without attributes, one value per leaf.
class TagManager {
 public:
  explicit TagManager(const std::wstring& buffer = std::wstring());
  void SetBuffer(const std::wstring& buffer) { m_strBuffer = buffer; }
  const std::wstring& GetBuffer() const { return m_strBuffer; }
  // Finds <tag>value</tag>, takes it out of the buffer and gives its text (trimmed).
  win::BOOL ExcludeTag(const wchar_t* tag, std::wstring& value);
  win::BOOL ReadString(const wchar_t* tag, std::wstring& value);
  win::BOOL ReadBool(const wchar_t* tag, win::BOOL& value);
  win::BOOL ReadInt(const wchar_t* tag, int& value);
  win::BOOL ReadColor(const wchar_t* tag, win::COLORREF& value);
  win::BOOL ReadSize(const wchar_t* tag, Size& value);
  win::BOOL ReadPoint(const wchar_t* tag, Point& value);
  win::BOOL ReadRect(const wchar_t* tag, Rect& value);
  // A font block: FACENAME, HEIGHT, WEIGHT, QUALITY, ITALIC, UNDERLINE, STRIKEOUT, CHARSET.
  win::BOOL ReadFont(const wchar_t* tag, win::LOGFONT& value);

  // Values: colours "r, g, b" (decimal) or "#rrggbb"; sizes "cx, cy"; rectangles
  // "l, t, r, b"; booleans TRUE or FALSE.
  static win::BOOL ParseColor(const std::wstring& s, win::COLORREF& value);
  static win::BOOL ParseSize(const std::wstring& s, Size& value);
  static win::BOOL ParsePoint(const std::wstring& s, Point& value);
  static win::BOOL ParseRect(const std::wstring& s, Rect& value);
  static win::BOOL ParseFont(const std::wstring& s, win::LOGFONT& value);

 private:
  std::wstring m_strBuffer;
};

}  // namespace plat::ui
