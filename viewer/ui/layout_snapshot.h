// What the dialog bars need of the layout manager's snapshot (CLayoutSnapshot of the layout
// module): a named snapshot of the application layout that freezes it (Begin, nesting through
// its counter) and thaws it keeping the new layout (End) or restoring the frozen one
// (EndAndRestore). The layout module registers the factory; without one a snapshot does
// nothing.
#pragma once

#include <memory>

class ILayoutSnapshot {
 public:
  virtual ~ILayoutSnapshot() = default;
  virtual void Begin() = 0;
  virtual void End() = 0;
  virtual void EndAndRestore() = 0;
};

using LayoutSnapshotFactory = std::unique_ptr<ILayoutSnapshot> (*)(const wchar_t* name, int kind);
void SetLayoutSnapshotFactory(LayoutSnapshotFactory factory);
std::unique_ptr<ILayoutSnapshot> MakeLayoutSnapshot(const wchar_t* name, int kind);
