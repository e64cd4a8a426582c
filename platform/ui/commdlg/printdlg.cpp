/*
 * Runs a modal print or print-setup dialog over a caller's PRINTDLG record and writes the choices
 * back into it. PrintDlg checks the record and the printer list, builds a dialog template in
 * memory and starts it with a PrintState that lives on its own stack. PrintProc reaches that state
 * through a window property, fills the controls from the record at WM_INITDIALOG and, on OK, has
 * Accept check the input and store it. The state's ok flag then tells PrintDlg that the record was
 * accepted, after which MakeDc can add a printer DC.
 */
#include "platform/ui/commdlg/printdlg.h"

#include <algorithm>

#include "platform/ui/commdlg/commdlg.h"
#include "platform/ui/commdlg/dlgbuild.h"
#include "platform/ui/prompt.h"

namespace plat::ui {

using namespace win;
using namespace commdlg_detail;

namespace {

const wchar_t* const kProp = L"Zor.PrintDlg";

struct Paper {
  short id;
  const wchar_t* name;
};
// Positions in the paper combo box are indexes into this table: the list is filled in this order
// and Accept maps the selection back by position, so position 1 stores DMPAPER_A4. Entry 0 is also
// what gets selected when the record's paper matches no entry.
constexpr Paper kPapers[] = {{0, L"Printer default"},
                             {DMPAPER_A4, L"A4"},
                             {DMPAPER_A3, L"A3"},
                             {DMPAPER_LETTER, L"Letter"},
                             {DMPAPER_LEGAL, L"Legal"}};

struct PrintState {
  PRINTDLG* pd = nullptr;
  std::vector<PrinterInfo> printers;
  bool setup = false;
  bool ok = false;
};

PrintState* StateOf(Hwnd h) {
  return static_cast<PrintState*>(GetProp(h, kProp));
}

void EnableRange(Hwnd h) {
  const bool pages = IsDlgButtonChecked(h, IDC_PRINT_PAGES) == BST_CHECKED;
  EnableWindow(GetDlgItem(h, IDC_PRINT_FROM), pages);
  EnableWindow(GetDlgItem(h, IDC_PRINT_TO), pages);
}

// Reads the controls into locals first and touches the record only after every check has passed,
// so a false return leaves the record as it was and the dialog open. In setup mode the range and
// copies controls do not exist, so those fields are neither read nor written.
bool Accept(Hwnd h, PrintState& s) {
  PRINTDLG* pd = s.pd;
  const LRESULT sel = SendDlgItemMessage(h, IDC_PRINT_PRINTER, CB_GETCURSEL, 0, 0);
  if (sel < 0 || sel >= static_cast<LRESULT>(s.printers.size())) return false;
  WORD from = pd->nFromPage, to = pd->nToPage, copies = pd->nCopies;
  DWORD range = PD_ALLPAGES;
  if (!s.setup) {
    if (IsDlgButtonChecked(h, IDC_PRINT_PAGES) == BST_CHECKED) {
      range = PD_PAGENUMS;
      BOOL okFrom = FALSE, okTo = FALSE;
      const UINT f = GetDlgItemInt(h, IDC_PRINT_FROM, &okFrom, FALSE);
      const UINT t = GetDlgItemInt(h, IDC_PRINT_TO, &okTo, FALSE);
      const UINT lo = pd->nMinPage, hi = pd->nMaxPage;
      // A maximum page of 0 switches the bounds check off, but both numbers must still parse and
      // be in order. With pages 5 to 10 allowed, 6 to 12 fails on t > hi and 8 to 6 fails on f >
      // t.
      const bool bad = !okFrom || !okTo || f > t || (hi && (f < lo || t > hi));
      if (bad) {
        MessageBox(h, L"This value is not within the page range.\nEnter a number between " +
                          std::to_wstring(lo) + L" and " + std::to_wstring(hi) + L".",
                   L"Print", MB_OK | MB_ICONWARNING);
        // The focus goes to the first field unless that one parsed and reaches the minimum. With a
        // minimum of 5, a "from" of 3 gets the focus itself, while 6 to 12 sends it to the "to"
        // field.
        SetFocus(GetDlgItem(h, okFrom && f >= lo ? IDC_PRINT_TO : IDC_PRINT_FROM));
        return false;
      }
      from = static_cast<WORD>(f);
      to = static_cast<WORD>(t);
    } else if (IsDlgButtonChecked(h, IDC_PRINT_SELECTION) == BST_CHECKED) {
      range = PD_SELECTION;
    }
    BOOL okCopies = FALSE;
    const UINT c = GetDlgItemInt(h, IDC_PRINT_COPIES, &okCopies, FALSE);
    if (!okCopies || c < 1 || c > 9999) {
      MessageBox(h, L"The number of copies must be between 1 and 9999.", L"Print", MB_OK | MB_ICONWARNING);
      SetFocus(GetDlgItem(h, IDC_PRINT_COPIES));
      return false;
    }
    copies = static_cast<WORD>(c);
  }
  pd->printerName = s.printers[static_cast<std::size_t>(sel)].name;
  if (!s.setup) {
    // The old bits are cleared first because OR can only add: a record that came in with
    // PD_SELECTION would otherwise carry it alongside a newly chosen PD_PAGENUMS.
    pd->Flags &= ~(PD_PAGENUMS | PD_SELECTION | PD_COLLATE);
    pd->Flags |= range;
    if (IsDlgButtonChecked(h, IDC_PRINT_COLLATE) == BST_CHECKED) pd->Flags |= PD_COLLATE;
    pd->nFromPage = from;
    pd->nToPage = to;
    pd->nCopies = copies;
  }
  pd->orientation = IsDlgButtonChecked(h, IDC_PRINT_LANDSCAPE) == BST_CHECKED ? DMORIENT_LANDSCAPE
                                                                               : DMORIENT_PORTRAIT;
  const LRESULT paper = SendDlgItemMessage(h, IDC_PRINT_PAPER, CB_GETCURSEL, 0, 0);
  if (paper >= 0 && paper < static_cast<LRESULT>(std::size(kPapers)))
    pd->paper = kPapers[static_cast<std::size_t>(paper)].id;
  return true;
}

INT_PTR PrintProc(Hwnd h, UINT m, WPARAM w, LPARAM l) {
  // The state arrives as the lParam of WM_INITDIALOG and comes from the window property
  // afterwards. Messages sent before WM_INITDIALOG find no property and get the default handling.
  PrintState* s = m == WM_INITDIALOG ? reinterpret_cast<PrintState*>(l) : StateOf(h);
  if (!s) return FALSE;
  PRINTDLG* pd = s->pd;
  switch (m) {
    case WM_INITDIALOG: {
      SetProp(h, kProp, s);
      int chosen = 0;
      for (std::size_t i = 0; i < s->printers.size(); ++i) {
        SendDlgItemMessage(h, IDC_PRINT_PRINTER, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s->printers[i].name.c_str()));
        if (s->printers[i].name == pd->printerName) chosen = static_cast<int>(i);
      }
      SendDlgItemMessage(h, IDC_PRINT_PRINTER, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
      for (const auto& p : kPapers) SendDlgItemMessage(h, IDC_PRINT_PAPER, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p.name));
      int paper = 0;
      for (std::size_t i = 0; i < std::size(kPapers); ++i)
        if (kPapers[i].id == pd->paper) paper = static_cast<int>(i);
      SendDlgItemMessage(h, IDC_PRINT_PAPER, CB_SETCURSEL, static_cast<WPARAM>(paper), 0);
      // CheckRadioButton clears every id between its two bounds, so the ids of a radio group have
      // to stay consecutive and in this order.
      CheckRadioButton(h, IDC_PRINT_PORTRAIT, IDC_PRINT_LANDSCAPE,
                       pd->orientation == DMORIENT_LANDSCAPE ? IDC_PRINT_LANDSCAPE : IDC_PRINT_PORTRAIT);
      if (!s->setup) {
        const int range = (pd->Flags & PD_PAGENUMS) ? IDC_PRINT_PAGES
                          : (pd->Flags & PD_SELECTION) ? IDC_PRINT_SELECTION : IDC_PRINT_ALL;
        CheckRadioButton(h, IDC_PRINT_ALL, IDC_PRINT_PAGES, range);
        EnableWindow(GetDlgItem(h, IDC_PRINT_PAGES), !(pd->Flags & PD_NOPAGENUMS));
        EnableWindow(GetDlgItem(h, IDC_PRINT_SELECTION), !(pd->Flags & PD_NOSELECTION));
        SetDlgItemInt(h, IDC_PRINT_FROM, pd->nFromPage, FALSE);
        SetDlgItemInt(h, IDC_PRINT_TO, pd->nToPage, FALSE);
        SetDlgItemInt(h, IDC_PRINT_COPIES, pd->nCopies ? pd->nCopies : 1, FALSE);
        CheckDlgButton(h, IDC_PRINT_COLLATE, (pd->Flags & PD_COLLATE) ? BST_CHECKED : BST_UNCHECKED);
        EnableRange(h);
      }
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(w);
      if (id == IDOK) {
        if (Accept(h, *s)) {
          s->ok = true;
          EndDialog(h, IDOK);
        }
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(h, IDCANCEL);
        return TRUE;
      }
      if ((id == IDC_PRINT_ALL || id == IDC_PRINT_SELECTION || id == IDC_PRINT_PAGES) && HIWORD(w) == BN_CLICKED) {
        EnableRange(h);
        return TRUE;
      }
      // Setting the fields from code can raise EN_CHANGE too, so the focus test limits this to the
      // field the user is typing in.
      if ((id == IDC_PRINT_FROM || id == IDC_PRINT_TO) && HIWORD(w) == EN_CHANGE &&
          GetFocus() == GetDlgItem(h, id) && IsWindowEnabled(GetDlgItem(h, IDC_PRINT_PAGES))) {
        CheckRadioButton(h, IDC_PRINT_ALL, IDC_PRINT_PAGES, IDC_PRINT_PAGES);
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

// Without PD_RETURNDC there is nothing to do, which counts as success and leaves hDC alone. The
// printer is looked up again by name because the record holds no PrinterInfo.
bool MakeDc(PRINTDLG* pd) {
  if (!(pd->Flags & PD_RETURNDC)) return true;
  PrinterInfo printer;
  if (!FindPrinter(pd->printerName, &printer)) return false;
  pd->hDC = CreatePrinterDC(printer, pd->orientation);
  return pd->hDC != nullptr;
}

}  // namespace

BOOL PrintDlg(PRINTDLG* pd) {
  // Cleared up front because the cancel path returns FALSE without setting a code; zero is how a
  // caller tells cancel from failure.
  SetExtendedError(0);
  if (!pd || pd->lStructSize != sizeof(PRINTDLG)) {
    SetExtendedError(CDERR_STRUCTSIZE);
    return FALSE;
  }
  PrintState s;
  s.pd = pd;
  s.printers = GetPrinters();
  s.setup = (pd->Flags & PD_PRINTSETUP) != 0;
  if (s.printers.empty()) {
    SetExtendedError(PDERR_NODEFAULTPRN);
    return FALSE;
  }
  if (!pd->printerName.empty() && !FindPrinter(pd->printerName, nullptr)) {
    SetExtendedError(PDERR_PRINTERNOTFOUND);
    return FALSE;
  }
  if (pd->Flags & PD_RETURNDEFAULT) {
    pd->printerName = s.printers.front().name;
    if (!MakeDc(pd)) {
      SetExtendedError(CDERR_DIALOGFAILURE);
      return FALSE;
    }
    return TRUE;
  }
  // The heights follow from the running y below. Setup puts the buttons at 38 + 48 = 86, ending at
  // 100; the full dialog adds 62 for the range and copies row, so they end at 162. Both leave 4
  // units at the bottom.
  const int h = s.setup ? 104 : 166;
  DlgBuilder b(s.setup ? L"Print Setup" : L"Print", 240, h,
               WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_3DLOOK);
  b.Button(L"Printer", 0xFFFF, 4, 4, 232, 30, BS_GROUPBOX);
  b.Label(L"&Name:", 10, 18, 30, 9);
  // The combo boxes go without CBS_SORT because Accept uses their selection as an index into the
  // printer vector and the paper table.
  b.Add(WC_COMBOBOX, L"", IDC_PRINT_PRINTER, CBS_DROPDOWNLIST | WS_TABSTOP, 44, 16, 186, 80);
  int y = 38;
  if (!s.setup) {
    b.Button(L"Print range", 0xFFFF, 4, y, 120, 58, BS_GROUPBOX);
    // WS_GROUP opens the radio group here, and the next control carrying it, the "from" field,
    // closes it. Without that pair the automatic unchecking would reach other radio buttons.
    b.Button(L"&All", IDC_PRINT_ALL, 10, y + 12, 100, 10, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP);
    b.Button(L"&Selection", IDC_PRINT_SELECTION, 10, y + 24, 100, 10, BS_AUTORADIOBUTTON);
    b.Button(L"&Pages", IDC_PRINT_PAGES, 10, y + 36, 34, 10, BS_AUTORADIOBUTTON);
    b.Label(L"&from:", 46, y + 37, 18, 9);
    b.Add(WC_EDIT, L"", IDC_PRINT_FROM, ES_NUMBER | WS_BORDER | WS_TABSTOP | WS_GROUP, 66, y + 35, 22, 12);
    b.Label(L"&to:", 90, y + 37, 10, 9);
    b.Add(WC_EDIT, L"", IDC_PRINT_TO, ES_NUMBER | WS_BORDER | WS_TABSTOP, 100, y + 35, 22, 12);
    b.Button(L"Copies", 0xFFFF, 128, y, 108, 58, BS_GROUPBOX);
    b.Label(L"Number of &copies:", 134, y + 14, 64, 9);
    b.Add(WC_EDIT, L"", IDC_PRINT_COPIES, ES_NUMBER | WS_BORDER | WS_TABSTOP | WS_GROUP, 200, y + 12, 30, 12);
    b.Button(L"C&ollate", IDC_PRINT_COLLATE, 134, y + 34, 90, 10, BS_AUTOCHECKBOX | WS_TABSTOP);
    y += 62;
  }
  b.Button(L"Orientation", 0xFFFF, 4, y, 80, 40, BS_GROUPBOX);
  b.Button(L"Po&rtrait", IDC_PRINT_PORTRAIT, 10, y + 12, 70, 10, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP);
  b.Button(L"&Landscape", IDC_PRINT_LANDSCAPE, 10, y + 26, 70, 10, BS_AUTORADIOBUTTON);
  b.Button(L"Paper", 0xFFFF, 88, y, 148, 40, BS_GROUPBOX);
  b.Label(L"Si&ze:", 94, y + 16, 24, 9);
  b.Add(WC_COMBOBOX, L"", IDC_PRINT_PAPER, CBS_DROPDOWNLIST | WS_TABSTOP | WS_GROUP, 120, y + 14, 110, 80);
  y += 48;
  b.Button(L"OK", IDOK, 132, y, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP);
  b.Button(L"Cancel", IDCANCEL, 186, y, 50, 14);
  const INT_PTR r = DialogBoxIndirectParam(nullptr, b.Data(), pd->hwndOwner, &PrintProc,
                                           reinterpret_cast<LPARAM>(&s));
  if (r == -1) {
    SetExtendedError(CDERR_DIALOGFAILURE);
    return FALSE;
  }
  if (!s.ok) return FALSE;
  // Accept has already written the user's choices into the record by now, so they stay there even
  // if making the DC fails.
  if (!MakeDc(pd)) {
    SetExtendedError(CDERR_DIALOGFAILURE);
    return FALSE;
  }
  return TRUE;
}

}  // namespace plat::ui
