/*
 * Maps key presses with their modifiers to action functions and runs them. A flat table has one
 * entry per key, modifier and press or release combination, each with an ordinary and a global
 * action, and a separate list records the assignments. Bindings come from the built-in defaults or
 * from a control file section that stores commands by name. The action rows and the shell are
 * process-wide pointers set from outside; the rows must be set before bindings are built or
 * loaded, because a command is resolved to its action at that moment.
 */
#include "viewer/commands/key_executor.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/base/text.h"
#include "platform/ui/win.h"
#include "platform/ui/window.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/ui/command_pool_face.h"

namespace win = plat::ui::win;

namespace {

constexpr const wchar_t* kKeySection = L"Key Assignment";
constexpr const wchar_t* kGeneralSection = L"GENERAL";
// 256 keys with 16 combinations each: Ctrl, Shift, Alt and press or release.
constexpr int kTableSize = 256 * 16;
constexpr int kCtrlKey = 17;

// Not owned here. The lookups run up to kKeyActionRows, so the array must have at least that many
// rows.
SKeyActionRow* g_rows = nullptr;
IKeyExecutorShell* g_shell = nullptr;

bool IsNativeMode() { return g_shell && g_shell->IsNativeMammoMode(); }
bool IsShuttingDown() { return g_shell && g_shell->IsShuttingDown(); }
// A shell takes the place of the system's key state, for the modifiers as well.
std::int16_t KeyState(int vk) {
  return g_shell ? g_shell->GetKeyState(vk) : plat::ui::GetKeyState(vk);
}
// Held when any bit other than the toggle bit is set.
bool IsHeld(int vk) { return (static_cast<std::uint16_t>(KeyState(vk)) & ~1u) != 0; }

void EndTriangulationAction(CZor2View*) {
  if (g_shell) g_shell->EndTriangulation();
}
void CtrlReleaseAction(CZor2View*) {
  if (g_shell) g_shell->RedrawOnCtrlRelease();
}

// Built once, on first use. These texts are also the key names in saved sections, so changing one
// makes entries saved under the old text unreadable. Codes not filled in below keep an empty name.
const std::array<std::wstring, 256>& KeyNames() {
  static const std::array<std::wstring, 256> names = [] {
    std::array<std::wstring, 256> n;
    n[8] = L"BACK";
    n[9] = L"TAB";
    n[12] = L"CLEAR";
    n[13] = L"RETURN";
    n[27] = L"ESCAPE";
    const wchar_t* block[] = {L"SPACE",  L"PRIOR",   L"NEXT",     L"END",    L"HOME",  L"LEFT",
                              L"UP",     L"RIGHT",   L"DOWN",     L"SELECT", L"PRINT", L"EXECUTE",
                              L"SNAPSHOT", L"INSERT", L"DELETE", L"HELP"};
    for (int i = 0; i < 16; ++i) n[32 + i] = block[i];
    for (int i = 0; i <= 9; ++i) n[48 + i] = std::to_wstring(i);
    for (int i = 0; i < 26; ++i) n[65 + i] = std::wstring(1, static_cast<wchar_t>(L'A' + i));
    for (int i = 0; i <= 9; ++i) n[96 + i] = L"NUMPAD" + std::to_wstring(i);
    const wchar_t* ops[] = {L"MULTIPLY", L"ADD", L"SEPARATOR", L"SUBTRACT", L"DECIMAL", L"DIVIDE"};
    for (int i = 0; i < 6; ++i) n[106 + i] = ops[i];
    // F1 has code 112, hence the offset of 111 with a count starting at 1.
    for (int i = 1; i <= 12; ++i) n[111 + i] = L"F" + std::to_wstring(i);
    return n;
  }();
  return names;
}

// Fails for id -1, without a pool and for an empty name; loading and saving skip such commands.
bool PoolName(int id, std::wstring* name) {
  IUserCommandPool* pool = GetUserCommandPool();
  return id != -1 && pool && pool->GetCommandName(id, name) && !name->empty();
}

// Orders by display text without case; a missing text is equal to every text.
bool TextLess(const std::pair<bool, std::wstring>& a, const std::pair<bool, std::wstring>& b) {
  if (!a.first || !b.first) return false;
  return plat::CompareNoCase(a.second, b.second) < 0;
}

// Insertion sort: stable and well defined with the partial order of missing texts.
void SortGeneralRows() {
  if (!g_rows) return;
  IUserCommandPool* pool = GetUserCommandPool();
  // Texts are fetched once and travel with their rows. Just the general rows take part; the rows
  // behind them keep their places.
  std::vector<std::pair<SKeyActionRow, std::pair<bool, std::wstring>>> rows;
  rows.reserve(kKeyActionGeneralRows);
  for (int i = 0; i < kKeyActionGeneralRows; ++i) {
    std::wstring text;
    const bool has = pool && pool->GetCommandText(g_rows[i].commandId, &text);
    rows.push_back({g_rows[i], {has, text}});
  }
  // Equality with a missing text is not transitive, so the standard sorts, which need a consistent
  // order, can't be used. A row also never moves past a missing text: "b", missing, "a" stays as
  // it is.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    auto item = std::move(rows[i]);
    std::size_t j = i;
    while (j > 0 && TextLess(item.second, rows[j - 1].second)) {
      rows[j] = std::move(rows[j - 1]);
      --j;
    }
    rows[j] = std::move(item);
  }
  for (int i = 0; i < kKeyActionGeneralRows; ++i) g_rows[i] = rows[static_cast<std::size_t>(i)].first;
}

