// Notice of long user-interface operations: listeners registered once hear when each long
// operation begins and ends. The listeners are called under one process-wide mutex, so a
// listener must not register another or open a scope from within its calls.
#pragma once

class ILongOpsListener {
 public:
  virtual void OnLongOperationBegin() = 0;
  virtual void OnLongOperationEnd() = 0;

 protected:
  ~ILongOpsListener() = default;
};

// Adds the listener for the life of the process (a second registration changes nothing).
void RegisterLongOpsListener(ILongOpsListener* listener);

// Tells every registered listener that a long operation begins, and at its end (also when the
// operation throws) that it ended.
class CLongOperationScope {
 public:
  CLongOperationScope();
  ~CLongOperationScope();
  CLongOperationScope(const CLongOperationScope&) = delete;
  CLongOperationScope& operator=(const CLongOperationScope&) = delete;
};
