// Panes and bars: the pane base of every control bar, toolbars with button objects and shared
// images, the menu bar, popup menus, the status bar and caption buttons. All are drawn by the
// current visual manager.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/framework/frame.h"

namespace plat::ui {

class DockSite;
class DockingManager;

namespace win {
struct ImageListObject;
using HIMAGELIST = ImageListObject*;
// Toolbar button styles (the button's style word; the high byte is its state).
inline constexpr UINT TBBS_BUTTON = 0x0000;
inline constexpr UINT TBBS_SEPARATOR = 0x0001;
inline constexpr UINT TBBS_CHECKBOX = 0x0002;
inline constexpr UINT TBBS_GROUP = 0x0004;
inline constexpr UINT TBBS_CHECKGROUP = TBBS_GROUP | TBBS_CHECKBOX;
inline constexpr UINT TBBS_CHECKED = 0x0100;
inline constexpr UINT TBBS_PRESSED = 0x0200;
inline constexpr UINT TBBS_DISABLED = 0x0400;
inline constexpr UINT TBBS_INDETERMINATE = 0x0800;
inline constexpr UINT TBBS_HIDDEN = 0x1000;
// Status bar pane styles.
inline constexpr UINT SBPS_NORMAL = 0x0000;
inline constexpr UINT SBPS_NOBORDERS = 0x0100;
inline constexpr UINT SBPS_POPOUT = 0x0200;
inline constexpr UINT SBPS_OWNERDRAW = 0x1000;
inline constexpr UINT SBPS_DISABLED = 0x04000000;
inline constexpr UINT SBPS_STRETCH = 0x08000000;
// Pane control-bar styles.
inline constexpr DWORD AFX_CBRS_FLOAT = 0x0001;
inline constexpr DWORD AFX_CBRS_AUTOHIDE = 0x0002;
inline constexpr DWORD AFX_CBRS_RESIZE = 0x0004;
inline constexpr DWORD AFX_CBRS_CLOSE = 0x0008;
inline constexpr DWORD AFX_CBRS_AUTO_ROLLUP = 0x0010;
inline constexpr DWORD AFX_DEFAULT_TOOLBAR_STYLE =
    WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_GRIPPER | CBRS_TOOLTIPS | CBRS_FLYBY;
// Docking methods and types.
enum AFX_DOCK_METHOD { DM_UNKNOWN, DM_MOUSE, DM_DBL_CLICK, DM_SHOW, DM_RECT, DM_STANDARD };
enum AFX_DOCK_TYPE { DT_UNDEFINED = 0, DT_IMMEDIATE = 1, DT_STANDARD = 2, DT_SMART = 0x80 };
}  // namespace win

// The base of every pane (control bar): its bar style, its frame and docking state, and the
// classic layout through WM_SIZEPARENT when no docking manager places it.
class BasePane : public Window {
  UI_DECLARE_DYNAMIC(BasePane)
  UI_DECLARE_MESSAGE_MAP()
 public:
  BasePane();
  ~BasePane() override;

  DWORD GetPaneStyle() const { return m_dwStyle; }
  virtual void SetPaneStyle(DWORD style) { m_dwStyle = style; }
  DWORD GetControlBarStyle() const { return m_dwControlBarStyle; }
  void SetControlBarStyle(DWORD style) { m_dwControlBarStyle = style; }
  // The CBRS_ALIGN_ bit of the edge the pane is at.
  DWORD GetCurrentAlignment() const { return m_dwStyle & win::CBRS_ALIGN_ANY; }
  virtual win::BOOL IsHorizontal() const;

  // The size the pane wants: its height for a horizontal pane, its width for a vertical one.
  virtual Size CalcFixedLayout(win::BOOL bStretch, win::BOOL bHorz);
  virtual void OnUpdateCmdUI(FrameWnd* pTarget, win::BOOL bDisableIfNoHndler) {
    (void)pTarget;
    (void)bDisableIfNoHndler;
  }
  virtual void DoPaint(Dc* pDC);

