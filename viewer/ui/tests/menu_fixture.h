// Shared pieces of the menu tests: a command-pool double, a menu written as one line and
// control files from texts.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/ui/menu.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/ui/command_pool_face.h"
#include "viewer/ui/stored_menu.h"

namespace menutest {

// Supplies the menu tests with a fixed command table and with conversions between menus, stores
// and comparable text. PoolDouble answers name, text and permission lookups from that table.
// StoreFrom loads control text into a store, while Dump and KeysOf flatten a menu or a store so
// that a test can compare it in one step.
class PoolDouble : public IUserCommandPool {
 public:
  struct Command {
    int id;
    const wchar_t* name;
    const wchar_t* text;
  };
  static constexpr Command kCommands[] = {
      {0, L"SEPARATOR", L""},          {-1, L"SUBMENU", L""},
      {57601, L"ID_FILE_OPEN", L"Open"}, {57665, L"ID_EXIT", L"Exit"},
      {65000, L"ID_HELP", L"help"},      {32799, L"ID_EDIT_ANNOT", L"Edit annotations"},
      {33212, L"ID_PRESETS", L"Presets"},
  };
  // Ids a test puts here are refused by IsCommandAllowed; while the set is empty every command is
  // allowed.
  std::set<int> denied;

  int FindCommandByName(const std::wstring& name) override {
    for (const Command& c : kCommands)
      if (name == c.name) return c.id;
    // An unknown name gives 0, the same id as SEPARATOR.
    return 0;
  }
  bool GetCommandName(int id, std::wstring* name) override {
    for (const Command& c : kCommands)
      if (c.id == id) return *name = c.name, true;
    return false;
  }
  bool GetCommandText(int id, std::wstring* text) override {
    // The test for id > 0 leaves out the SEPARATOR and SUBMENU rows: they have names but no text,
    // so the call returns false and leaves *text untouched.
    for (const Command& c : kCommands)
      if (c.id == id && id > 0) return *text = c.text, true;
    return false;
  }
  bool IsSubMenuCommand(int id) override { return id == 33212; }
  int FindSubMenuCommandByText(const std::wstring& text) override {
    return text == L"Presets" ? 33212 : 0;
  }
  bool IsCommandAllowed(int id) override { return denied.count(id) == 0; }
};

// "-" a separator, "id:text" a command ("(grey)" when greyed), "text{...}" a popup ("*id" when
// a dynamic command fills it), items joined by "|".
inline std::wstring Dump(plat::ui::win::HMENU menu) {
  namespace w = plat::ui::win;
  std::wstring out;
  const int n = plat::ui::GetMenuItemCount(menu);
  for (int p = 0; p < n; ++p) {
    if (p) out += L"|";
    // GetMenuItemID gives 0 for a separator and an unsigned -1 for a popup; the cast makes the
    // latter comparable with -1 below.
    const int id = static_cast<int>(plat::ui::GetMenuItemID(menu, p));
    const std::wstring text = GetMenuItemTextByPosition(menu, p);
    if (id == 0) {
      out += L"-";
    } else if (id == -1) {
      w::HMENU sub = plat::ui::GetSubMenu(menu, p);
      out += text + L"{" + Dump(sub) + L"}";
      // Zero means an ordinary popup. A popup filled by command 33212 ends in "}*33212".
      if (int d = GetDynamicSubMenuCommand(sub)) out += L"*" + std::to_wstring(d);
    } else {
      out += std::to_wstring(id) + L":" + text;
      if (plat::ui::GetMenuState(menu, static_cast<w::UINT>(p), w::MF_BYPOSITION) & w::MF_GRAYED)
        out += L"(grey)";
    }
  }
  return out;
}

inline std::unique_ptr<CBasicConfigFileLoader> StoreFrom(const std::wstring& text) {
  auto store = std::make_unique<CBasicConfigFileLoader>();
  store->LoadControlStream(text, false);
  return store;
}

// "section/key" to value, trailing blanks dropped as a stored file drops them.
inline std::map<std::wstring, std::wstring> KeysOf(CControlFileModel& store) {
  std::map<std::wstring, std::wstring> keys;
  for (int s = 0; s < store.GetSectionCount(); ++s) {
    CBasicControlSection* section = store.GetSection(s);
    for (int k = 0; k < section->GetCount(); ++k) {
      std::wstring value = section->GetData(k).value_or(L"");
      while (!value.empty() && (value.back() == L' ' || value.back() == L'\t')) value.pop_back();
      // A missing key or value counts as empty, and if a section repeats a key the later value
      // replaces the earlier one.
      keys[section->GetName() + L"/" + section->GetKey(k).value_or(L"")] = value;
    }
  }
  return keys;
}

}  // namespace menutest
