// The print-page view in a headless MDI application: the page pane it builds, real modifier
// clicks that remove scout images, drops by keys, menu and selection, the scout outlines as
// painted, and the view's scope, menu and scale tables.
#include "viewer/printeditor/pp_view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/sysinfo.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/window.h"
#include "viewer/printeditor/pp_cross_ref_command.h"
#include "viewer/printeditor/pp_page_pane.h"
#include "viewer/printeditor/tests/pp_test_images.h"
#include "viewer/views/child_frame.h"

using namespace pptest;
namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

// The window's pixels read 0x00RRGGBB.
constexpr std::uint32_t kScoutBlue = 0x40B4FF;

void Headless() {
  static const bool ok = [] {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zor-ppview-" + std::to_string(plat::ProcessId()));
    std::filesystem::create_directories(dir);
    const bool started =
        ui::testkit::StartHeadless(ui::testkit::OneScreen(1600, 1200), dir.string());
    ui::InitCommonControls();
    return started;
  }();
  (void)ok;
}

struct Menus : IPPCellMenus {
  unsigned answer = 0;
  std::vector<int> kinds;
  unsigned Choose(int kind, ui::Point) override {
    kinds.push_back(kind);
    return answer;
  }
};

class PPViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless();
    main_ = new ui::MdiFrameWnd;
    ASSERT_TRUE(main_->Create(nullptr, L"Vardex", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE,
                              ui::Rect{0, 0, 1400, 1000}));
    page_ = MakePage({2, 2}, {{0, 0}});
    page_->Layout().header.relativeHeight = 0.1;
    page_->Layout().footer.relativeHeight = 0.05;
    doc_ = std::make_unique<CPPDoc>(page_.get());
    SetPPCellMenus(&menus_);
  }
  void TearDown() override {
    if (main_ && ui::IsWindow(main_->m_hWnd)) main_->DestroyWindow();
    ui::testkit::PumpPending();
    SetPPCellMenus(nullptr);
    SetPagePaneFactory(nullptr);
  }
  CPPView* Open() {
    ui::CreateContext context;
    context.m_pCurrentDoc = doc_.get();
    context.m_pNewViewClass = UI_RUNTIME_CLASS(CPPView);
    auto* frame = new CChildFrame;
    frame->SetOwnerFrame(main_);
    if (!frame->Create(nullptr, L"", win::WS_CHILD | win::WS_OVERLAPPEDWINDOW,
                       ui::MdiChildWnd::rectDefault, main_, &context))
      return nullptr;
    frame->InitialUpdateFrame(doc_.get(), win::TRUE);
    frame->MoveWindow(ui::Rect{0, 0, 640, 560}, win::TRUE);
    main_->MDIActivate(frame);
    ui::testkit::PumpPending();
    auto* view = dynamic_cast<CPPView*>(frame->GetActiveView());
    if (view) Repaint(view);
    return view;
  }
  static void Repaint(CPPView* view) {
    ui::RedrawWindow(view->m_hWnd, nullptr, nullptr,
                     win::RDW_INVALIDATE | win::RDW_UPDATENOW | win::RDW_ALLCHILDREN);
    ui::testkit::PumpPending();
  }
  // The client point inside a cell viewport (offset from its top-left corner).
  static ui::Point InCell(CPPView* view, int position, int dx, int dy) {
    CPPPagePane* pane = view->GetPPPagePane();
    const ui::Rect r = pane->GetViewport(position)->GetRect();
    const ui::Point o = pane->GetPosition();
    return {o.x + r.left + dx, o.y + r.top + dy};
  }
  static void ClickWith(CPPView* view, ui::Point client, win::UINT key) {
    if (key) ui::testkit::Key(key, true);
    ui::testkit::PumpPending();
    ui::testkit::Click(ui::testkit::ScreenPoint(view->m_hWnd, client));
    ui::testkit::PumpPending();
    if (key) ui::testkit::Key(key, false);
    ui::testkit::PumpPending();
  }
  // A block of slices over two pages with the localizer in both scout cells.
  void FillBlock() {
    slices_.clear();
    std::vector<const CImageEnvelope*> list;
    for (int i = 0; i < 6; ++i) {
      slices_.push_back(std::make_unique<TestImage>(L"ax" + std::to_wstring(i), L"ax", i));
      list.push_back(slices_.back().get());
    }
    doc_->ClearDocument(true);
    doc_->AddImages(list, true);
    doc_->SetScoutCells(localizer_, 0, CPPDoc::kThisSeries | 0x70);
    doc_->GoToPage(0);
  }

  FactsScope facts_;
  Menus menus_;
  ui::MdiFrameWnd* main_ = nullptr;
  std::unique_ptr<CPrintPageImpl> page_;
  std::unique_ptr<CPPDoc> doc_;
  std::vector<std::unique_ptr<TestImage>> slices_;
  TestImage localizer_{L"loc", L"cor"};
};

