/*
 * Turns menus into sections of a control file and builds them again from there. A menu's items are
 * lines keyed by position, each a command token and a text, and a submenu's items lie in a section
 * whose name extends its parent's with "#". The user command pool translates ids to names and
 * decides what is greyed, while a shared map marks the popups that stand for a single command.
 * CMenuBag uses the same save and load to keep a menu as text while no handle exists, and CTmpMenu
 * brings it to life for a scope. CMenuCommands expands a fixed table into a sorted list of the
 * commands that menus may offer.
 */
#include "viewer/ui/stored_menu.h"

#include <algorithm>
#include <cwctype>
#include <mutex>

#include "platform/base/status.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/ui/command_pool_face.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// Both pointers are borrowed: nothing here deletes them, so they must outlive their use or be set
// back to null. With a null pool commands are allowed, tokens are plain numbers and no id counts
// as a submenu command.
IUserCommandPool* g_pool = nullptr;
IMessageStackShell* g_stackShell = nullptr;

// Indexed by slot in step with kBuiltInNamedTexts. The slot number is also written into section
// names such as "menu_root#^7", so reordering the slots would make stored menus point at the wrong
// submenu.
constexpr unsigned int kNamedTextIds[kNamedSubMenuCount] = {4294, 4295,  4296, 4297,
                                                            44123, 4391, 3551, 38511};
constexpr const wchar_t* kBuiltInNamedTexts[kNamedSubMenuCount] = {
    L"Preset Window",          L"3D Anchors", L"Change Source Series",
    L"Apply Hanging Protocol", L"BookMark",   L"Activate OB measurements",
    L"3D Applications",        L"Edit Grid"};

// One copy serves all menus. SaveItems writes a renamed submenu's text into it, which changes what
// later lookups by text find for every CMenuEx.
struct NamedTexts {
  bool loaded = false;
  std::wstring current[kNamedSubMenuCount];
};
NamedTexts& Named() {
  static NamedTexts texts;
  return texts;
}

// Does its work once, until ReloadNamedTexts clears the flag. A slot whose string resource comes
// back empty falls back to the built-in text, so no slot is left without one.
void LoadNamedTexts() {
  NamedTexts& n = Named();
  if (n.loaded) return;
  n.loaded = true;
  for (int i = 0; i < kNamedSubMenuCount; ++i) {
    std::wstring text = CTransEngine::GetInstance()->LoadString(kNamedTextIds[i]);
    n.current[i] = text.empty() ? kBuiltInNamedTexts[i] : text;
  }
}

// The map is touched from the user-interface thread; the lock covers the destroy hook, which
// runs wherever a menu is destroyed.
std::mutex& DynamicLock() {
  static std::mutex lock;
  return lock;
}
std::map<HMENU, int>& DynamicMap() {
  static std::map<HMENU, int> map;
  return map;
}

// Windows may reuse a handle value after the menu is gone. A stale entry would then mark an
// unrelated new popup as a command's submenu.
void ForgetDestroyedMenu(HMENU menu) {
  std::lock_guard<std::mutex> g(DynamicLock());
  DynamicMap().erase(menu);
}

bool AllowedCommand(int id) {
  return !g_pool || g_pool->IsCommandAllowed(id);
}

// The inverse of ResolveToken. SplitMenuEntry ends the token at the first whitespace, so a pool
// name has to be free of it to survive a save and load.
std::wstring CommandToken(int id) {
  std::wstring name;
  if (g_pool && g_pool->GetCommandName(id, &name)) return name;
  return std::to_wstring(id);
}

// The command of a stored token: a pool name, or a plain decimal number; 0 otherwise.
int ResolveToken(const std::wstring& token) {
  if (g_pool)
    if (int id = g_pool->FindCommandByName(token)) return id;
  if (token.empty()) return 0;
  std::size_t i = token[0] == L'-' || token[0] == L'+' ? 1 : 0;
  if (i == token.size()) return 0;
  long long value = 0;
  for (; i < token.size(); ++i) {
    if (token[i] < L'0' || token[i] > L'9') return 0;
    value = value * 10 + (token[i] - L'0');
    // Checked after each digit, so value cannot overflow however long the token is. The limit
    // admits ids written as unsigned: "4294967295" passes and the cast below turns it into -1, the
    // same as "-1".
    if (value > 0xFFFFFFFFll) return 0;
  }
  if (token[0] == L'-') value = -value;
  return static_cast<int>(value);
}

