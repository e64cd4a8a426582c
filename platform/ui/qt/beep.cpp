// MessageBeep: Qt's beep on the presenter thread; every beep is recorded for the tests.
#include <QApplication>
#include <QMetaObject>
#include <mutex>
#include <vector>

#include "platform/ui/testkit.h"
#include "platform/ui/window.h"

namespace plat::ui {
namespace {
std::mutex g_beepLock;
std::vector<win::UINT>& Beeps() {
  static std::vector<win::UINT> beeps;
  return beeps;
}
}  // namespace

win::BOOL MessageBeep(win::UINT type) {
  {
    std::lock_guard<std::mutex> hold(g_beepLock);
    Beeps().push_back(type);
  }
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, [] { QApplication::beep(); }, Qt::QueuedConnection);
  return win::TRUE;
}

std::vector<win::UINT> testkit::TakeBeeps() {
  std::lock_guard<std::mutex> hold(g_beepLock);
  std::vector<win::UINT> taken;
  taken.swap(Beeps());
  return taken;
}

}  // namespace plat::ui