struct SDefaultBinding {
  int key;
  bool ctrl, shift, alt;
  int commandId;
};

constexpr int VK_PRIOR_ = 33, VK_NEXT_ = 34, VK_LEFT_ = 37, VK_UP_ = 38, VK_RIGHT_ = 39,
              VK_DOWN_ = 40, VK_INSERT_ = 45;
// F(3) gives 114, the code of F3.
constexpr int F(int n) { return 111 + n; }

// Letters stand for their own key codes, which match the capital characters. Several keys may
// share a command, as Up and Right do with 32989. A command without an action row is dropped when
// the defaults are built.
constexpr SDefaultBinding kDefaults[] = {
    {VK_UP_, false, false, false, 32989},   {VK_DOWN_, false, false, false, 32990},
    {VK_PRIOR_, false, false, false, 33340}, {VK_NEXT_, false, false, false, 33341},
    {VK_RIGHT_, false, false, false, 32989}, {VK_LEFT_, false, false, false, 32990},
    {VK_UP_, false, true, false, 33016},    {VK_RIGHT_, false, true, false, 33016},
    {VK_DOWN_, false, true, false, 33017},  {VK_LEFT_, false, true, false, 33017},
    {VK_LEFT_, true, true, false, 33018},   {VK_DOWN_, true, true, false, 33018},
    {VK_RIGHT_, true, true, false, 33019},  {VK_UP_, true, true, false, 33019},
    {F(3), false, true, false, 32790},      {F(4), false, true, false, 32776},
    {F(5), false, true, false, 32794},      {F(6), false, true, false, 33013},
    {F(7), false, true, false, 32899},      {F(8), false, true, false, 33381},
    {'F', true, false, false, 32788},       {'M', true, false, false, 32786},
    {'R', true, false, false, 33014},       {'A', true, false, false, 37256},
    {'S', true, true, true, 32975},         {'G', true, true, true, 33010},
    {'L', true, true, true, 32999},         {'M', false, false, false, 33079},
    {'B', true, true, true, 33221},         {'K', true, false, false, 42022},
    {'P', true, true, true, 32985},         {VK_INSERT_, false, false, false, 33378},
    {'S', true, true, false, 33412},        {'D', true, false, false, 33829},
    {'D', true, true, false, 33028},        {'N', true, true, false, 33386},
    {'F', true, true, false, 33618},        {'A', true, true, false, 33617},
};

}  // namespace

void SetKeyActionTable(SKeyActionRow* rows) { g_rows = rows; }

int KeyActionCount() {
  if (!g_rows) return 0;
  return IsNativeMode() ? kKeyActionRows : kKeyActionGeneralRows;
}

int KeyActionCommandAt(int index) {
  // The limit is the full table, not the count of the current mode, so the rows beyond the general
  // ones can be read in either mode.
  if (!g_rows || index < 0 || index >= kKeyActionRows) return -1;
  return g_rows[index].commandId;
}