// The slot of a "^n" text, n from 0 to 7; -1 for any other text.
int CaretSlot(const std::wstring& text) {
  if (text.size() != 2 || text[0] != L'^') return -1;
  if (text[1] < L'0' || text[1] > L'7') return -1;
  return text[1] - L'0';
}

// Appends a copy of each source item and descends into submenus. GetMenuItemID gives 0 for a
// separator and -1 for an item that opens a submenu. Greying comes from the pool alone; the source
// item's own state is not carried over.
void CopyMenuItems(HMENU source, HMENU target, bool byText) {
  const int count = GetMenuItemCount(source);
  for (int p = 0; p < count; ++p) {
    const int id = static_cast<int>(GetMenuItemID(source, p));
    if (id == 0) {
      AppendMenu(target, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const std::wstring text = GetMenuItemTextByPosition(source, p);
    if (id == -1) {
      HMENU sub = GetSubMenu(source, p);
      HMENU popup = CreatePopupMenu();
      // Once appended, the popup belongs to target and is destroyed with it, so it needs no
      // cleanup here.
      AppendMenu(target, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), text.c_str());
      int command = 0;
      if (byText)
        command = g_pool ? g_pool->FindSubMenuCommandByText(text) : 0;
      else
        command = GetDynamicSubMenuCommand(sub);
      // A command of 0 means an ordinary submenu, and the call then records nothing.
      SetDynamicSubMenuCommand(popup, command);
      if (sub) CopyMenuItems(sub, popup, byText);
      continue;
    }
    AppendMenu(target, AllowedCommand(id) ? MF_STRING : MF_STRING | MF_GRAYED,
               static_cast<UINT>(id), text.c_str());
  }
}

}  // namespace

void SetUserCommandPool(IUserCommandPool* pool) {
  g_pool = pool;
}
IUserCommandPool* GetUserCommandPool() {
  return g_pool;
}
void SetMessageStackShell(IMessageStackShell* shell) {
  g_stackShell = shell;
}
IMessageStackShell* GetMessageStackShell() {
  return g_stackShell;
}

// Refuses 0, which the getter returns for an unmarked menu, and -1, which is the id of any submenu
// item.
void SetDynamicSubMenuCommand(HMENU menu, int id) {
  if (!menu || id == 0 || id == -1) return;
  // The initialiser runs once, on the first accepted call and before the first entry is stored, so
  // the hook is in place for every menu in the map.
  static const bool hooked = [] {
    AddMenuDestroyedHook(&ForgetDestroyedMenu);
    return true;
  }();
  (void)hooked;
  std::lock_guard<std::mutex> g(DynamicLock());
  DynamicMap()[menu] = id;
}

int GetDynamicSubMenuCommand(HMENU menu) {
  std::lock_guard<std::mutex> g(DynamicLock());
  auto it = DynamicMap().find(menu);
  return it == DynamicMap().end() ? 0 : it->second;
}

std::wstring GetMenuItemTextByPosition(HMENU menu, int position) {
  return GetMenuString(menu, static_cast<UINT>(position), MF_BYPOSITION);
}

// Splits at the first whitespace and drops just that one character: "-1 Edit Grid" gives the token
// "-1" and the text "Edit Grid". Further spaces stay in the text, and an entry without whitespace
// has an empty text.
void SplitMenuEntry(const std::wstring& entry, std::wstring* token, std::wstring* text) {
  std::size_t i = 0;
  while (i < entry.size() && !std::iswspace(static_cast<wint_t>(entry[i]))) ++i;
  *token = entry.substr(0, i);
  *text = i < entry.size() ? entry.substr(i + 1) : std::wstring();
}

// ---- CMenuEx ----

CMenuEx::CMenuEx() {
  LoadNamedTexts();
}

CMenuEx::~CMenuEx() = default;  // the menu's destructor destroys the handle

