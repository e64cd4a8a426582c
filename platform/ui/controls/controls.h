// The standard controls: class names, styles, messages, notifications and structures with
// their Win32 names and values, the registration call and the image-list calls. The controls
// are class procedures of this layer with a plain look; programs restyle them by subclassing,
// owner draw and custom draw as on Windows.
#pragma once

#include <string>

#include "platform/ui/window.h"

namespace plat::ui {

namespace win {

// Class names.
inline constexpr const wchar_t* WC_BUTTON = L"Button";
// These strings are the keys by which a window is created as a given control, so the text must
// stay exactly as Win32 spells it. A program that passes the literal name instead of the constant
// has to reach the same class.
inline constexpr const wchar_t* WC_EDIT = L"Edit";
inline constexpr const wchar_t* WC_STATIC = L"Static";
inline constexpr const wchar_t* WC_LISTBOX = L"ListBox";
inline constexpr const wchar_t* WC_COMBOBOX = L"ComboBox";
// The drop-down list of a combo box has a class name of its own, distinct from the plain list box,
// so code that looks for "ListBox" windows by class does not pick up these lists.
inline constexpr const wchar_t* WC_COMBOLBOX = L"ComboLBox";
inline constexpr const wchar_t* WC_SCROLLBAR = L"ScrollBar";
inline constexpr const wchar_t* WC_LISTVIEW = L"SysListView32";
inline constexpr const wchar_t* WC_HEADER = L"SysHeader32";
inline constexpr const wchar_t* WC_TREEVIEW = L"SysTreeView32";
inline constexpr const wchar_t* WC_TABCONTROL = L"SysTabControl32";
inline constexpr const wchar_t* TRACKBAR_CLASS = L"msctls_trackbar32";
inline constexpr const wchar_t* PROGRESS_CLASS = L"msctls_progress32";
inline constexpr const wchar_t* UPDOWN_CLASS = L"msctls_updown32";
inline constexpr const wchar_t* TOOLTIPS_CLASS = L"tooltips_class32";

// WM_GETDLGCODE results.
inline constexpr UINT DLGC_WANTARROWS = 0x0001;
// The DLGC_ values are bits that a control combines in its answer. A control that wants arrows and
// characters returns 0x0001 | 0x0080 = 0x0081, and the dialog then leaves those keys to it instead
// of using them for navigation.
inline constexpr UINT DLGC_WANTTAB = 0x0002;
inline constexpr UINT DLGC_WANTALLKEYS = 0x0004;
// Shares its value with DLGC_WANTALLKEYS. The meaning differs by use: a control may look at the
// message passed with WM_GETDLGCODE and claim just that one, or return the bit regardless and
// claim every key.
inline constexpr UINT DLGC_WANTMESSAGE = 0x0004;
// Tells the dialog that the control understands EM_SETSEL, which is how tabbing into an edit field
// comes to select its whole text.
inline constexpr UINT DLGC_HASSETSEL = 0x0008;
inline constexpr UINT DLGC_DEFPUSHBUTTON = 0x0010;
// Together with DLGC_DEFPUSHBUTTON this tells the dialog which buttons can take or give up the
// default border as the focus moves. A push button reports one or the other according to its
// present state.
inline constexpr UINT DLGC_UNDEFPUSHBUTTON = 0x0020;
inline constexpr UINT DLGC_RADIOBUTTON = 0x0040;
inline constexpr UINT DLGC_WANTCHARS = 0x0080;
inline constexpr UINT DLGC_STATIC = 0x0100;
inline constexpr UINT DLGC_BUTTON = 0x2000;

// Owner draw.
inline constexpr UINT ODT_MENU = 1;
// The ODT_ values are plain numbers, to be compared with ==. As a bit test, 3 (combo box) would
// also match 1 (menu) and 2 (list box).
inline constexpr UINT ODT_LISTBOX = 2;
inline constexpr UINT ODT_COMBOBOX = 3;
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODT_STATIC = 5;
inline constexpr UINT ODA_DRAWENTIRE = 0x0001;
// The ODA_ values say why the item is being drawn and the ODS_ values say how it should look. They
// overlap in number (ODA_SELECT and ODS_GRAYED are both 0x0002), so itemAction and itemState must
// each be tested with their own set.
inline constexpr UINT ODA_SELECT = 0x0002;
inline constexpr UINT ODA_FOCUS = 0x0004;
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_GRAYED = 0x0002;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_CHECKED = 0x0008;
inline constexpr UINT ODS_FOCUS = 0x0010;
inline constexpr UINT ODS_DEFAULT = 0x0020;
// Set when the item is drawn in the combo box's selection field and not in its list. Both arrive
// as ODT_COMBOBOX, so this bit is what lets a painter leave out list-only decoration.
inline constexpr UINT ODS_COMBOBOXEDIT = 0x1000;
inline constexpr UINT ODS_NOACCEL = 0x0100;
inline constexpr UINT ODS_NOFOCUSRECT = 0x0200;

// The payload of WM_DRAWITEM, passed by pointer to the owner of the control. The owner paints
// inside rcItem on hDC and should leave the device context as it found it, because the sender goes
// on using it.
struct DRAWITEMSTRUCT {
  UINT CtlType = 0;
  UINT CtlID = 0;
  // The item's index for list and combo boxes, or the command id for a menu item. An empty list
  // box that has the focus can report -1, seen here as 0xFFFFFFFF because the field is unsigned,
  // so check it before using it as an index.
  UINT itemID = 0;
  UINT itemAction = 0;
  UINT itemState = 0;
  Hwnd hwndItem = nullptr;
  HDC hDC = nullptr;
  Rect rcItem;
  ULONG_PTR itemData = 0;
};
// The payload of WM_MEASUREITEM. Unlike the other owner-draw structures it carries no window
// handle, since the question can come while the control is still being created, so the owner has
// to recognise the control by CtlID. The owner answers by writing itemWidth and itemHeight into
// the structure.
struct MEASUREITEMSTRUCT {
  UINT CtlType = 0;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemWidth = 0;
  UINT itemHeight = 0;
  ULONG_PTR itemData = 0;
};
// The payload of WM_DELETEITEM, sent so that the owner can free whatever itemData refers to. The
// control treats itemData as an opaque number and does not own the memory behind it.
struct DELETEITEMSTRUCT {
  UINT CtlType = 0;
  UINT CtlID = 0;
  UINT itemID = 0;
  Hwnd hwndItem = nullptr;
  ULONG_PTR itemData = 0;
};
// The payload of WM_COMPAREITEM, used to sort owner-drawn items that have no text. The owner
// returns a negative, zero or positive result for item 1 against item 2. A new item that is not in
// the list yet can be one of the two, with -1 as its index, so compare by the data fields.
struct COMPAREITEMSTRUCT {
  UINT CtlType = 0;
  UINT CtlID = 0;
  Hwnd hwndItem = nullptr;
  UINT itemID1 = 0;
  ULONG_PTR itemData1 = 0;
  UINT itemID2 = 0;
  ULONG_PTR itemData2 = 0;
  DWORD dwLocaleId = 0;
};

// Buttons.
inline constexpr DWORD BS_PUSHBUTTON = 0x0000;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
inline constexpr DWORD BS_CHECKBOX = 0x0002;
// Button types up to BS_TYPEMASK are an enumeration, not flags: 0x0003 here is numerically
// BS_DEFPUSHBUTTON | BS_CHECKBOX. Mask first and then compare for equality.
inline constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
inline constexpr DWORD BS_RADIOBUTTON = 0x0004;
inline constexpr DWORD BS_3STATE = 0x0005;
inline constexpr DWORD BS_AUTO3STATE = 0x0006;
inline constexpr DWORD BS_GROUPBOX = 0x0007;
inline constexpr DWORD BS_USERBUTTON = 0x0008;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x0009;
inline constexpr DWORD BS_PUSHBOX = 0x000A;
inline constexpr DWORD BS_OWNERDRAW = 0x000B;
// Isolates the button type from the layout bits. A style of 0x2003 gives 0x2003 & 0x000F = 0x0003,
// an automatic check box, with BS_MULTILINE left over.
inline constexpr DWORD BS_TYPEMASK = 0x000F;
inline constexpr DWORD BS_LEFTTEXT = 0x0020;
// A second name for BS_LEFTTEXT: putting the text on the left and putting the check mark on the
// right are the same layout.
inline constexpr DWORD BS_RIGHTBUTTON = 0x0020;
inline constexpr DWORD BS_TEXT = 0x0000;
inline constexpr DWORD BS_ICON = 0x0040;
inline constexpr DWORD BS_BITMAP = 0x0080;
inline constexpr DWORD BS_LEFT = 0x0100;
inline constexpr DWORD BS_RIGHT = 0x0200;
// Equal to BS_LEFT | BS_RIGHT, as BS_VCENTER is BS_TOP | BS_BOTTOM. Testing BS_LEFT alone would
// also accept centred text, so compare the whole two-bit field (style & 0x0300). Zero in the field
// means that the button type's own default applies.
inline constexpr DWORD BS_CENTER = 0x0300;
inline constexpr DWORD BS_TOP = 0x0400;
inline constexpr DWORD BS_BOTTOM = 0x0800;
inline constexpr DWORD BS_VCENTER = 0x0C00;
inline constexpr DWORD BS_PUSHLIKE = 0x1000;
inline constexpr DWORD BS_MULTILINE = 0x2000;
inline constexpr DWORD BS_NOTIFY = 0x4000;
inline constexpr DWORD BS_FLAT = 0x8000;

inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_GETSTATE = 0x00F2;
// Changes the pushed look and not the check mark, which BM_SETCHECK sets. The two states are kept
// apart, so a box can be checked and pushed at once.
inline constexpr UINT BM_SETSTATE = 0x00F3;
inline constexpr UINT BM_SETSTYLE = 0x00F4;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr UINT BM_GETIMAGE = 0x00F6;
inline constexpr UINT BM_SETIMAGE = 0x00F7;
inline constexpr UINT BM_SETDONTCLICK = 0x00F8;

inline constexpr UINT BST_UNCHECKED = 0x0000;
inline constexpr UINT BST_CHECKED = 0x0001;
// The check state takes the low two bits, while pushed and focus are separate bits above it. A
// BM_GETSTATE result of 0x0005 means pushed and checked; & 0x0003 gives the check state 1.
inline constexpr UINT BST_INDETERMINATE = 0x0002;
inline constexpr UINT BST_PUSHED = 0x0004;
inline constexpr UINT BST_FOCUS = 0x0008;

inline constexpr UINT BN_CLICKED = 0;
// BN_ codes travel in the high word of wParam in WM_COMMAND, with the control id in the low word.
// BN_CLICKED is 0, so a click has the same wParam as a menu command with that id; lParam, the
// control's handle, tells them apart.
inline constexpr UINT BN_PAINT = 1;
inline constexpr UINT BN_HILITE = 2;
inline constexpr UINT BN_UNHILITE = 3;
inline constexpr UINT BN_DISABLE = 4;
inline constexpr UINT BN_DOUBLECLICKED = 5;
inline constexpr UINT BN_PUSHED = BN_HILITE;
inline constexpr UINT BN_UNPUSHED = BN_UNHILITE;
inline constexpr UINT BN_DBLCLK = BN_DOUBLECLICKED;
inline constexpr UINT BN_SETFOCUS = 6;
inline constexpr UINT BN_KILLFOCUS = 7;

inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT IMAGE_CURSOR = 2;

// Statics.
inline constexpr DWORD SS_LEFT = 0x0000;
inline constexpr DWORD SS_CENTER = 0x0001;
inline constexpr DWORD SS_RIGHT = 0x0002;
inline constexpr DWORD SS_ICON = 0x0003;
inline constexpr DWORD SS_BLACKRECT = 0x0004;
inline constexpr DWORD SS_GRAYRECT = 0x0005;
inline constexpr DWORD SS_WHITERECT = 0x0006;
inline constexpr DWORD SS_BLACKFRAME = 0x0007;
inline constexpr DWORD SS_GRAYFRAME = 0x0008;
inline constexpr DWORD SS_WHITEFRAME = 0x0009;
inline constexpr DWORD SS_USERITEM = 0x000A;
inline constexpr DWORD SS_SIMPLE = 0x000B;
inline constexpr DWORD SS_LEFTNOWORDWRAP = 0x000C;
inline constexpr DWORD SS_OWNERDRAW = 0x000D;
inline constexpr DWORD SS_BITMAP = 0x000E;
inline constexpr DWORD SS_ENHMETAFILE = 0x000F;
inline constexpr DWORD SS_ETCHEDHORZ = 0x0010;
inline constexpr DWORD SS_ETCHEDVERT = 0x0011;
inline constexpr DWORD SS_ETCHEDFRAME = 0x0012;
// The static types run to 0x12 and so need five bits, one more than buttons do. A style of 0x020E
// gives 0x020E & 0x001F = 0x000E, a bitmap, with SS_CENTERIMAGE left over. As with buttons, the
// types are numbers to compare and not flags.
inline constexpr DWORD SS_TYPEMASK = 0x001F;
inline constexpr DWORD SS_NOPREFIX = 0x0080;
// The STN_ notifications depend on this style. By Win32 rules a static without it is transparent
// to the mouse, so clicks go to the window beneath.
inline constexpr DWORD SS_NOTIFY = 0x0100;
inline constexpr DWORD SS_CENTERIMAGE = 0x0200;
inline constexpr DWORD SS_RIGHTJUST = 0x0400;
inline constexpr DWORD SS_SUNKEN = 0x1000;
inline constexpr DWORD SS_ENDELLIPSIS = 0x4000;
inline constexpr DWORD SS_PATHELLIPSIS = 0x8000;
// The two ellipsis bits form one field: 0x4000, 0x8000, or both for this one. Test with (style &
// 0xC000) == value, otherwise word ellipsis is taken for end or path ellipsis.
inline constexpr DWORD SS_WORDELLIPSIS = 0xC000;
inline constexpr UINT STM_SETICON = 0x0170;
inline constexpr UINT STM_GETICON = 0x0171;
inline constexpr UINT STM_SETIMAGE = 0x0172;
inline constexpr UINT STM_GETIMAGE = 0x0173;
inline constexpr UINT STN_CLICKED = 0;
inline constexpr UINT STN_DBLCLK = 1;
inline constexpr UINT STN_ENABLE = 2;
inline constexpr UINT STN_DISABLE = 3;

// Edits.
inline constexpr DWORD ES_LEFT = 0x0000;
inline constexpr DWORD ES_CENTER = 0x0001;
// The alignment of an edit takes the low two bits, with 0 for left. The ES_ values from 0x0004
// upwards are single bits that can be tested on their own.
inline constexpr DWORD ES_RIGHT = 0x0002;
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_UPPERCASE = 0x0008;
inline constexpr DWORD ES_LOWERCASE = 0x0010;
inline constexpr DWORD ES_PASSWORD = 0x0020;
inline constexpr DWORD ES_AUTOVSCROLL = 0x0040;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_NOHIDESEL = 0x0100;
inline constexpr DWORD ES_OEMCONVERT = 0x0400;
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr DWORD ES_WANTRETURN = 0x1000;
inline constexpr DWORD ES_NUMBER = 0x2000;

inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_GETRECT = 0x00B2;
inline constexpr UINT EM_SETRECT = 0x00B3;
// Sets the formatting rectangle like EM_SETRECT but without repainting, for callers that are about
// to redraw the control anyway.
inline constexpr UINT EM_SETRECTNP = 0x00B4;
inline constexpr UINT EM_SCROLL = 0x00B5;
inline constexpr UINT EM_LINESCROLL = 0x00B6;
inline constexpr UINT EM_SCROLLCARET = 0x00B7;
inline constexpr UINT EM_GETMODIFY = 0x00B8;
inline constexpr UINT EM_SETMODIFY = 0x00B9;
inline constexpr UINT EM_GETLINECOUNT = 0x00BA;
// Gives the character index at which a line starts; a line number of -1 stands for the line with
// the caret. EM_LINEFROMCHAR goes the other way.
inline constexpr UINT EM_LINEINDEX = 0x00BB;
inline constexpr UINT EM_GETTHUMB = 0x00BE;
// Takes a character index and not a line number, unlike EM_GETLINE. To get the length of line n,
// first turn n into an index with EM_LINEINDEX.
inline constexpr UINT EM_LINELENGTH = 0x00C1;
inline constexpr UINT EM_REPLACESEL = 0x00C2;
// The caller writes the buffer's capacity in characters into its first WORD before sending. The
// copied line has no terminating null, so the caller adds one at the returned length and must keep
// room for it.
inline constexpr UINT EM_GETLINE = 0x00C4;
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
// An alias of EM_LIMITTEXT. A switch over messages can list just one of the two names, because a
// duplicate case value does not compile.
inline constexpr UINT EM_SETLIMITTEXT = 0x00C5;
inline constexpr UINT EM_CANUNDO = 0x00C6;
inline constexpr UINT EM_UNDO = 0x00C7;
inline constexpr UINT EM_FMTLINES = 0x00C8;
inline constexpr UINT EM_LINEFROMCHAR = 0x00C9;
inline constexpr UINT EM_SETTABSTOPS = 0x00CB;
inline constexpr UINT EM_SETPASSWORDCHAR = 0x00CC;
inline constexpr UINT EM_EMPTYUNDOBUFFER = 0x00CD;
inline constexpr UINT EM_GETFIRSTVISIBLELINE = 0x00CE;
inline constexpr UINT EM_SETREADONLY = 0x00CF;
inline constexpr UINT EM_GETPASSWORDCHAR = 0x00D2;
inline constexpr UINT EM_SETMARGINS = 0x00D3;
inline constexpr UINT EM_GETMARGINS = 0x00D4;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;
inline constexpr UINT EM_POSFROMCHAR = 0x00D6;
inline constexpr UINT EM_CHARFROMPOS = 0x00D7;
inline constexpr UINT EC_LEFTMARGIN = 0x0001;
inline constexpr UINT EC_RIGHTMARGIN = 0x0002;
// Stands in the margin value, not among the flags: it asks for margins derived from the current
// font. As a flag word it would also contain both margin bits.
inline constexpr UINT EC_USEFONTINFO = 0xFFFF;

inline constexpr UINT EN_SETFOCUS = 0x0100;
inline constexpr UINT EN_KILLFOCUS = 0x0200;
inline constexpr UINT EN_CHANGE = 0x0300;
// EN_UPDATE is sent before the changed text is shown and EN_CHANGE after it, so resizing the
// control belongs in the first and reading the new text can wait for the second.
inline constexpr UINT EN_UPDATE = 0x0400;
inline constexpr UINT EN_ERRSPACE = 0x0500;
inline constexpr UINT EN_MAXTEXT = 0x0501;
inline constexpr UINT EN_HSCROLL = 0x0601;
inline constexpr UINT EN_VSCROLL = 0x0602;

// List boxes.
inline constexpr DWORD LBS_NOTIFY = 0x0001;
inline constexpr DWORD LBS_SORT = 0x0002;
inline constexpr DWORD LBS_NOREDRAW = 0x0004;
inline constexpr DWORD LBS_MULTIPLESEL = 0x0008;
inline constexpr DWORD LBS_OWNERDRAWFIXED = 0x0010;
inline constexpr DWORD LBS_OWNERDRAWVARIABLE = 0x0020;
// Without this bit an owner-drawn list stores just a number per item: the pointer given to
// LB_ADDSTRING becomes the item data and is not read as text. With it, the list keeps the strings
// and LB_GETTEXT returns text.
inline constexpr DWORD LBS_HASSTRINGS = 0x0040;
inline constexpr DWORD LBS_USETABSTOPS = 0x0080;
inline constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
inline constexpr DWORD LBS_MULTICOLUMN = 0x0200;
inline constexpr DWORD LBS_WANTKEYBOARDINPUT = 0x0400;
inline constexpr DWORD LBS_EXTENDEDSEL = 0x0800;
inline constexpr DWORD LBS_DISABLENOSCROLL = 0x1000;
// A list without stored items, where the owner supplies the content by index and the program gives
// the length with a count. On Windows it goes with LBS_OWNERDRAWFIXED and without LBS_SORT or
// LBS_HASSTRINGS, as there is nothing to sort or store.
inline constexpr DWORD LBS_NODATA = 0x2000;
inline constexpr DWORD LBS_NOSEL = 0x4000;
inline constexpr DWORD LBS_COMBOBOX = 0x8000;

inline constexpr UINT LB_ADDSTRING = 0x0180;
// Puts the item where the caller says even in a list with LBS_SORT. Mixing it with LB_ADDSTRING in
// a sorted list can therefore break the order on which later additions rely.
inline constexpr UINT LB_INSERTSTRING = 0x0181;
inline constexpr UINT LB_DELETESTRING = 0x0182;
inline constexpr UINT LB_SELITEMRANGEEX = 0x0183;
inline constexpr UINT LB_RESETCONTENT = 0x0184;
inline constexpr UINT LB_SETSEL = 0x0185;
inline constexpr UINT LB_SETCURSEL = 0x0186;
inline constexpr UINT LB_GETSEL = 0x0187;
inline constexpr UINT LB_GETCURSEL = 0x0188;
inline constexpr UINT LB_GETTEXT = 0x0189;
// The length leaves out the terminating null, so a buffer for LB_GETTEXT needs one character more:
// a result of 5 calls for 6.
inline constexpr UINT LB_GETTEXTLEN = 0x018A;
inline constexpr UINT LB_GETCOUNT = 0x018B;
inline constexpr UINT LB_SELECTSTRING = 0x018C;
inline constexpr UINT LB_GETTOPINDEX = 0x018E;
inline constexpr UINT LB_FINDSTRING = 0x018F;
inline constexpr UINT LB_GETSELCOUNT = 0x0190;
inline constexpr UINT LB_GETSELITEMS = 0x0191;
inline constexpr UINT LB_SETTABSTOPS = 0x0192;
inline constexpr UINT LB_GETHORIZONTALEXTENT = 0x0193;
inline constexpr UINT LB_SETHORIZONTALEXTENT = 0x0194;
inline constexpr UINT LB_SETCOLUMNWIDTH = 0x0195;
inline constexpr UINT LB_SETTOPINDEX = 0x0197;
inline constexpr UINT LB_GETITEMRECT = 0x0198;
inline constexpr UINT LB_GETITEMDATA = 0x0199;
inline constexpr UINT LB_SETITEMDATA = 0x019A;
inline constexpr UINT LB_SELITEMRANGE = 0x019B;
inline constexpr UINT LB_SETANCHORINDEX = 0x019C;
inline constexpr UINT LB_GETANCHORINDEX = 0x019D;
inline constexpr UINT LB_SETCARETINDEX = 0x019E;
inline constexpr UINT LB_GETCARETINDEX = 0x019F;
inline constexpr UINT LB_SETITEMHEIGHT = 0x01A0;
inline constexpr UINT LB_GETITEMHEIGHT = 0x01A1;
inline constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
inline constexpr UINT LB_INITSTORAGE = 0x01A8;
inline constexpr UINT LB_ITEMFROMPOINT = 0x01A9;
inline constexpr LRESULT LB_OKAY = 0;
// Error results are negative, so they must be checked before a result is used as an index or size.
// For LB_GETITEMDATA, an item whose stored data is -1 looks the same as an error.
inline constexpr LRESULT LB_ERR = -1;
inline constexpr LRESULT LB_ERRSPACE = -2;
// The cast makes this 0xFFFFFFFE in a 32-bit UINT. WM_COMMAND carries the code in 16 bits, where
// it is 0xFFFE, so a comparison needs both sides at the same width.
inline constexpr UINT LBN_ERRSPACE = static_cast<UINT>(-2);
inline constexpr UINT LBN_SELCHANGE = 1;
inline constexpr UINT LBN_DBLCLK = 2;
inline constexpr UINT LBN_SELCANCEL = 3;
inline constexpr UINT LBN_SETFOCUS = 4;
inline constexpr UINT LBN_KILLFOCUS = 5;

// Combo boxes.
inline constexpr DWORD CBS_SIMPLE = 0x0001;
inline constexpr DWORD CBS_DROPDOWN = 0x0002;
// The three combo kinds share the low two bits, and 0x0003 contains both others. Mask with 0x0003
// and compare for equality to tell a pure list from one with an editable field.
inline constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
inline constexpr DWORD CBS_OWNERDRAWFIXED = 0x0010;
inline constexpr DWORD CBS_OWNERDRAWVARIABLE = 0x0020;
inline constexpr DWORD CBS_AUTOHSCROLL = 0x0040;
inline constexpr DWORD CBS_OEMCONVERT = 0x0080;
inline constexpr DWORD CBS_SORT = 0x0100;
// Combo style bits do not match those of list boxes: strings are 0x0200 here and 0x0040 there,
// sorting is 0x0100 here and 0x0002 there. Styles have to be translated one by one when a combo
// box creates its list.
inline constexpr DWORD CBS_HASSTRINGS = 0x0200;
inline constexpr DWORD CBS_NOINTEGRALHEIGHT = 0x0400;
inline constexpr DWORD CBS_DISABLENOSCROLL = 0x0800;
inline constexpr DWORD CBS_UPPERCASE = 0x2000;
inline constexpr DWORD CBS_LOWERCASE = 0x4000;

inline constexpr UINT CB_GETEDITSEL = 0x0140;
inline constexpr UINT CB_LIMITTEXT = 0x0141;
inline constexpr UINT CB_SETEDITSEL = 0x0142;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_DELETESTRING = 0x0144;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_INSERTSTRING = 0x014A;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_FINDSTRING = 0x014C;
inline constexpr UINT CB_SELECTSTRING = 0x014D;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_SHOWDROPDOWN = 0x014F;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr UINT CB_GETDROPPEDCONTROLRECT = 0x0152;
// In wParam, -1 addresses the selection field and 0 or more addresses list items, so the closed
// height of the combo box and the height of its rows are set separately.
inline constexpr UINT CB_SETITEMHEIGHT = 0x0153;
inline constexpr UINT CB_GETITEMHEIGHT = 0x0154;
inline constexpr UINT CB_SETEXTENDEDUI = 0x0155;
inline constexpr UINT CB_GETEXTENDEDUI = 0x0156;
inline constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
inline constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
inline constexpr UINT CB_GETTOPINDEX = 0x015B;
inline constexpr UINT CB_SETTOPINDEX = 0x015C;
inline constexpr UINT CB_GETDROPPEDWIDTH = 0x015F;
inline constexpr UINT CB_SETDROPPEDWIDTH = 0x0160;
inline constexpr UINT CB_INITSTORAGE = 0x0161;
inline constexpr UINT CB_GETCOMBOBOXINFO = 0x0164;
inline constexpr LRESULT CB_OKAY = 0;
inline constexpr LRESULT CB_ERR = -1;
inline constexpr LRESULT CB_ERRSPACE = -2;
// The notification is -1 while the CB_ERRSPACE result is -2; list boxes use -2 for both. Code
// shared between the two controls cannot use one constant for the other.
inline constexpr UINT CBN_ERRSPACE = static_cast<UINT>(-1);
inline constexpr UINT CBN_SELCHANGE = 1;
inline constexpr UINT CBN_DBLCLK = 2;
inline constexpr UINT CBN_SETFOCUS = 3;
inline constexpr UINT CBN_KILLFOCUS = 4;
inline constexpr UINT CBN_EDITCHANGE = 5;
inline constexpr UINT CBN_EDITUPDATE = 6;
inline constexpr UINT CBN_DROPDOWN = 7;
inline constexpr UINT CBN_CLOSEUP = 8;
inline constexpr UINT CBN_SELENDOK = 9;
// SELENDOK and SELENDCANCEL tell whether the user accepted or dropped the choice made in the open
// list. CBN_SELCHANGE alone does not settle that, since it also comes while the user is still
// moving through the list.
inline constexpr UINT CBN_SELENDCANCEL = 10;

// Extended combo boxes ("ComboBoxEx32"): a combo box whose items carry images of an image
// list; the CB_ messages go to the combo box inside it.
inline constexpr const wchar_t* WC_COMBOBOXEX = L"ComboBoxEx32";
// Counted from WM_USER, so the numbers have this meaning for this class alone: WM_USER + 2 is
// 0x0402, which is also TBM_GETRANGEMAX and PBM_SETPOS. Sending one to the wrong window triggers a
// different action instead of failing.
inline constexpr UINT CBEM_SETIMAGELIST = WM_USER + 2;
inline constexpr UINT CBEM_GETIMAGELIST = WM_USER + 3;
inline constexpr UINT CBEM_GETCOMBOCONTROL = WM_USER + 6;
inline constexpr UINT CBEM_GETEDITCONTROL = WM_USER + 7;
inline constexpr UINT CBEM_INSERTITEM = WM_USER + 11;
inline constexpr UINT CBEM_SETITEM = WM_USER + 12;
inline constexpr UINT CBEM_GETITEM = WM_USER + 13;
inline constexpr UINT CBEM_DELETEITEM = 0x0144;  // CB_DELETESTRING
inline constexpr UINT CBEIF_TEXT = 0x0001;
inline constexpr UINT CBEIF_IMAGE = 0x0002;
inline constexpr UINT CBEIF_SELECTEDIMAGE = 0x0004;
inline constexpr UINT CBEIF_OVERLAY = 0x0008;
inline constexpr UINT CBEIF_INDENT = 0x0010;
inline constexpr UINT CBEIF_LPARAM = 0x0020;
// Used in both directions. The CBEIF_ bits in mask say which members count, and with the default
// of 0 no member does. For a set or insert the caller fills those members; for a get the control
// fills them, and pszText with cchTextMax describe the caller's buffer.
struct COMBOBOXEXITEM {
  UINT mask = 0;
  std::intptr_t iItem = 0;  // -1: the selection field (CBEM_GETITEM) or the end (insert)
  wchar_t* pszText = nullptr;
  int cchTextMax = 0;
  int iImage = 0;
  int iSelectedImage = 0;
  int iOverlay = 0;
  int iIndent = 0;  // in units of 10 pixels
  LPARAM lParam = 0;
};

// Describes the parts of a combo box: the two rectangles and the windows that make it up. The
// window handles are there to be looked at; the combo box keeps ownership of them.
struct COMBOBOXINFO {
  // Default member initialisers are compiled as though the structure were complete, so sizeof
  // takes in the members declared below. The value also stays right when a member is added.
  DWORD cbSize = sizeof(COMBOBOXINFO);
  Rect rcItem;
  Rect rcButton;
  DWORD stateButton = 0;
  Hwnd hwndCombo = nullptr;
  Hwnd hwndItem = nullptr;
  Hwnd hwndList = nullptr;
};

// Scroll-bar controls (SB_ codes and ESB_ values are in win.h).
inline constexpr DWORD SBS_HORZ = 0x0000;
inline constexpr DWORD SBS_VERT = 0x0001;
inline constexpr DWORD SBS_TOPALIGN = 0x0002;
// The same bit as SBS_TOPALIGN; SBS_VERT decides which edge is meant. The bottom and right pair at
// 0x0004 works the same way, so read the direction before the alignment.
inline constexpr DWORD SBS_LEFTALIGN = 0x0002;
inline constexpr DWORD SBS_BOTTOMALIGN = 0x0004;
inline constexpr DWORD SBS_RIGHTALIGN = 0x0004;
inline constexpr DWORD SBS_SIZEBOX = 0x0008;
inline constexpr DWORD SBS_SIZEGRIP = 0x0010;
inline constexpr UINT SBM_SETPOS = 0x00E0;
inline constexpr UINT SBM_GETPOS = 0x00E1;
inline constexpr UINT SBM_SETRANGE = 0x00E2;
inline constexpr UINT SBM_GETRANGE = 0x00E3;
inline constexpr UINT SBM_ENABLE_ARROWS = 0x00E4;
// Sets the range as SBM_SETRANGE does and also redraws, which spares the caller a separate
// repaint.
inline constexpr UINT SBM_SETRANGEREDRAW = 0x00E6;
inline constexpr UINT SBM_SETSCROLLINFO = 0x00E9;
inline constexpr UINT SBM_GETSCROLLINFO = 0x00EA;

// Messages and notifications shared by the common controls.
inline constexpr UINT CCM_FIRST = 0x2000;
inline constexpr UINT CCM_SETBKCOLOR = 0x2001;
inline constexpr UINT CCM_SETUNICODEFORMAT = 0x2005;
inline constexpr UINT CCM_GETUNICODEFORMAT = 0x2006;
// This and CLR_DEFAULT have a non-zero top byte, which a 0x00BBGGRR colour does not. They are
// markers for "no colour" and "the default colour" and must be handled before a value is passed on
// as a real colour.
inline constexpr COLORREF CLR_NONE = 0xFFFFFFFF;
inline constexpr COLORREF CLR_DEFAULT = 0xFF000000;

// Notification codes count down from zero so that each group of controls has its own range. The
// cast turns -1 into 0xFFFFFFFF, which fits the unsigned code in NMHDR and keeps comparisons free
// of signed and unsigned mixing.
inline constexpr UINT NM_OUTOFMEMORY = static_cast<UINT>(-1);
inline constexpr UINT NM_CLICK = static_cast<UINT>(-2);
inline constexpr UINT NM_DBLCLK = static_cast<UINT>(-3);
inline constexpr UINT NM_RETURN = static_cast<UINT>(-4);
inline constexpr UINT NM_RCLICK = static_cast<UINT>(-5);
inline constexpr UINT NM_RDBLCLK = static_cast<UINT>(-6);
inline constexpr UINT NM_SETFOCUS = static_cast<UINT>(-7);
inline constexpr UINT NM_KILLFOCUS = static_cast<UINT>(-8);
inline constexpr UINT NM_CUSTOMDRAW = static_cast<UINT>(-12);
inline constexpr UINT NM_HOVER = static_cast<UINT>(-13);
inline constexpr UINT NM_RELEASEDCAPTURE = static_cast<UINT>(-16);

// Custom draw.
inline constexpr DWORD CDDS_PREPAINT = 0x00000001;
inline constexpr DWORD CDDS_POSTPAINT = 0x00000002;
inline constexpr DWORD CDDS_PREERASE = 0x00000003;
inline constexpr DWORD CDDS_POSTERASE = 0x00000004;
inline constexpr DWORD CDDS_ITEM = 0x00010000;
// Item stages are the base stage plus the item bit, here 0x00010001. Compare the whole value:
// testing the prepaint bit alone would be true for the whole control and for each item alike, and
// CDDS_PREERASE (3) contains it as well.
inline constexpr DWORD CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT;
inline constexpr DWORD CDDS_ITEMPOSTPAINT = CDDS_ITEM | CDDS_POSTPAINT;
// Added to an item stage for one cell of a row: CDDS_SUBITEM | CDDS_ITEMPREPAINT is 0x00030001.
inline constexpr DWORD CDDS_SUBITEM = 0x00020000;
inline constexpr LRESULT CDRF_DODEFAULT = 0x00;
inline constexpr LRESULT CDRF_NEWFONT = 0x02;
// The handler has done the painting itself and the control leaves out its own for that stage. It
// differs from CDRF_DODEFAULT, which asks the control to go on as usual.
inline constexpr LRESULT CDRF_SKIPDEFAULT = 0x04;
inline constexpr LRESULT CDRF_NOTIFYPOSTPAINT = 0x10;
// Custom draw is opted into step by step. The answer to CDDS_PREPAINT must contain this bit or the
// item stages are not sent; the item stage then has to ask again for subitems.
inline constexpr LRESULT CDRF_NOTIFYITEMDRAW = 0x20;
// Equal to CDRF_NOTIFYITEMDRAW. The stage being answered decides the meaning: items when returned
// for the control, subitems when returned for an item.
inline constexpr LRESULT CDRF_NOTIFYSUBITEMDRAW = 0x20;
inline constexpr LRESULT CDRF_NOTIFYPOSTERASE = 0x40;
inline constexpr UINT CDIS_SELECTED = 0x0001;
inline constexpr UINT CDIS_GRAYED = 0x0002;
inline constexpr UINT CDIS_DISABLED = 0x0004;
inline constexpr UINT CDIS_CHECKED = 0x0008;
inline constexpr UINT CDIS_FOCUS = 0x0010;
inline constexpr UINT CDIS_DEFAULT = 0x0020;
inline constexpr UINT CDIS_HOT = 0x0040;
inline constexpr UINT CDIS_MARKED = 0x0080;
inline constexpr UINT CDIS_DROPHILITED = 0x1000;

// The common part of every custom-draw notification. List and tree views place it first in a
// larger structure, so a handler starts from the NMHDR pointer, checks the code and the sending
// control, and then casts to the matching type.
struct NMCUSTOMDRAW {
  NMHDR hdr;
  DWORD dwDrawStage = 0;
  HDC hdc = nullptr;
  Rect rc;
  // Identifies the item in the terms of the sending control: an index for a list view, an item
  // handle for a tree view.
  DWORD_PTR dwItemSpec = 0;
  UINT uItemState = 0;
  LPARAM lItemlParam = 0;
};

// Image lists.
struct ImageListObject;
using HIMAGELIST = ImageListObject*;
inline constexpr UINT ILC_MASK = 0x0001;
inline constexpr UINT ILC_COLOR = 0x0000;
// 0x00FE spans all the colour-depth values, so it serves as their mask as well. The depths are
// numbers within that field: ILC_COLOR24 (0x18) contains the bits of 8 and 16, so compare after
// masking.
inline constexpr UINT ILC_COLORDDB = 0x00FE;
inline constexpr UINT ILC_COLOR4 = 0x0004;
inline constexpr UINT ILC_COLOR8 = 0x0008;
inline constexpr UINT ILC_COLOR16 = 0x0010;
inline constexpr UINT ILC_COLOR24 = 0x0018;
inline constexpr UINT ILC_COLOR32 = 0x0020;
inline constexpr UINT ILD_NORMAL = 0x0000;
inline constexpr UINT ILD_TRANSPARENT = 0x0001;
inline constexpr UINT ILD_BLEND25 = 0x0002;
// A second name for ILD_BLEND25. Likewise ILD_SELECTED and ILD_BLEND are both ILD_BLEND50, so the
// drawing code sees a blend strength and cannot tell which name was used.
inline constexpr UINT ILD_FOCUS = 0x0002;
inline constexpr UINT ILD_BLEND50 = 0x0004;
inline constexpr UINT ILD_SELECTED = 0x0004;
inline constexpr UINT ILD_BLEND = 0x0004;
inline constexpr UINT ILD_MASK = 0x0010;
inline constexpr UINT ILD_IMAGE = 0x0020;
// Filled by ImageList_GetImageInfo. The bitmaps hold the list's images together, and rcImage tells
// which part is the requested one. They belong to the list, so the caller must not delete them.
struct IMAGEINFO {
  HBITMAP hbmImage = nullptr;
  HBITMAP hbmMask = nullptr;
  int Unused1 = 0;
  int Unused2 = 0;
  Rect rcImage;
};

// Headers.
inline constexpr DWORD HDS_HORZ = 0x0000;
inline constexpr DWORD HDS_BUTTONS = 0x0002;
inline constexpr DWORD HDS_HOTTRACK = 0x0004;
inline constexpr DWORD HDS_HIDDEN = 0x0008;
inline constexpr DWORD HDS_DRAGDROP = 0x0040;
inline constexpr DWORD HDS_FULLDRAG = 0x0080;
inline constexpr UINT HDM_FIRST = 0x1200;
inline constexpr UINT HDM_GETITEMCOUNT = 0x1200;
inline constexpr UINT HDM_DELETEITEM = 0x1202;
// Asks the header where it wants to be inside a given area, using HDLAYOUT. It reports a position
// and moves nothing itself; the parent applies the result.
inline constexpr UINT HDM_LAYOUT = 0x1205;
inline constexpr UINT HDM_HITTEST = 0x1206;
inline constexpr UINT HDM_GETITEMRECT = 0x1207;
inline constexpr UINT HDM_SETIMAGELIST = 0x1208;
inline constexpr UINT HDM_GETIMAGELIST = 0x1209;
inline constexpr UINT HDM_INSERTITEM = 0x120A;
inline constexpr UINT HDM_GETITEM = 0x120B;
inline constexpr UINT HDM_SETITEM = 0x120C;
// Items have a fixed index and a separate position from left to right, which dragging can change.
// Turn a visual position into an index with this message before addressing an item.
inline constexpr UINT HDM_ORDERTOINDEX = 0x120F;
inline constexpr UINT HDM_GETORDERARRAY = 0x1211;
inline constexpr UINT HDM_SETORDERARRAY = 0x1212;
inline constexpr UINT HDI_WIDTH = 0x0001;
// The same bit as HDI_WIDTH, because both refer to the single member cxy.
inline constexpr UINT HDI_HEIGHT = 0x0001;
inline constexpr UINT HDI_TEXT = 0x0002;
inline constexpr UINT HDI_FORMAT = 0x0004;
inline constexpr UINT HDI_LPARAM = 0x0008;
inline constexpr UINT HDI_BITMAP = 0x0010;
inline constexpr UINT HDI_IMAGE = 0x0020;
inline constexpr UINT HDI_ORDER = 0x0080;
inline constexpr int HDF_LEFT = 0x0000;
inline constexpr int HDF_RIGHT = 0x0001;
inline constexpr int HDF_CENTER = 0x0002;
inline constexpr int HDF_JUSTIFYMASK = 0x0003;
inline constexpr int HDF_IMAGE = 0x0800;
inline constexpr int HDF_SORTDOWN = 0x0200;
// The two sort arrows are independent bits, so clear the old one when setting the other. Going
// from down to up is (fmt & ~0x0200) | 0x0400, which also leaves alignment and the string bit
// untouched.
inline constexpr int HDF_SORTUP = 0x0400;
inline constexpr int HDF_BITMAP = 0x2000;
inline constexpr int HDF_STRING = 0x4000;
inline constexpr int HDF_OWNERDRAW = 0x8000;
inline constexpr UINT HHT_NOWHERE = 0x0001;
inline constexpr UINT HHT_ONHEADER = 0x0002;
inline constexpr UINT HHT_ONDIVIDER = 0x0004;
inline constexpr UINT HHT_ABOVE = 0x0100;
inline constexpr UINT HHT_BELOW = 0x0200;
inline constexpr UINT HHT_TORIGHT = 0x0400;
inline constexpr UINT HHT_TOLEFT = 0x0800;
inline constexpr UINT HDN_ITEMCHANGING = static_cast<UINT>(-320);
inline constexpr UINT HDN_ITEMCHANGED = static_cast<UINT>(-321);
inline constexpr UINT HDN_ITEMCLICK = static_cast<UINT>(-322);
inline constexpr UINT HDN_ITEMDBLCLICK = static_cast<UINT>(-323);
inline constexpr UINT HDN_DIVIDERDBLCLICK = static_cast<UINT>(-325);
inline constexpr UINT HDN_BEGINTRACK = static_cast<UINT>(-326);
inline constexpr UINT HDN_ENDTRACK = static_cast<UINT>(-327);
inline constexpr UINT HDN_TRACK = static_cast<UINT>(-328);

// Exchanged with the HDM_ item messages. The HDI_ bits in mask choose which members are read or
// written, so an item can have its width changed without its text being touched.
struct HDITEM {
  UINT mask = 0;
  int cxy = 0;
  wchar_t* pszText = nullptr;
  HBITMAP hbm = nullptr;
  int cchTextMax = 0;
  int fmt = 0;
  LPARAM lParam = 0;
  int iImage = 0;
  int iOrder = 0;
  UINT type = 0;
  void* pvFilter = nullptr;
  UINT state = 0;
};
// Both members point to storage of the caller. On input prc is the space available; the header
// takes its strip from the top, writes the remaining area back to prc and puts its own placement
// into pwpos.
struct HDLAYOUT {
  Rect* prc = nullptr;
  WINDOWPOS* pwpos = nullptr;
};
struct HDHITTESTINFO {
  Point pt;
  UINT flags = 0;
  int iItem = -1;
};
// Sent with the HDN_ codes. pitem can be null when the notification has no item details to give,
// and when it is set its mask tells which members are valid.
struct NMHEADER {
  NMHDR hdr;
  int iItem = -1;
  int iButton = 0;
  HDITEM* pitem = nullptr;
};

// List views (the report view is drawn; other views keep their style bits).
inline constexpr DWORD LVS_ICON = 0x0000;
inline constexpr DWORD LVS_REPORT = 0x0001;
inline constexpr DWORD LVS_SMALLICON = 0x0002;
inline constexpr DWORD LVS_LIST = 0x0003;
// The view is a number in the low two bits and LVS_LIST (3) contains the bits of LVS_REPORT, so
// mask and compare: 0x0205 & 0x0003 = 1 is a report view with single selection and label editing.
inline constexpr DWORD LVS_TYPEMASK = 0x0003;
inline constexpr DWORD LVS_SINGLESEL = 0x0004;
inline constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
inline constexpr DWORD LVS_SORTASCENDING = 0x0010;
inline constexpr DWORD LVS_SORTDESCENDING = 0x0020;
inline constexpr DWORD LVS_SHAREIMAGELISTS = 0x0040;
inline constexpr DWORD LVS_NOLABELWRAP = 0x0080;
inline constexpr DWORD LVS_AUTOARRANGE = 0x0100;
inline constexpr DWORD LVS_EDITLABELS = 0x0200;
inline constexpr DWORD LVS_OWNERDRAWFIXED = 0x0400;
// The list keeps a count and not the items: the program sets the count with LVM_SETITEMCOUNT and
// supplies text and images on request through LVN_GETDISPINFO. That handler runs during painting,
// so it should be quick.
inline constexpr DWORD LVS_OWNERDATA = 0x1000;
inline constexpr DWORD LVS_NOSCROLL = 0x2000;
inline constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;
inline constexpr DWORD LVS_NOSORTHEADER = 0x8000;
// The LVS_EX_ values are a separate set held by the control and go in through
// LVM_SETEXTENDEDLISTVIEWSTYLE. Given as window extended styles at creation they would mean
// something else, because the numbers overlap.
inline constexpr DWORD LVS_EX_GRIDLINES = 0x00000001;
inline constexpr DWORD LVS_EX_SUBITEMIMAGES = 0x00000002;
inline constexpr DWORD LVS_EX_CHECKBOXES = 0x00000004;
inline constexpr DWORD LVS_EX_TRACKSELECT = 0x00000008;
inline constexpr DWORD LVS_EX_HEADERDRAGDROP = 0x00000010;
inline constexpr DWORD LVS_EX_FULLROWSELECT = 0x00000020;
inline constexpr DWORD LVS_EX_ONECLICKACTIVATE = 0x00000040;
inline constexpr DWORD LVS_EX_DOUBLEBUFFER = 0x00010000;

inline constexpr UINT LVM_FIRST = 0x1000;
inline constexpr UINT LVM_GETBKCOLOR = 0x1000;
inline constexpr UINT LVM_SETBKCOLOR = 0x1001;
inline constexpr UINT LVM_GETIMAGELIST = 0x1002;
inline constexpr UINT LVM_SETIMAGELIST = 0x1003;
inline constexpr UINT LVM_GETITEMCOUNT = 0x1004;
inline constexpr UINT LVM_DELETEITEM = 0x1008;
inline constexpr UINT LVM_DELETEALLITEMS = 0x1009;
// Searches after the given item, so a walk starts with -1 and feeds each result back in until -1
// returns. Starting with 0 would skip the first item.
inline constexpr UINT LVM_GETNEXTITEM = 0x100C;
inline constexpr UINT LVM_GETITEMRECT = 0x100E;
inline constexpr UINT LVM_HITTEST = 0x1012;
inline constexpr UINT LVM_ENSUREVISIBLE = 0x1013;
inline constexpr UINT LVM_SCROLL = 0x1014;
inline constexpr UINT LVM_REDRAWITEMS = 0x1015;
inline constexpr UINT LVM_GETEDITCONTROL = 0x1018;
inline constexpr UINT LVM_DELETECOLUMN = 0x101C;
inline constexpr UINT LVM_GETCOLUMNWIDTH = 0x101D;
inline constexpr UINT LVM_SETCOLUMNWIDTH = 0x101E;
inline constexpr UINT LVM_GETHEADER = 0x101F;
inline constexpr UINT LVM_GETTEXTCOLOR = 0x1023;
inline constexpr UINT LVM_SETTEXTCOLOR = 0x1024;
inline constexpr UINT LVM_GETTEXTBKCOLOR = 0x1025;
inline constexpr UINT LVM_SETTEXTBKCOLOR = 0x1026;
inline constexpr UINT LVM_GETTOPINDEX = 0x1027;
inline constexpr UINT LVM_GETCOUNTPERPAGE = 0x1028;
inline constexpr UINT LVM_UPDATE = 0x102A;
// The LVITEM's stateMask picks the bits to change and state gives their new values. With an old
// state of 0x0003, stateMask 0x0002 and state 0, the result is 0x0001: selection gone, focus kept.
inline constexpr UINT LVM_SETITEMSTATE = 0x102B;
inline constexpr UINT LVM_GETITEMSTATE = 0x102C;
inline constexpr UINT LVM_SETITEMCOUNT = 0x102F;
inline constexpr UINT LVM_SORTITEMS = 0x1030;
inline constexpr UINT LVM_GETSELECTEDCOUNT = 0x1032;
// wParam is a mask of the bits to change and lParam has their values. A mask of 0 is the exception
// and replaces the whole set, so name the bit when turning on just one style.
inline constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = 0x1036;
inline constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = 0x1037;
inline constexpr UINT LVM_GETSUBITEMRECT = 0x1038;
inline constexpr UINT LVM_SUBITEMHITTEST = 0x1039;
inline constexpr UINT LVM_GETSELECTIONMARK = 0x1042;
inline constexpr UINT LVM_SETSELECTIONMARK = 0x1043;
// Item and text messages use the numbers of the Unicode forms of Win32 (0x104B here), in keeping
// with the wchar_t pointers in the structures.
inline constexpr UINT LVM_GETITEM = 0x104B;
inline constexpr UINT LVM_SETITEM = 0x104C;
inline constexpr UINT LVM_INSERTITEM = 0x104D;
// The comparison function receives item indexes here, but the items' lParam values with
// LVM_SORTITEMS. The function type is the same for both, so the compiler does not notice a mix-up.
inline constexpr UINT LVM_SORTITEMSEX = 0x1051;
inline constexpr UINT LVM_FINDITEM = 0x1053;
inline constexpr UINT LVM_GETSTRINGWIDTH = 0x1057;
inline constexpr UINT LVM_GETCOLUMN = 0x105F;
inline constexpr UINT LVM_SETCOLUMN = 0x1060;
inline constexpr UINT LVM_INSERTCOLUMN = 0x1061;
inline constexpr UINT LVM_GETITEMTEXT = 0x1073;
inline constexpr UINT LVM_SETITEMTEXT = 0x1074;
inline constexpr UINT LVM_EDITLABEL = 0x1076;
inline constexpr UINT LVM_SETVIEW = 0x108E;
inline constexpr UINT LVM_GETVIEW = 0x108F;

inline constexpr UINT LVIF_TEXT = 0x0001;
inline constexpr UINT LVIF_IMAGE = 0x0002;
inline constexpr UINT LVIF_PARAM = 0x0004;
inline constexpr UINT LVIF_STATE = 0x0008;
inline constexpr UINT LVIF_INDENT = 0x0010;
inline constexpr UINT LVIS_FOCUSED = 0x0001;
inline constexpr UINT LVIS_SELECTED = 0x0002;
inline constexpr UINT LVIS_CUT = 0x0004;
inline constexpr UINT LVIS_DROPHILITED = 0x0008;
inline constexpr UINT LVIS_OVERLAYMASK = 0x0F00;
// Bits 12 to 15 hold a one-based state image number, with 0 for none. Check boxes use 1 for clear
// and 2 for checked, so a state of 0x2002 gives (0x2002 & 0xF000) >> 12 = 2, a checked item that
// is also selected.
inline constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;
inline constexpr UINT LVNI_ALL = 0x0000;
inline constexpr UINT LVNI_FOCUSED = 0x0001;
inline constexpr UINT LVNI_SELECTED = 0x0002;
inline constexpr UINT LVNI_CUT = 0x0004;
inline constexpr UINT LVNI_DROPHILITED = 0x0008;
inline constexpr UINT LVNI_ABOVE = 0x0100;
inline constexpr UINT LVNI_BELOW = 0x0200;
inline constexpr UINT LVCF_FMT = 0x0001;
inline constexpr UINT LVCF_WIDTH = 0x0002;
inline constexpr UINT LVCF_TEXT = 0x0004;
inline constexpr UINT LVCF_SUBITEM = 0x0008;
inline constexpr UINT LVCF_IMAGE = 0x0010;
inline constexpr UINT LVCF_ORDER = 0x0020;
inline constexpr int LVCFMT_LEFT = 0x0000;
inline constexpr int LVCFMT_RIGHT = 0x0001;
inline constexpr int LVCFMT_CENTER = 0x0002;
inline constexpr int LVCFMT_JUSTIFYMASK = 0x0003;
inline constexpr int LVSCW_AUTOSIZE = -1;
// The two negative widths are requests for LVM_SETCOLUMNWIDTH and not sizes: -1 fits the content,
// -2 also takes the header text into account. Handle them before doing arithmetic on the width.
inline constexpr int LVSCW_AUTOSIZE_USEHEADER = -2;
inline constexpr UINT LVHT_NOWHERE = 0x0001;
inline constexpr UINT LVHT_ONITEMICON = 0x0002;
inline constexpr UINT LVHT_ONITEMLABEL = 0x0004;
inline constexpr UINT LVHT_ONITEMSTATEICON = 0x0008;
// The sum of icon, label and state icon (2 + 4 + 8).
inline constexpr UINT LVHT_ONITEM = 0x000E;
// Has the same value as LVHT_ONITEMSTATEICON, so the flag by itself is ambiguous. Look at iItem
// too: a valid index means the state icon, -1 means above the items.
inline constexpr UINT LVHT_ABOVE = 0x0008;
inline constexpr UINT LVHT_BELOW = 0x0010;
inline constexpr UINT LVHT_TORIGHT = 0x0020;
inline constexpr UINT LVHT_TOLEFT = 0x0040;
inline constexpr int LVIR_BOUNDS = 0;
inline constexpr int LVIR_ICON = 1;
inline constexpr int LVIR_LABEL = 2;
inline constexpr int LVIR_SELECTBOUNDS = 3;
inline constexpr UINT LVFI_PARAM = 0x0001;
inline constexpr UINT LVFI_STRING = 0x0002;
inline constexpr UINT LVFI_PARTIAL = 0x0008;
inline constexpr UINT LVFI_WRAP = 0x0020;
inline constexpr int LVSIL_NORMAL = 0;
inline constexpr int LVSIL_SMALL = 1;
inline constexpr int LVSIL_STATE = 2;
// Asks for an image through LVN_GETDISPINFO when the item is drawn. It is the integer counterpart
// of LPSTR_TEXTCALLBACK, and neither may be used as a real index or pointer.
inline constexpr int I_IMAGECALLBACK = -1;
// A pointer with all bits set that marks text to be supplied on request. Compare pszText with it
// before reading through it. It is a const variable and not constexpr because reinterpret_cast is
// not permitted in a constant expression.
inline wchar_t* const LPSTR_TEXTCALLBACK = reinterpret_cast<wchar_t*>(static_cast<std::intptr_t>(-1));

inline constexpr UINT LVN_ITEMCHANGING = static_cast<UINT>(-100);
inline constexpr UINT LVN_ITEMCHANGED = static_cast<UINT>(-101);
inline constexpr UINT LVN_INSERTITEM = static_cast<UINT>(-102);
inline constexpr UINT LVN_DELETEITEM = static_cast<UINT>(-103);
inline constexpr UINT LVN_DELETEALLITEMS = static_cast<UINT>(-104);
inline constexpr UINT LVN_COLUMNCLICK = static_cast<UINT>(-108);
inline constexpr UINT LVN_BEGINDRAG = static_cast<UINT>(-109);
inline constexpr UINT LVN_BEGINRDRAG = static_cast<UINT>(-111);
inline constexpr UINT LVN_ITEMACTIVATE = static_cast<UINT>(-114);
inline constexpr UINT LVN_KEYDOWN = static_cast<UINT>(-155);
inline constexpr UINT LVN_BEGINLABELEDIT = static_cast<UINT>(-175);
inline constexpr UINT LVN_ENDLABELEDIT = static_cast<UINT>(-176);
// Asks the parent for the members named in the item's mask at the moment they are needed. The
// parent may fill the given buffer or point pszText at its own text, which must then outlive the
// handler.
inline constexpr UINT LVN_GETDISPINFO = static_cast<UINT>(-177);
inline constexpr UINT LVN_SETDISPINFO = static_cast<UINT>(-178);

// Used for setting and getting items. mask chooses the members and stateMask the state bits. For a
// get, pszText and cchTextMax describe the caller's buffer; afterwards read through pszText again,
// since the control may have redirected it.
struct LVITEM {
  UINT mask = 0;
  int iItem = 0;
  int iSubItem = 0;
  UINT state = 0;
  UINT stateMask = 0;
  wchar_t* pszText = nullptr;
  int cchTextMax = 0;
  int iImage = 0;
  LPARAM lParam = 0;
  int iIndent = 0;
  int iGroupId = 0;
  UINT cColumns = 0;
  UINT* puColumns = nullptr;
  int* piColFmt = nullptr;
  int iGroup = 0;
};
struct LVCOLUMN {
  UINT mask = 0;
  int fmt = 0;
  int cx = 0;
  wchar_t* pszText = nullptr;
  int cchTextMax = 0;
  int iSubItem = 0;
  int iImage = 0;
  int iOrder = 0;
  int cxMin = 0;
  int cxDefault = 0;
  int cxIdeal = 0;
};
// The caller sets pt in client coordinates and the control fills in the rest. iItem begins at -1,
// so a structure that was never filled in reads as a miss instead of as item 0.
struct LVHITTESTINFO {
  Point pt;
  UINT flags = 0;
  int iItem = -1;
  int iSubItem = 0;
  int iGroup = 0;
};
struct LVFINDINFO {
  UINT flags = 0;
  const wchar_t* psz = nullptr;
  LPARAM lParam = 0;
  Point pt;
  UINT vkDirection = 0;
};
// Sent for changes to items and for clicks on columns. To see a selection being gained, compare
// both states: uOldState 0x0001 and uNewState 0x0003 differ in 0x0002, LVIS_SELECTED. uChanged
// says whether the state was involved at all.
struct NMLISTVIEW {
  NMHDR hdr;
  int iItem = -1;
  int iSubItem = 0;
  UINT uNewState = 0;
  UINT uOldState = 0;
  UINT uChanged = 0;
  Point ptAction;
  LPARAM lParam = 0;
};
// Repeats the members of NMLISTVIEW in the same order and adds the modifier keys at the end. Keep
// the two in step, since handlers written for the shorter one may be given this one.
struct NMITEMACTIVATE {
  NMHDR hdr;
  int iItem = -1;
  int iSubItem = 0;
  UINT uNewState = 0;
  UINT uOldState = 0;
  UINT uChanged = 0;
  Point ptAction;
  LPARAM lParam = 0;
  UINT uKeyFlags = 0;
};
struct NMLVDISPINFO {
  NMHDR hdr;
  LVITEM item;
};
struct NMLVKEYDOWN {
  NMHDR hdr;
  WORD wVKey = 0;
  UINT flags = 0;
};
// Begins with NMCUSTOMDRAW and adds what a list view lets the handler change. Colours written
// during a prepaint stage are used for that item or subitem. iSubItem is meaningful in subitem
// stages alone.
struct NMLVCUSTOMDRAW {
  NMCUSTOMDRAW nmcd;
  COLORREF clrText = 0;
  COLORREF clrTextBk = 0;
  int iSubItem = 0;
  DWORD dwItemType = 0;
  COLORREF clrFace = 0;
  int iIconEffect = 0;
  int iIconPhase = 0;
  int iPartId = 0;
  int iStateId = 0;
  Rect rcText;
  UINT uAlign = 0;
};
using PFNLVCOMPARE = int (*)(LPARAM, LPARAM, LPARAM);

// Tree views.
struct TreeItemTag;
using HTREEITEM = TreeItemTag*;
inline constexpr DWORD TVS_HASBUTTONS = 0x0001;
inline constexpr DWORD TVS_HASLINES = 0x0002;
inline constexpr DWORD TVS_LINESATROOT = 0x0004;
inline constexpr DWORD TVS_EDITLABELS = 0x0008;
inline constexpr DWORD TVS_DISABLEDRAGDROP = 0x0010;
inline constexpr DWORD TVS_SHOWSELALWAYS = 0x0020;
inline constexpr DWORD TVS_RTLREADING = 0x0040;
inline constexpr DWORD TVS_NOTOOLTIPS = 0x0080;
inline constexpr DWORD TVS_CHECKBOXES = 0x0100;
inline constexpr DWORD TVS_TRACKSELECT = 0x0200;
inline constexpr DWORD TVS_SINGLEEXPAND = 0x0400;
inline constexpr DWORD TVS_INFOTIP = 0x0800;
inline constexpr DWORD TVS_FULLROWSELECT = 0x1000;
inline constexpr DWORD TVS_NOSCROLL = 0x2000;
inline constexpr DWORD TVS_NONEVENHEIGHT = 0x4000;
inline constexpr DWORD TVS_NOHSCROLL = 0x8000;

inline constexpr UINT TVM_DELETEITEM = 0x1101;
inline constexpr UINT TVM_EXPAND = 0x1102;
inline constexpr UINT TVM_GETITEMRECT = 0x1104;
inline constexpr UINT TVM_GETCOUNT = 0x1105;
inline constexpr UINT TVM_GETINDENT = 0x1106;
inline constexpr UINT TVM_SETINDENT = 0x1107;
inline constexpr UINT TVM_GETIMAGELIST = 0x1108;
inline constexpr UINT TVM_SETIMAGELIST = 0x1109;
// Walks the tree from an item in the direction of a TVGN_ code. Some codes, such as TVGN_ROOT and
// TVGN_CARET, ask about the whole tree and need no starting item.
inline constexpr UINT TVM_GETNEXTITEM = 0x110A;
// Takes a TVGN_ code, so it does more than select: TVGN_CARET selects, TVGN_DROPHILITE marks a
// drop target and TVGN_FIRSTVISIBLE scrolls.
inline constexpr UINT TVM_SELECTITEM = 0x110B;
inline constexpr UINT TVM_GETEDITCONTROL = 0x110F;
inline constexpr UINT TVM_GETVISIBLECOUNT = 0x1110;
inline constexpr UINT TVM_HITTEST = 0x1111;
inline constexpr UINT TVM_CREATEDRAGIMAGE = 0x1112;
inline constexpr UINT TVM_SORTCHILDREN = 0x1113;
inline constexpr UINT TVM_ENSUREVISIBLE = 0x1114;
inline constexpr UINT TVM_SORTCHILDRENCB = 0x1115;
inline constexpr UINT TVM_ENDEDITLABELNOW = 0x1116;
inline constexpr UINT TVM_SETITEMHEIGHT = 0x111B;
inline constexpr UINT TVM_GETITEMHEIGHT = 0x111C;
inline constexpr UINT TVM_SETBKCOLOR = 0x111D;
inline constexpr UINT TVM_SETTEXTCOLOR = 0x111E;
inline constexpr UINT TVM_GETBKCOLOR = 0x111F;
inline constexpr UINT TVM_GETTEXTCOLOR = 0x1120;
inline constexpr UINT TVM_GETITEMSTATE = 0x1127;
inline constexpr UINT TVM_INSERTITEM = 0x1132;
inline constexpr UINT TVM_GETITEM = 0x113E;
inline constexpr UINT TVM_SETITEM = 0x113F;
inline constexpr UINT TVM_EDITLABEL = 0x1141;

inline constexpr UINT TVIF_TEXT = 0x0001;
inline constexpr UINT TVIF_IMAGE = 0x0002;
inline constexpr UINT TVIF_PARAM = 0x0004;
inline constexpr UINT TVIF_STATE = 0x0008;
// Says that hItem is given or wanted. Item messages find their item through hItem, as tree items
// have no index.
inline constexpr UINT TVIF_HANDLE = 0x0010;
inline constexpr UINT TVIF_SELECTEDIMAGE = 0x0020;
inline constexpr UINT TVIF_CHILDREN = 0x0040;
inline constexpr UINT TVIF_INTEGRAL = 0x0080;
inline constexpr UINT TVIS_SELECTED = 0x0002;
inline constexpr UINT TVIS_CUT = 0x0004;
inline constexpr UINT TVIS_DROPHILITED = 0x0008;
inline constexpr UINT TVIS_BOLD = 0x0010;
inline constexpr UINT TVIS_EXPANDED = 0x0020;
// Stays set after the item is collapsed again, so a program that loads children on the first
// expansion can tell that this has already happened. TVE_COLLAPSERESET clears it along with
// removing the children.
inline constexpr UINT TVIS_EXPANDEDONCE = 0x0040;
inline constexpr UINT TVIS_OVERLAYMASK = 0x0F00;
inline constexpr UINT TVIS_STATEIMAGEMASK = 0xF000;
inline constexpr UINT TVIS_USERMASK = 0xF000;
// The TVI_ values are markers in handle form, not addresses of items. Insertion code must compare
// against them before following a handle, as reading through one would touch an invalid address.
// Like LPSTR_TEXTCALLBACK they cannot be constexpr.
inline const HTREEITEM TVI_ROOT = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x10000));
inline const HTREEITEM TVI_FIRST = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0xFFFF));
inline const HTREEITEM TVI_LAST = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0xFFFE));
inline const HTREEITEM TVI_SORT = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0xFFFD));
inline constexpr UINT TVGN_ROOT = 0x0000;
inline constexpr UINT TVGN_NEXT = 0x0001;
inline constexpr UINT TVGN_PREVIOUS = 0x0002;
inline constexpr UINT TVGN_PARENT = 0x0003;
inline constexpr UINT TVGN_CHILD = 0x0004;
inline constexpr UINT TVGN_FIRSTVISIBLE = 0x0005;
// Visible here means that no ancestor is collapsed, so the walk can return items that are scrolled
// out of the window. TVGN_NEXT, by contrast, stays among siblings.
inline constexpr UINT TVGN_NEXTVISIBLE = 0x0006;
inline constexpr UINT TVGN_PREVIOUSVISIBLE = 0x0007;
inline constexpr UINT TVGN_DROPHILITE = 0x0008;
inline constexpr UINT TVGN_CARET = 0x0009;
inline constexpr UINT TVGN_LASTVISIBLE = 0x000A;
inline constexpr UINT TVE_COLLAPSE = 0x0001;
inline constexpr UINT TVE_EXPAND = 0x0002;
// Numerically TVE_COLLAPSE | TVE_EXPAND, so the action has to be compared as a number after
// masking off the high flag bits such as 0x8000.
inline constexpr UINT TVE_TOGGLE = 0x0003;
inline constexpr UINT TVE_COLLAPSERESET = 0x8000;
inline constexpr int TVSIL_NORMAL = 0;
inline constexpr int TVSIL_STATE = 2;
inline constexpr UINT TVHT_NOWHERE = 0x0001;
inline constexpr UINT TVHT_ONITEMICON = 0x0002;
inline constexpr UINT TVHT_ONITEMLABEL = 0x0004;
inline constexpr UINT TVHT_ONITEMINDENT = 0x0008;
inline constexpr UINT TVHT_ONITEMBUTTON = 0x0010;
inline constexpr UINT TVHT_ONITEMRIGHT = 0x0020;
inline constexpr UINT TVHT_ONITEMSTATEICON = 0x0040;
// Icon, label and state icon: 0x02 + 0x04 + 0x40. The button, the indent and the space to the
// right lie outside it, even though a hit there also names an item.
inline constexpr UINT TVHT_ONITEM = 0x0046;
inline constexpr UINT TVHT_ABOVE = 0x0100;
inline constexpr UINT TVHT_BELOW = 0x0200;
inline constexpr UINT TVHT_TORIGHT = 0x0400;
inline constexpr UINT TVHT_TOLEFT = 0x0800;
inline constexpr UINT TVC_UNKNOWN = 0x0000;
inline constexpr UINT TVC_BYMOUSE = 0x0001;
inline constexpr UINT TVC_BYKEYBOARD = 0x0002;
// In cChildren this defers the question of whether an item can be expanded to TVN_GETDISPINFO, so
// the button can appear before any children exist.
inline constexpr int I_CHILDRENCALLBACK = -1;

