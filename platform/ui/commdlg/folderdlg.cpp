// The folder browser: a tree of folders under "Computer" (the file-system root and the home
// folder) or under the given root, filled as branches open, with the browse callback's events
// and messages.
#include <algorithm>
#include <memory>

#include "platform/base/files.h"
#include "platform/ui/commdlg/commdlg_internal.h"
#include "platform/ui/commdlg/dlgbuild.h"

namespace plat::ui {

namespace win {
// An item list here is nothing more than a path string. Lists handed to the browse callback are
// stack objects valid only for that call; those returned to callers are heap objects to be
// released with ILFree.
struct ITEMIDLIST {
  std::wstring path;  // empty: the "Computer" node
};
}  // namespace win

using namespace win;
using namespace commdlg_detail;

namespace {

// Window property that ties a dialog to its FolderDlg, set in WM_INITDIALOG and removed in
// WM_NCDESTROY.
const wchar_t* const kProp = L"Zor.FolderDlg";

// Tree items keep a raw Node pointer in their lParam, so a node must stay at one address while the
// tree lives. FolderDlg::nodes holds them by unique_ptr, which lets the vector grow without moving
// them.
struct Node {
  std::wstring path;  // empty for "Computer"
  std::wstring label;
  HTREEITEM item = nullptr;
  // Set on the first Fill, so a folder is read at most once per dialog and its items are not
  // inserted twice.
  bool filled = false;
  bool folder = true;
};

struct FolderDlg {
  BROWSEINFO* bi = nullptr;
  Hwnd dlg = nullptr;
  Hwnd tree = nullptr;
  std::vector<std::unique_ptr<Node>> nodes;
  Node* chosen = nullptr;
  std::wstring typed;  // a typed path the caller accepted
  bool done = false;
  bool initialized = false;  // BFFM_SELCHANGED only after BFFM_INITIALIZED
  // Counts the selection changes reported to the callback, so WM_INITDIALOG can tell whether
  // BFFM_INITIALIZED already caused one.
  int selChanges = 0;
};

// Null until WM_INITDIALOG has set the property and again after WM_NCDESTROY has removed it;
// FolderDlgProc ignores messages in both cases.
FolderDlg* StateOf(Hwnd h) {
  return static_cast<FolderDlg*>(GetProp(h, kProp));
}

int Callback(FolderDlg& s, UINT event, LPARAM value) {
  return s.bi->lpfn ? s.bi->lpfn(s.dlg, event, value, s.bi->lParam) : 0;
}

Node* NodeOf(FolderDlg& s, HTREEITEM item) {
  if (!item) return nullptr;
  TVITEM it;
  it.mask = TVIF_PARAM | TVIF_HANDLE;
  it.hItem = item;
  if (!SendMessage(s.tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it))) return nullptr;
  return reinterpret_cast<Node*>(it.lParam);
}

// Adds one item at the end of its parent and records its node. The order of calls is therefore the
// order shown.
Node* Insert(FolderDlg& s, HTREEITEM parent, const std::wstring& path, const std::wstring& label,
             bool folder) {
  auto n = std::make_unique<Node>();
  n->path = path;
  n->label = label;
  n->folder = folder;
  TVINSERTSTRUCT ins;
  ins.hParent = parent;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
  ins.item.pszText = const_cast<wchar_t*>(n->label.c_str());
  ins.item.lParam = reinterpret_cast<LPARAM>(n.get());
  // Claims children for a folder before its contents are known, so that it gets an expand button;
  // Fill withdraws the claim if nothing turns up.
  ins.item.cChildren = folder ? 1 : 0;
  n->item = reinterpret_cast<HTREEITEM>(SendMessage(s.tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins)));
  s.nodes.push_back(std::move(n));
  return s.nodes.back().get();
}

