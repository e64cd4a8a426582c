// The phrase library pane's dialog and tree.
#include "viewer/core/phrase_pane.h"

#include <algorithm>

#include "platform/ui/clipboard.h"
#include "platform/ui/gdi.h"
#include "platform/ui/menu.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"
#include "viewer/core/phrase_file.h"
#include "viewer/core/trans_engine.h"

// The pane's own English resources (generated from resources/phrase_pane.rc).
const unsigned char* PhrasePaneResourcePack(std::size_t* size);

namespace Lexicon {

namespace ui = plat::ui;
using win::HTREEITEM;

namespace {

// One flag for the whole process: the tree, the dialog and the pane all read it through
// IsEditMode.
bool g_editMode = false;

std::wstring Text(win::UINT id) { return CTransEngine::GetInstance()->LoadString(id); }

// The closed image of a node's kind (the open one is the next).
class ImageVisitor : public Visitor {
 public:
  void VisitModality(Modality&) override { m_image = 0; }
  void VisitFolder(Folder&) override { m_image = 2; }
  void VisitPhrase(Phrase&) override { m_image = 4; }
  // The starting value is also the answer for a null node, which ClosedImage never visits.
  int m_image = 4;
};

int ClosedImage(Node* node) {
  ImageVisitor v;
  if (node) node->Accept(v);
  return v.m_image;
}

bool Removable(Node* node) {
  if (!node) return false;
  RemoveVisitor v;
  node->Accept(v);
  return v.GetResult();
}

// Keeps the low 32 bits of the handle, the size carried in the drag data. FindItem reduces live
// handles in the same way before comparing.
std::uint32_t HandleBits(HTREEITEM item) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(item));
}

// Tree images: closed and open modality, closed and open folder, phrase.
void DrawImage(win::HDC dc, int cx, int cy, void* ctx) {
  // The context points to an image number from 0 to 4, which also indexes the fill colours.
  const int kind = *static_cast<int*>(ctx);
  static const win::COLORREF kFill[] = {0x00B05020, 0x00E08040, 0x0000A0E0, 0x0060D0F0, 0x00FFFFFF};
  // Folder images start two pixels lower than the others, so in a 16 by 16 image a folder covers
  // rows 3 to 14 and a modality rows 1 to 14.
  ui::Rect r{1, kind == 2 || kind == 3 ? 3 : 1, cx - 1, cy - 1};
  win::HBRUSH edge = ui::CreateSolidBrush(0x00404040);
  win::HBRUSH fill = ui::CreateSolidBrush(kFill[kind]);
  ui::FillRect(dc, &r, edge);
  // Filling a rectangle one pixel smaller on each side leaves the edge colour showing as a border.
  ui::Rect in{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  ui::FillRect(dc, &in, fill);
  if (kind == 4) {
    // Text lines on the phrase image: with a height of 16 they fall on rows 4, 7 and 10.
    for (int y = 4; y < cy - 3; y += 3) {
      ui::Rect line{4, y, cx - 4, y + 1};
      ui::FillRect(dc, &line, edge);
    }
  }
  ui::DeleteObject(edge);
  ui::DeleteObject(fill);
}

}  // namespace

bool IsEditMode() { return g_editMode; }
void SetEditMode(bool on) { g_editMode = on; }

// Registered on the first call and kept. Windows gives the same number for the same name, so the
// value can be compared between processes.
win::UINT SourceInfoFormat() {
  static const win::UINT format =
      ui::RegisterClipboardFormat(L"Qem/ZOR Clipboard Format: lexicon source info");
  return format;
}

win::UINT ItemFormat() {
  static const win::UINT format = ui::RegisterClipboardFormat(L"{3504874B-6228-449e-9557-53815A7A7BC6}");
  return format;
}

// Writes the four fields low byte first whatever the machine's byte order: 300 becomes 2C 01 00
// 00. Going through unsigned keeps the shifts well defined for negative offsets, so -1 becomes
// four FF bytes.
void SourceInfo::Write(std::uint8_t (&bytes)[16]) const {
  const std::int32_t v[4] = {x, y, cx, cy};
  for (int i = 0; i < 4; ++i) {
    const auto u = static_cast<std::uint32_t>(v[i]);
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<std::uint8_t>(u >> (8 * b));
  }
}

// The inverse of Write. Anything but exactly 16 bytes is refused, and then the output is left
// untouched.
bool SourceInfo::Read(const std::uint8_t* bytes, std::size_t size, SourceInfo& out) {
  if (!bytes || size != 16) return false;
  std::int32_t v[4];
  for (int i = 0; i < 4; ++i) {
    std::uint32_t u = 0;
    for (int b = 0; b < 4; ++b) u |= static_cast<std::uint32_t>(bytes[i * 4 + b]) << (8 * b);
    v[i] = static_cast<std::int32_t>(u);
  }
  out = SourceInfo{v[0], v[1], v[2], v[3]};
  return true;
}

// ---- drop target and source

win::DROPEFFECT Target::OnDragEnter(ui::Window*, ui::DataObject* data, DWORD keyState, ui::Point point) {
  return m_tree.DragOver(data, keyState, point);
}

win::DROPEFFECT Target::OnDragOver(ui::Window*, ui::DataObject* data, DWORD keyState, ui::Point point) {
  return m_tree.DragOver(data, keyState, point);
}

void Target::OnDragLeave(ui::Window*) { m_tree.DragLeave(); }

win::BOOL Target::OnDrop(ui::Window*, ui::DataObject* data, win::DROPEFFECT effect, ui::Point point) {
  return m_tree.DropOn(data, effect, point) ? win::TRUE : win::FALSE;
}

