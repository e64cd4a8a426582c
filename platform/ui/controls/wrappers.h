// The framework's control wrappers: a Window bound to a control of the matching class, with
// members that send the control's messages. Create registers the control classes first.
#pragma once

#include <string>

#include "platform/ui/controls/controls.h"
#include "platform/ui/wnd.h"

namespace plat::ui {

// Creates a control of the class (the classes are registered first).
win::BOOL CreateControl(Window* w, const wchar_t* className, const wchar_t* text, DWORD style,
                        const Rect& rect, Window* parent, win::UINT id, DWORD exStyle = 0);

// Check state and pushed state are separate: the first is the button's value, the second just its
// pressed look.
class Button : public Window {
 public:
  win::BOOL Create(const wchar_t* text, DWORD style, const Rect& r, Window* parent, win::UINT id) {
    return CreateControl(this, win::WC_BUTTON, text, style, r, parent, id);
  }
  int GetCheck() const { return static_cast<int>(SendMessage(win::BM_GETCHECK)); }
  // Changes the mark without notifying the parent, whereas Click goes through the button's normal
  // click handling and sends BN_CLICKED.
  void SetCheck(int check) { SendMessage(win::BM_SETCHECK, static_cast<win::WPARAM>(check)); }
  // Returns a bit set that combines the check state with the pushed and focus flags, so test it
  // with masks instead of comparing it whole.
  win::UINT GetState() const { return static_cast<win::UINT>(SendMessage(win::BM_GETSTATE)); }
  void SetState(win::BOOL pushed) { SendMessage(win::BM_SETSTATE, static_cast<win::WPARAM>(pushed)); }
  // The low word holds the button's own styles, the high word the general window styles. For
  // example 0x50010009 gives 0x0009.
  win::UINT GetButtonStyle() const { return GetStyle() & 0xFFFF; }
  void SetButtonStyle(win::UINT style, win::BOOL redraw = win::TRUE) {
    SendMessage(win::BM_SETSTYLE, style, redraw);
  }
  // Returns the bitmap shown before, or null if there was none. The button does not destroy either
  // bitmap; that stays with the caller.
  win::HBITMAP SetBitmap(win::HBITMAP bmp) {
    return reinterpret_cast<win::HBITMAP>(
        SendMessage(win::BM_SETIMAGE, win::IMAGE_BITMAP, reinterpret_cast<win::LPARAM>(bmp)));
  }
  void Click() { SendMessage(win::BM_CLICK); }
  // Owner-drawn buttons: the parent's WM_DRAWITEM, when reflected, comes here.
  virtual void DrawItem(win::DRAWITEMSTRUCT*) {}
  win::BOOL OnChildNotify(win::UINT message, win::WPARAM w, win::LPARAM l, win::LRESULT* r) override;
};

class Static : public Window {
 public:
  // The default id suits labels that are never looked up by id, so several of them can share it.
  win::BOOL Create(const wchar_t* text, DWORD style, const Rect& r, Window* parent, win::UINT id = 0xFFFF) {
    return CreateControl(this, win::WC_STATIC, text, style, r, parent, id);
  }
  // Needs a control created with the SS_BITMAP style. As with a button, the previous bitmap comes
  // back and has to be released by its owner.
  win::HBITMAP SetBitmap(win::HBITMAP bmp) {
    return reinterpret_cast<win::HBITMAP>(
        SendMessage(win::STM_SETIMAGE, win::IMAGE_BITMAP, reinterpret_cast<win::LPARAM>(bmp)));
  }
};

// Character positions are zero-based offsets into the whole text, line breaks included, not
// columns within a line.
class Edit : public Window {
 public:
  // The control starts empty; set its text after creation.
  win::BOOL Create(DWORD style, const Rect& r, Window* parent, win::UINT id) {
    return CreateControl(this, win::WC_EDIT, L"", style, r, parent, id, win::WS_EX_CLIENTEDGE);
  }
  // The end position is exclusive: SetSel(3, 7) selects characters 3 to 6. SetSel(0, -1) selects
  // the whole text, and a start of -1 removes the selection.
  void SetSel(int start, int end, win::BOOL noScroll = win::FALSE) {
    SendMessage(win::EM_SETSEL, static_cast<win::WPARAM>(start), end);
    // EM_SETSEL does not bring the caret into view by itself, so the scroll is a second message
    // that noScroll suppresses.
    if (!noScroll) SendMessage(win::EM_SCROLLCARET);
  }
  void GetSel(int& start, int& end) const {
    DWORD s = 0, e = 0;
    // The positions are read through the two pointers because the message's return value packs
    // them into 16 bits apiece and cannot express offsets above 65535.
    SendMessage(win::EM_GETSEL, reinterpret_cast<win::WPARAM>(&s), reinterpret_cast<win::LPARAM>(&e));
    start = static_cast<int>(s);
    end = static_cast<int>(e);
  }
  // With nothing selected the text is inserted at the caret. With the default canUndo the
  // replacement cannot be undone by Undo.
  void ReplaceSel(const wchar_t* text, win::BOOL canUndo = win::FALSE) {
    SendMessage(win::EM_REPLACESEL, static_cast<win::WPARAM>(canUndo), reinterpret_cast<win::LPARAM>(text));
  }
  void SetReadOnly(win::BOOL on = win::TRUE) { SendMessage(win::EM_SETREADONLY, static_cast<win::WPARAM>(on)); }
  // Limits what the user can type or paste, not text set by the program or text already present.
  // Zero selects the control's own maximum.
  void SetLimitText(win::UINT max) { SendMessage(win::EM_SETLIMITTEXT, max); }
  win::BOOL CanUndo() const { return static_cast<win::BOOL>(SendMessage(win::EM_CANUNDO)); }
  win::BOOL Undo() { return static_cast<win::BOOL>(SendMessage(win::EM_UNDO)); }
  void EmptyUndoBuffer() { SendMessage(win::EM_EMPTYUNDOBUFFER); }
  win::BOOL GetModify() const { return static_cast<win::BOOL>(SendMessage(win::EM_GETMODIFY)); }
  // Setting the window text clears the modified flag, so a caller that wants loaded text to count
  // as changed sets it afterwards.
  void SetModify(win::BOOL on = win::TRUE) { SendMessage(win::EM_SETMODIFY, static_cast<win::WPARAM>(on)); }
  // Never less than 1: an empty edit control still has one line.
  int GetLineCount() const { return static_cast<int>(SendMessage(win::EM_GETLINECOUNT)); }
  // Returns the offset of a line's first character; -1 means the line with the caret. For a text
  // of "ab", CR LF, "cde", LineIndex(1) is 4. A line past the end gives -1.
  int LineIndex(int line = -1) const { return static_cast<int>(SendMessage(win::EM_LINEINDEX, static_cast<win::WPARAM>(line))); }
  // Takes a character offset, not a line number, so combine it with LineIndex: in the same example
  // LineLength(LineIndex(1)) is 3. The default -1 instead counts the unselected characters on the
  // lines the selection touches.
  int LineLength(int index = -1) const { return static_cast<int>(SendMessage(win::EM_LINELENGTH, static_cast<win::WPARAM>(index))); }
  // The inverse of LineIndex. The default -1 asks for the line holding the caret, or the start of
  // the selection if there is one.
  int LineFromChar(int index = -1) const { return static_cast<int>(SendMessage(win::EM_LINEFROMCHAR, static_cast<win::WPARAM>(index))); }
  void Cut() { SendMessage(win::WM_CUT); }
  void Copy() { SendMessage(win::WM_COPY); }
  void Paste() { SendMessage(win::WM_PASTE); }
  // Deletes the selection without using the clipboard; it does not empty the whole control.
  void Clear() { SendMessage(win::WM_CLEAR); }
  // A zero character turns masking off and shows the text as typed.
  void SetPasswordChar(wchar_t ch) { SendMessage(win::EM_SETPASSWORDCHAR, ch); }
};

// Indexes are zero-based, and failing calls report LB_ERR, -1. Insertions, deletions and sorting
// shift indexes, so attach a stable value with SetItemData where an item has to be recognised
// later.
class ListBox : public Window {
 public:
  win::BOOL Create(DWORD style, const Rect& r, Window* parent, win::UINT id) {
    return CreateControl(this, win::WC_LISTBOX, L"", style, r, parent, id, win::WS_EX_CLIENTEDGE);
  }
  // With LBS_SORT the string lands at its sorted place, so use the returned index, not the old
  // count, for a following SetItemData.
  int AddString(const wchar_t* s) { return static_cast<int>(SendMessage(win::LB_ADDSTRING, 0, reinterpret_cast<win::LPARAM>(s))); }
  // Index -1 appends. Unlike AddString, this does not sort, even with LBS_SORT.
  int InsertString(int i, const wchar_t* s) {
    return static_cast<int>(SendMessage(win::LB_INSERTSTRING, static_cast<win::WPARAM>(i), reinterpret_cast<win::LPARAM>(s)));
  }
  // Returns the number of strings left. Later items move down by one, so delete several from the
  // highest index to the lowest.
  int DeleteString(int i) { return static_cast<int>(SendMessage(win::LB_DELETESTRING, static_cast<win::WPARAM>(i))); }
  void ResetContent() { SendMessage(win::LB_RESETCONTENT); }
  int GetCount() const { return static_cast<int>(SendMessage(win::LB_GETCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(win::LB_GETCURSEL)); }
  // For single-selection lists. Passing -1 clears the selection and returns LB_ERR although
  // nothing failed.
  int SetCurSel(int i) { return static_cast<int>(SendMessage(win::LB_SETCURSEL, static_cast<win::WPARAM>(i))); }
  int GetSel(int i) const { return static_cast<int>(SendMessage(win::LB_GETSEL, static_cast<win::WPARAM>(i))); }
  // For multiple-selection lists. The state travels in WPARAM and the index in LPARAM, the reverse
  // of what the argument order suggests; index -1 applies to all strings.
  int SetSel(int i, win::BOOL on = win::TRUE) { return static_cast<int>(SendMessage(win::LB_SETSEL, static_cast<win::WPARAM>(on), i)); }
  // A single-selection list answers LB_ERR, not 0 or 1.
  int GetSelCount() const { return static_cast<int>(SendMessage(win::LB_GETSELCOUNT)); }
  std::wstring GetText(int i) const;
  // Matches a prefix without regard to case. The search begins after start and wraps round to it,
  // so -1 covers the list from the top, and passing the last hit finds the next one.
  int FindString(int start, const wchar_t* s) const {
    return static_cast<int>(SendMessage(win::LB_FINDSTRING, static_cast<win::WPARAM>(start), reinterpret_cast<win::LPARAM>(s)));
  }
  // An invalid index returns LB_ERR, which looks the same as stored data of -1; avoid storing that
  // value if failures matter.
  win::DWORD_PTR GetItemData(int i) const { return static_cast<win::DWORD_PTR>(SendMessage(win::LB_GETITEMDATA, static_cast<win::WPARAM>(i))); }
  int SetItemData(int i, win::DWORD_PTR d) {
    return static_cast<int>(SendMessage(win::LB_SETITEMDATA, static_cast<win::WPARAM>(i), static_cast<win::LPARAM>(d)));
  }
  int GetTopIndex() const { return static_cast<int>(SendMessage(win::LB_GETTOPINDEX)); }
  int SetTopIndex(int i) { return static_cast<int>(SendMessage(win::LB_SETTOPINDEX, static_cast<win::WPARAM>(i))); }
};

// An outer window that contains an ordinary combo box. Items go through CBEM messages with a
// COMBOBOXEXITEM, while the count and selection use plain CB messages, which the outer window
// passes to its inner combo.
class ComboBoxEx : public Window {
 public:
  win::BOOL Create(DWORD style, const Rect& r, Window* parent, win::UINT id) {
    return CreateControl(this, win::WC_COMBOBOXEX, L"", style, r, parent, id);
  }
  // The position comes from the structure's iItem, where -1 appends. Its mask must name the fields
  // that are filled in.
  int InsertItem(const win::COMBOBOXEXITEM* item) {
    return static_cast<int>(SendMessage(win::CBEM_INSERTITEM, 0, reinterpret_cast<win::LPARAM>(item)));
  }
  win::BOOL GetItem(win::COMBOBOXEXITEM* item) const {
    return static_cast<win::BOOL>(SendMessage(win::CBEM_GETITEM, 0, reinterpret_cast<win::LPARAM>(item)));
  }
  win::BOOL SetItem(const win::COMBOBOXEXITEM* item) {
    return static_cast<win::BOOL>(SendMessage(win::CBEM_SETITEM, 0, reinterpret_cast<win::LPARAM>(item)));
  }
  int DeleteItem(int i) { return static_cast<int>(SendMessage(win::CBEM_DELETEITEM, static_cast<win::WPARAM>(i))); }
  // Returns the previous list, or null. The control does not destroy the image list, so its owner
  // must keep it alive while it is in use.
  win::HIMAGELIST SetImageList(win::HIMAGELIST list) {
    return reinterpret_cast<win::HIMAGELIST>(SendMessage(win::CBEM_SETIMAGELIST, 0, reinterpret_cast<win::LPARAM>(list)));
  }
  win::HIMAGELIST GetImageList() const {
    return reinterpret_cast<win::HIMAGELIST>(SendMessage(win::CBEM_GETIMAGELIST));
  }
  // Returns the inner combo's bare handle, not a Window wrapper.
  Hwnd GetComboBoxCtrl() const { return reinterpret_cast<Hwnd>(SendMessage(win::CBEM_GETCOMBOCONTROL)); }
  int GetCount() const { return static_cast<int>(SendMessage(win::CB_GETCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(win::CB_GETCURSEL)); }
  int SetCurSel(int i) { return static_cast<int>(SendMessage(win::CB_SETCURSEL, static_cast<win::WPARAM>(i))); }
};

class ComboBox : public Window {
 public:
  // For drop-down styles the rectangle's height includes the opened list, so a rectangle as high
  // as the edit field alone may leave no room for items.
  win::BOOL Create(DWORD style, const Rect& r, Window* parent, win::UINT id) {
    return CreateControl(this, win::WC_COMBOBOX, L"", style, r, parent, id);
  }
  int AddString(const wchar_t* s) { return static_cast<int>(SendMessage(win::CB_ADDSTRING, 0, reinterpret_cast<win::LPARAM>(s))); }
  // Index -1 appends, and CBS_SORT is not applied; use AddString for a sorted combo.
  int InsertString(int i, const wchar_t* s) {
    return static_cast<int>(SendMessage(win::CB_INSERTSTRING, static_cast<win::WPARAM>(i), reinterpret_cast<win::LPARAM>(s)));
  }
  int DeleteString(int i) { return static_cast<int>(SendMessage(win::CB_DELETESTRING, static_cast<win::WPARAM>(i))); }
  void ResetContent() { SendMessage(win::CB_RESETCONTENT); }
  int GetCount() const { return static_cast<int>(SendMessage(win::CB_GETCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(win::CB_GETCURSEL)); }
  // Does not send the parent CBN_SELCHANGE, so run any dependent update yourself. Index -1 clears
  // the selection and returns CB_ERR.
  int SetCurSel(int i) { return static_cast<int>(SendMessage(win::CB_SETCURSEL, static_cast<win::WPARAM>(i))); }
  std::wstring GetLBText(int i) const;
  // Compares the whole string, ignoring case, and wraps like ListBox::FindString. Pass -1 to
  // search from the first item.
  int FindStringExact(int start, const wchar_t* s) const {
    return static_cast<int>(SendMessage(win::CB_FINDSTRINGEXACT, static_cast<win::WPARAM>(start), reinterpret_cast<win::LPARAM>(s)));
  }
  win::DWORD_PTR GetItemData(int i) const { return static_cast<win::DWORD_PTR>(SendMessage(win::CB_GETITEMDATA, static_cast<win::WPARAM>(i))); }
  int SetItemData(int i, win::DWORD_PTR d) {
    return static_cast<int>(SendMessage(win::CB_SETITEMDATA, static_cast<win::WPARAM>(i), static_cast<win::LPARAM>(d)));
  }
  void ShowDropDown(win::BOOL show = win::TRUE) { SendMessage(win::CB_SHOWDROPDOWN, static_cast<win::WPARAM>(show)); }
  win::BOOL GetDroppedState() const { return static_cast<win::BOOL>(SendMessage(win::CB_GETDROPPEDSTATE)); }
};

class ScrollBar : public Window {
 public:
  win::BOOL Create(DWORD style, const Rect& r, Window* parent, win::UINT id) {
    return CreateControl(this, win::WC_SCROLLBAR, L"", style, r, parent, id);
  }
  int GetScrollPos() const { return static_cast<int>(SendMessage(win::SBM_GETPOS)); }
  // Returns the previous position. A value outside the range is brought to its nearest end, so set
  // the range first.
  int SetScrollPos(int pos, win::BOOL redraw = win::TRUE) {
    return static_cast<int>(SendMessage(win::SBM_SETPOS, static_cast<win::WPARAM>(pos), redraw));
  }
  void SetScrollRange(int lo, int hi, win::BOOL redraw = win::TRUE) {
    // SBM_SETRANGE has no redraw argument, so the redraw choice selects between two messages.
    SendMessage(redraw ? win::SBM_SETRANGEREDRAW : win::SBM_SETRANGE, static_cast<win::WPARAM>(lo), hi);
  }
  void GetScrollRange(int* lo, int* hi) const {
    SendMessage(win::SBM_GETRANGE, reinterpret_cast<win::WPARAM>(lo), reinterpret_cast<win::LPARAM>(hi));
  }
  // The caller fills cbSize and fMask, which tell the control which members to use.
  win::BOOL SetScrollInfo(win::SCROLLINFO* si, win::BOOL redraw = win::TRUE) {
    SendMessage(win::SBM_SETSCROLLINFO, static_cast<win::WPARAM>(redraw), reinterpret_cast<win::LPARAM>(si));
    // The message returns the scroll position, where 0 is a valid value, so it is not passed on as
    // a success flag.
    return win::TRUE;
  }
  // As with SetScrollInfo, cbSize and fMask must be set beforehand; only the requested members are
  // filled.
  win::BOOL GetScrollInfo(win::SCROLLINFO* si) const {
    return static_cast<win::BOOL>(SendMessage(win::SBM_GETSCROLLINFO, 0, reinterpret_cast<win::LPARAM>(si)));
  }
};

class SliderCtrl : public Window {
 public:
  win::BOOL Create(DWORD style, const Rect& r, Window* parent, win::UINT id) {
    return CreateControl(this, win::TRACKBAR_CLASS, L"", style, r, parent, id);
  }
  int GetPos() const { return static_cast<int>(SendMessage(win::TBM_GETPOS)); }
  // The TRUE makes the thumb move on screen, not just in the stored value. Positions outside the
  // range are limited to it.
  void SetPos(int pos) { SendMessage(win::TBM_SETPOS, win::TRUE, pos); }
  void SetRange(int lo, int hi, win::BOOL redraw = win::FALSE) {
    // Two messages keep full-width limits; the combined TBM_SETRANGE would pack both into 16 bits.
    // The lower limit goes first without a redraw, so the bar repaints at most once, with both
    // limits in place.
    SendMessage(win::TBM_SETRANGEMIN, 0, lo);
    SendMessage(win::TBM_SETRANGEMAX, static_cast<win::WPARAM>(redraw), hi);
  }
  int GetRangeMin() const { return static_cast<int>(SendMessage(win::TBM_GETRANGEMIN)); }
  int GetRangeMax() const { return static_cast<int>(SendMessage(win::TBM_GETRANGEMAX)); }
  // The page step applies to Page Up, Page Down and clicks in the channel, the line step to the
  // arrow keys. Both setters return the previous step.
  int SetPageSize(int n) { return static_cast<int>(SendMessage(win::TBM_SETPAGESIZE, 0, n)); }
  int SetLineSize(int n) { return static_cast<int>(SendMessage(win::TBM_SETLINESIZE, 0, n)); }
  // Has an effect only with the TBS_AUTOTICKS style.
  void SetTicFreq(int f) { SendMessage(win::TBM_SETTICFREQ, static_cast<win::WPARAM>(f)); }
};

class ProgressCtrl : public Window {
 public:
  win::BOOL Create(DWORD style, const Rect& r, Window* parent, win::UINT id) {
    return CreateControl(this, win::PROGRESS_CLASS, L"", style, r, parent, id);
  }
  void SetRange32(int lo, int hi) { SendMessage(win::PBM_SETRANGE32, static_cast<win::WPARAM>(lo), hi); }
  // Returns the previous position, not the new one; OffsetPos and StepIt do the same.
  int SetPos(int pos) { return static_cast<int>(SendMessage(win::PBM_SETPOS, static_cast<win::WPARAM>(pos))); }
  int GetPos() const { return static_cast<int>(SendMessage(win::PBM_GETPOS)); }
  int OffsetPos(int d) { return static_cast<int>(SendMessage(win::PBM_DELTAPOS, static_cast<win::WPARAM>(d))); }
  int SetStep(int s) { return static_cast<int>(SendMessage(win::PBM_SETSTEP, static_cast<win::WPARAM>(s))); }
  // Advances by the amount from SetStep and wraps to the start after passing the maximum. With
  // range 0 to 100, step 25 and position 0, the first calls return 0, 25 and 50.
  int StepIt() { return static_cast<int>(SendMessage(win::PBM_STEPIT)); }
};

class SpinButtonCtrl : public Window {
 public:
  win::BOOL Create(DWORD style, const Rect& r, Window* parent, win::UINT id) {
    return CreateControl(this, win::UPDOWN_CLASS, L"", style, r, parent, id);
  }
  // A lower limit above the upper one is allowed and reverses the arrows, so up then decreases the
  // value.
  void SetRange32(int lo, int hi) { SendMessage(win::UDM_SETRANGE32, static_cast<win::WPARAM>(lo), hi); }
  int SetPos32(int pos) { return static_cast<int>(SendMessage(win::UDM_SETPOS32, 0, pos)); }
  // The position itself cannot signal failure; pass error to learn of one, such as buddy text that
  // is not a valid number. It is set to nonzero then and to zero on success.
  int GetPos32(win::BOOL* error = nullptr) const {
    return static_cast<int>(SendMessage(win::UDM_GETPOS32, 0, reinterpret_cast<win::LPARAM>(error)));
  }
  // The result wraps the previous buddy, not the one just set.
  Window* SetBuddy(Window* buddy) {
    return Window::FromHandle(reinterpret_cast<Hwnd>(SendMessage(win::UDM_SETBUDDY, reinterpret_cast<win::WPARAM>(SafeHwnd(buddy)))));
  }
};

// Draws and selects the tabs but holds no pages: the program shows and hides the page windows
// itself, using AdjustRect to place them.
class TabCtrl : public Window {
 public:
  win::BOOL Create(DWORD style, const Rect& r, Window* parent, win::UINT id) {
    return CreateControl(this, win::WC_TABCONTROL, L"", style, r, parent, id);
  }
  int InsertItem(int i, const wchar_t* text) {
    win::TCITEM it;
    it.mask = win::TCIF_TEXT;
    // TCITEM is shared by set and get messages, so its text pointer is not const. Insertion just
    // reads the string.
    it.pszText = const_cast<wchar_t*>(text);
    return static_cast<int>(SendMessage(win::TCM_INSERTITEM, static_cast<win::WPARAM>(i), reinterpret_cast<win::LPARAM>(&it)));
  }
  int GetItemCount() const { return static_cast<int>(SendMessage(win::TCM_GETITEMCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(win::TCM_GETCURSEL)); }
  // Returns the previously selected index, or -1. The parent gets no TCN_SELCHANGE, so the caller
  // must switch the visible page itself.
  int SetCurSel(int i) { return static_cast<int>(SendMessage(win::TCM_SETCURSEL, static_cast<win::WPARAM>(i))); }
  // With larger FALSE, a window rectangle shrinks to the area below or beside the tabs; with TRUE,
  // a desired page area grows to the window size needed. The rectangle is changed in place.
  void AdjustRect(win::BOOL larger, Rect* r) { SendMessage(win::TCM_ADJUSTRECT, static_cast<win::WPARAM>(larger), reinterpret_cast<win::LPARAM>(r)); }
  win::BOOL DeleteItem(int i) { return static_cast<win::BOOL>(SendMessage(win::TCM_DELETEITEM, static_cast<win::WPARAM>(i))); }
};

class ToolTipCtrl : public Window {
 public:
  win::BOOL Create(Window* owner, DWORD style = 0);
  // A tool for a whole window (TTF_IDISHWND | TTF_SUBCLASS); text may be LPSTR_TEXTCALLBACK.
  win::BOOL AddTool(Window* tool, const wchar_t* text);
  win::BOOL AddTool(Window* owner, const wchar_t* text, const Rect& rect, win::UINT_PTR id);
  // An id of 0 refers to a whole-window tool; otherwise the window is the owner given to the
  // rectangle overload. UpdateTipText picks its tool in the same way.
  void DelTool(Window* tool, win::UINT_PTR id = 0);
  void UpdateTipText(const wchar_t* text, Window* tool, win::UINT_PTR id = 0);
  void Activate(win::BOOL on) { SendMessage(win::TTM_ACTIVATE, static_cast<win::WPARAM>(on)); }
  void SetDelayTime(win::UINT which, int ms) { SendMessage(win::TTM_SETDELAYTIME, which, ms); }
  // Needed for tools whose mouse messages the tooltip does not see. Both AddTool overloads set
  // TTF_SUBCLASS, which lets it watch them itself.
  void RelayEvent(win::MSG* msg) { SendMessage(win::TTM_RELAYEVENT, 0, reinterpret_cast<win::LPARAM>(msg)); }
  int GetToolCount() const { return static_cast<int>(SendMessage(win::TTM_GETTOOLCOUNT)); }
  void Pop() { SendMessage(win::TTM_POP); }
};

// Has no Create of its own, since a header normally comes with a report-style list view. For
// GetItem and SetItem the caller's mask names the fields to transfer.
class HeaderCtrl : public Window {
 public:
  int GetItemCount() const { return static_cast<int>(SendMessage(win::HDM_GETITEMCOUNT)); }
  win::BOOL GetItem(int i, win::HDITEM* it) const {
    return static_cast<win::BOOL>(SendMessage(win::HDM_GETITEM, static_cast<win::WPARAM>(i), reinterpret_cast<win::LPARAM>(it)));
  }
  win::BOOL SetItem(int i, win::HDITEM* it) {
    return static_cast<win::BOOL>(SendMessage(win::HDM_SETITEM, static_cast<win::WPARAM>(i), reinterpret_cast<win::LPARAM>(it)));
  }
};

// Rows are zero-based and subitem 0 is the row's label. Insert the row before setting its other
// columns, because SetItemText does not create rows.
class ListCtrl : public Window {
 public:
  win::BOOL Create(DWORD style, const Rect& r, Window* parent, win::UINT id) {
    return CreateControl(this, win::WC_LISTVIEW, L"", style, r, parent, id, win::WS_EX_CLIENTEDGE);
  }
  int InsertColumn(int i, const wchar_t* heading, int fmt = win::LVCFMT_LEFT, int width = -1, int subItem = -1);
  win::BOOL DeleteColumn(int i) { return static_cast<win::BOOL>(SendMessage(win::LVM_DELETECOLUMN, static_cast<win::WPARAM>(i))); }
  // In a sorted list view the row may land elsewhere than i, so use the returned index for later
  // calls; -1 means failure.
  int InsertItem(int i, const wchar_t* text, int image = 0);
  int InsertItem(const win::LVITEM* item) {
    return static_cast<int>(SendMessage(win::LVM_INSERTITEM, 0, reinterpret_cast<win::LPARAM>(item)));
  }
  win::BOOL SetItemText(int i, int sub, const wchar_t* text);
  std::wstring GetItemText(int i, int sub) const;
  win::BOOL DeleteItem(int i) { return static_cast<win::BOOL>(SendMessage(win::LVM_DELETEITEM, static_cast<win::WPARAM>(i))); }
  win::BOOL DeleteAllItems() { return static_cast<win::BOOL>(SendMessage(win::LVM_DELETEALLITEMS)); }
  int GetItemCount() const { return static_cast<int>(SendMessage(win::LVM_GETITEMCOUNT)); }
  win::BOOL SetItemState(int i, win::UINT state, win::UINT mask);
  // Returns just the bits in mask, such as LVIS_SELECTED.
  win::UINT GetItemState(int i, win::UINT mask) const {
    return static_cast<win::UINT>(SendMessage(win::LVM_GETITEMSTATE, static_cast<win::WPARAM>(i), mask));
  }
  win::BOOL SetItemData(int i, win::DWORD_PTR data);
  win::DWORD_PTR GetItemData(int i) const;
  // Searches after i, excluding it, so start with -1. If rows 2 and 5 are selected, LVNI_SELECTED
  // gives 2 from -1, 5 from 2, then -1.
  int GetNextItem(int i, int flags) const {
    return static_cast<int>(SendMessage(win::LVM_GETNEXTITEM, static_cast<win::WPARAM>(i), flags));
  }
  win::UINT GetSelectedCount() const { return static_cast<win::UINT>(SendMessage(win::LVM_GETSELECTEDCOUNT)); }
  int GetColumnWidth(int c) const { return static_cast<int>(SendMessage(win::LVM_GETCOLUMNWIDTH, static_cast<win::WPARAM>(c))); }
  win::BOOL SetColumnWidth(int c, int cx) {
    return static_cast<win::BOOL>(SendMessage(win::LVM_SETCOLUMNWIDTH, static_cast<win::WPARAM>(c), cx));
  }
  // The zero WPARAM means the new value replaces the full set of extended styles. To add one,
  // combine it with GetExtendedStyle first.
  DWORD SetExtendedStyle(DWORD ex) { return static_cast<DWORD>(SendMessage(win::LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<win::LPARAM>(ex))); }
  DWORD GetExtendedStyle() const { return static_cast<DWORD>(SendMessage(win::LVM_GETEXTENDEDLISTVIEWSTYLE)); }
  // Returns the previous list. The list view destroys its image lists when it is destroyed unless
  // it has LVS_SHAREIMAGELISTS; an ImageList object that still owns the handle needs that style.
  win::HIMAGELIST SetImageList(win::HIMAGELIST list, int which) {
    return reinterpret_cast<win::HIMAGELIST>(SendMessage(win::LVM_SETIMAGELIST, static_cast<win::WPARAM>(which), reinterpret_cast<win::LPARAM>(list)));
  }
  // The callback compares the two items' stored data, not their indexes, so give the rows
  // meaningful values with SetItemData first. The data argument reaches the callback as its third
  // parameter, and rows may have new indexes afterwards.
  win::BOOL SortItems(win::PFNLVCOMPARE fn, win::DWORD_PTR data) {
    return static_cast<win::BOOL>(SendMessage(win::LVM_SORTITEMS, data, reinterpret_cast<win::LPARAM>(fn)));
  }
  // With partial TRUE, an item that is already partly visible does not cause scrolling.
  win::BOOL EnsureVisible(int i, win::BOOL partial) {
    return static_cast<win::BOOL>(SendMessage(win::LVM_ENSUREVISIBLE, static_cast<win::WPARAM>(i), partial));
  }
  // Set pt in client coordinates first. The return value is the row or -1, and the structure
  // receives the details.
  int HitTest(win::LVHITTESTINFO* ht) const { return static_cast<int>(SendMessage(win::LVM_HITTEST, 0, reinterpret_cast<win::LPARAM>(ht))); }
  // The header (a temporary wrapper unless one is attached).
  Window* GetHeaderCtrl() const;
};

// Items are named by handles that stay valid until the item is deleted, so unlike list indexes
// they survive sorting and insertions elsewhere.
class TreeCtrl : public Window {
 public:
  win::BOOL Create(DWORD style, const Rect& r, Window* parent, win::UINT id) {
    return CreateControl(this, win::WC_TREEVIEW, L"", style, r, parent, id, win::WS_EX_CLIENTEDGE);
  }
  win::HTREEITEM InsertItem(const wchar_t* text, int image, int selImage, win::HTREEITEM parent = win::TVI_ROOT,
                            win::HTREEITEM after = win::TVI_LAST);
  win::HTREEITEM InsertItem(const wchar_t* text, win::HTREEITEM parent = win::TVI_ROOT,
                            win::HTREEITEM after = win::TVI_LAST) {
    // Uses image 0 for both the normal and the selected state, which shows only if the tree has an
    // image list.
    return InsertItem(text, 0, 0, parent, after);
  }
  win::HTREEITEM InsertItem(const win::TVINSERTSTRUCT* ins) {
    return reinterpret_cast<win::HTREEITEM>(SendMessage(win::TVM_INSERTITEM, 0, reinterpret_cast<win::LPARAM>(ins)));
  }
  // Deletes the item's whole subtree too, so handles kept for its descendants become invalid.
  win::BOOL DeleteItem(win::HTREEITEM item) { return static_cast<win::BOOL>(SendMessage(win::TVM_DELETEITEM, 0, reinterpret_cast<win::LPARAM>(item))); }
  win::BOOL DeleteAllItems() { return DeleteItem(win::TVI_ROOT); }
  win::BOOL Expand(win::HTREEITEM item, win::UINT code) {
    return static_cast<win::BOOL>(SendMessage(win::TVM_EXPAND, code, reinterpret_cast<win::LPARAM>(item)));
  }
  // The relation is chosen by code, and a null result ends a walk. To visit the children, call
  // GetChildItem once and then GetNextSiblingItem until it returns null.
  win::HTREEITEM GetNextItem(win::HTREEITEM item, win::UINT code) const {
    return reinterpret_cast<win::HTREEITEM>(SendMessage(win::TVM_GETNEXTITEM, code, reinterpret_cast<win::LPARAM>(item)));
  }
  win::HTREEITEM GetRootItem() const { return GetNextItem(nullptr, win::TVGN_ROOT); }
  win::HTREEITEM GetChildItem(win::HTREEITEM item) const { return GetNextItem(item, win::TVGN_CHILD); }
  win::HTREEITEM GetNextSiblingItem(win::HTREEITEM item) const { return GetNextItem(item, win::TVGN_NEXT); }
  win::HTREEITEM GetParentItem(win::HTREEITEM item) const { return GetNextItem(item, win::TVGN_PARENT); }
  win::HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, win::TVGN_CARET); }
  win::HTREEITEM GetDropHilightItem() const { return GetNextItem(nullptr, win::TVGN_DROPHILITE); }
  win::BOOL SelectItem(win::HTREEITEM item) {
    return static_cast<win::BOOL>(SendMessage(win::TVM_SELECTITEM, win::TVGN_CARET, reinterpret_cast<win::LPARAM>(item)));
  }
  // Marks a drop target while dragging and leaves the real selection alone; a null item removes
  // the mark.
  win::BOOL SelectDropTarget(win::HTREEITEM item) {
    return static_cast<win::BOOL>(SendMessage(win::TVM_SELECTITEM, win::TVGN_DROPHILITE, reinterpret_cast<win::LPARAM>(item)));
  }
  std::wstring GetItemText(win::HTREEITEM item) const;
  win::BOOL SetItemText(win::HTREEITEM item, const wchar_t* text);
  win::BOOL SetItemImage(win::HTREEITEM item, int image, int selImage);
  win::BOOL GetItemImage(win::HTREEITEM item, int& image, int& selImage) const;
  win::BOOL SetItemData(win::HTREEITEM item, win::DWORD_PTR data);
  win::DWORD_PTR GetItemData(win::HTREEITEM item) const;
  win::UINT GetItemState(win::HTREEITEM item, win::UINT mask) const {
    return static_cast<win::UINT>(SendMessage(win::TVM_GETITEMSTATE, reinterpret_cast<win::WPARAM>(item), mask));
  }
  // Tests for children actually in the tree. An item that merely shows an expand button, with its
  // children to be added later, gives FALSE.
  win::BOOL ItemHasChildren(win::HTREEITEM item) const { return GetChildItem(item) != nullptr; }
  win::UINT GetCount() const { return static_cast<win::UINT>(SendMessage(win::TVM_GETCOUNT)); }
  win::UINT GetIndent() const { return static_cast<win::UINT>(SendMessage(win::TVM_GETINDENT)); }
  // The tree does not destroy the list, so its owner must keep it alive while the tree uses it and
  // release it afterwards.
  win::HIMAGELIST SetImageList(win::HIMAGELIST list, int which) {
    return reinterpret_cast<win::HIMAGELIST>(SendMessage(win::TVM_SETIMAGELIST, static_cast<win::WPARAM>(which), reinterpret_cast<win::LPARAM>(list)));
  }
  win::HTREEITEM HitTest(Point p, win::UINT* flags = nullptr) const;
  win::BOOL GetItemRect(win::HTREEITEM item, Rect* r, win::BOOL textOnly) const;
  // The label's edit box (a temporary wrapper), or null.
  Window* EditLabel(win::HTREEITEM item);
  Window* GetEditControl() const;
  // Sorts the direct children of the parent named in the structure, not deeper levels. The
  // callback receives the items' stored data, as in ListCtrl::SortItems.
  win::BOOL SortChildrenCB(const win::TVSORTCB* sort) {
    return static_cast<win::BOOL>(SendMessage(win::TVM_SORTCHILDRENCB, 0, reinterpret_cast<win::LPARAM>(sort)));
  }
  // The item's drag image; the caller owns the list (ImageList_Destroy or ImageList::DeleteImageList).
  win::HIMAGELIST CreateDragImage(win::HTREEITEM item) {
    return reinterpret_cast<win::HIMAGELIST>(SendMessage(win::TVM_CREATEDRAGIMAGE, 0, reinterpret_cast<win::LPARAM>(item)));
  }
};

// The framework's image list: owns its HIMAGELIST unless detached.
class ImageList {
 public:
  ImageList() = default;
  ~ImageList() { DeleteImageList(); }
  // A copy would leave two objects destroying the same handle.
  ImageList(const ImageList&) = delete;
  ImageList& operator=(const ImageList&) = delete;
  // Assigning this directly skips the release of the old list; Create, Attach and Detach keep
  // ownership right.
  win::HIMAGELIST m_hImageList = nullptr;
  // Lends the handle for a call; ownership stays with this object.
  operator win::HIMAGELIST() const { return m_hImageList; }
  win::HIMAGELIST GetSafeHandle() const { return m_hImageList; }

