// The parameters page of the window/level preset editor, driven headless: the rows by modality,
// the in-place editor over the selected value and what its edits store.
#include <gtest/gtest.h>

#include "platform/ui/controls/controls.h"
#include "platform/ui/framework/frame.h"
#include "viewer/editors/gl_params_page.h"
#include "viewer/editors/tests/editors_fixture.h"
#include "viewer/model/palette.h"

using namespace editortest;
namespace ui = plat::ui;
namespace win = plat::ui::win;
namespace ids = gl_params_page;

namespace {

// Puts the page in a real frame window and feeds it a preset by address, so what a test types into
// the controls can be read back from the preset member.
class GlParamsPage : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    frame = new ui::FrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, L"Editor", win::WS_OVERLAPPEDWINDOW, ui::Rect{0, 0, 600, 400}));
    page = std::make_unique<CGLEditParams>();
    ASSERT_TRUE(page->Create(CGLEditParams::GetTemplateId(), frame));
  }
  void TearDown() override {
    // The page goes before the frame, since its window was created with the frame as parent.
    page.reset();
    frame->DestroyWindow();
  }
  // Refills the one preset member and hands it over again, so a test can switch modality by
  // calling this a second time.
  void Show(int modality, double low, double high) {
    preset = SPalette(low, high);
    preset.SetManual();
    preset.SetWindow(low, high);
    preset.modality = modality;
    preset.SetName(L"Soft tissue");
    page->SetPreset(&preset);
  }
  void Select(int row) {
    // State and mask name the same two bits, so both are switched on and the item's other state
    // bits stay as they were.
    page->GetList().SetItemState(row, win::LVIS_SELECTED | win::LVIS_FOCUSED,
                                 win::LVIS_SELECTED | win::LVIS_FOCUSED);
  }
  // The text field is a child of the in-place editor, not of the page, so it is looked up through
  // the editor's window.
  ui::Hwnd Field() { return Item(page->GetEditor().m_hWnd, ids::kValue); }

  ui::App app;
  ui::FrameWnd* frame = nullptr;
  SPalette preset;
  std::unique_ptr<CGLEditParams> page;
};

TEST_F(GlParamsPage, CtRowsAndTheirInPlaceEdits) {
  Show(1, 0, 255);
  EXPECT_EQ(Text(page->m_hWnd, ids::kName), L"Soft tissue");
  ASSERT_EQ(page->GetList().GetItemCount(), 2);
  EXPECT_EQ(page->GetList().GetItemText(0, 0), L"Center");
  EXPECT_EQ(page->GetList().GetItemText(0, 1), L"127.5");
  EXPECT_EQ(page->GetList().GetItemText(1, 1), L"255.0");
  EXPECT_TRUE(page->IsSaved());
  // The editor sits over the selected row's value.
  EXPECT_TRUE(ui::GetWindowLongPtr(page->GetEditor().m_hWnd, win::GWL_STYLE) & win::WS_VISIBLE);
  EXPECT_EQ(page->GetEditor().GetRow(), 0);
  EXPECT_EQ(ui::GetWindowText(Field()), L"127.5");

  // A centre moved by 0.4: only the working copy changes.
  ui::SetWindowText(Field(), L"127.9");
  EXPECT_TRUE(page->IsSaved());
  EXPECT_DOUBLE_EQ(preset.GetLow(), 0);

  Select(1);
  EXPECT_EQ(page->GetEditor().GetRow(), 1);
  EXPECT_EQ(ui::GetWindowText(Field()), L"255.0");
  ui::SetWindowText(Field(), L"100");
  EXPECT_FALSE(page->IsSaved());
  // The centre that was not stored still counts: a width of 100 around 127.9 gives 77.9 to 177.9,
  // not 77.5 to 177.5.
  EXPECT_NEAR(preset.GetLow(), 77.9, 1e-9);
  EXPECT_NEAR(preset.GetHigh(), 177.9, 1e-9);
}

TEST_F(GlParamsPage, PtMaximumTurnsPositive) {
  Show(6, 0, 10);
  EXPECT_EQ(page->GetList().GetItemText(0, 0), L"Min");
  EXPECT_EQ(page->GetList().GetItemText(1, 0), L"Max");
  Select(1);
  ui::SetWindowText(Field(), L"-3");
  // Setting the text runs the edit at once, and the corrected number shows up in the field, the
  // list and the preset alike.
  EXPECT_EQ(ui::GetWindowText(Field()), L"3.0");
  EXPECT_EQ(page->GetList().GetItemText(1, 1), L"3.0");
  EXPECT_DOUBLE_EQ(preset.GetHigh(), 3.0);
}

TEST_F(GlParamsPage, NmRowsAndNone) {
  Show(3, 0, 256);
  EXPECT_EQ(page->GetList().GetItemText(0, 0), L"Low");
  EXPECT_EQ(page->GetList().GetItemText(1, 1), L"256.0");
  // The page still shows the two NM rows here, so a count of 0 proves they were cleared.
  Show(9, 0, 256);
  EXPECT_EQ(page->GetList().GetItemCount(), 0);
  EXPECT_FALSE(ui::GetWindowLongPtr(page->GetEditor().m_hWnd, win::GWL_STYLE) & win::WS_VISIBLE);
}

}  // namespace
