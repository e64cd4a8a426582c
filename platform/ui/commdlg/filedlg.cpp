// The file open and save dialog: a folder's entries in a report list, the folder and its
// parents in a drop-down list, the file name, the filters and the read-only box.
#include <algorithm>
#include <cwctype>
#include <memory>

#include "platform/base/files.h"
#include "platform/ui/commdlg/commdlg_internal.h"
#include "platform/ui/commdlg/dlgbuild.h"
#include "platform/ui/gdi.h"
#include "platform/ui/prompt.h"

namespace plat::ui {

using namespace win;
using namespace commdlg_detail;

namespace {

// Window properties that lead from a window handle back to its FileDlg, one for the dialog and one
// for the hook's child window.
const wchar_t* const kStateProp = L"Zor.FileDlg";
const wchar_t* const kHookProp = L"Zor.FileDlgHook";

// One text and pattern pair of the filter string. An empty pattern list lets every file through.
struct Filter {
  std::wstring text;
  std::vector<std::wstring> patterns;
};

// One entry shown in the list. Its index in FileDlg::rows is also the item number in the list
// view, and RowAt relies on that match.
struct Row {
  std::wstring name;
  bool folder = false;
  std::uint64_t size = 0;
};

// The state of one dialog run. It is a local variable of RunFileDialog, reaches the dialog through
// the WM_INITDIALOG lParam and is found afterwards through the window property. explorerHook and
// oldHook are never both set.
struct FileDlg {
  OPENFILENAME* ofn = nullptr;
  bool save = false;
  bool multi = false;
  bool explorerHook = false;
  bool oldHook = false;
  Hwnd dlg = nullptr;
  Hwnd hook = nullptr;
  std::wstring title;
  std::wstring folder;
  std::wstring spec;  // a wildcard typed in place of the filter
  std::vector<Filter> filters;
  // Zero-based, while nFilterIndex in the record counts from 1.
  int filter = 0;
  std::vector<Row> rows;
  DWORD error = 0;
  // Set just before the dialog ends with an accepted file; RunFileDialog returns TRUE on this and
  // not on the dialog's own result.
  bool ok = false;
};

// Reads pairs until it meets an empty text. "Text\0*.txt; *.log\0\0" gives one filter with the
// patterns "*.txt" and "*.log", the blanks around each pattern removed.
std::vector<Filter> ParseFilters(const wchar_t* f) {
  std::vector<Filter> out;
  if (!f) return out;
  while (*f) {
    Filter flt;
    flt.text = f;
    f += flt.text.size() + 1;
    const std::wstring pat = f;
    f += pat.size() + 1;
    std::size_t b = 0;
    // The last piece sets e to the size of the string, so b becomes one more than the size and the
    // loop ends. Empty pieces, as in "*.a;;*.b", are dropped below.
    while (b <= pat.size()) {
      std::size_t e = pat.find(L';', b);
      if (e == std::wstring::npos) e = pat.size();
      std::wstring one = pat.substr(b, e - b);
      while (!one.empty() && one.front() == L' ') one.erase(one.begin());
      while (!one.empty() && one.back() == L' ') one.pop_back();
      if (!one.empty()) flt.patterns.push_back(one);
      b = e + 1;
    }
    out.push_back(std::move(flt));
    if (pat.empty() && !*f) break;
  }
  return out;
}

bool HasWildcard(const std::wstring& s) {
  return s.find_first_of(L"*?") != std::wstring::npos;
}

// The extension of a name (without the dot), empty when none.
std::wstring ExtOf(const std::wstring& name) {
  const std::wstring leaf = LeafOf(name);
  const auto dot = leaf.rfind(L'.');
  // A leading dot does not start an extension: ".profile" has none, "a.tar.gz" has "gz", and
  // "name." gives an empty one.
  return (dot == std::wstring::npos || dot == 0) ? std::wstring() : leaf.substr(dot + 1);
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

FileDlg* StateOf(Hwnd h) {
  return static_cast<FileDlg*>(GetProp(h, kStateProp));
}

// A typed wildcard takes precedence over the chosen filter. An empty result means no filtering.
std::vector<std::wstring> CurrentPatterns(const FileDlg& s) {
  if (!s.spec.empty()) return {s.spec};
  if (s.filter >= 0 && s.filter < static_cast<int>(s.filters.size()))
    return s.filters[static_cast<std::size_t>(s.filter)].patterns;
  return {};
}

// Sends the notification to the explorer-style hook and waits for its answer. With no hook window
// the result is left untouched, so a caller has to initialise it to the answer it wants in that
// case.
void Notify(FileDlg& s, UINT code, LRESULT* result = nullptr) {
  if (!s.explorerHook || !IsWindow(s.hook)) return;
  OFNOTIFY n;
  n.hdr.hwndFrom = s.dlg;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  n.lpOFN = s.ofn;
  n.pszFile = s.ofn->lpstrFile;
  const LRESULT r = SendMessage(s.hook, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
  if (result) *result = r;
}

// Climbs from the current folder with ParentOf and reverses the chain, so "/usr/lib" is listed as
// "/", "/usr" and "/usr/lib" with the last one selected. "Up" is enabled only when there is a
// parent to go to.
void FillFolders(FileDlg& s) {
  Hwnd combo = GetDlgItem(s.dlg, cmb2);
  SendMessage(combo, CB_RESETCONTENT, 0, 0);
  std::vector<std::wstring> chain;
  for (std::wstring p = s.folder; !p.empty(); p = ParentOf(p)) {
    chain.push_back(p);
    // Bounds the climb, in case a path's parents do not run out.
    if (chain.size() > 256) break;
  }
  std::reverse(chain.begin(), chain.end());
  for (const auto& p : chain) SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p.c_str()));
  SendMessage(combo, CB_SETCURSEL, chain.empty() ? 0 : chain.size() - 1, 0);
  EnableWindow(GetDlgItem(s.dlg, psh1), chain.size() > 1);
}

// Rebuilds rows and the list view together, which keeps item numbers and row indexes equal. The
// first pass takes the folders and the second the files, so folders come first and patterns apply
// to files alone.
void FillList(FileDlg& s) {
  Hwnd list = GetDlgItem(s.dlg, lst1);
  SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
  s.rows.clear();
  std::vector<DirEntry> entries;
  ListDirectory(s.folder, L"", entries);
  const auto patterns = CurrentPatterns(s);
  const bool hidden = (s.ofn->Flags & OFN_FORCESHOWHIDDEN) != 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& e : entries) {
      // A leading dot marks a hidden entry here; OFN_FORCESHOWHIDDEN shows such names too.
      if (!hidden && !e.name.empty() && e.name[0] == L'.') continue;
      if (e.info.directory != (pass == 0)) continue;
      if (pass == 1 && !patterns.empty() &&
          std::none_of(patterns.begin(), patterns.end(),
                       [&](const std::wstring& p) { return MatchPattern(p, e.name); }))
        continue;
      s.rows.push_back(Row{e.name, e.info.directory, e.info.size});
    }
  }
  for (std::size_t i = 0; i < s.rows.size(); ++i) {
    const Row& r = s.rows[i];
    LVITEM it;
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.iItem = static_cast<int>(i);
    it.pszText = const_cast<wchar_t*>(r.name.c_str());
    it.lParam = static_cast<LPARAM>(i);
    const int at = static_cast<int>(SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it)));
    // Sizes are rounded up to whole kilobytes: 1 byte shows as "1 KB", 1025 bytes as "2 KB" and an
    // empty file as "0 KB".
    std::wstring size = r.folder ? std::wstring(L"Folder") : std::to_wstring((r.size + 1023) / 1024) + L" KB";
    LVITEM sub;
    sub.iSubItem = 1;
    sub.pszText = const_cast<wchar_t*>(size.c_str());
    SendMessage(list, LVM_SETITEMTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&sub));
  }
}

