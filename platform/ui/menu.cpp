// Menu objects, menu templates and the popup menu loop.
#include "platform/ui/menu.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/base/text.h"
#include "platform/ui/gdi.h"
#include "platform/ui/internal.h"
#include "platform/ui/monitors.h"
#include "platform/ui/resdata.h"
#include "platform/ui/resources.h"
#include "platform/ui/theme.h"

namespace plat::ui {

using namespace win;
using detail::Rd16;
using detail::Rd32;
using detail::Mnemonic;

// Keeps menus as heap records whose address is the handle, and shows popups in a modal loop on the
// calling thread. A handle counts as live while it is in a global set, and one recursive lock
// guards that set, the window bindings and the items. Building calls and the template readers fill
// the item lists; lookups go through FindItem. TrackPopupMenuEx opens one window per level, turns
// queued input into selections and, at the end, posts or returns the chosen command. The tracking
// code works on copies of the items, so the owner's handlers run without the lock held by it.
struct MenuTag {
  struct Item {
    UINT type = 0;   // MFT_
    UINT state = 0;  // MFS_
    UINT id = 0;
    // Non-null makes the item a popup. The link is a plain handle: destroying this menu destroys
    // the popup too, provided it is still live then.
    HMENU sub = nullptr;
    std::wstring text;
    // The application's value for the item, handed back in the measure and draw structures. For
    // owner-drawn items made from MF_ flags it holds the text pointer itself, and no text is
    // stored.
    ULONG_PTR data = 0;
    HBITMAP checked = nullptr, unchecked = nullptr, bitmap = nullptr;
  };
  bool popup = false;
  std::vector<Item> items;
  // The Menu object attached to this handle, or null. It is not owned; Destroy clears that
  // object's handle so that its destructor does not destroy the menu again.
  Menu* wrapper = nullptr;
};

namespace detail {
void NotifyModalLoop(Hwnd hwnd);  // testkit.cpp

// Finds the first & that is followed by another character and returns that character in upper
// case. A doubled && is a literal ampersand and is stepped over as a pair: "A&&B &Copy" gives C,
// not B. A & at the very end, or no & at all, gives 0.
wchar_t Mnemonic(const std::wstring& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == L'&') {
      if (text[i + 1] == L'&') {
        ++i;
        continue;
      }
      return plat::ToUpper(text[i + 1]);
    }
  return 0;
}
}  // namespace detail

namespace {

// Recursive because the functions here nest while holding it: InsertMenuItem calls
// SetMenuItemInfo, the template reader calls NewMenu, and the destroyed hooks run inside Destroy
// and may call menu functions on the same thread.
std::recursive_mutex& MLock() {
  static std::recursive_mutex m;
  return m;
}
// The live handles. A menu is added when it is made and taken out just before it is freed.
std::set<HMENU>& Menus() {
  static std::set<HMENU> s;
  return s;
}
// Which menu each window has. An entry does not own its menu and may outlive the window or a popup
// destroyed along with its parent; GetMenu drops such entries when it meets them.
std::map<Hwnd, HMENU>& WindowMenus() {
  static std::map<Hwnd, HMENU> m;
  return m;
}

// Looks the pointer up without following it, so a stale handle can be tested. The lock must be
// held, and held on for as long as the caller relies on the answer.
bool Valid(HMENU m) {
  return m && Menus().count(m);
}

HMENU NewMenu(bool popup) {
  auto* m = new MenuTag;
  m->popup = popup;
  std::lock_guard<std::recursive_mutex> g(MLock());
  Menus().insert(m);
  return m;
}

// The item by command (searched depth first through popups) or by position.
MenuTag::Item* FindItem(HMENU menu, UINT item, UINT flags, HMENU* owner = nullptr,
                        std::size_t* index = nullptr) {
  // By command, this check also ends the descent at a popup whose handle is no longer live: the
  // recursion returns null and the search goes on with the next item.
  if (!Valid(menu)) return nullptr;
  if (flags & MF_BYPOSITION) {
    if (item >= menu->items.size()) return nullptr;
    if (owner) *owner = menu;
    if (index) *index = item;
    return &menu->items[item];
  }
  for (std::size_t i = 0; i < menu->items.size(); ++i) {
    MenuTag::Item& it = menu->items[i];
    // Popup items are searched but not matched by their own id, so they can be reached only by
    // position. With duplicate ids the first in depth-first order wins.
    if (it.sub) {
      if (MenuTag::Item* f = FindItem(it.sub, item, flags, owner, index)) return f;
      continue;
    }
    if (it.id == item) {
      if (owner) *owner = menu;
      if (index) *index = i;
      return &it;
    }
  }
  // On failure owner and index keep the caller's values, which InsertMenu and InsertMenuItem use
  // as their append position. A returned item points into the menu's vector and goes stale as soon
  // as items are added or removed.
  return nullptr;
}

// Legacy MF_ flags into an item.
bool ItemFromFlags(UINT flags, UINT_PTR idOrPopup, const wchar_t* text, MenuTag::Item* it) {
  // The type and state share one flags word in the MF_ form, so each half is masked out of it.
  // Bits outside both masks, such as MF_BYPOSITION, are not stored.
  it->type = flags & (MFT_BITMAP | MFT_OWNERDRAW | MFT_SEPARATOR | MFT_MENUBARBREAK |
                      MFT_MENUBREAK | MFT_RIGHTJUSTIFY);
  it->state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
  if (flags & MF_POPUP) {
    auto sub = reinterpret_cast<HMENU>(idOrPopup);
    // A false return leaves the item half filled, so callers pass a fresh one and drop it on
    // failure.
    if (!Valid(sub)) return false;
    it->sub = sub;
    it->sub->popup = true;
    // A popup's id is the handle cut to 32 bits. Searches by command pass over it, since they skip
    // the ids of popup items.
    it->id = static_cast<UINT>(idOrPopup);
  } else {
    it->sub = nullptr;
    it->id = static_cast<UINT>(idOrPopup);
  }
  it->text.clear();
  it->data = 0;
  // The text argument changes meaning with the flags: application data for owner-drawn items, a
  // bitmap handle for bitmap items, and otherwise a string that is copied. Separators ignore it.
  if (flags & MF_OWNERDRAW)
    it->data = reinterpret_cast<ULONG_PTR>(text);
  else if (flags & MF_BITMAP)
    it->bitmap = reinterpret_cast<HBITMAP>(const_cast<wchar_t*>(text));
  else if (!(flags & MF_SEPARATOR) && text)
    it->text = text;
  return true;
}

void FailMenu() {
  SetLastError(ERROR_INVALID_MENU_HANDLE);
}

std::vector<MenuDestroyedHook>& DestroyedHooks() {
  static std::vector<MenuDestroyedHook> hooks;
  return hooks;
}

// Frees a menu that the caller has already taken out of Menus(), with the lock held. Hooks
// therefore see a handle that IsMenu rejects, but whose record still exists.
void Destroy(HMENU m) {
  for (MenuDestroyedHook hook : DestroyedHooks()) hook(m);
  for (auto& it : m->items)
    if (it.sub && Valid(it.sub)) {
      // Erasing before the recursion means a popup linked from two items is destroyed once: the
      // second item finds it no longer valid.
      Menus().erase(it.sub);
      Destroy(it.sub);
    }
  if (m->wrapper) m->wrapper->m_hMenu = nullptr;
  delete m;
}

// A zero-terminated UTF-16 string at p (within end); advances p.
bool ReadSz(const std::uint8_t*& p, const std::uint8_t* end, std::wstring* out) {
  std::u16string s;
  for (;;) {
    // Running out of bytes before the terminator fails the read and leaves the output string as it
    // was.
    if (p + 2 > end) return false;
    const char16_t c = Rd16(p);
    p += 2;
    if (!c) break;
    s.push_back(c);
  }
  *out = plat::Utf16ToWide(s);
  return true;
}

bool ReadMenuItems(HMENU menu, const std::uint8_t*& p, const std::uint8_t* end, int depth) {
  // The top menu is depth 0, so nesting is accepted down to depth 16. The limit keeps a malformed
  // template from recursing without end.
  if (depth > 16) return false;
  for (;;) {
    if (p + 2 > end) return false;
    const UINT flags = Rd16(p);
    p += 2;
    UINT id = 0;
    // Popup entries carry no id word in this format; their text follows the flags directly, and
    // the id stays 0.
    if (!(flags & MF_POPUP)) {
      if (p + 2 > end) return false;
      id = Rd16(p);
      p += 2;
    }
    std::wstring text;
    if (!ReadSz(p, end, &text)) return false;
    MenuTag::Item it;
    it.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_DEFAULT);
    it.type = flags & (MFT_MENUBARBREAK | MFT_MENUBREAK | MFT_RIGHTJUSTIFY | MFT_OWNERDRAW);
    it.id = id;
    it.text = text;
    // The older format has no separator flag of its own: a plain item with id 0 and no text is
    // one.
    if (!(flags & MF_POPUP) && id == 0 && text.empty()) it.type |= MFT_SEPARATOR;
    if (flags & MF_POPUP) {
      it.sub = NewMenu(true);
      if (!ReadMenuItems(it.sub, p, end, depth + 1)) {
        // The unfinished popup is still linked to its parent, so that destroying the root on
        // failure also frees it.
        menu->items.push_back(it);
        return false;
      }
    }
    menu->items.push_back(std::move(it));
    // The 0x80 bit marks the last item of a level. After a popup's last item the recursion returns
    // with p just past it, and the parent's loop goes on from there. A popup entry that has the
    // bit itself ends the parent's level once its own items are read.
    if (flags & 0x80) return true;
  }
}

