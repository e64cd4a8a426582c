// The application framework: an MDI frame with child frames over a document template, bars and
// panes around the client, command routing from a toolbar click and update-command UI at idle.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "helpers.h"
#include "platform/ui/framework/docking.h"
#include "platform/ui/framework/docview.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/framework/visual.h"
#include "platform/ui/menu.h"
#include "platform/ui/testkit.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace fwtest {

// Commands: A is handled by every target, B from the document outwards, C from the child frame,
// D by the application and the main frame, E by the main frame only, F by nobody.
constexpr UINT ID_A = 40001, ID_B = 40002, ID_C = 40003, ID_D = 40004, ID_E = 40005, ID_F = 40006;
// Both lie outside the range from A to F, so the range handlers of the view, document and frames
// do not catch them; only the application handles them.
constexpr UINT ID_CHECKED = 40010, ID_GREYED = 40011;

// One handled command. The address tells two objects of the same class apart, such as the views of
// two documents, and is only compared.
struct Hit {
  std::string who;
  UINT id;
  const void* obj;
};
// One log shared by the tests of this file. It outlives each test, so it has to be cleared before
// a step that looks at its contents.
std::vector<Hit>& Log() {
  static std::vector<Hit> log;
  return log;
}

class FwDoc : public Document {
  UI_DECLARE_DYNCREATE(FwDoc)
  UI_DECLARE_MESSAGE_MAP()
 public:
  void OnCmd(UINT id) { Log().push_back({"doc", id, this}); }
};
UI_IMPLEMENT_DYNCREATE(FwDoc, Document)
const MessageMap& FwDoc::GetThisMessageMap() {
  // The map is built at the first call and kept. Its second type names the base class whose map
  // comes next, and the range includes both ends, here 40001 and 40002.
  static const auto map = MessageMap::Of<FwDoc, Document>({
      OnCommandRange(ID_A, ID_B, &FwDoc::OnCmd),
  });
  return map;
}

class FwView : public View {
  UI_DECLARE_DYNCREATE(FwView)
  UI_DECLARE_MESSAGE_MAP()
 public:
  void OnCmd(UINT id) { Log().push_back({"view", id, this}); }
  void OnDraw(Dc* dc) override {
    Rect r;
    GetClientRect(&r);
    dc->FillSolidRect(&r, RGB(255, 255, 255));
  }
  // Keeps the hint and still lets the base class do its own update.
  void OnUpdate(View* sender, LPARAM hint, Object* obj) override {
    hints.push_back(hint);
    View::OnUpdate(sender, hint, obj);
  }
  std::vector<LPARAM> hints;
};
UI_IMPLEMENT_DYNCREATE(FwView, View)
const MessageMap& FwView::GetThisMessageMap() {
  static const auto map = MessageMap::Of<FwView, View>({
      OnCommandRange(ID_A, ID_A, &FwView::OnCmd),
  });
  return map;
}

class FwChild : public MdiChildWnd {
  UI_DECLARE_DYNCREATE(FwChild)
  UI_DECLARE_MESSAGE_MAP()
 public:
  void OnCmd(UINT id) { Log().push_back({"frame", id, this}); }
};
UI_IMPLEMENT_DYNCREATE(FwChild, MdiChildWnd)
const MessageMap& FwChild::GetThisMessageMap() {
  // The ranges overlap on purpose. A is handled at every level, so only the routing order decides
  // who gets it, while C is the first command that passes the view and the document.
  static const auto map = MessageMap::Of<FwChild, MdiChildWnd>({
      OnCommandRange(ID_A, ID_C, &FwChild::OnCmd),
  });
  return map;
}

class FwMain : public MdiFrameWnd {
  UI_DECLARE_DYNCREATE(FwMain)
  UI_DECLARE_MESSAGE_MAP()
 public:
  void OnCmd(UINT id) { Log().push_back({"main", id, this}); }
};
UI_IMPLEMENT_DYNCREATE(FwMain, MdiFrameWnd)
const MessageMap& FwMain::GetThisMessageMap() {
  // Reaches up to E, 40005. F, 40006, is left without a handler anywhere, which the idle update
  // and the clicks both rely on.
  static const auto map = MessageMap::Of<FwMain, MdiFrameWnd>({
      OnCommandRange(ID_A, ID_E, &FwMain::OnCmd),
  });
  return map;
}