// Called repeatedly while a drag runs: it moves the drag image along and sets the pane's own
// cursor. Without a tree or a loaded cursor the base class shows the standard one.
HRESULT Drop::GiveFeedback(win::DROPEFFECT effect) {
  if (!m_tree) return DropSource::GiveFeedback(effect);
  if (m_tree->GetDragImage()) {
    ui::Point p;
    ui::GetCursorPos(&p);
    m_tree->ScreenToClient(&p);
    ui::ImageList_DragMove(p.x, p.y);
  }
  // Copy is tested before move, so an effect with both bits set shows the copy cursor.
  const win::UINT id = (effect & win::DROPEFFECT_COPY)   ? Ids::kCursorCopy
                       : (effect & win::DROPEFFECT_MOVE) ? Ids::kCursorMove
                                                         : Ids::kCursorNoDrop;
  win::HCURSOR cursor = m_tree->GetCursor(id);
  if (!cursor) return DropSource::GiveFeedback(effect);
  ui::SetCursor(cursor);
  return S_OK;
}

// ---- tree

Tree::Tree() : m_target(*this), m_drop(this) {
  (void)PhrasePaneResourcePack(nullptr);
  // A cursor that fails to load is simply not entered; GetCursor then returns null and
  // GiveFeedback falls back to the standard cursor.
  for (win::UINT id : {Ids::kCursorCopy, Ids::kCursorMove, Ids::kCursorNoDrop})
    if (win::HCURSOR c = ui::LoadCursor(ui::GetModuleHandle(nullptr), id)) m_cursors[id] = c;
}

Tree::~Tree() {
  DestroyResources();
  Delete(m_root);
  m_root = nullptr;
}

// Runs on WM_DESTROY and again from the destructor, so the menu and drag image handles are cleared
// once destroyed and the second run skips them.
void Tree::DestroyResources() {
  m_target.Revoke();
  if (m_menu) ui::DestroyMenu(m_menu);
  m_menu = nullptr;
  if (m_dragImage) ui::ImageList_Destroy(m_dragImage);
  m_dragImage = nullptr;
  // The control must let go of the image list before the list is deleted, which is possible only
  // while its window still exists.
  if (GetSafeHwnd() && ui::IsWindow(GetSafeHwnd())) SetImageList(nullptr, win::TVSIL_NORMAL);
  m_images.DeleteImageList();
}

win::HCURSOR Tree::GetCursor(win::UINT id) const {
  auto it = m_cursors.find(id);
  return it == m_cursors.end() ? nullptr : it->second;
}

// Needs the window to exist already. The result tells whether a menu was loaded; failing to create
// the images does not make it false.
bool Tree::Init(IDirector* director) {
  m_director = director;
  if (m_images.Create(16, 16, win::ILC_COLOR | win::ILC_MASK, 5, 0)) {
    // The order of adding fixes the image numbers that BuildVisitor and ImageVisitor use: 0 and 1
    // for a modality, 2 and 3 for a folder, 4 for a phrase.
    for (int kind = 0; kind < 5; ++kind) ui::ImageList_AddDrawn(m_images, &DrawImage, &kind);
    SetImageList(m_images, win::TVSIL_NORMAL);
  }
  CTransEngine* engine = CTransEngine::GetInstance();
  // The language library is asked whether it has the menu before it is loaded from there; in all
  // other cases the program's own menu below is used.
  if (engine->primaryLanguage != 9 && engine->hLanguageLibrary &&
      ui::FindResource(engine->hLanguageLibrary, win::MAKEINTRESOURCE(Ids::kMenu), win::RT_MENU))
    m_menu = ui::LoadMenu(engine->hLanguageLibrary, win::MAKEINTRESOURCE(Ids::kMenu));
  if (!m_menu) m_menu = ui::LoadMenu(ui::GetModuleHandle(nullptr), win::MAKEINTRESOURCE(Ids::kMenu));
  m_target.Register(this);
  return m_menu != nullptr;
}

// Called by BuildVisitor for each node. Parent 0 means the top level, and the item data holds a
// plain pointer to the node, so the item must go before the node is deleted.
TreeControl::Item Tree::InsertItem(const std::wstring& text, int image, Item parent, Node* data) {
  HTREEITEM p = parent ? reinterpret_cast<HTREEITEM>(parent) : win::TVI_ROOT;
  HTREEITEM item = TreeCtrl::InsertItem(text.c_str(), image, image, p, win::TVI_LAST);
  if (item) SetItemData(item, reinterpret_cast<win::DWORD_PTR>(data));
  return reinterpret_cast<Item>(item);
}

// Items are deleted first because they point to the nodes. If that fails, the nodes are kept. The
// copy source points into the same tree and has to be dropped with it.
bool Tree::Clear() {
  if (!DeleteAllItems()) return false;
  m_copySource = nullptr;
  Delete(m_root);
  m_root = nullptr;
  return true;
}

// The tree takes ownership of the root and deletes it in Clear or the destructor. The previous
// root is not deleted here, so call Clear first, as the dialog's loading methods do.
TreeControl::Item Tree::Show(Node* root) {
  m_root = root;
  return root ? BuildItems(root, *this, 0) : 0;
}

Node* Tree::GetNode(HTREEITEM item) const {
  return item ? reinterpret_cast<Node*>(GetItemData(item)) : nullptr;
}

bool Tree::IsCommandEnabled(win::UINT id) const {
  Node* selected = GetSelectedNode();
  switch (id) {
    case Ids::kPhrase:
    case Ids::kFolder: {
      if (!IsEditMode() || !selected) return false;
      // Parentless trial nodes on the stack, used to ask CanDrop whether the selection could hold
      // a new phrase or folder. They are never linked into the tree.
      Phrase phrase;
      Folder folder;
      return CanDrop(id == Ids::kPhrase ? static_cast<Node*>(&phrase) : &folder, selected, false);
    }
    case Ids::kRemove:
    case Ids::kUp:
    case Ids::kDown:
    case Ids::kCopy:
      return IsEditMode() && Removable(selected);
    case Ids::kPaste:
      // Asked as a copy, so pasting next to the source, into its own parent, is allowed. CanDrop
      // refuses when nothing has been copied yet.
      return IsEditMode() && CanDrop(m_copySource, selected, true);
    case Ids::kRename:
      return true;
    default:
      return false;
  }
}