bool ReadMenuExItems(HMENU menu, const std::uint8_t* base, const std::uint8_t*& p,
                     const std::uint8_t* end, int depth) {
  if (depth > 16) return false;
  // Alignment is counted from the template's start, not from the memory address. An item at offset
  // 8 with the text "A" takes 14 + 4 bytes and ends at 26, so the next one starts at 28.
  auto align = [&] {
    while ((p - base) % 4) ++p;
  };
  for (;;) {
    align();
    // The fixed part is 14 bytes: type, state and id of four bytes each, then the two-byte info
    // word. The check comes after aligning, so padding that runs past the end is caught here as
    // well.
    if (p + 14 > end) return false;
    MenuTag::Item it;
    it.type = Rd32(p);
    it.state = Rd32(p + 4);
    it.id = Rd32(p + 8);
    const UINT info = Rd16(p + 12);
    p += 14;
    if (!ReadSz(p, end, &it.text)) return false;
    if (info & 0x01) {
      align();
      if (p + 4 > end) return false;
      p += 4;  // help id
      it.sub = NewMenu(true);
      // The result is kept until the item has been added, so that a popup that failed halfway
      // still hangs on its parent and is freed with the root.
      const bool ok = ReadMenuExItems(it.sub, base, p, end, depth + 1);
      menu->items.push_back(std::move(it));
      if (!ok) return false;
    } else {
      menu->items.push_back(std::move(it));
    }
    if (info & 0x80) return true;
  }
}

}  // namespace

HMENU CreateMenu() {
  return NewMenu(false);
}
HMENU CreatePopupMenu() {
  return NewMenu(true);
}

BOOL DestroyMenu(HMENU menu) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  if (!Valid(menu)) {
    FailMenu();
    return FALSE;
  }
  // The handle leaves the set and the window bindings before the record is freed, so nothing
  // called from Destroy finds it as a live menu.
  Menus().erase(menu);
  for (auto it = WindowMenus().begin(); it != WindowMenus().end();)
    it = it->second == menu ? WindowMenus().erase(it) : std::next(it);
  Destroy(menu);
  return TRUE;
}

void AddMenuDestroyedHook(MenuDestroyedHook hook) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  auto& hooks = DestroyedHooks();
  // Null and repeated hooks are ignored, so a hook registered twice is still called once per
  // destroyed menu.
  if (hook && std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}

BOOL IsMenu(HMENU menu) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  return Valid(menu) ? TRUE : FALSE;
}

BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR item, const wchar_t* text) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  if (!Valid(menu)) {
    FailMenu();
    return FALSE;
  }
  MenuTag::Item it;
  if (!ItemFromFlags(flags, item, text, &it)) {
    FailMenu();
    return FALSE;
  }
  HMENU target = menu;
  // The default is to append. An index past the end, or a position of 0xFFFFFFFF, keeps this
  // value.
  std::size_t at = menu->items.size();
  if (position != 0xFFFFFFFFu) {
    std::size_t index = 0;
    // A command may be found inside a nested popup; target then becomes that popup, and the new
    // item goes in front of the one found. InsertMenu(bar, 100, ...) with item 100 in the File
    // popup adds to File, not to the bar.
    if (FindItem(menu, position, flags & MF_BYPOSITION, &target, &index))
      at = index;
    else if (!(flags & MF_BYPOSITION))
      target = menu;  // an unknown command appends
  }
  target->items.insert(target->items.begin() + static_cast<std::ptrdiff_t>(std::min(at, target->items.size())), it);
  return TRUE;
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR item, const wchar_t* text) {
  return InsertMenu(menu, 0xFFFFFFFFu, flags | MF_BYPOSITION, item, text);
}

BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT_PTR item, const wchar_t* text) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  MenuTag::Item* it = FindItem(menu, position, flags);
  if (!it) {
    FailMenu();
    return FALSE;
  }
  MenuTag::Item n;
  // The replacement is built before anything is destroyed, so a dead popup handle leaves the old
  // item and its popup untouched.
  if (!ItemFromFlags(flags, item, text, &n)) return FALSE;
  // A popup that the new item no longer names is destroyed with its contents. Passing the same
  // handle again keeps it, which allows a popup to be renamed.
  if (it->sub && it->sub != n.sub && Valid(it->sub)) {
    Menus().erase(it->sub);
    Destroy(it->sub);
  }
  *it = n;
  return TRUE;
}

