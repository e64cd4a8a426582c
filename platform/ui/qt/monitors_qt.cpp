// The live display snapshot from the presenter's screens.
#include <QGuiApplication>
#include <QScreen>

#include "platform/ui/monitors.h"
#include "platform/ui/presenter.h"

namespace plat::ui::detail {

// Builds the monitor list on the presenter thread, where Qt's screen objects belong, and copies it
// to the caller only when that call finished in time; otherwise out keeps its old contents.
bool LiveScreens(DisplaySnapshot* out) {
  DisplaySnapshot s;
  const bool ok = RunOnPresenter(
      [&] {
        const QList<QScreen*> screens = QGuiApplication::screens();
        QScreen* primary = QGuiApplication::primaryScreen();
        int n = 0;
        for (QScreen* q : screens) {
          MonitorDesc m;
          m.deviceName = L"\\\\.\\DISPLAY" + std::to_wstring(++n);
          const QString model = (q->manufacturer() + " " + q->model()).trimmed();
          m.adapterName = (model.isEmpty() ? q->name() : model).toStdWString();
          const QRect g = q->geometry();
          const QRect a = q->availableGeometry();
          // Right and bottom are exclusive here, while QRect::right() is left + width - 1: a
          // screen at left 1920 and 1920 wide must give 3840, not 3839.
          m.rect = Rect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
          m.work = Rect{a.left(), a.top(), a.left() + a.width(), a.top() + a.height()};
          m.bitsPerPixel = q->depth() > 0 ? q->depth() : 32;
          m.widthMm = static_cast<int>(q->physicalSize().width() + 0.5);
          m.heightMm = static_cast<int>(q->physicalSize().height() + 0.5);
          m.primary = q == primary;
          s.monitors.push_back(m);
        }
      },
      10000);
  if (!ok) return false;
  *out = s;
  return true;
}

}  // namespace plat::ui::detail