class FwApp : public App {
  UI_DECLARE_MESSAGE_MAP()
 public:
  FwApp() : App(L"FwApp") {}
  void OnCmd(UINT id) { Log().push_back({"app", id, this}); }
  void OnUpdateChecked(CmdUI* ui) { ui->SetCheck(1); }
  void OnUpdateGreyed(CmdUI* ui) { ui->Enable(FALSE); }
};
// The greyed command has a handler for the command itself as well. If a click on its button logs
// nothing, that is because the button is disabled and not because nobody would take it.
const MessageMap& FwApp::GetThisMessageMap() {
  static const auto map = MessageMap::Of<FwApp, App>({
      OnCommandRange(ID_A, ID_D, &FwApp::OnCmd),
      OnCommandRange(ID_CHECKED, ID_GREYED, &FwApp::OnCmd),
      OnUpdateCommandUI(ID_CHECKED, &FwApp::OnUpdateChecked),
      OnUpdateCommandUI(ID_GREYED, &FwApp::OnUpdateGreyed),
  });
  return map;
}

// Gives the rectangle in the client area of a chosen window, which need not be the direct parent.
// Windows at different depths can so be compared in the main frame's coordinates.
Rect ClientOf(Hwnd h, Hwnd parent) {
  Rect r;
  GetWindowRect(h, &r);
  MapWindowPoints(nullptr, parent, &r);
  return r;
}

}  // namespace fwtest

using namespace fwtest;

