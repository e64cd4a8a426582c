/*
 * Runs a procedure on a named thread, holding it at an event until the creating call has returned.
 */
#include "viewer/transports/worker_start.h"

#include <new>

#include "platform/sync/waitable.h"

namespace {

struct SStart {
  WorkerProc procedure;
  void* argument;
  plat::Event go{true, false};
};

int Trampoline(void* p) {
  auto* start = static_cast<SStart*>(p);
  start->go.Wait(INFINITE);
  // Copied out because the start block is freed before the procedure is called.
  const WorkerProc procedure = start->procedure;
  void* argument = start->argument;
  delete start;
  return procedure(argument);
}

}  // namespace

bool StartWorker(const char* name, CThreadManager* manager, WorkerProc procedure, void* argument) {
  auto* start = new (std::nothrow) SStart{procedure, argument};
  if (!start) return false;
  if (!BeginNamedThreadEx(name, manager ? manager : &GetDefaultThreadManager(), &Trampoline, start)) {
    // No thread was made, so the block is still ours.
    delete start;
    return false;
  }
  start->go.Set();  // the worker owns it from here
  return true;
}