bool Tree::Execute(win::UINT id) {
  // Checked again here because the command may arrive without its button or menu item having been
  // updated. The methods below rely on it: CreateNode uses the selected node without a null check.
  if (!IsCommandEnabled(id)) return false;
  switch (id) {
    case Ids::kPhrase:
    case Ids::kFolder:
      CreateNode(id == Ids::kFolder);
      return true;
    case Ids::kRemove:
      Remove();
      return true;
    case Ids::kUp:
    case Ids::kDown:
      Move(id == Ids::kUp);
      return true;
    case Ids::kCopy:
      // Only the pointer is remembered; the copy is made on pasting, so changes made to the source
      // in between are included. Remove and Clear reset the pointer when its node goes.
      m_copySource = GetSelectedNode();
      return true;
    case Ids::kPaste:
      Paste();
      return true;
    case Ids::kRename:
      Rename();
      return true;
    default:
      return false;
  }
}

void Tree::CreateNode(bool folder) {
  HTREEITEM selItem = GetSelectedItem();
  Node* parent = GetNode(selItem);
  Node* node = folder ? static_cast<Node*>(new Folder) : new Phrase;
  // The name must be set before BuildItems, which reads it for the item's label.
  node->SetAttribute(L"name", Text(folder ? Ids::kNewFolder : Ids::kNewPhrase));
  parent->AddChild(node);
  const Item item = BuildItems(node, *this, reinterpret_cast<Item>(selItem));
  // Rename edits the selected item, so the new one has to be selected first.
  SelectItem(reinterpret_cast<HTREEITEM>(item));
  Rename();
}

void Tree::DeleteNodeItem(HTREEITEM item) {
  HTREEITEM parent = GetParentItem(item);
  // The item is its parent's only child when it is the first child and has no next sibling. The
  // parent is then about to be empty, so it takes the selection, is collapsed and gets its closed
  // image back.
  if (parent && GetChildItem(parent) == item && !GetNextSiblingItem(item)) {
    SelectItem(parent);
    Expand(parent, win::TVE_COLLAPSE);
    const int closed = ClosedImage(GetNode(parent));
    SetItemImage(parent, closed, closed);
  }
  DeleteItem(item);
}

void Tree::Remove() {
  HTREEITEM item = GetSelectedItem();
  Node* node = GetNode(item);
  if (!Removable(node)) return;
  // The item goes while its node still exists, since deleting it can move the selection and
  // DeleteNodeItem looks up nodes through the items.
  DeleteNodeItem(item);
  // A copy source inside the removed subtree goes with it.
  if (m_copySource && node->IsSelfOrAncestorOf(m_copySource)) m_copySource = nullptr;
  node->Detach();
  Delete(node);
}

// Changes the order in the node tree first and then sorts the control's items to match, which
// keeps the item handles and the selection.
void Tree::Move(bool up) {
  HTREEITEM item = GetSelectedItem();
  Node* node = GetNode(item);
  Node* parent = node ? node->GetParent() : nullptr;
  if (!parent) return;
  if (up) node->MoveUp();
  else node->MoveDown();
  win::TVSORTCB sort;
  sort.hParent = GetParentItem(item);
  sort.lParam = reinterpret_cast<win::LPARAM>(parent);
  // The callback cannot capture anything, so the parent node travels in lParam and arrives as the
  // third argument.
  sort.lpfnCompare = [](win::LPARAM a, win::LPARAM b, win::LPARAM p) {
    const auto& kids = reinterpret_cast<Node*>(p)->GetChildren();
    const auto pos = [&](win::LPARAM n) {
      return std::find(kids.begin(), kids.end(), reinterpret_cast<Node*>(n)) - kids.begin();
    };
    // Orders by position among the parent's children. After C moves up in A, B, C the list is A,
    // C, B; C has position 1 and B position 2, so the callback returns -1 and C comes first.
    const auto pa = pos(a), pb = pos(b);
    return pa < pb ? -1 : pa > pb ? 1 : 0;
  };
  SortChildrenCB(&sort);
}

void Tree::Paste() {
  HTREEITEM selItem = GetSelectedItem();
  // The copy is already attached to the selected node when this returns; what remains is to make
  // items for it.
  Node* copy = CopyUnder(m_copySource, GetNode(selItem));
  if (!copy) return;
  const Item item = BuildItems(copy, *this, reinterpret_cast<Item>(selItem));
  SelectItem(reinterpret_cast<HTREEITEM>(item));
}

void Tree::Rename() {
  // The style is on only while a label is being edited, so that clicking a selected item does not
  // start an edit. OnEndLabelEdit takes it off again, or the next line does if the edit cannot
  // start.
  ModifyStyle(0, win::TVS_EDITLABELS);
  if (!EditLabel(GetSelectedItem())) ModifyStyle(win::TVS_EDITLABELS, 0);
}

// Calls Opened itself, so the open image and the closing of the siblings do not depend on a
// notification for an expansion made by the program.
void Tree::ExpandItem(HTREEITEM item) {
  Expand(item, win::TVE_EXPAND);
  Opened(item);
}

// Keeps one branch open per level: the item gets its open image and its expanded siblings are
// collapsed.
void Tree::Opened(HTREEITEM item) {
  // The open image follows the closed one: 0 becomes 1 for a modality, 2 becomes 3 for a folder.
  const int open = ClosedImage(GetNode(item)) + 1;
  SetItemImage(item, open, open);
  HTREEITEM parent = GetParentItem(item);
  // An item without a parent has the top-level items as its siblings, and those start at the root
  // item.
  for (HTREEITEM s = parent ? GetChildItem(parent) : GetRootItem(); s; s = GetNextSiblingItem(s)) {
    if (s == item || !(GetItemState(s, win::TVIS_EXPANDED) & win::TVIS_EXPANDED)) continue;
    Expand(s, win::TVE_COLLAPSE);
    const int closed = ClosedImage(GetNode(s));
    SetItemImage(s, closed, closed);
  }
}

