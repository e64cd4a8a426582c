// Dialog bars, pane dialogs and form views made from the template of the current language.
#include <gtest/gtest.h>

#include "platform/ui/controls/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/framework/frame.h"
#include "trans_test_res.h"
#include "viewer/core/tests/trans_fixture.h"
#include "viewer/core/trans_bars.h"
#include "viewer/core/trans_views.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// Builds translated bars, panes, form views and a tool bar under a real frame window on the
// headless presenter, then reads back the text they show. The language is chosen before a window
// is created or a button is hit-tested, because the text is checked against the language current
// at that moment. Each test puts up an App before its frame and destroys the frame while App is
// still alive. The fixture resets the engine before and after each test, so no language carries
// over.
class TransBars : public transtest::Fixture {};

// Reads the control in the created window rather than asking the engine, so the result shows which
// template was really used.
std::wstring Label(Window* w) {
  return GetDlgItemText(w->m_hWnd, test_res::IDC_TRANS_TEST_LABEL);
}

TEST_F(TransBars, TemplatesOfTheCurrentLanguage) {
  transtest::Headless();
  struct Case {
    std::uint16_t primary;
    // Expected for both the dialog bar and the pane dialog; the form view has its own field
    // because Hebrew separates the two.
    const wchar_t* bars;
    const wchar_t* form;
  };
  const Case cases[] = {
      {9, L"Layout", L"Layout"},
      {7, L"Anordnung", L"Anordnung"},
      {13, L"Layout", L"פריסה"},  // Hebrew bars keep the English templates, form views do not
      {0x19, L"Layout", L"Layout"},  // not in the library: the program's template
  };
  for (const Case& c : cases) {
    transtest::UseLanguage(c.primary, 0);
    App app;
    auto* frame = new FrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, L"Bars", WS_OVERLAPPEDWINDOW, Rect{30, 30, 630, 430}));
    app.m_pMainWnd = frame;
    ASSERT_TRUE(frame->EnableDocking(CBRS_ALIGN_ANY));

    CTransDialogBar bar;
    ASSERT_TRUE(bar.Create(frame, test_res::IDD_TRANS_TEST_BAR, CBRS_TOP, 7201));
    EXPECT_EQ(Label(&bar), c.bars) << c.primary;
    EXPECT_EQ(GetDlgCtrlID(bar.m_hWnd), 7201);
    // The test sets no size, so a positive height shows that the bar took one at creation.
    EXPECT_GT(bar.m_sizeDefault.cy, 0);

    CTransPaneDialog pane;
    ASSERT_TRUE(pane.Create(L"Tools", frame, TRUE, test_res::IDD_TRANS_TEST_BAR,
                            WS_CHILD | WS_VISIBLE | CBRS_LEFT, 7202));
    EXPECT_EQ(Label(&pane), c.bars) << c.primary;
    // The docked height adds the caption to the dialog's own: a dialog of 100 under a caption of
    // 20 docks at 120.
    EXPECT_EQ(pane.m_sizeDocked.cy, pane.m_sizeDialog.cy + pane.GetCaptionHeight());
    frame->DockPane(&pane);
    EXPECT_TRUE(pane.IsDocked());

    auto* form = new CTransFormView(test_res::IDD_TRANS_TEST_BAR);
    ASSERT_TRUE(form->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER,
                             Rect{0, 0, 300, 200}, frame, 7203));
    EXPECT_EQ(Label(form), c.form) << c.primary;
    EXPECT_GT(form->GetTotalSize().cx, 0);
    // The WS_BORDER passed to Create turns up as the extended client edge style.
    EXPECT_TRUE(form->GetExStyle() & WS_EX_CLIENTEDGE);
    EXPECT_TRUE(form->GetStyle() & WS_VISIBLE);
    frame->DestroyWindow();
  }
}