namespace {
// Shared by DeleteMenu and RemoveMenu. They differ only in the fate of an item's popup: with
// destroy it is freed, without it the popup stays live and belongs to the caller.
BOOL Remove(HMENU menu, UINT position, UINT flags, bool destroy) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  HMENU owner = nullptr;
  std::size_t index = 0;
  if (!FindItem(menu, position, flags, &owner, &index)) {
    FailMenu();
    return FALSE;
  }
  // The popup's handle is read first, because erasing shifts the later items into this slot. The
  // owner may be a nested popup when the search was by command.
  HMENU sub = owner->items[index].sub;
  owner->items.erase(owner->items.begin() + static_cast<std::ptrdiff_t>(index));
  if (destroy && sub && Valid(sub)) {
    Menus().erase(sub);
    Destroy(sub);
  }
  return TRUE;
}
}  // namespace

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
  return Remove(menu, position, flags, true);
}
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
  return Remove(menu, position, flags, false);
}

BOOL InsertMenuItem(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFO* info) {
  if (!info) return FALSE;
  if (!AppendMenu(menu, MF_STRING, 0, L"")) return FALSE;
  std::lock_guard<std::recursive_mutex> g(MLock());
  MenuTag::Item n = menu->items.back();
  menu->items.pop_back();
  std::size_t at = menu->items.size();
  HMENU target = menu;
  if (byPosition) {
    // Positions past the end are pulled back to it: 9 in a menu of three items becomes 3.
    at = std::min<std::size_t>(item, menu->items.size());
  } else {
    std::size_t index = 0;
    if (FindItem(menu, item, MF_BYCOMMAND, &target, &index)) at = index;
  }
  target->items.insert(target->items.begin() + static_cast<std::ptrdiff_t>(at), n);
  // The item is already in place, so it is filled through the menu and index where it landed,
  // which may be in a nested popup. Addressing it by its id would not work, as the id is still 0.
  return SetMenuItemInfo(target, static_cast<UINT>(at), TRUE, info);
}

BOOL SetMenuItemInfo(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFO* info) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  MenuTag::Item* it = info ? FindItem(menu, item, byPosition ? MF_BYPOSITION : 0) : nullptr;
  if (!it) {
    FailMenu();
    return FALSE;
  }
  if (info->fMask & (MIIM_TYPE | MIIM_FTYPE)) it->type = info->fType;
  if (info->fMask & MIIM_STATE) it->state = info->fState;
  if (info->fMask & MIIM_ID) it->id = info->wID;
  // A null handle turns the popup into a plain item. The popup replaced here is only unlinked and
  // stays live, unlike in ModifyMenu, which destroys it.
  if (info->fMask & MIIM_SUBMENU) {
    if (info->hSubMenu && !Valid(info->hSubMenu)) return FALSE;
    it->sub = info->hSubMenu;
    if (it->sub) it->sub->popup = true;
  }
  if (info->fMask & MIIM_DATA) it->data = info->dwItemData;
  if (info->fMask & MIIM_CHECKMARKS) {
    it->checked = info->hbmpChecked;
    it->unchecked = info->hbmpUnchecked;
  }
  if (info->fMask & MIIM_BITMAP) it->bitmap = info->hbmpItem;
  // MIIM_TYPE carries the text along with the type, but only for string items; MIIM_FTYPE changes
  // the type alone. A null pointer stores an empty text.
  if ((info->fMask & MIIM_STRING) || ((info->fMask & MIIM_TYPE) && !(info->fType & (MFT_SEPARATOR | MFT_BITMAP | MFT_OWNERDRAW))))
    it->text = info->dwTypeData ? info->dwTypeData : L"";
  return TRUE;
}

BOOL GetMenuItemInfo(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFO* info) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  MenuTag::Item* it = info ? FindItem(menu, item, byPosition ? MF_BYPOSITION : 0) : nullptr;
  if (!it) {
    FailMenu();
    return FALSE;
  }
  if (info->fMask & (MIIM_TYPE | MIIM_FTYPE)) info->fType = it->type;
  if (info->fMask & MIIM_STATE) info->fState = it->state;
  if (info->fMask & MIIM_ID) info->wID = it->id;
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = it->sub;
  if (info->fMask & MIIM_DATA) info->dwItemData = it->data;
  if (info->fMask & MIIM_CHECKMARKS) {
    info->hbmpChecked = it->checked;
    info->hbmpUnchecked = it->unchecked;
  }
  if (info->fMask & MIIM_BITMAP) info->hbmpItem = it->bitmap;
  // On input cch is the buffer's size including the terminator; on return it is the number of
  // characters copied. "Open" with cch 3 gives "Op" and cch 2. Without a buffer cch receives the
  // full length, so a caller can ask first and then pass length + 1.
  if (info->fMask & (MIIM_STRING | MIIM_TYPE)) {
    if (info->dwTypeData && info->cch > 0) {
      const std::size_t n = std::min<std::size_t>(it->text.size(), info->cch - 1);
      std::copy(it->text.begin(), it->text.begin() + static_cast<std::ptrdiff_t>(n), info->dwTypeData);
      info->dwTypeData[n] = 0;
      info->cch = static_cast<UINT>(n);
    } else {
      info->cch = static_cast<UINT>(it->text.size());
    }
  }
  return TRUE;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  if (!Valid(menu)) {
    FailMenu();
    return -1;
  }
  return static_cast<int>(menu->items.size());
}

UINT GetMenuItemID(HMENU menu, int pos) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  if (!Valid(menu) || pos < 0 || static_cast<std::size_t>(pos) >= menu->items.size())
    return 0xFFFFFFFFu;
  const MenuTag::Item& it = menu->items[static_cast<std::size_t>(pos)];
  // Popups report 0xFFFFFFFF, the same as a bad handle or position, so callers tell them apart
  // with GetSubMenu.
  return it.sub ? 0xFFFFFFFFu : it.id;
}

HMENU GetSubMenu(HMENU menu, int pos) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  if (!Valid(menu) || pos < 0 || static_cast<std::size_t>(pos) >= menu->items.size())
    return nullptr;
  return menu->items[static_cast<std::size_t>(pos)].sub;
}

std::wstring GetMenuString(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  MenuTag::Item* it = FindItem(menu, item, flags);
  return it ? it->text : std::wstring();
}

