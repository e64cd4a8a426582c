// The presenter: Qt's application object on its own thread, one frameless top-level widget per
// top-level window showing that window's surface, and raw input handed to the input path.
// The presenter never waits for a window thread: it only try-locks presented images and posts
// input records.
#include "platform/ui/presenter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QPixmap>
#include <QGuiApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <QPointingDevice>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "platform/base/debug.h"
#include "platform/ui/qt/gdi_internal.h"

namespace plat::ui {

using namespace win;

namespace detail {

// Carries pixels from window threads to Qt widgets, and input the other way. Drawing goes into a
// surface's back image; PresentSurface copies the changed part to the front image and queues a
// repaint, and Widget paints from the front. The Presenter calls reach the widgets through Post,
// which queues them to an object on the presenter thread, so the widget map needs no lock.
// EnsureGui must have run before that object exists, and Post calls it itself. A new surface
// starts with two separate white images of equal size.
std::shared_ptr<Surface> CreateSurface(int width, int height) {
  auto s = std::make_shared<Surface>();
  s->back = QImage(width, height, QImage::Format_RGB32);
  s->back.fill(0xFFFFFFFFu);
  s->front = s->back.copy();
  return s;
}

// Keeps the old pixels at the top left and leaves added space white. The front image keeps its old
// size until the next PresentSurface, which sees the difference and copies everything.
void ResizeSurface(Surface& s, int width, int height) {
  std::lock_guard<std::mutex> g(s.m);
  if (s.back.width() == width && s.back.height() == height) return;
  QImage next(width, height, QImage::Format_RGB32);
  next.fill(0xFFFFFFFFu);
  QPainter p(&next);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(0, 0, s.back);
  p.end();
  s.back = next;
}

// Works from a copy because source and destination overlap: with dy = -10 the area's row 10 lands
// on row 0. The clip limits where pixels land, not where they are read.
void ScrollSurfacePixels(Surface& s, const Rect& area, int dx, int dy, const Rgn& clip) {
  std::lock_guard<std::mutex> g(s.m);
  const QImage copy = s.back.copy(ToQ(area));
  QPainter p(&s.back);
  p.setClipRegion(QR(clip));
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(area.left + dx, area.top + dy, copy);
}

namespace {

class Widget;

// The mutex guards the start and stop flags, the hub and the thread handle; the atomics are read
// without it. While ready is true, hub is set.
struct PresenterState {
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  bool ready = false;
  bool failed = false;
  QObject* hub = nullptr;  // lives on the presenter thread
  std::thread thread;
  std::unordered_map<Hwnd, Widget*> widgets;  // presenter thread only
  bool finished = false;
  std::atomic<bool> exiting{false};
  QApplication* app = nullptr;
  std::atomic<UINT> cursor{IDC_ARROW};
  std::atomic<bool> cursorVisible{true};
};

// Never destroyed, so the exit handler and a detached presenter thread can still use it during
// process exit.
PresenterState& P() {
  static PresenterState* p = new PresenterState;  // lives to the end of the process
  return *p;
}

Qt::CursorShape ShapeOf(UINT id) {
  switch (id) {
    case IDC_IBEAM:
      return Qt::IBeamCursor;
    case IDC_WAIT:
      return Qt::WaitCursor;
    case IDC_CROSS:
      return Qt::CrossCursor;
    case IDC_UPARROW:
      return Qt::UpArrowCursor;
    case IDC_SIZENWSE:
      return Qt::SizeFDiagCursor;
    case IDC_SIZENESW:
      return Qt::SizeBDiagCursor;
    case IDC_SIZEWE:
      return Qt::SizeHorCursor;
    case IDC_SIZENS:
      return Qt::SizeVerCursor;
    case IDC_SIZEALL:
    case IDC_SIZE:
      return Qt::SizeAllCursor;
    case IDC_NO:
      return Qt::ForbiddenCursor;
    case IDC_HAND:
      return Qt::PointingHandCursor;
    case IDC_APPSTARTING:
      return Qt::BusyCursor;
    case IDC_HELP:
      return Qt::WhatsThisCursor;
    default:
      return Qt::ArrowCursor;
  }
}

// Letters, digits and function keys are consecutive on both sides, so an offset is enough: Key_F5
// gives VK_F1 + 4. A result of 0 means no mapping, and Widget::Key drops the event.
UINT VkOf(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<UINT>('A' + (key - Qt::Key_A));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<UINT>('0' + (key - Qt::Key_0));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return static_cast<UINT>(VK_F1 + (key - Qt::Key_F1));
  switch (key) {
    case Qt::Key_Backspace:
      return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VK_RETURN;
    case Qt::Key_Shift:
      return VK_SHIFT;
    case Qt::Key_Control:
      return VK_CONTROL;
    case Qt::Key_Alt:
      return VK_MENU;
    case Qt::Key_Pause:
      return VK_PAUSE;
    case Qt::Key_CapsLock:
      return VK_CAPITAL;
    case Qt::Key_Escape:
      return VK_ESCAPE;
    case Qt::Key_Space:
      return VK_SPACE;
    case Qt::Key_PageUp:
      return VK_PRIOR;
    case Qt::Key_PageDown:
      return VK_NEXT;
    case Qt::Key_End:
      return VK_END;
    case Qt::Key_Home:
      return VK_HOME;
    case Qt::Key_Left:
      return VK_LEFT;
    case Qt::Key_Up:
      return VK_UP;
    case Qt::Key_Right:
      return VK_RIGHT;
    case Qt::Key_Down:
      return VK_DOWN;
    case Qt::Key_Print:
      return VK_SNAPSHOT;
    case Qt::Key_Insert:
      return VK_INSERT;
    case Qt::Key_Delete:
      return VK_DELETE;
    case Qt::Key_Help:
      return VK_HELP;
    case Qt::Key_Menu:
      return VK_APPS;
    case Qt::Key_NumLock:
      return VK_NUMLOCK;
    case Qt::Key_ScrollLock:
      return VK_SCROLL;
    case Qt::Key_Plus:
      return VK_OEM_PLUS;
    case Qt::Key_Comma:
      return VK_OEM_COMMA;
    case Qt::Key_Minus:
      return VK_OEM_MINUS;
    case Qt::Key_Period:
      return VK_OEM_PERIOD;
    default:
      return 0;
  }
}

WPARAM ButtonState(Qt::MouseButtons b, Qt::KeyboardModifiers m) {
  WPARAM w = 0;
  if (b & Qt::LeftButton) w |= MK_LBUTTON;
  if (b & Qt::RightButton) w |= MK_RBUTTON;
  if (b & Qt::MiddleButton) w |= MK_MBUTTON;
  if (b & Qt::BackButton) w |= MK_XBUTTON1;
  if (b & Qt::ForwardButton) w |= MK_XBUTTON2;
  if (m & Qt::ShiftModifier) w |= MK_SHIFT;
  if (m & Qt::ControlModifier) w |= MK_CONTROL;
  return w;
}

class Widget final : public QWidget {
 public:
  Widget(Hwnd hwnd, std::shared_ptr<Surface> surface, bool topmost)
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint |
                             (topmost ? Qt::WindowStaysOnTopHint : Qt::WindowType(0))),
        hwnd_(hwnd),
        surface_(std::move(surface)) {
    // paintEvent covers the exposed region itself, so Qt need not clear it first, which would
    // flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Without tracking, Qt sends moves only while a button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // PresenterSetCursor reaches only widgets that exist, so a new one takes the stored shape
    // here.
    setCursor(ShapeOf(P().cursor));
  }
  void SetSurface(std::shared_ptr<Surface> s) { surface_ = std::move(s); }