// The notification goes out last, so a hook that answers it with CDM_GETFOLDERPATH or reads the
// controls finds the new folder. A typed wildcard stays in force.
void Navigate(FileDlg& s, const std::wstring& folder) {
  s.folder = folder;
  FillFolders(s);
  FillList(s);
  Notify(s, CDN_FOLDERCHANGE);
}

std::vector<int> SelectedRows(const FileDlg& s) {
  std::vector<int> out;
  Hwnd list = GetDlgItem(s.dlg, lst1);
  // The search starts after the given item, so -1 begins at the first one; a negative answer ends
  // the loop.
  int i = -1;
  while ((i = static_cast<int>(SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) >= 0)
    out.push_back(i);
  return out;
}

const Row* RowAt(const FileDlg& s, int item) {
  return (item >= 0 && item < static_cast<int>(s.rows.size())) ? &s.rows[static_cast<std::size_t>(item)] : nullptr;
}

void SelectionChanged(FileDlg& s) {
  std::vector<std::wstring> files;
  for (int i : SelectedRows(s))
    if (const Row* r = RowAt(s, i); r && !r->folder) files.push_back(r->name);
  // When just folders are selected, the typed name stays as it is and no notification is sent.
  if (files.empty()) return;
  std::wstring text;
  if (files.size() == 1) {
    text = files[0];
  } else {
    // Several files are written as "a.txt" "b.txt" with the quotes, the form that TypedNames
    // splits again.
    for (const auto& f : files) text += (text.empty() ? L"\"" : L" \"") + f + L"\"";
  }
  SetDlgItemText(s.dlg, edt1, text.c_str());
  Notify(s, CDN_SELCHANGE);
}

// The names typed: one name, or (multi-selection) several in double quotes.
std::vector<std::wstring> TypedNames(const FileDlg& s, const std::wstring& text) {
  std::vector<std::wstring> names;
  if (s.multi && text.find(L'"') != std::wstring::npos) {
    std::size_t i = 0;
    while ((i = text.find(L'"', i)) != std::wstring::npos) {
      const std::size_t e = text.find(L'"', i + 1);
      // An opening quote without a partner ends the scan, and the text after it is ignored, as is
      // text between the quoted names.
      if (e == std::wstring::npos) break;
      if (e > i + 1) names.push_back(text.substr(i + 1, e - i - 1));
      i = e + 1;
    }
  } else if (!text.empty()) {
    names.push_back(text);
  }
  return names;
}

std::wstring Trim(std::wstring t) {
  while (!t.empty() && std::iswspace(t.front())) t.erase(t.begin());
  while (!t.empty() && std::iswspace(t.back())) t.pop_back();
  return t;
}

// The default extension for a typed name without one.
std::wstring DefaultExtension(const FileDlg& s) {
  // A caller that gives no default extension gets none added, even when the filter names one.
  if (!s.ofn->lpstrDefExt) return {};
  // Only the first pattern is looked at, since the loop breaks at its end. "*.txt" gives "txt";
  // "*.*" has a wildcard after the dot and "*.tar.gz" has more than "*" before the last dot, so
  // both fall back to lpstrDefExt.
  for (const auto& p : CurrentPatterns(s)) {
    const auto dot = p.rfind(L'.');
    if (dot != std::wstring::npos && p.compare(0, dot, L"*") == 0) {
      const std::wstring ext = p.substr(dot + 1);
      if (!ext.empty() && !HasWildcard(ext)) return ext;
    }
    break;
  }
  std::wstring d = s.ofn->lpstrDefExt;
  // Accept adds the dot itself, so one given by the caller is removed.
  if (!d.empty() && d[0] == L'.') d.erase(d.begin());
  return d;
}

int Ask(const FileDlg& s, const std::wstring& text, UINT style) {
  return MessageBox(s.dlg, text, s.title, style);
}

// Writes the result into the record; false when the buffer is too small (error set).
bool WriteResult(FileDlg& s, const std::wstring& folder, const std::vector<std::wstring>& names) {
  OPENFILENAME* o = s.ofn;
  std::vector<wchar_t> out;
  if (names.size() == 1) {
    // Accept has already put the full path into names[0], and Join leaves an absolute name alone.
    const std::wstring full = Join(folder, names[0]);
    out.assign(full.begin(), full.end());
    out.push_back(0);
    // In multi-selection mode the buffer is a list of strings, which needs a second zero at its
    // end even for one file.
    if (s.multi) out.push_back(0);
    const std::wstring leaf = LeafOf(full);
    // For "/tmp/a.txt" the size is 10 and the leaf has 5 characters, so the name starts at 5 and
    // the extension at 10 - 3 = 7. Without an extension the second offset points at the
    // terminator.
    o->nFileOffset = static_cast<WORD>(full.size() - leaf.size());
    const std::wstring ext = ExtOf(leaf);
    o->nFileExtension = static_cast<WORD>(ext.empty() ? full.size() : full.size() - ext.size());
    if (o->lpstrFileTitle && o->nMaxFileTitle) {
      // nMaxFileTitle includes the terminator, so a longer name is cut to one character less.
      const std::size_t n = std::min<std::size_t>(leaf.size(), o->nMaxFileTitle - 1);
      std::copy(leaf.begin(), leaf.begin() + static_cast<std::ptrdiff_t>(n), o->lpstrFileTitle);
      o->lpstrFileTitle[n] = 0;
    }
  } else {
    // Several files are stored as the folder, then each name, then an extra zero:
    // "/tmp\0a\0b\0\0". nFileOffset is 5 there, just after the folder's zero, and FileDialog
    // recognises this form by that zero.
    out.assign(folder.begin(), folder.end());
    out.push_back(0);
    o->nFileOffset = static_cast<WORD>(out.size());
    o->nFileExtension = 0;
    for (const auto& n : names) {
      out.insert(out.end(), n.begin(), n.end());
      out.push_back(0);
    }
    out.push_back(0);
  }
  if (!o->lpstrFile || out.size() > o->nMaxFile) {
    // The needed length in characters, terminators included, goes into the first element, so the
    // buffer no longer holds a path after this failure.
    if (o->lpstrFile && o->nMaxFile >= 1) o->lpstrFile[0] = static_cast<wchar_t>(out.size());
    s.error = FNERR_BUFFERTOOSMALL;
    return false;
  }
  std::copy(out.begin(), out.end(), o->lpstrFile);
  return true;
}

// Handles OK and a double click on a file. A wildcard or a folder changes the view and leaves the
// dialog open, and so does a failed check or a "No" to a question. Otherwise the record is filled,
// the hook is asked through CDN_FILEOK, and the dialog ends.
void Accept(FileDlg& s) {
  OPENFILENAME* o = s.ofn;
  const std::wstring text = Trim(GetDlgItemText(s.dlg, edt1));
  // With no name typed, OK opens the first selected entry if that is a folder, and otherwise does
  // nothing.
  if (text.empty()) {
    const auto sel = SelectedRows(s);
    if (!sel.empty())
      if (const Row* r = RowAt(s, sel[0]); r && r->folder) Navigate(s, Join(s.folder, r->name));
    return;
  }
  std::vector<std::wstring> names = TypedNames(s, text);
  if (names.empty()) return;
  if (names.size() == 1) {
    std::wstring name = names[0];
    if (HasWildcard(name)) {
      const std::wstring dir = ParentOf(name);
      if (!dir.empty() && IsDirectory(Join(s.folder, dir))) s.folder = Join(s.folder, dir);
      s.spec = LeafOf(name);
      FillFolders(s);
      FillList(s);
      return;
    }
    std::wstring full = Join(s.folder, name);
    // A typed folder is entered, not returned. The name is cleared so that the next OK does not
    // act on it again.
    if (IsDirectory(full)) {
      SetDlgItemText(s.dlg, edt1, L"");
      Navigate(s, full);
      return;
    }
    if (ExtOf(name).empty()) {
      const std::wstring ext = DefaultExtension(s);
      // An existing file without an extension can be chosen as typed; the default is added only
      // when nothing has that exact name. Both strings change, because name appears in the
      // messages and full is what gets tested.
      if (!ext.empty() && !PathExists(full)) {
        name += L"." + ext;
        full += L"." + ext;
      }
    }
    const std::wstring dir = ParentOf(full);
    // Saving needs an existing folder even without OFN_PATHMUSTEXIST.
    if ((s.save || (o->Flags & OFN_PATHMUSTEXIST)) && !dir.empty() && !IsDirectory(dir)) {
      Ask(s, name + L"\nPath does not exist.\nCheck the path and try again.", MB_OK | MB_ICONWARNING);
      return;
    }
    const bool exists = PathExists(full);
    if (!s.save && (o->Flags & OFN_FILEMUSTEXIST) && !exists) {
      Ask(s, name + L"\nFile not found.\nCheck the file name and try again.", MB_OK | MB_ICONWARNING);
      return;
    }
    if (s.save && exists && (o->Flags & OFN_OVERWRITEPROMPT) &&
        Ask(s, name + L" already exists.\nDo you want to replace it?", MB_YESNO | MB_ICONWARNING) != IDYES)
      return;
    if (!exists && (o->Flags & OFN_CREATEPROMPT) &&
        Ask(s, name + L"\nThis file does not exist.\nDo you want to create it?", MB_YESNO | MB_ICONQUESTION) != IDYES)
      return;
    // From here on the single name is the full path with any added extension, which WriteResult
    // splits into its offsets.
    names[0] = full;
  } else {
    for (const auto& n : names) {
      if ((o->Flags & OFN_FILEMUSTEXIST) && !PathExists(Join(s.folder, n))) {
        Ask(s, n + L"\nFile not found.\nCheck the file name and try again.", MB_OK | MB_ICONWARNING);
        return;
      }
    }
  }
  if (names.size() == 1) {
    const std::wstring ext = ExtOf(names[0]);
    const std::wstring def = o->lpstrDefExt ? o->lpstrDefExt : L"";
    // The flag is set or cleared on each accept, so a value left from an earlier run does not
    // survive. Case is ignored in the comparison.
    if (o->lpstrDefExt && !EqualNoCase(ext, def)) o->Flags |= OFN_EXTENSIONDIFFERENT;
    else o->Flags &= ~OFN_EXTENSIONDIFFERENT;
  }
  // The box is missing under OFN_HIDEREADONLY, and the caller's OFN_READONLY bit then stays as it
  // was.
  if (Hwnd ro = GetDlgItem(s.dlg, chx1)) {
    if (SendMessage(ro, BM_GETCHECK, 0, 0) == BST_CHECKED) o->Flags |= OFN_READONLY;
    else o->Flags &= ~OFN_READONLY;
  }
  o->nFilterIndex = static_cast<DWORD>(s.filter + 1);
  // A buffer that is too small closes the dialog as if cancelled; s.error is what lets the caller
  // tell the two apart.
  if (!WriteResult(s, s.folder, names)) {
    EndDialog(s.dlg, IDCANCEL);
    return;
  }
  // The hook is asked after the record is filled, so it can read the chosen path there. Zero
  // stands for acceptance when there is no hook; a refusal keeps the dialog open, and the next
  // accept writes the record again.
  LRESULT refused = 0;
  Notify(s, CDN_FILEOK, &refused);
  if (refused) return;
  s.ok = true;
  EndDialog(s.dlg, IDOK);
}

// The text of a CDM_ query into the caller's buffer: the length needed (with the terminator).
LRESULT Answer(const std::wstring& text, WPARAM size, LPARAM buffer) {
  auto* out = reinterpret_cast<wchar_t*>(buffer);
  if (out && size > 0) {
    // The copy is cut to fit, but the full length is returned: "abc" with size 2 stores "a" and a
    // zero and returns 4, so a caller can see that its buffer was too small.
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out);
    out[n] = 0;
  }
  return static_cast<LRESULT>(text.size() + 1);
}

