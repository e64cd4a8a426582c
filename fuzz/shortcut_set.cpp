// Shortcut sets: an arbitrary control file read as a key executor's "Key Assignment" section
// (key texts and command names), saved again and read back, and its key events looked up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "viewer/commands/key_executor.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/ui/command_pool_face.h"

namespace {

// Never reset between inputs, so it holds the total of the whole process.
int g_runs = 0;
void Action(CZor2View*) { ++g_runs; }

class Pool : public IUserCommandPool {
 public:
  int FindCommandByName(const std::wstring&) override { return 0; }
  // Ids divisible by 3 have no name, and the rest share at most 50, so different commands can
  // carry the same one: 30001 and 30101 are both CMD1, while 30051 has none.
  bool GetCommandName(int id, std::wstring* name) override {
    if (id % 3 == 0) return false;
    *name = L"CMD" + std::to_wstring(id % 50);
    return true;
  }
  bool GetCommandText(int id, std::wstring* text) override { return GetCommandName(id, text); }
  bool IsSubMenuCommand(int) override { return false; }
  int FindSubMenuCommandByText(const std::wstring&) override { return 0; }
  bool IsCommandAllowed(int) override { return true; }
};

class Shell : public IKeyExecutorShell {
 public:
  std::uint8_t modifiers = 0;
  bool IsShuttingDown() override { return false; }
  bool IsNativeMammoMode() override { return true; }
  // Bits 0, 1 and 2 of modifiers stand for Ctrl, Shift and Alt; a pressed key sets the high bit,
  // as in Win32. A value of 5 holds Ctrl and Alt down.
  std::int16_t GetKeyState(int vk) override {
    const int bit = vk == 0x11 ? 1 : vk == 0x10 ? 2 : vk == 0x12 ? 4 : 0;
    return (modifiers & bit) ? static_cast<std::int16_t>(0x8000) : 0;
  }
  void EndTriangulation() override {}
  void RedrawOnCtrlRelease() override {}
};

// Built once and kept for the whole process, since the installed table is a raw pointer into this
// vector.
std::vector<SKeyActionRow>& Rows() {
  static std::vector<SKeyActionRow> rows = [] {
    std::vector<SKeyActionRow> r;
    for (int i = 0; i < kKeyActionRows; ++i) r.push_back({30000 + i, &Action});
    r[1].commandId = 33054;
    r[2].commandId = 33215;
    return r;
  }();
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput || size < 1) return 0;
  // Static because the pool and shell stay registered after this function returns.
  static Pool pool;
  static Shell shell;
  SetUserCommandPool(&pool);
  SetKeyExecutorShell(&shell);
  SetKeyActionTable(Rows().data());
  zorfuzz::InputReader in(data, size);
  shell.modifiers = in.Byte();
  const std::string rest(in.RestString());
  CConfigFileLoader file;
  // Each byte becomes one wide character with no UTF-8 decoding. The result is ignored, so the
  // executor is also loaded after a failed read.
  file.LoadControlStream(std::wstring(rest.begin(), rest.end()), false);
  CKeyExecutor executor;
  std::size_t sum = executor.Load(&file);
  CConfigFileLoader saved;
  sum += executor.Save(&saved);
  CKeyExecutor again;
  sum += again.Load(&saved) + static_cast<std::size_t>(again.GetAssignmentCount());
  // Sends a key-down message (0x0100) for each of the 256 key codes under the same modifiers. The
  // view is null, which Action never touches.
  for (int key = 0; key < 256; ++key)
    sum += executor.ExecuteKey(nullptr, 0x0100, static_cast<unsigned>(key), 0, (key & 1) != 0);
  for (int i = 0; i < executor.GetAssignmentCount(); ++i)
    sum += KeyAssignmentText(*executor.GetAssignment(i), true).size();
  zorfuzz::Consume(sum + static_cast<std::size_t>(g_runs));
  SetKeyActionTable(nullptr);
  return 0;
}
