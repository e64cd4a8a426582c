// The grid arrangement of 16 MDI children over two monitors (2 x 4 per screen), against moving
// the same windows to the same cells with SetWindowPos directly; and a second arrangement with
// nothing changed, which must move no window.
#include <benchmark/benchmark.h>

#include "platform/ui/framework/frame.h"
#include "platform/ui/monitors.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"
#include "viewer/ui/mdi_grid.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// Offers each message to the grid first; only what the grid does not handle reaches the base
// window, and a handled message returns the grid's own result.
class GridClient : public ui::Window {
 public:
  CMDIClientImpl grid;
  w::LRESULT WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) override {
    w::LRESULT result = 0;
    if (grid.HandleMessage(m, wp, lp, &result)) return result;
    return ui::Window::WindowProc(m, wp, lp);
  }
};

w::LRESULT ChildProc(ui::Hwnd h, w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  return ui::DefMDIChildProc(h, m, wp, lp);
}

// Builds two screens, a host window, the MDI client and 16 children, then records the cell each
// child ended up in.
struct Scene {
  Scene() {
    ui::DisplaySnapshot two = ui::testkit::OneScreen(1024, 768);
    // The second monitor is a copy of the first moved right by 1024, giving a desktop of 2048 x
    // 768.
    two.monitors.push_back(two.monitors[0]);
    two.monitors[1].rect = two.monitors[1].work = ui::Rect{1024, 0, 2048, 768};
    two.monitors[1].primary = false;
    two.monitors[1].deviceName = L"\\\\.\\DISPLAY2";
    two.virtualScreen = ui::Rect{0, 0, 2048, 768};
    two.taskbar.present = false;
    ui::testkit::StartHeadless(two, "/tmp");
    CMDIClientImpl::SetGridMode(true);
    host = ui::CreateWindowEx(0, ui::RegisterWndClass(0), L"bench", w::WS_POPUP | w::WS_VISIBLE,
                              0, 0, 2048, 768, nullptr, nullptr, nullptr, nullptr);
    ui::RegisterMdiClientClass();
    w::CLIENTCREATESTRUCT ccs;
    ui::Hwnd h = ui::CreateWindowEx(0, L"MDIClient", L"", w::WS_CHILD | w::WS_VISIBLE, 0, 0, 2048,
                                    768, host, nullptr, nullptr, &ccs);
    // Subclassing comes before the children are created, so WM_MDICREATE already passes through
    // GridClient::WindowProc and the grid.
    client.SubclassWindow(h);
    client.grid.SetClientWindow(&client);
    // Eight cells on each of the two screens make 16, one for each child.
    client.grid.SetGridSize(SGridSize{4, 2});
    w::WNDCLASS wc;
    wc.lpfnWndProc = &ChildProc;
    wc.lpszClassName = L"GridBenchChild";
    ui::RegisterClass(&wc);
    for (int i = 0; i < 16; ++i) {
      w::MDICREATESTRUCT mcs;
      mcs.szClass = L"GridBenchChild";
      mcs.szTitle = L"Series";
      mcs.style = w::WS_VISIBLE;
      children.push_back(reinterpret_cast<ui::Hwnd>(
          ui::SendMessage(h, w::WM_MDICREATE, 0, reinterpret_cast<w::LPARAM>(&mcs))));
    }
    // Pending messages are handled before the rectangles are read, so cells holds the positions
    // after that work.
    ui::testkit::PumpPending();
    for (ui::Hwnd c : children) {
      ui::Rect r;
      ui::GetWindowRect(c, &r);
      // GetWindowRect answers in screen coordinates, while SetWindowPos places a child relative to
      // its parent, so the rectangle is converted to the client's coordinates.
      ui::MapWindowPoints(nullptr, h, &r);
      cells.push_back(r);
    }
  }
  // Every window somewhere else, so that the next arrangement moves all of them.
  void Scatter() {
    for (std::size_t i = 0; i < children.size(); ++i)
      ui::SetWindowPos(children[i], nullptr, 3, 3, 50, 50, w::SWP_NOACTIVATE | w::SWP_NOZORDER);
  }
  ui::Hwnd host = nullptr;
  GridClient client;
  std::vector<ui::Hwnd> children;
  // Parallel to children: cells[i] is the place of children[i].
  std::vector<ui::Rect> cells;
};

// The scene is allocated once and never deleted, so no window is torn down during static
// destruction at exit.
Scene& TheScene() {
  static Scene* scene = new Scene;
  return *scene;
}

void BM_GridArrange16(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state) {
    // Scattering is excluded from the time. The direct benchmark pauses in the same way, so the
    // overhead of pausing falls on both.
    state.PauseTiming();
    s.Scatter();
    state.ResumeTiming();
    s.client.grid.Arrange(false, false, false);
  }
}
BENCHMARK(BM_GridArrange16);

// The direct counterpart: the same windows go from the same scattered position to the recorded
// cells, without the grid working anything out.
void BM_SetWindowPos16(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state) {
    state.PauseTiming();
    s.Scatter();
    state.ResumeTiming();
    for (std::size_t i = 0; i < s.children.size(); ++i) {
      const ui::Rect& r = s.cells[i];
      ui::SetWindowPos(s.children[i], nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                       w::SWP_NOACTIVATE | w::SWP_NOZORDER);
      ui::ShowWindow(s.children[i], w::SW_SHOW);
    }
  }
}
BENCHMARK(BM_SetWindowPos16);

void BM_GridArrangeUnchanged(benchmark::State& state) {
  Scene& s = TheScene();
  // An untimed arrangement first puts every window in its cell, since an earlier benchmark may
  // have left them elsewhere. The move count is read after it, so these moves are not included.
  s.client.grid.Arrange(false, false, false);
  const int before = s.client.grid.GetMoveCount();
  for (auto _ : state) s.client.grid.Arrange(false, false, false);
  state.counters["windows_moved"] = s.client.grid.GetMoveCount() - before;
  // The counter covers all iterations together, so a single moved window in any of them marks the
  // run as failed.
  if (s.client.grid.GetMoveCount() != before) state.SkipWithError("an unchanged grid moved windows");
}
BENCHMARK(BM_GridArrangeUnchanged);

}  // namespace

BENCHMARK_MAIN();