// Only marks the texts as stale. They are read again when the next CMenuEx is constructed, and
// until then the old ones stay in use.
void CMenuEx::ReloadNamedTexts() {
  Named().loaded = false;
}

// Replaces the current menu with an empty one, a popup or a bar as IsPopup says. A handle that
// cannot be attached has no owner and is destroyed at once.
bool CMenuEx::CreateHandle() {
  if (m_hMenu) DestroyMenu();
  HMENU handle = IsPopup() ? plat::ui::CreatePopupMenu() : plat::ui::CreateMenu();
  if (!Attach(handle)) {
    plat::ui::DestroyMenu(handle);
    return false;
  }
  return true;
}

// A slot out of range yields a static empty path, so the returned reference stays valid.
const std::vector<int>& CMenuEx::GetNamedSubMenuPath(int slot) const {
  static const std::vector<int> none;
  return slot >= 0 && slot < kNamedSubMenuCount ? m_namedPaths[slot] : none;
}

// The old menu and its paths go before the store is examined, so a missing store or a failed
// profile check leaves an empty menu, not the previous one. The check applies only to stores that
// are also resource files.
bool CMenuEx::LoadMenuFrom(CControlFileModel* store, bool profileCheck) {
  if (!CreateHandle()) return false;
  for (auto& path : m_namedPaths) path.clear();
  if (!store) return false;
  if (profileCheck)
    if (auto* file = dynamic_cast<Config::IResourceFile*>(store))
      if (!CSerializableResource::Load(file)) return false;
  if (CBasicControlSection* general = store->FindSection(L"GENERAL"))
    if (auto name = general->GetData(L"Name")) SetName(name->c_str());
  return LoadItems(store, L"menu_root", m_hMenu, {});
}

bool CMenuEx::Load(CControlFileModel* store) {
  return LoadMenuFrom(store, true);
}

// A loader that is not a CControlFileModel becomes null here. Unlike Save, which then leaves
// things alone, this still empties the menu before it returns false.
bool CMenuEx::Load(Config::IResourceFile* loader) {
  return Load(dynamic_cast<CControlFileModel*>(loader));
}

bool CMenuEx::Save(Config::IResourceFile* loader) {
  auto* store = dynamic_cast<CControlFileModel*>(loader);
  return store ? Save(store) : false;
}

// Returns true if the section gave at least one item other than a separator. The caller uses this
// to drop submenus with nothing to choose. Missing line numbers are skipped, and path holds the
// positions leading from the root to target.
bool CMenuEx::LoadItems(CControlFileModel* store, const std::wstring& sectionName, HMENU target,
                        const std::vector<int>& path) {
  CBasicControlSection* section = store->FindSection(sectionName);
  if (!section) return false;
  const int lines = section->GetCount();
  bool filled = false;
  for (int k = 0; k < lines; ++k) {
    auto value = section->GetData(std::to_wstring(k));
    if (!value) continue;
    std::wstring token, text;
    SplitMenuEntry(*value, &token, &text);
    const int id = ResolveToken(token);
    if (id == 0) {
      plat::ui::AppendMenu(target, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    if (id == -1) {
      HMENU popup = plat::ui::CreatePopupMenu();
      std::vector<int> childPath = path;
      // AppendMenu adds at the end, so the present count is the position the popup will take. With
      // path {2} and three items already in target, the child's path is {2, 3}. The line number k
      // would be wrong after a skipped line or a removed popup.
      childPath.push_back(plat::ui::GetMenuItemCount(target));
      int slot = CaretSlot(text);
      const bool caret = slot >= 0;
      if (caret) {
        m_namedPaths[slot] = childPath;
        text = Named().current[slot];
      } else {
        slot = FindNamedSubMenu(text.c_str());
        if (slot == kNoNamedSubMenu)
          slot = -1;
        else
          m_namedPaths[slot] = childPath;
      }
      plat::ui::AppendMenu(target, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), text.c_str());
      // A named submenu saved by this class lies in the slot's section.
      std::wstring child = sectionName + L"#" + text;
      // The section named by the text has priority. If it is absent, "Edit Grid" at the top level,
      // which is slot 7 by its built-in text, is read from "menu_root#^7".
      if (slot >= 0 && !store->FindSection(child))
        child = sectionName + L"#^" + std::to_wstring(slot);
      const bool childFilled = LoadItems(store, child, popup, childPath);
      // A named submenu recognised by its text stays even when empty. An empty one given as "^n",
      // or an ordinary one, is removed again.
      if (childFilled || (slot >= 0 && !caret)) {
        filled = true;
      } else {
        // The popup was appended last, so it is at count - 1. DeleteMenu destroys the popup along
        // with its item, and the slot's path must then be cleared or it would lead to whatever
        // item comes next.
        plat::ui::DeleteMenu(target, static_cast<UINT>(plat::ui::GetMenuItemCount(target) - 1),
                             MF_BYPOSITION);
        if (caret) m_namedPaths[slot].clear();
      }
      continue;
    }
    // The popup is marked with its command and left empty; no child section is read for it. It
    // counts as filled even so, which keeps its parent.
    if (g_pool && g_pool->IsSubMenuCommand(id)) {
      HMENU popup = plat::ui::CreatePopupMenu();
      SetDynamicSubMenuCommand(popup, id);
      if (plat::ui::AppendMenu(target, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), text.c_str()) == 1)
        filled = true;
      continue;
    }
    if (plat::ui::AppendMenu(target, AllowedCommand(id) ? MF_STRING : MF_STRING | MF_GRAYED,
                   static_cast<UINT>(id), text.c_str()) == 1)
      filled = true;
  }
  return filled;
}