// Handles expansion and collapse by the user; only expansion affects the siblings.
void Tree::OnExpanded(const win::NMTREEVIEW& n) {
  HTREEITEM item = n.itemNew.hItem;
  if (!item) return;
  if (n.action & win::TVE_EXPAND) {
    Opened(item);
  } else {
    const int closed = ClosedImage(GetNode(item));
    SetItemImage(item, closed, closed);
  }
}

void Tree::OnEndLabelEdit(const win::NMTVDISPINFO& d, win::LRESULT* result) {
  // Removed whether the edit was accepted or cancelled, undoing what Rename set.
  ModifyStyle(win::TVS_EDITLABELS, 0);
  Node* node = GetNode(d.item.hItem);
  // The control passes a null text when the edit was cancelled; the name then stays as it was.
  if (!node || !d.item.pszText) return;
  const std::wstring name = d.item.pszText;
  node->SetAttribute(L"name", name);
  // A phrase that has no text yet takes its name as its text, and the text box shows it at once.
  // Once there is text, renaming leaves it alone.
  if (auto* phrase = dynamic_cast<Phrase*>(node); phrase && phrase->GetText().empty()) {
    phrase->SetText(name);
    if (m_director) m_director->ShowText(name);
  }
  // TRUE tells the control to keep the new label; otherwise it would put the old one back.
  if (result) *result = win::TRUE;
}

// Gives the submenu position for the item under the point: 0 for a phrase, 1 for a folder, 2 for a
// modality, and -1 where there is no item.
int Tree::PopupIndexAt(ui::Point client) const {
  Node* node = GetNode(HitTest(client));
  if (!node) return -1;
  MenuVisitor v;
  node->Accept(v);
  return v.GetMenu();
}

void Tree::OnContextMenu(ui::Point screen) {
  if (!IsEditMode() || GetEditControl() || !m_menu) return;
  // A separate copy is converted for the hit test, because the menu is placed by the screen
  // coordinates.
  ui::Point client = screen;
  ScreenToClient(&client);
  const int index = PopupIndexAt(client);
  if (index < 0) return;
  if (win::HMENU popup = ui::GetSubMenu(m_menu, index))
    ui::TrackPopupMenu(popup, win::TPM_LEFTALIGN | win::TPM_RIGHTBUTTON, screen.x, screen.y, 0,
                       GetSafeHwnd(), nullptr);
}

// Selects the item and fills the drag data with its text, its handle and the cursor's place on its
// label. False means that the drag must not start.
bool Tree::PrepareDrag(HTREEITEM item, ui::Point client) {
  Node* node = GetNode(item);
  if (!node) return false;
  SelectItem(item);
  m_source.Empty();
  const std::wstring text = GetText(node);
  std::vector<std::uint8_t> utf16;
  for (wchar_t c : text) {
    const auto u = static_cast<std::uint32_t>(c);
    // Where wchar_t is wider than 16 bits, a character above FFFF is split into a surrogate pair.
    // For 1F600 the remainder is F600, which gives D83D and DE00, each stored low byte first.
    if (u > 0xFFFF) {
      const std::uint32_t v = u - 0x10000;
      for (std::uint32_t unit : {0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)}) {
        utf16.push_back(static_cast<std::uint8_t>(unit));
        utf16.push_back(static_cast<std::uint8_t>(unit >> 8));
      }
    } else {
      utf16.push_back(static_cast<std::uint8_t>(u));
      utf16.push_back(static_cast<std::uint8_t>(u >> 8));
    }
  }
  // Two zero bytes form the closing 16-bit null.
  utf16.push_back(0);
  utf16.push_back(0);
  const auto put = [this](win::UINT format, const std::uint8_t* data, std::size_t size) {
    win::HANDLE block = ui::GlobalAlloc(win::GMEM_FIXED, size);
    // When memory runs out this format is left out and the drag goes on with the others.
    if (!block) return;
    std::copy(data, data + size, static_cast<std::uint8_t*>(ui::GlobalLock(block)));
    ui::GlobalUnlock(block);
    m_source.CacheGlobalData(format, block);
  };
  put(1, utf16.data(), utf16.size());
  const std::uint32_t handle = HandleBits(item);
  // Stored low byte first, the order in which DraggedItem puts the handle together again.
  const std::uint8_t handleBytes[4] = {static_cast<std::uint8_t>(handle), static_cast<std::uint8_t>(handle >> 8),
                                       static_cast<std::uint8_t>(handle >> 16),
                                       static_cast<std::uint8_t>(handle >> 24)};
  put(ItemFormat(), handleBytes, 4);

  // Frees an image left from a preparation that was not followed by a completed drag.
  if (m_dragImage) ui::ImageList_Destroy(m_dragImage);
  m_dragImage = CreateDragImage(item);
  if (!m_dragImage) return false;
  ui::Rect label;
  GetItemRect(item, &label, win::TRUE);
  std::uint8_t info[16];
  // Records where the cursor holds the label, and the label's size. A click at 60, 45 on a label
  // starting at 40, 40 is stored as offset 20, 5.
  SourceInfo{client.x - label.left, client.y - label.top, label.Width(), label.Height()}.Write(info);
  m_source.CacheData(SourceInfoFormat(), info, sizeof info);
  return true;
}

