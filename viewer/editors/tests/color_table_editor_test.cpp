// The colour table editor: the entries it keeps of the tables handed to it, its window as a
// child of the host, and who deletes the entries' objects.
#include <gtest/gtest.h>

#include "platform/ui/framework/frame.h"
#include "viewer/editors/color_table_editor.h"
#include "viewer/editors/tests/editors_fixture.h"
#include "viewer/model/color_table.h"

using namespace editortest;
namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

class ColorTableEditor : public Fixture {};

TEST_F(ColorTableEditor, KeepsTheTablesAsEntriesAndOpensAsAChild) {
  CColorTable hot(L"Hot Iron"), blue(L"Blue Ramp"), grey(L"Grey");
  hot.GetIdentity()->scope = 0;
  hot.GetIdentity()->owner = L"site";
  hot.GetIdentity()->further1 = L"table";
  ui::App app;
  auto* frame = new ui::FrameWnd;
  ASSERT_TRUE(frame->Create(nullptr, L"Layout manager", win::WS_OVERLAPPEDWINDOW,
                            ui::Rect{0, 0, 600, 400}));
  {
    CColorTableEditor editor;
    EXPECT_FALSE(editor.IsEmbedded());
    editor.AddEntry(hot);
    std::vector<CColorTable*> more{&blue, nullptr, &grey};
    editor.AddEntries(more);
    editor.ReloadList(9, 0);  // nothing happens
    ASSERT_EQ(editor.GetEntries().size(), 3u);
    EXPECT_EQ(editor.GetEntries()[0].name, L"Hot Iron");
    EXPECT_EQ(editor.GetEntries()[0].identity.owner, L"site");
    EXPECT_EQ(editor.GetEntries()[0].identity.further1, L"table");
    EXPECT_EQ(editor.GetEntries()[0].identity.ToText(true), hot.GetIdentity()->ToText(true));
    EXPECT_EQ(editor.GetEntries()[2].name, L"Grey");
    EXPECT_EQ(editor.GetEntries()[1].object, nullptr);

    editor.SetEmbedded(true);
    EXPECT_TRUE(editor.CreateIn(frame));
    ASSERT_NE(editor.m_hWnd, nullptr);
    EXPECT_EQ(ui::GetParent(editor.m_hWnd), frame->m_hWnd);
    EXPECT_TRUE(ui::GetWindowLongPtr(editor.m_hWnd, win::GWL_STYLE) & win::WS_VISIBLE);
    EXPECT_EQ(ui::GetWindowText(editor.m_hWnd), L"Dialog");
    EXPECT_TRUE(Item(editor.m_hWnd, win::IDOK));
    EXPECT_TRUE(Item(editor.m_hWnd, win::IDCANCEL));
    // Embedded: the host keeps the objects.
    editor.GetEntries()[0].object = &hot;
  }
  {
    // Not embedded: the editor deletes what its entries own (ASan would see a leak else).
    CColorTableEditor editor;
    editor.AddEntry(blue);
    editor.GetEntries()[0].object = new CColorTable(L"Owned");
  }
  frame->DestroyWindow();
}

}  // namespace
