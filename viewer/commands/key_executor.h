// The key executor: key strokes of the viewer's windows become actions of the active view
// through a binding table of every key event (virtual key, Ctrl, Shift, Alt, down or up), read
// from and written to the "Key Assignment" section of a shortcut set. The actions themselves
// form the key action table, handed over at start-up by their owner (viewer/editors).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/types.h"
#include "viewer/core/serializable_resource.h"

class CZor2View;
class CControlSectionModel;

// An action runs on the active view, which may be null.
using KeyAction = void (*)(CZor2View* view);

struct SKeyActionRow {
  int commandId;
  KeyAction action;
};

// Rows 0 to 179 are general actions, rows 180 to 204 the native-mammography actions.
inline constexpr int kKeyActionGeneralRows = 180;
inline constexpr int kKeyActionRows = 205;

// Hands over the process-wide action table (kKeyActionRows rows, kept by the caller; the
// general rows are sorted in place when the default assignments are built). Null removes it.
void SetKeyActionTable(SKeyActionRow* rows);
// 205 when MammoMode is "Native", else 180 (0 without a table).
int KeyActionCount();
// The command of a row; -1 outside 0 to 204.
int KeyActionCommandAt(int index);
KeyAction KeyActionForCommand(int commandId);
int CommandForKeyAction(KeyAction action);

// What the executor asks of the application. Without one registered: never shutting down, not
// the native mode, the thread's key state of the layer, the fixed key-up actions do nothing.
class IKeyExecutorShell {
 public:
  virtual ~IKeyExecutorShell() = default;
  virtual bool IsShuttingDown() = 0;
  // MammoMode of "NATIVE_MAMMO" reads exactly "Native".
  virtual bool IsNativeMammoMode() = 0;
  virtual std::int16_t GetKeyState(int virtualKey) = 0;
  // F2 released: the triangulation that F2 started returns to the mode command before it.
  virtual void EndTriangulation() = 0;
  // Ctrl released: the windows registered for a redraw on Ctrl release are redrawn and
  // forgotten.
  virtual void RedrawOnCtrlRelease() = 0;
};
void SetKeyExecutorShell(IKeyExecutorShell* shell);
IKeyExecutorShell* GetKeyExecutorShell();

struct SKeyAssignment {
  std::uint8_t alt = 0;
  std::uint8_t ctrl = 0;
  std::uint8_t shift = 0;
  std::uint8_t up = 0;
  std::uint8_t key = 0;
  std::int32_t commandId = -1;
  std::uint8_t global = 0;
};

// "Shift+", "Ctrl+", "Alt+" (and "Global+" when withGlobal and the record is global) and the
// key's name.
std::wstring KeyAssignmentText(const SKeyAssignment& record, bool withGlobal);
// Reads a key text: the first occurrence of each prefix (case-sensitive) is cut out, the rest
// is compared without case with the key names in code order. False when no name is equal.
bool ReadKeyText(const std::wstring& text, SKeyAssignment* record);

class CKeyExecutor : public Config::CSerializableResource {
 public:
  CKeyExecutor();
  ~CKeyExecutor() override;
  CKeyExecutor(const CKeyExecutor&) = default;
  CKeyExecutor& operator=(const CKeyExecutor&) = default;

  // Loads the "Key Assignment" section (the name from "GENERAL"); false without it.
  bool Load(Config::IResourceFile* loader) override;
  // "GENERAL" "Name" and the "Key Assignment" section made anew.
  bool Save(Config::IResourceFile* loader) override;

  // message is WM_KEYDOWN, WM_KEYUP or WM_SYSKEYDOWN, key the virtual key; lParam is unused.
  bool ExecuteKey(CZor2View* view, plat::ui::win::UINT message, plat::ui::win::WPARAM key,
                  plat::ui::win::LPARAM lParam, bool global);
  bool ExecuteKeyIfCommand(CZor2View* view, plat::ui::win::UINT message,
                           plat::ui::win::WPARAM key, plat::ui::win::LPARAM lParam, int commandId,
                           bool global);
  // Only the PRIORS action (33215), WM_KEYDOWN and WM_KEYUP; runs during shut-down too.
  bool ExecutePriorsKey(CZor2View* view, plat::ui::win::UINT message, plat::ui::win::WPARAM key,
                        plat::ui::win::LPARAM lParam, bool global);
  KeyAction FindAction(plat::ui::win::WPARAM key, plat::ui::win::LPARAM lParam,
                       plat::ui::win::UINT message, bool global) const;

  void Reset();
  bool AddAssignment(const SKeyAssignment& record);
  int GetAssignmentCount() const { return static_cast<int>(m_assignments.size()); }
  const SKeyAssignment* GetAssignment(int index) const;
  static std::wstring GetKeyName(int key);

  void BuildDefaultAssignments();
  // Replaces the bindings by the fixed ones and those of the section; false for null.
  bool LoadFromSection(CControlSectionModel* section);
  // One entry per key-down binding whose command has a pool name.
  bool SaveToSection(CControlSectionModel* section) const;

 private:
  struct SEntry {
    KeyAction action = nullptr;
    KeyAction globalAction = nullptr;
  };
  static int Index(int key, bool ctrl, bool shift, bool alt, bool up);
  void Clear();
  void AddFixedBindings();
  void Bind(const SKeyAssignment& record, KeyAction action);

  std::vector<SEntry> m_table;
  std::vector<SKeyAssignment> m_assignments;
};

// Command ids the executor itself knows.
inline constexpr int kKeyCommandTriangulation = 33054;
inline constexpr int kKeyCommandPriors = 33215;