// Loads the children of a folder on demand. Repeated calls, null nodes and plain files are no-ops,
// so callers need not check first.
void Fill(FolderDlg& s, Node* n) {
  if (!n || n->filled || !n->folder) return;
  n->filled = true;
  int added = 0;
  if (n->path.empty()) {
    Insert(s, n->item, L"/", L"/", true);
    const std::wstring home = HomeFolder();
    // A home folder of "/" would only repeat the root item just added.
    if (home != L"/") Insert(s, n->item, home, LeafOf(home), true);
    added = 2;
  } else {
    std::vector<DirEntry> entries;
    ListDirectory(n->path, L"", entries);
    const bool files = (s.bi->ulFlags & BIF_BROWSEINCLUDEFILES) != 0;
    // Two passes over the same listing put folders first: pass 0 takes directories, pass 1 takes
    // files and only with BIF_BROWSEINCLUDEFILES.
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& e : entries) {
        // Names that start with a dot are left out, so SelectPath cannot reach them through their
        // parent either.
        if (!e.name.empty() && e.name[0] == L'.') continue;
        if (e.info.directory != (pass == 0) || (pass == 1 && !files)) continue;
        Insert(s, n->item, Join(n->path, e.name), e.name, e.info.directory);
        ++added;
      }
  }
  // Nothing to show, so the expand button promised by Insert is taken away.
  if (!added) {
    TVITEM it;
    it.mask = TVIF_CHILDREN | TVIF_HANDLE;
    it.hItem = n->item;
    it.cChildren = 0;
    SendMessage(s.tree, TVM_SETITEM, 0, reinterpret_cast<LPARAM>(&it));
  }
}

// Drops trailing separators but keeps the last character, so "/home/al//" becomes "/home/al" while
// "/" stays "/".
std::wstring Strip(std::wstring p) {
  while (p.size() > 1 && (p.back() == L'/' || p.back() == L'\\')) p.pop_back();
  return p;
}

// True when target is folder itself or lies below it. A bare prefix is not enough: "/home/al" does
// not hold "/home/alice", because the character after the prefix is "i" and not a separator. A
// folder such as "/" already ends in one, hence the check of its last character. The empty
// "Computer" path holds everything.
bool Within(const std::wstring& folder, const std::wstring& target) {
  if (folder.empty()) return true;
  if (target == folder) return true;
  if (target.size() <= folder.size() || target.compare(0, folder.size(), folder) != 0) return false;
  const wchar_t last = folder.back();
  return last == L'/' || last == L'\\' || target[folder.size()] == L'/' || target[folder.size()] == L'\\';
}

// Opens the branches down to the path and selects its item; false when it is not in the tree.
bool SelectPath(FolderDlg& s, const std::wstring& path) {
  const std::wstring target = Strip(path);
  HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessage(s.tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  Node* best = nullptr;
  while (item) {
    Node* n = NodeOf(s, item);
    if (n && Within(n->path, target)) {
      best = n;
      if (n->path == target) break;
      // The children must exist before the search below; if expanding also triggers a fill, the
      // filled flag makes it harmless.
      Fill(s, n);
      SendMessage(s.tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
      // The deepest child on the way (a root "/" and the home folder may both hold it).
      HTREEITEM child = reinterpret_cast<HTREEITEM>(SendMessage(s.tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)));
      HTREEITEM next = nullptr;
      std::size_t longest = 0;
      for (; child; child = reinterpret_cast<HTREEITEM>(SendMessage(s.tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(child)))) {
        Node* c = NodeOf(s, child);
        // The longest match wins. For "/home/al/docs" both "/" (length 1) and "/home/al" (length
        // 8) qualify, and the walk goes on from the home folder.
        if (c && Within(c->path, target) && c->path.size() >= longest) {
          longest = c->path.size();
          next = child;
        }
      }
      item = next;
    } else {
      item = reinterpret_cast<HTREEITEM>(SendMessage(s.tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)));
    }
  }
  // The walk may have stopped at an ancestor. The selection then stays as it was, though the
  // branches opened on the way remain open.
  if (!best || best->path != target) return false;
  SendMessage(s.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(best->item));
  SendMessage(s.tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(best->item));
  return true;
}

Node* Selected(FolderDlg& s) {
  return NodeOf(s, reinterpret_cast<HTREEITEM>(SendMessage(s.tree, TVM_GETNEXTITEM, TVGN_CARET, 0)));
}