// One long scenario in which each part builds on the one before: the layout is set up first, then
// documents are opened, commands clicked, a second window added and everything closed. Steps
// cannot be moved without changing the active child or the expected rectangles.
TEST(Framework, MdiFrameWithBarsPanesRoutingAndIdleUpdate) {
  uitest::Headless();
  Log().clear();
  FwApp app;
  auto* main = new FwMain;
  ASSERT_TRUE(main->LoadFrame(7001));
  app.m_pMainWnd = main;
  main->SetTitle(L"Zor");
  main->MoveWindow(100, 100, 900, 700);
  main->ShowWindow(SW_SHOW);
  ASSERT_TRUE(IsWindow(main->m_hWndMDIClient));
  EXPECT_EQ(GetClassName(main->m_hWndMDIClient), L"MDIClient");

  // Bars and panes around the client.
  ASSERT_TRUE(main->EnableDocking(CBRS_ALIGN_ANY));
  ASSERT_TRUE(main->EnableAutoHidePanes(CBRS_ALIGN_ANY));
  for (UINT id :
       {AFX_IDW_DOCKBAR_TOP, AFX_IDW_DOCKBAR_LEFT, AFX_IDW_DOCKBAR_RIGHT, AFX_IDW_DOCKBAR_BOTTOM})
    EXPECT_TRUE(main->GetDockingManager()->GetDockSite(id)) << id;
  auto* tb = new ToolBar;
  // The bar is made with new and never deleted here; with this flag it deletes itself along with
  // its window.
  tb->m_bAutoDestroy = TRUE;
  ASSERT_TRUE(tb->CreateEx(main));
  const UINT buttons[] = {ID_A, ID_B, ID_C, ID_D, ID_E, ID_F, ID_SEPARATOR, ID_CHECKED, ID_GREYED};
  // The count of 9 includes the separator, which therefore shifts the indexes of the buttons after
  // it.
  tb->SetButtons(buttons, 9);
  main->DockPane(tb);
  auto* sb = new StatusBar;
  sb->m_bAutoDestroy = TRUE;
  ASSERT_TRUE(sb->Create(main));
  const UINT indicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS};
  sb->SetIndicators(indicators, 2);
  main->AddPane(sb);
  DockablePane docked, floating, hidden;
  ASSERT_TRUE(docked.Create(L"Docked", main, Rect{0, 0, 150, 300}, TRUE, 7101));
  ASSERT_TRUE(floating.Create(L"Floating", main, Rect{0, 0, 180, 120}, TRUE, 7102));
  ASSERT_TRUE(hidden.Create(L"Hidden", main, Rect{0, 0, 160, 200}, TRUE, 7103,
                            WS_CHILD | WS_VISIBLE | CBRS_RIGHT));
  main->DockPane(&docked);
  main->DockPane(&floating);
  main->DockPane(&hidden);
  // Screen coordinates. The main frame ends at x = 1000, so the floating pane at 1200 lies clear
  // of it and cannot cover what is clicked later.
  ASSERT_TRUE(floating.FloatPane(Rect{1200, 200, 1380, 320}));
  hidden.SetAutoHideMode(TRUE, CBRS_ALIGN_RIGHT);

  EXPECT_TRUE(docked.IsDocked());
  EXPECT_TRUE(floating.IsFloating());
  EXPECT_TRUE(IsWindowVisible(floating.GetParentMiniFrame()->m_hWnd));
  EXPECT_EQ(GetWindow(floating.GetParentMiniFrame()->m_hWnd, GW_OWNER), main->m_hWnd);
  EXPECT_TRUE(hidden.IsAutoHideMode());
  EXPECT_FALSE(hidden.IsWindowVisible());

  // Outside in: the status bar, the top dock bar with the toolbar, the auto-hide bar at the
  // right, the docked pane at the left, the MDI client in what is left.
  Rect client;
  main->GetClientRect(&client);
  const Rect sbr = ClientOf(sb->m_hWnd, main->m_hWnd);
  EXPECT_EQ(sbr.bottom, client.bottom);
  EXPECT_EQ(sbr.Width(), client.Width());
  const Rect top =
      ClientOf(main->GetDockingManager()->GetDockSite(AFX_IDW_DOCKBAR_TOP)->m_hWnd, main->m_hWnd);
  EXPECT_EQ(top.top, 0);
  EXPECT_EQ(top.Height(), 22 + 2 * ToolBar::kBorder);
  const Rect ah = ClientOf(hidden.GetAutoHideBar()->m_hWnd, main->m_hWnd);
  EXPECT_EQ(ah.right, client.right);
  EXPECT_EQ(ah.Width(), AutoHideBar::kBarSize);
  const Rect dr = ClientOf(docked.m_hWnd, main->m_hWnd);
  // The pane fits between the top dock bar and the status bar, with its creation width of 150. The
  // floating and the hidden pane take nothing from this layout.
  EXPECT_EQ(dr, (Rect{0, top.bottom, 150, sbr.top}));
  EXPECT_EQ(ClientOf(main->m_hWndMDIClient, main->m_hWnd),
            (Rect{150, top.bottom, ah.left, sbr.top}));

  // Two child frames over one template.
  auto* tmpl = new MultiDocTemplate(7002, UI_RUNTIME_CLASS(FwDoc), UI_RUNTIME_CLASS(FwChild),
                                    UI_RUNTIME_CLASS(FwView));
  app.AddDocTemplate(tmpl);
  // A null path opens a new, untitled document, numbered in order of creation.
  Document* d1 = app.OpenDocumentFile(nullptr);
  Document* d2 = app.OpenDocumentFile(nullptr);
  ASSERT_TRUE(d1 && d2);
  EXPECT_EQ(d1->GetTitle(), L"Untitled1");
  EXPECT_EQ(d2->GetTitle(), L"Untitled2");
  auto* v1 = static_cast<FwView*>(d1->Views().at(0));
  auto* v2 = static_cast<FwView*>(d2->Views().at(0));
  FrameWnd* f1 = v1->GetParentFrame();
  FrameWnd* f2 = v2->GetParentFrame();
  EXPECT_EQ(GetParent(f1->m_hWnd), main->m_hWndMDIClient);
  // The document opened last has the active child frame, and the main frame's title follows it
  // after the idle call below.
  EXPECT_EQ(main->MDIGetActive(), f2);
  EXPECT_EQ(f2->GetActiveView(), v2);
  EXPECT_EQ(f1->GetWindowText(), L"Untitled1");
  app.OnIdle(0);
  EXPECT_EQ(main->GetWindowText(), L"Zor - Untitled2");

  // Idle update: handlers enable, check and disable; a command without a handler is disabled.
  for (int i = 0; i < tb->GetCount(); ++i) tb->GetButton(i)->m_nStyle &= ~TBBS_DISABLED;
  // The disabled flag has just been cleared by hand on the buttons, so those found disabled now
  // were disabled by this idle pass.
  app.OnIdle(0);
  // Looks the button up by command, since its position also counts the separator: ID_CHECKED is at
  // index 7, not 6.
  auto style = [&](UINT id) { return tb->GetButtonStyle(tb->CommandToIndex(id)); };
  for (UINT id : {ID_A, ID_B, ID_C, ID_D, ID_E}) EXPECT_FALSE(style(id) & TBBS_DISABLED) << id;
  EXPECT_TRUE(style(ID_F) & TBBS_DISABLED);
  EXPECT_TRUE(style(ID_CHECKED) & TBBS_CHECKED);
  EXPECT_TRUE(style(ID_GREYED) & TBBS_DISABLED);

  // Routing of clicked buttons: view, document, child frame, application, main frame.
  struct Case {
    UINT id;
    const char* who;
  };
  // Each command is expected at the first level that handles it. A null name means that the click
  // must reach nobody, for want of a handler or because the button is disabled.
  const Case cases[] = {{ID_A, "view"}, {ID_B, "doc"},   {ID_C, "frame"},     {ID_D, "app"},
                        {ID_E, "main"}, {ID_F, nullptr}, {ID_GREYED, nullptr}};
  testkit::PumpPending();
  for (const Case& c : cases) {
    Log().clear();
    Rect r;
    tb->GetItemRect(tb->CommandToIndex(c.id), &r);
    testkit::Click(
        testkit::ScreenPoint(tb->m_hWnd, Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2}));
    // Waiting for something that must not happen uses up the full time, so those cases get 300 ms
    // and the others up to 3000.
    const bool got = testkit::PumpUntil([] { return !Log().empty(); }, c.who ? 3000 : 300);
    if (!c.who) {
      EXPECT_FALSE(got) << c.id;
      continue;
    }
    ASSERT_TRUE(got) << c.id;
    EXPECT_EQ(Log().front().who, c.who) << c.id;
    // Routing stops at the first handler: A is in the map of every level and is still logged just
    // once.
    EXPECT_EQ(Log().size(), 1u);
  }
  // The view of the active child frame gets it.
  Log().clear();
  main->MDIActivate(f1);
  EXPECT_EQ(main->MDIGetActive(), f1);
  // Posted to the main frame, which passes it down to the active child. The first document's view
  // gets it although the second document was opened later.
  main->PostMessage(WM_COMMAND, ID_A, 0);
  ASSERT_TRUE(testkit::PumpUntil([] { return !Log().empty(); }));
  EXPECT_EQ(Log().front().obj, v1);

  // A second window on the first document: numbered titles, hints to the other view only.
  main->SendMessage(WM_COMMAND, ID_WINDOW_NEW, 0);
  ASSERT_EQ(d1->Views().size(), 2u);
  auto* v1b = static_cast<FwView*>(d1->Views()[1]);
  EXPECT_EQ(f1->GetWindowText(), L"Untitled1:1");
  EXPECT_EQ(v1b->GetParentFrame()->GetWindowText(), L"Untitled1:2");
  // Views may have recorded hints from earlier updates, so the logs are emptied to leave just the
  // one sent next.
  v1->hints.clear();
  v1b->hints.clear();
  v2->hints.clear();
  // The view passed as sender is left out, and the second document's view is not concerned at all.
  d1->UpdateAllViews(v1, 9);
  EXPECT_TRUE(v1->hints.empty());
  EXPECT_EQ(v1b->hints, std::vector<LPARAM>{9});
  EXPECT_TRUE(v2->hints.empty());

  // Auto-hide: the bar's button slides the pane out over the client.
  const std::vector<Rect> ahButtons = hidden.GetAutoHideBar()->ButtonRects();
  // One pane is hidden at this edge, so its bar has a single button.
  ASSERT_EQ(ahButtons.size(), 1u);
  const Rect b0 = ahButtons[0];
  testkit::Click(testkit::ScreenPoint(hidden.GetAutoHideBar()->m_hWnd,
                                      Point{(b0.left + b0.right) / 2, (b0.top + b0.bottom) / 2}));
  ASSERT_TRUE(testkit::PumpUntil([&] { return hidden.IsWindowVisible() != FALSE; }));
  EXPECT_EQ(hidden.GetLastSlideSteps(), DockablePane::m_nSlideSteps);
  // The pane is 160 wide and ends where the bar begins, between the top dock bar and the status
  // bar, so it covers the right end of the MDI client.
  EXPECT_EQ(ClientOf(hidden.m_hWnd, main->m_hWnd),
            (Rect{ah.left - 160, top.bottom, ah.left, sbr.top}));

  // Closing a document closes its frames.
  d1->OnCloseDocument();
  // Both windows of the first document go with it. The second document remains, and its frame
  // becomes the active one.
  EXPECT_EQ(tmpl->Documents().size(), 1u);
  EXPECT_EQ(main->MDIGetActive(), f2);
  main->DestroyWindow();
  EXPECT_EQ(app.m_pMainWnd, nullptr);
  // Destroying the main frame closes the remaining child and its document, and also clears the
  // application's pointer to the frame.
  EXPECT_EQ(tmpl->Documents().size(), 0u);
}

