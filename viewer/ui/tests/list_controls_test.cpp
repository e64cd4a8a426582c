// The owner-drawn list box's row colours and the combo box's records beside its items.
#include <gtest/gtest.h>

#include "platform/ui/window.h"
#include "viewer/ui/list_controls.h"
#include "viewer/ui/tests/ctl_fixture.h"
#include "viewer/ui/tests/ui_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Rect;

namespace {

class ListControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    ASSERT_TRUE(parent.CreateEx(0, ctltest::HostClass(), L"", w::WS_POPUP | w::WS_VISIBLE, 300,
                                300, 300, 200, nullptr, nullptr));
  }
  // The controls are locals of each test and are destroyed at its end, so the parent goes last.
  void TearDown() override { parent.DestroyWindow(); }
  uitest::SchemeDouble scheme;
  ui::Window parent;
};

TEST_F(ListControlsTest, ComboRecordsStayParallelToSortedItems) {
  CZorComboBox combo;
  ASSERT_TRUE(combo.Create(w::WS_CHILD | w::WS_VISIBLE | w::CBS_DROPDOWNLIST | w::CBS_SORT |
                               w::CBS_HASSTRINGS,
                           Rect{10, 10, 200, 150}, &parent, 60));
  // Four calls leave three items because the second "axial" adds nothing. With CBS_SORT an item's
  // place differs from the order of the calls, so each record has to go in at the index the box
  // chose.
  for (const wchar_t* t : {L"Sagittal", L"axial", L"Coronal", L"axial"}) combo.AddItem(t);
  ASSERT_EQ(combo.GetCount(), 3);
  ASSERT_EQ(combo.GetRecordCount(), 3) << "one record per item";
  for (int i = 0; i < combo.GetCount(); ++i) EXPECT_EQ(combo.GetItemText(i), combo.GetLBText(i)) << i;
  EXPECT_EQ(combo.GetItemText(7), L"");
  combo.SetCurSel(1);
  // An index of -1 stands for the current selection, here item 1. An index past the end, such as 7
  // above, gives an empty text.
  EXPECT_EQ(combo.GetItemText(-1), combo.GetLBText(1));
  // Deleting the first item moves the others down by one, and the records must move with them or
  // every later text would be off by one.
  combo.DeleteItem(0);
  EXPECT_EQ(combo.GetRecordCount(), 2);
  EXPECT_EQ(combo.GetItemText(0), combo.GetLBText(0));
  combo.ResetContent();
  EXPECT_EQ(combo.GetRecordCount(), 0);
  combo.AddString(L"MR");
  // ReloadItems builds the records from what the box holds, so an item put in with plain AddString
  // gets its text too.
  combo.ReloadItems();
  EXPECT_EQ(combo.GetItemText(0), L"MR");
  combo.DestroyWindow();
}

TEST_F(ListControlsTest, ListRowsStripedHotAndSelected) {
  CZorListBox list;
  ASSERT_TRUE(list.Create(w::WS_CHILD | w::WS_VISIBLE, Rect{10, 10, 210, 150}, &parent, 61));
  for (const wchar_t* t : {L"One", L"Two", L"Three"}) list.AddString(t);
  uitest::Canvas canvas(200, 60);
  // Calls DrawItem directly with a hand-made structure, so no real painting is needed. Rows are 20
  // high and the pixel is read from the middle: row 1 covers y 20 to 40 and is sampled at (100,
  // 30).
  auto draw = [&](int index, w::UINT state) {
    w::DRAWITEMSTRUCT di{};
    di.CtlType = w::ODT_LISTBOX;
    di.itemID = static_cast<w::UINT>(index);
    di.itemState = state;
    di.hDC = canvas.dc.m_hDC;
    di.rcItem = Rect{0, index * 20, 200, index * 20 + 20};
    list.DrawItem(&di);
    return canvas.At(100, index * 20 + 10);
  };
  EXPECT_EQ(draw(0, 0), GetSchemeColor(static_cast<int>(0x800000C5u)));
  EXPECT_EQ(draw(1, 0), GetSchemeColor(static_cast<int>(0x800000C4u)));
  // Row 2 is even and would have the colour of row 0. Selection takes precedence over the stripe.
  EXPECT_EQ(draw(2, w::ODS_SELECTED), GetSchemeColor(static_cast<int>(0x800000C6u)));
  // The row under the pointer: hot once, then plain until the pointer moves again.
  ui::SendMessage(list.m_hWnd, w::WM_MOUSEMOVE, 0, w::MAKELPARAM(30, 2));
  ASSERT_EQ(list.GetHotIndex(), 0);
  // Drawing the hot row uses up its hot look, so two equal calls give two colours. The order of
  // these two lines matters.
  EXPECT_EQ(draw(0, 0), GetSchemeColor(static_cast<int>(0x80000076u)));
  EXPECT_EQ(draw(0, 0), GetSchemeColor(static_cast<int>(0x800000C5u)));
  // The repaint the layer runs after a real move consumes the hot look the same way.
  Rect second;
  // The real row height of the list need not be the 20 used on the canvas, so the list is asked
  // for the row's rectangle and the pointer goes to its middle.
  ui::SendMessage(list.m_hWnd, w::LB_GETITEMRECT, 1, reinterpret_cast<w::LPARAM>(&second));
  ui::testkit::MouseMove(
      ui::testkit::ScreenPoint(list.m_hWnd, ui::Point{30, (second.top + second.bottom) / 2}));
  // Lets the queued move and the repaint run. Afterwards the hot index still names row 1, though
  // the tracking is over.
  ui::testkit::PumpPending();
  EXPECT_EQ(list.GetHotIndex(), 1);
  EXPECT_FALSE(list.IsTracking());
  list.DestroyWindow();
}

TEST_F(ListControlsTest, ExtendedComboShowsNineteenCharacters) {
  CZorComboBoxEx combo;
  ASSERT_TRUE(combo.Create(w::WS_CHILD | w::WS_VISIBLE | w::CBS_DROPDOWNLIST, Rect{10, 10, 250, 150},
                           &parent, 62));
  std::wstring text = L"ABCDEFGHIJKLMNOPQRSTUVWXY";  // 25 characters
  w::COMBOBOXEXITEM item;
  item.mask = w::CBEIF_TEXT;
  item.iItem = 0;
  // The item holds a plain pointer into the local string, which must stay alive and unchanged
  // until InsertItem has returned.
  item.pszText = text.data();
  ASSERT_EQ(combo.InsertItem(&item), 0);
  // Only the first 19 of the 25 characters are shown, A to S. The index -1 below reads the same
  // text through the selection.
  EXPECT_EQ(combo.GetItemDisplayText(0), L"ABCDEFGHIJKLMNOPQRS");
  EXPECT_EQ(combo.SetCurSel(0), 0);
  EXPECT_EQ(combo.GetItemDisplayText(-1), L"ABCDEFGHIJKLMNOPQRS");
  EXPECT_NE(CZorComboBoxEx::DelayedPaintMessage(), 0u);
  combo.DestroyWindow();
}

}  // namespace