bool CMenuEx::Save(CControlFileModel* store) {
  if (!store) return false;
  // The items go first because SaveItems may update the shared named texts, which are written to
  // GENERAL below.
  SaveItems(m_hMenu, store, L"menu_root", {});
  CBasicControlSection* general = store->FindSection(L"GENERAL");
  if (!general) general = store->AddSection(L"GENERAL");
  if (general) {
    general->AddEntry(std::wstring(L"Name"), GetName());
    for (int i = 0; i < kNamedSubMenuCount; ++i)
      general->AddEntry(std::to_wstring(i), Named().current[i]);
  }
  return true;
}

void CMenuEx::SaveItems(HMENU menu, CControlFileModel* store, const std::wstring& sectionName,
                        const std::vector<int>& path) {
  store->RemoveSection(sectionName);
  CBasicControlSection* section = store->AddSection(sectionName);
  if (!section || !menu) return;
  const int count = plat::ui::GetMenuItemCount(menu);
  for (int p = 0; p < count; ++p) {
    int id = static_cast<int>(plat::ui::GetMenuItemID(menu, p));
    const std::wstring text = id != 0 ? GetMenuItemTextByPosition(menu, p) : std::wstring();
    if (id == -1) {
      HMENU sub = plat::ui::GetSubMenu(menu, p);
      std::vector<int> childPath = path;
      childPath.push_back(p);
      // A marked popup is stored under its command rather than -1, so LoadItems can create and
      // mark it again.
      if (int dynamic = GetDynamicSubMenuCommand(sub)) id = dynamic;
      // The slot whose remembered path is this submenu's own.
      int slot = kNoNamedSubMenu;
      // The path is tried before the text, so a submenu that was renamed in place keeps its slot.
      for (int s = 0; s < kNamedSubMenuCount; ++s)
        if (!m_namedPaths[s].empty() && m_namedPaths[s] == childPath) {
          slot = s;
          break;
        }
      if (slot == kNoNamedSubMenu) slot = FindNamedSubMenu(text.c_str());
      std::wstring child;
      if (slot == kNoNamedSubMenu) {
        child = sectionName + L"#" + text;
      } else {
        child = sectionName + L"#^" + std::to_wstring(slot);
        // The slot follows the submenu: a match by text may have been found at a new position, and
        // a match by path may carry a new text. The later lookup by text in LoadItems depends on
        // the text stored here.
        m_namedPaths[slot] = childPath;
        Named().current[slot] = text;
      }
      if (sub) SaveItems(sub, store, child, childPath);
    }
    section->AddEntry(std::to_wstring(p), CommandToken(id) + L" " + text);
  }
}