TEST(Framework, MdiClientMessages) {
  uitest::Headless();
  FwApp app;
  auto* main = new FwMain;
  ASSERT_TRUE(main->LoadFrame(7001));
  app.m_pMainWnd = main;
  main->MoveWindow(50, 50, 800, 600);
  main->ShowWindow(SW_SHOW);
  HMENU bar = CreateMenu();
  HMENU window = CreatePopupMenu();
  AppendMenu(window, MF_STRING, ID_WINDOW_CASCADE, L"&Cascade");
  AppendMenu(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(window), L"&Window");
  // The second menu is the popup in which the MDI client keeps its list of children; the first
  // becomes the frame's menu bar.
  main->MDISetMenu(bar, window);

  std::vector<MdiChildWnd*> kids;
  for (const wchar_t* t : {L"One", L"Two", L"Three"}) {
    auto* c = new MdiChildWnd;
    ASSERT_TRUE(c->Create(nullptr, t, WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW,
                          FrameWnd::rectDefault, main));
    kids.push_back(c);
  }
  const Hwnd client = main->m_hWndMDIClient;
  EXPECT_EQ(main->MDIGetActive(), kids[2]);
  // The window menu lists the children, the active one checked.
  EXPECT_EQ(GetMenuItemCount(window), 5);
  EXPECT_EQ(GetMenuString(window, 4, MF_BYPOSITION), L"&3 Three");
  EXPECT_TRUE(GetMenuState(window, 4, MF_BYPOSITION) & MF_CHECKED);
  // Default places cascade by caption height plus frame.
  const int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
  EXPECT_EQ(ClientOf(kids[1]->m_hWnd, client).left - ClientOf(kids[0]->m_hWnd, client).left, step);

  // WM_MDINEXT, the window menu's command, maximise and restore, tile.
  main->MDINext();
  EXPECT_EQ(main->MDIGetActive(), kids[1]);
  // Children have consecutive command ids from this one on in the order of the list, so the first
  // id picks the child One.
  main->SendMessage(WM_COMMAND, AFX_IDM_FIRST_MDICHILD, 0);
  EXPECT_EQ(main->MDIGetActive(), kids[0]);
  main->MDIMaximize(kids[0]);
  BOOL maximized = FALSE;
  EXPECT_EQ(main->MDIGetActive(&maximized), kids[0]);
  EXPECT_TRUE(maximized);
  Rect cr;
  GetClientRect(client, &cr);
  Rect inner;
  kids[0]->GetClientRect(&inner);
  // A maximised child shows no side borders inside the client window, so its own client area is
  // just as wide.
  EXPECT_EQ(inner.Width(), cr.Width());
  main->MDIActivate(kids[2]);  // the maximised state moves to the newly active child
  EXPECT_TRUE(kids[2]->IsZoomed());
  EXPECT_FALSE(kids[0]->IsZoomed());
  main->MDIRestore(kids[2]);
  EXPECT_FALSE(kids[2]->IsZoomed());
  // Vertical tiling puts the children side by side, which is why each one spans the full height
  // from 0 to the bottom.
  main->MDITile(MDITILE_VERTICAL);
  for (int i = 0; i < 3; ++i) {
    const Rect r = ClientOf(kids[static_cast<std::size_t>(i)]->m_hWnd, client);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.bottom, cr.bottom);
  }
  // Destroying the active child activates another.
  kids[2]->MDIDestroy();
  EXPECT_NE(main->MDIGetActive(), nullptr);
  // The list in the window menu follows: one child fewer takes the count from five to four.
  EXPECT_EQ(GetMenuItemCount(window), 4);
  main->DestroyWindow();
  // Destroying the menu bar also destroys the popup attached to it, so that one needs no call of
  // its own.
  DestroyMenu(bar);
}