inline constexpr UINT TVN_KEYDOWN = static_cast<UINT>(-412);
// Sent before the selection moves, and a non-zero answer keeps the old one. TVN_SELCHANGED comes
// afterwards and cannot stop it.
inline constexpr UINT TVN_SELCHANGING = static_cast<UINT>(-450);
inline constexpr UINT TVN_SELCHANGED = static_cast<UINT>(-451);
inline constexpr UINT TVN_GETDISPINFO = static_cast<UINT>(-452);
inline constexpr UINT TVN_SETDISPINFO = static_cast<UINT>(-453);
inline constexpr UINT TVN_ITEMEXPANDING = static_cast<UINT>(-454);
inline constexpr UINT TVN_ITEMEXPANDED = static_cast<UINT>(-455);
inline constexpr UINT TVN_BEGINDRAG = static_cast<UINT>(-456);
inline constexpr UINT TVN_BEGINRDRAG = static_cast<UINT>(-457);
inline constexpr UINT TVN_DELETEITEM = static_cast<UINT>(-458);
inline constexpr UINT TVN_BEGINLABELEDIT = static_cast<UINT>(-459);
inline constexpr UINT TVN_ENDLABELEDIT = static_cast<UINT>(-460);

struct TVITEM {
  UINT mask = 0;
  HTREEITEM hItem = nullptr;
  UINT state = 0;
  UINT stateMask = 0;
  wchar_t* pszText = nullptr;
  int cchTextMax = 0;
  int iImage = 0;
  int iSelectedImage = 0;
  int cChildren = 0;
  LPARAM lParam = 0;
};
// TVITEM with a member added at the end. The shared members must keep the same order and types,
// because TVINSERTSTRUCT lays the two over each other.
struct TVITEMEX {
  UINT mask = 0;
  HTREEITEM hItem = nullptr;
  UINT state = 0;
  UINT stateMask = 0;
  wchar_t* pszText = nullptr;
  int cchTextMax = 0;
  int iImage = 0;
  int iSelectedImage = 0;
  int cChildren = 0;
  LPARAM lParam = 0;
  int iIntegral = 0;
};
// hParent and hInsertAfter take either real item handles or the TVI_ markers; a null parent stands
// for the root.
struct TVINSERTSTRUCT {
  HTREEITEM hParent = nullptr;
  HTREEITEM hInsertAfter = nullptr;
  // Both names refer to the same storage, and the members up to lParam coincide. iIntegral exists
  // in itemex alone and counts only when mask has TVIF_INTEGRAL.
  union {
    TVITEMEX itemex;
    TVITEM item;
  };
  // Needed because the default values in TVITEM and TVITEMEX give them non-trivial constructors,
  // which removes the union's own default constructor. Starting itemex, the larger one, gives
  // every member a defined value.
  TVINSERTSTRUCT() : itemex() {}
};
struct TVHITTESTINFO {
  Point pt;
  UINT flags = 0;
  HTREEITEM hItem = nullptr;
};
using PFNTVCOMPARE = int (*)(LPARAM, LPARAM, LPARAM);
// Sorts the children of hParent with a caller's function. That function gets the lParam values of
// two items and this structure's lParam as its third argument, so context can be passed without
// globals.
struct TVSORTCB {
  HTREEITEM hParent = nullptr;
  PFNTVCOMPARE lpfnCompare = nullptr;
  LPARAM lParam = 0;
};
// Which members are valid depends on the code. A selection change describes the old and new items,
// an expansion uses itemNew and action, a drag uses itemNew and ptDrag. action has TVC_ values for
// selection and TVE_ values for expansion.
struct NMTREEVIEW {
  NMHDR hdr;
  UINT action = 0;
  TVITEM itemOld;
  TVITEM itemNew;
  Point ptDrag;
};
struct NMTVDISPINFO {
  NMHDR hdr;
  TVITEM item;
};
struct NMTVKEYDOWN {
  NMHDR hdr;
  WORD wVKey = 0;
  UINT flags = 0;
};
struct NMTVCUSTOMDRAW {
  NMCUSTOMDRAW nmcd;
  COLORREF clrText = 0;
  COLORREF clrTextBk = 0;
  int iLevel = 0;
};