  virtual win::BOOL DockPane(BasePane* pDockBar, const Rect* lpRect, win::AFX_DOCK_METHOD method);
  virtual void ShowPane(win::BOOL bShow, win::BOOL bDelay, win::BOOL bActivate);
  virtual win::BOOL IsDocked() const;
  virtual win::BOOL IsFloating() const { return win::FALSE; }
  virtual win::BOOL IsAutoHideMode() const { return win::FALSE; }
  virtual win::BOOL CanFloat() const { return (m_dwControlBarStyle & win::AFX_CBRS_FLOAT) != 0; }
  virtual win::BOOL CanBeClosed() const { return (m_dwControlBarStyle & win::AFX_CBRS_CLOSE) != 0; }
  virtual win::BOOL CanAutoHide() const {
    return (m_dwControlBarStyle & win::AFX_CBRS_AUTOHIDE) != 0;
  }
  virtual win::BOOL IsVisible() const { return IsWindowVisible(); }

  // The frame the pane docks into, and its docking manager.
  FrameWnd* GetDockSiteFrameWnd() const { return m_pDockSite; }
  DockingManager* GetDockingManager() const;
  // The frame whose command routing the pane's commands and update handlers go through.
  FrameWnd* GetCommandTarget() const;

  FrameWnd* m_pDockSite = nullptr;
  DockSite* m_pParentDockBar = nullptr;  // docked into a dock bar
  DWORD m_dwStyle = 0;
  DWORD m_dwControlBarStyle = 0;
  Rect m_rectBorders;

 protected:
  void OnPaintPane();
  win::BOOL OnEraseBkgndPane(Dc* dc);
  win::LRESULT OnSizeParent(win::WPARAM wParam, win::LPARAM lParam);
  void OnIdleUpdateCmdUIPane(win::WPARAM wParam, win::LPARAM lParam);
  void OnDestroyBasePane();
  void PostNcDestroy() override;
  friend class DockingManager;
  friend class DockSite;

 public:
  win::BOOL m_bAutoDestroy = win::FALSE;  // delete the object with its window
};

class Pane : public BasePane {
  UI_DECLARE_DYNAMIC(Pane)
 public:
  // The recent docked size (width of vertical panes, height of horizontal ones).
  int m_nRecentSize = 0;
};

// Shared toolbar images: one image list whose cells are indexed by image number; commands
// map to images process-wide (set by LoadToolBar).
class ToolBarImages {
 public:
  ToolBarImages();
  ~ToolBarImages();
  ToolBarImages(const ToolBarImages&) = delete;
  ToolBarImages& operator=(const ToolBarImages&) = delete;

  void SetImageSize(Size size);
  Size GetImageSize() const { return m_sizeImage; }
  int GetCount() const;
  // Adds the cells of a strip (its width a multiple of the image width); returns the first
  // new index, -1 on failure. Colour key: the strip's pixels of that colour are transparent
  // (0xFFFFFFFF: none).
  int AddImage(win::HBITMAP strip, win::COLORREF key = 0xFFFFFFFF);
  int Load(win::UINT uiResID, win::HINSTANCE hinst = nullptr);
  win::BOOL Draw(Dc* pDC, int x, int y, int index, win::BOOL bDisabled = win::FALSE) const;
  void Clear();
  win::HIMAGELIST GetImageList() const { return m_list; }
  // Multi-threaded mode: loading from the resources is serialised by one lock (process-wide).
  static void SetMultiThreaded(win::BOOL bOn = win::TRUE);
  static win::BOOL IsMultiThreaded();

 private:
  Size m_sizeImage{16, 15};
  win::HIMAGELIST m_list = nullptr;
};

// One button of a toolbar.
class ToolBarButton : public Object {
  UI_DECLARE_DYNCREATE(ToolBarButton)
 public:
  ToolBarButton() = default;
  ToolBarButton(win::UINT uiID, int iImage, const wchar_t* lpszText = nullptr,
                win::BOOL bUserButton = win::FALSE, win::BOOL bLocked = win::FALSE);
  ~ToolBarButton() override = default;

  win::UINT m_nID = 0;
  win::UINT m_nStyle = win::TBBS_BUTTON;
  std::wstring m_strText;
  win::BOOL m_bText = win::FALSE;  // shows its text
  win::BOOL m_bImage = win::TRUE;  // shows its image
  win::BOOL m_bUserButton = win::FALSE;
  win::BOOL m_bLocked = win::FALSE;
  int m_iImage = -1;  // -1: the command's image in the shared images