TEST(Framework, RuntimeClassesAndDynamicCreation) {
  const RuntimeClass* rc = RuntimeClass::FromName("FwView");
  // The lookup by name returns the same object the macro gives, so runtime classes can be compared
  // by address.
  ASSERT_EQ(rc, UI_RUNTIME_CLASS(FwView));
  EXPECT_TRUE(rc->IsDerivedFrom(UI_RUNTIME_CLASS(View)));
  EXPECT_TRUE(rc->IsDerivedFrom(UI_RUNTIME_CLASS(Window)));
  EXPECT_FALSE(rc->IsDerivedFrom(UI_RUNTIME_CLASS(FrameWnd)));
  std::unique_ptr<Object> doc(UI_RUNTIME_CLASS(FwDoc)->CreateObject());
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->IsKindOf(UI_RUNTIME_CLASS(Document)));
  EXPECT_EQ(UI_RUNTIME_CLASS(View)->CreateObject(), nullptr);  // abstract: not creatable
}

// The default manager is global and not tied to a window. The test goes through a derived class,
// none and an unsuitable one, and destroys the instance at the end so that nothing is carried
// over.
TEST(Framework, VisualManagerByRuntimeClass) {
  class Counting : public VisualManager {
   public:
    void OnFillBarBackground(Dc* dc, BasePane* bar, Rect r, Rect clip, BOOL nc) override {
      ++fills;
      VisualManager::OnFillBarBackground(dc, bar, r, clip, nc);
    }
    int fills = 0;
  };
  VisualManager::SetDefaultManager(UI_RUNTIME_CLASS(VisualManagerOffice2007));
  EXPECT_TRUE(VisualManager::GetInstance()->IsKindOf(UI_RUNTIME_CLASS(VisualManagerOffice2007)));
  VisualManager::SetDefaultManager(nullptr);
  // Without a default class GetInstance falls back to the plain VisualManager. The exact class is
  // compared here, because IsKindOf would accept a derived one too.
  EXPECT_EQ(VisualManager::GetInstance()->GetRuntimeClass(), UI_RUNTIME_CLASS(VisualManager));
  // A class that is not a visual manager is refused.
  VisualManager::SetDefaultManager(UI_RUNTIME_CLASS(FwDoc));
  EXPECT_EQ(VisualManager::GetDefaultManager(), nullptr);
  VisualManager::DestroyInstance();
}