// Tabs.
inline constexpr DWORD TCS_BOTTOM = 0x0002;
// Shares its bit with TCS_BOTTOM. TCS_VERTICAL decides whether it means the right or the bottom
// edge.
inline constexpr DWORD TCS_RIGHT = 0x0002;
inline constexpr DWORD TCS_FLATBUTTONS = 0x0008;
inline constexpr DWORD TCS_HOTTRACK = 0x0040;
inline constexpr DWORD TCS_VERTICAL = 0x0080;
inline constexpr DWORD TCS_TABS = 0x0000;
inline constexpr DWORD TCS_BUTTONS = 0x0100;
inline constexpr DWORD TCS_SINGLELINE = 0x0000;
inline constexpr DWORD TCS_MULTILINE = 0x0200;
inline constexpr DWORD TCS_FIXEDWIDTH = 0x0400;
inline constexpr DWORD TCS_FOCUSONBUTTONDOWN = 0x1000;
inline constexpr DWORD TCS_OWNERDRAWFIXED = 0x2000;
inline constexpr DWORD TCS_TOOLTIPS = 0x4000;
inline constexpr DWORD TCS_FOCUSNEVER = 0x8000;
inline constexpr UINT TCM_GETIMAGELIST = 0x1302;
inline constexpr UINT TCM_SETIMAGELIST = 0x1303;
inline constexpr UINT TCM_GETITEMCOUNT = 0x1304;
inline constexpr UINT TCM_DELETEITEM = 0x1308;
inline constexpr UINT TCM_DELETEALLITEMS = 0x1309;
inline constexpr UINT TCM_GETITEMRECT = 0x130A;
inline constexpr UINT TCM_GETCURSEL = 0x130B;
// On Windows a selection made by this message does not send TCN_SELCHANGE, so the caller has to
// switch pages itself. TCM_SETCURFOCUS can lead to the notifications.
inline constexpr UINT TCM_SETCURSEL = 0x130C;
inline constexpr UINT TCM_HITTEST = 0x130D;
// Converts between the control's whole rectangle and the area for page content. wParam gives the
// direction: non-zero goes from content to whole, zero from whole to content.
inline constexpr UINT TCM_ADJUSTRECT = 0x1328;
inline constexpr UINT TCM_SETITEMSIZE = 0x1329;
inline constexpr UINT TCM_GETROWCOUNT = 0x132C;
inline constexpr UINT TCM_GETCURFOCUS = 0x132F;
inline constexpr UINT TCM_SETCURFOCUS = 0x1330;
inline constexpr UINT TCM_GETITEM = 0x133C;
inline constexpr UINT TCM_SETITEM = 0x133D;
inline constexpr UINT TCM_INSERTITEM = 0x133E;
inline constexpr UINT TCIF_TEXT = 0x0001;
inline constexpr UINT TCIF_IMAGE = 0x0002;
inline constexpr UINT TCIF_PARAM = 0x0008;
inline constexpr UINT TCIF_STATE = 0x0010;
inline constexpr UINT TCIS_BUTTONPRESSED = 0x0001;
inline constexpr UINT TCIS_HIGHLIGHTED = 0x0002;
inline constexpr UINT TCHT_NOWHERE = 0x0001;
inline constexpr UINT TCHT_ONITEMICON = 0x0002;
inline constexpr UINT TCHT_ONITEMLABEL = 0x0004;
inline constexpr UINT TCHT_ONITEM = 0x0006;
inline constexpr UINT TCN_KEYDOWN = static_cast<UINT>(-550);
inline constexpr UINT TCN_SELCHANGE = static_cast<UINT>(-551);
// A non-zero answer keeps the current tab, for example when its page holds invalid input. Despite
// the order of the numbers it comes before TCN_SELCHANGE.
inline constexpr UINT TCN_SELCHANGING = static_cast<UINT>(-552);
struct TCITEM {
  UINT mask = 0;
  DWORD dwState = 0;
  DWORD dwStateMask = 0;
  wchar_t* pszText = nullptr;
  int cchTextMax = 0;
  // Starts at -1, meaning no image, while the list and tree structures above start at 0, the first
  // image of the list.
  int iImage = -1;
  LPARAM lParam = 0;
};
struct TCHITTESTINFO {
  Point pt;
  UINT flags = 0;
};