KeyAction KeyActionForCommand(int commandId) {
  if (!g_rows) return nullptr;
  for (int i = 0; i < kKeyActionRows; ++i)
    if (g_rows[i].commandId == commandId) return g_rows[i].action;
  return nullptr;
}

// The reverse of KeyActionForCommand, used when saving and when checking a key's command. If two
// rows share an action, the first row's id is returned.
int CommandForKeyAction(KeyAction action) {
  if (!g_rows || !action) return -1;
  for (int i = 0; i < kKeyActionRows; ++i)
    if (g_rows[i].action == action) return g_rows[i].commandId;
  return -1;
}

void SetKeyExecutorShell(IKeyExecutorShell* shell) { g_shell = shell; }
IKeyExecutorShell* GetKeyExecutorShell() { return g_shell; }

// The modifiers come in a fixed order, so Ctrl and Shift with D read "Shift+Ctrl+D".
std::wstring KeyAssignmentText(const SKeyAssignment& record, bool withGlobal) {
  std::wstring text;
  if (record.shift) text += L"Shift+";
  if (record.ctrl) text += L"Ctrl+";
  if (record.alt) text += L"Alt+";
  if (withGlobal && record.global) text += L"Global+";
  return text + KeyNames()[record.key];
}

bool ReadKeyText(const std::wstring& text, SKeyAssignment* record) {
  std::wstring rest = text;
  // Removes the prefix wherever it stands, so the order of modifiers in the text doesn't matter.
  // "Ctrl+Shift+f3" shrinks to "Ctrl+f3" and then to "f3", which matches F3. Prefixes must match
  // in case, key names need not.
  auto cut = [&rest](const wchar_t* prefix) {
    const std::size_t at = rest.find(prefix);
    if (at == std::wstring::npos) return false;
    rest.erase(at, std::char_traits<wchar_t>::length(prefix));
    return true;
  };
  SKeyAssignment read;
  read.shift = cut(L"Shift+");
  read.ctrl = cut(L"Ctrl+");
  read.alt = cut(L"Alt+");
  read.global = cut(L"Global+");
  const auto& names = KeyNames();
  for (int key = 0; key < 256; ++key) {
    if (plat::EqualNoCase(names[static_cast<std::size_t>(key)], rest)) {
      read.key = static_cast<std::uint8_t>(key);
      // The caller's record is written on success alone; passing null just tests the text.
      if (record) *record = read;
      return true;
    }
  }
  return false;
}

CKeyExecutor::CKeyExecutor() : m_table(kTableSize) {
  KeyNames();
  // Needs the table already at full size, which the initialiser above provides.
  AddFixedBindings();
}

CKeyExecutor::~CKeyExecutor() = default;

// The key takes the upper bits and the four flags the lower ones: pressing Ctrl+Shift+A gives 65 *
// 16 + 8 + 4 = 1052. The mask keeps the result within 0 to 4095.
int CKeyExecutor::Index(int key, bool ctrl, bool shift, bool alt, bool up) {
  return (key & 0xFF) * 16 + (ctrl ? 8 : 0) + (shift ? 4 : 0) + (alt ? 2 : 0) + (up ? 1 : 0);
}

void CKeyExecutor::Clear() {
  // This also wipes the fixed bindings, so the methods that refill the table call AddFixedBindings
  // right after.
  m_table.assign(kTableSize, SEntry());
  m_assignments.clear();
}

void CKeyExecutor::AddFixedBindings() {
  SKeyAssignment f2;
  f2.key = static_cast<std::uint8_t>(win::VK_F2);
  f2.commandId = kKeyCommandTriangulation;
  // F2 starts the triangulation if the action table has a row for it; its release action is set
  // below in either case.
  if (KeyAction action = KeyActionForCommand(kKeyCommandTriangulation)) Bind(f2, action);
  m_assignments.push_back(f2);
  m_table[static_cast<std::size_t>(Index(win::VK_F2, false, false, false, true))].action =
      &EndTriangulationAction;
  // By the time the release of Ctrl arrives, Ctrl no longer reads as held, so the entry is the one
  // without the Ctrl flag.
  SEntry& ctrl = m_table[static_cast<std::size_t>(Index(kCtrlKey, false, false, false, true))];
  ctrl.action = &CtrlReleaseAction;
  // Both actions are set so that the release is found by ordinary and global lookups alike.
  ctrl.globalAction = &CtrlReleaseAction;
}