  virtual void CopyFrom(const ToolBarButton& src);
  virtual Size OnCalculateSize(Dc* pDC, const Size& sizeDefault, win::BOOL bHorz);
  virtual void OnDraw(Dc* pDC, const Rect& rect, ToolBarImages* pImages, win::BOOL bHorz,
                      win::BOOL bHighlight, win::BOOL bDrawBorder);
  // Clicked; true when the button handled it (no command is sent).
  virtual win::BOOL OnClick(Window* pWnd, win::BOOL bDelay = win::TRUE);
  virtual win::BOOL IsSeparator() const { return (m_nStyle & win::TBBS_SEPARATOR) != 0; }
  win::BOOL IsHidden() const { return (m_nStyle & win::TBBS_HIDDEN) != 0; }
  void SetVisible(win::BOOL bShow);
  int GetImage() const;
  const Rect& GetRect() const { return m_rect; }
  void SetRect(const Rect& r) { m_rect = r; }

  // ---- buttons hosting a child window (slider, edit box). The bar calls OnChangeParentWnd
  // when the button joins it (null: it leaves), then OnShow and OnMove after every layout.
  virtual void OnChangeParentWnd(Window* pWndParent) { (void)pWndParent; }
  virtual void OnMove() {}
  virtual void OnSize(int iSize) { (void)iSize; }
  virtual void OnShow(win::BOOL bShow) { (void)bShow; }
  virtual Hwnd GetHwnd() { return nullptr; }
  virtual win::BOOL IsOwnerOf(Hwnd hwnd);
  virtual win::BOOL HasFocus() const { return win::FALSE; }
  virtual win::BOOL EnableWindow(win::BOOL bEnable = win::TRUE);
  virtual win::BOOL IsWindowVisible();
  virtual Rect GetInvalidateRect() const { return m_rect; }
  // The button's persistent data (id, style, text, image), then a derived button's own.
  virtual void Serialize(class ToolBarArchive& ar);

 protected:
  Rect m_rect;
};

// The byte stream of Serialize: little-endian 32-bit values and UTF-16 strings.
class ToolBarArchive {
 public:
  ToolBarArchive() = default;  // storing
  explicit ToolBarArchive(std::vector<std::uint8_t> bytes)
      : m_bytes(std::move(bytes)), m_storing(false) {}
  bool IsStoring() const { return m_storing; }
  bool IsLoading() const { return !m_storing; }
  void Write(std::uint32_t value);
  void Write(const std::wstring& text);
  // False (value unchanged) past the end.
  bool Read(std::uint32_t& value);
  bool Read(int& value);
  bool Read(std::wstring& text);
  const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
  std::size_t m_pos = 0;
  bool m_storing = true;
};

// A button holding an edit control (the framework's edit-box button).
class ToolBarEditBoxButton : public ToolBarButton {
  UI_DECLARE_DYNCREATE(ToolBarEditBoxButton)
 public:
  ToolBarEditBoxButton() = default;
  // A width of 0 gives kDefaultWidth.
  ToolBarEditBoxButton(win::UINT uiID, int iImage, DWORD dwStyle = 0x0080 /* ES_AUTOHSCROLL */,
                       int iWidth = 0);
  ~ToolBarEditBoxButton() override;
  static constexpr int kDefaultWidth = 150;

  void CopyFrom(const ToolBarButton& src) override;
  Size OnCalculateSize(Dc* pDC, const Size& sizeDefault, win::BOOL bHorz) override;
  void OnDraw(Dc* pDC, const Rect& rect, ToolBarImages* pImages, win::BOOL bHorz,
              win::BOOL bHighlight, win::BOOL bDrawBorder) override;
  void OnChangeParentWnd(Window* pWndParent) override;
  void OnMove() override;
  void OnSize(int iSize) override;
  void OnShow(win::BOOL bShow) override;
  Hwnd GetHwnd() override { return m_hEdit; }
  win::BOOL HasFocus() const override;
  void Serialize(ToolBarArchive& ar) override;

  Hwnd GetEditBox() const { return m_hEdit; }
  void SetContents(const std::wstring& text);
  std::wstring GetContents() const;
  int GetWidth() const { return m_iWidth; }
  DWORD GetEditStyle() const { return m_dwStyle; }

