// The program's visual manager: the platform's Office 2007 manager with the program's own
// styles (style descriptions and PNG bitmaps built into the program), the light/dark style
// switch, fixed overrides after every load, bar and menu colours from the colour scheme, and
// the program's own non-client painting of frames and dialogs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/framework/bars.h"
#include "platform/ui/framework/visual.h"
#include "viewer/foundation/sync.h"
#include "viewer/ui/style_set.h"

class CStyleDescription;
class CCustomTitleBar;
class IMdiChildCaption;

class CZorVisualManager : public plat::ui::VisualManagerOffice2007 {
  UI_DECLARE_DYNCREATE(CZorVisualManager)
 public:
  CZorVisualManager();
  ~CZorVisualManager() override;

  // Records the style to apply (the first colour update applies it); nothing is loaded yet.
  static void SetStyleIndex(int index);
  static int GetStyleIndex();
  // Starts "VisualManagerInitThread", which makes the manager and runs its first update.
  static bool StartInitThread();
  // The style switch: false (nothing changed) when the style has no description.
  static bool SetStyle(int index);
  static std::wstring GetStyleResourceID(int index);
  static std::wstring MakeResourceID(const wchar_t* name);
  // The manager as a CZorVisualManager (null when the current manager is another class).
  static CZorVisualManager* Get();

  void OnUpdateSystemColors() override;
  void OnFillBarBackground(plat::ui::Dc* pDC, plat::ui::BasePane* pBar, plat::ui::Rect rectClient,
                           plat::ui::Rect rectClip, plat::ui::win::BOOL bNCArea) override;
  void OnDrawSeparator(plat::ui::Dc* pDC, plat::ui::BasePane* pBar, plat::ui::Rect rect,
                       plat::ui::win::BOOL bIsHoriz) override;
  void OnHighlightMenuItem(plat::ui::Dc* pDC, plat::ui::ToolBarMenuButton* pButton,
                           plat::ui::Rect rect, plat::ui::win::COLORREF& clrText) override;
  plat::ui::win::BOOL IsOwnerDrawCaption() override { return plat::ui::win::TRUE; }
  plat::ui::win::BOOL OnSetWindowRegion(plat::ui::Window* pWnd, plat::ui::Size size) override;
  plat::ui::win::BOOL OnNcPaint(plat::ui::Window* pWnd,
                                const std::vector<plat::ui::CaptionButton*>& buttons,
                                plat::ui::Rect rectRedraw) override;
  int GetMenuImageMargin() const override { return 8; }
  plat::ui::Size GetNcBtnSize(plat::ui::win::BOOL bSmall) const override;
  void OnDrawStatusBarPaneBorder(plat::ui::Dc* pDC, plat::ui::StatusBar* pBar,
                                 plat::ui::Rect rectPane, plat::ui::win::UINT uiID,
                                 plat::ui::win::UINT nStyle) override;
  void OnFillButtonInterior(plat::ui::Dc* pDC, plat::ui::ToolBarButton* pButton,
                            plat::ui::Rect rect, ButtonState state) override;
  void OnDrawButtonBorder(plat::ui::Dc* pDC, plat::ui::ToolBarButton* pButton, plat::ui::Rect rect,
                          ButtonState state) override;
  plat::ui::win::COLORREF GetToolbarButtonTextColor(plat::ui::ToolBarButton* button,
                                                    ButtonState state) override;
  plat::ui::win::BOOL OnEraseMDIClientArea(plat::ui::Dc* pDC, plat::ui::Rect rectClient) override;
  void OnFillPopupMenuBackground(plat::ui::Dc* pDC, plat::ui::Rect rect) override;

  // The whole non-client area composed off screen (true when painted).
  virtual bool NcPaint(plat::ui::Window* pWnd, const std::vector<plat::ui::CaptionButton*>& buttons,
                       plat::ui::Rect rectRedraw, bool centre);
  void DrawNcCaption(plat::ui::Dc* pDC, plat::ui::Rect rectCaption, DWORD style,
                     DWORD exStyle, const std::wstring& title,
                     const std::wstring& document, plat::ui::win::HICON icon, bool prefix,
                     bool active, bool centre, const std::vector<plat::ui::CaptionButton*>& buttons,
                     plat::ui::Window* pWnd);
  void DrawNcBtn(plat::ui::Dc* pDC, const plat::ui::Rect& rect, plat::ui::win::UINT command,
                 int state, bool small, bool active, bool mdi);
  static void FitCaptionFont(plat::ui::Dc* pDC, const plat::ui::Rect& rect, const std::wstring& text,
                             plat::ui::win::HFONT base, plat::ui::Font& result);
  void LayoutTitleBarButtons(CCustomTitleBar* bar, const plat::ui::Rect& caption,
                             const std::vector<plat::ui::CaptionButton*>& buttons);

  // The published style (never null once made).
  std::shared_ptr<const CStyleSet> Style() const;
  // The caption font of the style.
  plat::ui::win::LOGFONT GetCaptionLogFont() const;
  bool IsOffice2007Look() const;

  CSync m_ncPaintLock;
  // The scheme colours the last bar fill took (Bar background).
  plat::ui::win::COLORREF m_clrToolbarGradientLight = 0, m_clrToolbarGradientDark = 0;
  plat::ui::win::COLORREF m_clrMenuBarGradient = 0, m_clrMenuBarText = 0, m_clrMenuHighlight = 0;
  plat::ui::win::COLORREF m_clrMenuSeparator = 0, m_clrMenuBorder = 0;
  static plat::ui::Rect s_lastToolbarRect;

  // For tests: the number of colour updates that ran (counted after their end), and of those
  // that returned at once because another was running (which then runs once more for them).
  static std::atomic<int> s_updatesRun, s_updatesRefused;

 private:
  // The update itself, under the one-at-a-time guard.
  void UpdateSystemColors();
  void ReadDescription(const CStyleDescription& d, CStyleSet& set, plat::ui::win::HINSTANCE module);
  void ApplyFixedOverrides(CStyleSet& set) const;
  void Publish(std::shared_ptr<CStyleSet> set);

  mutable std::mutex m_styleMutex;
  std::shared_ptr<const CStyleSet> m_style;

  static std::atomic<int> s_styleIndex;
  static std::atomic<bool> s_styleApplied;
  static std::atomic<int> s_updateCounter;
  static std::atomic<DWORD> s_updateOwner;    // the thread of the running update
  static std::atomic<bool> s_updatePending;   // another thread asked while it ran
};
