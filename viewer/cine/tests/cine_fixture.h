// A view double for the cine tests: a window that takes the cine tick, moves its current
// image by the step and confirms the frame, as the image view's tick handler does.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/tests/helpers.h"
#include "platform/ui/window.h"
#include "viewer/cine/cine_cmd.h"
#include "viewer/cine/cine_view.h"

namespace cinetest {

// Stores what the command writes to the toolbar so that a test can read it back, and hands out the
// step and display mode the test has set. A slider position of -1 means none has been set yet.
class CFakeToolbar : public ICineToolbar {
 public:
  int GetRateStep() override { return rateStep; }
  bool IsShowingRate() override { return showingRate; }
  bool HasSlider() override { return true; }
  void SetSliderRange(int minimum, int maximum, bool) override {
    rangeMin = minimum;
    rangeMax = maximum;
  }
  void GetSliderRange(int& minimum, int& maximum) override {
    minimum = rangeMin;
    maximum = rangeMax;
  }
  void SetSliderPosition(int position) override { sliderPos = position; }
  int GetSliderChannelWidth() override { return channelWidth; }
  void SetSliderTickFrequency(int frequency) override { tickFrequency = frequency; }
  void SetRateText(const std::wstring& value) override { text = value; }
  void RepaintNow() override { ++repaints; }

  int rateStep = 1;
  bool showingRate = false;
  int rangeMin = 0, rangeMax = 0, sliderPos = -1, channelWidth = 0, tickFrequency = 0;
  std::wstring text;
  int repaints = 0;
};

// Stands in for the image view. Its public fields serve both ways: a test sets the inputs before
// or during play and reads the recorded ticks, frames and notices afterwards. The command is not
// owned, and must outlive any tick that can still reach the window.
class CFakeCineView : public ICineView {
 public:
  explicit CFakeCineView(int images) : count(images) {
    uitest::Headless();
    // The window gets a pointer to this member and the lambda captures this, so the view must stay
    // in place while the window exists. The destructor destroys the window before the members go.
    proc = [this](plat::ui::Hwnd, plat::ui::win::UINT message, plat::ui::win::WPARAM w,
                  plat::ui::win::LPARAM l, bool* handled) -> plat::ui::win::LRESULT {
      if (message != CCineCmd::kTickMessage) return 0;
      *handled = true;
      // The step is signed and travels in the unsigned WPARAM, so it goes through intptr_t to come
      // back negative for a wrap such as -3.
      OnTick(static_cast<int>(static_cast<std::intptr_t>(w)), static_cast<int>(l));
      return 0;
    };
    window = uitest::Make(plat::ui::win::WS_OVERLAPPEDWINDOW, 10, 10, 200, 200, nullptr, &proc);
  }
  virtual ~CFakeCineView() {
    if (window) plat::ui::DestroyWindow(window);
  }

  void OnTick(int step, int firstPass) {
    ++ticks;
    // The flag is still set only if a tick arrives before the previous one has returned. The
    // overlap is kept in its own field because inTick is cleared on every way out.
    if (inTick.exchange(true)) overlapped = true;
    lParams.push_back(firstPass);
    // Ticks refused here have already been counted and their flag recorded, but they move nothing
    // and are not confirmed.
    if (holdTicks || !command || !command->IsPlaying() || IsCineStopped()) {
      inTick = false;
      return;
    }
    current += step;
    shown.push_back(current);
    if (onShown) onShown();
    // Cleared before the confirmation, so a tick that follows FrameShown does not count as an
    // overlap. The callback above may stop the command but not destroy it, since it is still used
    // here.
    inTick = false;
    if (confirm) command->FrameShown();
  }

  plat::ui::Hwnd GetCineWindow() override { return window; }
  int GetCurrentImage() override { return current; }
  int GetImageCount() override { return count; }
  void GetTiling(int& c, int& r) override {
    c = columns;
    r = rows;
  }
  bool IsCardioCineActive() override { return cardioActive; }
  void SetCineMode(bool on) override { cineMode = on; }
  ICineToolbar* GetCineToolbar() override { return hasToolbar ? &toolbar : nullptr; }
  void NotifyImagePosition() override { ++positionNotices; }
  std::vector<int> GetSelectedImages() override { return selection; }
  bool IsOneScreenDocument() override { return oneScreen; }
  int GetOneScreenPosition() override { return oneScreenPosition; }
  int GetOneScreenDocumentCount() override { return oneScreenCount; }
  int GetPageCount() override { return pageCount; }

  plat::ui::Hwnd window = nullptr;
  uitest::Proc proc;
  CCineCmd* command = nullptr;
  int count;
  int current = 0;
  int columns = 1, rows = 1;
  bool cardioActive = false;
  bool cineMode = false;
  // Set to false, the frame is shown but FrameShown is not called, which leaves the cine thread
  // waiting.
  bool confirm = true;
  bool holdTicks = false;
  bool hasToolbar = false;
  bool oneScreen = false;
  int oneScreenPosition = 0, oneScreenCount = 1, pageCount = 0;
  CFakeToolbar toolbar;
  std::vector<int> selection;
  std::vector<int> shown;
  std::vector<int> lParams;
  std::function<void()> onShown;
  int ticks = 0;
  int positionNotices = 0;
  std::atomic<bool> inTick{false};
  bool overlapped = false;
};

}  // namespace cinetest