TEST_F(PPViewTest, BuildsThePrintPagePaneAndPaintsScoutOutlines) {
  CPPView* view = Open();
  ASSERT_NE(view, nullptr);
  CPPPagePane* pane = view->GetPPPagePane();
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->GetChildCount(), 4 + 3);
  auto* scoutViewport = dynamic_cast<CPPImageViewport*>(pane->GetViewport(0));
  ASSERT_NE(scoutViewport, nullptr);
  EXPECT_TRUE(scoutViewport->IsScoutPosition());
  EXPECT_FALSE(dynamic_cast<CPPImageViewport*>(pane->GetViewport(1))->IsScoutPosition());
  // The window shows the dotted outline of the scout position one pixel inside the cell.
  int blue = 0;
  for (int y = 10; y < 60; ++y)
    blue += ui::testkit::WindowPixel(view->m_hWnd, InCell(view, 0, 1, y)) == kScoutBlue;
  EXPECT_GT(blue, 5);
  EXPECT_LT(blue, 50);
  int blueElsewhere = 0;
  for (int y = 10; y < 60; ++y)
    blueElsewhere += ui::testkit::WindowPixel(view->m_hWnd, InCell(view, 1, 1, y)) == kScoutBlue;
  EXPECT_EQ(blueElsewhere, 0);

  // A layout of 6 cells rebuilds the pane.
  CPPLayout six = page_->Layout();
  six.Rows() = {SPPRow{3, 0.4}, SPPRow{3, 0.45}};
  doc_->ApplyLayout(six);
  ui::testkit::PumpPending();
  EXPECT_EQ(view->GetPPPagePane()->GetChildCount(), 9);
}

TEST_F(PPViewTest, ModifierClicksRemoveScoutImagesByScope) {
  CPPView* view = Open();
  ASSERT_NE(view, nullptr);
  struct Case {
    win::UINT key;
    bool firstPageCleared, secondPageCleared;
  };
  // Ctrl: every matching scout cell of the block; Shift: the clicked cell only.
  // Alt: every matching scout cell of the film range (the block's).
  const Case cases[] = {{win::VK_CONTROL, true, true},
                        {win::VK_SHIFT, true, false},
                        {win::VK_MENU, true, true}};
  // Each click at another spot, so that two are never one double click.
  int spot = 20;
  for (const Case& c : cases) {
    FillBlock();
    ASSERT_TRUE(doc_->IsFilledScoutCell(0));
    ASSERT_TRUE(doc_->IsFilledScoutCell(4));
    ClickWith(view, InCell(view, 0, spot, spot), c.key);
    spot += 60;
    EXPECT_EQ(doc_->IsEmptyScoutCell(0), c.firstPageCleared) << c.key;
    EXPECT_EQ(doc_->IsEmptyScoutCell(4), c.secondPageCleared) << c.key;
    EXPECT_EQ(doc_->GetCell(1)->GetUid(), L"ax0");  // the slices stay
  }
  // A plain click removes nothing.
  FillBlock();
  ClickWith(view, InCell(view, 0, spot, spot), 0);
  EXPECT_TRUE(doc_->IsFilledScoutCell(0));
  EXPECT_TRUE(menus_.kinds.empty());
}

