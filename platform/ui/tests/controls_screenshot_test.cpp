// A window with every control kind, captured to PNG in the test's artefacts folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ui/controls/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/helpers.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// Builds a single window full of sample controls, puts them into visible states such as checked,
// selected or expanded, and paints it. A few pixels are then checked and two PNG files saved.
// Painting has to be complete before either step, so the redraw and the message pump come first.
// This helper turns a COLORREF, which keeps red in the lowest byte, into the 0xRRGGBB order of the
// pixel checks: RGB(0x40, 0x70, 0xD0) is stored as 0xD07040 and becomes 0x4070D0.
std::uint32_t Rgb(COLORREF c) {
  return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) |
         GetBValue(c);
}

}  // namespace

TEST(UiControlsPicture, EveryControlKind) {
  uitest::Headless();
  InitCommonControls();
  // Draws the owner-drawn button on the parent's behalf and leaves handled untouched for other
  // messages. The window is given the address of this object, so it must live until the window is
  // destroyed.
  uitest::Proc proc = [](Hwnd, UINT m, WPARAM, LPARAM l, bool* handled) -> LRESULT {
    if (m != WM_DRAWITEM) return 0;
    auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(l);
    HBRUSH b = CreateSolidBrush(RGB(0x30, 0x90, 0x30));
    FillRect(di->hDC, &di->rcItem, b);
    DeleteObject(b);
    // Keeps the text from painting a background box over the green.
    SetBkMode(di->hDC, TRANSPARENT);
    SetTextColor(di->hDC, RGB(255, 255, 255));
    Rect r = di->rcItem;
    DrawText(di->hDC, L"Owner", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    *handled = true;
    return TRUE;
  };
  Hwnd w = uitest::Make(WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 20, 20, 760, 520, nullptr, &proc);
  SetWindowText(w, L"Controls");
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  // Makes a visible child of the window at client coordinates. The font is set without a redraw,
  // as the whole window is painted once at the end.
  auto make = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int cx, int cy, DWORD ex = 0) {
    Hwnd h = CreateWindowEx(ex, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, w, nullptr, nullptr, nullptr);
    SendMessage(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return h;
  };
  // Buttons.
  make(WC_BUTTON, L"Buttons", BS_GROUPBOX, 8, 4, 180, 230);
  make(WC_BUTTON, L"Push", BS_PUSHBUTTON, 18, 24, 75, 24);
  make(WC_BUTTON, L"Default", BS_DEFPUSHBUTTON, 100, 24, 75, 24);
  SendMessage(make(WC_BUTTON, L"Check", BS_AUTOCHECKBOX, 18, 56, 150, 20), BM_SETCHECK, BST_CHECKED, 0);
  SendMessage(make(WC_BUTTON, L"Three states", BS_AUTO3STATE, 18, 80, 150, 20), BM_SETCHECK, BST_INDETERMINATE, 0);
  // WS_GROUP starts the radio group, which the next button joins by not having the style.
  SendMessage(make(WC_BUTTON, L"Radio one", BS_AUTORADIOBUTTON | WS_GROUP, 18, 104, 150, 20), BM_SETCHECK, 1, 0);
  make(WC_BUTTON, L"Radio two", BS_AUTORADIOBUTTON, 18, 128, 150, 20);
  make(WC_BUTTON, L"", BS_OWNERDRAW, 18, 156, 150, 28);
  make(WC_STATIC, L"Static text with SS_LEFT", SS_LEFT, 18, 192, 160, 16);
  make(WC_STATIC, L"", SS_ETCHEDHORZ, 18, 214, 150, 2);
  // Edits.
  Hwnd edit = make(WC_EDIT, L"Single line", ES_AUTOHSCROLL | WS_BORDER, 200, 10, 170, 22);
  // Selects characters 0 to 5, the word "Single".
  SendMessage(edit, EM_SETSEL, 0, 6);
  SendMessage(edit, EM_SETREADONLY, FALSE, 0);
  make(WC_EDIT, L"secret", ES_PASSWORD | WS_BORDER, 200, 38, 170, 22);
  make(WC_EDIT, L"Multi-line edit\r\nwith a second line\r\nand a third one that wraps at words", ES_MULTILINE | WS_BORDER,
       200, 66, 170, 70);
  make(WC_EDIT, L"Read-only", ES_READONLY | WS_BORDER, 200, 142, 170, 22);
  // Lists.
  Hwnd lb = make(WC_LISTBOX, L"", LBS_NOTIFY | WS_BORDER | WS_VSCROLL, 380, 10, 150, 90);
  for (const wchar_t* s : {L"CT", L"MR", L"US", L"PET/CT", L"PT", L"NM", L"MG"}) SendMessage(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  // Without a sort style the rows keep the order they were added in, so row 1 is MR. The pixel
  // check below reads this row.
  SendMessage(lb, LB_SETCURSEL, 1, 0);
  // The height of a combo box includes its dropped list, hence 150 for a control that looks one
  // line high when closed.
  Hwnd cb = make(WC_COMBOBOX, L"", CBS_DROPDOWNLIST, 380, 108, 150, 150);
  for (const wchar_t* s : {L"Axial", L"Coronal", L"Sagittal"}) SendMessage(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  SendMessage(cb, CB_SETCURSEL, 1, 0);
  Hwnd cbe = make(WC_COMBOBOX, L"", CBS_DROPDOWN, 380, 140, 150, 150);
  SetWindowText(cbe, L"Editable");
  // Tree with images.
  HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 2);
  for (COLORREF c : {RGB(0xE0, 0xB0, 0x20), RGB(0x40, 0x70, 0xD0)}) {
    // The callback gets the address of the loop's colour and fills a block 12 wide and 10 high,
    // leaving a margin inside the 16 by 16 image.
    ImageList_AddDrawn(
        images,
        [](HDC dc, int, int, void* p) {
          HBRUSH b = CreateSolidBrush(*static_cast<COLORREF*>(p));
          Rect r{2, 3, 14, 13};
          FillRect(dc, &r, b);
          DeleteObject(b);
        },
        &c);
  }
  Hwnd tv = make(WC_TREEVIEW, L"", TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | WS_BORDER,
                 540, 10, 200, 160);
  SendMessage(tv, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
  auto insert = [&](HTREEITEM parent, const wchar_t* text, int image) {
    TVINSERTSTRUCT ins;
    ins.hParent = parent;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    ins.item.pszText = const_cast<wchar_t*>(text);
    // The same picture serves both states, so selecting an item does not change its icon.
    ins.item.iImage = ins.item.iSelectedImage = image;
    return reinterpret_cast<HTREEITEM>(SendMessage(tv, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins)));
  };
  HTREEITEM ct = insert(TVI_ROOT, L"CT", 0);
  HTREEITEM folder = insert(ct, L"Findings", 0);
  insert(folder, L"No acute abnormality", 1);
  HTREEITEM sel = insert(folder, L"Nodule", 1);
  insert(TVI_ROOT, L"MR", 0);
  // Expanding comes after the children are in, since an item without children has nothing to
  // expand.
  SendMessage(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(ct));
  SendMessage(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(folder));
  SendMessage(tv, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(sel));
  // Report list view with its header.
  Hwnd lv = make(WC_LISTVIEW, L"", LVS_REPORT | LVS_SHOWSELALWAYS | WS_BORDER, 200, 180, 330, 130);
  // A zero mask in wParam applies the given styles as the complete set.
  SendMessage(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  const wchar_t* heads[] = {L"Patient", L"Modality", L"Images"};
  for (int i = 0; i < 3; ++i) {
    LVCOLUMN c;
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    c.fmt = i == 2 ? LVCFMT_RIGHT : LVCFMT_LEFT;
    // The widths add up to 140 + 90 + 90 = 320, which fits the 330 of the control without
    // scrolling sideways.
    c.cx = i == 0 ? 140 : 90;
    c.pszText = const_cast<wchar_t*>(heads[i]);
    SendMessage(lv, LVM_INSERTCOLUMN, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&c));
  }
  const wchar_t* rows[][3] = {{L"DOE^JANE", L"CT", L"312"}, {L"ROE^RICHARD", L"MR", L"88"}, {L"POE^ANNA", L"US", L"24"}};
  for (int r = 0; r < 3; ++r) {
    LVITEM it;
    it.mask = LVIF_TEXT;
    it.iItem = r;
    it.pszText = const_cast<wchar_t*>(rows[r][0]);
    // The row has to exist before its other columns can be given text, so the insert carries
    // column 0 and the inner loop sets columns 1 and 2.
    SendMessage(lv, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
    for (int s = 1; s < 3; ++s) {
      LVITEM st;
      st.iSubItem = s;
      st.pszText = const_cast<wchar_t*>(rows[r][s]);
      SendMessage(lv, LVM_SETITEMTEXT, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&st));
    }
  }
  LVITEM selState;
  // The mask names the bits to change and the state gives their new value, so both need the flag.
  selState.state = selState.stateMask = LVIS_SELECTED;
  SendMessage(lv, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&selState));
  // Tabs, trackbar, progress, up-down, scroll bar.
  Hwnd tab = make(WC_TABCONTROL, L"", 0, 540, 180, 200, 130);
  for (const wchar_t* t : {L"General", L"Layout", L"Print"}) {
    TCITEM it;
    it.mask = TCIF_TEXT;
    it.pszText = const_cast<wchar_t*>(t);
    // An index past the last tab appends, so 9 keeps the tabs in the order of the list.
    SendMessage(tab, TCM_INSERTITEM, 9, reinterpret_cast<LPARAM>(&it));
  }
  Hwnd track = make(TRACKBAR_CLASS, L"", TBS_AUTOTICKS, 8, 250, 180, 34);
  SendMessage(track, TBM_SETTICFREQ, 10, 0);
  // A trackbar takes the position in lParam and the redraw flag in wParam; the progress bar below
  // takes its position in wParam.
  SendMessage(track, TBM_SETPOS, TRUE, 40);
  Hwnd progress = make(PROGRESS_CLASS, L"", 0, 8, 292, 180, 18);
  SendMessage(progress, PBM_SETPOS, 60, 0);
  Hwnd buddy = make(WC_EDIT, L"", WS_BORDER, 8, 320, 80, 22);
  Hwnd spin = make(UPDOWN_CLASS, L"", UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS, 0, 0, 16, 22);
  // The buddy must be known before the position is set, because UDS_SETBUDDYINT writes the number
  // into it. The right alignment also places the control against the edit, so its own 0, 0 does
  // not matter.
  SendMessage(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy), 0);
  SendMessage(spin, UDM_SETRANGE32, 0, 100);
  SendMessage(spin, UDM_SETPOS32, 0, 42);
  Hwnd sb = make(WC_SCROLLBAR, L"", SBS_HORZ, 8, 350, 180, 17);
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  si.nMax = 99;
  // With a maximum of 99 and a page of 20 the thumb can travel to 80 at most, so position 30 is in
  // range.
  si.nPage = 20;
  si.nPos = 30;
  SendMessage(sb, SBM_SETSCROLLINFO, TRUE, reinterpret_cast<LPARAM>(&si));
  make(WC_SCROLLBAR, L"", SBS_VERT, 740 - 20, 320, 17, 150);
  // A tooltip shown at a fixed place (tracking), over the window.
  Hwnd tip = CreateWindowEx(WS_EX_TOPMOST, TOOLTIPS_CLASS, L"", WS_POPUP, 0, 0, 0, 0, w, nullptr, nullptr, nullptr);
  TOOLINFO ti;
  // Tracking shows the tip by message instead of by hovering, and the absolute flag makes it
  // appear at exactly the point given.
  ti.uFlags = TTF_TRACK | TTF_ABSOLUTE;
  ti.hwnd = w;
  ti.uId = 1;
  wchar_t tipText[] = L"A tooltip";
  ti.lpszText = tipText;
  SendMessage(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti));
  // Screen coordinates: the window covers 20 to 780 across and 20 to 540 down, so 560, 420 lies
  // over it.
  SendMessage(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(560, 420));
  SendMessage(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));

  // Repaints the window and its children at once. Without this the pixels could be read before the
  // last changes were drawn.
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  testkit::PumpPending();

  // The progress bar is 60 per cent filled with the highlight colour.
  EXPECT_EQ(testkit::WindowPixel(progress, Point{50, 9}), Rgb(GetSysColor(COLOR_HIGHLIGHT)));
  EXPECT_EQ(testkit::WindowPixel(progress, Point{170, 9}), Rgb(GetSysColor(COLOR_BTNFACE)));
  // The owner-drawn button is the parent's drawing.
  EXPECT_EQ(testkit::WindowPixel(w, Point{20, 158}), 0x309030u);
  // The list box's selected row.
  Rect ir;
  SendMessage(lb, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&ir));
  // Near the right end of the row, away from the text at the left.
  EXPECT_EQ(testkit::WindowPixel(lb, Point{ir.right - 3, ir.top + 2}), Rgb(GetSysColor(COLOR_HIGHLIGHT)));
  // The edit was created empty, so the 42 can only have come from the up-down control.
  EXPECT_EQ(GetWindowText(buddy), L"42");
  EXPECT_TRUE(IsWindowVisible(tip));

  const auto dir = std::filesystem::current_path() / "artefacts";
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "controls.png").string();
  const std::string screen = (dir / "controls_screen.png").string();
  ASSERT_TRUE(testkit::CaptureWindow(w, file));
  // The tooltip is a popup window of its own, so the whole monitor is captured as well as the
  // window.
  ASSERT_TRUE(testkit::CaptureMonitor(0, screen));
  EXPECT_GT(std::filesystem::file_size(file), 1000u);
  DestroyWindow(tip);
  DestroyWindow(w);
  // A tree view does not destroy the image list it was given, so the test does, once the window
  // using it is gone.
  ImageList_Destroy(images);
  testkit::PumpPending();
}