 protected:
  void paintEvent(QPaintEvent* e) override {
    std::unique_lock<std::mutex> lk(surface_->frontMu, std::try_to_lock);
    if (!lk.owns_lock()) {
      // A window thread is copying into the front image. Waiting would stall every window, so the
      // paint is tried again in 2 ms; passing this as context cancels the timer if the widget is
      // deleted first.
      QTimer::singleShot(2, this, [this] { update(); });
      return;
    }
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : e->region()) p.drawImage(r, surface_->front, r);
  }
  void Mouse(QMouseEvent* e, UINT message) {
    RawInput in;
    in.message = message;
    const QPointF g = e->globalPosition();
    // Rounds down rather than towards zero, so points left of or above the origin stay on their
    // own pixel: -0.5 becomes -1, not 0.
    in.pt = Point{static_cast<int>(std::floor(g.x())), static_cast<int>(std::floor(g.y()))};
    in.buttons = ButtonState(e->buttons(), e->modifiers());
    PostRawInput(in);
  }
  static UINT Down(Qt::MouseButton b) {
    switch (b) {
      case Qt::RightButton:
        return WM_RBUTTONDOWN;
      case Qt::MiddleButton:
        return WM_MBUTTONDOWN;
      case Qt::BackButton:
      case Qt::ForwardButton:
        return WM_XBUTTONDOWN;
      default:
        return WM_LBUTTONDOWN;
    }
  }
  void mousePressEvent(QMouseEvent* e) override { Mouse(e, Down(e->button())); }
  // Qt sends this in place of the second press; passing it on as a plain button-down keeps each
  // release paired with a press.
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    Mouse(e, Down(e->button()));
  }  // ours are made later
  // Each button's up message is its down message plus one, for example WM_RBUTTONDOWN 0x0204 and
  // WM_RBUTTONUP 0x0205.
  void mouseReleaseEvent(QMouseEvent* e) override { Mouse(e, Down(e->button()) + 1); }
  void mouseMoveEvent(QMouseEvent* e) override { Mouse(e, WM_MOUSEMOVE); }
  void wheelEvent(QWheelEvent* e) override {
    RawInput in;
    const QPoint d = e->angleDelta();
    in.message = d.y() != 0 ? WM_MOUSEWHEEL : WM_MOUSEHWHEEL;
    // Qt reports 120 per wheel notch, the same as WHEEL_DELTA, so no scaling is needed. Vertical
    // movement wins when both are present.
    in.wheel = d.y() != 0 ? d.y() : d.x();
    const QPointF g = e->globalPosition();
    in.pt = Point{static_cast<int>(g.x()), static_cast<int>(g.y())};
    in.buttons = ButtonState(e->buttons(), e->modifiers());
    PostRawInput(in);
  }
  void Key(QKeyEvent* e, bool down) {
    RawInput in;
    in.key = true;
    in.message = down ? WM_KEYDOWN : WM_KEYUP;
    in.vk = VkOf(e->key());
    if (!in.vk) return;
    in.scan = e->nativeScanCode() & 0xFF;
    const QString t = e->text();
    // Only printable text becomes a character: Backspace (0x08) or Ctrl+A (0x01) yields control
    // codes, which are left out, as is 0x7F.
    if (down && !t.isEmpty() && t[0].unicode() >= 0x20 && t[0].unicode() != 0x7F)
      in.ch = t[0].unicode();
    PostRawInput(in);
  }
  void keyPressEvent(QKeyEvent* e) override { Key(e, true); }
  void keyReleaseEvent(QKeyEvent* e) override {
    // Qt sends release and press pairs while a key is held. Dropping those releases gives repeated
    // key-downs and one final key-up.
    if (!e->isAutoRepeat()) Key(e, false);
  }
  void closeEvent(QCloseEvent* e) override {
    // Qt must not close the widget by itself; the window is asked instead, and the widget goes
    // when PresenterRemove is called.
    e->ignore();
    PostMessage(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
  }

 private:
  Hwnd hwnd_;
  std::shared_ptr<Surface> surface_;
};

// QApplication keeps references to argc and argv for its whole life, so they need static storage.
int g_argc = 1;
char g_arg0[] = "zor";
char* g_argv[] = {g_arg0, nullptr};

void QtMessages(QtMsgType, const QMessageLogContext&, const QString& text) {
  plat::DebugOutput(L"Qt: " + text.toStdWString() + L"\n");
}

// Runs from StopPresenter and again at exit. The second run, or one where the program owns the
// application object, finds no joinable thread and returns.
void StopPresenterThread() {
  PresenterState& ps = P();
  QObject* hub;
  {
    std::lock_guard<std::mutex> g(ps.m);
    if (!ps.thread.joinable()) return;
    hub = ps.hub;
  }
  // Set before the quit is queued, so that Post turns away new work from here on.
  ps.exiting = true;
  QMetaObject::invokeMethod(
      hub, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  std::unique_lock<std::mutex> lk(ps.m);
  // The wait is bounded so that a stuck presenter cannot hang process exit; after five seconds the
  // thread is left to run on its own.
  if (ps.cv.wait_for(lk, std::chrono::seconds(5), [&] { return ps.finished; })) {
    lk.unlock();
    ps.thread.join();
  } else {
    lk.unlock();
    ps.thread.detach();
  }
}

void PresenterMain() {
  PresenterState& ps = P();
  // Installed before the application object, so that messages from its start-up are passed on too.
  qInstallMessageHandler(&QtMessages);
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // With no display and no platform chosen, QApplication would abort the process. An empty
  // variable counts as unset, which is why the setenv below overwrites.
  if ((!platform || !*platform) && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication::setAttribute(Qt::AA_PluginApplication, false);
  auto* app = new QApplication(g_argc, g_argv);
  // Otherwise closing the last visible window would end the loop, though the program may open
  // another later.
  app->setQuitOnLastWindowClosed(false);
  // An object belongs to the thread that creates it, so calls queued to the hub run on this one.
  auto* hub = new QObject;
  {
    // Makes Qt create its per-thread surface state now, before the exit handler is
    // registered, so that it outlives the presenter.
    QWidget probe;
    probe.setAttribute(Qt::WA_DontShowOnScreen);
    probe.winId();
    // The input-device registry too: enter and mouse events look it up until the loop ends.
    QInputDevice::devices();
    QPointingDevice::primaryPointingDevice();
    // And the painter's and fonts' shared state, which a paint at exit would reach.
    QImage scratch(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    painter.drawText(0, 8, QStringLiteral("0"));
  }
  {
    // Published before the loop starts; calls queued in between wait in the hub's event queue
    // until exec runs.
    std::lock_guard<std::mutex> g(ps.m);
    ps.hub = hub;
    ps.ready = true;
  }
  ps.cv.notify_all();
  app->exec();
  // The loop ends at process exit: Qt's objects stay (its teardown runs later, on its own).
  std::lock_guard<std::mutex> g(ps.m);
  ps.app = app;
  // The hub is cleared but not deleted, since a Post may already have copied the pointer.
  ps.hub = nullptr;
  ps.ready = false;
  ps.finished = true;
  ps.cv.notify_all();
}

// False when nothing was queued (the presenter has ended or is ending).
template <class F>
bool Post(F&& fn) {
  EnsureGui();
  PresenterState& ps = P();
  if (ps.exiting) return false;
  QObject* hub;
  {
    // The lock covers only reading the pointer, so the queued function can take it later without
    // conflict.
    std::lock_guard<std::mutex> g(ps.m);
    hub = ps.hub;
  }
  if (!hub) return false;
  QMetaObject::invokeMethod(hub, std::forward<F>(fn), Qt::QueuedConnection);
  return true;
}

// Gives the widget at least one pixel each way: an empty rectangle becomes 1x1.
QRect Geometry(const Rect& r) {
  return QRect(r.left, r.top, std::max(1, r.Width()), std::max(1, r.Height()));
}

}  // namespace

// The first caller starts the presenter and any others wait until it is ready or has finished.
// After it has finished this returns at once, and Post then finds no hub.
void EnsureGui() {
  PresenterState& ps = P();
  std::unique_lock<std::mutex> lk(ps.m);
  if (ps.ready) return;
  if (!ps.started) {
    ps.started = true;
    if (QCoreApplication::instance()) {
      // An application object made by the program: present through its thread.
      ps.hub = new QObject;
      // Queued calls run only while that thread's event loop runs. No thread of our own is
      // started, so there is nothing to join at exit.
      ps.hub->moveToThread(QCoreApplication::instance()->thread());
      ps.ready = true;
      return;
    }
    ps.thread = std::thread(PresenterMain);
    // The wait releases the mutex, which PresenterMain needs in order to set ready.
    ps.cv.wait(lk, [&] { return ps.ready || ps.finished; });
    // Registered once Qt's own process-wide objects exist, so that it runs before they go.
    std::atexit(&StopPresenterThread);
    return;
  }
  ps.cv.wait(lk, [&] { return ps.ready || ps.finished; });
}

// Unlike EnsureGui this never starts Qt, so calls about windows that were never shown can return
// early.
bool PresenterActive() {
  PresenterState& ps = P();
  std::lock_guard<std::mutex> g(ps.m);
  return ps.ready;
}

// Lock order is the back image's mutex, then frontMu. The presenter takes only frontMu and never
// blocks on it, so the two sides cannot deadlock.
void PresentSurface(Surface& s, Hwnd top, const Rect& rect) {
  const QRect r = ToQ(rect) & QRect(0, 0, s.back.width(), s.back.height());
  {
    std::lock_guard<std::mutex> g1(s.m);
    std::lock_guard<std::mutex> g2(s.frontMu);
    if (s.front.size() != s.back.size()) {
      // A deep copy: plain assignment would share the pixels, and the next write would have to
      // detach them.
      s.front = s.back.copy();
    } else if (!r.isEmpty()) {
      // QRect::bottom() is inclusive, hence <=. At 4 bytes a pixel, left 10 and width 20 copy 80
      // bytes from offset 40 of each row.
      for (int y = r.top(); y <= r.bottom(); ++y)
        std::memcpy(s.front.scanLine(y) + static_cast<std::ptrdiff_t>(r.left()) * 4,
                    s.back.constScanLine(y) + static_cast<std::ptrdiff_t>(r.left()) * 4,
                    static_cast<std::size_t>(r.width()) * 4);
    }
  }
  // Queued after both locks are released, so the repaint finds the front image free of this call.
  if (!r.isEmpty()) PresenterUpdate(top, rect);
}

void PresenterShow(Hwnd top, const Rect& screen, std::shared_ptr<Surface> surface, bool topmost,
                   const std::wstring& title) {
  if (!surface) return;
  const QString t = QString::fromStdWString(title);
  // The captured pointer keeps the surface alive until the call runs, even if the window drops it
  // meanwhile.
  Post([top, screen, surface, topmost, t] {
    PresenterState& ps = P();
    // The lookup inserts null for a new window, which is then filled through the reference. An
    // existing widget is reused with the new surface, and topmost counts only at creation.
    Widget*& w = ps.widgets[top];
    if (!w) w = new Widget(top, surface, topmost);
    w->SetSurface(surface);
    w->setWindowTitle(t);
    w->setGeometry(Geometry(screen));
    w->show();
    w->update();
  });
}

void PresenterHide(Hwnd top) {
  Post([top] {
    auto it = P().widgets.find(top);
    if (it != P().widgets.end()) it->second->hide();
  });
}

void PresenterMove(Hwnd top, const Rect& screen) {
  Post([top, screen] {
    auto it = P().widgets.find(top);
    if (it != P().widgets.end()) {
      it->second->setGeometry(Geometry(screen));
      it->second->update();
    }
  });
}

void PresenterRemove(Hwnd top) {
  if (!PresenterActive()) return;
  Post([top] {
    auto it = P().widgets.find(top);
    if (it != P().widgets.end()) {
      Widget* w = it->second;
      // Removed from the map before deletion, so later queued calls for this window find nothing.
      // Once exit has begun, the widget is only hidden.
      P().widgets.erase(it);
      w->hide();
      if (!P().exiting) delete w;
    }
  });
}

void PresenterUpdate(Hwnd top, const Rect& rect) {
  if (!PresenterActive()) return;
  Post([top, rect] {
    auto it = P().widgets.find(top);
    // Qt merges pending rectangles, so several updates may end in one paintEvent.
    if (it != P().widgets.end()) it->second->update(ToQ(rect));
  });
}

void PresenterRaise(Hwnd top) {
  if (!PresenterActive()) return;
  Post([top] {
    auto it = P().widgets.find(top);
    if (it != P().widgets.end() && it->second->isVisible() &&
        QGuiApplication::platformName() != "offscreen")
      it->second->raise();
  });
}

void PresenterSetCursor(UINT id, bool visible) {
  // Stored even when no presenter runs, so widgets made later start with this shape.
  P().cursor = id;
  P().cursorVisible = visible;
  if (!PresenterActive()) return;
  Post([id, visible] {
    for (auto& [h, w] : P().widgets)
      w->setCursor(visible ? QCursor(ShapeOf(id)) : QCursor(Qt::BlankCursor));
  });
}

void PresenterSetImageCursor(const std::vector<std::uint32_t>& argb, int width, int height,
                             Point hotspot, bool visible) {
  // An image has no shape id; ShapeOf maps 0 to the arrow.
  P().cursor = 0;
  P().cursorVisible = visible;
  if (!PresenterActive() || width <= 0 || height <= 0) return;
  // Copied because the call runs after this function has returned. The vector must hold at least
  // width * height pixels.
  auto pixels = std::make_shared<std::vector<std::uint32_t>>(argb);
  Post([pixels, width, height, hotspot, visible] {
    QImage image(reinterpret_cast<const uchar*>(pixels->data()), width, height, width * 4,
                 QImage::Format_ARGB32_Premultiplied);
    // The QImage only borrows the vector's memory; copy() gives the pixmap's source its own.
    const QCursor cursor(QPixmap::fromImage(image.copy()), hotspot.x, hotspot.y);
    for (auto& [h, w] : P().widgets) w->setCursor(visible ? cursor : QCursor(Qt::BlankCursor));
  });
}

}  // namespace detail

// Public presenter calls.

void StartPresenter() {
  detail::EnsureGui();
}

void StopPresenter() {
  detail::StopPresenterThread();
}

// Must not be called on the presenter thread, because the queued function could not run while that
// thread waits here. False means it was not queued or did not finish in time; a timeout does not
// remove it from the queue.
bool RunOnPresenter(const std::function<void()>& fn, DWORD timeout) {
  detail::EnsureGui();
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared, so that a function finishing after the timeout still has a valid mutex and flag to
  // signal.
  auto d = std::make_shared<Done>();
  const bool queued = detail::Post([fn, d] {
    fn();
    std::lock_guard<std::mutex> g(d->m);
    d->done = true;
    d->cv.notify_all();
  });
  if (!queued) return false;
  std::unique_lock<std::mutex> lk(d->m);
  if (timeout == INFINITE) {
    d->cv.wait(lk, [&] { return d->done; });
    return true;
  }
  return d->cv.wait_for(lk, std::chrono::milliseconds(timeout), [&] { return d->done; });
}

namespace testkit {
// Empty when the window has no widget, is hidden or the presenter did not answer.
std::string PresentedScreen(Hwnd hwnd) {
  std::string name;
  RunOnPresenter(
      [&] {
        auto it = detail::P().widgets.find(hwnd);
        if (it != detail::P().widgets.end() && it->second->isVisible() && it->second->screen())
          name = it->second->screen()->name().toStdString();
      },
      10000);
  return name;
}
}  // namespace testkit

std::string PresenterPlatform() {
  std::string name;
  RunOnPresenter([&] { name = QGuiApplication::platformName().toStdString(); }, 10000);
  return name;
}

}  // namespace plat::ui