int GetMenuString(HMENU menu, UINT item, wchar_t* buffer, int max, UINT flags) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  MenuTag::Item* it = FindItem(menu, item, flags);
  if (!it) return 0;
  // Without a buffer the result is the full length. With one it is the number of characters
  // copied, at most max - 1, since the terminator needs a place.
  if (!buffer || max <= 0) return static_cast<int>(it->text.size());
  const int n = std::min(static_cast<int>(it->text.size()), max - 1);
  std::copy(it->text.begin(), it->text.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  MenuTag::Item* it = FindItem(menu, item, flags);
  if (!it) return 0xFFFFFFFFu;
  UINT s = (it->type & ~MFT_RADIOCHECK) | it->state;
  // For a popup the low byte keeps the flags and the item count goes above it: a checked popup
  // with two items gives 0x08 | 0x10 | 0x200 = 0x218.
  if (it->sub) s = (s & 0xFF) | MF_POPUP | (static_cast<UINT>(it->sub->items.size()) << 8);
  return s;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  // The one argument carries both the lookup mode (MF_BYPOSITION) and the new state. As
  // MF_UNCHECKED is 0, leaving out MF_CHECKED clears the mark.
  MenuTag::Item* it = FindItem(menu, item, check);
  if (!it) return 0xFFFFFFFFu;
  const DWORD old = it->state & MF_CHECKED;
  it->state = (it->state & ~MF_CHECKED) | (check & MF_CHECKED);
  return old;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  MenuTag::Item* it = FindItem(menu, item, enable);
  if (!it) return -1;
  // The earlier grey and disabled bits are the result, and 0 means the item was enabled; that is
  // why an unknown item returns -1 and not FALSE.
  const UINT old = it->state & (MF_GRAYED | MF_DISABLED);
  it->state = (it->state & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return static_cast<BOOL>(old);
}

// Works on this menu's own items, not those inside popups. With first 10, last 12 and check 11,
// items 10 and 12 lose their mark and 11 gets it with the radio shape. If check is not among them
// the others are still cleared and the result is FALSE.
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  if (!Valid(menu)) {
    FailMenu();
    return FALSE;
  }
  bool found = false;
  for (std::size_t i = 0; i < menu->items.size(); ++i) {
    MenuTag::Item& it = menu->items[i];
    const UINT key = (flags & MF_BYPOSITION) ? static_cast<UINT>(i) : it.id;
    if (key < first || key > last || it.sub) continue;
    if (key == check) {
      it.state |= MFS_CHECKED;
      it.type |= MFT_RADIOCHECK;
      found = true;
    } else {
      // The radio type bit stays on the item. That does not show, as painting looks at it only for
      // checked items.
      it.state &= ~MFS_CHECKED;
    }
  }
  return found ? TRUE : FALSE;
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  if (!Valid(menu)) return FALSE;
  // The old default goes first, so an item that is not found leaves this menu's items without one.
  // 0xFFFFFFFF asks for just that and succeeds.
  for (auto& it : menu->items) it.state &= ~MFS_DEFAULT;
  if (item == 0xFFFFFFFFu) return TRUE;
  MenuTag::Item* it = FindItem(menu, item, byPosition ? MF_BYPOSITION : 0);
  if (!it) return FALSE;
  it->state |= MFS_DEFAULT;
  return TRUE;
}

namespace {
// Reads a MENU (version 0) or MENUEX (version 1) template at `base` whose items start at p and
// end by `end`; on failure the menu goes and the error is `error`.
HMENU ReadMenuTemplate(const std::uint8_t* base, const std::uint8_t* p, const std::uint8_t* end, DWORD error) {
  const UINT version = Rd16(base);
  HMENU menu = NewMenu(false);
  std::lock_guard<std::recursive_mutex> g(MLock());
  const bool ok = version == 0   ? ReadMenuItems(menu, p, end, 0)
                  : version == 1 ? ReadMenuExItems(menu, base, p, end, 0)
                                 : false;
  if (!ok) {
    // Freeing the root frees the popups read so far, since the readers link even unfinished ones.
    // The error is set last, after the hooks that Destroy calls.
    Menus().erase(menu);
    Destroy(menu);
    SetLastError(error);
    return nullptr;
  }
  return menu;
}

// A template read within its resource's size.
HMENU LoadMenuBounded(const std::uint8_t* base, std::size_t size) {
  if (size < 4) return nullptr;
  const std::uint8_t* end = base + size;
  // The header is two words: the version and the distance from the header's end to the first item.
  // A distance of 4 puts the items at byte 8. An offset that leads past the resource is refused
  // before any item is read.
  const std::uint8_t* p = base + 4 + Rd16(base + 2);
  if (p > end) return nullptr;
  return ReadMenuTemplate(base, p, end, ERROR_RESOURCE_DATA_NOT_FOUND);
}
}  // namespace

HMENU LoadMenuIndirect(const void* menuTemplate) {
  if (!menuTemplate) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The template's extent is not known here; the items end the read (bounded by 1 MB).
  const auto* base = static_cast<const std::uint8_t*>(menuTemplate);
  return ReadMenuTemplate(base, base + 4 + Rd16(base + 2), base + (1u << 20), ERROR_INVALID_PARAMETER);
}

HMENU LoadMenu(HINSTANCE instance, const wchar_t* name) {
  HRSRC r = FindResource(instance, name, RT_MENU);
  if (!r) return nullptr;
  return LoadMenuBounded(static_cast<const std::uint8_t*>(LockResource(LoadResource(instance, r))),
                         SizeofResource(instance, r));
}

// Binds without taking ownership: the window's earlier menu is neither returned nor destroyed, and
// a null menu only removes the binding.
BOOL SetMenu(Hwnd hwnd, HMENU menu) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> g(MLock());
  if (menu && !Valid(menu)) {
    FailMenu();
    return FALSE;
  }
  if (menu)
    WindowMenus()[hwnd] = menu;
  else
    WindowMenus().erase(hwnd);
  return TRUE;
}

HMENU GetMenu(Hwnd hwnd) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  auto it = WindowMenus().find(hwnd);
  if (it == WindowMenus().end()) return nullptr;
  // Bindings are checked on use: one whose window or menu has gone is removed here and reads as no
  // menu.
  if (!IsWindow(hwnd) || !Valid(it->second)) {
    WindowMenus().erase(it);
    return nullptr;
  }
  return it->second;
}

// --- The popup loop -------------------------------------------------------------------