 protected:
  DWORD m_dwStyle = 0x0080;  // ES_AUTOHSCROLL
  int m_iWidth = kDefaultWidth;
  std::wstring m_strContents;
  Hwnd m_hEdit = nullptr;
};

// A button that opens a menu (the menu bar's items).
class ToolBarMenuButton : public ToolBarButton {
  UI_DECLARE_DYNCREATE(ToolBarMenuButton)
 public:
  ToolBarMenuButton() = default;
  ToolBarMenuButton(win::UINT uiID, win::HMENU hMenu, int iImage, const wchar_t* lpszText);
  win::HMENU m_hMenu = nullptr;  // the popup (not owned)
  win::BOOL OnClick(Window* pWnd, win::BOOL bDelay = win::TRUE) override;
  void CopyFrom(const ToolBarButton& src) override;
  void OnDraw(Dc* pDC, const Rect& rect, ToolBarImages* pImages, win::BOOL bHorz,
              win::BOOL bHighlight, win::BOOL bDrawBorder) override;
};

class ToolBar : public Pane {
  UI_DECLARE_DYNCREATE(ToolBar)
  UI_DECLARE_MESSAGE_MAP()
 public:
  ToolBar();
  ~ToolBar() override;

  virtual win::BOOL CreateEx(Window* pParentWnd, DWORD dwCtrlStyle = 0,
                             DWORD dwStyle = win::AFX_DEFAULT_TOOLBAR_STYLE,
                             Rect rcBorders = Rect{1, 1, 1, 1},
                             win::UINT nID = win::AFX_IDW_TOOLBAR);
  virtual win::BOOL Create(Window* pParentWnd, DWORD dwStyle = win::AFX_DEFAULT_TOOLBAR_STYLE,
                           win::UINT nID = win::AFX_IDW_TOOLBAR);
  // The layout of a toolbar resource (RT_TOOLBAR) and, when present, its bitmap (RT_BITMAP
  // of the same id) added to the shared images with each command's image.
  virtual win::BOOL LoadToolBar(win::UINT uiResID);
  win::BOOL SetButtons(const win::UINT* lpIDArray, int nIDCount);
  int InsertButton(const ToolBarButton& button, int iInsertAt = -1);
  int InsertSeparator(int iInsertAt = -1);
  win::BOOL RemoveButton(int iIndex);
  void RemoveAllButtons();
  // Puts a copy of the button in place of every button with the command; their number.
  int ReplaceButton(win::UINT uiCmd, const ToolBarButton& button);
  int GetCount() const { return static_cast<int>(m_Buttons.size()); }
  ToolBarButton* GetButton(int iIndex) const;
  int CommandToIndex(win::UINT nIDFind, int iIndexFirst = 0) const;
  win::UINT GetItemID(int nIndex) const;
  void GetItemRect(int nIndex, Rect* lpRect) const;
  win::UINT GetButtonStyle(int nIndex) const;
  void SetButtonStyle(int nIndex, win::UINT nStyle);
  void SetButtonText(int nIndex, const wchar_t* text);
  int HitTest(Point point) const;  // client coordinates; -1: none

  // Button and image sizes of this toolbar (default 23 x 22 buttons with 16 x 15 images).
  void SetSizes(Size sizeButton, Size sizeImage);
  Size GetButtonSize() const { return m_sizeButton; }
  Size GetImageSize() const { return m_sizeImage; }
  static ToolBarImages* GetImages();  // the images shared by all toolbars
  // The image of a command in the shared images, -1 for none.
  static int GetCmdImage(win::UINT uiCmd);
  static void SetCmdImage(win::UINT uiCmd, int iImage);
  static void ResetAllImages();

  virtual void AdjustLayout();
  Size CalcFixedLayout(win::BOOL bStretch, win::BOOL bHorz) override;
  void OnUpdateCmdUI(FrameWnd* pTarget, win::BOOL bDisableIfNoHndler) override;
  void DoPaint(Dc* pDC) override;
  // A click on a button: OnClick, then WM_COMMAND to the command target (posted).
  virtual win::BOOL OnClickButton(int iButton);
  virtual win::BOOL IsMenuBar() const { return win::FALSE; }

  // The bar's margins: the gripper (when CBRS_GRIPPER) and the border inside the bar.
  static constexpr int kGripperWidth = 6;
  static constexpr int kBorder = 2;
  static constexpr int kSeparatorWidth = 8;