// The explorer hook's window runs the hook as its dialog procedure.
INT_PTR HookTrampoline(Hwnd h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_INITDIALOG) {
    // Creation passes the FileDlg in lParam, while the hook expects the OPENFILENAME there, so it
    // is swapped in the call below. The handle is stored first, so that notifications sent during
    // the hook's own initialisation reach this window.
    auto* s = reinterpret_cast<FileDlg*>(l);
    SetProp(h, kHookProp, s);
    s->hook = h;
    return static_cast<INT_PTR>(s->ofn->lpfnHook(h, m, w, reinterpret_cast<LPARAM>(s->ofn)));
  }
  auto* s = static_cast<FileDlg*>(GetProp(h, kHookProp));
  // Messages that arrive before WM_INITDIALOG find no property yet and are left unhandled.
  if (!s || !s->ofn->lpfnHook) return FALSE;
  const INT_PTR r = static_cast<INT_PTR>(s->ofn->lpfnHook(h, m, w, l));
  // Removed after the call, so the hook still sees WM_NCDESTROY.
  if (m == WM_NCDESTROY) RemoveProp(h, kHookProp);
  return r;
}

INT_PTR FileDlgProc(Hwnd h, UINT m, WPARAM w, LPARAM l) {
  // The property does not exist until WM_INITDIALOG sets it, so that message takes the state from
  // its lParam.
  FileDlg* s = m == WM_INITDIALOG ? reinterpret_cast<FileDlg*>(l) : StateOf(h);
  if (!s) return FALSE;
  // An old-style hook sees each later message before the dialog does, and a nonzero return keeps
  // it from the code below. It gets WM_INITDIALOG separately, once the controls are filled.
  if (s->oldHook && m != WM_INITDIALOG) {
    if (const UINT_PTR r = s->ofn->lpfnHook(h, m, w, l)) return static_cast<INT_PTR>(r);
  }
  switch (m) {
    case WM_INITDIALOG: {
      // The property and the handle come first, since the functions that fill the controls find
      // them through s->dlg.
      SetProp(h, kStateProp, s);
      s->dlg = h;
      Hwnd list = GetDlgItem(h, lst1);
      LVCOLUMN c;
      c.mask = LVCF_TEXT | LVCF_WIDTH;
      c.cx = DluX(190);
      c.pszText = const_cast<wchar_t*>(L"Name");
      SendMessage(list, LVM_INSERTCOLUMN, 0, reinterpret_cast<LPARAM>(&c));
      c.cx = DluX(66);
      c.pszText = const_cast<wchar_t*>(L"Size");
      SendMessage(list, LVM_INSERTCOLUMN, 1, reinterpret_cast<LPARAM>(&c));
      SendMessage(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
      Hwnd types = GetDlgItem(h, cmb1);
      for (const auto& f : s->filters) SendMessage(types, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.text.c_str()));
      SendMessage(types, CB_SETCURSEL, static_cast<WPARAM>(s->filter), 0);
      if (s->ofn->Flags & OFN_READONLY) CheckDlgButton(h, chx1, BST_CHECKED);
      if (s->ofn->lpstrFile && s->ofn->lpstrFile[0]) {
        // Just the last component is shown; RunFileDialog has already used the folder part to
        // choose the starting folder.
        const std::wstring name = LeafOf(s->ofn->lpstrFile);
        SetDlgItemText(h, edt1, name.c_str());
      }
      FillFolders(*s);
      FillList(*s);
      if (s->oldHook) s->ofn->lpfnHook(h, m, w, reinterpret_cast<LPARAM>(s->ofn));
      if (s->explorerHook) {
        // An empty child of zero size that exists to give the hook a window of its own. Its parent
        // is this dialog, which is why the CDM_ messages go to the hook window's parent.
        DlgBuilder child(L"", 0, 0, DS_CONTROL | WS_CHILD | DS_3DLOOK | WS_CLIPSIBLINGS);
        if (!CreateDialogIndirectParam(nullptr, child.Data(), h, &HookTrampoline, reinterpret_cast<LPARAM>(s))) {
          s->error = CDERR_DIALOGFAILURE;
          EndDialog(h, IDCANCEL);
          return FALSE;
        }
        // Creating the child has already run its WM_INITDIALOG and set s->hook, so the
        // notification has a window to go to.
        Notify(*s, CDN_INITDONE);
      }
      Hwnd edit = GetDlgItem(h, edt1);
      SetFocus(edit);
      SendMessage(edit, EM_SETSEL, 0, -1);
      // FALSE tells the dialog manager to leave the focus where it was just set, in the name box
      // with its text selected.
      return FALSE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(w);
      const UINT code = HIWORD(w);
      if (id == IDOK) {
        Accept(*s);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(h, IDCANCEL);
        return TRUE;
      }
      if (id == psh1 && code == BN_CLICKED) {
        const std::wstring up = ParentOf(s->folder);
        // A root has no parent, and the button then does nothing.
        if (!up.empty()) Navigate(*s, up);
        return TRUE;
      }
      if (id == cmb2 && code == CBN_SELCHANGE) {
        Hwnd combo = GetDlgItem(h, cmb2);
        const LRESULT i = SendMessage(combo, CB_GETCURSEL, 0, 0);
        if (i >= 0) {
          std::wstring p(static_cast<std::size_t>(SendMessage(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0)), L'\0');
          // The reported length leaves out the terminator, hence one element more.
          std::vector<wchar_t> buf(p.size() + 1);
          SendMessage(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf.data()));
          // Picking the folder already shown does not reload the list or notify the hook.
          if (std::wstring(buf.data()) != s->folder) Navigate(*s, buf.data());
        }
        return TRUE;
      }
      if (id == cmb1 && code == CBN_SELCHANGE) {
        const LRESULT i = SendMessage(GetDlgItem(h, cmb1), CB_GETCURSEL, 0, 0);
        if (i >= 0) {
          s->filter = static_cast<int>(i);
          // Choosing a filter ends the effect of a typed wildcard; otherwise CurrentPatterns would
          // go on returning it.
          s->spec.clear();
          // Updated before the notification, so the hook reads the new filter from the record.
          s->ofn->nFilterIndex = static_cast<DWORD>(i + 1);
          FillList(*s);
          Notify(*s, CDN_TYPECHANGE);
        }
        return TRUE;
      }
      return FALSE;
    }
    case WM_NOTIFY: {
      const auto* n = reinterpret_cast<const NMHDR*>(l);
      if (n->idFrom != static_cast<UINT_PTR>(lst1)) return FALSE;
      if (n->code == LVN_ITEMCHANGED) {
        const auto* lv = reinterpret_cast<const NMLISTVIEW*>(l);
        // Reacts only when an item goes from unselected to selected; focus changes and deselection
        // leave the typed name alone.
        if ((lv->uChanged & LVIF_STATE) && (lv->uNewState & LVIS_SELECTED) && !(lv->uOldState & LVIS_SELECTED))
          SelectionChanged(*s);
      } else if (n->code == NM_DBLCLK) {
        const auto* ia = reinterpret_cast<const NMITEMACTIVATE*>(l);
        // A double click outside the entries has no valid item number, and RowAt returns null for
        // it.
        if (const Row* r = RowAt(*s, ia->iItem)) {
          if (r->folder) {
            // Navigate clears rows and so ends the life of *r; Join has built its own string by
            // then, and r is not used afterwards.
            Navigate(*s, Join(s->folder, r->name));
          } else {
            // The name goes through the edit box so that Accept applies the same checks as for a
            // typed one.
            SetDlgItemText(h, edt1, r->name.c_str());
            Accept(*s);
          }
        }
      }
      return FALSE;
    }
    case CDM_GETSPEC:
      // The answer travels in DWLP_MSGRESULT, because the return value of a dialog procedure only
      // says whether the message was handled.
      SetWindowLongPtr(h, DWLP_MSGRESULT, Answer(Trim(GetDlgItemText(h, edt1)), w, l));
      return TRUE;
    case CDM_GETFILEPATH:
      SetWindowLongPtr(h, DWLP_MSGRESULT, Answer(Join(s->folder, Trim(GetDlgItemText(h, edt1))), w, l));
      return TRUE;
    case CDM_GETFOLDERPATH:
      SetWindowLongPtr(h, DWLP_MSGRESULT, Answer(s->folder, w, l));
      return TRUE;
    case CDM_SETCONTROLTEXT:
      SetDlgItemText(h, static_cast<int>(w), reinterpret_cast<const wchar_t*>(l));
      return TRUE;
    case CDM_HIDECONTROL:
      ShowWindow(GetDlgItem(h, static_cast<int>(w)), SW_HIDE);
      return TRUE;
    case WM_NCDESTROY:
      // The property points at a local variable of RunFileDialog, so it must not outlive the
      // window.
      RemoveProp(h, kStateProp);
      return FALSE;
    default:
      return FALSE;
  }
}

