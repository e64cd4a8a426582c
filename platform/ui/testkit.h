// Test helpers for the window system: a headless presenter with configured screens, message
// pumping until a condition holds, input through the same path as the presenter's, answers
// for the next modal loop, captures to PNG and a hand-moved clock.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/clock.h"
#include "platform/ui/monitors.h"

namespace plat::ui::testkit {

// Two screens: a 1920x1080 32-bit primary with the taskbar at its bottom (40 px) and a
// 1280x1024 8-bit screen to its right.
DisplaySnapshot TwoScreens();
DisplaySnapshot OneScreen(int width, int height);

// Starts the presenter on Qt's offscreen platform with these screens (written as Qt's
// offscreen configuration into dir) and uses them for the monitor calls. Must come before
// anything else starts the presenter. False when the presenter already runs elsewise.
bool StartHeadless(const DisplaySnapshot& screens, const std::string& dir);

// Dispatches the calling thread's messages until pred() holds or the time (milliseconds of
// the steady clock) is up; true when pred() held.
bool PumpUntil(const std::function<bool()>& pred, DWORD timeout = 5000);
// Dispatches what is queued now (sent, posted, input, paint, due timers).
void PumpPending();

// Input, in screen coordinates, through the input path (hit testing, capture, activation).
// The records reach the windows' threads' queues; pump them there.
void MouseMove(Point screen, win::WPARAM buttons = 0);
void Click(Point screen, int button = 0);  // 0 left, 1 right, 2 middle
void DoubleClick(Point screen);
void Drag(Point from, Point to, int steps = 4);
// A wheel turn of delta (WHEEL_DELTA 120 a notch; negative towards the user) at the point,
// with the MK_ state of the buttons and modifiers.
void Wheel(Point screen, int delta, win::WPARAM buttons = 0);
void Key(win::UINT vk, bool down, char32_t ch = 0);
void Press(win::UINT vk, char32_t ch = 0);
// A client point of a window in screen coordinates.
Point ScreenPoint(Hwnd hwnd, Point client);

// The next modal loop (message box, RunModalLoop, move/size excluded) calls fn with its
// window on the loop's thread, once the loop runs.
void AnswerNextModal(std::function<void(Hwnd)> fn);
// Modal loops now running on any thread.
int ModalLoopsRunning();

// Copies the whole surface of a top-level window to the presented image and tells the
// presenter (what a window's full repaint ends with).
void PresentWhole(Hwnd hwnd);

// The name of the presenter's screen that shows a top-level window (empty when none).
std::string PresentedScreen(Hwnd hwnd);

// The window's pixels as drawn into its top-level surface (0x00RRGGBB), client coordinates.
std::uint32_t WindowPixel(Hwnd hwnd, Point client);
bool CaptureWindow(Hwnd hwnd, const std::string& pngPath);
// The monitor's area with every visible top-level window's surface in z-order (desktop grey).
bool CaptureMonitor(int index, const std::string& pngPath);

// The types of the beeps sounded since the last call (MessageBeep), oldest first.
std::vector<win::UINT> TakeBeeps();

// A clock moved by hand; installed for its lifetime.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::uint64_t start = 1000000);
  ~FakeClock() override;
  std::uint64_t Now() override;
  bool Real() const override { return false; }
  void Advance(std::uint64_t ms);

 private:
  std::atomic<std::uint64_t> now_;
  Clock* previous_;
};

}  // namespace plat::ui::testkit