namespace {

struct Level {
  HMENU menu = nullptr;
  Hwnd hwnd = nullptr;
  // The rectangles start at (0, 0) inside the popup's border. PaintLevel adds kBorder to them and
  // HitTest takes it off the point, so the two must stay in step.
  std::vector<Rect> rects;  // item rectangles, client coordinates
  int hot = -1;
};

struct Tracking {
  Hwnd owner = nullptr;
  UINT flags = 0;
  // The open popups from the first to the deepest. Adding or closing a level can invalidate
  // references into this vector.
  std::vector<Level> levels;
  // The handlers end the loop by setting this; TrackPopupMenuEx then does the closing itself.
  bool done = false;
  // The chosen command, with 0 for none. An item whose id is 0 therefore ends the loop but counts
  // as no choice.
  UINT chosen = 0;
  HFONT font = nullptr;
};

// The innermost menu loop of this thread, null when none runs. The level functions below, apart
// from LevelOf, use it unchecked and are only for use inside a loop.
thread_local Tracking* t_track = nullptr;

constexpr int kBorder = 3;
constexpr int kSeparator = 9;

HFONT MenuFont() {
  static HFONT f = [] {
    LOGFONT lf;
    // A negative height asks for a character height of 12 units; a positive one would mean the
    // cell height, with the internal leading.
    lf.lfHeight = -12;
    const wchar_t face[] = L"Segoe UI";
    std::copy(std::begin(face), std::end(face), lf.lfFaceName);
    return CreateFontIndirect(&lf);
  }();
  return f;
}

LRESULT CALLBACK_PopupProc(Hwnd, UINT, WPARAM, LPARAM);

void EnsureClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASS wc;
    wc.style = CS_SAVEBITS | CS_DBLCLKS;
    wc.lpfnWndProc = &CALLBACK_PopupProc;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = POPUPMENU_CLASS;
    RegisterClass(&wc);
  });
}

Level* LevelOf(Hwnd hwnd) {
  if (!t_track) return nullptr;
  for (auto& l : t_track->levels)
    if (l.hwnd == hwnd) return &l;
  return nullptr;
}

// Copies the items under the lock, so callers can send messages while walking them and the owner
// may change the menu meanwhile. A menu that is no longer live gives an empty list.
std::vector<MenuTag::Item> ItemsOf(HMENU menu) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  return Valid(menu) ? menu->items : std::vector<MenuTag::Item>{};
}

// Measures the items (owner-drawn ones through WM_MEASUREITEM) and lays them out in a column.
Size Layout(Level& l, Hwnd owner) {
  const auto items = ItemsOf(l.menu);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, MenuFont());
  TEXTMETRIC tm;
  GetTextMetrics(dc, &tm);
  const int check = GetSystemMetrics(SM_CXMENUCHECK) + 4;
  const int rowH = std::max<int>(GetSystemMetrics(SM_CYMENU), tm.tmHeight + 6);
  int width = 0;
  std::vector<int> heights;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& it = items[i];
    int w = 0, h = rowH;
    if (it.type & MFT_SEPARATOR) {
      h = kSeparator;
    } else if (it.type & MFT_OWNERDRAW) {
      MEASUREITEMSTRUCT mis;
      mis.CtlType = ODT_MENU;
      mis.itemID = it.id;
      mis.itemData = it.data;
      // The normal row height is filled in first, so a handler that sets only the width keeps it.
      // The owner is asked first, and the attached Menu object only when the owner returns 0.
      mis.itemHeight = static_cast<UINT>(rowH);
      if (!SendMessage(owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mis)))
        if (Menu* m = Menu::FromHandlePermanent(l.menu)) m->MeasureItem(&mis);
      w = static_cast<int>(mis.itemWidth) + check;
      h = static_cast<int>(mis.itemHeight);
    } else {
      std::wstring label = it.text, accel;
      const auto tab = label.find(L'\t');
      if (tab != std::wstring::npos) {
        accel = label.substr(tab + 1);
        label = label.substr(0, tab);
      }
      Rect r{0, 0, 0, 0};
      DrawText(dc, label.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE);
      // Widths add up from the left. With a check column of 20, a label of 40 and a shortcut of
      // 30: 20 + 40 + 16, then 30 + 24, then 16 for the arrow gives 146. The widest item sets the
      // width of all rows.
      w = check + r.Width() + 16;
      if (!accel.empty()) {
        Rect a{0, 0, 0, 0};
        DrawText(dc, accel.c_str(), -1, &a, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        w += a.Width() + 24;
      }
      w += 16;  // the submenu arrow
    }
    width = std::max(width, w);
    heights.push_back(h);
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  l.rects.clear();
  int y = 0;
  for (int h : heights) {
    l.rects.push_back(Rect{0, y, width, y + h});
    y += h;
  }
  // Rows of 20, 9 and 20 make y 49 and the popup 55 high. An empty menu still gets a height of 4
  // between its borders.
  return Size{width + 2 * kBorder, std::max(y, 4) + 2 * kBorder};
}

Hwnd OpenLevel(HMENU menu, Point at, UINT flags, const Rect* besides) {
  Tracking& t = *t_track;
  // Sent before the layout, because owners commonly add, check or grey items in this message and
  // the popup has to be measured with the result.
  SendMessage(t.owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu),
              MAKELPARAM(static_cast<int>(t.levels.size()), 0));
  Level l;
  l.menu = menu;
  const Size sz = Layout(l, t.owner);
  int x = at.x, y = at.y;
  if (flags & TPM_RIGHTALIGN) x -= sz.cx;
  else if (flags & TPM_CENTERALIGN) x -= sz.cx / 2;
  if (flags & TPM_BOTTOMALIGN) y -= sz.cy;
  else if (flags & TPM_VCENTERALIGN) y -= sz.cy / 2;
  // Stay on the monitor: flip to the other side of the parent item, then clamp.
  MONITORINFO mi;
  GetMonitorInfo(MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST), &mi);
  const Rect& area = mi.rcMonitor;
  // With the monitor's right edge at 1920, a popup 200 wide asked for at 1900 moves to 1720. A
  // submenu whose parent starts at 1500 goes to the parent's left instead, at 1300.
  if (x + sz.cx > area.right) x = besides ? besides->left - sz.cx : area.right - sz.cx;
  if (y + sz.cy > area.bottom) y = area.bottom - sz.cy;
  // The left and top limits are applied last, so a popup larger than the monitor keeps its top
  // left corner in view.
  x = std::max(x, area.left);
  y = std::max(y, area.top);
  EnsureClass();
  l.hwnd = CreateWindowEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_DLGMODALFRAME, POPUPMENU_CLASS,
                          L"", WS_POPUP | WS_BORDER, x, y, sz.cx, sz.cy, t.owner, nullptr, nullptr,
                          nullptr);
  if (!l.hwnd) return nullptr;
  // The level is added before the window is shown, because the paint forced by UpdateWindow looks
  // it up with LevelOf; without it only the background would be filled.
  t.levels.push_back(l);
  SetWindowPos(l.hwnd, HWND_TOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  UpdateWindow(l.hwnd);
  return l.hwnd;
}

// Closes from the deepest level down until keep are left; 0 closes them all. Each level leaves the
// list before its window is destroyed, so messages sent during the destruction no longer find it.
void CloseLevelsAbove(std::size_t keep) {
  Tracking& t = *t_track;
  while (t.levels.size() > keep) {
    Hwnd h = t.levels.back().hwnd;
    HMENU m = t.levels.back().menu;
    t.levels.pop_back();
    DestroyWindow(h);
    SendMessage(t.owner, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(m), 0);
  }
}

