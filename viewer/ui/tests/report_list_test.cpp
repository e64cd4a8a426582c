// The report list through the layer's input path: row clicks flipping check boxes, disabled
// rows, column fitting, header font scales, striped and hot rows.
#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/window.h"
#include "viewer/ui/report_list.h"
#include "viewer/ui/tests/ctl_fixture.h"
#include "viewer/ui/tests/ui_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

// Builds a report list with check boxes, three columns and three rows. The columns start at 50
// pixels each, which the click positions and the fitting test both rely on.
class ReportListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    ui::InitCommonControls();
    // Created here and not as a plain member, so the control is constructed after the headless
    // layer and the common controls are ready.
    list = std::make_unique<CZorListCtrl>();
    ASSERT_TRUE(parent.CreateEx(0, ctltest::HostClass(), L"", w::WS_POPUP | w::WS_VISIBLE, 700,
                                20, 420, 220, nullptr, nullptr));
    ASSERT_TRUE(list->Create(w::WS_CHILD | w::WS_VISIBLE | w::LVS_REPORT, Rect{10, 10, 410, 210},
                            &parent, 90));
    // Adds to the styles the control already has, so those it set for itself stay on.
    list->SetExtendedStyle(list->GetExtendedStyle() | w::LVS_EX_CHECKBOXES | w::LVS_EX_FULLROWSELECT);
    list->InsertColumn(0, L"Series", w::LVCFMT_LEFT, 50);
    list->InsertColumn(1, L"Modality", w::LVCFMT_LEFT, 50);
    list->InsertColumn(2, L"Images", w::LVCFMT_LEFT, 50);
    for (const wchar_t* t : {L"Axial 5 mm", L"Coronal reformat of the chest", L"Scout"}) {
      const int row = list->InsertItem(list->GetItemCount(), t);
      list->SetItemText(row, 1, L"CT");
      list->SetItemText(row, 2, L"120");
    }
  }
  // The list window goes first, then its object, then the parent, so the object is still there
  // while its own window is being destroyed.
  void TearDown() override {
    list->DestroyWindow();
    list.reset();
    parent.DestroyWindow();
  }
  // LVM_GETITEMRECT takes the wanted part of the row from the left field, so that is filled in
  // before the call. The default x of 60 lies past the 50 pixel first column, so the click lands
  // on the row and not on its check box.
  Point RowPoint(int row, int x = 60) {
    Rect r;
    r.left = w::LVIR_BOUNDS;
    list->SendMessage(w::LVM_GETITEMRECT, static_cast<w::WPARAM>(row), reinterpret_cast<w::LPARAM>(&r));
    return ui::testkit::ScreenPoint(list->m_hWnd, Point{x, (r.top + r.bottom) / 2});
  }
  ui::Window parent;
  std::unique_ptr<CZorListCtrl> list;
};

TEST_F(ReportListTest, RowClickFlipsItsCheckBoxUnlessDisabled) {
  // The flags go by row: row 0 is enabled and row 1 disabled. Rows past the end of the list, such
  // as 2 here and 7 below, count as enabled.
  list->SetDisabledItems(DisabledRows{false, true});
  struct Case {
    int row;
    bool checkedAfter;
  } cases[] = {{0, true}, {0, false}, {1, false}, {2, true}};
  // The cases build on each other: row 0 is checked by its first click and unchecked by its
  // second, so their order matters.
  for (const Case& c : cases) {
    // The condition is never true, so this simply waits until the double-click time has passed.
    // Without it the second click on row 0 could arrive as a double click.
    ui::testkit::PumpUntil([] { return false; }, static_cast<DWORD>(ui::GetDoubleClickTime() + 50));
    ui::testkit::Click(RowPoint(c.row));
    ui::testkit::PumpPending();
    EXPECT_EQ(list->GetCheck(c.row), c.checkedAfter) << c.row;
  }
  // A click must not leave the mouse captured once the button is up.
  EXPECT_EQ(ui::GetCapture(), nullptr);
  // Row 1 is set from code, since a click does not check it. UncheckDisabledItems must then clear
  // it and leave the tick that the click gave row 2.
  list->SetCheck(1, true);
  list->UncheckDisabledItems();
  EXPECT_FALSE(list->GetCheck(1));
  EXPECT_TRUE(list->GetCheck(2));
  EXPECT_FALSE(list->IsDisabled(7));
  ui::testkit::CaptureWindow(list->m_hWnd, uitest::Artefact("report_list.png"));
}