void Accept(FolderDlg& s) {
  // OK may have been disabled by BFFM_ENABLEOK or by the selection handler, and an IDOK command
  // must not get past that.
  if (!IsWindowEnabled(GetDlgItem(s.dlg, IDOK))) return;
  Node* n = Selected(s);
  if (s.bi->ulFlags & BIF_EDITBOX) {
    const std::wstring text = GetDlgItemText(s.dlg, IDC_BROWSE_EDIT);
    // Selecting an item copies its label into the edit box, so text equal to the label means
    // nothing new was typed and the selected node is used. Other text is taken as a path, relative
    // to the selected folder unless absolute: "docs" with "/home/al" selected means the folder
    // "docs" below it.
    if (!text.empty() && (!n || text != n->label)) {
      const std::wstring path = IsAbsolutePath(text) ? text : Join(n ? n->path : std::wstring(), text);
      if (!IsDirectory(path)) {
        // A nonzero answer from the callback keeps the dialog open. Zero, which is also the result
        // without a callback, lets the typed path through.
        if ((s.bi->ulFlags & BIF_VALIDATE) && Callback(s, BFFM_VALIDATEFAILED, reinterpret_cast<LPARAM>(text.c_str())))
          return;
      }
      s.typed = path;
      s.done = true;
      EndDialog(s.dlg, IDOK);
      return;
    }
  }
  if (!n) return;
  s.chosen = n;
  s.done = true;
  EndDialog(s.dlg, IDOK);
}

