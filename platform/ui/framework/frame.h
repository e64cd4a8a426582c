// Frame windows: the frame with its control bars, active view and command routing, the MDI
// frame over an "MDIClient" window, and MDI child frames. The framework's ids and bar styles.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/wnd.h"

namespace plat::ui {

class Document;
class View;
class DocTemplate;
class DockingManager;
class BasePane;
class MenuBar;
struct AccelTable;

namespace win {
using HACCEL = AccelTable*;

// Window ids of the framework.
inline constexpr UINT AFX_IDW_TOOLBAR = 0xE800;
inline constexpr UINT AFX_IDW_STATUS_BAR = 0xE801;
inline constexpr UINT AFX_IDW_MENUBAR = 0xE81A;
inline constexpr UINT AFX_IDW_DOCKBAR_TOP = 0xE81B;  // 59419
inline constexpr UINT AFX_IDW_DOCKBAR_LEFT = 0xE81C;
inline constexpr UINT AFX_IDW_DOCKBAR_RIGHT = 0xE81D;
inline constexpr UINT AFX_IDW_DOCKBAR_BOTTOM = 0xE81E;  // 59422
inline constexpr UINT AFX_IDW_DOCKBAR_FLOAT = 0xE81F;
inline constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;
inline constexpr UINT AFX_IDW_PANE_LAST = 0xE9FF;
inline constexpr UINT AFX_IDM_FIRST_MDICHILD = 0xFF00;

// Commands and strings of the framework.
inline constexpr UINT ID_SEPARATOR = 0;
inline constexpr UINT AFX_IDS_IDLEMESSAGE = 0xE001;
inline constexpr UINT ID_FILE_NEW = 0xE100;
inline constexpr UINT ID_FILE_OPEN = 0xE101;
inline constexpr UINT ID_FILE_CLOSE = 0xE102;
inline constexpr UINT ID_FILE_SAVE = 0xE103;
inline constexpr UINT ID_FILE_SAVE_AS = 0xE104;
inline constexpr UINT ID_FILE_PAGE_SETUP = 0xE105;
inline constexpr UINT ID_FILE_PRINT_SETUP = 0xE106;
inline constexpr UINT ID_FILE_PRINT = 0xE107;
inline constexpr UINT ID_FILE_PRINT_DIRECT = 0xE108;
inline constexpr UINT ID_FILE_PRINT_PREVIEW = 0xE109;
inline constexpr UINT ID_WINDOW_NEW = 0xE130;
inline constexpr UINT ID_WINDOW_ARRANGE = 0xE131;
inline constexpr UINT ID_WINDOW_CASCADE = 0xE132;
inline constexpr UINT ID_WINDOW_TILE_HORZ = 0xE133;
inline constexpr UINT ID_WINDOW_TILE_VERT = 0xE134;
inline constexpr UINT ID_APP_ABOUT = 0xE140;
inline constexpr UINT ID_APP_EXIT = 0xE141;
inline constexpr UINT ID_INDICATOR_EXT = 0xE700;
inline constexpr UINT ID_INDICATOR_CAPS = 0xE701;
inline constexpr UINT ID_INDICATOR_NUM = 0xE702;
inline constexpr UINT ID_INDICATOR_SCRL = 0xE703;
inline constexpr UINT ID_INDICATOR_OVR = 0xE704;
inline constexpr UINT ID_INDICATOR_REC = 0xE705;
inline constexpr UINT ID_VIEW_TOOLBAR = 0xE800;
inline constexpr UINT ID_VIEW_STATUS_BAR = 0xE801;

// Frame styles.
inline constexpr DWORD FWS_ADDTOTITLE = 0x00008000;
inline constexpr DWORD FWS_PREFIXTITLE = 0x00004000;
inline constexpr DWORD FWS_SNAPTOBARS = 0x00002000;

// Bar styles (a pane's own style word, not the window's).
inline constexpr DWORD CBRS_FLOATING = 0x0001;
inline constexpr DWORD CBRS_HIDE_INPLACE = 0x0008;
inline constexpr DWORD CBRS_TOOLTIPS = 0x0010;
inline constexpr DWORD CBRS_FLYBY = 0x0020;
inline constexpr DWORD CBRS_FLOAT_MULTI = 0x0040;
inline constexpr DWORD CBRS_BORDER_LEFT = 0x0100;
inline constexpr DWORD CBRS_BORDER_TOP = 0x0200;
inline constexpr DWORD CBRS_BORDER_RIGHT = 0x0400;
inline constexpr DWORD CBRS_BORDER_BOTTOM = 0x0800;
inline constexpr DWORD CBRS_ALIGN_LEFT = 0x1000;
inline constexpr DWORD CBRS_ALIGN_TOP = 0x2000;
inline constexpr DWORD CBRS_ALIGN_RIGHT = 0x4000;
inline constexpr DWORD CBRS_ALIGN_BOTTOM = 0x8000;
inline constexpr DWORD CBRS_ALIGN_ANY = 0xF000;
inline constexpr DWORD CBRS_ORIENT_HORZ = CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM;
inline constexpr DWORD CBRS_ORIENT_VERT = CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT;
inline constexpr DWORD CBRS_LEFT = CBRS_ALIGN_LEFT | CBRS_BORDER_RIGHT;
inline constexpr DWORD CBRS_TOP = CBRS_ALIGN_TOP | CBRS_BORDER_BOTTOM;
inline constexpr DWORD CBRS_RIGHT = CBRS_ALIGN_RIGHT | CBRS_BORDER_LEFT;
inline constexpr DWORD CBRS_BOTTOM = CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP;
inline constexpr DWORD CBRS_GRIPPER = 0x00400000;

// The layout message's parameters (WM_SIZEPARENT): each bar takes its part of rect.
struct SIZEPARENTPARAMS {
  void* hDWP = nullptr;
  Rect rect;
  Size sizeTotal;
  BOOL bStretch = TRUE;
};

// MDI records.
struct CLIENTCREATESTRUCT {
  HMENU hWindowMenu = nullptr;
  UINT idFirstChild = 0;
};
struct MDICREATESTRUCT {
  const wchar_t* szClass = nullptr;
  const wchar_t* szTitle = nullptr;
  HINSTANCE hOwner = nullptr;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  DWORD style = 0;
  LPARAM lParam = 0;
};
inline constexpr UINT MDITILE_VERTICAL = 0x0000;
inline constexpr UINT MDITILE_HORIZONTAL = 0x0001;
inline constexpr UINT MDITILE_SKIPDISABLED = 0x0002;
inline constexpr DWORD MDIS_ALLCHILDSTYLES = 0x0001;

}  // namespace win

// What a frame needs to make its view (the framework's CCreateContext).
struct CreateContext {
  const RuntimeClass* m_pNewViewClass = nullptr;
  Document* m_pCurrentDoc = nullptr;
  DocTemplate* m_pNewDocTemplate = nullptr;
  View* m_pLastView = nullptr;
  class FrameWnd* m_pCurrentFrame = nullptr;
};

// Places the children of parent that answer WM_SIZEPARENT (control bars) inside the client
// rectangle (or *clientRect), in z-order, and gives the child idLeftOver what is left. With
// query, only computes the rest into *query.
void RepositionBars(Window* parent, win::UINT first, win::UINT last, win::UINT idLeftOver,
                    Rect* query = nullptr, const Rect* clientRect = nullptr,
                    win::BOOL stretch = win::TRUE);

class FrameWnd : public Window {
  UI_DECLARE_DYNCREATE(FrameWnd)
  UI_DECLARE_MESSAGE_MAP()
 public:
  FrameWnd();
  ~FrameWnd() override;

