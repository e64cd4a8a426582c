// The filter page of the window/level preset editor: the definitions and colour tables it
// lists for a preset and what the choices write into the preset.
#include <gtest/gtest.h>

#include "platform/ui/controls/controls.h"
#include "platform/ui/framework/frame.h"
#include "viewer/editors/gl_filter_page.h"
#include "viewer/editors/tests/editors_fixture.h"
#include "viewer/imaging/image_filters.h"
#include "viewer/model/palette.h"

using namespace editortest;
namespace ui = plat::ui;
namespace win = plat::ui::win;
namespace ids = gl_filter_page;

namespace {

// Only the names matter to the page; it puts an entry for the default table in front, so Hot Iron
// is entry 1 and Blue Ramp entry 2.
struct Tables : IColorTableNames {
  std::vector<std::wstring> GetColorTableNames() override { return {L"Hot Iron", L"Blue Ramp"}; }
};

class GlFilterPage : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    MemoryFilterList seed(store);
    // The first and third definitions hold equal filters under different names, which makes the
    // choice between them ambiguous on purpose for the selection test.
    seed.Add(CImageFilter(L"Median", std::make_unique<CFilterMedian>(3)));
    seed.Add(CImageFilter(L"Sharp", std::make_unique<CFilterSharpen>(2, 10, 1.0)));
    seed.Add(CImageFilter(L"Median again", std::make_unique<CFilterMedian>(3)));
    ASSERT_TRUE(seed.Save());
    frame = new ui::FrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, L"Editor", win::WS_OVERLAPPEDWINDOW, ui::Rect{0, 0, 600, 400}));
  }
  void TearDown() override {
    page.reset();
    frame->DestroyWindow();
  }
  void Open(SPalette* preset) {
    page = std::make_unique<CGLEditFilterDlg>(&tables, std::make_unique<MemoryFilterList>(store));
    // Here the preset is set before the window is created, so creation can fill the lists and
    // select the right entries.
    page->SetPreset(preset);
    ASSERT_TRUE(page->Create(CGLEditFilterDlg::GetTemplateId(), frame));
  }
  int Selected(int id) {
    return static_cast<int>(ui::SendMessage(Item(page->m_hWnd, id), win::CB_GETCURSEL, 0, 0));
  }
  void Choose(int id, int entry) {
    ui::SendMessage(Item(page->m_hWnd, id), win::CB_SETCURSEL, static_cast<win::WPARAM>(entry), 0);
    // Setting the selection does not tell the page anything, so the notification a user's choice
    // would cause is sent by hand. Without it the preset would not change.
    ui::SendMessage(page->m_hWnd, win::WM_COMMAND, win::MAKEWPARAM(id, win::CBN_SELENDOK),
                    reinterpret_cast<win::LPARAM>(Item(page->m_hWnd, id)));
  }

  ui::App app;
  Store store;
  Tables tables;
  ui::FrameWnd* frame = nullptr;
  std::unique_ptr<CGLEditFilterDlg> page;
};

TEST_F(GlFilterPage, ListsAndSelectsThePresetsFilterAndTable) {
  SPalette preset;
  preset.filter.filter = std::make_unique<CFilterMedian>(3);
  preset.colorTable.name = L"hot IRON";
  Open(&preset);
  const ui::Hwnd filter = Item(page->m_hWnd, ids::kFilter);
  // Three definitions and the entry None at index 0, which shifts each definition up by one.
  EXPECT_EQ(ui::SendMessage(filter, win::CB_GETCOUNT, 0, 0), 4);
  // The filter is matched by its contents, as the preset has no filter name here. Entries 1 and 3
  // both fit and the later one wins.
  EXPECT_EQ(Selected(ids::kFilter), 3) << "the last equal definition";
  EXPECT_EQ(Selected(ids::kColorTable), 1) << "names compared without case";
  EXPECT_TRUE(ui::IsDlgButtonChecked(page->m_hWnd, ids::kCustomFilter));
  EXPECT_TRUE(ui::IsWindowEnabled(filter));

  SPalette plain;
  plain.sharpen = true;
  plain.colorTable.name = L"Unknown";
  page->SetPreset(&plain);
  // The page already has its window, so after a change of preset the lists have to be filled and
  // selected again.
  page->FillLists();
  // No filter in the preset selects None; a colour table name that is not listed falls back to
  // Default in the same way.
  EXPECT_EQ(Selected(ids::kFilter), 0) << "None";
  EXPECT_EQ(Selected(ids::kColorTable), 0) << "Default";
  EXPECT_TRUE(ui::IsDlgButtonChecked(page->m_hWnd, ids::kSharpen));
  EXPECT_FALSE(ui::IsWindowEnabled(filter));
}

TEST_F(GlFilterPage, ChoicesWriteIntoThePreset) {
  SPalette preset;
  Open(&preset);
  Choose(ids::kFilter, 2);
  EXPECT_EQ(preset.filter.name, L"Sharp");
  ASSERT_TRUE(preset.filter.filter);
  // Compared by contents: the preset must have received type and parameters, not just the name of
  // the definition.
  EXPECT_TRUE(preset.filter.filter->IsEqual(CFilterSharpen(2, 10, 1.0)));
  Choose(ids::kFilter, 0);
  // None has to clear both the filter and its name; a name left behind would still point to a
  // definition.
  EXPECT_EQ(preset.filter.filter, nullptr);
  EXPECT_TRUE(preset.filter.name.empty());

  Choose(ids::kColorTable, 2);
  EXPECT_EQ(preset.colorTable.name, L"Blue Ramp");
  Choose(ids::kColorTable, 0);
  EXPECT_TRUE(preset.colorTable.name.empty());

  ui::SendMessage(Item(page->m_hWnd, ids::kSharpen), win::BM_CLICK, 0, 0);
  EXPECT_TRUE(preset.sharpen);
  // Sharpening and a custom filter exclude each other, so the filter list is usable only while the
  // custom choice is checked.
  EXPECT_FALSE(ui::IsWindowEnabled(Item(page->m_hWnd, ids::kFilter)));
  ui::SendMessage(Item(page->m_hWnd, ids::kCustomFilter), win::BM_CLICK, 0, 0);
  EXPECT_FALSE(preset.sharpen);
  EXPECT_TRUE(ui::IsWindowEnabled(Item(page->m_hWnd, ids::kFilter)));
}

}  // namespace