void Select(std::size_t level, int index) {
  Tracking& t = *t_track;
  Level& l = t.levels[level];
  // Mouse moves within one item end here, without a repaint or another message to the owner.
  if (l.hot == index) return;
  l.hot = index;
  InvalidateRect(l.hwnd, nullptr, TRUE);
  const auto items = ItemsOf(l.menu);
  if (index >= 0 && static_cast<std::size_t>(index) < items.size()) {
    const auto& it = items[static_cast<std::size_t>(index)];
    const UINT f = (it.type | it.state | (it.sub ? MF_POPUP : 0)) & 0xFFFF;
    SendMessage(t.owner, WM_MENUSELECT,
                MAKEWPARAM(it.sub ? index : static_cast<int>(it.id), static_cast<int>(f)),
                reinterpret_cast<LPARAM>(l.menu));
  }
}

bool Selectable(const MenuTag::Item& it) {
  return !(it.type & MFT_SEPARATOR) && !(it.state & (MF_GRAYED | MF_DISABLED));
}

void OpenSub(std::size_t level) {
  Tracking& t = *t_track;
  Level& l = t.levels[level];
  const auto items = ItemsOf(l.menu);
  if (l.hot < 0 || static_cast<std::size_t>(l.hot) >= items.size()) return;
  const auto& it = items[static_cast<std::size_t>(l.hot)];
  if (!it.sub || !Selectable(it)) return;
  // A popup opened earlier from this level is closed first, so the new one comes directly after
  // its parent in the list.
  CloseLevelsAbove(level + 1);
  Rect r = l.rects[static_cast<std::size_t>(l.hot)];
  Point tl{r.right + kBorder, r.top + kBorder - kBorder};
  ClientToScreen(l.hwnd, &tl);
  Rect screen;
  GetWindowRect(l.hwnd, &screen);
  // The submenu overlaps its parent by 2 pixels, and the parent's rectangle lets OpenLevel flip to
  // the other side. Adding the level can move the vector's storage, so l must not be used after
  // this call.
  OpenLevel(it.sub, Point{screen.right - 2, tl.y}, 0, &screen);
  if (!t.levels.empty()) {
    const auto subItems = ItemsOf(it.sub);
    // The first item that can be chosen becomes hot, so the arrow keys and Enter work at once in
    // the new popup.
    for (std::size_t i = 0; i < subItems.size(); ++i)
      if (Selectable(subItems[i])) {
        Select(t.levels.size() - 1, static_cast<int>(i));
        break;
      }
  }
}

// Chooses the hot item of the level: opens a popup, or ends the loop with the command.
void Choose(std::size_t level) {
  Tracking& t = *t_track;
  Level& l = t.levels[level];
  const auto items = ItemsOf(l.menu);
  if (l.hot < 0 || static_cast<std::size_t>(l.hot) >= items.size()) return;
  const auto& it = items[static_cast<std::size_t>(l.hot)];
  if (!Selectable(it)) return;
  if (it.sub) {
    OpenSub(level);
    return;
  }
  t.chosen = it.id;
  t.done = true;
}

void MoveHot(std::size_t level, int dir) {
  Level& l = t_track->levels[level];
  const auto items = ItemsOf(l.menu);
  const int n = static_cast<int>(items.size());
  if (n == 0) return;
  int i = l.hot;
  for (int k = 0; k < n; ++k) {
    // With no hot item, down starts at the first and up at the last. Otherwise it wraps: with four
    // items, down from 3 gives (3 + 1 + 4) % 4 = 0, and up from 0 gives 3.
    i = i < 0 ? (dir > 0 ? 0 : n - 1) : (i + dir + n) % n;
    // Only separators are skipped. Greyed items can become hot, but Choose refuses them. The loop
    // takes at most n steps, so a menu of nothing but separators ends without a selection.
    if (!(items[static_cast<std::size_t>(i)].type & MFT_SEPARATOR)) {
      Select(level, i);
      return;
    }
  }
}