TEST(Framework, TagManagerReadsStyleDescriptions) {
  TagManager tm(
      L"<STYLE><GLOBALS><BarFace>35, 67, 105</BarFace><Bad>1, 2</Bad><Hex>#202020</Hex>"
      L"<On>TRUE</On></GLOBALS><CORNERS>5, 10, 5, 2</CORNERS><A><A>inner</A></A></STYLE>");
  std::wstring style;
  // Takes the text between the tags, which then feeds a TagManager of its own. Nested descriptions
  // are read this way, one level at a time.
  ASSERT_TRUE(tm.ExcludeTag(L"STYLE", style));
  TagManager body(style);
  std::wstring globals;
  ASSERT_TRUE(body.ExcludeTag(L"GLOBALS", globals));
  TagManager g(globals);
  COLORREF c = 0;
  EXPECT_TRUE(g.ReadColor(L"BarFace", c));
  EXPECT_EQ(c, RGB(35, 67, 105));
  // A marker value: a colour with only two parts must be refused without touching the variable.
  c = 7;
  EXPECT_FALSE(g.ReadColor(L"Bad", c));
  EXPECT_EQ(c, 7u);  // left as it was
  EXPECT_TRUE(g.ReadColor(L"Hex", c));
  EXPECT_EQ(c, RGB(0x20, 0x20, 0x20));
  BOOL on = FALSE;
  EXPECT_TRUE(g.ReadBool(L"On", on));
  EXPECT_TRUE(on);
  EXPECT_FALSE(g.ReadBool(L"Missing", on));
  Rect r;
  EXPECT_TRUE(body.ReadRect(L"CORNERS", r));
  // The four numbers go into left, top, right and bottom as they stand. They serve as corner
  // values, so a bottom smaller than the top is kept and not swapped.
  EXPECT_EQ(r, (Rect{5, 10, 5, 2}));
  std::wstring nested;
  EXPECT_TRUE(body.ExcludeTag(L"A", nested));  // the matching close tag, not the inner one
  EXPECT_EQ(nested, L"<A>inner</A>");
  // Three parts are the right number, but 300 does not fit in a colour component, whose top value
  // is 255.
  EXPECT_FALSE(TagManager::ParseColor(L"1, 2, 300", c));
}

namespace fwtest {
class FwForm : public FormView {
  UI_DECLARE_DYNCREATE(FwForm)
 public:
  FwForm() : FormView(3007u) {}  // the lexicon pane's template: a tree, a label and an edit
};
UI_IMPLEMENT_DYNCREATE(FwForm, FormView)

// Disables the edit (3022) of the template's windows through the routing.
class FormApp : public App {
  UI_DECLARE_MESSAGE_MAP()
 public:
  void OnUpdateEdit(CmdUI* ui) { ui->Enable(FALSE); }
};
const MessageMap& FormApp::GetThisMessageMap() {
  static const auto map = MessageMap::Of<FormApp, App>({
      OnUpdateCommandUI(3022, &FormApp::OnUpdateEdit),
  });
  return map;
}
}  // namespace fwtest

