// Property sheets: a dialog holding a tab control with one tab per page, the pages as child
// dialogs over the tab's display area, and OK, Cancel and Apply below.
#include "platform/ui/commdlg/propsheet.h"

#include <algorithm>
#include <memory>

#include "platform/ui/commdlg/dlgbuild.h"
#include "platform/ui/controls/controls.h"

namespace plat::ui {

namespace win {
// What an HPROPSHEETPAGE points to: a copy of the page record, though not of the strings it refers
// to. RunPropertySheet and PSM_ADDPAGE copy the record out and never take over the handle, so
// whoever created it still has to destroy it.
struct PropPageTag {
  PROPSHEETPAGE psp;
};
}  // namespace win

using namespace win;
using namespace commdlg_detail;

namespace {

const wchar_t* const kProp = L"Zor.PropSheet";
// Hands the PropertySheet being created to SheetProc, since the lParam of WM_INITDIALOG already
// carries the Sheet. It is set just around RunPropertySheet, and being per thread it keeps sheets
// created on different threads apart.
thread_local PropertySheet* g_pendingSheet = nullptr;

// One page of a running sheet. The title and the adjusted template are owned copies because the
// window is not created until the page is first activated; until then hwnd is null.
struct PageRec {
  PROPSHEETPAGE psp;
  std::wstring title;
  Hwnd hwnd = nullptr;
  bool changed = false;
  std::vector<std::uint8_t> tmpl;
};

// State of one sheet window. For a modal sheet RunPropertySheet owns it; for a modeless one the
// window does, and WM_NCDESTROY deletes it. A current of -1 means that no page is active.
struct Sheet {
  PROPSHEETHEADER hdr;
  std::wstring caption;
  // Held by pointer so that a page record keeps its address when the vector grows: the page's
  // dialog procedure and its callback are handed the address of psp.
  std::vector<std::unique_ptr<PageRec>> pages;
  int current = -1;
  Hwnd dlg = nullptr;
  Hwnd tab = nullptr;
  bool modeless = false;
  bool closed = false;
  INT_PTR result = 0;
  // Carries the current page's consent from TCN_SELCHANGING to the TCN_SELCHANGE that follows, so
  // that PSN_KILLACTIVE is not sent twice for one tab click.
  bool killSent = false;
};

Sheet* StateOf(Hwnd h) {
  return static_cast<Sheet*>(GetProp(h, kProp));
}

// The page's template with the child styles a page gets.
bool LoadPageTemplate(PageRec& p, DialogTemplate* out) {
  const void* data = nullptr;
  std::size_t size = 0;
  // An in-memory template comes without a length, so size stays 0 here; only a resource passes its
  // real size to Parse.
  if (p.psp.dwFlags & PSP_DLGINDIRECT) {
    data = p.psp.pResource;
  } else if (p.psp.pszTemplate) {
    HRSRC r = FindResource(p.psp.hInstance, p.psp.pszTemplate, RT_DIALOG);
    if (r) {
      size = SizeofResource(p.psp.hInstance, r);
      data = LockResource(LoadResource(p.psp.hInstance, r));
    }
  }
  return data && DialogTemplate::Parse(data, size, out);
}

// Returns null when the page has no template that parses. The tab title is the record's own if
// PSP_USETITLE is set and a title is given, otherwise the template's caption.
std::unique_ptr<PageRec> MakePage(const PROPSHEETPAGE& psp) {
  auto p = std::make_unique<PageRec>();
  p->psp = psp;
  DialogTemplate t;
  if (!LoadPageTemplate(*p, &t)) return nullptr;
  p->title = (psp.dwFlags & PSP_USETITLE) && psp.pszTitle ? std::wstring(psp.pszTitle) : t.title;
  // A page is an unframed child of the sheet, so the popup and frame styles go. WS_VISIBLE goes
  // too, which keeps the page hidden until Activate shows it, and DS_CONTROL lets Tab move between
  // the sheet's controls and the page's.
  t.style = (t.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | WS_THICKFRAME |
                         WS_DISABLED | DS_MODALFRAME | DS_CENTER | DS_ABSALIGN)) |
            WS_CHILD | DS_CONTROL;
  p->tmpl = SerializeTemplate(t);
  return p;
}

// Sends a notification and returns the page's answer. A bad index or a page whose window was never
// created answers 0, which the callers take as no objection, so pages the user has not visited
// cannot block OK or Cancel.
LRESULT NotifyPage(Sheet& s, int i, UINT code, LPARAM value = 0) {
  if (i < 0 || i >= static_cast<int>(s.pages.size())) return 0;
  Hwnd page = s.pages[static_cast<std::size_t>(i)]->hwnd;
  if (!IsWindow(page)) return 0;
  PSHNOTIFY n;
  n.hdr.hwndFrom = s.dlg;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  n.lParam = value;
  return SendMessage(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

// Pages are children of the sheet and not of the tab control, so the tab's screen rectangle is
// first mapped to sheet coordinates. TCM_ADJUSTRECT with FALSE then shrinks it to the area below
// the tabs.
Rect DisplayArea(Sheet& s) {
  Rect r;
  GetWindowRect(s.tab, &r);
  MapWindowPoints(nullptr, s.dlg, &r);
  SendMessage(s.tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
  return r;
}

// Creates the page window on first use and does nothing on later calls. A callback that answers 0
// to PSPCB_CREATE stops the creation, and the page then cannot be activated.
bool CreatePage(Sheet& s, PageRec& p) {
  if (IsWindow(p.hwnd)) return true;
  if ((p.psp.dwFlags & PSP_USECALLBACK) && p.psp.pfnCallback &&
      !p.psp.pfnCallback(nullptr, PSPCB_CREATE, &p.psp))
    return false;
  p.hwnd = CreateDialogIndirectParam(p.psp.hInstance, p.tmpl.data(), s.dlg, p.psp.pfnDlgProc,
                                     reinterpret_cast<LPARAM>(&p.psp));
  if (!p.hwnd) return false;
  const Rect r = DisplayArea(s);
  // Placed above its sibling, the tab control, which would otherwise cover it, but still hidden:
  // the page may yet refuse PSN_SETACTIVE.
  SetWindowPos(p.hwnd, HWND_TOP, r.left, r.top, r.Width(), r.Height(), SWP_NOACTIVATE | SWP_HIDEWINDOW);
  return true;
}

// Makes page i current: the current page may refuse to be left (PSN_KILLACTIVE) and the new
// page to be shown (PSN_SETACTIVE answering -1).
bool Activate(Sheet& s, int i, bool askCurrent) {
  if (i < 0 || i >= static_cast<int>(s.pages.size())) return false;
  if (i == s.current) return true;
  // Callers pass askCurrent as false when the current page has already agreed to be left or when
  // there is no page to ask.
  if (askCurrent && s.current >= 0 && NotifyPage(s, s.current, PSN_KILLACTIVE)) return false;
  PageRec& p = *s.pages[static_cast<std::size_t>(i)];
  if (!CreatePage(s, p)) return false;
  // The new page is asked before the old one is hidden. If page 2 refuses while page 0 is showing,
  // page 0 stays visible and current, and page 2 merely keeps its hidden window.
  if (NotifyPage(s, i, PSN_SETACTIVE) == -1) return false;
  if (s.current >= 0) ShowWindow(s.pages[static_cast<std::size_t>(s.current)]->hwnd, SW_HIDE);
  s.current = i;
  // TCM_SETCURSEL raises no TCN_SELCHANGE, so this does not come back into Activate.
  SendMessage(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(i), 0);
  ShowWindow(p.hwnd, SW_SHOW);
  if (Hwnd first = GetNextDlgTabItem(p.hwnd, nullptr, FALSE); first && IsWindowVisible(s.dlg)) SetFocus(first);
  return true;
}

// Looks at all pages instead of following the last message: when one page withdraws its change,
// the button stays enabled as long as another page is still marked.
void UpdateApply(Sheet& s) {
  const bool any = std::any_of(s.pages.begin(), s.pages.end(), [](const auto& p) { return p->changed; });
  EnableWindow(GetDlgItem(s.dlg, ID_APPLY_NOW), any);
}

// The current page must first accept PSN_KILLACTIVE, then the pages get PSN_APPLY in order until
// one refuses. If page 1 of three refuses, page 0 has already applied, page 2 is not asked and all
// change marks stay. The ok argument reaches the pages as lParam, telling OK from Apply.
bool Apply(Sheet& s, bool ok) {
  if (s.current >= 0 && NotifyPage(s, s.current, PSN_KILLACTIVE)) return false;
  for (int i = 0; i < static_cast<int>(s.pages.size()); ++i) {
    const LRESULT r = NotifyPage(s, i, PSN_APPLY, ok ? TRUE : FALSE);
    if (r == PSNRET_INVALID) {
      // Brings the refusing page to the front. The current page agreed to be left at the top of
      // this function, so it is not asked again.
      Activate(s, i, false);
      return false;
    }
    if (r == PSNRET_INVALID_NOCHANGEPAGE) return false;
  }
  for (auto& p : s.pages) p->changed = false;
  UpdateApply(s);
  return true;
}

// A modeless sheet is only marked as closed; its window stays until its owner destroys it, so the
// result can still be read with PSM_GETRESULT. With current at -1, PSM_GETCURRENTPAGEHWND answers
// 0, the sign for an owner's loop to stop, and the posted WM_NULL wakes a loop that is waiting for
// a message.
void Close(Sheet& s, INT_PTR result) {
  s.result = result;
  s.closed = true;
  if (s.modeless) {
    s.current = -1;
    PostMessage(s.dlg, WM_NULL, 0, 0);
  } else {
    EndDialog(s.dlg, result);
  }
}

void InsertTab(Sheet& s, int at, const std::wstring& title) {
  TCITEM it;
  it.mask = TCIF_TEXT;
  it.pszText = const_cast<wchar_t*>(title.c_str());
  SendMessage(s.tab, TCM_INSERTITEM, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&it));
}

// The window is destroyed before the record is released, because it was given a pointer into that
// record. Removing a page before the current one shifts the index only: with page 3 current,
// removing page 1 makes the same page number 2.
void RemovePageAt(Sheet& s, int i) {
  if (i < 0 || i >= static_cast<int>(s.pages.size())) return;
  PageRec& p = *s.pages[static_cast<std::size_t>(i)];
  const bool wasCurrent = i == s.current;
  if (IsWindow(p.hwnd)) DestroyWindow(p.hwnd);
  if ((p.psp.dwFlags & PSP_USECALLBACK) && p.psp.pfnCallback) p.psp.pfnCallback(nullptr, PSPCB_RELEASE, &p.psp);
  s.pages.erase(s.pages.begin() + i);
  SendMessage(s.tab, TCM_DELETEITEM, static_cast<WPARAM>(i), 0);
  if (wasCurrent) {
    // Reset before activating a neighbour. When page 1 of three is removed while current, the next
    // page also becomes index 1, and Activate would otherwise take it for the current page and
    // never show it.
    s.current = -1;
    if (!s.pages.empty()) Activate(s, std::min<int>(i, static_cast<int>(s.pages.size()) - 1), false);
  } else if (i < s.current) {
    --s.current;
    SendMessage(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(s.current), 0);
  }
  UpdateApply(s);
}

int IndexOfHwnd(const Sheet& s, Hwnd h) {
  for (std::size_t i = 0; i < s.pages.size(); ++i)
    if (s.pages[i]->hwnd == h) return static_cast<int>(i);
  return -1;
}

// The return value of a dialog procedure only says whether a message was handled. The answer that
// SendMessage delivers has to go through DWLP_MSGRESULT.
INT_PTR Result(Hwnd h, LRESULT value) {
  SetWindowLongPtr(h, DWLP_MSGRESULT, value);
  return TRUE;
}

INT_PTR SheetProc(Hwnd h, UINT m, WPARAM w, LPARAM l) {
  Sheet* s = m == WM_INITDIALOG ? reinterpret_cast<Sheet*>(l) : StateOf(h);
  if (!s) return FALSE;
  switch (m) {
    case WM_INITDIALOG: {
      SetProp(h, kProp, s);
      s->dlg = h;
      s->tab = GetDlgItem(h, IDC_SHEET_TAB);
      // The tabs go in before any page is activated, because selecting a tab and measuring the
      // display area both depend on them.
      for (std::size_t i = 0; i < s->pages.size(); ++i) InsertTab(*s, static_cast<int>(i), s->pages[i]->title);
      EnableWindow(GetDlgItem(h, ID_APPLY_NOW), FALSE);
      int start = static_cast<int>(s->hdr.nStartPage);
      // A start page given by title replaces the index. A title that matches nothing gives page 0,
      // as does an index past the end.
      if ((s->hdr.dwFlags & PSH_USEPSTARTPAGE) && s->hdr.pStartPage) {
        start = 0;
        for (std::size_t i = 0; i < s->pages.size(); ++i)
          if (s->pages[i]->title == s->hdr.pStartPage) start = static_cast<int>(i);
      }
      if (start >= static_cast<int>(s->pages.size())) start = 0;
      // If the wanted page cannot be created or refuses, the first page gets a try, so the sheet
      // does not open empty on account of one page.
      if (!Activate(*s, start, false) && start != 0) Activate(*s, 0, false);
      // Attaches the C++ object that started this sheet. The pointer is cleared before
      // OnInitDialog runs, so that a sheet opened from there does not pick up this object.
      if (PropertySheet* w = g_pendingSheet) {
        g_pendingSheet = nullptr;
        if (!w->m_hWnd && w->SubclassWindow(h)) w->OnInitDialog();
      }
      if ((s->hdr.dwFlags & PSH_USECALLBACK) && s->hdr.pfnCallback) s->hdr.pfnCallback(h, PSCB_INITIALIZED, 0);
      return FALSE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(w);
      if (HIWORD(w) != BN_CLICKED) return FALSE;
      if (id == IDOK) {
        if (Apply(*s, true)) Close(*s, 1);
        return TRUE;
      }
      if (id == IDCANCEL) {
        // The current page alone can veto the cancel. After that every created page gets
        // PSN_RESET, which cannot be refused.
        if (s->current >= 0 && NotifyPage(*s, s->current, PSN_QUERYCANCEL)) return TRUE;
        for (int i = 0; i < static_cast<int>(s->pages.size()); ++i) NotifyPage(*s, i, PSN_RESET);
        Close(*s, 0);
        return TRUE;
      }
      if (id == ID_APPLY_NOW) {
        Apply(*s, false);
        return TRUE;
      }
      if (id == IDHELP) {
        NotifyPage(*s, s->current, PSN_HELP);
        return TRUE;
      }
      return FALSE;
    }
    case WM_NOTIFY: {
      const auto* n = reinterpret_cast<const NMHDR*>(l);
      if (n->hwndFrom != s->tab) return FALSE;
      // The tab control asks here before it moves its selection, and TRUE keeps it where it is.
      if (n->code == TCN_SELCHANGING) {
        const bool refuse = s->current >= 0 && NotifyPage(*s, s->current, PSN_KILLACTIVE) != 0;
        s->killSent = !refuse;
        return Result(h, refuse ? TRUE : FALSE);
      }
      if (n->code == TCN_SELCHANGE) {
        const int want = static_cast<int>(SendMessage(s->tab, TCM_GETCURSEL, 0, 0));
        const bool asked = s->killSent;
        s->killSent = false;
        // By now the tab control has already moved, so if the new page fails or refuses, its
        // selection is set back to the page still showing.
        if (!Activate(*s, want, !asked)) SendMessage(s->tab, TCM_SETCURSEL, static_cast<WPARAM>(s->current), 0);
        return TRUE;
      }
      return FALSE;
    }
    case PSM_CHANGED:
    case PSM_UNCHANGED: {
      const int i = IndexOfHwnd(*s, reinterpret_cast<Hwnd>(w));
      if (i >= 0) s->pages[static_cast<std::size_t>(i)]->changed = m == PSM_CHANGED;
      UpdateApply(*s);
      return Result(h, TRUE);
    }
    case PSM_SETCURSEL: {
      int i = static_cast<int>(w);
      // A page handle takes precedence over the index. Records are copies with no link back to the
      // handle, so the page is recognised by its lParam and dialog procedure together.
      if (l) {
        const auto* page = reinterpret_cast<const PropPageTag*>(l);
        for (std::size_t k = 0; k < s->pages.size(); ++k)
          if (s->pages[k]->psp.lParam == page->psp.lParam && s->pages[k]->psp.pfnDlgProc == page->psp.pfnDlgProc)
            i = static_cast<int>(k);
      }
      return Result(h, Activate(*s, i, true) ? TRUE : FALSE);
    }
    case PSM_ADDPAGE: {
      const auto* page = reinterpret_cast<const PropPageTag*>(l);
      auto rec = page ? MakePage(page->psp) : nullptr;
      if (!rec) return Result(h, FALSE);
      s->pages.push_back(std::move(rec));
      InsertTab(*s, static_cast<int>(s->pages.size()) - 1, s->pages.back()->title);
      // A page added while none is active makes the first page current; otherwise the new page
      // just gets its tab.
      if (s->current < 0) Activate(*s, 0, false);
      return Result(h, TRUE);
    }
    case PSM_REMOVEPAGE:
      RemovePageAt(*s, static_cast<int>(w));
      return Result(h, TRUE);
    case PSM_GETTABCONTROL:
      return Result(h, reinterpret_cast<LRESULT>(s->tab));
    case PSM_GETCURRENTPAGEHWND:
      return Result(h, s->closed || s->current < 0 ? 0 : reinterpret_cast<LRESULT>(s->pages[static_cast<std::size_t>(s->current)]->hwnd));
    case PSM_HWNDTOINDEX:
      return Result(h, IndexOfHwnd(*s, reinterpret_cast<Hwnd>(w)));
    case PSM_INDEXTOHWND: {
      const std::size_t i = static_cast<std::size_t>(w);
      return Result(h, i < s->pages.size() ? reinterpret_cast<LRESULT>(s->pages[i]->hwnd) : 0);
    }
    case PSM_APPLY:
      return Result(h, Apply(*s, false) ? TRUE : FALSE);
    // The click is posted, so it is handled after this call has returned. The answer tells whether
    // the button exists: a disabled one gets no click but still yields TRUE.
    case PSM_PRESSBUTTON: {
      const int id = w == PSBTN_OK ? IDOK : w == PSBTN_CANCEL ? IDCANCEL : w == PSBTN_APPLYNOW ? ID_APPLY_NOW : w == PSBTN_HELP ? IDHELP : 0;
      Hwnd b = id ? GetDlgItem(h, id) : nullptr;
      if (b && IsWindowEnabled(b)) PostMessage(h, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(b));
      return Result(h, b ? TRUE : FALSE);
    }
    case PSM_SETTITLE: {
      std::wstring t = l ? reinterpret_cast<const wchar_t*>(l) : L"";
      if (w & PSH_PROPTITLE) t = L"Properties for " + t;
      SetWindowText(h, t.c_str());
      return Result(h, TRUE);
    }
    // Only the label of Cancel changes. It keeps its id, so "Close" still runs the cancel path
    // with PSN_QUERYCANCEL and PSN_RESET.
    case PSM_CANCELTOCLOSE:
      EnableWindow(GetDlgItem(h, IDOK), FALSE);
      SetDlgItemText(h, IDCANCEL, L"Close");
      return Result(h, TRUE);
    // Asks the created pages in tab order and stops at the first one that answers with something
    // other than 0.
    case PSM_QUERYSIBLINGS:
      for (const auto& p : s->pages)
        if (IsWindow(p->hwnd))
          if (const LRESULT r = SendMessage(p->hwnd, PSM_QUERYSIBLINGS, w, l)) return Result(h, r);
      return Result(h, 0);
    case PSM_ISDIALOGMESSAGE:
      return Result(h, IsDialogMessage(h, reinterpret_cast<MSG*>(l)));
    case PSM_GETRESULT:
      // Answers -1 while the sheet is open, then 1 after OK or 0 after Cancel.
      return Result(h, s->closed ? s->result : -1);
    // Pages still in the sheet get their release callback here, whether or not their window was
    // ever created; RemovePageAt does this for pages taken out earlier. The delete comes last
    // because everything before it uses the state.
    case WM_NCDESTROY: {
      for (auto& p : s->pages)
        if ((p->psp.dwFlags & PSP_USECALLBACK) && p->psp.pfnCallback) p->psp.pfnCallback(nullptr, PSPCB_RELEASE, &p->psp);
      RemoveProp(h, kProp);
      if (s->modeless) delete s;
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

HPROPSHEETPAGE CreatePropertySheetPage(const PROPSHEETPAGE* page) {
  if (!page || page->dwSize != sizeof(PROPSHEETPAGE)) return nullptr;
  auto* h = new PropPageTag;
  h->psp = *page;
  return h;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
  if (!page) return FALSE;
  delete page;
  return TRUE;
}

// Returns -1 for a bad header or page. A modal sheet returns 1 for OK and 0 for Cancel, while a
// modeless one returns its window handle, or 0 if the window could not be created.
INT_PTR RunPropertySheet(const PROPSHEETHEADER* header) {
  if (!header || header->dwSize != sizeof(PROPSHEETHEADER)) return -1;
  auto owned = std::make_unique<Sheet>();
  Sheet& s = *owned;
  s.hdr = *header;
  s.modeless = (header->dwFlags & PSH_MODELESS) != 0;
  s.caption = header->pszCaption ? header->pszCaption : L"";
  if (header->dwFlags & PSH_PROPTITLE) s.caption = L"Properties for " + s.caption;
  // The sheet is sized for its largest page, with these as minimum. At 212 by 114 the tab control
  // is 220 by 134 and the sheet 234 by 169, including the margins and the button row.
  int maxCx = 212, maxCy = 114;
  for (UINT i = 0; i < header->nPages; ++i) {
    PROPSHEETPAGE psp;
    if (header->dwFlags & PSH_PROPSHEETPAGE) {
      if (!header->ppsp) return -1;
      psp = header->ppsp[i];
    } else {
      if (!header->phpage || !header->phpage[i]) return -1;
      psp = header->phpage[i]->psp;
    }
    auto rec = MakePage(psp);
    if (!rec) return -1;
    DialogTemplate t;
    LoadPageTemplate(*rec, &t);
    maxCx = std::max(maxCx, t.cx);
    maxCy = std::max(maxCy, t.cy);
    s.pages.push_back(std::move(rec));
  }
  const int tabW = maxCx + 8, tabH = maxCy + 20;
  const int width = tabW + 14, height = 7 + tabH + 7 + 14 + 7;
  DlgBuilder b(s.caption, width, height, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_3DLOOK | WS_CLIPCHILDREN);
  b.Add(WC_TABCONTROL, L"", IDC_SHEET_TAB, WS_TABSTOP | WS_CLIPSIBLINGS, 7, 7, tabW, tabH);
  const bool apply = !(header->dwFlags & PSH_NOAPPLYNOW);
  const bool help = (header->dwFlags & PSH_HASHELP) != 0;
  int x = width - 7;
  const int y = 7 + tabH + 7;
  // Hands out button positions from right to left, 50 units wide with gaps of 4. In a sheet 234
  // wide with Apply and no Help, Apply lands at 177, Cancel at 123 and OK at 69.
  auto place = [&] {
    x -= 50;
    const int at = x;
    x -= 4;
    return at;
  };
  if (help) b.Button(L"Help", IDHELP, place(), y, 50, 14);
  if (apply) b.Button(L"&Apply", ID_APPLY_NOW, place(), y, 50, 14);
  // Both positions are taken before either button is added, so OK can come before Cancel in the
  // tab order although positions run from the right.
  const int cancelX = place();
  const int okX = place();
  b.Button(L"OK", IDOK, okX, y, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP);
  b.Button(L"Cancel", IDCANCEL, cancelX, y, 50, 14);
  if (s.modeless) {
    Hwnd h = CreateDialogIndirectParam(header->hInstance, b.Data(), header->hwndParent, &SheetProc,
                                       reinterpret_cast<LPARAM>(&s));
    if (!h) return 0;
    owned.release();  // the window owns its state from now on
    ShowWindow(h, SW_SHOW);
    return reinterpret_cast<INT_PTR>(h);
  }
  const INT_PTR r = DialogBoxIndirectParam(header->hInstance, b.Data(), header->hwndParent, &SheetProc,
                                           reinterpret_cast<LPARAM>(&s));
  return r == -1 ? -1 : s.result;
}

// --- PropertyPage --------------------------------------------------------------------------

const RuntimeClass PropertyPage::kRuntimeClass("PropertyPage", static_cast<int>(sizeof(PropertyPage)),
                                               nullptr, &Dialog::kRuntimeClass);

PropertyPage::PropertyPage() = default;

PropertyPage::PropertyPage(UINT nIDTemplate, UINT nIDCaption) : Dialog(nIDTemplate, nullptr) {
  if (nIDCaption) m_strCaption = Resources::String(nIDCaption);
}

PropertyPage::PropertyPage(const wchar_t* templateName, UINT nIDCaption)
    : Dialog(templateName, nullptr) {
  if (nIDCaption) m_strCaption = Resources::String(nIDCaption);
}

// Rebuilds the record from the object's present state, clearing flags left by an earlier run. The
// title pointer refers to m_strCaption, so the caption must stay unchanged until the sheet has
// copied it.
void PropertyPage::PreparePage() {
  m_psp.dwFlags &= ~(PSP_DLGINDIRECT | PSP_USETITLE);
  m_psp.hInstance = m_hResource ? m_hResource : Resources::Current();
  if (m_lpDialogTemplate) {
    m_psp.dwFlags |= PSP_DLGINDIRECT;
    m_psp.pResource = m_lpDialogTemplate;
  } else {
    m_psp.pszTemplate = m_lpszTemplateName;
  }
  if (!m_strCaption.empty()) {
    m_psp.dwFlags |= PSP_USETITLE;
    m_psp.pszTitle = m_strCaption.c_str();
  }
  m_psp.pfnDlgProc = &PropertyPage::PageProc;
  m_psp.lParam = reinterpret_cast<LPARAM>(this);
}

// Ties the page object to its new window, using the object pointer that PreparePage stored in
// lParam. Only WM_INITDIALOG does any work here. An object that already has a window is left
// alone.
INT_PTR PropertyPage::PageProc(Hwnd hwnd, UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_INITDIALOG) return FALSE;
  const auto* psp = reinterpret_cast<const PROPSHEETPAGE*>(lParam);
  auto* page = psp ? reinterpret_cast<PropertyPage*>(psp->lParam) : nullptr;
  if (!page || page->m_hWnd || !page->SubclassWindow(hwnd)) return TRUE;
  page->m_bFirstSetActive = TRUE;
  return page->HandleInitDialog(0, 0);
}

// The first activation comes right after PageProc has run HandleInitDialog, so UpdateData is
// skipped that once and runs on later visits.
BOOL PropertyPage::OnSetActive() {
  if (m_bFirstSetActive) m_bFirstSetActive = FALSE;
  else UpdateData(FALSE);
  return TRUE;
}

// Returning FALSE keeps the user on the page. Since the sheet sends PSN_KILLACTIVE on leaving a
// page and again to the current page before PSN_APPLY, UpdateData(TRUE) has run on each visited
// page by the time OnApply is called, unless this is overridden.
BOOL PropertyPage::OnKillActive() {
  return UpdateData(TRUE);
}

BOOL PropertyPage::OnApply() {
  OnOK();
  return TRUE;
}

void PropertyPage::OnReset() {
  OnCancel();
}

BOOL PropertyPage::OnQueryCancel() {
  return TRUE;
}

// The parent is the sheet window, because CreatePage makes pages its direct children. Calls made
// before the page has a window are dropped.
void PropertyPage::SetModified(BOOL bChanged) {
  if (!m_hWnd) return;
  ::plat::ui::SendMessage(::plat::ui::GetParent(m_hWnd), bChanged ? PSM_CHANGED : PSM_UNCHANGED,
                          reinterpret_cast<WPARAM>(m_hWnd), 0);
}

LRESULT PropertyPage::QuerySiblings(WPARAM wParam, LPARAM lParam) {
  return m_hWnd ? ::plat::ui::SendMessage(::plat::ui::GetParent(m_hWnd), PSM_QUERYSIBLINGS, wParam, lParam) : 0;
}

void PropertyPage::CancelToClose() {
  if (m_hWnd) ::plat::ui::SendMessage(::plat::ui::GetParent(m_hWnd), PSM_CANCELTOCLOSE, 0, 0);
}

// Turns the BOOL answers of the virtual methods into notification results, where the sense is
// mostly reversed: OnKillActive returning FALSE becomes TRUE, a refusal. A failed OnApply answers
// PSNRET_INVALID_NOCHANGEPAGE, so the sheet stays open without switching pages. Other codes,
// PSN_HELP among them, go to Dialog.
BOOL PropertyPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  const auto* n = reinterpret_cast<const NMHDR*>(lParam);
  if (n && n->hwndFrom == ::plat::ui::GetParent(m_hWnd)) {
    switch (n->code) {
      case PSN_SETACTIVE: *pResult = OnSetActive() ? 0 : -1; return TRUE;
      case PSN_KILLACTIVE: *pResult = OnKillActive() ? FALSE : TRUE; return TRUE;
      case PSN_APPLY: *pResult = OnApply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE; return TRUE;
      case PSN_RESET: OnReset(); *pResult = 0; return TRUE;
      case PSN_QUERYCANCEL: *pResult = OnQueryCancel() ? FALSE : TRUE; return TRUE;
      default: break;
    }
  }
  return Dialog::OnNotify(wParam, lParam, pResult);
}

// Enter and Escape belong to the sheet; the page's own dialog manager moves within the page.
BOOL PropertyPage::PreTranslateMessage(MSG* pMsg) {
  if (pMsg->message == WM_KEYDOWN && (pMsg->wParam == VK_RETURN || pMsg->wParam == VK_ESCAPE)) return FALSE;
  return Dialog::PreTranslateMessage(pMsg);
}

// --- PropertySheet -------------------------------------------------------------------------

const RuntimeClass PropertySheet::kRuntimeClass("PropertySheet", static_cast<int>(sizeof(PropertySheet)),
                                                nullptr, &Window::kRuntimeClass);

PropertySheet::PropertySheet() = default;

PropertySheet::PropertySheet(UINT nIDCaption, Window* pParentWnd, UINT iSelectPage)
    : m_strCaption(Resources::String(nIDCaption)), m_pParentWnd(pParentWnd) {
  m_psh.nStartPage = iSelectPage;
}

PropertySheet::PropertySheet(const wchar_t* pszCaption, Window* pParentWnd, UINT iSelectPage)
    : m_strCaption(pszCaption ? pszCaption : L""), m_pParentWnd(pParentWnd) {
  m_psh.nStartPage = iSelectPage;
}

PropertySheet::~PropertySheet() = default;

// Only the pointer is stored, so the page must outlive its place in the sheet. For a sheet already
// on screen the handle is temporary: PSM_ADDPAGE copies the record before SendMessage returns, so
// it can be destroyed at once.
void PropertySheet::AddPage(PropertyPage* page) {
  if (!page) return;
  m_pages.push_back(page);
  if (m_hWnd) {
    page->PreparePage();
    HPROPSHEETPAGE h = CreatePropertySheetPage(&page->m_psp);
    SendMessage(PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(h));
    DestroyPropertySheetPage(h);
  }
}

void PropertySheet::RemovePage(PropertyPage* page) {
  RemovePage(GetPageIndex(page));
}

// The window is told first and the pointer removed second, under the same index, which keeps both
// lists in step. An unknown page arrives here as -1 and is ignored.
void PropertySheet::RemovePage(int index) {
  if (index < 0 || index >= static_cast<int>(m_pages.size())) return;
  if (m_hWnd) SendMessage(PSM_REMOVEPAGE, static_cast<WPARAM>(index), 0);
  m_pages.erase(m_pages.begin() + index);
}

int PropertySheet::GetPageCount() const {
  return static_cast<int>(m_pages.size());
}

PropertyPage* PropertySheet::GetPage(int index) const {
  return index >= 0 && index < static_cast<int>(m_pages.size()) ? m_pages[static_cast<std::size_t>(index)] : nullptr;
}

int PropertySheet::GetPageIndex(PropertyPage* page) const {
  const auto it = std::find(m_pages.begin(), m_pages.end(), page);
  return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

int PropertySheet::GetActiveIndex() const {
  if (!m_hWnd) return static_cast<int>(m_psh.nStartPage);
  const LRESULT page = SendMessage(PSM_GETCURRENTPAGEHWND);
  return static_cast<int>(SendMessage(PSM_HWNDTOINDEX, static_cast<WPARAM>(page)));
}

PropertyPage* PropertySheet::GetActivePage() const {
  return GetPage(GetActiveIndex());
}

// Before the window exists the index is stored unchecked and TRUE returned. SheetProc sorts it out
// later: start page 5 in a sheet of three opens page 0.
BOOL PropertySheet::SetActivePage(int index) {
  if (!m_hWnd) {
    m_psh.nStartPage = static_cast<UINT>(index);
    return TRUE;
  }
  return static_cast<BOOL>(SendMessage(PSM_SETCURSEL, static_cast<WPARAM>(index), 0));
}

BOOL PropertySheet::SetActivePage(PropertyPage* page) {
  const int i = GetPageIndex(page);
  return i >= 0 ? SetActivePage(i) : FALSE;
}

Window* PropertySheet::GetTabControl() const {
  return m_hWnd ? Window::FromHandle(reinterpret_cast<Hwnd>(SendMessage(PSM_GETTABCONTROL))) : nullptr;
}

// The prefix flag is kept in the header as well, so a sheet created later from this object shows
// the same form of title.
void PropertySheet::SetTitle(const wchar_t* text, UINT style) {
  m_strCaption = text ? text : L"";
  if (style & PSH_PROPTITLE) m_psh.dwFlags |= PSH_PROPTITLE;
  else m_psh.dwFlags &= ~PSH_PROPTITLE;
  if (m_hWnd) SendMessage(PSM_SETTITLE, style, reinterpret_cast<LPARAM>(m_strCaption.c_str()));
}

BOOL PropertySheet::PressButton(int button) {
  return m_hWnd ? static_cast<BOOL>(SendMessage(PSM_PRESSBUTTON, static_cast<WPARAM>(button))) : FALSE;
}

// The header's pointer into m_records is taken after the loop because push_back may move the
// elements. It stays valid until the next call refills the vector.
void PropertySheet::BuildHeader() {
  m_records.clear();
  for (PropertyPage* p : m_pages) {
    p->PreparePage();
    m_records.push_back(p->m_psp);
  }
  m_psh.dwFlags |= PSH_PROPSHEETPAGE;
  m_psh.pszCaption = m_strCaption.c_str();
  m_psh.nPages = static_cast<UINT>(m_records.size());
  m_psh.ppsp = m_records.data();
}

BOOL PropertySheet::Create(Window* pParentWnd, DWORD, DWORD) {
  if (m_hWnd) return FALSE;
  if (pParentWnd) m_pParentWnd = pParentWnd;
  BuildHeader();
  m_psh.hwndParent = SafeHwnd(m_pParentWnd);
  // PSH_MODELESS is set for this run only; the saved flags are put back once the sheet has been
  // created.
  const DWORD flags = m_psh.dwFlags;
  m_psh.dwFlags |= PSH_MODELESS;
  g_pendingSheet = this;
  const INT_PTR h = RunPropertySheet(&m_psh);
  g_pendingSheet = nullptr;
  m_psh.dwFlags = flags;
  m_bModeless = TRUE;
  // A window alone is not enough: m_hWnd is set when SheetProc attaches this object, so both must
  // have worked.
  return h != 0 && h != -1 && m_hWnd ? TRUE : FALSE;
}

// Runs the sheet as a modeless window under the framework's own message loop, with the owner
// disabled by hand, so that ContinueModal and PreTranslateMessage of this class take part. Any
// result but 1 from the sheet, including a window that is already gone, counts as IDCANCEL.
INT_PTR PropertySheet::DoModal() {
  Window* parent = m_pParentWnd ? m_pParentWnd : GetMainWnd();
  Hwnd owner = SafeHwnd(parent);
  while (owner && (GetWindowLongPtr(owner, GWL_STYLE) & WS_CHILD)) owner = ::plat::ui::GetParent(owner);
  if (Hwnd cap = ::plat::ui::GetCapture()) ::plat::ui::SendMessage(cap, WM_CANCELMODE, 0, 0);
  // Remembered so that an owner which was disabled beforehand is not enabled at the end.
  const bool ownerWasEnabled = owner && ::plat::ui::IsWindowEnabled(owner);
  if (ownerWasEnabled) ::plat::ui::EnableWindow(owner, FALSE);
  BuildHeader();
  m_psh.hwndParent = owner;
  const DWORD flags = m_psh.dwFlags;
  m_psh.dwFlags |= PSH_MODELESS;
  g_pendingSheet = this;
  const INT_PTR h = RunPropertySheet(&m_psh);
  g_pendingSheet = nullptr;
  m_psh.dwFlags = flags;
  m_nModalResult = 0;
  // The window exists but could not be attached to this object, so nothing else here would destroy
  // it.
  if (h != 0 && h != -1 && !m_hWnd) ::plat::ui::DestroyWindow(reinterpret_cast<Hwnd>(h));
  if (h != 0 && h != -1 && m_hWnd) {
    RunModalLoop(MLF_SHOWONIDLE);
    const LRESULT r = IsWindow(m_hWnd) ? SendMessage(PSM_GETRESULT) : 0;
    m_nModalResult = r == 1 ? IDOK : IDCANCEL;
    if (m_hWnd) SetWindowPos(nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
  }
  // The owner is enabled before the sheet is destroyed. While it is disabled it cannot take the
  // activation, which would then pass to some other window.
  if (ownerWasEnabled && IsWindow(owner)) {
    ::plat::ui::EnableWindow(owner, TRUE);
    ::plat::ui::SetActiveWindow(owner);
  }
  if (m_hWnd) DestroyWindow();
  return m_nModalResult;
}

BOOL PropertySheet::OnInitDialog() {
  return TRUE;
}

// Close leaves the window in place, so its existence alone cannot end the loop. The zero answer to
// PSM_GETCURRENTPAGEHWND does, and it also ends the loop for a sheet left without pages.
BOOL PropertySheet::ContinueModal() {
  return Window::ContinueModal() && m_hWnd && IsWindow(m_hWnd) && SendMessage(PSM_GETCURRENTPAGEHWND) != 0;
}

// Keyboard messages for the sheet or any window inside it go through IsDialogMessage, which
// handles Tab, Enter, Escape and the access keys. FALSE leaves all others to normal dispatch.
BOOL PropertySheet::PreTranslateMessage(MSG* pMsg) {
  if (pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST && m_hWnd &&
      (pMsg->hwnd == m_hWnd || ::plat::ui::IsChild(m_hWnd, pMsg->hwnd)))
    return static_cast<BOOL>(SendMessage(PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(pMsg)));
  return FALSE;
}

}  // namespace plat::ui