BOOL RunFileDialog(OPENFILENAME* o, bool save) {
  // Cleared at the start, so that after a cancel CommDlgExtendedError returns 0 and not an older
  // failure.
  SetExtendedError(0);
  if (!o || o->lStructSize != sizeof(OPENFILENAME)) {
    SetExtendedError(CDERR_STRUCTSIZE);
    return FALSE;
  }
  if ((o->Flags & OFN_ENABLEHOOK) && !o->lpfnHook) {
    SetExtendedError(CDERR_NOHOOK);
    return FALSE;
  }
  if (!o->lpstrFile || o->nMaxFile == 0) {
    SetExtendedError(FNERR_BUFFERTOOSMALL);
    return FALSE;
  }
  FileDlg s;
  s.ofn = o;
  s.save = save;
  s.multi = (o->Flags & OFN_ALLOWMULTISELECT) != 0;
  // OFN_EXPLORER decides between a child window that receives notifications and a hook called on
  // the dialog's own messages.
  s.explorerHook = (o->Flags & OFN_ENABLEHOOK) && (o->Flags & OFN_EXPLORER);
  s.oldHook = (o->Flags & OFN_ENABLEHOOK) && !(o->Flags & OFN_EXPLORER);
  s.title = o->lpstrTitle ? o->lpstrTitle : (save ? L"Save As" : L"Open");
  s.filters = ParseFilters(o->lpstrFilter);
  // Converts the 1-based index: 2 becomes 1, while 0 and a number past the last filter select the
  // first.
  s.filter = o->nFilterIndex ? static_cast<int>(o->nFilterIndex) - 1 : 0;
  if (s.filter >= static_cast<int>(s.filters.size())) s.filter = 0;
  // The search for the terminator stops at nMaxFile, so a buffer without one is not read past its
  // end.
  const std::wstring initial(o->lpstrFile, std::find(o->lpstrFile, o->lpstrFile + o->nMaxFile, L'\0'));
  const std::wstring initialDir = ParentOf(initial);
  // The starting folder is that of the path in the buffer if it is absolute and exists, then
  // lpstrInitialDir if it exists, then the process's current folder.
  if (!initialDir.empty() && IsAbsolutePath(initialDir) && IsDirectory(initialDir)) s.folder = initialDir;
  else if (o->lpstrInitialDir && *o->lpstrInitialDir && IsDirectory(o->lpstrInitialDir)) s.folder = o->lpstrInitialDir;
  else s.folder = CurrentFolder();

  DlgBuilder b(s.title, 280, 182, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_3DLOOK);
  b.Label(L"Look &in:", 7, 8, 42, 9, stc4);
  b.Add(WC_COMBOBOX, L"", cmb2, CBS_DROPDOWNLIST | WS_TABSTOP, 50, 6, 168, 120);
  b.Button(L"&Up", psh1, 224, 5, 49, 14);
  b.Add(WC_LISTVIEW, L"", lst1,
        LVS_REPORT | LVS_SHOWSELALWAYS | (s.multi ? 0 : LVS_SINGLESEL) | WS_TABSTOP | WS_BORDER,
        7, 24, 266, 98);
  b.Label(L"File &name:", 7, 130, 50, 9, stc3);
  b.Add(WC_EDIT, L"", edt1, ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER, 60, 128, 156, 12);
  b.Button(save ? L"&Save" : L"&Open", IDOK, 224, 127, 49, 14, BS_DEFPUSHBUTTON | WS_TABSTOP);
  b.Label(L"Files of &type:", 7, 148, 50, 9, stc2);
  b.Add(WC_COMBOBOX, L"", cmb1, CBS_DROPDOWNLIST | WS_TABSTOP, 60, 146, 156, 100);
  b.Button(L"Cancel", IDCANCEL, 224, 145, 49, 14);
  if (!(o->Flags & OFN_HIDEREADONLY))
    b.Button(L"Open as &read-only", chx1, 60, 164, 120, 10, BS_AUTOCHECKBOX | WS_TABSTOP);
  // The call returns after the dialog has ended, so passing the address of the local s is valid
  // for the whole run.
  const INT_PTR r = DialogBoxIndirectParam(nullptr, b.Data(), o->hwndOwner, &FileDlgProc,
                                           reinterpret_cast<LPARAM>(&s));
  // -1 means the dialog could not be created, in which case none of the handlers had the chance to
  // set an error.
  if (r == -1) s.error = CDERR_DIALOGFAILURE;
  SetExtendedError(s.error);
  return s.ok ? TRUE : FALSE;
}

}  // namespace