TEST_F(ReportListTest, ColumnsFitTheirContentAndTheLastTakesTheRest) {
  list->FitColumns(true);
  EXPECT_TRUE(list->IsAutoFit());
  // The expected width of a cell is its text in the list's font plus 20 pixels of padding.
  const auto width = [&](const wchar_t* t) {
    return static_cast<int>(list->SendMessage(w::LVM_GETSTRINGWIDTH, 0, reinterpret_cast<w::LPARAM>(t))) + 20;
  };
  EXPECT_EQ(list->GetColumnWidth(0), width(L"Coronal reformat of the chest"));
  // The wider of cell text and title wins. The header is asked for the title's width, and its
  // answer already holds the 20 pixels of padding, as the empty text in HeaderFontScales shows.
  EXPECT_EQ(list->GetColumnWidth(1),
            std::max(width(L"CT"), list->GetHeader().GetTextWidth(L"Modality")));
  Rect client;
  ui::GetClientRect(list->m_hWnd, &client);
  // The last column gets what the first two leave, so the three together fill the client area
  // exactly.
  EXPECT_EQ(list->GetColumnWidth(2), client.Width() - list->GetColumnWidth(0) - list->GetColumnWidth(1));
  // Dragging a column border ends the fitting.
  w::NMHDR hdr{};
  w::LRESULT r = 0;
  list->OnBeginTrack(&hdr, &r);
  EXPECT_FALSE(list->IsAutoFit());
  EXPECT_EQ(GetHeaderItemText(list->GetHeader().m_hWnd, 1), L"Modality");
}

TEST_F(ReportListTest, HeaderFontScales) {
  // Scales below 1 are raised to 1, so 0.5 gives the same 17 as 1.0. Above that the height grows
  // more slowly than the scale: 1.5 gives 20, and the large header goes from 16 to 21 at 2.0.
  struct Case {
    bool large;
    double scale;
    int height;
  } cases[] = {{false, 0.5, 17}, {false, 1.0, 17}, {false, 1.3, 19}, {false, 1.5, 20},
               {true, 1.0, 16}, {true, 2.0, 21}};
  for (const Case& c : cases) {
    CZorHeaderCtrl header(c.large);
    header.SetFontScale(c.scale);
    EXPECT_EQ(header.GetFontHeight(), c.height) << c.scale;
    EXPECT_EQ(header.GetFontScale(), std::max(1.0, c.scale));
  }
  CZorHeaderCtrl header;
  // With no text, or a null pointer, only the padding is left.
  EXPECT_EQ(header.GetTextWidth(L""), 20);
  EXPECT_EQ(header.GetTextWidth(nullptr), 20);
}

TEST_F(ReportListTest, RowsStripedByParityAndHot) {
  uitest::SchemeDouble scheme;
  uitest::Canvas canvas(400, 60);
  // Paints one row's background into the canvas and returns a pixel near its right end at mid
  // height. Row 1 covers y 18 to 35 and is sampled at y 27; three rows need 54 of the canvas's 60
  // lines.
  auto draw = [&](int row, w::UINT state) {
    w::DRAWITEMSTRUCT di{};
    di.CtlType = 102;  // ODT_LISTVIEW
    di.itemID = static_cast<w::UINT>(row);
    di.itemState = state;
    di.hDC = canvas.dc.m_hDC;
    di.rcItem = Rect{0, row * 18, 400, row * 18 + 18};
    list->DrawItemBackground(&di);
    return canvas.At(390, row * 18 + 9);
  };
  EXPECT_EQ(draw(0, 0), GetSchemeColor(static_cast<int>(0x800000C5u)));
  EXPECT_EQ(draw(1, 0), GetSchemeColor(static_cast<int>(0x800000C4u)));
  // Row 2 is even, so without the selected state it would take the colour of row 0. The state has
  // to win over the stripe.
  EXPECT_EQ(draw(2, w::ODS_SELECTED), GetSchemeColor(static_cast<int>(0x800000C6u)));
}

}  // namespace