// The same template, 3007, is used three times: as a form view, as a dialog bar and as a dockable
// pane. Equal control ids in different parents show which of them take part in the idle update.
TEST(Framework, FormViewPaneDialogAndDialogBarFromTemplates) {
  uitest::Headless();
  FormApp app;
  auto* frame = new FrameWnd;
  CreateContext ctx;
  // The frame creates its view itself from the class named in the context, under the id
  // AFX_IDW_PANE_FIRST, and that is how the view is found again below.
  ctx.m_pNewViewClass = UI_RUNTIME_CLASS(FwForm);
  ASSERT_TRUE(frame->Create(nullptr, L"Forms", WS_OVERLAPPEDWINDOW, Rect{30, 30, 930, 730}, nullptr,
                            nullptr, 0, &ctx));
  app.m_pMainWnd = frame;
  frame->ShowWindow(SW_SHOW);
  auto* form = dynamic_cast<FwForm*>(
      Window::FromHandlePermanent(GetDlgItem(frame->m_hWnd, static_cast<int>(AFX_IDW_PANE_FIRST))));
  ASSERT_TRUE(form);
  EXPECT_TRUE(GetDlgItem(form->m_hWnd, 3021));  // the template's controls
  EXPECT_EQ(GetClassName(GetDlgItem(form->m_hWnd, 3021)), L"SysTreeView32");
  EXPECT_GT(form->GetTotalSize().cx, 0);

  ASSERT_TRUE(frame->EnableDocking(CBRS_ALIGN_ANY));
  DialogBar bar;
  ASSERT_TRUE(bar.Create(frame, 3007u, CBRS_TOP, 7201));
  // Bars get their room in the order they are added. The dialog bar comes first and spans the
  // whole width; the pane docked after it starts below.
  frame->AddPane(&bar);
  PaneDialog pane;
  ASSERT_TRUE(pane.Create(L"Lexicon", frame, TRUE, 3007u, WS_CHILD | WS_VISIBLE | CBRS_LEFT, 7202));
  frame->DockPane(&pane);
  EXPECT_TRUE(pane.IsDocked());
  EXPECT_TRUE(GetDlgItem(pane.m_hWnd, 3022));

  Rect client, br, pr, fr;
  frame->GetClientRect(&client);
  GetWindowRect(bar.m_hWnd, &br);
  MapWindowPoints(nullptr, frame->m_hWnd, &br);
  GetWindowRect(pane.m_hWnd, &pr);
  MapWindowPoints(nullptr, frame->m_hWnd, &pr);
  GetWindowRect(form->m_hWnd, &fr);
  MapWindowPoints(nullptr, frame->m_hWnd, &fr);
  EXPECT_EQ(br, (Rect{0, 0, client.right, bar.m_sizeDefault.cy}));
  // The pane takes its width from the size of its dialog template, and the form gets the rest to
  // the right of it.
  EXPECT_EQ(pr, (Rect{0, br.bottom, pane.m_sizeDialog.cx, client.bottom}));
  EXPECT_EQ(fr, (Rect{pr.right, br.bottom, client.right, client.bottom}));

  // Bars update their controls at idle time; a form view's controls are its own.
  app.OnIdle(0);
  for (Hwnd parent : {bar.m_hWnd, pane.m_hWnd}) {
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(parent, 3022)));
    // Control 3021 has no update handler and stays enabled. Toolbar buttons differ here: a button
    // whose command nobody handles is disabled.
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(parent, 3021)));
  }
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(form->m_hWnd, 3022)));
  frame->DestroyWindow();
}