  static const Rect rectDefault;  // CW_USEDEFAULT position and size

  win::HMENU m_hMenuDefault = nullptr;  // the menu loaded with the frame
  win::HACCEL m_hAccelTable = nullptr;
  win::UINT m_nIDHelp = 0;
  win::BOOL m_bAutoMenuEnable = win::TRUE;
  std::wstring m_strTitle;
  int m_nWindow = -1;  // the view number shown in the title (":2"), -1 for none
  enum : win::UINT { idleMenu = 1, idleTitle = 2, idleNotify = 4, idleLayout = 8 };
  win::UINT m_nIdleFlags = 0;

  // Loads the menu, accelerators, icon and title (string nIDResource up to the first '\n')
  // of the resource id and creates the frame. A missing menu or accelerator table is not an
  // error (the frame has none).
  virtual win::BOOL LoadFrame(win::UINT nIDResource,
                              DWORD style = win::WS_OVERLAPPEDWINDOW | win::FWS_ADDTOTITLE,
                              Window* parent = nullptr, CreateContext* context = nullptr);
  virtual win::BOOL Create(const wchar_t* className, const wchar_t* title,
                           DWORD style = win::WS_OVERLAPPEDWINDOW, const Rect& rect = rectDefault,
                           Window* parent = nullptr, const wchar_t* menuName = nullptr,
                           DWORD exStyle = 0, CreateContext* context = nullptr);
  // Makes the view of the context (m_pNewViewClass) as the pane child (id AFX_IDW_PANE_FIRST).
  virtual win::BOOL OnCreateClient(win::CREATESTRUCT* cs, CreateContext* context);
  Window* CreateView(CreateContext* context, win::UINT id = win::AFX_IDW_PANE_FIRST);

