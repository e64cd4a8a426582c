// DragDetect over the layer's input path: past the drag distance, released within it, a click.
#include <gtest/gtest.h>

#include "platform/ui/drag_detect.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/helpers.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"

namespace {

using namespace plat::ui;
using namespace plat::ui::win;

// Calls DragDetect from inside its own press handler and keeps one result for each press.
// DragDetect follows the mouse until it can decide, so the handler returns only then.
class Target : public Window {
 public:
  std::vector<BOOL> results;
  LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
    if (m == WM_LBUTTONDOWN || m == WM_LBUTTONDBLCLK) {  // quick presses come as double clicks
      // The message carries client coordinates, while DragDetect expects a screen point.
      Point p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      ::plat::ui::ClientToScreen(m_hWnd, &p);
      results.push_back(DragDetect(m_hWnd, p));
      return 0;
    }
    return Window::WindowProc(m, w, l);
  }
};

TEST(UiDragDetect, DistanceAndEndings) {
  uitest::Headless();
  Target target;
  ASSERT_TRUE(target.CreateEx(0, uitest::TestClass(), L"drag", WS_POPUP | WS_VISIBLE, 300, 300,
                              200, 200, nullptr, nullptr));
  const Point from = testkit::ScreenPoint(target.m_hWnd, Point{100, 100});
  // The end points sit on both sides of the limit: 4 pixels away on both axes is still no drag, 5
  // pixels on one axis is.
  struct Case {
    const char* name;
    Point to;
    BOOL dragged;
  } cases[] = {
      {"past the distance to the right", Point{from.x + 5, from.y}, TRUE},
      {"past the distance upwards", Point{from.x, from.y - 5}, TRUE},
      {"released at the distance", Point{from.x + 4, from.y + 4}, FALSE},
      {"released in place", from, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    target.results.clear();
    testkit::Drag(from, c.to, 1);
    testkit::PumpUntil([&] { return !target.results.empty(); }, 2000);
    // Takes out input left over from this case, so that it cannot run into the next one.
    testkit::PumpPending();
    ASSERT_EQ(target.results.size(), 1u);
    EXPECT_EQ(target.results[0], c.dragged);
    // DragDetect holds the capture while it follows the mouse and has to give it back however it
    // ends.
    EXPECT_EQ(GetCapture(), nullptr);
  }
  // A click is no drag.
  target.results.clear();
  testkit::Click(from);
  testkit::PumpUntil([&] { return !target.results.empty(); }, 2000);
  // Access through at() fails the test with an exception if the wait ended without a result.
  EXPECT_EQ(target.results.at(0), FALSE);
  target.DestroyWindow();
}

}  // namespace