// Trackbars.
inline constexpr DWORD TBS_AUTOTICKS = 0x0001;
inline constexpr DWORD TBS_VERT = 0x0002;
inline constexpr DWORD TBS_HORZ = 0x0000;
inline constexpr DWORD TBS_TOP = 0x0004;
inline constexpr DWORD TBS_BOTTOM = 0x0000;
// An alias of TBS_TOP; TBS_VERT selects the reading. The opposite sides are 0, the default, and so
// cannot be found with a bit test: check that this bit is absent.
inline constexpr DWORD TBS_LEFT = 0x0004;
inline constexpr DWORD TBS_RIGHT = 0x0000;
inline constexpr DWORD TBS_BOTH = 0x0008;
inline constexpr DWORD TBS_NOTICKS = 0x0010;
inline constexpr DWORD TBS_ENABLESELRANGE = 0x0020;
inline constexpr DWORD TBS_FIXEDLENGTH = 0x0040;
inline constexpr DWORD TBS_NOTHUMB = 0x0080;
inline constexpr DWORD TBS_TOOLTIPS = 0x0100;
inline constexpr DWORD TBS_REVERSED = 0x0200;
inline constexpr DWORD TBS_DOWNISLEFT = 0x0400;
inline constexpr UINT TBM_GETPOS = 0x0400;
inline constexpr UINT TBM_GETRANGEMIN = 0x0401;
inline constexpr UINT TBM_GETRANGEMAX = 0x0402;
inline constexpr UINT TBM_GETTIC = 0x0403;
inline constexpr UINT TBM_SETTIC = 0x0404;
inline constexpr UINT TBM_SETPOS = 0x0405;
// Packs minimum and maximum into the two words of lParam, which limits each to 16 bits. For larger
// values use TBM_SETRANGEMIN and TBM_SETRANGEMAX, which carry a full value each.
inline constexpr UINT TBM_SETRANGE = 0x0406;
inline constexpr UINT TBM_SETRANGEMIN = 0x0407;
inline constexpr UINT TBM_SETRANGEMAX = 0x0408;
inline constexpr UINT TBM_CLEARTICS = 0x0409;
inline constexpr UINT TBM_SETSEL = 0x040A;
inline constexpr UINT TBM_SETSELSTART = 0x040B;
inline constexpr UINT TBM_SETSELEND = 0x040C;
inline constexpr UINT TBM_GETNUMTICS = 0x0410;
inline constexpr UINT TBM_GETSELSTART = 0x0411;
inline constexpr UINT TBM_GETSELEND = 0x0412;
inline constexpr UINT TBM_CLEARSEL = 0x0413;
inline constexpr UINT TBM_SETTICFREQ = 0x0414;
inline constexpr UINT TBM_SETPAGESIZE = 0x0415;
inline constexpr UINT TBM_GETPAGESIZE = 0x0416;
inline constexpr UINT TBM_SETLINESIZE = 0x0417;
inline constexpr UINT TBM_GETLINESIZE = 0x0418;
inline constexpr UINT TBM_GETTHUMBRECT = 0x0419;
inline constexpr UINT TBM_GETCHANNELRECT = 0x041A;
inline constexpr UINT TBM_SETBUDDY = 0x0420;
inline constexpr UINT TBM_GETBUDDY = 0x0421;
// The TB_ codes arrive in the low word of wParam in WM_HSCROLL or WM_VSCROLL and not as WM_NOTIFY.
// They follow the numbering of the SB_ scroll codes, so lParam, the control's handle, is what
// separates a trackbar from the window's own scroll bar.
inline constexpr UINT TB_LINEUP = 0;
inline constexpr UINT TB_LINEDOWN = 1;
inline constexpr UINT TB_PAGEUP = 2;
inline constexpr UINT TB_PAGEDOWN = 3;
inline constexpr UINT TB_THUMBPOSITION = 4;
inline constexpr UINT TB_THUMBTRACK = 5;
inline constexpr UINT TB_TOP = 6;
inline constexpr UINT TB_BOTTOM = 7;
// Closes a run of movements. A handler can update cheaply while the others arrive and do expensive
// work here.
inline constexpr UINT TB_ENDTRACK = 8;

