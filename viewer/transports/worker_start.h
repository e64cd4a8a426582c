// Starts a named worker of the foundation's thread managers whose procedure does not run
// before the creating call has returned, so that a worker that ends at once (and deletes
// itself) is never touched afterwards by its creator.
#pragma once

#include "viewer/foundation/worker_thread.h"

// False when the thread could not be made (the procedure then never runs).
bool StartWorker(const char* name, CThreadManager* manager, WorkerProc procedure, void* argument);