INT_PTR FolderDlgProc(Hwnd h, UINT m, WPARAM w, LPARAM l) {
  // WM_INITDIALOG carries the state from SHBrowseForFolder in its lParam, as the property is not
  // set yet.
  FolderDlg* s = m == WM_INITDIALOG ? reinterpret_cast<FolderDlg*>(l) : StateOf(h);
  if (!s) return FALSE;
  switch (m) {
    case WM_INITDIALOG: {
      SetProp(h, kProp, s);
      s->dlg = h;
      s->tree = GetDlgItem(h, IDC_BROWSE_TREE);
      if (s->bi->pidlRoot && !s->bi->pidlRoot->path.empty()) {
        const std::wstring root = s->bi->pidlRoot->path;
        Insert(*s, TVI_ROOT, root, LeafOf(root), true);
      } else {
        Insert(*s, TVI_ROOT, L"", L"Computer", true);
      }
      Node* first = s->nodes.front().get();
      Fill(*s, first);
      SendMessage(s->tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(first->item));
      SendMessage(s->tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(first->item));
      // Set before the callback runs, so that a BFFM_SETSELECTION sent from inside
      // BFFM_INITIALIZED is reported as a selection change. The selection made just above stays
      // unreported.
      s->initialized = true;
      const int before = s->selChanges;
      Callback(*s, BFFM_INITIALIZED, 0);
      // If the callback did not move the selection, the initial one is reported now; if it did,
      // the handler has already sent BFFM_SELCHANGED and a second would be a duplicate.
      if (s->selChanges == before)
        if (Node* sel = Selected(*s)) {
          ITEMIDLIST item{sel->path};
          Callback(*s, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(&item));
        }
      SetFocus(s->tree);
      // FALSE tells the dialog manager to leave the focus on the tree.
      return FALSE;
    }
    case WM_NOTIFY: {
      const auto* n = reinterpret_cast<const NMHDR*>(l);
      if (n->idFrom != static_cast<UINT_PTR>(IDC_BROWSE_TREE)) return FALSE;
      const auto* tv = reinterpret_cast<const NMTREEVIEW*>(l);
      if (n->code == TVN_ITEMEXPANDING && (tv->action & TVE_EXPAND)) {
        Fill(*s, reinterpret_cast<Node*>(tv->itemNew.lParam));
      } else if (n->code == TVN_SELCHANGED) {
        Node* node = reinterpret_cast<Node*>(tv->itemNew.lParam);
        if (!node) return FALSE;
        // "Computer" has an empty path and so no folder to return. This runs before the callback,
        // whose own BFFM_ENABLEOK thus has the last word.
        if (s->bi->ulFlags & BIF_RETURNONLYFSDIRS) EnableWindow(GetDlgItem(h, IDOK), !node->path.empty());
        if (s->bi->ulFlags & BIF_EDITBOX) SetDlgItemText(h, IDC_BROWSE_EDIT, node->label.c_str());
        if (!s->initialized) return FALSE;
        ++s->selChanges;
        ITEMIDLIST item{node->path};
        Callback(*s, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(&item));
      }
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(w) == IDOK) {
        Accept(*s);
        return TRUE;
      }
      if (LOWORD(w) == IDCANCEL) {
        EndDialog(h, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    case BFFM_SETSTATUSTEXT:
      SetDlgItemText(h, IDC_BROWSE_STATUS, reinterpret_cast<const wchar_t*>(l));
      return TRUE;
    case BFFM_ENABLEOK:
      EnableWindow(GetDlgItem(h, IDOK), l ? TRUE : FALSE);
      return TRUE;
    case BFFM_SETOKTEXT:
      SetDlgItemText(h, IDOK, reinterpret_cast<const wchar_t*>(l));
      return TRUE;
    case BFFM_SETSELECTION: {
      std::wstring path;
      // A nonzero wParam means lParam is a string, zero means it is an item list. Null in either
      // form gives the empty path, which matches only the "Computer" node.
      if (w) path = l ? reinterpret_cast<const wchar_t*>(l) : L"";
      else if (l) path = reinterpret_cast<const ITEMIDLIST*>(l)->path;
      // A dialog procedure's return value only says whether the message was handled; the sender
      // gets its result through DWLP_MSGRESULT.
      SetWindowLongPtr(h, DWLP_MSGRESULT, SelectPath(*s, path) ? TRUE : FALSE);
      return TRUE;
    }
    case WM_NCDESTROY:
      RemoveProp(h, kProp);
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

// Runs the dialog modally, which is why its state can live on this stack frame. Returns null on
// cancel or failure, otherwise a new item list that the caller owns and frees with ILFree.
PIDLIST_ABSOLUTE SHBrowseForFolder(BROWSEINFO* bi) {
  if (!bi) return nullptr;
  FolderDlg s;
  s.bi = bi;
  const bool status = (bi->ulFlags & BIF_STATUSTEXT) != 0;
  const bool edit = (bi->ulFlags & BIF_EDITBOX) != 0;
  // The tree takes up the space the optional rows leave. With both a status line and an edit box
  // it spans 40 to 150, a height of 110; with neither, 28 to 166, a height of 138.
  const int treeTop = status ? 40 : 28;
  const int treeBottom = edit ? 150 : 166;
  DlgBuilder b(L"Browse For Folder", 228, 190, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_3DLOOK);
  b.Label(bi->lpszTitle ? bi->lpszTitle : L"", 6, 4, 216, 22, IDC_BROWSE_TITLE);
  if (status) b.Label(L"", 6, 28, 216, 10, IDC_BROWSE_STATUS, SS_LEFT | SS_NOPREFIX);
  b.Add(WC_TREEVIEW, L"", IDC_BROWSE_TREE,
        TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP,
        6, treeTop, 216, treeBottom - treeTop);
  if (edit) {
    b.Label(L"&Folder:", 6, 156, 30, 9);
    b.Add(WC_EDIT, L"", IDC_BROWSE_EDIT, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 40, 154, 182, 12);
  }
  b.Button(L"OK", IDOK, 118, 172, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP);
  b.Button(L"Cancel", IDCANCEL, 172, 172, 50, 14);
  const INT_PTR r = DialogBoxIndirectParam(nullptr, b.Data(), bi->hwndOwner, &FolderDlgProc,
                                           reinterpret_cast<LPARAM>(&s));
  if (r != IDOK || !s.done) return nullptr;
  auto* item = new ITEMIDLIST;
  std::wstring display;
  if (s.chosen) {
    item->path = s.chosen->path;
    display = s.chosen->label;
  } else {
    item->path = s.typed;
    display = LeafOf(s.typed);
  }
  if (bi->pszDisplayName) {
    // The caller's buffer must hold MAX_PATH characters; a longer name is cut to leave room for
    // the terminator.
    const std::size_t n = std::min<std::size_t>(display.size(), MAX_PATH - 1);
    std::copy(display.begin(), display.begin() + static_cast<std::ptrdiff_t>(n), bi->pszDisplayName);
    bi->pszDisplayName[n] = 0;
  }
  return item;
}

BOOL SHGetPathFromIDList(PCIDLIST_ABSOLUTE item, wchar_t* path) {
  // The "Computer" item has no path to give, and a path of MAX_PATH characters or more would leave
  // no room for the terminator. Both yield an empty string and FALSE.
  if (!item || !path || item->path.empty() || item->path.size() >= static_cast<std::size_t>(MAX_PATH)) {
    if (path) path[0] = 0;
    return FALSE;
  }
  std::copy(item->path.begin(), item->path.end(), path);
  path[item->path.size()] = 0;
  return TRUE;
}

// Trailing separators are stripped so the path compares equal to the form SelectPath looks for.
// Null or empty input gives null, and whether the path exists is not checked.
PIDLIST_ABSOLUTE ILCreateFromPath(const wchar_t* path) {
  if (!path || !*path) return nullptr;
  return new ITEMIDLIST{Strip(path)};
}

// Null is allowed, as delete ignores it.
void ILFree(PIDLIST_ABSOLUTE item) {
  delete item;
}

}  // namespace plat::ui