// Progress bars.
inline constexpr DWORD PBS_SMOOTH = 0x01;
inline constexpr DWORD PBS_VERTICAL = 0x04;
inline constexpr DWORD PBS_MARQUEE = 0x08;
// Packs the low limit in the low word and the high limit in the high word: 0 to 100 is 0x00640000.
// PBM_SETRANGE32 uses both parameters and takes full integers.
inline constexpr UINT PBM_SETRANGE = 0x0401;
inline constexpr UINT PBM_SETPOS = 0x0402;
inline constexpr UINT PBM_DELTAPOS = 0x0403;
inline constexpr UINT PBM_SETSTEP = 0x0404;
// Advances by the amount last given to PBM_SETSTEP, while PBM_DELTAPOS takes its own amount and
// leaves the step alone.
inline constexpr UINT PBM_STEPIT = 0x0405;
inline constexpr UINT PBM_SETRANGE32 = 0x0406;
inline constexpr UINT PBM_GETRANGE = 0x0407;
inline constexpr UINT PBM_GETPOS = 0x0408;
inline constexpr UINT PBM_SETBARCOLOR = 0x0409;
inline constexpr UINT PBM_SETBKCOLOR = CCM_SETBKCOLOR;
inline constexpr UINT PBM_SETMARQUEE = 0x040A;
inline constexpr UINT PBM_GETSTEP = 0x040D;
inline constexpr UINT PBM_GETBKCOLOR = 0x040E;
inline constexpr UINT PBM_GETBARCOLOR = 0x040F;
inline constexpr UINT PBM_SETSTATE = 0x0410;
inline constexpr UINT PBM_GETSTATE = 0x0411;
// States count from 1, so 0 is not a valid state.
inline constexpr int PBST_NORMAL = 1;
inline constexpr int PBST_ERROR = 2;
inline constexpr int PBST_PAUSED = 3;
struct PBRANGE {
  int iLow = 0;
  int iHigh = 0;
};

