// Message boxes. Every message box of the system goes through MessageBox, so tests and headless
// runs answer them with a script and see what was asked. Callable from any thread: the box runs
// its own modal loop on the calling thread, and an owner on another thread is disabled and
// re-enabled by posted (not sent) state changes, so a worker asking while the owner's thread
// waits for that worker does not deadlock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/win.h"

namespace plat::ui {

// What a message box asked.
struct Prompt {
  Hwnd owner = nullptr;
  std::wstring text;
  std::wstring caption;
  win::UINT style = 0;
  DWORD threadId = 0;  // the asking thread (platform/sync id)
};

// Shows a modal message box and returns the pressed button (IDOK...). Returns 0 with
// ERROR_INVALID_PARAMETER for an unknown button set (MB_TYPEMASK above 6) and
// ERROR_INVALID_WINDOW_HANDLE for an owner that is not a window. An owner of another thread
// is disabled while the box is up. Closing the box (WM_CLOSE, Escape) gives IDCANCEL where a
// Cancel button exists and IDOK for MB_OK.
int MessageBox(Hwnd owner, const std::wstring& text, const std::wstring& caption, win::UINT style);

// The layer's own modal box, whatever answerer is installed (MessageBox uses it when no
// answerer is installed and a display is present). Same results as MessageBox.
int RunMessageBox(Hwnd owner, const std::wstring& text, const std::wstring& caption,
                  win::UINT style);

// The buttons of a style, left to right (MB_OKCANCEL: IDOK, IDCANCEL; MB_HELP adds IDHELP);
// empty for an unknown button set.
std::vector<int> PromptButtons(win::UINT style);
// The result of the default button (MB_DEFBUTTONn; the first when n is past the last).
int PromptDefault(win::UINT style);

// Answers prompts in place of the modal box. Called on the asking thread with no lock held;
// its result is returned by MessageBox as it is.
using PromptAnswerer = std::function<int(const Prompt&)>;

// Installs an answerer for the whole process and returns the previous one (empty: the modal
// box). Without an answerer and without a presenter (no display), MessageBox writes the prompt
// to the debug output and answers the default button.
PromptAnswerer SetPromptAnswerer(PromptAnswerer answerer);
// True while an answerer is installed: boxes of the system's own (translated boxes) then ask
// through MessageBox as well.
bool HasPromptAnswerer();

// A scripted answerer for tests and headless runs: installs itself for its lifetime (and
// restores the previous answerer), answers from a queue of results, then with the callback if
// one is set, then with the default button, and records every prompt. Thread-safe.
class PromptScript {
 public:
  PromptScript();
  explicit PromptScript(std::vector<int> answers);
  ~PromptScript();
  PromptScript(const PromptScript&) = delete;
  PromptScript& operator=(const PromptScript&) = delete;

  void Push(int answer);
  // Used once the queue is empty.
  void SetCallback(PromptAnswerer callback);
  // Every prompt asked so far, in order.
  std::vector<Prompt> Asked() const;
  std::size_t Pending() const;  // queued answers not yet used

 private:
  struct State;
  std::shared_ptr<State> state_;
  PromptAnswerer previous_;
};

}  // namespace plat::ui