// A null source is not a failure: the result is true and the menu is new and empty.
bool CMenuEx::CopyFromHandle(HMENU source, bool byText) {
  if (!CreateHandle()) return false;
  if (source) CopyMenuItems(source, m_hMenu, byText);
  return true;
}

bool CMenuEx::CopyFromMenu(Menu* other, bool byText) {
  return CopyFromHandle(other ? other->GetSafeHmenu() : nullptr, byText);
}

bool CMenuEx::CopyFrom(CMenuEx* other, bool byText) {
  if (!CopyFromMenu(other, byText)) return false;
  if (other && other != this) {
    SetName(other->GetName().c_str());
    // The copy has one item for each item of the source, in the same order, so the other menu's
    // position paths lead to the same submenus here.
    for (int i = 0; i < kNamedSubMenuCount; ++i) m_namedPaths[i] = other->m_namedPaths[i];
  }
  return true;
}

// Follows the remembered positions from the root: {2, 3} means the third item's submenu, then the
// submenu of its fourth item. Returns null if the slot has no path or a position no longer opens a
// submenu.
Menu* CMenuEx::GetNamedSubMenu(int slot) {
  if (slot < 0 || slot >= kNamedSubMenuCount || m_namedPaths[slot].empty()) return nullptr;
  HMENU menu = m_hMenu;
  for (int position : m_namedPaths[slot]) {
    menu = plat::ui::GetSubMenu(menu, position);
    if (!menu) return nullptr;
  }
  return Menu::FromHandle(menu);
}

std::wstring CMenuEx::GetNamedSubMenuText(int slot) {
  if (slot < 0 || slot >= kNamedSubMenuCount) return {};
  return Named().current[slot];
}

// Searches the current texts of all slots before the built-in ones, so a text now in use wins over
// another slot's default. A null text throws instead of returning kNoNamedSubMenu.
int CMenuEx::FindNamedSubMenu(const wchar_t* text) {
  if (!text) throw CRuntimeException(E_FAIL, L"FindNamedSubMenu: no text");
  for (int i = 0; i < kNamedSubMenuCount; ++i)
    if (Named().current[i] == text) return i;
  for (int i = 0; i < kNamedSubMenuCount; ++i)
    if (std::wstring(kBuiltInNamedTexts[i]) == text) return i;
  return kNoNamedSubMenu;
}

// ---- CPopupMenuEx ----

bool CPopupMenuEx::Load(CControlFileModel* store) {
  return LoadMenuFrom(store, false);
}

// Matches by text, because the submenus of a menu from resources have no entries in the dynamic
// map to copy.
bool CPopupMenuEx::CreateFromMenu(Menu* resourceMenu) {
  return CopyFromMenu(resourceMenu, true);
}

BOOL CPopupMenuEx::AppendItem(UINT flags, UINT_PTR id, const wchar_t* text) {
  return plat::ui::AppendMenu(m_hMenu, flags, id, text);
}

// ---- CMenuBag, CTmpMenu ----

CMenuBag::CMenuBag(CMenuEx* menu) : m_menu(menu), m_store(new CBasicConfigFileLoader) {}

CMenuBag::~CMenuBag() {
  if (m_ownsStore) delete m_store;
}

// After saving, the handle is destroyed and the menu lives on only in the store. CTmpMenu tells
// this state by IsMenu failing.
void CMenuBag::Store() {
  if (!m_menu) return;
  m_menu->Save(m_store);
  m_menu->DestroyMenu();
}

void CMenuBag::Restore() {
  // The cast selects the overload that takes a CControlFileModel.
  if (m_menu) m_menu->Load(static_cast<CControlFileModel*>(m_store));
}

// Takes over the content of another menu and puts it straight into the store, so on success the
// bag's menu has no live handle until Restore.
bool CMenuBag::Capture(CMenuEx* from, bool byText) {
  if (!m_menu) return false;
  m_menu->DestroyMenu();
  if (!m_menu->CopyFrom(from, byText)) return false;
  Store();
  return true;
}