void Tree::OnBeginDrag(const win::NMTREEVIEW& n) {
  HTREEITEM item = n.itemNew.hItem;
  if (!PrepareDrag(item, n.ptDrag)) return;
  int depth = 0;
  // Counts the ancestors, since each level shifts the row to the right by one indent. With an
  // indent of 19 and two ancestors the hot spot is corrected by 38 pixels.
  for (HTREEITEM p = GetParentItem(item); p; p = GetParentItem(p)) ++depth;
  ui::Rect row;
  GetItemRect(item, &row, win::FALSE);
  const int left = static_cast<int>(GetIndent()) * depth;
  ui::ImageList_BeginDrag(m_dragImage, 0, n.ptDrag.x - left, n.ptDrag.y - row.top);
  ui::Hwnd main = ui::GetAncestor(GetSafeHwnd(), win::GA_ROOT);
  ui::Point at = n.ptDrag;
  ClientToScreen(&at);
  ui::Rect mainRect;
  ui::GetWindowRect(main, &mainRect);
  // The position is relative to the main window's outer corner, not its client area, as
  // ImageList_DragEnter expects.
  ui::ImageList_DragEnter(main, at.x - mainRect.left, at.y - mainRect.top);
  // Does not return until the drag has ended, so a drop on this same tree has already changed
  // items and nodes by the next line. The item handle is not used again after this.
  m_source.DoDragDrop(win::DROPEFFECT_MOVE | win::DROPEFFECT_COPY, nullptr, &m_drop);
  ui::ImageList_DragLeave(main);
  ui::ImageList_EndDrag();
  SelectDropTarget(nullptr);
  ui::ImageList_Destroy(m_dragImage);
  // Cleared so that GiveFeedback and DestroyResources do not use the destroyed image.
  m_dragImage = nullptr;
}

// Searches the live items depth first, starting at the top level when no item is given. Received
// bits are only compared and never turned into a pointer, so a handle that is no longer in the
// tree gives null.
HTREEITEM Tree::FindItem(HTREEITEM under, std::uint32_t handle) const {
  for (HTREEITEM i = under ? GetChildItem(under) : GetRootItem(); i; i = GetNextSiblingItem(i)) {
    if (HandleBits(i) == handle) return i;
    if (HTREEITEM found = FindItem(i, handle)) return found;
  }
  return nullptr;
}

HTREEITEM Tree::DraggedItem(ui::DataObject* data) const {
  const auto* bytes = data ? data->GetBytes(ItemFormat()) : nullptr;
  // Data without this format or of another size does not name an item of the tree.
  if (!bytes || bytes->size() != 4) return nullptr;
  const std::uint32_t handle = static_cast<std::uint32_t>((*bytes)[0]) | static_cast<std::uint32_t>((*bytes)[1]) << 8 |
                               static_cast<std::uint32_t>((*bytes)[2]) << 16 |
                               static_cast<std::uint32_t>((*bytes)[3]) << 24;
  return handle ? FindItem(nullptr, handle) : nullptr;
}

win::DROPEFFECT Tree::DragOver(ui::DataObject* data, DWORD keyState, ui::Point client) {
  if (!IsEditMode()) return win::DROPEFFECT_NONE;
  HTREEITEM target = HitTest(client);
  // The Ctrl key turns a move into a copy.
  const bool copy = (keyState & win::MK_CONTROL) != 0;
  // An unknown dragged item becomes a null node here, which CanDrop refuses. Removing the
  // highlight shows that nothing would be dropped.
  if (!target || !CanDrop(GetNode(DraggedItem(data)), GetNode(target), copy)) {
    SelectDropTarget(nullptr);
    return win::DROPEFFECT_NONE;
  }
  SelectDropTarget(target);
  return copy ? win::DROPEFFECT_COPY : win::DROPEFFECT_MOVE;
}

void Tree::DragLeave() { SelectDropTarget(nullptr); }

bool Tree::DropOn(ui::DataObject* data, win::DROPEFFECT effect, ui::Point client) {
  // The highlight goes on every path, including the refused ones below.
  SelectDropTarget(nullptr);
  if (!IsEditMode()) return false;
  HTREEITEM draggedItem = DraggedItem(data);
  HTREEITEM target = HitTest(client);
  if (!draggedItem || !target) return false;
  Node* dragged = GetNode(draggedItem);
  Node* targetNode = GetNode(target);
  const bool copy = effect == win::DROPEFFECT_COPY;
  // Checks the drop itself again instead of relying on the last DragOver.
  if (!CanDrop(dragged, targetNode, copy)) return false;
  Node* node = dragged;
  if (copy) {
    node = CopyUnder(dragged, targetNode);
  } else {
    // The old items are removed and new ones built under the target, while the node itself is only
    // relinked by AddChild. The target's handle stays valid, because CanDrop has refused targets
    // inside the dragged subtree.
    DeleteNodeItem(draggedItem);
    targetNode->AddChild(dragged);
  }
  const Item item = BuildItems(node, *this, reinterpret_cast<Item>(target));
  if (item) SelectItem(reinterpret_cast<HTREEITEM>(item));
  return true;
}

