/*
 * Alternates between draining the caller's message queue and blocking until a thread ends or new
 * input arrives, so windows keep responding during the wait. Ended threads leave the pending list,
 * and the loop finishes when it is empty.
 */
#include "viewer/model/wait_threads.h"

#include <vector>

#include "platform/base/status.h"
#include "platform/sync/thread.h"
#include "platform/ui/window.h"
#include "tessal/base/error_names.h"
#include "viewer/core/debug_trace.h"

std::int32_t WaitThreadTermination(plat::Thread* const* threads, int count) {
  namespace ui = plat::ui;
  try {
    std::vector<plat::Thread*> pending;
    for (int i = 0; i < count; ++i) {
      if (threads && threads[i]) pending.push_back(threads[i]);
    }
    DWORD largest = 0;
    while (!pending.empty()) {
      ui::win::MSG msg;
      bool handled = false;
      while (ui::PeekMessage(&msg, nullptr, 0, 0, ui::win::PM_REMOVE)) {
        handled = true;
        if (msg.message == ui::win::WM_QUIT) return 1;
        ui::TranslateMessage(&msg);
        ui::DispatchMessage(&msg);
      }
      // Handlers may have posted more, and the wait below wakes for new input only, so the queue
      // is polled again until it is empty.
      if (handled) continue;
      std::vector<plat::Waitable*> objects(pending.begin(), pending.end());
      const DWORD r = ui::MsgWaitForMultipleObjects(static_cast<DWORD>(objects.size()),
                                                    objects.data(), false, INFINITE,
                                                    ui::win::QS_ALLINPUT);
      if (r == WAIT_FAILED) {
        DebugTrace(L"WaitThreadTermination() - WAIT FAILED: %ls\n",
                   ZorWin32Message(plat::GetLastError()));
        return -1;
      }
      const DWORD index = r - WAIT_OBJECT_0;
      // An index equal to pending.size() means that input arrived, not that a thread ended.
      if (index < pending.size()) {
        DWORD code = 0;
        pending[index]->GetExitCode(&code);
        // The comparison is unsigned: exit code 0xFFFFFFFF beats 5 and comes back as -1.
        if (code > largest) largest = code;
        pending.erase(pending.begin() + index);
      }
    }
    return static_cast<std::int32_t>(largest);
  } catch (...) {
    DebugTrace(L"UNEXCPECTED EXCEPTION in WaitThreadTermination()\n");
    return 7;
  }
}