BOOL GetOpenFileName(OPENFILENAME* ofn) {
  return RunFileDialog(ofn, false);
}

BOOL GetSaveFileName(OPENFILENAME* ofn) {
  return RunFileDialog(ofn, true);
}

// --- FileDialog ----------------------------------------------------------------------------

const RuntimeClass FileDialog::kRuntimeClass("FileDialog", static_cast<int>(sizeof(FileDialog)),
                                             nullptr, &CommonDialog::kRuntimeClass);

// The unnamed size and style arguments are ignored. m_ofn points into m_fileBuffer, m_szFileTitle,
// m_strDefExt and m_strFilter, so changing those members later would leave it with stale pointers.
FileDialog::FileDialog(BOOL bOpenFileDialog, const wchar_t* lpszDefExt, const wchar_t* lpszFileName,
                       DWORD dwFlags, const wchar_t* lpszFilter, Window* pParentWnd, DWORD,
                       BOOL)
    : CommonDialog(pParentWnd), m_bOpenFileDialog(bOpenFileDialog), m_fileBuffer(MAX_PATH, L'\0') {
  m_ofn.Flags = dwFlags | OFN_ENABLEHOOK | OFN_EXPLORER;
  m_ofn.lpstrFile = m_fileBuffer.data();
  m_ofn.nMaxFile = static_cast<DWORD>(m_fileBuffer.size());
  m_ofn.lpstrFileTitle = m_szFileTitle;
  m_ofn.nMaxFileTitle = 64;
  m_ofn.lpfnHook = &CommDlgProc;
  if (lpszDefExt) {
    m_strDefExt = lpszDefExt;
    m_ofn.lpstrDefExt = m_strDefExt.c_str();
  }
  if (lpszFileName) {
    const std::wstring f = lpszFileName;
    // The name is cut to 259 characters, which keeps the buffer's last element zero.
    const std::size_t n = std::min<std::size_t>(f.size(), m_fileBuffer.size() - 1);
    std::copy(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n), m_fileBuffer.begin());
  }
  if (lpszFilter) {
    m_strFilter = lpszFilter;
    for (auto& c : m_strFilter)
      if (c == L'|') c = L'\0';
    // Together with the string's own terminator this closes the list even if the caller ended it
    // with a single bar: "Text|*.txt|" still gets its empty closing text.
    m_strFilter.push_back(L'\0');
    m_ofn.lpstrFilter = m_strFilter.c_str();
  }
}