// Up-down controls.
inline constexpr DWORD UDS_WRAP = 0x0001;
inline constexpr DWORD UDS_SETBUDDYINT = 0x0002;
inline constexpr DWORD UDS_ALIGNRIGHT = 0x0004;
inline constexpr DWORD UDS_ALIGNLEFT = 0x0008;
inline constexpr DWORD UDS_AUTOBUDDY = 0x0010;
inline constexpr DWORD UDS_ARROWKEYS = 0x0020;
inline constexpr DWORD UDS_HORZ = 0x0040;
inline constexpr DWORD UDS_NOTHOUSANDS = 0x0080;
inline constexpr DWORD UDS_HOTTRACK = 0x0100;
// The upper limit goes in the low word and the lower limit in the high word, the reverse of a
// progress bar: 0 to 100 is 0x00000064. An upper limit below the lower one is allowed and reverses
// the direction of the arrows.
inline constexpr UINT UDM_SETRANGE = 0x0465;
inline constexpr UINT UDM_GETRANGE = 0x0466;
inline constexpr UINT UDM_SETPOS = 0x0467;
inline constexpr UINT UDM_GETPOS = 0x0468;
inline constexpr UINT UDM_SETBUDDY = 0x0469;
inline constexpr UINT UDM_GETBUDDY = 0x046A;
inline constexpr UINT UDM_SETACCEL = 0x046B;
inline constexpr UINT UDM_GETACCEL = 0x046C;
inline constexpr UINT UDM_SETBASE = 0x046D;
inline constexpr UINT UDM_GETBASE = 0x046E;
inline constexpr UINT UDM_SETRANGE32 = 0x046F;
inline constexpr UINT UDM_GETRANGE32 = 0x0470;
inline constexpr UINT UDM_SETPOS32 = 0x0471;
inline constexpr UINT UDM_GETPOS32 = 0x0472;
// Sent before the position changes. The handler may alter iDelta or return non-zero to refuse the
// step.
inline constexpr UINT UDN_DELTAPOS = static_cast<UINT>(-722);
inline constexpr int UD_MAXVAL = 0x7FFF;
// Derived as -32767 and not -32768, so the limits are symmetric and both fit in a signed 16-bit
// word.
inline constexpr int UD_MINVAL = -UD_MAXVAL;
// One stage of acceleration: after nSec seconds of holding the arrow the step becomes nInc. Stages
// are given as an array in rising order of nSec.
struct UDACCEL {
  UINT nSec = 0;
  UINT nInc = 0;
};
// iPos is the position before the step and iDelta the proposed change, so with iPos 10 and iDelta
// -1 the control is about to show 9.
struct NMUPDOWN {
  NMHDR hdr;
  int iPos = 0;
  int iDelta = 0;
};