TEST(Framework, MenuBarStandsForTheFrameMenu) {
  uitest::Headless();
  FwApp app;
  auto* frame = new FrameWnd;
  ASSERT_TRUE(frame->Create(nullptr, L"Menus", WS_OVERLAPPEDWINDOW, Rect{80, 80, 680, 480}));
  app.m_pMainWnd = frame;
  HMENU menu = CreateMenu();
  HMENU file = CreatePopupMenu();
  AppendMenu(file, MF_STRING, ID_D, L"&Do");
  AppendMenu(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
  HMENU view = CreatePopupMenu();
  AppendMenu(view, MF_STRING, ID_E, L"&Else");
  AppendMenu(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(view), L"&View");
  ::plat::ui::SetMenu(frame->m_hWnd, menu);
  // The menu is built by hand instead of being loaded with the frame, so the frame has to be told
  // which one is its default.
  frame->m_hMenuDefault = menu;
  frame->ShowWindow(SW_SHOW);
  ASSERT_TRUE(frame->EnableDocking(CBRS_ALIGN_ANY));
  MenuBar bar;
  ASSERT_TRUE(bar.CreateEx(frame));
  frame->DockPane(&bar);
  EXPECT_EQ(frame->GetMenuBar(), &bar);
  EXPECT_EQ(GetMenu(frame->m_hWnd), nullptr);  // the bar stands for the window menu
  // Each top-level popup becomes one button, with its text and the ampersand taken over.
  ASSERT_EQ(bar.GetCount(), 2);
  EXPECT_EQ(bar.GetButton(1)->m_strText, L"&View");
  Rect r0, r1;
  bar.GetItemRect(0, &r0);
  bar.GetItemRect(1, &r1);
  EXPECT_EQ(r1.left, r0.right);
  EXPECT_EQ(r0.Height(), GetSystemMetrics(SM_CYMENU));

  // A click opens the popup under the item; Down and Enter choose its first command, which
  // goes through the frame's routing to the application.
  Log().clear();
  testkit::Click(testkit::ScreenPoint(bar.m_hWnd, Point{(r0.left + r0.right) / 2, r0.top + 5}));
  testkit::Press(VK_DOWN);
  testkit::Press(VK_RETURN);
  ASSERT_TRUE(testkit::PumpUntil([] { return !Log().empty(); }));
  // A plain frame without view or document has no handler for D, so the command travels on to the
  // application.
  EXPECT_EQ(Log().front().who, "app");
  EXPECT_EQ(Log().front().id, ID_D);
  frame->DestroyWindow();
  // The menu bar took the menu off the window, so destroying the window does not destroy it and
  // the test has to.
  DestroyMenu(menu);
}

TEST(Framework, LoadFrameAndToolBarFromResources) {
  uitest::Headless();
  auto* frame = new FrameWnd;
  ASSERT_TRUE(frame->LoadFrame(502));  // the test resources' menu 502 (no title string)
  ASSERT_TRUE(frame->m_hMenuDefault);
  EXPECT_EQ(GetMenu(frame->m_hWnd), frame->m_hMenuDefault);
  EXPECT_EQ(GetMenuItemCount(frame->m_hMenuDefault), 3);
  EXPECT_EQ(frame->m_hAccelTable, nullptr);  // no table of that id: none, not an error
  ToolBar tb;
  ASSERT_TRUE(tb.CreateEx(frame));
  ASSERT_TRUE(tb.LoadToolBar(501));  // 16 x 16 images: 23 x 23 buttons, one separator
  // The count includes the separator at index 3. Index 4 is thus the fourth command of the
  // toolbar.
  EXPECT_EQ(tb.GetCount(), 10);
  EXPECT_EQ(tb.GetButtonSize(), (Size{23, 23}));
  EXPECT_TRUE(tb.GetButton(3)->IsSeparator());
  EXPECT_EQ(tb.GetItemID(4), 33723u);
  // An id without a toolbar resource makes the call return false.
  EXPECT_FALSE(tb.LoadToolBar(4242));
  frame->DestroyWindow();
}

namespace fwtest {
// A UI thread: InitInstance, its thread-message map and ExitInstance's code.
class FwThread : public Thread {
  UI_DECLARE_MESSAGE_MAP()
 public:
  bool InitInstance() override {
    inited = true;
    return true;
  }
  // This value becomes the thread's exit code, in place of the 0 passed to PostQuitMessage.
  int ExitInstance() override { return 7; }
  // Runs on the new thread, so PostQuitMessage ends that thread's message loop and not the test's.
  void OnPing(WPARAM w, LPARAM) {
    got = static_cast<int>(w);
    PostQuitMessage(0);
  }
  // Written by the new thread and read by the test, hence atomic.
  std::atomic<bool> inited{false};
  std::atomic<int> got{0};
};
const MessageMap& FwThread::GetThisMessageMap() {
  static const auto map = MessageMap::Of<FwThread, Thread>({
      OnThreadMessage(WM_APP + 5, &FwThread::OnPing),
  });
  return map;
}
}  // namespace fwtest

TEST(Framework, UiThreadRunsItsMapAndExitCode) {
  FwThread t;
  ASSERT_TRUE(t.CreateThread());
  EXPECT_TRUE(t.SetThreadPriority(1));
  EXPECT_EQ(t.GetThreadPriority(), 1);
  ASSERT_TRUE(t.PostThreadMessage(WM_APP + 5, 42, 0));
  // After a successful join ExitInstance has run, so the flags and the exit code are final when
  // they are read below.
  EXPECT_EQ(t.Join(5000), WAIT_OBJECT_0);
  EXPECT_TRUE(t.inited);
  EXPECT_EQ(t.got, 42);
  DWORD code = 0;
  ASSERT_TRUE(t.GetThread().GetExitCode(&code));
  EXPECT_EQ(code, 7u);
  FwThread idle;
  EXPECT_FALSE(idle.PostThreadMessage(WM_APP, 0, 0));  // not started
}