// Restores the menu only if it has no live handle. The destructor stores and destroys it again, so
// handles taken from the menu must not be used after this object's scope.
CTmpMenu::CTmpMenu(CMenuBag* bag) : m_bag(bag) {
  if (m_bag && m_bag->GetMenu() && !plat::ui::IsMenu(m_bag->GetMenu()->GetSafeHmenu())) m_bag->Restore();
}

CTmpMenu::~CTmpMenu() {
  if (m_bag && m_bag->GetMenu() && plat::ui::IsMenu(m_bag->GetMenu()->GetSafeHmenu())) m_bag->Store();
}

// ---- CMenuCommands ----

namespace {

// An inclusive range of ids and one mask bit for each of four menus. {37105, 37115, 15} stands for
// eleven commands admitted by all four, and a mask of 6 means bits 1 and 2.
struct CommandRows {
  int first, last, mask;
};

// The commands the stored menus may hold, with the menus that admit them.
constexpr CommandRows kCommandRows[] = {
    {-1, -1, 15}, {0, 0, 15}, {57664, 57664, 15}, {32790, 32790, 15}, {32776, 32776, 15},
    {32794, 32794, 15}, {33013, 33013, 15}, {33381, 33381, 15}, {32946, 32946, 15},
    {32787, 32787, 15}, {32773, 32773, 15}, {33322, 33322, 15}, {32778, 32778, 15},
    {32780, 32780, 15}, {33379, 33379, 15}, {32958, 32958, 15}, {32988, 32988, 15},
    {828, 828, 15}, {32782, 32782, 15}, {32872, 32872, 15}, {32875, 32875, 15},
    {32874, 32874, 15}, {32873, 32873, 15}, {32876, 32876, 15}, {577, 577, 15},
    {32945, 32945, 15}, {32927, 32927, 15}, {32929, 32929, 15}, {32792, 32792, 15},
    {37105, 37115, 15}, {37179, 37179, 15}, {46052, 46052, 15}, {38507, 38507, 15},
    {32800, 32800, 15}, {32802, 32802, 15}, {32801, 32801, 15}, {32803, 32813, 15},
    {33184, 33192, 15}, {32788, 32788, 15}, {32786, 32786, 15}, {33014, 33014, 15},
    {37256, 37256, 15}, {33000, 33003, 15}, {33212, 33214, 15}, {33004, 33004, 15},
    {33060, 33060, 15}, {33068, 33068, 15}, {32789, 32789, 15}, {32791, 32791, 15},
    {65329, 65329, 15}, {32799, 32799, 15}, {33010, 33010, 15}, {32999, 32999, 15},
    {32933, 32936, 15}, {37133, 37133, 15}, {32976, 32984, 15}, {33022, 33022, 15},
    {33028, 33028, 15}, {33030, 33030, 15}, {33071, 33071, 15}, {33037, 33037, 15},
    {32798, 32798, 15}, {44113, 44113, 15}, {44112, 44112, 15}, {44126, 44126, 15},
    {33204, 33204, 15}, {52538, 52538, 15}, {33339, 33339, 15}, {33388, 33389, 15},
    {33391, 33392, 15}, {33398, 33398, 15}, {33401, 33401, 15}, {36501, 36501, 15},
    {36577, 36577, 15}, {36502, 36502, 15}, {36504, 36506, 15}, {33193, 33193, 15},
    {33215, 33215, 15}, {33196, 33196, 15}, {33198, 33199, 15}, {33223, 33223, 15},
    {32797, 32797, 15}, {33385, 33385, 15}, {4634, 4634, 15}, {33099, 33099, 15},
    {65332, 65332, 15}, {65375, 65375, 15},
    // The menu bar only.
    {57601, 57601, 1}, {32783, 32784, 1}, {32849, 32849, 1}, {57665, 57665, 1},
    {33130, 33131, 1}, {33216, 33216, 1}, {33835, 33836, 1}, {65277, 65277, 1},
    {35200, 35200, 1}, {33157, 33157, 1}, {35100, 35100, 1}, {762, 762, 1}, {33195, 33195, 1},
    {33336, 33336, 1}, {65195, 65195, 1}, {36569, 36569, 1},
    {33054, 33054, 2}, {33833, 33833, 2}, {33321, 33321, 2}, {38510, 38510, 2},
    {37170, 37170, 2}, {55000, 55000, 2}, {37208, 37208, 2}, {5019, 5019, 2},
    {33194, 33194, 2}, {36517, 36517, 2}, {37244, 37246, 2}, {37250, 37250, 2},
    {33115, 33115, 3}, {33622, 33622, 3}, {32815, 32815, 3}, {36515, 36516, 3},
    {52019, 52019, 3}, {32795, 32795, 3}, {32820, 32823, 3}, {33382, 33382, 3},
    {38506, 38506, 3}, {35400, 35400, 3}, {33178, 33178, 3}, {33334, 33334, 3},
    {36507, 36514, 3}, {33319, 33319, 3}, {33732, 33732, 3}, {33378, 33378, 3},
    {32824, 32824, 3}, {37090, 37090, 3},
    {33020, 33020, 6}, {33076, 33076, 6}, {33078, 33078, 6}, {33100, 33100, 6},
    {33005, 33008, 7}, {33109, 33109, 7}, {33104, 33104, 7}, {33110, 33110, 7},
    {33079, 33079, 7}, {33403, 33403, 7}, {33412, 33412, 7}, {643, 643, 7}, {647, 648, 7},
    {733, 733, 7},
    {32840, 32840, 11}, {33148, 33148, 11}, {37095, 37095, 11},
    {32901, 32901, 14}, {32903, 32903, 14}, {32922, 32922, 14},
};

// Orders entries without text first, then by text regardless of case, with a prefix before the
// longer text: "Edit" comes before "Edit Grid". Texts differing only in case compare equal and
// keep their table order in the stable sort.
bool TextLess(const CMenuCommands::SEntry& a, const CMenuCommands::SEntry& b) {
  if (a.text.empty() != b.text.empty()) return a.text.empty();
  const std::size_t n = std::min(a.text.size(), b.text.size());
  for (std::size_t i = 0; i < n; ++i) {
    const wint_t x = std::towlower(static_cast<wint_t>(a.text[i]));
    const wint_t y = std::towlower(static_cast<wint_t>(b.text[i]));
    if (x != y) return x < y;
  }
  return a.text.size() < b.text.size();
}

}  // namespace