TEST_F(PPViewTest, DropsByKeysMenuAndSelection) {
  CPPView* view = Open();
  ASSERT_NE(view, nullptr);
  TestImage other(L"loc2", L"cor");
  FillBlock();
  // No key: the drop menu of a filled cell; closed without a choice, this cell only.
  menus_.answer = 0;
  ASSERT_TRUE(view->CompleteDrop({&other}, 0, false, false, false, {0, 0}));
  EXPECT_EQ(menus_.kinds, std::vector<int>{2});
  EXPECT_EQ(doc_->GetCell(0)->GetUid(), L"loc2");
  EXPECT_EQ(doc_->GetCell(4)->GetUid(), L"loc");
  // "Use In Every Slot - This Series Only" from the menu.
  menus_.answer = 33172;
  ASSERT_TRUE(view->CompleteDrop({&localizer_}, 0, false, false, false, {0, 0}));
  EXPECT_EQ(doc_->GetCell(0)->GetUid(), L"loc");
  ASSERT_TRUE(view->CompleteDrop({&other}, 0, false, true, false, {0, 0}));  // Ctrl
  EXPECT_EQ(doc_->GetCell(4)->GetUid(), L"loc2");
  // A cell that is no scout cell shows no menu: the image goes into it.
  menus_.kinds.clear();
  ASSERT_TRUE(view->CompleteDrop({&other}, 3, false, false, false, {0, 0}));
  EXPECT_TRUE(menus_.kinds.empty());
  EXPECT_EQ(doc_->GetCell(3)->GetUid(), L"loc2");

  // A selection of five fills cells 2 .. 6, across the page end.
  std::vector<std::unique_ptr<TestImage>> selection;
  std::vector<const CImageEnvelope*> list;
  for (int i = 0; i < 5; ++i) {
    selection.push_back(std::make_unique<TestImage>(L"sel" + std::to_wstring(i), L"sel", i));
    list.push_back(selection.back().get());
  }
  ASSERT_TRUE(view->CompleteDrop(list, 2, false, false, false, {0, 0}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(doc_->GetCell(2 + i)->GetUid(), L"sel" + std::to_wstring(i));
  EXPECT_TRUE(doc_->IsPageEmpty(doc_->LastPageIndex()));
}

TEST_F(PPViewTest, CrossReferenceToolFlagsCellsAndHandsBackTheTool) {
  CPPView* view = Open();
  ASSERT_NE(view, nullptr);
  CCommandList list;
  CCommandID zoom(32794, &list);
  CPpCrossRefCommand crossRef(&list);
  view->SetCrossRefCommand(&crossRef);
  // A scout and a slice that crosses it: the slice's lines become a holder's once flagged.
  auto scout = std::make_unique<TestImage>(L"loc", L"cor");
  scout->plane = {{-128, 0, 40}, {1, 0, 0}, {0, 0, -1}, 0.5, 0.5, 512, 160};
  auto slice = std::make_unique<TestImage>(L"ax", L"ax", 3);
  slice->plane = {{-128, -128, -20}, {1, 0, 0}, {0, 1, 0}, 0.5, 0.5, 512, 512};
  doc_->SetCellImage(0, std::move(scout));
  doc_->SetCellImage(1, std::move(slice));
  ASSERT_FALSE(doc_->IsCrossReferenceHolder(1));
  zoom.ThreadProc();
  crossRef.ThreadProc();
  // Ctrl held keeps the tool until Ctrl is released; then "Zoom" returns.
  ui::testkit::Key(win::VK_CONTROL, true);
  ui::testkit::PumpPending();
  ui::testkit::Click(ui::testkit::ScreenPoint(view->m_hWnd, InCell(view, 1, 30, 30)));
  ui::testkit::PumpPending();
  EXPECT_TRUE(doc_->IsCrossReferenceHolder(1));
  EXPECT_TRUE(crossRef.IsActive());
  ui::testkit::Key(win::VK_CONTROL, false);
  ui::testkit::PumpPending();
  EXPECT_FALSE(crossRef.IsActive());
  EXPECT_TRUE(zoom.IsActive());
  // A plain click flags the cell and ends the tool at once.
  crossRef.ThreadProc();
  ClickWith(view, InCell(view, 0, 90, 90), 0);
  EXPECT_TRUE(doc_->IsCrossReferenceHolder(0));
  EXPECT_FALSE(crossRef.IsActive());
  EXPECT_TRUE(zoom.IsActive());
  // The images stay where they were.
  EXPECT_EQ(doc_->GetCell(1)->GetUid(), L"ax");
  view->SetCrossRefCommand(nullptr);
}

TEST(PPViewRules, ScopeCodesAndScales) {
  Headless();  // layouts make fonts
  EXPECT_EQ(pp_view::ScopeForKeys(true, true, true), 0);
  EXPECT_EQ(pp_view::ScopeForKeys(false, true, true), 509);
  EXPECT_EQ(pp_view::ScopeForKeys(false, false, true), 510);
  EXPECT_EQ(pp_view::ScopeForKeys(false, false, false), -1);
  struct Drop {
    unsigned command;
    bool filled;
    int scope;
  };
  const Drop drops[] = {{33171, false, 0},    {33174, false, 29},  {33175, false, 30},
                        {33172, false, 509},  {33173, false, 510}, {33164, true, 45},
                        {33165, true, 46},    {33164, false, -1},  {33163, true, 37},
                        {33167, false, 21},   {33168, false, 22},  {33169, false, 501},
                        {33170, false, 502},  {33162, false, -1}};
  for (const Drop& d : drops)
    EXPECT_EQ(pp_view::DropScopeForCommand(d.command, d.filled), d.scope) << d.command;
  const std::pair<unsigned, int> removes[] = {{33162, 0},  {33160, 509}, {33161, 510},
                                              {33176, 45}, {33177, 46},  {33171, -1}};
  for (const auto& [command, scope] : removes)
    EXPECT_EQ(pp_view::RemoveScopeForCommand(command), scope) << command;

  // One row of four cells on 7.5 × 10 printable inches: min(1, 0.5, 2.2) = 0.5.
  CPPLayout layout;
  layout.paperWidth = 7.5;
  layout.paperHeight = 10;
  layout.marginLeft = layout.marginRight = layout.marginTop = layout.marginBottom = 0;
  layout.Rows() = {SPPRow{4, 1.0}};
  layout.fontFactor = 1.0;
  EXPECT_DOUBLE_EQ(pp_view::FontScale(&layout), 0.5);
  layout.fontFactor = 0.5;
  EXPECT_DOUBLE_EQ(pp_view::FontScale(&layout), 0.25);
  layout.fontFactor = 0;
  EXPECT_DOUBLE_EQ(pp_view::FontScale(&layout), 0.5);
  EXPECT_DOUBLE_EQ(pp_view::FontScale(nullptr), 1.0);
  EXPECT_DOUBLE_EQ(pp_view::GraphicScale(&layout, 510, 680), 1.0);
  EXPECT_DOUBLE_EQ(pp_view::GraphicScale(&layout, 1020, 680), 2.0);
  EXPECT_DOUBLE_EQ(pp_view::GraphicScale(&layout, 510, 0), 0.01);
}

}  // namespace
