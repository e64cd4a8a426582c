// Dialog templates, creation, the dialog class and manager, modal loops.
#include "platform/ui/dialog.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/text.h"
#include "platform/ui/gdi.h"
#include "platform/ui/internal.h"
#include "platform/ui/menu.h"
#include "platform/ui/monitors.h"
#include "platform/ui/resdata.h"

namespace plat::ui {

using namespace win;
using detail::Rd16;
using detail::Rd32;

namespace detail {
void NotifyModalLoop(Hwnd hwnd);  // testkit.cpp
}  // namespace detail

namespace {

// Multiplies in 64 bits so that the product cannot overflow, then rounds halves away from zero for
// a positive divisor. MulDiv(7, 6, 4) is (42 + 2) / 4 = 11, and -7 gives -11. A zero divisor
// returns -1.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const long long p = static_cast<long long>(a) * b;
  const long long r = p >= 0 ? (p + c / 2) / c : (p - c / 2) / c;
  return static_cast<int>(r);
}

// Bounded reader over template bytes.
struct Cursor {
  // Align4 counts from the start of the template, so this must stay fixed while p moves.
  const std::uint8_t* base;
  const std::uint8_t* p;
  const std::uint8_t* end;
  // Once false it stays false. A failed read returns 0 and leaves p in place, but a later, shorter
  // read may still succeed, so the values count only if ok is still true at the end.
  bool ok = true;
  std::uint16_t U16() {
    if (p + 2 > end) {
      ok = false;
      return 0;
    }
    const std::uint16_t v = Rd16(p);
    p += 2;
    return v;
  }
  std::uint32_t U32() {
    if (p + 4 > end) {
      ok = false;
      return 0;
    }
    const std::uint32_t v = Rd32(p);
    p += 4;
    return v;
  }
  std::uint8_t U8() {
    if (p + 1 > end) {
      ok = false;
      return 0;
    }
    return *p++;
  }
  int I16() { return static_cast<std::int16_t>(U16()); }
  // Collects UTF-16 units up to the terminator and converts them in one go, which keeps surrogate
  // pairs together. A read past the end also ends the loop, because U16 clears ok.
  std::wstring Sz() {
    std::u16string s;
    for (;;) {
      const char16_t c = U16();
      if (!ok || !c) break;
      s.push_back(c);
    }
    return plat::Utf16ToWide(s);
  }
  // sz_Or_Ord: 0 none, 0xFFFF then an ordinal, else a string.
  void SzOrOrd(WORD* ord, std::wstring* text) {
    if (p + 2 > end) {
      ok = false;
      return;
    }
    // The first word is only looked at here, so that Sz can read it again as the first character.
    // A first word of 0 makes Sz consume just the terminator and return an empty string, which is
    // the "none" case.
    const std::uint16_t first = Rd16(p);
    if (first == 0xFFFF) {
      p += 2;
      *ord = U16();
      return;
    }
    *text = Sz();
  }
  // Moves p to the next offset divisible by four, so 26 becomes 28 and 28 stays. The offset is
  // what counts, not the address in memory.
  void Align4() {
    while ((p - base) % 4) ++p;
  }
};

// The manager's data for one dialog window. CreateFromTemplate adds it to States() and
// WM_NCDESTROY removes it, but a holder of the shared pointer can read it for longer; RunDialogBox
// does so to fetch the result after the window is gone.
struct DlgState {
  HFONT font = nullptr;
  // True when CreateFromTemplate made a font for this dialog instead of using the shared default
  // one.
  bool ownFont = false;
  // Average character width and height in pixels. Four horizontal or eight vertical dialog units
  // make up one base unit. The real values replace these before the first use.
  Size base{8, 16};
  // EndDialog writes both this and ended; RunDialogBox watches ended and returns result.
  INT_PTR result = 0;
  bool ended = false;
  // Zero means that DM_SETDEFID has set nothing, and DM_GETDEFID then searches the children for a
  // default button.
  UINT defId = 0;
  // The control that had the focus when the dialog was deactivated; WM_ACTIVATE and WM_SETFOCUS
  // give the focus back to it.
  Hwnd focusSaved = nullptr;
  Hwnd defLook = nullptr;  // the push button drawn as the default while it has the focus
  HINSTANCE module = nullptr;
  HMENU menu = nullptr;
};

// Guards the map in States(), not the fields of the DlgState objects in it. It is held just for a
// lookup, an insert or an erase, and no message is sent under it.
std::mutex& DLock() {
  static std::mutex m;
  return m;
}
std::map<Hwnd, std::shared_ptr<DlgState>>& States() {
  static std::map<Hwnd, std::shared_ptr<DlgState>> m;
  return m;
}
// Returns a counted copy, so the state survives if the dialog is destroyed while the caller is
// still working. The result is null for a window that is not a dialog and for one that is still
// inside CreateWindowEx.
std::shared_ptr<DlgState> StateOf(Hwnd h) {
  std::lock_guard<std::mutex> g(DLock());
  auto it = States().find(h);
  return it == States().end() ? nullptr : it->second;
}

// Created once and shared by the dialogs whose template gives no usable font, so no single dialog
// may delete it. Its height is MulDiv(8, 96, 72) = 11 pixels; the minus sign asks for character
// height rather than cell height.
HFONT DefaultDialogFont() {
  static HFONT f = [] {
    LOGFONT lf;
    lf.lfHeight = -MulDiv(8, 96, 72);
    const wchar_t face[] = L"MS Shell Dlg";
    std::copy(std::begin(face), std::end(face), lf.lfFaceName);
    return CreateFontIndirect(&lf);
  }();
  return f;
}

void EnsureDialogClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASS wc;
    wc.style = CS_DBLCLKS | CS_SAVEBITS;
    wc.lpfnWndProc = &DefDlgProc;
    // The extra bytes hold the DWLP_DLGPROC and DWLP_MSGRESULT slots that DefDlgProc reads and
    // writes.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // A class may name a system color in place of a brush; the index is raised by one so that
    // color 0 is not taken for "no brush".
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_BTNFACE + 1));
    wc.lpszClassName = WC_DIALOG;
    RegisterClass(&wc);
  });
}

// Asks a control which keys it wants and what kind it is. With msg given, the control can decide
// for that very key. A null window yields 0, so callers need not test for it.
UINT DlgCode(Hwnd h, MSG* msg = nullptr) {
  return h ? static_cast<UINT>(SendMessage(h, WM_GETDLGCODE, msg ? msg->wParam : 0,
                                           reinterpret_cast<LPARAM>(msg)))
           : 0;
}

// A control the dialog manager may move to: its own visible style (the dialog may still be
// hidden) and enabled.
bool Usable(Hwnd h) {
  return (GetWindowLongPtr(h, GWL_STYLE) & WS_VISIBLE) && IsWindowEnabled(h);
}