void PaintLevel(Hwnd hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  Level* l = LevelOf(hwnd);
  Rect client;
  GetClientRect(hwnd, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_MENU));
  if (l) {
    const auto items = ItemsOf(l->menu);
    HGDIOBJ old = SelectObject(dc, MenuFont());
    SetBkMode(dc, TRANSPARENT);
    const int check = GetSystemMetrics(SM_CXMENUCHECK) + 4;
    // Both bounds are needed: the owner may have added items since the layout, and those have no
    // rectangle yet.
    for (std::size_t i = 0; i < items.size() && i < l->rects.size(); ++i) {
      const auto& it = items[i];
      Rect r = l->rects[i];
      r.Offset(kBorder, kBorder);
      const bool hot = static_cast<int>(i) == l->hot;
      const bool grey = (it.state & (MF_GRAYED | MF_DISABLED)) != 0;
      if (it.type & MFT_SEPARATOR) {
        Rect line{r.left + 2, r.top + r.Height() / 2 - 1, r.right - 2, r.top + r.Height() / 2 + 1};
        DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
        continue;
      }
      if (it.type & MFT_OWNERDRAW) {
        DRAWITEMSTRUCT dis;
        dis.CtlType = ODT_MENU;
        dis.itemID = it.id;
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState = (hot ? ODS_SELECTED : 0) | (grey ? ODS_GRAYED : 0) |
                        ((it.state & MFS_CHECKED) ? ODS_CHECKED : 0);
        // For menus this field carries the menu handle, not a window, as ODT_MENU tells the
        // handler.
        dis.hwndItem = reinterpret_cast<Hwnd>(l->menu);
        dis.hDC = dc;
        dis.rcItem = r;
        dis.itemData = it.data;
        // The handler may select objects or change colours and the clip; restoring the saved state
        // keeps that from affecting the items painted after it.
        const int saved = SaveDC(dc);
        if (!SendMessage(t_track->owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis)))
          if (Menu* m = Menu::FromHandlePermanent(l->menu)) m->DrawItem(&dis);
        RestoreDC(dc, saved);
        continue;
      }
      if (hot) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(dc, GetSysColor(grey ? COLOR_GRAYTEXT : hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
      if (it.state & MFS_CHECKED) {
        Rect c{r.left, r.top, r.left + check, r.bottom};
        DrawText(dc, (it.type & MFT_RADIOCHECK) ? L"\u25CF" : L"\u2713", -1, &c,
                 DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      }
      std::wstring label = it.text, accel;
      const auto tab = label.find(L'\t');
      if (tab != std::wstring::npos) {
        accel = label.substr(tab + 1);
        label = label.substr(0, tab);
      }
      Rect tr{r.left + check, r.top, r.right - 16, r.bottom};
      DrawText(dc, label.c_str(), -1, &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
      if (!accel.empty())
        DrawText(dc, accel.c_str(), -1, &tr, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      if (it.sub) {
        Rect a{r.right - 16, r.top, r.right, r.bottom};
        DrawText(dc, L"\u25B8", -1, &a, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      }
    }
    SelectObject(dc, old);
  }
  EndPaint(hwnd, &ps);
}

LRESULT CALLBACK_PopupProc(Hwnd hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      PaintLevel(hwnd);
      return 0;
    // PaintLevel fills the whole client area itself, so erasing is reported as done to avoid a
    // second fill.
    case WM_ERASEBKGND:
      return 1;
    // Keeps a click on the popup from activating it, so the owner stays the active window while
    // its menu is open.
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// The level and item under a screen point (-1, -1 over none).
std::pair<int, int> HitTest(Point screen) {
  Tracking& t = *t_track;
  // The deepest level is tested first, because a submenu lies over its parent where they overlap.
  // A point on a popup's border gives its level with item -1, which is not a click outside.
  for (int k = static_cast<int>(t.levels.size()) - 1; k >= 0; --k) {
    Level& l = t.levels[static_cast<std::size_t>(k)];
    Rect wr;
    GetWindowRect(l.hwnd, &wr);
    if (!wr.Contains(screen)) continue;
    Point p = screen;
    ScreenToClient(l.hwnd, &p);
    p.x -= kBorder;
    p.y -= kBorder;
    for (std::size_t i = 0; i < l.rects.size(); ++i)
      if (l.rects[i].Contains(p)) return {k, static_cast<int>(i)};
    return {k, -1};
  }
  return {-1, -1};
}

void HandleKey(UINT vk) {
  Tracking& t = *t_track;
  // Keys act on the deepest open popup. At least one level must be open, otherwise this
  // subtraction wraps round.
  const std::size_t top = t.levels.size() - 1;
  switch (vk) {
    case VK_ESCAPE:
      // Escape closes one submenu at a time and ends the whole loop only on the first popup.
      if (top == 0) t.done = true;
      else CloseLevelsAbove(top);
      break;
    case VK_UP: MoveHot(top, -1); break;
    case VK_DOWN: MoveHot(top, 1); break;
    case VK_RIGHT: OpenSub(top); break;
    case VK_LEFT:
      if (top > 0) CloseLevelsAbove(top);
      break;
    case VK_RETURN:
    case VK_SPACE:
      Choose(top);
      break;
    default:
      break;
  }
}

void HandleChar(wchar_t ch) {
  Tracking& t = *t_track;
  const std::size_t top = t.levels.size() - 1;
  const auto items = ItemsOf(t.levels[top].menu);
  const wchar_t want = plat::ToUpper(ch);
  for (std::size_t i = 0; i < items.size(); ++i)
    if (Mnemonic(items[i].text) == want && Selectable(items[i])) {
      // Choose acts on the hot item, so the match is selected first. With duplicate mnemonics the
      // first selectable item is taken.
      Select(top, static_cast<int>(i));
      Choose(top);
      return;
    }
}

}  // namespace

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, Hwnd owner, const TPMPARAMS*) {
  if (!IsMenu(menu)) {
    FailMenu();
    return FALSE;
  }
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A second menu on the same thread needs TPM_RECURSE. The outer loop's state is then kept in
  // outer and put back on the way out.
  if (t_track && !(flags & TPM_RECURSE)) {
    SetLastError(ERROR_POPUP_ALREADY_ACTIVE);
    return FALSE;
  }
  Tracking track;
  track.owner = owner;
  track.flags = flags;
  Tracking* outer = t_track;
  t_track = &track;
  SendMessage(owner, WM_ENTERMENULOOP, TRUE, 0);
  SendMessage(owner, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
  Hwnd first = OpenLevel(menu, Point{x, y}, flags, nullptr);
  if (!first) {
    t_track = outer;
    SendMessage(owner, WM_EXITMENULOOP, TRUE, 0);
    return FALSE;
  }
  const Hwnd oldCapture = GetCapture();
  // With the capture, mouse input outside the popups also arrives in this loop, which is how a
  // click elsewhere can close the menu.
  SetCapture(first);
  detail::Self()->modal++;
  detail::NotifyModalLoop(first);
  bool idleSent = false;
  MSG msg;
  while (!track.done) {
    // The peek leaves the message in the queue and only tells whether the loop is about to wait.
    // WM_ENTERIDLE then goes out once, until another message has been taken.
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (!idleSent && !(flags & TPM_NONOTIFY))
        SendMessage(owner, WM_ENTERIDLE, MSGF_MENU, reinterpret_cast<LPARAM>(first));
      idleSent = true;
    }
    // The owner may call EndMenu while handling the idle message; without this test GetMessage
    // would wait for input first.
    if (track.done) break;
    if (!GetMessage(&msg, nullptr, 0, 0)) {
      // WM_QUIT is posted again so that the message loop outside this one sees it too and ends.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    idleSent = false;
    if (!IsWindow(owner)) break;
    if (CallMsgFilter(&msg, MSGF_MENU)) continue;
    const UINT m = msg.message;
    if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) {
      // Translation queues the WM_CHAR through which HandleChar finds mnemonics; the key itself is
      // handled here and not dispatched.
      TranslateMessage(&msg);
      HandleKey(static_cast<UINT>(msg.wParam));
      continue;
    }
    if (m == WM_CHAR || m == WM_SYSCHAR) {
      HandleChar(static_cast<wchar_t>(msg.wParam));
      continue;
    }
    if (m == WM_KEYUP || m == WM_SYSKEYUP) continue;
    if (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) {
      Point p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
      // With the capture set, the coordinates are relative to the capturing window even when the
      // pointer is over another level, so they go through the screen before the hit test.
      ClientToScreen(msg.hwnd, &p);
      const auto [level, item] = HitTest(p);
      if (m == WM_MOUSEMOVE) {
        if (level >= 0) {
          if (item >= 0) {
            Select(static_cast<std::size_t>(level), item);
            const auto items = ItemsOf(track.levels[static_cast<std::size_t>(level)].menu);
            if (items[static_cast<std::size_t>(item)].sub)
              OpenSub(static_cast<std::size_t>(level));
            else
              CloseLevelsAbove(static_cast<std::size_t>(level) + 1);
          }
        }
      } else if (m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN) {
        if (level < 0) track.done = true;  // a click outside cancels
      } else if (m == WM_LBUTTONUP || (m == WM_RBUTTONUP && (flags & TPM_RIGHTBUTTON))) {
        if (level >= 0 && item >= 0) {
          Select(static_cast<std::size_t>(level), item);
          Choose(static_cast<std::size_t>(level));
        }
      }
      continue;
    }
    if (m == WM_CANCELMODE) {
      track.done = true;
      continue;
    }
    // Everything else is dispatched, so windows keep painting and timers keep running while the
    // menu is open.
    DispatchMessage(&msg);
  }
  detail::Self()->modal--;
  // The capture is released only if it is still the popup's, and the earlier holder gets it back
  // if its window still exists.
  if (GetCapture() == first) ReleaseCapture();
  if (oldCapture && IsWindow(oldCapture)) SetCapture(oldCapture);
  // The popups are closed before t_track is put back, since closing works on the current loop's
  // levels.
  CloseLevelsAbove(0);
  t_track = outer;
  if (IsWindow(owner)) {
    // Flags of 0xFFFF with a null menu tell the owner that the menu has closed, so it can clear a
    // help text shown for the last item.
    SendMessage(owner, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    SendMessage(owner, WM_EXITMENULOOP, TRUE, 0);
  }
  const UINT chosen = track.chosen;
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen && !(flags & TPM_NONOTIFY) && IsWindow(owner))
    PostMessage(owner, WM_COMMAND, chosen, 0);
  return chosen ? TRUE : FALSE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, Hwnd owner, const Rect*) {
  return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}

// Ends the innermost menu loop of the calling thread; a menu open on another thread is not seen
// from here.
BOOL EndMenu() {
  if (!t_track) return FALSE;
  t_track->done = true;
  // The empty message wakes GetMessage, so the loop gets to test done without waiting for input.
  PostMessage(nullptr, WM_NULL, 0, 0);
  return TRUE;
}

Hwnd GetOpenMenuWindow(int level) {
  if (!t_track || level < 0 || static_cast<std::size_t>(level) >= t_track->levels.size())
    return nullptr;
  return t_track->levels[static_cast<std::size_t>(level)].hwnd;
}

// --- Menu ---------------------------------------------------------------------------------

Menu::~Menu() {
  // Temporary wrappers only borrow their handle; other wrappers own the menu and destroy it with
  // themselves.
  if (m_hMenu && !temporary_) DestroyMenu();
}

Menu* Menu::FromHandlePermanent(HMENU menu) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  return Valid(menu) ? menu->wrapper : nullptr;
}

Menu* Menu::FromHandle(HMENU menu) {
  if (!menu) return nullptr;
  if (Menu* m = FromHandlePermanent(menu)) return m;
  // Temporary wrappers live per thread until the thread ends.
  thread_local std::map<HMENU, std::unique_ptr<Menu>> temps;
  // The wrapper belongs to this thread's map, so callers must not delete it. It is not recorded in
  // the menu, and FromHandlePermanent does not return it.
  auto& slot = temps[menu];
  if (!slot) {
    slot = std::make_unique<Menu>();
    slot->m_hMenu = menu;
    slot->temporary_ = true;
  }
  return slot.get();
}

BOOL Menu::Attach(HMENU menu) {
  std::lock_guard<std::recursive_mutex> g(MLock());
  if (m_hMenu || !Valid(menu)) return FALSE;
  m_hMenu = menu;
  menu->wrapper = this;
  return TRUE;
}

// Gives up the handle without destroying the menu, which then belongs to the caller. The link back
// is cleared only if it points to this object, so a temporary wrapper does not cut off the
// attached one.
HMENU Menu::Detach() {
  std::lock_guard<std::recursive_mutex> g(MLock());
  HMENU m = m_hMenu;
  if (m && Valid(m) && m->wrapper == this) m->wrapper = nullptr;
  m_hMenu = nullptr;
  return m;
}

BOOL Menu::CreateMenu() {
  return Attach(::plat::ui::CreateMenu());
}
BOOL Menu::CreatePopupMenu() {
  return Attach(::plat::ui::CreatePopupMenu());
}
BOOL Menu::LoadMenu(UINT id) {
  return Attach(::plat::ui::LoadMenu(Resources::Current(), MAKEINTRESOURCE(id)));
}
BOOL Menu::LoadMenu(const wchar_t* name) {
  return Attach(::plat::ui::LoadMenu(Resources::Current(), name));
}
BOOL Menu::LoadMenuIndirect(const void* menuTemplate) {
  return Attach(::plat::ui::LoadMenuIndirect(menuTemplate));
}
BOOL Menu::DestroyMenu() {
  if (!m_hMenu) return FALSE;
  // Detaching first empties m_hMenu, so the destructor finds nothing left to destroy.
  HMENU m = Detach();
  return ::plat::ui::DestroyMenu(m);
}
BOOL Menu::AppendMenu(UINT flags, UINT_PTR item, const wchar_t* text) {
  return ::plat::ui::AppendMenu(m_hMenu, flags, item, text);
}
BOOL Menu::InsertMenu(UINT position, UINT flags, UINT_PTR item, const wchar_t* text) {
  return ::plat::ui::InsertMenu(m_hMenu, position, flags, item, text);
}
BOOL Menu::ModifyMenu(UINT position, UINT flags, UINT_PTR item, const wchar_t* text) {
  return ::plat::ui::ModifyMenu(m_hMenu, position, flags, item, text);
}
BOOL Menu::DeleteMenu(UINT position, UINT flags) {
  return ::plat::ui::DeleteMenu(m_hMenu, position, flags);
}
BOOL Menu::RemoveMenu(UINT position, UINT flags) {
  return ::plat::ui::RemoveMenu(m_hMenu, position, flags);
}
UINT Menu::GetMenuItemCount() const {
  return static_cast<UINT>(::plat::ui::GetMenuItemCount(m_hMenu));
}
UINT Menu::GetMenuItemID(int pos) const {
  return ::plat::ui::GetMenuItemID(m_hMenu, pos);
}
Menu* Menu::GetSubMenu(int pos) const {
  // Plain items give null. A popup without an attached object gets a temporary wrapper that
  // belongs to the thread, as described at FromHandle.
  return FromHandle(::plat::ui::GetSubMenu(m_hMenu, pos));
}
int Menu::GetMenuString(UINT item, std::wstring& text, UINT flags) const {
  text = ::plat::ui::GetMenuString(m_hMenu, item, flags);
  return static_cast<int>(text.size());
}
UINT Menu::GetMenuState(UINT item, UINT flags) const {
  return ::plat::ui::GetMenuState(m_hMenu, item, flags);
}
UINT Menu::CheckMenuItem(UINT item, UINT check) {
  return ::plat::ui::CheckMenuItem(m_hMenu, item, check);
}
UINT Menu::EnableMenuItem(UINT item, UINT enable) {
  return static_cast<UINT>(::plat::ui::EnableMenuItem(m_hMenu, item, enable));
}
BOOL Menu::CheckMenuRadioItem(UINT first, UINT last, UINT check, UINT flags) {
  return ::plat::ui::CheckMenuRadioItem(m_hMenu, first, last, check, flags);
}
BOOL Menu::TrackPopupMenu(UINT flags, int x, int y, Window* owner, const Rect* rect) {
  return ::plat::ui::TrackPopupMenu(m_hMenu, flags, x, y, 0, SafeHwnd(owner), rect);
}
// Called by Layout when the owner does not handle WM_MEASUREITEM. Being empty, it leaves the
// normal row height that was filled in beforehand.
void Menu::MeasureItem(MEASUREITEMSTRUCT*) {}
void Menu::DrawItem(DRAWITEMSTRUCT*) {}

}  // namespace plat::ui