win::BOOL Tree::OnCmdMsg(win::UINT nID, int nCode, void* pExtra, ui::CmdHandlerInfo* pHandlerInfo) {
  // Only these commands are answered here; all others go on to the base class.
  const bool ours = nID == Ids::kPhrase || nID == Ids::kFolder || nID == Ids::kRemove || nID == Ids::kUp ||
                    nID == Ids::kDown || nID == Ids::kCopy || nID == Ids::kPaste || nID == Ids::kRename;
  if (ours && static_cast<win::UINT>(nCode) == win::CN_UPDATE_COMMAND_UI && pExtra) {
    static_cast<ui::CmdUI*>(pExtra)->Enable(IsCommandEnabled(nID) ? win::TRUE : win::FALSE);
    return win::TRUE;
  }
  if (ours && nCode == static_cast<int>(win::CN_COMMAND)) {
    // With handler info the caller is only asking who would handle the command, so nothing may be
    // executed.
    if (pHandlerInfo) {
      pHandlerInfo->pTarget = this;
      return win::TRUE;
    }
    // The command counts as handled even if Execute refuses it, which stops it from being routed
    // further.
    Execute(nID);
    return win::TRUE;
  }
  return TreeCtrl::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

win::BOOL Tree::OnChildNotify(win::UINT message, win::WPARAM wParam, win::LPARAM lParam, win::LRESULT* pResult) {
  if (message == win::WM_NOTIFY && lParam) {
    const auto* hdr = reinterpret_cast<const win::NMHDR*>(lParam);
    win::LRESULT local = 0;
    // The caller may pass no result; the local one lets the cases below write without checking.
    win::LRESULT* result = pResult ? pResult : &local;
    switch (hdr->code) {
      // A folder or modality has no text, so selecting one empties the text box.
      case win::TVN_SELCHANGED:
        if (m_director)
          m_director->ShowText(GetText(GetNode(reinterpret_cast<const win::NMTREEVIEW*>(lParam)->itemNew.hItem)));
        *result = 0;
        return win::TRUE;
      case win::TVN_ITEMEXPANDED:
        OnExpanded(*reinterpret_cast<const win::NMTREEVIEW*>(lParam));
        *result = 0;
        return win::TRUE;
      // A nonzero result cancels the edit. Modalities are refused this way, so their names cannot
      // be changed in the tree.
      case win::TVN_BEGINLABELEDIT:
        *result = Removable(GetNode(reinterpret_cast<const win::NMTVDISPINFO*>(lParam)->item.hItem)) ? 0 : 1;
        return win::TRUE;
      case win::TVN_ENDLABELEDIT:
        *result = 0;
        // The result stays 0, which rejects the label, unless OnEndLabelEdit accepts it.
        OnEndLabelEdit(*reinterpret_cast<const win::NMTVDISPINFO*>(lParam), result);
        return win::TRUE;
      case win::TVN_BEGINDRAG:
        OnBeginDrag(*reinterpret_cast<const win::NMTREEVIEW*>(lParam));
        *result = 0;
        return win::TRUE;
      default:
        break;
    }
  }
  return TreeCtrl::OnChildNotify(message, wParam, lParam, pResult);
}

win::BOOL Tree::PreTranslateMessage(win::MSG* pMsg) {
  // While a label is being edited, keys go straight to its edit control. Otherwise the normal
  // translation could take Enter or Escape before the control sees them.
  if (pMsg && pMsg->message >= win::WM_KEYFIRST && pMsg->message <= win::WM_KEYLAST && GetEditControl()) {
    ui::TranslateMessage(pMsg);
    ui::DispatchMessage(pMsg);
    return win::TRUE;
  }
  return TreeCtrl::PreTranslateMessage(pMsg);
}

win::LRESULT Tree::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  switch (message) {
    case win::WM_CONTEXTMENU: {
      // Each half is read as a signed 16-bit number, because screen coordinates are negative on a
      // monitor to the left of or above the main one: FFF6 is -10.
      const ui::Point screen{static_cast<std::int16_t>(lParam & 0xFFFF),
                             static_cast<std::int16_t>((lParam >> 16) & 0xFFFF)};
      OnContextMenu(screen);
      return 0;
    }
    case win::WM_RBUTTONDOWN:
      // Selects the item under the pointer, so that the commands of the context menu, which work
      // on the selection, apply to the clicked item. Left alone during a label edit.
      if (!GetEditControl()) {
        const ui::Point p{static_cast<std::int16_t>(lParam & 0xFFFF),
                          static_cast<std::int16_t>((lParam >> 16) & 0xFFFF)};
        if (HTREEITEM item = HitTest(p)) SelectItem(item);
      }
      break;
    case win::WM_DESTROY:
      // Done before the base class handles the message, while the control can still give up its
      // image list.
      DestroyResources();
      break;
    default:
      break;
  }
  return TreeCtrl::WindowProc(message, wParam, lParam);
}

// ---- dialog

bool Dialog::Create(ui::Window* parent) {
  (void)PhrasePaneResourcePack(nullptr);
  return ui::Dialog::Create(Ids::kDialog, parent) != win::FALSE;
}

win::BOOL Dialog::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // Init needs a window, so the controls are attached to their members first.
  m_tree.SubclassDlgItem(Ids::kTree, this);
  m_text.SubclassDlgItem(Ids::kText, this);
  m_tree.Init(this);
  // The sizes from the dialog template are kept as the reference for every later Layout.
  GetClientRect(&m_initial);
  const auto place = [this](win::UINT id, ui::Rect& r) {
    if (ui::Window* w = GetDlgItem(static_cast<int>(id))) {
      w->GetWindowRect(&r);
      ScreenToClient(&r);
    }
  };
  place(Ids::kTree, m_treeRect);
  place(Ids::kLabel, m_labelRect);
  place(Ids::kText, m_textRect);
  return win::TRUE;
}

void Dialog::Layout(int cx, int cy) {
  // A size message can arrive before OnInitDialog has recorded the template's sizes; there is
  // nothing to lay out then.
  if (!m_tree.GetSafeHwnd() || m_initial.IsEmpty()) return;
  // Differences are taken from the initial size, not the last one, so clamping at zero does not
  // add up over several resizes. From 200 by 300 to 250 by 400 the tree grows by 50 and 100, the
  // label moves down 100, and the text box moves down 100 and widens by 50.
  const int dx = cx - m_initial.Width(), dy = cy - m_initial.Height();
  m_tree.MoveWindow(m_treeRect.left, m_treeRect.top, std::max(0, m_treeRect.Width() + dx),
                    std::max(0, m_treeRect.Height() + dy));
  if (ui::Window* label = GetDlgItem(static_cast<int>(Ids::kLabel)))
    label->MoveWindow(m_labelRect.left, m_labelRect.top + dy, m_labelRect.Width(), m_labelRect.Height());
  m_text.MoveWindow(m_textRect.left, m_textRect.top + dy, std::max(0, m_textRect.Width() + dx),
                    m_textRect.Height());
}

win::LRESULT Dialog::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  if (message == win::WM_SIZE)
    Layout(static_cast<int>(lParam & 0xFFFF), static_cast<int>((lParam >> 16) & 0xFFFF));
  return ui::Dialog::WindowProc(message, wParam, lParam);
}

