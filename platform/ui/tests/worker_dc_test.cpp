// Window DCs taken on another thread than the window's: serialised with the owner's paint.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/ui/gdi.h"
#include "platform/ui/tests/helpers.h"

namespace ui = plat::ui;
using namespace plat::ui::win;

namespace {

// Checks that a DC taken on a worker thread and the owner's paint exclude each other, in both
// orders. Whoever holds the window first draws one colour, sleeps, draws a second and sets a flag
// just before letting go; the other side copies that flag as soon as it has its DC. A true copy
// means that it waited, and a final pixel confirms which drawing remained.
void Fill(HDC dc, COLORREF colour, int x0, int x1) {
  HBRUSH brush = ui::CreateSolidBrush(colour);
  ui::Rect r{x0, 0, x1, 50};
  ui::FillRect(dc, &r, brush);
  ui::DeleteObject(brush);
}

TEST(WorkerDc, OwnerPaintWaitsForTheWorkersDc) {
  uitest::Headless();
  std::atomic<bool> workerHolds{false}, workerReleased{false};
  bool releasedAtPaint = false;
  int paints = 0;
  uitest::Proc proc = [&](ui::Hwnd h, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
    if (m != WM_PAINT) return 0;
    *handled = true;
    PAINTSTRUCT ps;
    HDC dc = ui::BeginPaint(h, &ps);
    releasedAtPaint = workerReleased;
    ++paints;
    Fill(dc, RGB(0, 255, 0), 0, 50);
    ui::EndPaint(h, &ps);
    return 0;
  };
  ui::Hwnd window = uitest::Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 50, nullptr, &proc);
  ui::testkit::PumpPending();
  paints = 0;
  std::thread worker([&] {
    HDC dc = ui::GetDC(window);
    workerHolds = true;
    Fill(dc, RGB(255, 0, 0), 50, 100);
    // Leaves time for the owner to reach BeginPaint while the worker's drawing is half done.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Fill(dc, RGB(0, 0, 255), 50, 100);
    workerReleased = true;
    ui::ReleaseDC(window, dc);
  });
  while (!workerHolds) std::this_thread::yield();
  // No erase is asked for, so the worker's right half keeps its pixels; the owner fills just the
  // left 50.
  ui::InvalidateRect(window, nullptr, FALSE);
  ui::UpdateWindow(window);
  worker.join();
  EXPECT_EQ(paints, 1);
  EXPECT_TRUE(releasedAtPaint) << "the owner painted into the worker's half-drawn frame";
  EXPECT_EQ(ui::testkit::WindowPixel(window, {75, 10}), 0x0000FFu);
  ui::DestroyWindow(window);
}

TEST(WorkerDc, WorkersDcWaitsForTheOwnersPaint) {
  uitest::Headless();
  std::atomic<bool> paintEnded{false};
  bool endedAtGetDc = false;
  std::thread worker;
  uitest::Proc proc = [&](ui::Hwnd h, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
    if (m != WM_PAINT) return 0;
    *handled = true;
    PAINTSTRUCT ps;
    HDC dc = ui::BeginPaint(h, &ps);
    // Started from inside the first paint, so the paint already holds the window; later paints
    // find the thread joinable and start no second one.
    if (!worker.joinable())
      worker = std::thread([&, h] {
        HDC wdc = ui::GetDC(h);
        endedAtGetDc = paintEnded;
        Fill(wdc, RGB(0, 0, 255), 0, 100);
        ui::ReleaseDC(h, wdc);
      });
    Fill(dc, RGB(255, 0, 0), 0, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Fill(dc, RGB(0, 255, 0), 0, 100);
    // Set before EndPaint, so a worker let in by EndPaint must read true.
    paintEnded = true;
    ui::EndPaint(h, &ps);
    return 0;
  };
  ui::Hwnd window = uitest::Make(WS_POPUP | WS_VISIBLE, 0, 60, 100, 50, nullptr, &proc);
  ui::testkit::PumpPending();
  ASSERT_TRUE(worker.joinable());
  worker.join();
  EXPECT_TRUE(endedAtGetDc);
  // The owner finished in green; blue shows that the worker drew afterwards.
  EXPECT_EQ(ui::testkit::WindowPixel(window, {10, 10}), 0x0000FFu);
  // The owner's own DCs outside painting take no lock: a DC held here does not block it.
  HDC own = ui::GetDC(window);
  PAINTSTRUCT ps;
  ui::InvalidateRect(window, nullptr, FALSE);
  HDC painting = ui::BeginPaint(window, &ps);
  EXPECT_NE(painting, nullptr);
  ui::EndPaint(window, &ps);
  ui::ReleaseDC(window, own);
  ui::DestroyWindow(window);
}

}  // namespace