// Must run again after the pool changes, as texts, names and submenu flags are copied from it. It
// invalidates entry pointers handed out by GetAt and FindById.
void CMenuCommands::Rebuild() {
  m_byId.clear();
  m_entries.clear();
  for (const CommandRows& rows : kCommandRows)
    for (int id = rows.first; id <= rows.last; ++id) {
      SEntry e;
      e.id = id;
      e.menuMask = rows.mask;
      if (g_pool) {
        g_pool->GetCommandText(id, &e.text);
        g_pool->GetCommandName(id, &e.name);
        e.dynamicSubMenu = g_pool->IsSubMenuCommand(id);
      }
      m_entries.push_back(std::move(e));
    }
  std::stable_sort(m_entries.begin(), m_entries.end(), TextLess);
  // Positions are final only after the sort, so index and m_byId are filled here and not in the
  // loop above.
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    m_entries[i].index = static_cast<int>(i);
    m_byId[m_entries[i].id] = static_cast<int>(i);
  }
}

const CMenuCommands::SEntry* CMenuCommands::GetAt(int index) const {
  return index >= 0 && index < GetCount() ? &m_entries[static_cast<std::size_t>(index)] : nullptr;
}

const CMenuCommands::SEntry* CMenuCommands::FindById(int id) const {
  auto it = m_byId.find(id);
  return it == m_byId.end() ? nullptr : &m_entries[static_cast<std::size_t>(it->second)];
}

// Command 33216 is refused although its row has mask 1; FindById still finds it. The range check
// keeps the shift valid. For a mask of 6, menuBit 1 gives 6 >> 1 & 1 = 1 and is offered, while
// menuBit 0 gives 0.
bool CMenuCommands::IsOffered(const SEntry& entry, int menuBit) {
  return entry.id != 33216 && menuBit >= 0 && menuBit < 4 && (entry.menuMask >> menuBit & 1);
}