// Takes a snapshot in z-order, the order that the tab, group and mnemonic searches walk. Working
// on a copy keeps those loops steady if a message sent on the way changes the siblings.
std::vector<Hwnd> Children(Hwnd dlg) {
  std::vector<Hwnd> v;
  for (Hwnd c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) v.push_back(c);
  return v;
}

// The direct child of dlg that contains h.
Hwnd ChildOf(Hwnd dlg, Hwnd h) {
  while (h && GetParent(h) != dlg && (GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD)) h = GetParent(h);
  // The climb stops at a window without WS_CHILD, so a window outside the dialog ends as null. The
  // edit inside a combo box comes out as the combo box, which is what the searches can find among
  // the children.
  return h && GetParent(h) == dlg ? h : nullptr;
}

bool IsPushButton(UINT code) {
  return (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
}

// The reply has DC_HASDEFID in the high word when the low word is a valid id; anything else
// becomes 0. Going through a message lets the dialog's own procedure supply the answer.
UINT DefaultId(Hwnd dlg) {
  const LRESULT r = SendMessage(dlg, DM_GETDEFID, 0, 0);
  return HIWORD(static_cast<std::uintptr_t>(r)) == DC_HASDEFID ? LOWORD(static_cast<std::uintptr_t>(r)) : 0;
}

// Moves the focus as the dialog manager does: selects an edit's text, and lets a push button
// with the focus look like the default one.
void DlgSetFocus(Hwnd dlg, Hwnd ctl) {
  if (!ctl) return;
  const UINT code = DlgCode(ctl);
  if (code & DLGC_HASSETSEL) SendMessage(ctl, EM_SETSEL, 0, -1);
  auto st = StateOf(dlg);
  if (st) {
    Hwnd def = GetDlgItem(dlg, static_cast<int>(DefaultId(dlg)));
    // A push button with the focus takes the default look, and any other control returns it to the
    // real default. With OK set by DM_SETDEFID, moving to Cancel makes OK plain and Cancel the
    // default in appearance; moving on to an edit reverses that.
    Hwnd look = IsPushButton(code) ? ctl : def;
    if (st->defLook != look) {
      // The remembered button may have been destroyed since, so it is checked before any message
      // goes to it.
      if (st->defLook && IsWindow(st->defLook) && IsPushButton(DlgCode(st->defLook)))
        SendMessage(st->defLook, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
      if (def && def != look && IsPushButton(DlgCode(def)))
        SendMessage(def, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
      if (look && IsPushButton(DlgCode(look))) SendMessage(look, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
      st->defLook = look;
    }
  }
  // Focus moves even for a window without a DlgState; only the change of button look is skipped
  // then.
  SetFocus(ctl);
}

// A mnemonic: the next control (after the focus, wrapping) whose text has &ch.
bool HandleMnemonic(Hwnd dlg, wchar_t ch) {
  const wchar_t want = plat::ToUpper(ch);
  const std::vector<Hwnd> kids = Children(dlg);
  if (kids.empty()) return false;
  const Hwnd focus = ChildOf(dlg, GetFocus());
  // The search starts after the focus and comes to the focused control last. With four children
  // and the focus at index 2 the order is 3, 0, 1, 2. Without a focused child it starts at 0.
  std::size_t start = 0;
  for (std::size_t i = 0; i < kids.size(); ++i)
    if (kids[i] == focus) start = i + 1;
  for (std::size_t k = 0; k < kids.size(); ++k) {
    const Hwnd c = kids[(start + k) % kids.size()];
    if (!Usable(c)) continue;
    const UINT code = DlgCode(c);
    const LONG_PTR style = GetWindowLongPtr(c, GWL_STYLE);
    // A static with SS_NOPREFIX shows its ampersands as text, so they do not mark a mnemonic.
    if ((code & DLGC_STATIC) && (style & SS_NOPREFIX)) continue;
    if (detail::Mnemonic(GetWindowText(c)) != want) continue;
    const bool groupBox = (code & DLGC_BUTTON) && (style & BS_TYPEMASK) == BS_GROUPBOX;
    if ((code & DLGC_STATIC) || groupBox) {
      // A label gives the focus to the control after it.
      const auto it = std::find(kids.begin(), kids.end(), c);
      for (auto j = it + 1; j != kids.end(); ++j)
        if (Usable(*j) && !(DlgCode(*j) & DLGC_STATIC)) {
          DlgSetFocus(dlg, *j);
          return true;
        }
      // The label matched but no usable control follows it. The key still counts as handled, so no
      // other control with the same letter is tried.
      return true;
    }
    DlgSetFocus(dlg, c);
    // Buttons are clicked as well as focused; an edit or list box only receives the focus.
    if (code & (DLGC_BUTTON | DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON | DLGC_RADIOBUTTON))
      SendMessage(c, BM_CLICK, 0, 0);
    return true;
  }
  return false;
}

// Carries out the Return key. A focused, enabled push button wins, then the default id, then IDOK.
// A disabled default button blocks the command, but if no control has the id the command is still
// sent, with a null handle.
void ClickDefault(Hwnd dlg, Hwnd focus) {
  UINT id = 0;
  Hwnd ctl = nullptr;
  if (focus && IsPushButton(DlgCode(focus)) && IsWindowEnabled(focus)) {
    ctl = focus;
    id = static_cast<UINT>(GetDlgCtrlID(focus));
  } else {
    id = DefaultId(dlg);
    if (!id) id = IDOK;
    ctl = GetDlgItem(dlg, static_cast<int>(id));
    if (ctl && !IsWindowEnabled(ctl)) return;
  }
  SendMessage(dlg, WM_COMMAND, MAKEWPARAM(static_cast<int>(id), BN_CLICKED), reinterpret_cast<LPARAM>(ctl));
}

// Creation from a parsed template.
Hwnd CreateFromTemplate(HINSTANCE module, const DialogTemplate& t, Hwnd parent, DLGPROC proc,
                        LPARAM param, const std::function<void()>& bind) {
  // The order of the steps below matters: the font gives the base units, these give the pixel
  // sizes, and the state must be registered before the controls are made. WM_INITDIALOG comes
  // after the last control, and the dialog is shown only after that.
  EnsureDialogClass();
  InitCommonControls();  // the control classes a template names by class or ordinal
  auto st = std::make_shared<DlgState>();
  st->module = module;
  if (t.style & DS_SETFONT) {
    LOGFONT lf;
    // Converts points to pixels at 96 dots per inch: 9 points become a height of -12.
    lf.lfHeight = -MulDiv(t.pointSize, 96, 72);
    lf.lfWeight = t.weight ? t.weight : FW_NORMAL;
    lf.lfItalic = t.italic ? 1 : 0;
    lf.lfCharSet = static_cast<BYTE>(t.charset);
    // Cuts a long face name so that the last element stays free for the terminator.
    const std::size_t n = std::min<std::size_t>(t.face.size(), LF_FACESIZE - 1);
    std::copy(t.face.begin(), t.face.begin() + static_cast<std::ptrdiff_t>(n), lf.lfFaceName);
    st->font = CreateFontIndirect(&lf);
    st->ownFont = st->font != nullptr;
  }
  if (!st->font) st->font = DefaultDialogFont();
  st->base = DialogBaseUnitsOf(st->font);
  DWORD style = t.style;
  DWORD ex = t.exStyle;
  // A DS_CONTROL dialog is a page within another window. Setting WS_CHILD here sends it down the
  // child path below, without a menu and with its position relative to the parent.
  if (style & DS_CONTROL) {
    style &= ~(WS_CAPTION | WS_SYSMENU);
    style |= WS_CHILD;
    ex |= WS_EX_CONTROLPARENT;
  }
  if (style & DS_MODALFRAME) ex |= WS_EX_DLGMODALFRAME;
  if (style & DS_CONTEXTHELP) ex |= WS_EX_CONTEXTHELP;
  const bool visible = (style & WS_VISIBLE) != 0;
  // The visible bit is held back so that the user does not watch the controls being created.
  // ShowWindow at the end makes up for it.
  style &= ~WS_VISIBLE;
  HMENU menu = nullptr;
  if (!(style & WS_CHILD) && (t.menuOrdinal || !t.menu.empty()))
    menu = LoadMenu(module, t.menuOrdinal ? MAKEINTRESOURCE(t.menuOrdinal) : t.menu.c_str());
  // The template measures the client area in dialog units. With base units of 7 by 13, a size of
  // 200 by 100 becomes 350 by 163 pixels. AdjustWindowRectEx then adds the frame around it, which
  // can make left and top negative.
  Rect r{0, 0, MulDiv(t.cx, st->base.cx, 4), MulDiv(t.cy, st->base.cy, 8)};
  AdjustWindowRectEx(&r, style, menu != nullptr, ex);
  Point pos{MulDiv(t.x, st->base.cx, 4), MulDiv(t.y, st->base.cy, 8)};
  if (!(style & WS_CHILD)) {
    if (parent && !(style & DS_ABSALIGN)) ClientToScreen(parent, &pos);
    // Shifting by the frame's negative offsets puts the client area, not the outer corner, at the
    // template's position.
    pos.x += r.left;
    pos.y += r.top;
    if (style & (DS_CENTER | DS_CENTERMOUSE)) {
      Rect area;
      if (style & DS_CENTERMOUSE) {
        Point c;
        GetCursorPos(&c);
        // An empty rectangle at the cursor lets the centering formula below serve both cases. With
        // the cursor at 500 and a width of 300, x is 500 + (0 - 300) / 2 = 350.
        area = Rect{c.x, c.y, c.x, c.y};
      } else {
        Rect pr{};
        if (parent) GetWindowRect(parent, &pr);
        // Centering uses the work area of the parent's monitor, not the parent itself.
        area = parent ? MonitorWorkAreaFor(pr) : PrimaryWorkArea();
      }
      pos.x = area.left + (area.Width() - r.Width()) / 2;
      pos.y = area.top + (area.Height() - r.Height()) / 2;
    }
  }
  const std::wstring cls = t.classOrdinal ? DialogTemplate::ClassOfOrdinal(t.classOrdinal)
                                          : (t.className.empty() ? std::wstring(WC_DIALOG) : t.className);
  // Installs the creation callback as late as possible and it is cleared right after
  // CreateWindowEx, so that it meets the dialog window and not the controls created later.
  if (bind) bind();
  Hwnd dlg = CreateWindowEx(ex, cls.c_str(), t.title.c_str(), style, pos.x, pos.y, r.Width(),
                            r.Height(), parent, (style & WS_CHILD) ? nullptr : menu, module,
                            reinterpret_cast<void*>(param));
  detail::SetCreationCallback(nullptr);
  if (!dlg) {
    // The state is not in the map yet, so WM_NCDESTROY could not have found the font or the menu,
    // and they are released here.
    if (st->ownFont) DeleteObject(st->font);
    if (menu) DestroyMenu(menu);
    return nullptr;
  }
  st->menu = menu;
  {
    std::lock_guard<std::mutex> g(DLock());
    // From here on StateOf finds the dialog. Messages sent during CreateWindowEx ran without a
    // state and without a dialog procedure, which is why DefDlgProc tests for both.
    States()[dlg] = st;
  }
  if (menu) SetMenu(dlg, menu);
  SetWindowLongPtr(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  SendMessage(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(st->font), FALSE);
  for (const auto& item : t.items) {
    std::wstring itemClass = item.classOrdinal ? DialogTemplate::ClassOfOrdinal(item.classOrdinal)
                                               : item.className;
    std::wstring title = item.title;
    // An ordinal title is passed on in the template's own form, a 0xFFFF character followed by the
    // number, so that the control can tell it from text.
    if (item.titleOrdinal) {
      title = L"\xFFFF";
      title.push_back(static_cast<wchar_t>(item.titleOrdinal));
    }
    std::vector<std::uint8_t> data;
    if (!item.creationData.empty()) {
      // The control receives its data with a 16-bit length in front, low byte first: 300 bytes
      // start with 0x2C, 0x01. The length does not count itself. The buffer lives only until the
      // end of this pass, so it serves during creation alone.
      data.push_back(static_cast<std::uint8_t>(item.creationData.size() & 0xFF));
      data.push_back(static_cast<std::uint8_t>(item.creationData.size() >> 8));
      data.insert(data.end(), item.creationData.begin(), item.creationData.end());
    }
    const int x = MulDiv(item.x, st->base.cx, 4), y = MulDiv(item.y, st->base.cy, 8);
    const int w = MulDiv(item.cx, st->base.cx, 4), h = MulDiv(item.cy, st->base.cy, 8);
    Hwnd c = CreateWindowEx(item.exStyle | WS_EX_NOPARENTNOTIFY, itemClass.c_str(), title.c_str(),
                            item.style | WS_CHILD, x, y, w, h, dlg,
                            reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(item.id & 0xFFFF)),
                            module, data.empty() ? nullptr : data.data());
    if (!c) {
      // Without DS_NOFAILCREATE one missing control gives up the whole dialog. DestroyWindow leads
      // to WM_NCDESTROY, which releases the font, the menu and the state, so nothing is freed by
      // hand here.
      if (!(t.style & DS_NOFAILCREATE)) {
        DestroyWindow(dlg);
        return nullptr;
      }
      continue;
    }
    SendMessage(c, WM_SETFONT, reinterpret_cast<WPARAM>(st->font), FALSE);
  }
  // The messages sent so far run outside code, which may have destroyed the dialog.
  if (!IsWindow(dlg)) return nullptr;
  Hwnd first = GetNextDlgTabItem(dlg, nullptr, FALSE);
  // A nonzero reply asks for the focus to be set here; zero means that the handler has placed it.
  // The first tab stop is looked up again because the handler may have hidden or disabled
  // controls.
  if (SendMessage(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && IsWindow(dlg)) {
    first = GetNextDlgTabItem(dlg, nullptr, FALSE);
    if (first) DlgSetFocus(dlg, first);
  }
  if (!IsWindow(dlg)) return nullptr;
  if (visible) ShowWindow(dlg, SW_SHOWNORMAL);
  return dlg;
}

// The size is written only when the resource exists, so callers start it at zero. A null result
// means that there is no such dialog.
const void* TemplateOf(HINSTANCE instance, const wchar_t* name, std::size_t* size) {
  HRSRC r = FindResource(instance, name, RT_DIALOG);
  if (!r) return nullptr;
  *size = SizeofResource(instance, r);
  return LockResource(LoadResource(instance, r));
}

// A modal dialog has to disable a top-level window. Given a button as the parent, this climbs to
// the frame that holds it.
Hwnd OwnerOf(Hwnd parent) {
  if (!parent) return nullptr;
  while (parent && (GetWindowLongPtr(parent, GWL_STYLE) & WS_CHILD)) parent = GetParent(parent);
  return parent;
}

// Reads the color back out of the brush and falls back to the button face when the brush cannot be
// queried.
COLORREF GetBkColorOf(HBRUSH brush) {
  LOGBRUSH lb;
  return GetObject(brush, sizeof lb, &lb) ? lb.lbColor : GetSysColor(COLOR_BTNFACE);
}

}  // namespace

// --- Templates ----------------------------------------------------------------------------

std::wstring DialogTemplate::ClassOfOrdinal(WORD ordinal) {
  switch (ordinal) {
    case 0x80: return L"Button";
    case 0x81: return L"Edit";
    case 0x82: return L"Static";
    case 0x83: return L"ListBox";
    case 0x84: return L"ScrollBar";
    case 0x85: return L"ComboBox";
    default: return {};
  }
}

// Reads both template layouts into one structure. Size 0 stands for an unknown length, and the
// reader is then bounded at 1 << 20 = 1048576 bytes. The result is written only if every read
// succeeded, so a failure leaves *out as it was.
bool DialogTemplate::Parse(const void* data, std::size_t size, DialogTemplate* out) {
  if (!data || !out) return false;
  const auto* b = static_cast<const std::uint8_t*>(data);
  Cursor c{b, b, b + (size ? size : (1u << 20))};
  DialogTemplate t;
  // An extended template begins with the words 1 and 0xFFFF, where the older layout has its style.
  // The two layouts also store style and extended style in opposite order.
  if (c.end - c.p >= 4 && Rd16(b) == 1 && Rd16(b + 2) == 0xFFFF) {
    t.extended = true;
    c.p += 4;
    t.helpId = c.U32();
    t.exStyle = c.U32();
    t.style = c.U32();
  } else {
    t.style = c.U32();
    t.exStyle = c.U32();
  }
  const unsigned count = c.U16();
  t.x = c.I16();
  t.y = c.I16();
  t.cx = c.I16();
  t.cy = c.I16();
  c.SzOrOrd(&t.menuOrdinal, &t.menu);
  c.SzOrOrd(&t.classOrdinal, &t.className);
  t.title = c.Sz();
  // The font block exists only with DS_SETFONT; reading it without that bit would swallow the
  // start of the items. Weight, italic and charset appear in the extended layout alone.
  if (t.style & DS_SETFONT) {
    t.pointSize = c.U16();
    if (t.extended) {
      t.weight = c.U16();
      t.italic = c.U8() != 0;
      t.charset = c.U8();
    }
    t.face = c.Sz();
  }
  // Stops at the first failed read, so a large count in a short template does not lead to as many
  // empty items.
  for (unsigned i = 0; i < count && c.ok; ++i) {
    c.Align4();
    Item it;
    if (t.extended) {
      it.helpId = c.U32();
      it.exStyle = c.U32();
      it.style = c.U32();
    } else {
      it.style = c.U32();
      it.exStyle = c.U32();
    }
    it.x = c.I16();
    it.y = c.I16();
    it.cx = c.I16();
    it.cy = c.I16();
    it.id = t.extended ? c.U32() : c.U16();
    c.SzOrOrd(&it.classOrdinal, &it.className);
    c.SzOrOrd(&it.titleOrdinal, &it.title);
    const unsigned extra = c.U16();
    // The length comes from the template, so it is checked against the end before the bytes are
    // copied.
    if (c.p + extra > c.end) c.ok = false;
    if (c.ok && extra) {
      it.creationData.assign(c.p, c.p + extra);
      c.p += extra;
    }
    t.items.push_back(std::move(it));
  }
  if (!c.ok) return false;
  *out = std::move(t);
  return true;
}

// Measures the 52 letters and takes their average width, rounded. A total of 338 pixels gives 338
// / 26 = 13 and (13 + 1) / 2 = 7, for a true average of 6.5. A null font means the default dialog
// font.
Size DialogBaseUnitsOf(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font ? font : DefaultDialogFont());
  TEXTMETRIC tm;
  GetTextMetrics(dc, &tm);
  static const wchar_t letters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  Size sz;
  GetTextExtentPoint32(dc, letters, 52, &sz);
  // The old font goes back before the release, so that the shared screen DC does not keep the
  // dialog's font selected.
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return Size{(sz.cx / 26 + 1) / 2, tm.tmHeight};
}

LONG GetDialogBaseUnits() {
  const Size s = DialogBaseUnitsOf(DefaultDialogFont());
  return static_cast<LONG>(MAKELPARAM(s.cx, s.cy));
}

// Converts each edge on its own from dialog units to pixels, using the units stored when the
// dialog was created. It therefore works only for windows that have a DlgState; any other handle
// is reported as invalid.
BOOL MapDialogRect(Hwnd dialog, Rect* rect) {
  auto st = StateOf(dialog);
  if (!st || !rect) {
    SetLastError(st ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  rect->left = MulDiv(rect->left, st->base.cx, 4);
  rect->right = MulDiv(rect->right, st->base.cx, 4);
  rect->top = MulDiv(rect->top, st->base.cy, 8);
  rect->bottom = MulDiv(rect->bottom, st->base.cy, 8);
  return TRUE;
}

// --- Creation and the modal loop -------------------------------------------------------------

Hwnd CreateDialogIndirectParam(HINSTANCE instance, const void* tmpl, Hwnd parent, DLGPROC proc,
                               LPARAM param) {
  DialogTemplate t;
  if (!DialogTemplate::Parse(tmpl, 0, &t)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateFromTemplate(instance, t, parent, proc, param, nullptr);
}

Hwnd CreateDialogParam(HINSTANCE instance, const wchar_t* name, Hwnd parent, DLGPROC proc,
                       LPARAM param) {
  std::size_t size = 0;
  const void* tmpl = TemplateOf(instance, name, &size);
  DialogTemplate t;
  if (!tmpl || !DialogTemplate::Parse(tmpl, size, &t)) return nullptr;
  return CreateFromTemplate(instance, t, parent, proc, param, nullptr);
}

namespace {
// Runs a dialog made with a DLGPROC until EndDialog marks it, the window disappears or WM_QUIT
// arrives. The shared state is fetched before the loop, so the result can be read even after the
// window is destroyed. A failed creation returns -1.
INT_PTR RunDialogBox(Hwnd dlg, Hwnd owner) {
  if (!dlg) return -1;
  auto st = StateOf(dlg);
  // An owner that was already disabled, for example by an outer modal dialog, must stay so
  // afterwards; only the change made here is undone.
  const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (ownerWasEnabled) EnableWindow(owner, FALSE);
  ShowWindow(dlg, SW_SHOWNORMAL);
  detail::Self()->modal++;
  detail::NotifyModalLoop(dlg);
  const bool idleMsg = !(GetWindowLongPtr(dlg, GWL_STYLE) & DS_NOIDLEMSG);
  bool idleSent = false;
  MSG msg;
  while (IsWindow(dlg) && st && !st->ended) {
    // An empty queue means idle time. The owner hears of it once per idle period, since idleSent
    // is reset by the next message. The handler may have ended the dialog, so this is tested again
    // before GetMessage blocks.
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (owner && idleMsg && !idleSent)
        SendMessage(owner, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(dlg));
      idleSent = true;
      if (st->ended || !IsWindow(dlg)) break;
    }
    if (!GetMessage(&msg, nullptr, 0, 0)) {
      // Posts the quit message again with its exit code, because the loop that runs outside this
      // one has to see it too.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    idleSent = false;
    if (CallMsgFilter(&msg, MSGF_DIALOGBOX)) continue;
    if (!IsDialogMessage(dlg, &msg)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
  detail::Self()->modal--;
  const INT_PTR result = st ? st->result : -1;
  // The owner is enabled before the dialog is destroyed. Windows does not activate a disabled
  // window, so the other order would let activation pass to a different one.
  if (ownerWasEnabled && IsWindow(owner)) EnableWindow(owner, TRUE);
  if (IsWindow(dlg)) DestroyWindow(dlg);
  return result;
}
}  // namespace

INT_PTR DialogBoxIndirectParam(HINSTANCE instance, const void* tmpl, Hwnd parent, DLGPROC proc,
                               LPARAM param) {
  const Hwnd owner = OwnerOf(parent);
  DialogTemplate t;
  if (!DialogTemplate::Parse(tmpl, 0, &t)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  t.style &= ~WS_CHILD;
  return RunDialogBox(CreateFromTemplate(instance, t, owner, proc, param, nullptr), owner);
}

INT_PTR DialogBoxParam(HINSTANCE instance, const wchar_t* name, Hwnd parent, DLGPROC proc,
                       LPARAM param) {
  std::size_t size = 0;
  const void* tmpl = TemplateOf(instance, name, &size);
  DialogTemplate t;
  if (!tmpl || !DialogTemplate::Parse(tmpl, size, &t)) return -1;
  const Hwnd owner = OwnerOf(parent);
  return RunDialogBox(CreateFromTemplate(instance, t, owner, proc, param, nullptr), owner);
}

// Does not destroy the window. It stores the result and marks the dialog as ended, and the posted
// WM_NULL wakes a loop that is waiting in GetMessage. It may be called during WM_INITDIALOG:
// RunDialogBox then skips its loop.
BOOL EndDialog(Hwnd dialog, INT_PTR result) {
  auto st = StateOf(dialog);
  if (!st) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  st->result = result;
  st->ended = true;
  PostMessage(dialog, WM_NULL, 0, 0);
  return TRUE;
}

// --- The dialog class ---------------------------------------------------------------------

LRESULT DefDlgProc(Hwnd dlg, UINT message, WPARAM wParam, LPARAM lParam) {
  // The dialog procedure goes first, and nonzero from it means handled. For the messages listed
  // below its return value is itself the answer; for the others the answer is taken from
  // DWLP_MSGRESULT.
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtr(dlg, DWLP_DLGPROC));
  if (proc) {
    // Cleared first, so that a value left by an earlier message is not returned for this one.
    SetWindowLongPtr(dlg, DWLP_MSGRESULT, 0);
    const INT_PTR r = proc(dlg, message, wParam, lParam);
    if (r) {
      switch (message) {
        case WM_CTLCOLORMSGBOX: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN: case WM_CTLCOLORDLG: case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC: case WM_COMPAREITEM: case WM_VKEYTOITEM:
        case WM_CHARTOITEM: case WM_QUERYDRAGICON: case WM_INITDIALOG:
          return r;
        default:
          return GetWindowLongPtr(dlg, DWLP_MSGRESULT);
      }
    }
  }
  auto st = StateOf(dlg);
  switch (message) {
    case WM_SETFONT:
      if (st) st->font = reinterpret_cast<HFONT>(wParam);
      return 0;
    case WM_GETFONT:
      return st ? reinterpret_cast<LRESULT>(st->font) : 0;
    case DM_GETDEFID: {
      if (!st) return 0;
      // An id set by DM_SETDEFID takes precedence. Otherwise the first child that reports itself
      // as a default push button is used.
      if (st->defId) return static_cast<LRESULT>(MAKELPARAM(static_cast<int>(st->defId), DC_HASDEFID));
      for (Hwnd c : Children(dlg))
        if (DlgCode(c) & DLGC_DEFPUSHBUTTON)
          return static_cast<LRESULT>(MAKELPARAM(GetDlgCtrlID(c), DC_HASDEFID));
      return 0;
    }
    case DM_SETDEFID: {
      if (!st) return FALSE;
      // The old default has to be found before defId changes, because afterwards DefaultId would
      // give the new one.
      Hwnd old = GetDlgItem(dlg, static_cast<int>(DefaultId(dlg)));
      st->defId = static_cast<UINT>(wParam);
      Hwnd now = GetDlgItem(dlg, static_cast<int>(wParam));
      if (old && old != now && IsPushButton(DlgCode(old))) SendMessage(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
      if (now && IsPushButton(DlgCode(now))) SendMessage(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
      // Keeps DlgSetFocus informed about which button has the default look, so that it can take
      // the look away later.
      st->defLook = now;
      return TRUE;
    }
    case WM_NEXTDLGCTL: {
      // With lParam set, wParam is a window handle; otherwise it is a direction, zero for the next
      // tab stop and nonzero for the previous one.
      Hwnd target = lParam ? reinterpret_cast<Hwnd>(wParam)
                           : GetNextDlgTabItem(dlg, GetFocus(), wParam ? TRUE : FALSE);
      DlgSetFocus(dlg, target);
      return 0;
    }
    // Closing is turned into a Cancel command, so the dialog's own code decides what happens. A
    // disabled Cancel button blocks it, while a dialog without one still gets the command.
    case WM_CLOSE: {
      Hwnd cancel = GetDlgItem(dlg, IDCANCEL);
      if (!cancel || IsWindowEnabled(cancel))
        PostMessage(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case WM_ACTIVATE:
      if (st) {
        if (LOWORD(wParam) == WA_INACTIVE) {
          Hwnd f = GetFocus();
          // Focus outside the dialog is not recorded, so an earlier saved control is kept.
          if (f && IsChild(dlg, f)) st->focusSaved = f;
        } else if (st->focusSaved && IsWindow(st->focusSaved)) {
          SetFocus(st->focusSaved);
        }
      }
      return 0;
    case WM_SETFOCUS: {
      // The dialog window does not keep the focus for itself; it passes it to the saved control or
      // else to the first tab stop.
      Hwnd f = st && st->focusSaved && IsWindow(st->focusSaved) ? st->focusSaved
                                                              : GetNextDlgTabItem(dlg, nullptr, FALSE);
      if (f) DlgSetFocus(dlg, f);
      return 0;
    }
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
      SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_NCDESTROY: {
      if (st) {
        if (st->ownFont) DeleteObject(st->font);
        if (st->menu) {
          // The menu is detached before it is destroyed, so the window does not refer to a dead
          // handle.
          SetMenu(dlg, nullptr);
          DestroyMenu(st->menu);
        }
      }
      {
        std::lock_guard<std::mutex> g(DLock());
        // Removing the entry here prevents a later window that gets the same handle value from
        // finding the old state.
        States().erase(dlg);
      }
      return DefWindowProc(dlg, message, wParam, lParam);
    }
    default:
      return DefWindowProc(dlg, message, wParam, lParam);
  }
}

// --- The dialog manager -----------------------------------------------------------------

Hwnd GetNextDlgTabItem(Hwnd dlg, Hwnd control, BOOL previous) {
  const std::vector<Hwnd> kids = Children(dlg);
  std::vector<Hwnd> stops;
  for (Hwnd c : kids)
    if (Usable(c) && (GetWindowLongPtr(c, GWL_STYLE) & WS_TABSTOP)) stops.push_back(c);
  if (stops.empty()) return control;
  const Hwnd at = ChildOf(dlg, control);
  auto it = at ? std::find(kids.begin(), kids.end(), at) : kids.end();
  if (it == kids.end()) return previous ? stops.back() : stops.front();
  const std::size_t n = kids.size();
  std::size_t i = static_cast<std::size_t>(it - kids.begin());
  for (std::size_t k = 1; k <= n; ++k) {
    // Adding n keeps the unsigned index from going below zero: going back from 0 among 4 children
    // gives (0 + 4 - 1) % 4 = 3.
    const Hwnd c = kids[previous ? (i + n - k) % n : (i + k) % n];
    if (Usable(c) && (GetWindowLongPtr(c, GWL_STYLE) & WS_TABSTOP)) return c;
  }
  return control;
}

Hwnd GetNextDlgGroupItem(Hwnd dlg, Hwnd control, BOOL previous) {
  const std::vector<Hwnd> kids = Children(dlg);
  const Hwnd at = ChildOf(dlg, control);
  auto it = std::find(kids.begin(), kids.end(), at);
  if (!at || it == kids.end()) return kids.empty() ? nullptr : kids.front();
  // The group: from the WS_GROUP control at or before `at` to the next WS_GROUP control.
  std::size_t first = static_cast<std::size_t>(it - kids.begin());
  while (first > 0 && !(GetWindowLongPtr(kids[first], GWL_STYLE) & WS_GROUP)) --first;
  std::size_t last = static_cast<std::size_t>(it - kids.begin()) + 1;
  while (last < kids.size() && !(GetWindowLongPtr(kids[last], GWL_STYLE) & WS_GROUP)) ++last;
  const std::size_t n = last - first;
  const std::size_t i = static_cast<std::size_t>(it - kids.begin()) - first;
  // The walk wraps within the group. For a group at indices 2 to 4 with the focus on 4, the next
  // offset is (2 + 1) % 3 = 0, which is index 2.
  for (std::size_t k = 1; k <= n; ++k) {
    const Hwnd c = kids[first + (previous ? (i + n - k) % n : (i + k) % n)];
    if (Usable(c)) return c;
  }
  return at;
}

// A TRUE result means that the message was translated and dispatched here or used up as a dialog
// key, so the caller must not dispatch it again. FALSE is returned for a message that belongs to
// another window.
BOOL IsDialogMessage(Hwnd dlg, MSG* msg) {
  if (!msg || !IsWindow(dlg)) return FALSE;
  if (msg->hwnd != dlg && !IsChild(dlg, msg->hwnd)) return FALSE;
  if (CallMsgFilter(msg, MSGF_DIALOGBOX)) return TRUE;
  const UINT m = msg->message;
  if (m == WM_KEYDOWN || m == WM_CHAR || m == WM_SYSCHAR) {
    const UINT code = DlgCode(msg->hwnd, msg);
    const bool wantsAll = (code & DLGC_WANTMESSAGE) != 0;
    const Hwnd focus = GetFocus();
    if (m == WM_KEYDOWN && !wantsAll) {
      const bool shift = GetKeyState(VK_SHIFT) < 0;
      switch (msg->wParam) {
        case VK_TAB:
          // A break here leaves only the switch, so a key that the control wants for itself goes
          // on to the normal dispatch below.
          if (code & DLGC_WANTTAB) break;
          DlgSetFocus(dlg, GetNextDlgTabItem(dlg, focus, shift ? TRUE : FALSE));
          return TRUE;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
          if (code & DLGC_WANTARROWS) break;
          const bool back = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
          Hwnd next = GetNextDlgGroupItem(dlg, focus, back ? TRUE : FALSE);
          if (next && next != focus) {
            DlgSetFocus(dlg, next);
            const UINT nc = DlgCode(next);
            // An automatic radio button is clicked on arrival, so that the selection follows the
            // arrow keys. Other controls only get the focus.
            if ((nc & DLGC_RADIOBUTTON) &&
                (GetWindowLongPtr(next, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
              SendMessage(next, BM_CLICK, 0, 0);
          }
          return TRUE;
        }
        case VK_RETURN:
          ClickDefault(dlg, focus);
          return TRUE;
        case VK_ESCAPE: {
          Hwnd cancel = GetDlgItem(dlg, IDCANCEL);
          // A disabled Cancel button swallows the key. If there is no such button the command is
          // still sent, with a null handle.
          if (cancel && !IsWindowEnabled(cancel)) return TRUE;
          SendMessage(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
          return TRUE;
        }
        default:
          break;
      }
    }
    // Alt plus a letter always tries the mnemonics. A plain letter does so only if the control
    // takes no characters, so typing in an edit stays typing while the same letter on a button can
    // jump.
    if (m == WM_SYSCHAR || (m == WM_CHAR && !(code & (DLGC_WANTCHARS | DLGC_WANTMESSAGE)))) {
      const wchar_t ch = static_cast<wchar_t>(msg->wParam);
      // Spaces and control characters are left to the control, where a space presses a button.
      if (ch > L' ' && HandleMnemonic(dlg, ch)) return TRUE;
    }
  }
  TranslateMessage(msg);
  DispatchMessage(msg);
  return TRUE;
}

// --- Control helpers --------------------------------------------------------------------

BOOL SetDlgItemText(Hwnd dialog, int id, const wchar_t* text) {
  Hwnd c = GetDlgItem(dialog, id);
  return c ? SetWindowText(c, text) : FALSE;
}

UINT GetDlgItemText(Hwnd dialog, int id, wchar_t* buffer, int max) {
  Hwnd c = GetDlgItem(dialog, id);
  if (!c) {
    // An empty string is left behind for a missing control, so the caller does not read old buffer
    // contents.
    if (buffer && max > 0) buffer[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowText(c, buffer, max));
}

std::wstring GetDlgItemText(Hwnd dialog, int id) {
  Hwnd c = GetDlgItem(dialog, id);
  return c ? GetWindowText(c) : std::wstring();
}

BOOL SetDlgItemInt(Hwnd dialog, int id, UINT value, BOOL isSigned) {
  // The same bits are read in two ways: 0xFFFFFFFF becomes "-1" when signed and "4294967295" when
  // not.
  const std::wstring s = isSigned ? std::to_wstring(static_cast<int>(value)) : std::to_wstring(value);
  return SetDlgItemText(dialog, id, s.c_str());
}

// Since 0 is also a valid number, only translated tells success from failure. It is set to TRUE
// just before a number is returned.
UINT GetDlgItemInt(Hwnd dialog, int id, BOOL* translated, BOOL isSigned) {
  if (translated) *translated = FALSE;
  std::wstring s = GetDlgItemText(dialog, id);
  const auto b = s.find_first_not_of(L" \t"), e = s.find_last_not_of(L" \t");
  if (b == std::wstring::npos) return 0;
  s = s.substr(b, e - b + 1);
  // The standard conversions throw on text without digits and on values too large for 64 bits;
  // both end as 0.
  try {
    std::size_t used = 0;
    if (isSigned) {
      const long long v = std::stoll(s, &used, 10);
      // The number must fill the whole text: "12a" stops after 2 of 3 characters and is refused.
      if (used != s.size() || v < INT32_MIN || v > INT32_MAX) return 0;
      if (translated) *translated = TRUE;
      return static_cast<UINT>(static_cast<int>(v));
    }
    // std::stoull accepts a minus sign and wraps the value instead of failing, so negative text is
    // turned away beforehand.
    if (s[0] == L'-') return 0;
    const unsigned long long v = std::stoull(s, &used, 10);
    if (used != s.size() || v > UINT32_MAX) return 0;
    if (translated) *translated = TRUE;
    return static_cast<UINT>(v);
  } catch (const std::exception&) {
    return 0;
  }
}

BOOL CheckDlgButton(Hwnd dialog, int id, UINT check) {
  Hwnd c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  SendMessage(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(Hwnd dialog, int id) {
  Hwnd c = GetDlgItem(dialog, id);
  return c ? static_cast<UINT>(SendMessage(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(Hwnd dialog, int first, int last, int check) {
  // Both ends are included and ids without a control are skipped. If check lies outside the range,
  // the whole group ends up cleared.
  for (int id = first; id <= last; ++id)
    if (Hwnd c = GetDlgItem(dialog, id)) SendMessage(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}

LRESULT SendDlgItemMessage(Hwnd dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  Hwnd c = GetDlgItem(dialog, id);
  return c ? SendMessage(c, message, wParam, lParam) : 0;
}

// --- The framework's dialogs ----------------------------------------------------------------

const RuntimeClass Dialog::kRuntimeClass("Dialog", static_cast<int>(sizeof(Dialog)), nullptr,
                                         &Window::kRuntimeClass);
const RuntimeClass DialogEx::kRuntimeClass("DialogEx", static_cast<int>(sizeof(DialogEx)), nullptr,
                                           &Dialog::kRuntimeClass);

const MessageMap& Dialog::GetThisMessageMap() {
  static const auto map = MessageMap::Of<Dialog, Window>({
      OnMessage(WM_INITDIALOG, &Dialog::HandleInitDialog),
      ::plat::ui::OnCommand(IDOK, &Dialog::OnOK),
      ::plat::ui::OnCommand(IDCANCEL, &Dialog::OnCancel),
  });
  return map;
}

Dialog::Dialog() = default;
Dialog::Dialog(UINT idTemplate, Window* parent)
    : m_lpszTemplateName(MAKEINTRESOURCE(idTemplate)), m_nIDHelp(idTemplate), m_pParentWnd(parent) {}
Dialog::Dialog(const wchar_t* templateName, Window* parent)
    : m_lpszTemplateName(templateName), m_pParentWnd(parent) {}

// A template in memory takes precedence over a named resource. The module is written only when
// there is a template or a name to look up.
const void* Dialog::FindTemplate(HINSTANCE* module) const {
  if (m_lpDialogTemplate) {
    *module = m_hResource ? m_hResource : Resources::Current();
    return m_lpDialogTemplate;
  }
  if (!m_lpszTemplateName) return nullptr;
  *module = m_hResource ? m_hResource : Resources::Current();
  std::size_t size = 0;
  return TemplateOf(*module, m_lpszTemplateName, &size);
}

// Creates the window without a DLGPROC, because the object receives its messages through the
// message map. It refuses if the object already has a window.
BOOL Dialog::CreateDlgIndirect(const void* tmpl, Window* parent, HINSTANCE module) {
  DialogTemplate t;
  if (m_hWnd || !DialogTemplate::Parse(tmpl, 0, &t)) return FALSE;
  Hwnd h = CreateFromTemplate(module ? module : Resources::Current(), t, SafeHwnd(parent), nullptr,
                              0, [this] {
                                // Runs while the window is being created, so the object is
                                // attached before WM_INITDIALOG is sent. The previous window
                                // procedure is kept in m_pfnSuper when WrapperProc takes its
                                // place.
                                detail::SetCreationCallback([this](Hwnd w) { Attach(w); PreSubclassWindow(); m_pfnSuper = reinterpret_cast<WNDPROC>(SetWindowLongPtr(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&detail::WrapperProc))); });
                              });
  if (!h) {
    // The window may have been attached and then destroyed on a later failure. Dropping the dead
    // handle lets the object be created again.
    if (m_hWnd && !IsWindow(m_hWnd)) m_hWnd = nullptr;
    return FALSE;
  }
  return TRUE;
}

BOOL Dialog::Create(const wchar_t* templateName, Window* parent) {
  m_lpszTemplateName = templateName;
  if (parent) m_pParentWnd = parent;
  HINSTANCE module = nullptr;
  const void* t = FindTemplate(&module);
  return t ? CreateDlgIndirect(t, m_pParentWnd, module) : FALSE;
}

BOOL Dialog::Create(UINT idTemplate, Window* parent) {
  m_nIDHelp = idTemplate;
  return Create(MAKEINTRESOURCE(idTemplate), parent);
}

BOOL Dialog::CreateIndirect(const void* tmpl, Window* parent, HINSTANCE module) {
  if (parent) m_pParentWnd = parent;
  return CreateDlgIndirect(tmpl, m_pParentWnd, module ? module : m_hResource);
}

// Only the pointer is stored, so the template must stay valid until DoModal has used it.
BOOL Dialog::InitModalIndirect(const void* tmpl, Window* parent) {
  m_lpDialogTemplate = tmpl;
  if (parent) m_pParentWnd = parent;
  return tmpl ? TRUE : FALSE;
}

// Uses the framework's RunModalLoop instead of RunDialogBox, and disables the owner before
// creation so that it stays blocked during WM_INITDIALOG too. The result remains -1 if the
// template is missing or the window cannot be created.
INT_PTR Dialog::DoModal() {
  HINSTANCE module = nullptr;
  const void* tmpl = FindTemplate(&module);
  if (!tmpl) return -1;
  Window* parent = m_pParentWnd ? m_pParentWnd : GetMainWnd();
  const Hwnd owner = OwnerOf(SafeHwnd(parent));
  const bool ownerWasEnabled = owner && ::plat::ui::IsWindowEnabled(owner);
  if (ownerWasEnabled) ::plat::ui::EnableWindow(owner, FALSE);
  INT_PTR result = -1;
  DialogTemplate t;
  if (DialogTemplate::Parse(tmpl, 0, &t)) {
    if (CreateDlgIndirect(tmpl, owner ? Window::FromHandle(owner) : nullptr, module)) {
      const DWORD flags = (GetStyle() & DS_NOIDLEMSG) ? DWORD{MLF_NOIDLEMSG} : DWORD{0};
      result = RunModalLoop(flags | MLF_SHOWONIDLE);
      // The dialog is hidden first, then the owner is enabled and activated, and only then is the
      // window destroyed. This way activation returns to the owner and not to some other window.
      if (m_hWnd) SetWindowPos(nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
    }
  }
  if (ownerWasEnabled && IsWindow(owner)) {
    ::plat::ui::EnableWindow(owner, TRUE);
    ::plat::ui::SetActiveWindow(owner);
  }
  if (m_hWnd) DestroyWindow();
  return result;
}

void Dialog::EndDialog(int result) {
  if (!m_hWnd) return;
  // Ends the framework's loop when one is running. The call after it records the result in the
  // DlgState as well, which is what RunDialogBox watches.
  if (ContinueModal()) EndModalLoop(result);
  ::plat::ui::EndDialog(m_hWnd, result);
}

LRESULT Dialog::HandleInitDialog(WPARAM, LPARAM) {
  PreInitDialog();
  // The return value travels back to CreateFromTemplate, where nonzero moves the focus to the
  // first tab stop.
  return OnInitDialog();
}

BOOL Dialog::OnInitDialog() {
  // Fills the controls from the members. An override that does not call this version has to do so
  // itself.
  UpdateData(FALSE);
  return TRUE;
}

void Dialog::OnOK() {
  // Failed validation keeps the dialog open, because EndDialog is not reached.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void Dialog::OnCancel() {
  EndDialog(IDCANCEL);
}

void Dialog::DoDataExchange(DataExchange*) {}

BOOL Dialog::UpdateData(BOOL saveAndValidate) {
  DataExchange dx(this, saveAndValidate);
  // A DataExchangeFailure thrown in DoDataExchange stops the transfer and becomes FALSE; other
  // exceptions pass through.
  try {
    DoDataExchange(&dx);
  } catch (const DataExchangeFailure&) {
    return FALSE;
  }
  return TRUE;
}

BOOL Dialog::PreTranslateMessage(MSG* pMsg) {
  // Only keyboard messages go to the dialog manager, which dispatches them itself. Returning FALSE
  // for the rest leaves their dispatch to the message loop.
  if (pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST && m_hWnd)
    return IsDialogMessage(m_hWnd, pMsg);
  return FALSE;
}

void Dialog::NextDlgCtrl() const {
  ::plat::ui::SendMessage(m_hWnd, WM_NEXTDLGCTL, 0, 0);
}
void Dialog::PrevDlgCtrl() const {
  ::plat::ui::SendMessage(m_hWnd, WM_NEXTDLGCTL, 1, 0);
}
void Dialog::GotoDlgCtrl(Window* control) {
  ::plat::ui::SendMessage(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(SafeHwnd(control)), 1);
}
void Dialog::SetDefID(UINT id) {
  ::plat::ui::SendMessage(m_hWnd, DM_SETDEFID, id, 0);
}
// Gives the whole reply, with DC_HASDEFID in the high word, so a caller takes the id from the low
// word.
DWORD Dialog::GetDefID() const {
  return static_cast<DWORD>(::plat::ui::SendMessage(m_hWnd, DM_GETDEFID, 0, 0));
}
void Dialog::MapDialogRect(Rect* rect) const {
  ::plat::ui::MapDialogRect(m_hWnd, rect);
}

const MessageMap& DialogEx::GetThisMessageMap() {
  static const auto map = MessageMap::Of<DialogEx, Dialog>({
      OnMessage(WM_CTLCOLORDLG, &DialogEx::OnCtlColorDlg),
      OnMessage(WM_ERASEBKGND, &DialogEx::OnEraseBkgnd),
  });
  return map;
}

// The object owns its background brush, which SetBackgroundColor creates and replaces.
DialogEx::~DialogEx() {
  if (m_brBkgr) DeleteObject(m_brBkgr);
}

void DialogEx::SetBackgroundColor(COLORREF color, BOOL repaint) {
  if (m_brBkgr) DeleteObject(m_brBkgr);
  m_brBkgr = CreateSolidBrush(color);
  if (repaint && m_hWnd) Invalidate();
}

LRESULT DialogEx::OnCtlColorDlg(WPARAM w, LPARAM l) {
  if (m_brBkgr) {
    // The text background gets the brush's color, so text drawn on the dialog shows no box around
    // it.
    SetBkColor(reinterpret_cast<HDC>(w), GetBkColorOf(m_brBkgr));
    return reinterpret_cast<LRESULT>(m_brBkgr);
  }
  return DefWindowProc(WM_CTLCOLORDLG, w, l);
}

LRESULT DialogEx::OnEraseBkgnd(WPARAM w, LPARAM l) {
  if (!m_brBkgr) return DefWindowProc(WM_ERASEBKGND, w, l);
  Rect r;
  GetClientRect(&r);
  FillRect(reinterpret_cast<HDC>(w), &r, m_brBkgr);
  // Reports the background as erased, so the class brush is not painted over the color.
  return TRUE;
}

}  // namespace plat::ui
