// The colour dialog: 48 basic colours, 16 custom colours kept by the caller, and (fully open)
// the red, green and blue values of the current colour with its sample.
#include <algorithm>

#include "platform/ui/commdlg/commdlg_internal.h"
#include "platform/ui/commdlg/dlgbuild.h"
#include "platform/ui/gdi.h"

namespace plat::ui {

using namespace win;
using namespace commdlg_detail;

namespace {

const wchar_t* const kProp = L"Zor.ColorDlg";

// Eight hues in six rows: light, bright, medium, dark, deep, and a grey row.
constexpr COLORREF kBasic[48] = {
    RGB(255, 128, 128), RGB(255, 255, 128), RGB(128, 255, 128), RGB(0, 255, 128),
    RGB(128, 255, 255), RGB(0, 128, 255), RGB(255, 128, 192), RGB(255, 128, 255),
    RGB(255, 0, 0), RGB(255, 255, 0), RGB(128, 255, 0), RGB(0, 255, 64),
    RGB(0, 255, 255), RGB(0, 128, 192), RGB(128, 128, 192), RGB(255, 0, 255),
    RGB(128, 64, 64), RGB(255, 128, 64), RGB(0, 255, 0), RGB(0, 128, 128),
    RGB(0, 64, 128), RGB(128, 128, 255), RGB(128, 0, 64), RGB(255, 0, 128),
    RGB(128, 0, 0), RGB(255, 128, 0), RGB(0, 128, 0), RGB(0, 128, 64),
    RGB(0, 0, 255), RGB(0, 0, 160), RGB(128, 0, 128), RGB(128, 0, 255),
    RGB(64, 0, 0), RGB(128, 64, 0), RGB(0, 64, 0), RGB(0, 64, 64),
    RGB(0, 0, 128), RGB(0, 0, 64), RGB(64, 0, 64), RGB(64, 0, 128),
    RGB(0, 0, 0), RGB(128, 128, 0), RGB(128, 128, 64), RGB(128, 128, 128),
    RGB(64, 128, 128), RGB(192, 192, 192), RGB(64, 0, 64), RGB(255, 255, 255),
};

struct ColorDlg {
  CHOOSECOLOR* cc = nullptr;
  COLORREF current = 0;
  COLORREF custom[16] = {};
  int selected = -1;  // the swatch drawn as chosen: 0-47 basic, 48-63 custom
  int slot = 0;       // the custom box "Add to Custom Colors" fills
  bool full = false;
  bool updating = false;
  Hwnd dlg = nullptr;
};

ColorDlg* StateOf(Hwnd h) {
  return static_cast<ColorDlg*>(GetProp(h, kProp));
}

COLORREF SwatchColor(const ColorDlg& s, int index) {
  return index < 48 ? kBasic[index] : s.custom[index - 48];
}

int SwatchId(int index) {
  return index < 48 ? IDC_COLOR_BASIC0 + index : IDC_COLOR_CUSTOM0 + index - 48;
}

void ShowValues(ColorDlg& s) {
  s.updating = true;
  SetDlgItemInt(s.dlg, COLOR_RED, GetRValue(s.current), FALSE);
  SetDlgItemInt(s.dlg, COLOR_GREEN, GetGValue(s.current), FALSE);
  SetDlgItemInt(s.dlg, COLOR_BLUE, GetBValue(s.current), FALSE);
  s.updating = false;
  InvalidateRect(GetDlgItem(s.dlg, COLOR_CURRENT), nullptr, TRUE);
}

void Select(ColorDlg& s, int index) {
  const int old = s.selected;
  s.selected = index;
  if (old >= 0) InvalidateRect(GetDlgItem(s.dlg, SwatchId(old)), nullptr, TRUE);
  if (index >= 0) {
    InvalidateRect(GetDlgItem(s.dlg, SwatchId(index)), nullptr, TRUE);
    s.current = SwatchColor(s, index);
    if (index >= 48) s.slot = index - 48;
  }
  ShowValues(s);
}

void SetFull(ColorDlg& s, bool full) {
  s.full = full;
  for (int id : {COLOR_CURRENT, COLOR_RED, COLOR_GREEN, COLOR_BLUE, COLOR_ADD, COLOR_RED + 100,
                 COLOR_GREEN + 100, COLOR_BLUE + 100})
    ShowWindow(GetDlgItem(s.dlg, id), full ? SW_SHOW : SW_HIDE);
  EnableWindow(GetDlgItem(s.dlg, COLOR_MIX), !full && !(s.cc->Flags & CC_PREVENTFULLOPEN));
  Rect wr, cr;
  GetWindowRect(s.dlg, &wr);
  GetClientRect(s.dlg, &cr);
  const int client = DluX(full ? 300 : 150);
  SetWindowPos(s.dlg, nullptr, 0, 0, wr.Width() - cr.Width() + client, wr.Height(),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ReadValues(ColorDlg& s) {
  if (s.updating) return;
  auto value = [&](int id) {
    BOOL ok = FALSE;
    const UINT v = GetDlgItemInt(s.dlg, id, &ok, FALSE);
    return static_cast<BYTE>(ok ? std::min<UINT>(v, 255) : 0);
  };
  s.current = RGB(value(COLOR_RED), value(COLOR_GREEN), value(COLOR_BLUE));
  if (s.selected >= 0 && SwatchColor(s, s.selected) != s.current) {
    const int old = s.selected;
    s.selected = -1;
    InvalidateRect(GetDlgItem(s.dlg, SwatchId(old)), nullptr, TRUE);
  }
  InvalidateRect(GetDlgItem(s.dlg, COLOR_CURRENT), nullptr, TRUE);
}

void DrawSwatch(HDC dc, Rect r, COLORREF color, bool chosen, bool focus) {
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  if (chosen) {
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    FrameRect(dc, &r, black);
  }
  r.Inflate(-2, -2);
  Rect edge = r;
  DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  HBRUSH b = CreateSolidBrush(color);
  FillRect(dc, &edge, b);
  DeleteObject(b);
  if (focus) {
    Rect f = r;
    f.Inflate(1, 1);
    DrawFocusRect(dc, &f);
  }
}

INT_PTR ColorDlgProc(Hwnd h, UINT m, WPARAM w, LPARAM l) {
  ColorDlg* s = m == WM_INITDIALOG ? reinterpret_cast<ColorDlg*>(l) : StateOf(h);
  if (!s) return FALSE;
  const bool hook = (s->cc->Flags & CC_ENABLEHOOK) && s->cc->lpfnHook;
  if (hook && m != WM_INITDIALOG) {
    if (const UINT_PTR r = s->cc->lpfnHook(h, m, w, l)) return static_cast<INT_PTR>(r);
  }
  switch (m) {
    case WM_INITDIALOG: {
      SetProp(h, kProp, s);
      s->dlg = h;
      int found = -1;
      for (int i = 0; i < 64 && found < 0; ++i)
        if (SwatchColor(*s, i) == s->current) found = i;
      if (found >= 0) Select(*s, found);
      else ShowValues(*s);
      SetFull(*s, (s->cc->Flags & CC_FULLOPEN) && !(s->cc->Flags & CC_PREVENTFULLOPEN));
      if (hook) s->cc->lpfnHook(h, m, w, reinterpret_cast<LPARAM>(s->cc));
      return TRUE;
    }
    case WM_DRAWITEM: {
      const auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(l);
      const int id = static_cast<int>(di->CtlID);
      if (id == COLOR_CURRENT) {
        Rect r = di->rcItem;
        DrawEdge(di->hDC, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
        HBRUSH b = CreateSolidBrush(s->current);
        FillRect(di->hDC, &r, b);
        DeleteObject(b);
        SetWindowLongPtr(h, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      int index = -1;
      if (id >= IDC_COLOR_BASIC0 && id < IDC_COLOR_BASIC0 + 48) index = id - IDC_COLOR_BASIC0;
      if (id >= IDC_COLOR_CUSTOM0 && id < IDC_COLOR_CUSTOM0 + 16) index = 48 + id - IDC_COLOR_CUSTOM0;
      if (index < 0) return FALSE;
      DrawSwatch(di->hDC, di->rcItem, SwatchColor(*s, index), index == s->selected,
                 (di->itemState & ODS_FOCUS) != 0);
      SetWindowLongPtr(h, DWLP_MSGRESULT, TRUE);
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(w);
      const UINT code = HIWORD(w);
      if (id == IDOK) {
        s->cc->rgbResult = s->current;
        EndDialog(h, IDOK);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(h, IDCANCEL);
        return TRUE;
      }
      if (id >= IDC_COLOR_BASIC0 && id < IDC_COLOR_BASIC0 + 48 && code == BN_CLICKED) {
        Select(*s, id - IDC_COLOR_BASIC0);
        return TRUE;
      }
      if (id >= IDC_COLOR_CUSTOM0 && id < IDC_COLOR_CUSTOM0 + 16 && code == BN_CLICKED) {
        Select(*s, 48 + id - IDC_COLOR_CUSTOM0);
        return TRUE;
      }
      if (id == COLOR_MIX && code == BN_CLICKED) {
        SetFull(*s, true);
        SetFocus(GetDlgItem(h, COLOR_RED));
        return TRUE;
      }
      if (id == COLOR_ADD && code == BN_CLICKED) {
        s->custom[s->slot] = s->current;
        if (s->cc->lpCustColors) s->cc->lpCustColors[s->slot] = s->current;
        InvalidateRect(GetDlgItem(h, IDC_COLOR_CUSTOM0 + s->slot), nullptr, TRUE);
        s->slot = (s->slot + 1) % 16;
        return TRUE;
      }
      if ((id == COLOR_RED || id == COLOR_GREEN || id == COLOR_BLUE) && code == EN_CHANGE) {
        ReadValues(*s);
        return TRUE;
      }
      return FALSE;
    }
    case WM_NCDESTROY:
      RemoveProp(h, kProp);
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

BOOL ChooseColor(CHOOSECOLOR* cc) {
  SetExtendedError(0);
  if (!cc || cc->lStructSize != sizeof(CHOOSECOLOR)) {
    SetExtendedError(CDERR_STRUCTSIZE);
    return FALSE;
  }
  if ((cc->Flags & CC_ENABLEHOOK) && !cc->lpfnHook) {
    SetExtendedError(CDERR_NOHOOK);
    return FALSE;
  }
  ColorDlg s;
  s.cc = cc;
  s.current = (cc->Flags & CC_RGBINIT) ? (cc->rgbResult & 0xFFFFFF) : RGB(0, 0, 0);
  for (int i = 0; i < 16; ++i) s.custom[i] = cc->lpCustColors ? cc->lpCustColors[i] : RGB(255, 255, 255);

  DlgBuilder b(L"Color", 300, 184, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_3DLOOK);
  b.Label(L"&Basic colors:", 4, 4, 140, 9);
  for (int i = 0; i < 48; ++i)
    b.Button(L"", static_cast<UINT>(IDC_COLOR_BASIC0 + i), 4 + (i % 8) * 17, 14 + (i / 8) * 14, 17, 14,
             BS_OWNERDRAW | (i == 0 ? WS_TABSTOP | WS_GROUP : 0));
  b.Label(L"&Custom colors:", 4, 104, 140, 9);
  for (int i = 0; i < 16; ++i)
    b.Button(L"", static_cast<UINT>(IDC_COLOR_CUSTOM0 + i), 4 + (i % 8) * 17, 114 + (i / 8) * 14, 17, 14,
             BS_OWNERDRAW | (i == 0 ? WS_TABSTOP | WS_GROUP : 0));
  b.Button(L"&Define Custom Colors >>", COLOR_MIX, 4, 146, 138, 14, BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP);
  b.Button(L"OK", IDOK, 4, 166, 44, 14, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP);
  b.Button(L"Cancel", IDCANCEL, 52, 166, 44, 14);
  b.Add(WC_STATIC, L"", COLOR_CURRENT, SS_OWNERDRAW, 152, 14, 64, 40);
  b.Label(L"&Red:", 152, 66, 30, 9, COLOR_RED + 100);
  b.Add(WC_EDIT, L"", COLOR_RED, ES_NUMBER | WS_BORDER | WS_TABSTOP | WS_GROUP, 186, 64, 30, 12);
  b.Label(L"&Green:", 152, 82, 30, 9, COLOR_GREEN + 100);
  b.Add(WC_EDIT, L"", COLOR_GREEN, ES_NUMBER | WS_BORDER | WS_TABSTOP, 186, 80, 30, 12);
  b.Label(L"Bl&ue:", 152, 98, 30, 9, COLOR_BLUE + 100);
  b.Add(WC_EDIT, L"", COLOR_BLUE, ES_NUMBER | WS_BORDER | WS_TABSTOP, 186, 96, 30, 12);
  b.Button(L"&Add to Custom Colors", COLOR_ADD, 152, 146, 138, 14);
  const INT_PTR r = DialogBoxIndirectParam(nullptr, b.Data(), cc->hwndOwner, &ColorDlgProc,
                                           reinterpret_cast<LPARAM>(&s));
  if (r == -1) SetExtendedError(CDERR_DIALOGFAILURE);
  return r == IDOK ? TRUE : FALSE;
}

// --- ColorDialog ---------------------------------------------------------------------------

COLORREF ColorDialog::c_CustColors[16] = {
    RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255),
    RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255),
    RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255),
    RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255)};

const RuntimeClass ColorDialog::kRuntimeClass("ColorDialog", static_cast<int>(sizeof(ColorDialog)),
                                              nullptr, &CommonDialog::kRuntimeClass);

ColorDialog::ColorDialog(COLORREF clrInit, DWORD dwFlags, Window* pParentWnd)
    : CommonDialog(pParentWnd) {
  m_cc.Flags = dwFlags | CC_ENABLEHOOK;
  if (clrInit != 0) m_cc.Flags |= CC_RGBINIT;
  m_cc.rgbResult = clrInit;
  m_cc.lpCustColors = c_CustColors;
  m_cc.lpfnHook = &CommDlgProc;
}

INT_PTR ColorDialog::DoModal() {
  m_cc.hwndOwner = PreModal();
  if (!m_cc.lpfnHook) m_cc.lpfnHook = &CommDlgProc;
  m_cc.Flags |= CC_ENABLEHOOK;
  commdlg_detail::SetPendingWrapper(this);
  const BOOL ok = ChooseColor(&m_cc);
  PostModal();
  return ok ? IDOK : IDCANCEL;
}

void ColorDialog::SetCurrentColor(COLORREF clr) {
  m_cc.rgbResult = clr;
  m_cc.Flags |= CC_RGBINIT;
  if (m_hWnd && IsWindow(m_hWnd)) {
    if (ColorDlg* s = StateOf(m_hWnd)) {
      s->current = clr & 0xFFFFFF;
      ShowValues(*s);
    }
  }
}

}  // namespace plat::ui