// A later binding for the same combination replaces the earlier one. A record that isn't global
// also clears the global action, so none is left over from the binding before.
void CKeyExecutor::Bind(const SKeyAssignment& record, KeyAction action) {
  SEntry& entry = m_table[static_cast<std::size_t>(
      Index(record.key, record.ctrl != 0, record.shift != 0, record.alt != 0, record.up != 0))];
  entry.action = action;
  entry.globalAction = record.global ? action : nullptr;
}

void CKeyExecutor::Reset() {
  Clear();
  AddFixedBindings();
}

// The command must have an action row; otherwise neither the table nor the list changes.
bool CKeyExecutor::AddAssignment(const SKeyAssignment& record) {
  if (record.commandId == -1) return false;
  KeyAction action = KeyActionForCommand(record.commandId);
  if (!action) return false;
  Bind(record, action);
  m_assignments.push_back(record);
  return true;
}

const SKeyAssignment* CKeyExecutor::GetAssignment(int index) const {
  if (index < 0 || index >= GetAssignmentCount()) return nullptr;
  return &m_assignments[static_cast<std::size_t>(index)];
}

std::wstring CKeyExecutor::GetKeyName(int key) { return KeyNames()[static_cast<std::size_t>(key & 0xFF)]; }

KeyAction CKeyExecutor::FindAction(win::WPARAM key, win::LPARAM, win::UINT message,
                                   bool global) const {
  // Index would mask a larger code down to another key, so it is refused here.
  if (key >= 256) return nullptr;
  // Modifiers are read from the key state at the time of the call, not from the message.
  const bool ctrl = IsHeld(win::VK_CONTROL);
  const bool shift = IsHeld(win::VK_SHIFT);
  const bool alt = IsHeld(win::VK_MENU);
  // WM_SYSKEYDOWN counts as a press, so Alt combinations use the same entries as WM_KEYDOWN.
  const bool up = message == win::WM_KEYUP;
  const SEntry& entry =
      m_table[static_cast<std::size_t>(Index(static_cast<int>(key), ctrl, shift, alt, up))];
  return global ? entry.globalAction : entry.action;
}

namespace {
bool IsExecutedMessage(win::UINT message) {
  // Windows sends WM_SYSKEYDOWN for a key pressed while Alt is held without Ctrl; leaving it out
  // would make those bindings dead.
  return message == win::WM_KEYDOWN || message == win::WM_KEYUP || message == win::WM_SYSKEYDOWN;
}
}  // namespace

// Returns true just when an action ran, so false tells the caller that the key is still unhandled.
bool CKeyExecutor::ExecuteKey(CZor2View* view, win::UINT message, win::WPARAM key,
                              win::LPARAM lParam, bool global) {
  if (IsShuttingDown()) return false;
  if (!IsExecutedMessage(message) || key >= 256) return false;
  KeyAction action = FindAction(key, lParam, message, global);
  if (!action) return false;
  if (global) {
    ConsoleTrace(L"Executing global key...\n");
  }
  action(view);
  return true;
}

bool CKeyExecutor::ExecuteKeyIfCommand(CZor2View* view, win::UINT message, win::WPARAM key,
                                       win::LPARAM lParam, int commandId, bool global) {
  if (IsShuttingDown()) return false;
  if (!IsExecutedMessage(message) || key >= 256) return false;
  KeyAction action = FindAction(key, lParam, message, global);
  // The key must be bound to the given command; a key bound to something else is left alone and
  // reported as unhandled.
  if (!action || CommandForKeyAction(action) != commandId) return false;
  action(view);
  return true;
}

bool CKeyExecutor::ExecutePriorsKey(CZor2View* view, win::UINT message, win::WPARAM key,
                                    win::LPARAM lParam, bool global) {
  if ((message != win::WM_KEYDOWN && message != win::WM_KEYUP) || key > 255) return false;
  KeyAction action = FindAction(key, lParam, message, global);
  // Actions are compared, not ids. If no row has the priors command the lookup gives null, which
  // can't equal the action found.
  if (!action || action != KeyActionForCommand(kKeyCommandPriors)) return false;
  action(view);
  return true;
}