 protected:
  void OnLButtonDown(win::UINT flags, Point point);
  void OnLButtonUp(win::UINT flags, Point point);
  void OnMouseMove(win::UINT flags, Point point);
  void OnSize(win::UINT type, int cx, int cy);
  Rect GripperRect() const;

  std::vector<std::unique_ptr<ToolBarButton>> m_Buttons;
  Size m_sizeButton{23, 22};
  Size m_sizeImage{16, 15};
  int m_iButtonCapture = -1;
  int m_iHighlighted = -1;
};

// The menu bar: a toolbar whose buttons are the items of a menu; a click opens the item's
// popup below the button (the command chosen goes to the frame).
class MenuBar : public ToolBar {
  UI_DECLARE_DYNCREATE(MenuBar)
 public:
  win::BOOL CreateEx(Window* pParentWnd, DWORD dwCtrlStyle = 0,
                     DWORD dwStyle = win::WS_CHILD | win::WS_VISIBLE | win::CBRS_TOP,
                     Rect rcBorders = Rect{1, 1, 1, 1},
                     win::UINT nID = win::AFX_IDW_MENUBAR) override;
  // Makes the buttons from the menu (not owned); bDefault: the frame's own menu.
  virtual void CreateFromMenu(win::HMENU hMenu, win::BOOL bDefault = win::FALSE);
  win::HMENU GetHMenu() const { return m_hMenu; }
  win::HMENU GetDefaultMenu() const { return m_hDefaultMenu; }
  win::BOOL IsMenuBar() const override { return win::TRUE; }
  void OnUpdateCmdUI(FrameWnd*, win::BOOL) override {}
  static constexpr int kTextMargin = 6;  // each side of an item's text

 protected:
  win::HMENU m_hMenu = nullptr;
  win::HMENU m_hDefaultMenu = nullptr;
};

// A popup menu: tracks the menu on the calling thread (the call returns when the menu
// closes); the command goes to the owner as WM_COMMAND, or is returned with TPM_RETURNCMD.
class PopupMenu : public CmdTarget {
  UI_DECLARE_DYNAMIC(PopupMenu)
 public:
  PopupMenu() = default;
  ~PopupMenu() override;
  // Returns the command (TPM_RETURNCMD) or whether the menu was shown.
  virtual win::UINT_PTR Create(Window* pWndParent, int x, int y, win::HMENU hMenu,
                               win::UINT flags = 0);
  // The popup being tracked on the calling thread, or null; its window.
  static PopupMenu* GetActiveMenu();
  Hwnd GetMenuWindow() const;
  // Closes the menu while it is tracked.
  win::BOOL CloseMenu();
  win::HMENU GetHMenu() const { return m_hMenu; }
  Window* GetParentWnd() const { return m_pParent; }

 private:
  win::HMENU m_hMenu = nullptr;
  Window* m_pParent = nullptr;
  PopupMenu* previous_ = nullptr;
  bool tracking_ = false;
};

// The status bar: panes of text by indicator id; pane 0 is the message line.
class StatusBar : public Pane {
  UI_DECLARE_DYNCREATE(StatusBar)
  UI_DECLARE_MESSAGE_MAP()
 public:
  StatusBar();
  ~StatusBar() override;
  virtual win::BOOL Create(Window* pParentWnd,
                           DWORD dwStyle = win::WS_CHILD | win::WS_VISIBLE | win::CBRS_BOTTOM,
                           win::UINT nID = win::AFX_IDW_STATUS_BAR);
  // Panes for the ids (ID_SEPARATOR: the stretching message pane); texts from the string
  // resources of the ids, widths from the texts.
  win::BOOL SetIndicators(const win::UINT* lpIDArray, int nIDCount);
  int GetCount() const { return static_cast<int>(m_panes.size()); }
  int CommandToIndex(win::UINT nIDFind) const;
  win::UINT GetItemID(int nIndex) const;
  void GetItemRect(int nIndex, Rect* lpRect) const;
  void SetPaneInfo(int nIndex, win::UINT nID, win::UINT nStyle, int cxWidth);
  void GetPaneInfo(int nIndex, win::UINT& nID, win::UINT& nStyle, int& cxWidth) const;
  win::UINT GetPaneStyle(int nIndex) const;
  void SetPaneStyle(int nIndex, win::UINT nStyle);
  using BasePane::SetPaneStyle;
  win::BOOL SetPaneText(int nIndex, const wchar_t* lpszNewText, win::BOOL bUpdate = win::TRUE);
  std::wstring GetPaneText(int nIndex) const;
  void SetPaneWidth(int nIndex, int cx);
  int GetPaneWidth(int nIndex) const;