INT_PTR FileDialog::DoModal() {
  m_ofn.hwndOwner = PreModal();
  // Callers can edit m_ofn before this call, so the hook and its flags are put back; without them
  // the wrapper would not be bound to a window.
  if (!m_ofn.lpfnHook) m_ofn.lpfnHook = &CommDlgProc;
  m_ofn.Flags |= OFN_ENABLEHOOK | OFN_EXPLORER;
  // Has to come right before the dialog call: the hook child's WM_INITDIALOG takes the wrapper
  // through CommDlgProc.
  commdlg_detail::SetPendingWrapper(this);
  const BOOL ok = m_bOpenFileDialog ? GetOpenFileName(&m_ofn) : GetSaveFileName(&m_ofn);
  PostModal();
  return ok ? IDOK : IDCANCEL;
}

std::wstring FileDialog::GetPathName() const {
  // While the dialog is open, the path is built from the current folder and the typed name;
  // afterwards it comes from the record's buffer.
  if (m_hWnd && IsWindow(m_hWnd)) {
    wchar_t buf[4096];
    ::plat::ui::SendMessage(::plat::ui::GetParent(m_hWnd), CDM_GETFILEPATH, 4096, reinterpret_cast<LPARAM>(buf));
    return buf;
  }
  if (!m_ofn.lpstrFile) return {};
  if ((m_ofn.Flags & OFN_ALLOWMULTISELECT) && m_ofn.nFileOffset > 0 &&
      m_ofn.lpstrFile[m_ofn.nFileOffset - 1] == 0)
    return m_ofn.lpstrFile;  // several files: the folder
  return m_ofn.lpstrFile;
}

