// What the frame and caption painting needs of the windows it paints. The frames, dialogs
// and sheets of the upper modules implement these interfaces: the painting tells windows
// apart by them, and the main frame registers its caption services.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/wnd.h"

class CCustomTitleBar;

// The kinds of windows whose non-client area is painted differently.
enum class NcKind {
  Other,
  MainFrame,          // CMainFrame
  CustomTitleBar,     // CCustomTitleBar
  ZorMdiChild,        // CZorMdiChildWnd (every MDI child frame of the viewer)
  MprViewportFrame,   // CMprViewportFrame (a CZorMdiChildWnd)
  ChildFrame,         // CChildFrame
  ZorDialog,          // CZorDialog, CZorDialogEx
  ZorPropertySheet,   // CZorPropertySheet
  PriorsDlg,          // CPriorsDlg
  KemoECGDialog,      // CKemoECGDialog
};

// Implemented by the windows of the kinds above.
class INcPaintWindow {
 public:
  virtual ~INcPaintWindow() = default;
  virtual NcKind GetNcKind() const = 0;
};

// The viewer child frame's caption parts (CZorMdiChildWnd).
class IMdiChildCaption {
 public:
  virtual ~IMdiChildCaption() = default;
  virtual bool IsChildActive() const = 0;       // its own active flag
  virtual bool IsMarked() const = 0;
  virtual int GetTextLimit() const { return 0; }  // right end of the caption text, 0: none
  virtual bool ShowsStrategyButton() const { return false; }
  virtual int GetStrategyMode() const { return 3; }
  virtual void SetStrategyButtonRect(const plat::ui::Rect&) {}
  // Its marker left of the text (16 pixels wide).
  virtual void DrawMarker(plat::ui::Dc*, const plat::ui::Rect&) {}
  // Its own caption parts into the button and text rectangles.
  virtual void DrawCaptionParts(plat::ui::Dc*, const plat::ui::Rect& /*buttons*/,
                                const plat::ui::Rect& /*text*/, bool /*active*/) {}
};

// A font kept for the caption painting (the main frame's CaptionFontHolder and the title bars).
class CaptionFontHolder {
 public:
  // The holder's font becomes a copy of the given one (same LOGFONT).
  void CopyCaptionFont(plat::ui::win::HFONT font);
  plat::ui::Font& Font() { return m_font; }

 private:
  plat::ui::Font m_font;
};

// The main frame's caption services (CMainFrame), registered by the main frame while it exists.
class IMainFrameCaption {
 public:
  virtual ~IMainFrameCaption() = default;
  virtual plat::ui::Window* GetFrameWindow() = 0;
  virtual bool IsFrameActive() const = 0;
  virtual bool GetAlternateCaption() const = 0;
  // One font per monitor; the painting rebuilds the list when its length differs from the
  // number of monitors.
  virtual std::vector<std::unique_ptr<plat::ui::Font>>& CaptionFonts() = 0;
  virtual CaptionFontHolder& GetCaptionFontHolder() = 0;
  virtual std::wstring GetStatusText() const = 0;
  // Width to keep free for the loading strip (caption height x 0.4 x 8, or 0).
  virtual int GetProgressWidth(int captionHeight) const = 0;
  virtual bool IsLoadingDisplaySuppressed() const = 0;
  virtual const std::vector<CCustomTitleBar*>& GetTitleBars() const = 0;
  virtual void OnTitleBarSysCommand(plat::ui::win::UINT command, plat::ui::win::LPARAM lParam) = 0;
  virtual void OnTitleBarClose() = 0;
  // The three toolbar managers get the toolbar gradient (light, dark, flat percentage).
  virtual void SetToolbarGradient(plat::ui::win::COLORREF light, plat::ui::win::COLORREF dark,
                                  int flatPercent) = 0;
  // The caption extras, drawn after the caption text.
  virtual void DrawCaptionExtras(plat::ui::Dc*, const plat::ui::Rect& /*caption*/, bool /*active*/) {}
  // The active view's command (3140: the network speed test).
  virtual void RunViewCommand(plat::ui::win::UINT id) = 0;
  // The connection class of the last network speed test.
  virtual int GetConnectionClass() const { return 0; }
};

// The registered main frame, or null before it exists or after it is gone.
IMainFrameCaption* GetMainFrameCaption();
void SetMainFrameCaption(IMainFrameCaption* frame);

// The kind of a window (Other for windows that are none of the kinds).
NcKind GetNcKind(plat::ui::Window* wnd);