void CKeyExecutor::BuildDefaultAssignments() {
  Clear();
  AddFixedBindings();
  for (const SDefaultBinding& binding : kDefaults) {
    SKeyAssignment record;
    record.key = static_cast<std::uint8_t>(binding.key);
    record.ctrl = binding.ctrl;
    record.shift = binding.shift;
    record.alt = binding.alt;
    record.commandId = binding.commandId;
    AddAssignment(record);
  }
  AddFixedBindings();
  // Reordering the shared rows doesn't disturb the bindings, since the table holds function
  // pointers, not row numbers. It does change what KeyActionCommandAt returns for an index.
  SortGeneralRows();
}

bool CKeyExecutor::LoadFromSection(CControlSectionModel* section) {
  if (!section) return false;
  std::vector<ControlNode> nodes;
  section->GetNodes(nodes);
  // Clearing waits until the section is known to exist, so a null section leaves the current
  // bindings in force.
  Clear();
  // The fixed bindings go in first, so an entry of the section for the same combination replaces
  // them.
  AddFixedBindings();
  // Without action rows no name can be resolved; the load still succeeds, with no entry taken from
  // the section.
  if (!g_rows) return true;
  for (const ControlNode& node : nodes) {
    // The entry's value is the command name and its key is the key text. The search goes on after
    // a match, so if two rows share a name, the later one ends up in the table.
    for (int i = 0; i < kKeyActionRows; ++i) {
      std::wstring name;
      if (!PoolName(g_rows[i].commandId, &name) || !plat::EqualNoCase(name, node.GetValue()))
        continue;
      SKeyAssignment record;
      if (!ReadKeyText(node.GetKey(), &record)) continue;
      record.commandId = g_rows[i].commandId;
      Bind(record, g_rows[i].action);
      if (record.commandId != -1) m_assignments.push_back(record);
    }
  }
  return true;
}

bool CKeyExecutor::SaveToSection(CControlSectionModel* section) const {
  if (!section) return false;
  // Old entries go first, so a binding that no longer exists disappears from the section.
  section->Reset();
  // Combinations without modifiers are written first.
  for (int shift = 0; shift < 2; ++shift)
    for (int ctrl = 0; ctrl < 2; ++ctrl)
      for (int alt = 0; alt < 2; ++alt)
        for (int key = 0; key < 256; ++key) {
          const SEntry& entry =
              m_table[static_cast<std::size_t>(Index(key, ctrl != 0, shift != 0, alt != 0, false))];
          if (!entry.action) continue;
          std::wstring name;
          // The section identifies commands by name, so an action whose command has none can't be
          // saved.
          if (!PoolName(CommandForKeyAction(entry.action), &name)) continue;
          SKeyAssignment record;
          record.key = static_cast<std::uint8_t>(key);
          record.ctrl = static_cast<std::uint8_t>(ctrl);
          record.shift = static_cast<std::uint8_t>(shift);
          record.alt = static_cast<std::uint8_t>(alt);
          // The table has no global flag of its own; Bind fills the global action just for global
          // records, so its presence is the flag.
          record.global = entry.globalAction != nullptr;
          section->AddEntry(KeyAssignmentText(record, true), name);
        }
  return true;
}

bool CKeyExecutor::Load(Config::IResourceFile* loader) {
  if (!loader || !CSerializableResource::Load(loader)) return false;
  if (loader->HasSection(kGeneralSection)) {
    // A section without a name value sets an empty name, while a file without the section leaves
    // the name alone.
    const std::wstring name = loader->GetValue(kGeneralSection, L"Name").value_or(L"");
    SetName(name.c_str());
  }
  // Key entries can be read through this loader type alone; with another one the load returns
  // false and the bindings stay as they were.
  auto* file = dynamic_cast<CBasicConfigFileLoader*>(loader);
  return LoadFromSection(file ? file->FindSection(kKeySection) : nullptr);
}

bool CKeyExecutor::Save(Config::IResourceFile* loader) {
  if (!loader || !loader->EnsureSection(kGeneralSection)) return false;
  loader->SetValue(kGeneralSection, L"Name", GetName());
  // The section is removed and created again, so entries of an earlier save don't mix with the new
  // ones.
  loader->RemoveSection(kKeySection);
  auto* file = dynamic_cast<CBasicConfigFileLoader*>(loader);
  if (!file || !loader->EnsureSection(kKeySection)) return false;
  return SaveToSection(file->FindSection(kKeySection));
}