  // Lays out the bars, the docking manager's panes and the pane child.
  virtual void RecalcLayout(win::BOOL bNotify = win::TRUE);
  void DelayRecalcLayout(win::BOOL bNotify = win::TRUE);
  bool m_bInRecalcLayout = false;

  virtual View* GetActiveView() const;
  virtual void SetActiveView(View* view, win::BOOL bNotify = win::TRUE);
  virtual Document* GetActiveDocument();
  // The frame whose view is active: this frame, or the active MDI child.
  virtual FrameWnd* GetActiveFrame();
  virtual win::BOOL IsFrameWnd() const { return win::TRUE; }

  virtual void OnUpdateFrameTitle(win::BOOL bAddToTitle);
  void UpdateFrameTitleForDocument(const wchar_t* docName);
  void DelayUpdateFrameTitle() { m_nIdleFlags |= idleTitle; }
  void SetTitle(const wchar_t* title) { m_strTitle = title ? title : L""; }
  std::wstring GetTitle() const { return m_strTitle; }
  virtual void InitialUpdateFrame(Document* doc, win::BOOL bMakeVisible);
  // Shows the menu (the frame's default when null) in the window or the menu bar.
  virtual void OnUpdateFrameMenu(win::HMENU hMenuAlt);
  virtual void ActivateFrame(int nCmdShow = -1);

  // The message line: pane 0 of the status bar (id AFX_IDW_STATUS_BAR).
  void SetMessageText(const wchar_t* text);
  void SetMessageText(win::UINT id);
  virtual void GetMessageString(win::UINT nID, std::wstring& rMessage) const;
  virtual Window* GetMessageBar();
  std::wstring m_strIdleMessage = L"Ready";

  Window* GetControlBar(win::UINT id);
  void ShowControlBar(Window* bar, win::BOOL bShow, win::BOOL bDelay);

  // Docking (the docking manager is made by EnableDocking).
  win::BOOL EnableDocking(DWORD dockStyle);
  win::BOOL EnableAutoHidePanes(DWORD dockStyle);
  void DockPane(BasePane* pane, win::UINT nDockBarID = 0, const Rect* rect = nullptr);
  win::BOOL AddPane(BasePane* pane, win::BOOL bTail = win::TRUE);
  DockingManager* GetDockingManager() const { return m_pDockManager.get(); }
  // The menu bar that stands for the frame's menu (the window menu is then removed).
  void SetMenuBar(MenuBar* bar);
  MenuBar* GetMenuBar() const { return m_pMenuBar; }

  // Routing: the active view (which passes on to its document and template), the frame
  // itself, then the application.
  win::BOOL OnCmdMsg(win::UINT nID, int nCode, void* pExtra, CmdHandlerInfo* pHandlerInfo) override;
  win::BOOL PreTranslateMessage(win::MSG* pMsg) override;
  win::BOOL PreCreateWindow(win::CREATESTRUCT& cs) override;
  void PostNcDestroy() override;  // frames are heap objects: delete this

 protected:
  int OnCreate(win::CREATESTRUCT* cs);
  void OnSize(win::UINT type, int cx, int cy);
  void OnClose();
  void OnDestroy();
  void OnNcDestroyFrame();
  void OnSetFocus(Window* old);
  void OnIdleUpdateCmdUI(win::WPARAM, win::LPARAM);
  win::LRESULT OnSetMessageString(win::WPARAM wParam, win::LPARAM lParam);
  void OnInitMenuPopup(win::WPARAM wParam, win::LPARAM lParam);
  void OnUpdateControlBarMenu(CmdUI* cmdUI);
  win::BOOL OnBarCheck(win::UINT id);
  // The view of a new frame: run from WM_CREATE with the context of the create call.
  virtual int OnCreateHelper(win::CREATESTRUCT* cs, CreateContext* context);

  View* m_pViewActive = nullptr;
  std::unique_ptr<DockingManager> m_pDockManager;
  MenuBar* m_pMenuBar = nullptr;
  friend class DockingManager;

 private:
  win::HMENU loadedMenu_ = nullptr;  // loaded by LoadFrame / Create: destroyed with the frame
  win::HACCEL loadedAccel_ = nullptr;
};

// The frame a window belongs to (its closest parent frame; for a frame itself, its parent
// frame), or null.
FrameWnd* GetParentFrame(const Window* wnd);
// The outermost frame of a window (the MDI frame of a view in a child frame).
FrameWnd* GetTopLevelFrame(const Window* wnd);

class MdiChildWnd;

// The MDI frame: its client is a window of the "MDIClient" class, whose default procedure
// implements the WM_MDI messages.
class MdiFrameWnd : public FrameWnd {
  UI_DECLARE_DYNCREATE(MdiFrameWnd)
  UI_DECLARE_MESSAGE_MAP()
 public:
  Hwnd m_hWndMDIClient = nullptr;