// Every round sets both a name and an id. The Hebrew round matters most: the id alone would give
// the Hebrew form, but the name still wins with its English template.
TEST_F(TransBars, FormViewTemplateNameComesBeforeItsId) {
  transtest::Headless();
  for (const auto& [primary, label] : {std::pair<std::uint16_t, const wchar_t*>{9, L"Named layout"},
                                       {7, L"Benannte Anordnung"},
                                       {13, L"Named layout"}}) {  // not in the Hebrew part
    transtest::UseLanguage(primary, 0);
    App app;
    auto* frame = new FrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, L"Forms", WS_OVERLAPPEDWINDOW, Rect{30, 30, 630, 430}));
    auto* form = new CTransFormView(test_res::IDD_TRANS_TEST_BAR);
    // The name has to be set before Create, which picks the template.
    form->m_strTemplateName = L"TRANS_TEST_FORM";
    ASSERT_TRUE(form->Create(nullptr, nullptr, WS_CHILD, Rect{0, 0, 300, 200}, frame, 7203));
    EXPECT_EQ(Label(form), label) << primary;
    EXPECT_FALSE(form->GetStyle() & WS_VISIBLE);
    frame->DestroyWindow();
  }
}

TEST_F(TransBars, FailedCreationReturnsZero) {
  transtest::Headless();
  transtest::UseLanguage(7, 0);
  CTransDialogBar bar;
  EXPECT_FALSE(bar.Create(nullptr, test_res::IDD_TRANS_TEST_BAR, CBRS_TOP, 7201));
  CTransPaneDialog pane;
  EXPECT_FALSE(pane.Create(L"Tools", nullptr, TRUE, test_res::IDD_TRANS_TEST_BAR, CBRS_LEFT, 7202));
  // A popup template is refused (library and program alike).
  App app;
  auto* frame = new FrameWnd;
  ASSERT_TRUE(frame->Create(nullptr, L"Bars", WS_OVERLAPPEDWINDOW, Rect{30, 30, 630, 430}));
  // The frame is a valid parent this time, so only the template can cause the failure.
  EXPECT_FALSE(bar.Create(frame, test_res::IDD_TRANS_TEST, CBRS_TOP, 7201));
  frame->DestroyWindow();
}

TEST_F(TransBars, ToolTipsOfTheCurrentLanguage) {
  transtest::Headless();
  App app;
  auto* frame = new FrameWnd;
  ASSERT_TRUE(frame->Create(nullptr, L"Bars", WS_OVERLAPPEDWINDOW, Rect{30, 30, 630, 430}));
  CTransToolBar bar;
  ASSERT_TRUE(bar.Create(frame));
  bar.InsertButton(ToolBarButton(test_res::IDS_COMMAND, -1));
  // The tip of a button without a command comes from its own text, with the ampersand removed:
  // "&Tools" gives "Tools".
  bar.InsertButton(ToolBarButton(0, -1, L"&Tools"));                  // without command
  bar.InsertButton(ToolBarButton(test_res::IDS_PROGRAM_ONLY, -1));    // no second part
  bar.AdjustLayout();
  auto centre = [&](int i) {
    Rect r;
    bar.GetItemRect(i, &r);
    return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  };
  struct Case {
    std::uint16_t primary;
    int button;
    // The command id, 0 for a button without a command, or -1 when there is no tip to show.
    INT_PTR result;
    const wchar_t* tip;
  };
  const Case cases[] = {
      {9, 0, test_res::IDS_COMMAND, L"Open study"},
      {7, 0, test_res::IDS_COMMAND, L"Studie öffnen (Tipp)"},
      {7, 1, 0, L"Tools"},
      {7, 2, -1, L""},
  };
  // The buttons stay the same while the language changes, so the tip must be looked up at the hit
  // test and not when the button is inserted.
  for (const Case& c : cases) {
    transtest::UseLanguage(c.primary, 0);
    TOOLINFO ti;
    EXPECT_EQ(bar.OnToolHitTest(centre(c.button), &ti), c.result) << c.primary << c.button;
    // After -1 the tool information is not read, as nothing says it was filled in.
    if (c.result < 0) continue;
    EXPECT_EQ(std::wstring(ti.lpszText), c.tip);
    EXPECT_EQ(ti.hwnd, bar.m_hWnd);
    EXPECT_EQ(ti.uId, static_cast<UINT_PTR>(c.result));
    Rect r;
    bar.GetItemRect(c.button, &r);
    EXPECT_EQ(ti.rect, r);
  }
  // Without tool information only the command; outside the buttons -1.
  EXPECT_EQ(bar.OnToolHitTest(centre(2), nullptr), test_res::IDS_PROGRAM_ONLY);
  EXPECT_EQ(bar.OnToolHitTest(Point{-5, -5}, nullptr), -1);
  frame->DestroyWindow();
}

}  // namespace