// Tooltips.
inline constexpr DWORD TTS_ALWAYSTIP = 0x01;
inline constexpr DWORD TTS_NOPREFIX = 0x02;
inline constexpr DWORD TTS_NOANIMATE = 0x10;
inline constexpr DWORD TTS_NOFADE = 0x20;
inline constexpr DWORD TTS_BALLOON = 0x40;
// Says that uId is a window handle instead of a number chosen by the program. The tool is then
// that whole window and rect is not used.
inline constexpr UINT TTF_IDISHWND = 0x0001;
inline constexpr UINT TTF_CENTERTIP = 0x0002;
inline constexpr UINT TTF_RTLREADING = 0x0004;
// Lets the tooltip watch the tool's window for mouse messages by itself. Without it the program
// has to forward them with TTM_RELAYEVENT, or the tip does not appear.
inline constexpr UINT TTF_SUBCLASS = 0x0010;
inline constexpr UINT TTF_TRACK = 0x0020;
// Works together with TTF_TRACK: the tip is placed exactly at the position given by
// TTM_TRACKPOSITION.
inline constexpr UINT TTF_ABSOLUTE = 0x0080;
inline constexpr UINT TTF_TRANSPARENT = 0x0100;
inline constexpr UINT TTDT_AUTOMATIC = 0;
inline constexpr UINT TTDT_RESHOW = 1;
inline constexpr UINT TTDT_AUTOPOP = 2;
inline constexpr UINT TTDT_INITIAL = 3;
// TTM_ numbers start just above WM_USER and coincide with those of other classes: 0x0401 is also
// PBM_SETRANGE and TBM_GETRANGEMIN. The class of the receiving window gives them meaning.
inline constexpr UINT TTM_ACTIVATE = 0x0401;
inline constexpr UINT TTM_SETDELAYTIME = 0x0403;
inline constexpr UINT TTM_RELAYEVENT = 0x0407;
inline constexpr UINT TTM_GETTOOLCOUNT = 0x040D;
inline constexpr UINT TTM_WINDOWFROMPOINT = 0x0410;
inline constexpr UINT TTM_TRACKACTIVATE = 0x0411;
inline constexpr UINT TTM_TRACKPOSITION = 0x0412;
inline constexpr UINT TTM_SETTIPBKCOLOR = 0x0413;
inline constexpr UINT TTM_SETTIPTEXTCOLOR = 0x0414;
inline constexpr UINT TTM_GETDELAYTIME = 0x0415;
inline constexpr UINT TTM_GETTIPBKCOLOR = 0x0416;
inline constexpr UINT TTM_GETTIPTEXTCOLOR = 0x0417;
inline constexpr UINT TTM_SETMAXTIPWIDTH = 0x0418;
inline constexpr UINT TTM_GETMAXTIPWIDTH = 0x0419;
inline constexpr UINT TTM_POP = 0x041C;
inline constexpr UINT TTM_UPDATE = 0x041D;
inline constexpr UINT TTM_POPUP = 0x0422;
inline constexpr UINT TTM_ADDTOOL = 0x0432;
inline constexpr UINT TTM_DELTOOL = 0x0433;
inline constexpr UINT TTM_NEWTOOLRECT = 0x0434;
inline constexpr UINT TTM_GETTOOLINFO = 0x0435;
inline constexpr UINT TTM_SETTOOLINFO = 0x0436;
inline constexpr UINT TTM_HITTEST = 0x0437;
inline constexpr UINT TTM_GETTEXT = 0x0438;
inline constexpr UINT TTM_UPDATETIPTEXT = 0x0439;
inline constexpr UINT TTM_ENUMTOOLS = 0x043A;
inline constexpr UINT TTM_GETCURRENTTOOL = 0x043B;
inline constexpr UINT TTN_GETDISPINFO = static_cast<UINT>(-530);
inline constexpr UINT TTN_NEEDTEXT = TTN_GETDISPINFO;
inline constexpr UINT TTN_SHOW = static_cast<UINT>(-521);
inline constexpr UINT TTN_POP = static_cast<UINT>(-522);
// A tool is identified by hwnd and uId together, so later messages must repeat the same pair to
// find it. rect is in client coordinates of hwnd.
struct TOOLINFO {
  UINT cbSize = sizeof(TOOLINFO);
  UINT uFlags = 0;
  Hwnd hwnd = nullptr;
  UINT_PTR uId = 0;
  Rect rect;
  HINSTANCE hinst = nullptr;
  // For adding and updating this is the text to show; for reading it is a buffer of the caller,
  // which must be large enough. LPSTR_TEXTCALLBACK makes the tooltip ask with TTN_GETDISPINFO
  // instead.
  wchar_t* lpszText = nullptr;
  LPARAM lParam = 0;
  void* lpReserved = nullptr;
};
struct TTHITTESTINFO {
  Hwnd hwnd = nullptr;
  Point pt;
  TOOLINFO ti;
};
// The handler supplies the text by pointing lpszText at a string that stays valid after it
// returns, or by copying into szText.
struct NMTTDISPINFO {
  NMHDR hdr;
  wchar_t* lpszText = nullptr;
  // Holds 79 characters and the terminating null. Longer text has to go through lpszText.
  wchar_t szText[80] = {};
  HINSTANCE hinst = nullptr;
  UINT uFlags = 0;
  LPARAM lParam = 0;
};

