// menutool: a stored menu, for people who edit menus by hand.
//
//   menutool FILE [--bar] [--save OUT]
//
// Loads the menu of the control file (a popup menu, or a menu bar with --bar), prints its tree
// with each item's position, command id, token and flags, and with --save writes it back as
// the viewer saves it. Command names the tool does not know are kept as they stand.
#include <cstdio>
#include <map>
#include <string>

#include "platform/base/text.h"
#include "viewer/foundation/control_file.h"
#include "viewer/ui/command_pool_face.h"
#include "viewer/ui/stored_menu.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// Gives every name it meets an id of its own, so that a loaded menu saves back its names.
class NameKeepingPool : public IUserCommandPool {
 public:
  int FindCommandByName(const std::wstring& name) override {
    if (name == L"SEPARATOR") return 0;
    if (name == L"SUBMENU") return -1;
    if (name.empty() || (name[0] >= L'0' && name[0] <= L'9') || name[0] == L'-') return 0;
    auto it = m_ids.find(name);
    if (it != m_ids.end()) return it->second;
    const int id = kFirstNameId + static_cast<int>(m_names.size());
    m_ids[name] = id;
    m_names[id] = name;
    return id;
  }
  bool GetCommandName(int id, std::wstring* name) override {
    if (id == 0) return *name = L"SEPARATOR", true;
    if (id == -1) return *name = L"SUBMENU", true;
    auto it = m_names.find(id);
    if (it == m_names.end()) return false;
    *name = it->second;
    return true;
  }
  bool GetCommandText(int, std::wstring*) override { return false; }
  bool IsSubMenuCommand(int) override { return false; }
  int FindSubMenuCommandByText(const std::wstring&) override { return 0; }
  bool IsCommandAllowed(int) override { return true; }

  static constexpr int kFirstNameId = 0x40000000;

 private:
  std::map<std::wstring, int> m_ids;
  std::map<int, std::wstring> m_names;
};

std::string Escaped(const std::wstring& text) {
  std::string out;
  for (char c : plat::WideToUtf8(text)) out += c == '\t' ? std::string("\\t") : std::string(1, c);
  return out;
}

void PrintTree(w::HMENU menu, CMenuEx& root, IUserCommandPool& pool, int depth) {
  const int n = ui::GetMenuItemCount(menu);
  for (int p = 0; p < n; ++p) {
    const int id = static_cast<int>(ui::GetMenuItemID(menu, p));
    std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    if (id == 0) {
      std::printf("%s%d  ----\n", indent.c_str(), p);
      continue;
    }
    const std::wstring text = GetMenuItemTextByPosition(menu, p);
    if (id == -1) {
      w::HMENU sub = ui::GetSubMenu(menu, p);
      std::string flags;
      for (int s = 0; s < kNamedSubMenuCount; ++s) {
        ui::Menu* named = root.GetNamedSubMenu(s);
        if (named && named->GetSafeHmenu() == sub) flags += " named " + std::to_string(s);
      }
      std::printf("%s%d  submenu \"%s\"%s\n", indent.c_str(), p, Escaped(text).c_str(),
                  flags.c_str());
      PrintTree(sub, root, pool, depth + 1);
      continue;
    }
    std::wstring name;
    const bool named = pool.GetCommandName(id, &name);
    const bool grey =
        ui::GetMenuState(menu, static_cast<w::UINT>(p), w::MF_BYPOSITION) & w::MF_GRAYED;
    if (named && id >= NameKeepingPool::kFirstNameId)
      std::printf("%s%d  %s \"%s\"%s\n", indent.c_str(), p, plat::WideToUtf8(name).c_str(),
                  Escaped(text).c_str(), grey ? " grey" : "");
    else
      std::printf("%s%d  %d \"%s\"%s\n", indent.c_str(), p, id, Escaped(text).c_str(),
                  grey ? " grey" : "");
  }
}

int Usage() {
  std::fprintf(stderr, "usage: menutool FILE [--bar] [--save OUT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string in = argv[1], out;
  bool bar = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--bar")
      bar = true;
    else if (a == "--save" && i + 1 < argc)
      out = argv[++i];
    else
      return Usage();
  }
  NameKeepingPool pool;
  SetUserCommandPool(&pool);
  CBasicConfigFileLoader store;
  if (!store.LoadControlFile(plat::Utf8ToWide(in), false, true)) {
    std::fprintf(stderr, "menutool: cannot read %s\n", in.c_str());
    return 1;
  }
  CMenuEx barMenu;
  CPopupMenuEx popupMenu;
  CMenuEx& menu = bar ? barMenu : popupMenu;
  const bool filled = menu.Load(static_cast<CControlFileModel*>(&store));
  std::printf("Name: %s\n", plat::WideToUtf8(menu.GetName()).c_str());
  PrintTree(menu.GetSafeHmenu(), menu, pool, 0);
  if (!filled) std::fprintf(stderr, "menutool: the menu has no items\n");
  if (!out.empty()) {
    CBasicConfigFileLoader saved;
    menu.Save(static_cast<CControlFileModel*>(&saved));
    if (!saved.Save(plat::Utf8ToWide(out), true)) {
      std::fprintf(stderr, "menutool: cannot write %s\n", out.c_str());
      return 1;
    }
  }
  SetUserCommandPool(nullptr);
  return filled ? 0 : 1;
}