win::BOOL Dialog::OnCommand(win::WPARAM wParam, win::LPARAM lParam) {
  const auto id = static_cast<win::UINT>(wParam & 0xFFFF);
  const auto code = static_cast<win::UINT>((wParam >> 16) & 0xFFFF);
  if (id == Ids::kText && code == win::EN_CHANGE) {
    // ShowText also causes this notification; without the flag, text put there by the program
    // would be written into the selected phrase as if typed. EditVisitor changes phrases only.
    if (!m_showing)
      if (Node* node = m_tree.GetSelectedNode()) {
        EditVisitor v(m_text.GetWindowText());
        node->Accept(v);
      }
    return win::TRUE;
  }
  return ui::Dialog::OnCommand(wParam, lParam);
}

win::BOOL Dialog::OnCmdMsg(win::UINT nID, int nCode, void* pExtra, ui::CmdHandlerInfo* pHandlerInfo) {
  // The tree gets the first chance at each command, then the save button's state is set, and the
  // rest goes to the base class.
  if (m_tree.GetSafeHwnd() && m_tree.OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return win::TRUE;
  if (nID == Ids::kSave && static_cast<win::UINT>(nCode) == win::CN_UPDATE_COMMAND_UI && pExtra) {
    static_cast<ui::CmdUI*>(pExtra)->Enable(IsEditMode() ? win::TRUE : win::FALSE);
    return win::TRUE;
  }
  return ui::Dialog::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

void Dialog::ShowText(const std::wstring& text) {
  if (!m_text.GetSafeHwnd()) return;
  // Set around the call because changing the text notifies OnCommand before SetWindowText returns.
  m_showing = true;
  m_text.SetWindowText(text.c_str());
  m_showing = false;
  // Renewed with every text shown, which is why switching the edit mode shows the current text
  // again.
  m_text.SendMessage(win::EM_SETREADONLY, IsEditMode() ? win::FALSE : win::TRUE);
}

bool Dialog::LoadLibrary(File* file) {
  // The old library is cleared before the file is looked at, so the pane is empty after a failed
  // load. A root without children also gives false, as Show returns no item for it.
  if (!m_tree.Clear()) return false;
  if (!file) return false;
  Stream stream(*file);
  return m_tree.Show(Read(stream)) != 0;
}

TreeControl::Item Dialog::LoadDefaultLibrary() {
  if (!m_tree.Clear()) return 0;
  auto* root = new ::Lexicon::Lexicon;
  for (const wchar_t* name : {L"CT", L"MR", L"US", L"PET/CT", L"PT", L"NM", L"MG", L"CR", L"DX", L"XA", L"OT", L"RF"}) {
    auto* modality = new Modality;
    modality->SetAttribute(L"name", name);
    root->AddChild(modality);
  }
  // The result is the item of the last modality in the list, because the root has none of its own.
  return m_tree.Show(root);
}

// Looks only at the top-level items and needs an exact match of the name. If several match, the
// last one ends up selected and open, since expanding it collapses the others.
bool Dialog::SelectModality(const std::wstring& name) {
  bool matched = false;
  for (HTREEITEM i = m_tree.GetRootItem(); i; i = m_tree.GetNextSiblingItem(i)) {
    Node* node = m_tree.GetNode(i);
    if (!node || node->GetAttribute(L"name") != name) continue;
    m_tree.SelectItem(i);
    m_tree.ExpandItem(i);
    matched = true;
  }
  return matched;
}

bool Dialog::SaveLibrary(File* file) {
  if (!file) return false;
  // A file error becomes a false result; other exceptions pass through to the caller.
  try {
    Write(m_tree.GetRoot(), *file);
  } catch (const FileException&) {
    return false;
  }
  return true;
}

void ToggleEditMode(Dialog& dialog) {
  SetEditMode(!IsEditMode());
  // Showing the text again makes the text box take on the new mode's read-only state.
  dialog.ShowText(GetText(dialog.GetTree().GetSelectedNode()));
}

// ---- toolbar button

UI_IMPLEMENT_DYNCREATE(CLexiconButton, plat::ui::ToolBarButton)

CLexiconButton::CLexiconButton() {
  m_bText = win::TRUE;
  m_bImage = win::FALSE;
}

CLexiconButton::CLexiconButton(const std::wstring& text) : CLexiconButton() { m_strText = text; }

namespace {

// Selects a font of 90 per cent of the current one's height for its lifetime.
class SmallerFont {
 public:
  explicit SmallerFont(ui::Dc* dc) : m_dc(dc ? dc->GetSafeHdc() : nullptr) {
    if (!m_dc) return;
    m_old = ui::GetCurrentObject(m_dc, win::OBJ_FONT);
    win::LOGFONT lf{};
    // Returning here leaves the new font null, and the destructor then has nothing to undo.
    if (!m_old || !ui::GetObject(m_old, sizeof lf, &lf)) return;
    // Multiplies before dividing, since 9 / 10 alone would be 0 in integers. A height of -11
    // becomes -9; the sign, which selects character height, is kept.
    lf.lfHeight = lf.lfHeight * 9 / 10;
    m_font = ui::CreateFontIndirect(&lf);
    if (m_font) ui::SelectObject(m_dc, m_font);
  }
  ~SmallerFont() {
    if (!m_font) return;
    // The old font has to be selected again first, because a font must not be deleted while a
    // device context uses it.
    ui::SelectObject(m_dc, m_old);
    ui::DeleteObject(m_font);
  }
  SmallerFont(const SmallerFont&) = delete;
  SmallerFont& operator=(const SmallerFont&) = delete;

 private:
  win::HDC m_dc;
  win::HGDIOBJ m_old = nullptr;
  win::HFONT m_font = nullptr;
};

bool g_editAllowed = true;

}  // namespace

ui::Size CLexiconButton::OnCalculateSize(ui::Dc* pDC, const ui::Size& sizeDefault, win::BOOL bHorz) {
  // Measured with the same smaller font that OnDraw uses, so the button's size fits the text
  // drawn.
  SmallerFont font(pDC);
  return ToolBarButton::OnCalculateSize(pDC, sizeDefault, bHorz);
}

void CLexiconButton::OnDraw(ui::Dc* pDC, const ui::Rect& rect, ui::ToolBarImages* pImages, win::BOOL bHorz,
                            win::BOOL bHighlight, win::BOOL bDrawBorder) {
  SmallerFont font(pDC);
  ToolBarButton::OnDraw(pDC, rect, pImages, bHorz, bHighlight, bDrawBorder);
}

win::BOOL PaneToolBar::OnClickButton(int iButton) {
  ui::ToolBarButton* b = GetButton(iButton);
  if (!b || b->IsSeparator() || (b->m_nStyle & win::TBBS_DISABLED)) return win::FALSE;
  // A button that handles the click itself sends no command.
  if (b->OnClick(this, win::FALSE)) return win::TRUE;
  if (b->m_nID == 0) return win::FALSE;
  // Posted rather than sent, so the command runs after the click has been dealt with. The parent
  // receives it as an ordinary command with a notification code of 0.
  return ui::PostMessage(ui::GetParent(GetSafeHwnd()), win::WM_COMMAND, b->m_nID & 0xFFFF, 0);
}

// ---- pane

void Workspace::SetEditAllowed(bool allowed) { g_editAllowed = allowed; }
bool Workspace::IsEditAllowed() { return g_editAllowed; }

// Runs while the pane's window is being created; false makes that creation fail.
bool Workspace::CreateContents() {
  if (!m_dialog.Create(this)) return false;
  if (!m_toolBar.CreateEx(this, 0, win::AFX_DEFAULT_TOOLBAR_STYLE, ui::Rect{1, 1, 1, 1}, Ids::kToolBar) ||
      !m_toolBar.LoadToolBar(Ids::kToolBar))
    return false;
  m_toolBar.SetPaneStyle((m_toolBar.GetPaneStyle() | win::CBRS_TOOLTIPS | win::CBRS_FLYBY) &
                         ~(win::CBRS_GRIPPER | win::CBRS_BORDER_LEFT | win::CBRS_BORDER_TOP |
                           win::CBRS_BORDER_RIGHT | win::CBRS_BORDER_BOTTOM));
  // The index is found and used before the title is inserted at position 0, which moves every
  // button along by one.
  const int edit = m_toolBar.CommandToIndex(Ids::kEdit);
  if (edit >= 0) m_toolBar.SetButtonStyle(edit, win::TBBS_CHECKBOX);
  m_toolBar.InsertButton(CLexiconButton(Text(Ids::kTitle) + L":"), 0);
  ShowEditButtons();
  return true;
}

void Workspace::ShowEditButtons() {
  for (int i = 0; i < m_toolBar.GetCount(); ++i) {
    ui::ToolBarButton* b = m_toolBar.GetButton(i);
    // The title stays visible in both modes.
    if (!b || dynamic_cast<CLexiconButton*>(b)) continue;
    if (b->m_nID == Ids::kEdit) {
      b->m_nStyle = IsEditMode() ? (b->m_nStyle | win::TBBS_CHECKED) : (b->m_nStyle & ~win::TBBS_CHECKED);
      if (!g_editAllowed) b->m_nStyle |= win::TBBS_DISABLED;
      continue;
    }
    // The remaining buttons are of use only when editing, so they are hidden otherwise.
    b->SetVisible(IsEditMode() ? win::TRUE : win::FALSE);
  }
  m_toolBar.AdjustLayout();
}

void Workspace::AdjustLayout() {
  // Size messages can come before both child windows exist.
  if (!m_toolBar.GetSafeHwnd() || !m_dialog.GetSafeHwnd()) return;
  ui::Rect client;
  GetClientRect(&client);
  const int height = m_toolBar.CalcFixedLayout(win::FALSE, win::TRUE).cy;
  m_toolBar.MoveWindow(client.left, client.top, client.Width(), height);
  // The dialog gets what the toolbar leaves. In a pane 20 high with a toolbar of 26 the height
  // becomes 0 instead of -6.
  m_dialog.MoveWindow(client.left, client.top + height, client.Width(), std::max(0, client.Height() - height));
}

void Workspace::ToggleEdit() {
  if (!g_editAllowed) return;
  SetEditMode(!IsEditMode());
  ShowEditButtons();
  // Showing or hiding buttons can change the toolbar's height, so the dialog below it is placed
  // again.
  AdjustLayout();
  m_dialog.ShowText(GetText(m_dialog.GetTree().GetSelectedNode()));
}

win::BOOL Workspace::OnCmdMsg(win::UINT nID, int nCode, void* pExtra, ui::CmdHandlerInfo* pHandlerInfo) {
  if (nID == Ids::kEdit) {
    if (static_cast<win::UINT>(nCode) == win::CN_UPDATE_COMMAND_UI && pExtra) {
      auto* cmd = static_cast<ui::CmdUI*>(pExtra);
      cmd->Enable(g_editAllowed ? win::TRUE : win::FALSE);
      cmd->SetCheck(IsEditMode() ? 1 : 0);
      return win::TRUE;
    }
    if (nCode == static_cast<int>(win::CN_COMMAND)) {
      // As in the tree, handler info means a query, and the mode is switched only without it.
      if (pHandlerInfo) pHandlerInfo->pTarget = this;
      else ToggleEdit();
      return win::TRUE;
    }
  }
  if (m_dialog.GetSafeHwnd() && m_dialog.OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return win::TRUE;
  return DockablePane::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

win::LRESULT Workspace::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  if (message == win::WM_CREATE) {
    const win::LRESULT r = DockablePane::WindowProc(message, wParam, lParam);
    // The contents are created only after the base class has accepted the window; -1 tells Windows
    // to give up creating it.
    if (r == -1) return -1;
    return CreateContents() ? r : -1;
  }
  const win::LRESULT r = DockablePane::WindowProc(message, wParam, lParam);
  // Laid out after the base class has dealt with the new size.
  if (message == win::WM_SIZE) AdjustLayout();
  return r;
}

}  // namespace Lexicon
