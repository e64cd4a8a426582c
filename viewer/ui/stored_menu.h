// Menus the user can edit, kept in control files: `CMenuEx` (a menu bar) and `CPopupMenuEx` (a
// popup) load from and save to sections of key/value lines, items stored by the command pool's
// names; eight named submenus found by their texts; the dynamic-submenu map; `CMenuBag` and
// `CTmpMenu`, which keep a menu as a snapshot and bring its handle back for one use; and
// `CMenuCommands`, the sorted catalogue of the commands these menus may hold.
//
// Stored format: section "GENERAL" ("Name", and "0" to "7" the named texts as saved); section
// "menu_root" with keys "0", "1", ... each "token text"; a submenu's items in the parent's
// section name + "#" + its text, a named submenu's in the parent's name + "#^" + its slot.
//
// User-interface thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/menu.h"
#include "viewer/core/serializable_resource.h"

class CControlFileModel;
class CBasicConfigFileLoader;

inline constexpr int kNamedSubMenuCount = 8;
// FindNamedSubMenu's answer for a text that names no slot.
inline constexpr int kNoNamedSubMenu = 8;

// The dynamic-submenu map: submenu handle to the command that fills it. A null handle and the
// ids 0 and -1 are ignored; an entry goes when its menu is destroyed.
void SetDynamicSubMenuCommand(plat::ui::win::HMENU menu, int id);
int GetDynamicSubMenuCommand(plat::ui::win::HMENU menu);

// The text of the item at a position; empty when it has none.
std::wstring GetMenuItemTextByPosition(plat::ui::win::HMENU menu, int position);

// The token and the text of a stored entry: the token runs to the first white-space character,
// the text is everything after that one character.
void SplitMenuEntry(const std::wstring& entry, std::wstring* token, std::wstring* text);

class CMenuEx : public plat::ui::Menu, public Config::CSerializableResource {
 public:
  CMenuEx();
  ~CMenuEx() override;

  // Rebuilds the menu from the store; false when the handle cannot be made, the profile check
  // fails (menu bars on a resource file) or "menu_root" gives nothing.
  virtual bool Load(CControlFileModel* store);
  // Writes the menu into the store; true.
  virtual bool Save(CControlFileModel* store);
  // The serializable-resource entries, over a store that is a control-file model.
  bool Load(Config::IResourceFile* loader) override;
  bool Save(Config::IResourceFile* loader) override;

  virtual bool CopyFrom(CMenuEx* other, bool byText);
  virtual bool CopyFromMenu(plat::ui::Menu* other, bool byText);
  virtual bool CopyFromHandle(plat::ui::win::HMENU source, bool byText);
  // The named submenu of a slot, or null.
  virtual plat::ui::Menu* GetNamedSubMenu(int slot);
  // The current named text of a slot 0..7; empty otherwise.
  virtual std::wstring GetNamedSubMenuText(int slot);
  // The slot whose current, then built-in English, text equals the text (case-sensitive);
  // kNoNamedSubMenu when none does. A null text throws E_FAIL.
  virtual int FindNamedSubMenu(const wchar_t* text);

  const std::vector<int>& GetNamedSubMenuPath(int slot) const;

  // Reloads the current named texts in the current language at the next construction (the
  // texts are otherwise loaded once per process).
  static void ReloadNamedTexts();

 protected:
  virtual bool IsPopup() const { return false; }
  bool CreateHandle();
  bool LoadItems(CControlFileModel* store, const std::wstring& section, plat::ui::win::HMENU target,
                 const std::vector<int>& path);
  void SaveItems(plat::ui::win::HMENU menu, CControlFileModel* store, const std::wstring& section,
                 const std::vector<int>& path);
  bool LoadMenuFrom(CControlFileModel* store, bool profileCheck);

  std::vector<int> m_namedPaths[kNamedSubMenuCount];
};

class CPopupMenuEx : public CMenuEx {
 public:
  // The same as CMenuEx::Load with a popup handle, without the profile check.
  bool Load(CControlFileModel* store) override;
  using CMenuEx::Load;
  // A popup copy of a program-resource menu (dynamic commands found by their submenu texts).
  virtual bool CreateFromMenu(plat::ui::Menu* resourceMenu);
  plat::ui::win::BOOL AppendItem(plat::ui::win::UINT flags, plat::ui::win::UINT_PTR id,
                                 const wchar_t* text);

 protected:
  bool IsPopup() const override { return true; }
};

// A menu kept as a snapshot in an in-memory control file; the handle exists only while used.
class CMenuBag {
 public:
  explicit CMenuBag(CMenuEx* menu);
  virtual ~CMenuBag();
  CMenuBag(const CMenuBag&) = delete;
  CMenuBag& operator=(const CMenuBag&) = delete;

  // Saves the menu into the store and destroys its handle.
  virtual void Store();
  // Loads the menu from the store.
  virtual void Restore();
  // Replaces the snapshot with a copy of another menu.
  virtual bool Capture(CMenuEx* from, bool byText);

  CMenuEx* GetMenu() const { return m_menu; }
  CBasicConfigFileLoader* GetStore() const { return m_store; }

 private:
  CMenuEx* m_menu;
  bool m_ownsStore = true;
  CBasicConfigFileLoader* m_store;
};

// Brings a bag's menu back for one use and stores it again at the end.
class CTmpMenu {
 public:
  explicit CTmpMenu(CMenuBag* bag);
  ~CTmpMenu();
  CTmpMenu(const CTmpMenu&) = delete;
  CTmpMenu& operator=(const CTmpMenu&) = delete;

 private:
  CMenuBag* m_bag;
};

// The commands the stored menus may hold, sorted by display text.
class CMenuCommands {
 public:
  struct SEntry {
    int id = 0;
    std::wstring text;
    std::wstring name;
    bool dynamicSubMenu = false;
    int menuMask = 0;  // bit 0 the menu bar, bits 1-3 the three context menus
    int index = 0;
    int reserved = 0;
  };

  void Rebuild();
  int GetCount() const { return static_cast<int>(m_entries.size()); }
  const SEntry* GetAt(int index) const;
  const SEntry* FindById(int id) const;
  // Whether the editor offers the command for the menu of that mask bit (never 33216).
  static bool IsOffered(const SEntry& entry, int menuBit);

 private:
  std::map<int, int> m_byId;
  std::vector<SEntry> m_entries;
};
