/*
 * Checks how CKeyExecutor maps key events to command actions, from building or loading the
 * assignments to running and saving them. The fixture installs an action table, a command pool and
 * a shell as globals. Each action in the table records its row number, from which Run works back
 * to the command that a key event started. Key releases with a fixed meaning go to the shell and
 * are counted there. Saved sets are read back both by python3's configparser and by the executor
 * itself.
 */
#include "viewer/commands/key_executor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/ipc/process.h"
#include "platform/ui/win.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/ui/command_pool_face.h"

namespace fs = std::filesystem;
namespace win = plat::ui::win;

namespace {

// KeyAction is a plain function pointer and carries no state, so the actions leave their row
// numbers in this global. A check has to clear it first.
std::vector<int> g_ran;

// One function per row number, so that each row has an action with an address of its own and
// CommandForKeyAction can tell the rows apart.
template <int Row>
void RecordRow(CZor2View*) {
  g_ran.push_back(Row);
}

template <int... Rows>
constexpr std::array<KeyAction, sizeof...(Rows)> MakeActions(std::integer_sequence<int, Rows...>) {
  // Expands to &RecordRow<0>, &RecordRow<1> and so on, so kActions[n] is the function that records
  // n.
  return {&RecordRow<Rows>...};
}
const auto kActions = MakeActions(std::make_integer_sequence<int, kKeyActionRows>());

// The commands of the default assignments, TRIANGULATION, PRIORS, NAVIGATOR and the native
// rows; the other rows get ids of their own.
const std::map<int, std::wstring> kNames = {
    {32989, L"SERIES_PAGE_UP"},   {32990, L"SERIES_PAGE_DOWN"},   {33340, L"SERIES_PAGE_JUMP_UP"},
    {33341, L"SERIES_PAGE_JUMP_DOWN"}, {33016, L"SERIES_FAST_FORWARD"},
    {33017, L"SERIES_FAST_BACKWARD"}, {33018, L"SERIES_FIRST_PAGE"}, {33019, L"SERIES_LAST_PAGE"},
    {32790, L"PAGE_SCROLL"},      {32776, L"PAGE_PAL"},           {32794, L"PAN_ZOOM"},
    {33013, L"ZOOM_PAN"},         {32899, L"SELECT_MODE"},        {33381, L"SCISSORS"},
    {32788, L"FLIP"},             {32786, L"MIRROR"},             {33014, L"ROTATE"},
    {37256, L"ROTATEANTICLOCK"},  {32975, L"SHOW_HTTP_STAT"},     {33010, L"OPTIONS_GUI"},
    {32999, L"OPTIONS_LAYOUT"},   {33079, L"CINE"},               {33221, L"BENCHMARK"},
    {42022, L"ACTIVATE_KEY_IMAGE_WINDOW"}, {33378, L"SCROLL_TO_MIDDLE_SLICE"},
    {33412, L"SCROLL_OPTIONS_DIALOG"}, {33829, L"PT_CT_DEFAULT_LAYOUT"},
    {33028, L"MENU_DONE_EXIT"},   {33386, L"NEXT_STUDY"},         {33618, L"FETCH_FINISH"},
    {33617, L"FETCH_DONE"},       {33054, L"TRIANGULATION"},      {33215, L"PRIORS"},
    {33037, L"NAVIGATOR"},        {5401, L"CC_MLO"},
};
// Has a row and an action but no entry in kNames, so it can be bound and run, yet there is no name
// to save it under.
constexpr int kUnnamed = 32985;

// Fills the table in two parts. The general rows take the named commands other than 5401, then
// kUnnamed, then made-up ids from 1000 up. The native rows start with 5401 and go on with ids from
// 6000.
std::vector<SKeyActionRow> MakeRows() {
  std::vector<int> ids;
  for (const auto& [id, name] : kNames)
    if (id != 5401) ids.push_back(id);
  ids.push_back(kUnnamed);
  for (int next = 1000; ids.size() < kKeyActionGeneralRows; ++next) ids.push_back(next);
  ids.push_back(5401);
  for (int next = 6000; ids.size() < kKeyActionRows; ++next) ids.push_back(next);
  std::vector<SKeyActionRow> rows;
  for (int i = 0; i < kKeyActionRows; ++i) rows.push_back({ids[static_cast<std::size_t>(i)], kActions[static_cast<std::size_t>(i)]});
  return rows;
}

class Pool : public IUserCommandPool {
 public:
  // The comparison is exact, so the lower-case "flip" of the hand-written section below has to be
  // in upper case by the time it gets here.
  int FindCommandByName(const std::wstring& name) override {
    for (const auto& [id, n] : kNames)
      if (n == name) return id;
    return 0;
  }
  bool GetCommandName(int id, std::wstring* name) override {
    auto it = kNames.find(id);
    if (it == kNames.end()) return false;
    *name = it->second;
    return true;
  }
  // The display text is "text " plus the name, so sorting by text gives the same order as sorting
  // by name.
  bool GetCommandText(int id, std::wstring* text) override {
    std::wstring name;
    if (!GetCommandName(id, &name)) return false;
    *text = L"text " + name;
    return true;
  }
  bool IsSubMenuCommand(int) override { return false; }
  int FindSubMenuCommandByText(const std::wstring&) override { return 0; }
  bool IsCommandAllowed(int) override { return true; }
};

class Shell : public IKeyExecutorShell {
 public:
  bool shuttingDown = false;
  bool native = false;
  std::map<int, std::int16_t> keys;
  int triangulationEnds = 0;
  int ctrlRedraws = 0;
  bool IsShuttingDown() override { return shuttingDown; }
  bool IsNativeMammoMode() override { return native; }
  // As in the Windows call, the top bit means that the key is held and the lowest bit is its
  // toggle state.
  std::int16_t GetKeyState(int vk) override {
    auto it = keys.find(vk);
    return it == keys.end() ? 0 : it->second;
  }
  void EndTriangulation() override { ++triangulationEnds; }
  void RedrawOnCtrlRelease() override { ++ctrlRedraws; }
  // A Ctrl that is not held is given as 1, toggled but not down, so each run without Ctrl also
  // checks that the toggle bit is not taken for a held key. The state lasts until the next Hold.
  void Hold(bool ctrl, bool shift, bool alt) {
    keys[win::VK_CONTROL] = ctrl ? static_cast<std::int16_t>(0x8000) : 1;  // toggle bit alone
    keys[win::VK_SHIFT] = shift ? static_cast<std::int16_t>(0x8000) : 0;
    keys[win::VK_MENU] = alt ? static_cast<std::int16_t>(0x8000) : 0;
  }
};

fs::path Scratch() {
  // Made on first use and kept for the whole run, so the script, the ini file and the output share
  // one folder.
  static const fs::path dir = [] {
    fs::path d = plat::TempDir() / ("zor-key-executor-" + std::to_string(plat::ProcessId()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// GoogleTest calls an environment's TearDown once, after all tests, when none needs the folder any
// more. It also owns and deletes the registered object.
class ScratchCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(Scratch(), ignored);
  }
};
::testing::Environment* const kScratchCleanup =
    ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

class KeyExecutor : public ::testing::Test {
 protected:
  // The table, the pool and the shell are handed over as pointers to members of this fixture.
  // TearDown sets them back to null, so none is left pointing to a destroyed fixture.
  void SetUp() override {
    rows = MakeRows();
    SetKeyActionTable(rows.data());
    SetUserCommandPool(&pool);
    SetKeyExecutorShell(&shell);
    g_ran.clear();
  }
  void TearDown() override {
    SetKeyExecutorShell(nullptr);
    SetUserCommandPool(nullptr);
    SetKeyActionTable(nullptr);
  }
  int RowOf(int commandId) const {
    for (int i = 0; i < kKeyActionRows; ++i)
      if (rows[static_cast<std::size_t>(i)].commandId == commandId)
        return static_cast<int>(std::find(kActions.begin(), kActions.end(),
                                          rows[static_cast<std::size_t>(i)].action) -
                                kActions.begin());
    return -1;
  }
  // The command whose action a key event ran, or 0.
  int Run(CKeyExecutor& executor, int key, bool ctrl, bool shift, bool alt,
          win::UINT message = win::WM_KEYDOWN, bool global = false) {
    shell.Hold(ctrl, shift, alt);
    g_ran.clear();
    // 0 means that the event was not taken. -2 means that it was taken without exactly one action
    // having run; the F2 and Ctrl releases would give that too, as they call the shell, so they
    // are tested through ExecuteKey directly.
    if (!executor.ExecuteKey(nullptr, message, static_cast<win::WPARAM>(key), 0, global)) return 0;
    if (g_ran.size() != 1) return -2;
    // The recorded number leads to the action and from there to the command, so the answer does
    // not depend on where sorting has put the row.
    return CommandForKeyAction(kActions[static_cast<std::size_t>(g_ran[0])]);
  }

  std::vector<SKeyActionRow> rows;
  Pool pool;
  Shell shell;
};

TEST_F(KeyExecutor, TableQueriesFollowTheMode) {
  // Outside the native mode only the 180 general rows count. The native mode adds 25 rows, which
  // makes 205, with 204 as the last valid index and 180 as the first native row.
  EXPECT_EQ(KeyActionCount(), 180);
  shell.native = true;
  EXPECT_EQ(KeyActionCount(), 205);
  EXPECT_EQ(KeyActionCommandAt(-1), -1);
  EXPECT_EQ(KeyActionCommandAt(205), -1);
  EXPECT_EQ(KeyActionCommandAt(180), 5401);
  EXPECT_EQ(CommandForKeyAction(KeyActionForCommand(32788)), 32788);
  // An unknown command yields no action, and a null action yields -1, the same value as an index
  // out of range.
  EXPECT_EQ(KeyActionForCommand(-7), nullptr);
  EXPECT_EQ(CommandForKeyAction(nullptr), -1);
}

TEST_F(KeyExecutor, KeyNamesAndTexts) {
  EXPECT_EQ(CKeyExecutor::GetKeyName(8), L"BACK");
  EXPECT_EQ(CKeyExecutor::GetKeyName(47), L"HELP");
  EXPECT_EQ(CKeyExecutor::GetKeyName(48 + 7), L"7");
  EXPECT_EQ(CKeyExecutor::GetKeyName('Q'), L"Q");
  EXPECT_EQ(CKeyExecutor::GetKeyName(105), L"NUMPAD9");
  EXPECT_EQ(CKeyExecutor::GetKeyName(111), L"DIVIDE");
  EXPECT_EQ(CKeyExecutor::GetKeyName(123), L"F12");
  EXPECT_EQ(CKeyExecutor::GetKeyName(124), L"");
  // Only the low byte of the key counts: 256 + 65 names the same key as 65.
  EXPECT_EQ(CKeyExecutor::GetKeyName(256 + 'A'), L"A");

  struct Case {
    const wchar_t* text;
    bool reads;
    int key, ctrl, shift, alt, global;
  };
  // The modifier words are case-sensitive while the key name is not: "f5" reads as 116, but
  // "ctrl+" is refused. Ctrl and Shift may come in either order, a repeated modifier is refused,
  // and "Global+" with nothing after it reads as key 0.
  const Case cases[] = {
      {L"Ctrl+Shift+f5", true, 116, 1, 1, 0, 0},
      {L"Global+Shift+Ctrl+F5", true, 116, 1, 1, 0, 1},
      {L"ctrl+F5", false, 0, 0, 0, 0, 0},
      {L"Global+", true, 0, 0, 0, 0, 1},
      {L"Alt+numpad0", true, 96, 0, 0, 1, 0},
      {L"Shift+F3", true, 114, 0, 1, 0, 0},
      {L"Shift+Shift+F3", false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SKeyAssignment record;
    ASSERT_EQ(ReadKeyText(c.text, &record), c.reads) << c.text;
    if (!c.reads) continue;
    EXPECT_EQ(record.key, c.key) << c.text;
    EXPECT_EQ(record.ctrl, c.ctrl) << c.text;
    EXPECT_EQ(record.shift, c.shift) << c.text;
    EXPECT_EQ(record.alt, c.alt) << c.text;
    EXPECT_EQ(record.global, c.global) << c.text;
  }
  SKeyAssignment record;
  // The text is written in the fixed order Shift, Ctrl, Alt, Global, whatever order was read. The
  // second argument decides whether Global appears.
  record.key = 'K';
  record.ctrl = record.shift = record.alt = record.global = 1;
  EXPECT_EQ(KeyAssignmentText(record, true), L"Shift+Ctrl+Alt+Global+K");
  EXPECT_EQ(KeyAssignmentText(record, false), L"Shift+Ctrl+Alt+K");
}

TEST_F(KeyExecutor, DefaultAssignmentsRunTheirActions) {
  CKeyExecutor executor;
  executor.BuildDefaultAssignments();
  // Fixed F2 twice plus the 38 defaults.
  EXPECT_EQ(executor.GetAssignmentCount(), 40);
  EXPECT_EQ(executor.GetAssignment(0)->commandId, 33054);
  EXPECT_EQ(executor.GetAssignment(39)->commandId, 33054);
  EXPECT_EQ(executor.GetAssignment(40), nullptr);
  struct Case {
    int key;
    bool ctrl, shift, alt;
    int command;
  };
  // 37 and 38 are the left and up arrows, 113 and 114 are F2 and F3. The modifiers must match
  // exactly: Ctrl+F runs FLIP, Ctrl+Shift+F runs FETCH_FINISH and F alone runs nothing.
  const Case cases[] = {
      {38, false, false, false, 32989}, {37, true, true, false, 33018},
      {114, false, true, false, 32790}, {'F', true, false, false, 32788},
      {'F', true, true, false, 33618},  {'P', true, true, true, 32985},
      {'M', false, false, false, 33079}, {113, false, false, false, 33054},
      {'Z', false, false, false, 0},     {'F', false, false, false, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Run(executor, c.key, c.ctrl, c.shift, c.alt), c.command) << c.key;
  // The toggle bit of a key state is not "held".
  shell.keys[win::VK_CONTROL] = 1;
  g_ran.clear();
  EXPECT_TRUE(executor.ExecuteKey(nullptr, win::WM_KEYDOWN, 'M', 0, false));
  // The general rows are sorted by display text; named ones before a later name.
  const int flip = [] {
    for (int i = 0; i < 180; ++i)
      if (KeyActionCommandAt(i) == 32788) return i;
    return -1;
  }();
  const int zoomPan = [] {
    for (int i = 0; i < 180; ++i)
      if (KeyActionCommandAt(i) == 33013) return i;
    return -1;
  }();
  // Compares positions in the table: "text FLIP" sorts before "text ZOOM_PAN".
  EXPECT_LT(flip, zoomPan);
  EXPECT_EQ(KeyActionCommandAt(180), 5401) << "native rows keep their place";
}

TEST_F(KeyExecutor, MessagesModifiersAndFixedBindings) {
  CKeyExecutor executor;
  executor.BuildDefaultAssignments();
  // Windows reports a key pressed with Alt as WM_SYSKEYDOWN, so an Alt binding has to answer to
  // that message. The release, WM_CHAR and the same message without Alt held run nothing.
  SKeyAssignment altS;
  altS.alt = 1;
  altS.key = 'S';
  altS.commandId = 33037;
  ASSERT_TRUE(executor.AddAssignment(altS));
  EXPECT_EQ(Run(executor, 'S', false, false, true, win::WM_SYSKEYDOWN), 33037);
  EXPECT_EQ(Run(executor, 'S', false, false, true, win::WM_SYSKEYUP), 0);
  EXPECT_EQ(Run(executor, 'S', false, false, true, win::WM_CHAR), 0);
  EXPECT_EQ(Run(executor, 'S', false, false, false, win::WM_SYSKEYDOWN), 0);
  EXPECT_EQ(Run(executor, 300, false, false, false), 0);

  // F2 down triangulates, F2 up ends it, Ctrl up redraws (also globally).
  EXPECT_EQ(Run(executor, win::VK_F2, false, false, false), 33054);
  // The releases are fixed bindings answered by the shell, not by the action table. F2 up is not a
  // global one and is refused with global true, while Ctrl up is taken either way.
  shell.Hold(false, false, false);
  EXPECT_TRUE(executor.ExecuteKey(nullptr, win::WM_KEYUP, win::VK_F2, 0, false));
  EXPECT_EQ(shell.triangulationEnds, 1);
  EXPECT_TRUE(executor.ExecuteKey(nullptr, win::WM_KEYUP, win::VK_CONTROL, 0, false));
  EXPECT_TRUE(executor.ExecuteKey(nullptr, win::WM_KEYUP, win::VK_CONTROL, 0, true));
  EXPECT_EQ(shell.ctrlRedraws, 2);
  EXPECT_FALSE(executor.ExecuteKey(nullptr, win::WM_KEYUP, win::VK_F2, 0, true));

  // Global bindings: only with global true for a global record, both ways for the action.
  SKeyAssignment global;
  global.key = 'G';
  global.global = 1;
  global.commandId = 33215;
  ASSERT_TRUE(executor.AddAssignment(global));
  // A global record answers to both values of the last argument. With global true an ordinary
  // record such as Ctrl+F is passed over.
  EXPECT_EQ(Run(executor, 'G', false, false, false, win::WM_KEYDOWN, true), 33215);
  EXPECT_EQ(Run(executor, 'G', false, false, false), 33215);
  EXPECT_EQ(Run(executor, 'F', true, false, false, win::WM_KEYDOWN, true), 0);

  // Restricted executions.
  shell.Hold(false, false, false);
  // The last run held Ctrl, and key 38 is bound without modifiers, hence the reset above. From
  // here g_ran collects over several calls; the two entries expected below come from key 38 and G.
  g_ran.clear();
  // Runs the key only when it is bound to the given command: 38 belongs to 32989, so asking for
  // 33037 does nothing.
  EXPECT_FALSE(executor.ExecuteKeyIfCommand(nullptr, win::WM_KEYDOWN, 38, 0, 33037, false));
  EXPECT_TRUE(executor.ExecuteKeyIfCommand(nullptr, win::WM_KEYDOWN, 38, 0, 32989, false));
  // The priors form takes no command id. Key 38 is bound to something else and is refused; G,
  // bound to PRIORS above, runs on WM_KEYDOWN but not on WM_SYSKEYDOWN.
  EXPECT_FALSE(executor.ExecutePriorsKey(nullptr, win::WM_KEYDOWN, 38, 0, false));
  EXPECT_FALSE(executor.ExecutePriorsKey(nullptr, win::WM_SYSKEYDOWN, 'G', 0, false));
  EXPECT_TRUE(executor.ExecutePriorsKey(nullptr, win::WM_KEYDOWN, 'G', 0, false));
  EXPECT_EQ(g_ran.size(), 2u);

  // Nothing while shutting down, but the priors key.
  shell.shuttingDown = true;
  EXPECT_EQ(Run(executor, 38, false, false, false), 0);
  EXPECT_FALSE(executor.ExecuteKeyIfCommand(nullptr, win::WM_KEYDOWN, 38, 0, 32989, false));
  EXPECT_TRUE(executor.ExecutePriorsKey(nullptr, win::WM_KEYDOWN, 'G', 0, false));

  // Unknown commands are refused and leave the list alone.
  const int count = executor.GetAssignmentCount();
  // Refused twice: first with the command left at its default, then with an id that has no row.
  SKeyAssignment unknown;
  unknown.key = 'Q';
  EXPECT_FALSE(executor.AddAssignment(unknown));
  unknown.commandId = 424242;
  EXPECT_FALSE(executor.AddAssignment(unknown));
  EXPECT_EQ(executor.GetAssignmentCount(), count);
  // The fixed F2 record survives a reset, so the list goes back to one entry and not to none.
  executor.Reset();
  EXPECT_EQ(executor.GetAssignmentCount(), 1);
}

// python3's configparser (keys as written): "section|key=value" lines.
std::map<std::string, std::string> ReadKeySection(const fs::path& ini) {
  const fs::path out = Scratch() / "keys.txt";
  // The script turns off the parser's lower-casing of keys (optionxform), so "Shift+F3" comes back
  // as written, and its value interpolation. utf-8-sig accepts the file with or without a byte
  // order mark.
  std::ofstream(Scratch() / "keys.py")
      << "import configparser, sys\n"
         "p = configparser.ConfigParser(interpolation=None, strict=False, delimiters=('=',))\n"
         "p.optionxform = str\n"
         "p.read(sys.argv[1], encoding='utf-8-sig')\n"
         "with open(sys.argv[2], 'w') as f:\n"
         "    for s in p.sections():\n"
         "        for k, v in p.items(s):\n"
         "            f.write(f'{s}|{k}={v}\\n')\n";
  plat::ProcessStart start;
  start.program = "python3";
  start.args = {(Scratch() / "keys.py").wstring(), ini.wstring(), out.wstring()};
  plat::Process process;
  std::map<std::string, std::string> entries;
  if (process.Start(start) != 0 || process.Wait(30000) != 0) return entries;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    // Splits at the first "=", so a value may contain further ones.
    const auto eq = line.find('=');
    if (eq != std::string::npos) entries[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return entries;
}

TEST_F(KeyExecutor, SavedSetReadsInConfigParserAndLoadsBack) {
  CKeyExecutor executor;
  executor.SetName(L"My keys");
  executor.BuildDefaultAssignments();
  CConfigFileLoader file;
  ASSERT_TRUE(executor.Save(&file));
  const fs::path ini = Scratch() / "keys.ini";
  {
    // The braces close the stream, and with it write out the file, before python3 reads it.
    std::wofstream(ini) << file.SaveToText();
  }
  const auto entries = ReadKeySection(ini);
  EXPECT_EQ(entries.at("GENERAL|Name"), "My keys");
  EXPECT_EQ(entries.at("Key Assignment|Shift+F3"), "PAGE_SCROLL");
  EXPECT_EQ(entries.at("Key Assignment|F2"), "TRIANGULATION");
  EXPECT_EQ(entries.at("Key Assignment|Shift+Ctrl+LEFT"), "SERIES_FIRST_PAGE");
  // This binding runs kUnnamed, which has no name to write, so Save leaves it out.
  EXPECT_EQ(entries.count("Key Assignment|Shift+Ctrl+Alt+P"), 0u);
  // The 40 records in memory become 38 entries: the unnamed P binding is dropped, and the two F2
  // records share one key.
  int keyEntries = 0;
  for (const auto& [key, value] : entries) keyEntries += key.rfind("Key Assignment|", 0) == 0;
  EXPECT_EQ(keyEntries, 38) << "37 named defaults and F2";

  // Loading the saved set loses the P binding only.
  CKeyExecutor loaded;
  ASSERT_TRUE(loaded.Load(&file));
  EXPECT_EQ(loaded.GetName(), L"My keys");
  EXPECT_EQ(Run(loaded, 114, false, true, false), 32790);
  EXPECT_EQ(Run(loaded, 'P', true, true, true), 0);
  // The fixed F2 record plus the 38 entries of the file.
  EXPECT_EQ(loaded.GetAssignmentCount(), 39);

  CConfigFileLoader empty;
  EXPECT_FALSE(loaded.Load(&empty));
}

TEST_F(KeyExecutor, HandWrittenSectionLoadsAsWritten) {
  CConfigFileLoader file;
  // Two of the seven entries do not become assignments: K names an unknown command, and "ctrl+F5"
  // is not a readable key text.
  ASSERT_TRUE(file.LoadControlStream(L"[GENERAL]\nName=Hand\n[Key Assignment]\n"
                                     L"Ctrl+Shift+f5=flip\n"
                                     L"Global+Shift+Ctrl+F5=MIRROR\n"
                                     L"ctrl+F5=ROTATE\n"
                                     L"Global+=CINE\n"
                                     L"K=NO_SUCH_COMMAND\n"
                                     L"F2=PAGE_SCROLL\n"
                                     L"Alt+X=CC_MLO\n",
                                     false));
  CKeyExecutor executor;
  ASSERT_TRUE(executor.Load(&file));
  EXPECT_EQ(executor.GetName(), L"Hand");
  // Both F5 texts are one key event; the later entry (global, in key order) wins.
  EXPECT_EQ(Run(executor, 116, true, true, false), 32786);
  EXPECT_EQ(Run(executor, 116, true, true, false, win::WM_KEYDOWN, true), 32786);
  EXPECT_EQ(Run(executor, 116, true, false, false), 0) << "ctrl+F5 does not read";
  // "Global+" was read as key 0 with the global flag, so an event with key 0 runs CINE.
  EXPECT_EQ(Run(executor, 0, false, false, false, win::WM_KEYDOWN, true), 33079);
  // The F2 entry of the file overrides the fixed F2 press, although the fixed record keeps its
  // place at the head of the list. The release is a separate binding and still ends the
  // triangulation.
  EXPECT_EQ(Run(executor, win::VK_F2, false, false, false), 32790) << "F2 down replaced";
  shell.Hold(false, false, false);
  EXPECT_TRUE(executor.ExecuteKey(nullptr, win::WM_KEYUP, win::VK_F2, 0, false));
  EXPECT_EQ(shell.triangulationEnds, 1) << "F2 up stays";
  // A native row binds outside the native mode too.
  EXPECT_EQ(Run(executor, 'X', false, false, true, win::WM_SYSKEYDOWN), 5401);
  // The fixed F2 record, then the section's entries in key order: CC_MLO, flip, PAGE_SCROLL,
  // CINE, MIRROR.
  ASSERT_EQ(executor.GetAssignmentCount(), 6);
  // The entries come in text order, upper case before lower: "Alt+X", "Ctrl+Shift+f5", "F2",
  // "Global+", "Global+Shift+Ctrl+F5". That puts MIRROR at index 5, behind flip at 2, which is why
  // it wins the shared key.
  EXPECT_EQ(executor.GetAssignment(1)->commandId, 5401);
  EXPECT_EQ(executor.GetAssignment(2)->commandId, 32788);
  EXPECT_EQ(executor.GetAssignment(5)->commandId, 32786);
  EXPECT_EQ(executor.GetAssignment(5)->global, 1);
  // A null section is reported as a failed load and not dereferenced.
  EXPECT_EQ(executor.LoadFromSection(nullptr), false);
}

}  // namespace