// Registration.
inline constexpr DWORD ICC_LISTVIEW_CLASSES = 0x00000001;
inline constexpr DWORD ICC_TREEVIEW_CLASSES = 0x00000002;
inline constexpr DWORD ICC_BAR_CLASSES = 0x00000004;
inline constexpr DWORD ICC_TAB_CLASSES = 0x00000008;
inline constexpr DWORD ICC_UPDOWN_CLASS = 0x00000010;
inline constexpr DWORD ICC_PROGRESS_CLASS = 0x00000020;
// Covers the six bits above, which together are 0x3F, and two more. ICC_STANDARD_CLASSES (0x4000)
// lies outside it and has to be added separately.
inline constexpr DWORD ICC_WIN95_CLASSES = 0x000000FF;
inline constexpr DWORD ICC_STANDARD_CLASSES = 0x00004000;
struct INITCOMMONCONTROLSEX {
  DWORD dwSize = sizeof(INITCOMMONCONTROLSEX);
  DWORD dwICC = 0;
};

}  // namespace win

// Registers every control class of the layer (the standard ones and the common controls) once
// for the process; later calls do nothing. The wrappers call it before creating a control.
void InitCommonControls();
win::BOOL InitCommonControlsEx(const win::INITCOMMONCONTROLSEX* init);

// Image lists: images of one size kept as 32-bit pixels with a mask. Bitmaps are copied in
// (the caller keeps its bitmaps). Drawing honours the mask unless ILD_IMAGE is given.
win::HIMAGELIST ImageList_Create(int cx, int cy, win::UINT flags, int initial, int grow);
// Ends the life of a list obtained from ImageList_Create or ImageList_Duplicate. Controls that
// still refer to the handle must be given another list first. The list from ImageList_GetDragImage
// belongs to the drag and is not to be passed here.
win::BOOL ImageList_Destroy(win::HIMAGELIST list);
int ImageList_GetImageCount(win::HIMAGELIST list);
// Changes how many indexes are valid. Places gained by growing get their pictures through
// ImageList_Replace, since ImageList_Add appends behind them.
win::BOOL ImageList_SetImageCount(win::HIMAGELIST list, win::UINT count);
// Adds the bitmap's width / cx images; mask: a monochrome bitmap (white = transparent) or null.
int ImageList_Add(win::HIMAGELIST list, win::HBITMAP image, win::HBITMAP mask);
// Pixels of the key colour become transparent.
int ImageList_AddMasked(win::HIMAGELIST list, win::HBITMAP image, win::COLORREF key);
// Overwrites an existing image in place, so the indexes held by items stay right. It does not
// extend the list.
win::BOOL ImageList_Replace(win::HIMAGELIST list, int index, win::HBITMAP image, win::HBITMAP mask);
// Later images move down by one: after removing 1 from four images, the old 2 and 3 become 1 and
// 2. Stored indexes need adjusting, and a loop that removes several should run from the highest
// down.
win::BOOL ImageList_Remove(win::HIMAGELIST list, int index);  // -1: all
win::BOOL ImageList_Draw(win::HIMAGELIST list, int index, win::HDC dc, int x, int y, win::UINT style);
// Adds a size and colours to ImageList_Draw. In Win32, dx and dy of 0 mean the full image size,
// and bk and fg accept CLR_NONE and CLR_DEFAULT. fg matters with the blend styles.
win::BOOL ImageList_DrawEx(win::HIMAGELIST list, int index, win::HDC dc, int x, int y, int dx, int dy,
                           win::COLORREF bk, win::COLORREF fg, win::UINT style);
win::BOOL ImageList_GetIconSize(win::HIMAGELIST list, int* cx, int* cy);
// The size applies to the whole list, and on Windows changing it discards the images, so set it
// before adding any.
win::BOOL ImageList_SetIconSize(win::HIMAGELIST list, int cx, int cy);
// Returns the previous colour, so a caller can change it for a moment and put it back. CLR_NONE
// means that images are drawn transparently, without a filled background.
win::COLORREF ImageList_SetBkColor(win::HIMAGELIST list, win::COLORREF color);
win::COLORREF ImageList_GetBkColor(win::HIMAGELIST list);
// The list's image strip (a 32-bit DIB section owned by the list) and the image's rectangle.
win::BOOL ImageList_GetImageInfo(win::HIMAGELIST list, int index, win::IMAGEINFO* info);
// Gives a second list with its own handle, which the caller destroys separately from the first.
win::HIMAGELIST ImageList_Duplicate(win::HIMAGELIST list);
// The colour (0x00BBGGRR) and whether the pixel is opaque, for tests and custom painters.
win::BOOL ImageList_GetPixel(win::HIMAGELIST list, int index, int x, int y, win::COLORREF* color,
                             win::BOOL* opaque);
// Adds an image drawn by fn into a cx x cy memory DC (transparent where fn did not draw
// opaque pixels when the list has ILC_MASK: the DC starts filled with the key colour).
int ImageList_AddDrawn(win::HIMAGELIST list, void (*fn)(win::HDC dc, int cx, int cy, void* ctx),
                       void* ctx);

// The drag image: one per process, shown over a locked window (null: the desktop) at the
// cursor less the hot spot; its own top-level window, transparent to hit tests.
win::BOOL ImageList_BeginDrag(win::HIMAGELIST track, int index, int dxHotspot, int dyHotspot);
// Finishes what ImageList_BeginDrag started. The usual order is begin, enter, any number of moves,
// leave, end. As there is one drag image per process, a drag must be ended before another begins.
void ImageList_EndDrag();
win::BOOL ImageList_DragEnter(Hwnd lock, int x, int y);  // window coordinates of lock
// Hides the image and undoes the matching ImageList_DragEnter, so pass the same window. The drag
// itself goes on and can enter another window.
win::BOOL ImageList_DragLeave(Hwnd lock);
// Takes coordinates relative to the window given to ImageList_DragEnter, so mouse positions from
// another window, such as the one with the capture, need converting first.
win::BOOL ImageList_DragMove(int x, int y);
// Hides or shows the image while the drag continues. Callers hide it before changing what lies
// beneath, such as a drop highlight, and show it again afterwards.
win::BOOL ImageList_DragShowNolock(win::BOOL show);
// The drag image list (owned by the drag) with the current position and hot spot.
win::HIMAGELIST ImageList_GetDragImage(Point* pt, Point* hotspot);
// The window that shows the drag image while it is shown (for tests), or null.
Hwnd DragImageWindow();

}  // namespace plat::ui
