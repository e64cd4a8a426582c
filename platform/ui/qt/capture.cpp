// Captures of windows and monitors: the monitor capture of the layer and the test helpers.
#include <QImage>
#include <QPainter>

#include "platform/ui/monitors.h"
#include "platform/ui/qt/gdi_internal.h"
#include "platform/ui/testkit.h"

namespace plat::ui::testkit {

using namespace win;

// Reads back what windows have drawn: one pixel, one window's PNG, or a monitor picture composed
// from the surfaces of visible windows. Records are looked up under the table lock, and what
// leaves that scope is a shared_ptr to the surface plus copied geometry. The surface's own mutex
// is taken after the table lock is released, so the two are not nested here, and the surface stays
// alive even if its window goes away meanwhile.
std::uint32_t WindowPixel(Hwnd hwnd, Point client) {
  std::shared_ptr<detail::Surface> surface;
  Point at;
  {
    std::lock_guard<std::mutex> g(detail::TableLock());
    detail::WindowRec* r = detail::Find(hwnd);
    if (!r) return 0xFFFFFFFFu;
    detail::WindowRec* top = detail::Find(detail::TopLevelOf(r));
    if (!top || !top->surface) return 0xFFFFFFFFu;
    surface = top->surface;
    // Turns the client point into a surface position: with the client origin at screen (130, 90)
    // and the top-level window at (100, 50), client (5, 5) becomes (35, 45).
    const Point o = detail::ClientOriginOnScreen(r);
    at = Point{o.x - top->rect.left + client.x, o.y - top->rect.top + client.y};
  }
  std::lock_guard<std::mutex> g(surface->m);
  if (at.x < 0 || at.y < 0 || at.x >= surface->back.width() || at.y >= surface->back.height())
    return 0xFFFFFFFFu;
  return surface->back.pixel(at.x, at.y) & 0xFFFFFF;
}

void PresentWhole(Hwnd hwnd) {
  std::shared_ptr<detail::Surface> surface;
  Hwnd top = nullptr;
  Rect all;
  {
    std::lock_guard<std::mutex> g(detail::TableLock());
    detail::WindowRec* r = detail::Find(hwnd);
    detail::WindowRec* t = r ? detail::Find(detail::TopLevelOf(r)) : nullptr;
    if (!t || !t->surface) return;
    surface = t->surface;
    top = t->self;
    all = Rect{0, 0, t->rect.Width(), t->rect.Height()};
  }
  detail::PresentSurface(*surface, top, all);
}

bool CaptureWindow(Hwnd hwnd, const std::string& pngPath) {
  std::shared_ptr<detail::Surface> surface;
  {
    std::lock_guard<std::mutex> g(detail::TableLock());
    detail::WindowRec* r = detail::Find(hwnd);
    detail::WindowRec* top = r ? detail::Find(detail::TopLevelOf(r)) : nullptr;
    if (!top || !top->surface) return false;
    surface = top->surface;
  }
  QImage copy;
  {
    std::lock_guard<std::mutex> g(surface->m);
    // The deep copy lets the PNG be encoded and written after the mutex is released, so drawing is
    // not blocked by file access.
    copy = surface->back.copy();
  }
  return copy.save(QString::fromStdString(pngPath), "PNG");
}

bool CaptureMonitor(int index, const std::string& pngPath) {
  return CaptureMonitorToPng(index, pngPath);
}

}  // namespace plat::ui::testkit

namespace plat::ui {

using namespace win;

bool CaptureMonitorToPng(int index, const std::string& pngPath) {
  const DisplaySnapshot s = CurrentDisplays();
  if (index < 0 || index >= static_cast<int>(s.monitors.size())) return false;
  const Rect m = s.monitors[static_cast<std::size_t>(index)].rect;
  QImage out(m.Width(), m.Height(), QImage::Format_RGB32);
  out.fill(QColor(58, 110, 165));
  struct Item {
    Rect rect;
    std::shared_ptr<detail::Surface> surface;
  };
  std::vector<Item> items;
  // Collects windows from the top of the z-order downwards, keeping each rectangle with its
  // surface.
  for (Hwnd h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) {
    if (!IsWindowVisible(h)) continue;
    std::lock_guard<std::mutex> g(detail::TableLock());
    detail::WindowRec* r = detail::Find(h);
    if (r && r->surface) items.push_back(Item{r->rect, r->surface});
  }
  QPainter p(&out);
  // Painting in reverse puts the topmost window last, over those below it; subtracting the
  // monitor's corner makes screen positions relative to the picture.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    std::lock_guard<std::mutex> g(it->surface->m);
    p.drawImage(it->rect.left - m.left, it->rect.top - m.top, it->surface->back);
  }
  p.end();
  return out.save(QString::fromStdString(pngPath), "PNG");
}

}  // namespace plat::ui