  win::BOOL OnCreateClient(win::CREATESTRUCT* cs, CreateContext* context) override;
  // Creates the "MDIClient" window; window menu: the popup whose items list the children.
  virtual win::BOOL CreateClient(win::CREATESTRUCT* cs, win::HMENU windowMenu);
  virtual win::HMENU GetWindowMenuPopup(win::HMENU menuBar);

  MdiChildWnd* MDIGetActive(win::BOOL* pbMaximized = nullptr) const;
  void MDIActivate(Window* child);
  void MDICascade(int type = 0);
  void MDITile(int type = win::MDITILE_HORIZONTAL);
  void MDIIconArrange();
  void MDIMaximize(Window* child);
  void MDIRestore(Window* child);
  void MDINext();
  void MDIPrev();
  win::HMENU MDISetMenu(win::HMENU frameMenu, win::HMENU windowMenu);
  // Makes a child frame of the class from the resource's menu and accelerators.
  MdiChildWnd* CreateNewChild(const RuntimeClass* cls, win::UINT nResource,
                              win::HMENU sharedMenu = nullptr, win::HACCEL sharedAccel = nullptr);

  FrameWnd* GetActiveFrame() override;
  win::BOOL OnCmdMsg(win::UINT nID, int nCode, void* pExtra, CmdHandlerInfo* pHandlerInfo) override;
  win::LRESULT DefWindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;
  win::BOOL PreTranslateMessage(win::MSG* pMsg) override;
  void OnUpdateFrameTitle(win::BOOL bAddToTitle) override;
  void OnUpdateFrameMenu(win::HMENU hMenuAlt) override;
  void RecalcLayout(win::BOOL bNotify = win::TRUE) override;

 protected:
  void OnWindowCascade();
  void OnWindowTileHorz();
  void OnWindowTileVert();
  void OnWindowArrange();
  void OnWindowNew();
  void OnUpdateMDIWindowCmd(CmdUI* cmdUI);
};

class MdiChildWnd : public FrameWnd {
  UI_DECLARE_DYNCREATE(MdiChildWnd)
  UI_DECLARE_MESSAGE_MAP()
 public:
  win::HMENU m_hMenuShared = nullptr;  // the menu the MDI frame shows while this child is active
  win::HACCEL m_hAccelShared = nullptr;

  // Creates the child inside the MDI frame's client through WM_MDICREATE.
  win::BOOL LoadFrame(win::UINT nIDResource,
                      DWORD style = win::WS_CHILD | win::WS_VISIBLE | win::WS_OVERLAPPEDWINDOW |
                                    win::FWS_ADDTOTITLE,
                      Window* parent = nullptr, CreateContext* context = nullptr) override;
  virtual win::BOOL Create(const wchar_t* className, const wchar_t* title,
                           DWORD style = win::WS_CHILD | win::WS_VISIBLE | win::WS_OVERLAPPEDWINDOW,
                           const Rect& rect = rectDefault, MdiFrameWnd* parent = nullptr,
                           CreateContext* context = nullptr);
  MdiFrameWnd* GetMDIFrame() const;
  void MDIDestroy();
  void MDIActivate();
  void MDIMaximize();
  void MDIRestore();

  win::BOOL DestroyWindow() override;
  win::LRESULT DefWindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;
  win::BOOL PreCreateWindow(win::CREATESTRUCT& cs) override;
  win::BOOL PreTranslateMessage(win::MSG* pMsg) override;
  void OnUpdateFrameTitle(win::BOOL bAddToTitle) override;
  void ActivateFrame(int nCmdShow = -1) override;
  // Called on WM_MDIACTIVATE: activating is this child, deactivating the previous one.
  virtual void OnMDIActivate(win::BOOL bActivate, Window* activating, Window* deactivating);

 protected:
  win::LRESULT OnMdiActivateMsg(win::WPARAM wParam, win::LPARAM lParam);
  int OnCreateChild(win::CREATESTRUCT* cs);
};

// The default procedures of MDI frames and children.
win::LRESULT DefFrameProc(Hwnd hwnd, Hwnd client, win::UINT message, win::WPARAM wParam,
                          win::LPARAM lParam);
win::LRESULT DefMDIChildProc(Hwnd hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
win::BOOL TranslateMDISysAccel(Hwnd client, win::MSG* msg);
// Registers the "MDIClient" class (done by the first MDI frame).
void RegisterMdiClientClass();

}  // namespace plat::ui