  Size CalcFixedLayout(win::BOOL bStretch, win::BOOL bHorz) override;
  void OnUpdateCmdUI(FrameWnd* pTarget, win::BOOL bDisableIfNoHndler) override;
  void DoPaint(Dc* pDC) override;
  // Border around each pane's text, gap between panes and the size box of a sizable frame.
  static constexpr int kPaneMargin = 3;
  static constexpr int kPaneGap = 2;

 protected:
  win::LRESULT OnSetTextBar(win::WPARAM wParam, win::LPARAM lParam);
  win::LRESULT OnGetTextBar(win::WPARAM wParam, win::LPARAM lParam);
  void OnSizeBar(win::UINT type, int cx, int cy);
  void RecalcPanes();
  int TextHeight() const;
  bool HasSizeBox() const;

  struct PaneInfo {
    win::UINT id = 0;
    win::UINT style = 0;
    int cx = 0;
    std::wstring text;
    Rect rect;
  };
  std::vector<PaneInfo> m_panes;
};

// A fixed bar made from a dialog template (WS_CHILD) at an edge of the frame; its controls
// take the update-command UI of their ids.
class DialogBar : public Pane {
  UI_DECLARE_DYNCREATE(DialogBar)
 public:
  virtual win::BOOL Create(Window* pParentWnd, win::UINT nIDTemplate, win::UINT nStyle,
                           win::UINT nID);
  virtual win::BOOL Create(Window* pParentWnd, const wchar_t* lpszTemplateName, win::UINT nStyle,
                           win::UINT nID);
  Size CalcFixedLayout(win::BOOL bStretch, win::BOOL bHorz) override;
  void OnUpdateCmdUI(FrameWnd* pTarget, win::BOOL bDisableIfNoHndler) override;
  Size m_sizeDefault;
};

// Updates the controls of a window (by their ids) through the target's routing.
void UpdateDialogControls(Window* wnd, CmdTarget* pTarget, win::BOOL bDisableIfNoHndler);

// A button in a caption (floating frames, docked pane captions): its hit code (HTCLOSE,
// HTMAXBUTTON, HTMINBUTTON or the framework's pin code), place and state.
class CaptionButton : public Object {
  UI_DECLARE_DYNCREATE(CaptionButton)
 public:
  CaptionButton() = default;
  explicit CaptionButton(win::UINT nHit, win::BOOL bLeftAlign = win::FALSE);
  ~CaptionButton() override = default;

  win::UINT m_nHit = win::HTCLOSE;
  Rect m_rect;  // window coordinates of its window
  win::BOOL m_bPushed = win::FALSE;
  win::BOOL m_bFocused = win::FALSE;
  win::BOOL m_bHidden = win::FALSE;
  win::BOOL m_bEnabled = win::TRUE;
  win::BOOL m_bLeftAlign = win::FALSE;
  win::COLORREF m_clrForeground = static_cast<win::COLORREF>(-1);

  // The margins around a button's glyph (process-wide), in pixels on each side.
  static int m_nButtonMargin;
  static int m_nButtonMarginVert;
  static Size GetGlyphSize() { return Size{10, 10}; }
  virtual Size GetSize() const;
  void Move(Point ptTo, win::BOOL bHide = win::FALSE);
  Rect GetRect() const { return m_rect; }
  virtual void OnDraw(Dc* pDC, win::BOOL bActive, win::BOOL bHorz = win::TRUE,
                      win::BOOL bMaximized = win::TRUE, win::BOOL bDisabled = win::FALSE);
};

// The caption button kind that dialogs keep in their own lists.
class CaptionButtonEx : public CaptionButton {
  UI_DECLARE_DYNCREATE(CaptionButtonEx)
 public:
  CaptionButtonEx() = default;
  explicit CaptionButtonEx(win::UINT nHit) : CaptionButton(nHit) {}
};

// The framework's hit code of the auto-hide (pin) button of a pane caption.
inline constexpr win::UINT AFX_HTMAXBUTTON_PIN = win::HTMAXBUTTON;

}  // namespace plat::ui