  win::BOOL Create(int cx, int cy, win::UINT flags, int initial, int grow) {
    // The old list goes first, so a failed creation leaves the object empty, not holding its
    // former images.
    DeleteImageList();
    m_hImageList = ImageList_Create(cx, cy, flags, initial, grow);
    return m_hImageList != nullptr;
  }
  // From a bitmap strip: images of cx pixels, key colour transparent.
  win::BOOL Create(win::HBITMAP strip, int cx, int grow, win::COLORREF key);
  // Takes ownership after destroying the current list. A null handle just empties the object and
  // returns FALSE.
  win::BOOL Attach(win::HIMAGELIST list) {
    DeleteImageList();
    m_hImageList = list;
    return list != nullptr;
  }
  // Hands ownership to the caller, and the destructor then has nothing to destroy.
  win::HIMAGELIST Detach() {
    win::HIMAGELIST l = m_hImageList;
    m_hImageList = nullptr;
    return l;
  }
  win::BOOL DeleteImageList() {
    if (!m_hImageList) return win::FALSE;
    const win::BOOL ok = ImageList_Destroy(m_hImageList);
    // Clearing the handle makes a later call, such as the destructor's, return early and not
    // destroy the list twice.
    m_hImageList = nullptr;
    return ok;
  }
  // Returns the index of the first image added, or -1. One bitmap can hold several images, their
  // number given by its width divided by the image width.
  int Add(win::HBITMAP bmp, win::HBITMAP mask) { return ImageList_Add(m_hImageList, bmp, mask); }
  int Add(win::HBITMAP bmp, win::COLORREF key) { return ImageList_AddMasked(m_hImageList, bmp, key); }
  int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
  win::BOOL Draw(Dc* dc, int i, Point p, win::UINT style);
  // Starts a drag, which continues with DragEnter, DragMove as the mouse moves, DragLeave and
  // finally EndDrag. The hotspot is the cursor's place within the image.
  win::BOOL BeginDrag(int i, Point hotspot) { return ImageList_BeginDrag(m_hImageList, i, hotspot.x, hotspot.y); }
  static void EndDrag() { ImageList_EndDrag(); }
  // Locks updates of the window and shows the image there, until DragLeave for the same window.
  // The point counts from the window's upper left corner, borders and title included, not from the
  // client area.
  static win::BOOL DragEnter(Window* lock, Point p) { return ImageList_DragEnter(SafeHwnd(lock), p.x, p.y); }
  static win::BOOL DragLeave(Window* lock) { return ImageList_DragLeave(SafeHwnd(lock)); }
  static win::BOOL DragMove(Point p) { return ImageList_DragMove(p.x, p.y); }
  // Hides the image around a repaint of the window beneath and shows it again afterwards, without
  // changing the lock.
  static win::BOOL DragShowNolock(win::BOOL show) { return ImageList_DragShowNolock(show); }
};

}  // namespace plat::ui
