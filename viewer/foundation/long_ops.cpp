/*
 * Keeps a process-wide set of listeners and calls each of them when a scope object is built and
 * again when it is destroyed.
 */
#include "viewer/foundation/long_ops.h"

#include <set>

#include "viewer/foundation/sync.h"

namespace {

struct Listeners {
  CSync mutex;
  std::set<ILongOpsListener*> set;
};

Listeners& All() {
  // Never freed, so a scope that ends during process shutdown still finds the mutex and the set.
  static Listeners* listeners = new Listeners;  // lives as long as the process
  return *listeners;
}

}  // namespace

void RegisterLongOpsListener(ILongOpsListener* listener) {
  if (!listener) return;
  Listeners& l = All();
  CLock lock(&l.mutex, INFINITE);
  l.set.insert(listener);
}

CLongOperationScope::CLongOperationScope() {
  Listeners& l = All();
  CLock lock(&l.mutex, INFINITE);
  for (ILongOpsListener* listener : l.set) listener->OnLongOperationBegin();
}

// A listener registered while the scope is open hears this end without its begin.
CLongOperationScope::~CLongOperationScope() {
  Listeners& l = All();
  CLock lock(&l.mutex, INFINITE);
  for (ILongOpsListener* listener : l.set) listener->OnLongOperationEnd();
}