std::wstring FileDialog::GetFileName() const {
  return LeafOf(GetPathName());
}

std::wstring FileDialog::GetFileExt() const {
  return ExtOf(GetFileName());
}

std::wstring FileDialog::GetFileTitle() const {
  const std::wstring n = GetFileName();
  const std::wstring e = ExtOf(n);
  // Removes the extension and its dot: "a.txt" has 5 characters, and 5 - 3 - 1 leaves "a".
  return e.empty() ? n : n.substr(0, n.size() - e.size() - 1);
}

std::wstring FileDialog::GetFolderPath() const {
  if (m_hWnd && IsWindow(m_hWnd)) {
    wchar_t buf[4096];
    ::plat::ui::SendMessage(::plat::ui::GetParent(m_hWnd), CDM_GETFOLDERPATH, 4096, reinterpret_cast<LPARAM>(buf));
    return buf;
  }
  const std::wstring p = GetPathName();
  // A zero just before nFileOffset shows that several files were chosen, and the path is then
  // already the folder. For a single file a separator stands there, as in "/tmp/a.txt" with offset
  // 5.
  if ((m_ofn.Flags & OFN_ALLOWMULTISELECT) && m_ofn.nFileOffset > 0 && m_ofn.lpstrFile[m_ofn.nFileOffset - 1] == 0)
    return p;
  return ParentOf(p);
}

