// Stored menus: an arbitrary control text loaded as a menu bar and as a popup menu (named
// submenus, dynamic-submenu commands, greyed commands through a small command pool), saved,
// loaded again and copied.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/base/text.h"
#include "viewer/foundation/control_file.h"
#include "viewer/ui/command_pool_face.h"
#include "viewer/ui/stored_menu.h"

namespace {

class Pool : public IUserCommandPool {
 public:
  int FindCommandByName(const std::wstring& name) override {
    if (name == L"SUBMENU") return -1;
    if (name == L"ID_DYNAMIC") return 33212;
    if (name == L"ID_DENIED") return 32799;
    return 0;
  }
  bool GetCommandName(int id, std::wstring* name) override {
    if (id == -1) return *name = L"SUBMENU", true;
    if (id == 0) return *name = L"SEPARATOR", true;
    if (id == 33212) return *name = L"ID_DYNAMIC", true;
    return false;
  }
  bool GetCommandText(int, std::wstring*) override { return false; }
  bool IsSubMenuCommand(int id) override { return id == 33212; }
  int FindSubMenuCommandByText(const std::wstring& text) override { return text == L"Dyn" ? 33212 : 0; }
  bool IsCommandAllowed(int id) override { return id != 32799; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput || size < 1) return 0;
  static Pool pool;
  SetUserCommandPool(&pool);
  zorfuzz::InputReader in(data, size);
  const std::uint8_t mode = in.Byte();
  CBasicConfigFileLoader store;
  store.LoadControlStream(plat::Utf8ToWide(std::string(in.RestString())), (mode & 1) != 0);
  CPopupMenuEx popup;
  CMenuEx bar;
  CMenuEx& menu = (mode & 2) ? static_cast<CMenuEx&>(bar) : popup;
  menu.Load(static_cast<CControlFileModel*>(&store));
  std::size_t sum = 0;
  for (int slot = 0; slot <= kNamedSubMenuCount; ++slot) sum += menu.GetNamedSubMenu(slot) != nullptr;
  CBasicConfigFileLoader saved;
  menu.Save(static_cast<CControlFileModel*>(&saved));
  CPopupMenuEx again;
  again.Load(static_cast<CControlFileModel*>(&saved));
  CMenuEx copy;
  copy.CopyFrom(&again, (mode & 4) != 0);
  sum += saved.SaveToText().size();
  CMenuEx::ReloadNamedTexts();  // a saved menu may have renamed the named submenus
  zorfuzz::Consume(sum);
  SetUserCommandPool(nullptr);
  return 0;
}