// Positions are 1 + the offset of the next name in the buffer.
POSITION FileDialog::GetStartPosition() const {
  if (!m_ofn.lpstrFile || !m_ofn.lpstrFile[0]) return nullptr;
  return reinterpret_cast<POSITION>(static_cast<std::uintptr_t>(1));
}

std::wstring FileDialog::GetNextPathName(POSITION& pos) const {
  const wchar_t* buf = m_ofn.lpstrFile;
  // A null position wraps to the largest value, fails the range check below and gives an empty
  // string.
  std::size_t at = reinterpret_cast<std::uintptr_t>(pos) - 1;
  pos = nullptr;
  if (!buf || at >= m_ofn.nMaxFile) return {};
  const bool several = (m_ofn.Flags & OFN_ALLOWMULTISELECT) && m_ofn.nFileOffset > 0 &&
                       buf[m_ofn.nFileOffset - 1] == 0;
  // A single file is the whole buffer, and pos, already null, ends the caller's loop.
  if (!several) return buf;
  const std::wstring folder = buf;
  // The first call starts at the folder, so it skips to the first name.
  if (at == 0) at = m_ofn.nFileOffset;
  const std::wstring name = buf + at;
  const std::size_t next = at + name.size() + 1;
  // In "/tmp\0a\0b\0\0" the name at 5 gives next = 7, where "b" starts, so pos becomes 8. After
  // "b", next is 9, which holds the closing zero, and pos stays null.
  if (next < m_ofn.nMaxFile && buf[next]) pos = reinterpret_cast<POSITION>(static_cast<std::uintptr_t>(next + 1));
  return Join(folder, name);
}

BOOL FileDialog::OnFileNameOK() {
  return FALSE;
}

BOOL FileDialog::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  // Only the NMHDR at the front is read here, so other notifications can pass through the same
  // cast to the base class.
  const auto* n = reinterpret_cast<const OFNOTIFY*>(lParam);
  switch (n->hdr.code) {
    case CDN_INITDONE: OnInitDone(); break;
    case CDN_SELCHANGE: OnFileNameChange(); break;
    case CDN_FOLDERCHANGE: OnFolderChange(); break;
    case CDN_TYPECHANGE: OnTypeChange(); break;
    case CDN_FILEOK:
      *pResult = OnFileNameOK() ? 1 : 0;
      // TRUE marks the notification as handled; whether the file is refused is told by *pResult,
      // which becomes the answer that Accept checks.
      return TRUE;
    default:
      return CommonDialog::OnNotify(wParam, lParam, pResult);
  }
  *pResult = 0;
  return TRUE;
}

}  // namespace plat::ui
