// Shared set-up of the scene tests: a headless presenter with one screen and a graphic view
// shown in a top-level host window, and small graphics and interactors that record what
// reaches them.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "render_check.h"
#include "viewer/scene/graphic.h"
#include "viewer/scene/graphic_view.h"
#include "viewer/scene/interactor.h"

namespace scenetest {

inline std::string TempDir() {
  static const std::string dir = [] {
    const auto d =
        std::filesystem::temp_directory_path() / ("zor-scene-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d.string();
  }();
  return dir;
}

inline void Headless() {
  static const bool ok =
      plat::ui::testkit::StartHeadless(plat::ui::testkit::OneScreen(1024, 768), TempDir());
  (void)ok;
}

// A solid rectangle of one colour filling the graphic.
class CFillGraphic : public CGraphic {
 public:
  explicit CFillGraphic(plat::ui::win::COLORREF colour, plat::ui::Size size = {})
      : CGraphic(size), m_colour(colour) {}
  void OnDraw(plat::ui::Dc* dc) override {
    const plat::ui::Size s = GetSize();
    dc->FillSolidRect(0, 0, s.cx, s.cy, m_colour);
  }
  plat::ui::win::COLORREF m_colour;
};

inline std::vector<std::string>& Trail() {
  static std::vector<std::string> trail;
  return trail;
}

// Records every event it is asked about; starts on a left press inside its graphic and
// finishes on the release; can answer with the pass-on flag set or consume without starting.
class CProbe : public CInteractor {
 public:
  explicit CProbe(std::string name, int priority = 0) : m_name(std::move(name)) {
    SetPriority(priority);
  }
  bool OnInputEvent(CInputEvent& event, int lowest, int highest) override {
    if (GetPriority() >= lowest && GetPriority() <= highest)
      Trail().push_back(m_name + ":" + std::to_string(event.m_kind));
    if (m_onEvent) m_onEvent(event);
    const bool answer = CInteractor::OnInputEvent(event, lowest, highest);
    if (m_consumeAll && GetPriority() >= lowest && GetPriority() <= highest) {
      event.m_passOn = m_passOn;
      return true;
    }
    if (answer) event.m_passOn = m_passOn;
    return answer;
  }
  bool IsStartEvent(CInputEvent& e) override {
    return m_startable && e.m_kind == CInputEvent::kButtonDown && e.m_button == CInputEvent::kLeft;
  }
  bool IsFinishEvent(CInputEvent& e) override { return e.m_kind == CInputEvent::kButtonUp; }
  plat::ui::Object* GetStartTarget(CInputEvent& e) override {
    if (!m_anywhere) return CInteractor::GetStartTarget(e);
    return m_graphic ? static_cast<plat::ui::Object*>(m_graphic)
                     : static_cast<plat::ui::Object*>(e.m_view);
  }
  plat::ui::Object* GetTarget(CInputEvent&) override { return m_target; }

  std::string m_name;
  bool m_startable = true;
  bool m_passOn = false;
  bool m_consumeAll = false;
  bool m_anywhere = false;
  std::function<void(CInputEvent&)> m_onEvent;
};

// A graphic view that keeps the answer of its last window message.
class CTestView : public CGraphicView {
 public:
  plat::ui::win::BOOL OnWndMsg(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                               plat::ui::win::LPARAM lParam,
                               plat::ui::win::LRESULT* pResult) override {
    const plat::ui::win::BOOL handled = CGraphicView::OnWndMsg(message, wParam, lParam, pResult);
    if (message >= 0x0200 && message <= 0x02A3) m_lastHandled = handled != 0;
    return handled;
  }
  bool m_lastHandled = false;
};

// A top-level host with a graphic view over its whole client area.
struct SViewHost {
  // Without `headless` the presenter is the one the caller started.
  explicit SViewHost(int width = 300, int height = 200, plat::ui::Point at = {100, 100},
                     bool headless = true) {
    using namespace plat::ui::win;
    if (headless) Headless();
    host.CreateEx(0, plat::ui::RegisterWndClass(0), L"host", WS_POPUP | WS_VISIBLE, at.x, at.y,
                  width, height, nullptr, nullptr);
    view = new CTestView;
    view->Create(nullptr, L"view", WS_CHILD | WS_VISIBLE, plat::ui::Rect{0, 0, width, height},
                 &host, 1);
    view->OnInitialUpdate();
    plat::ui::testkit::PumpPending();
  }
  ~SViewHost() {
    if (plat::ui::IsWindow(host.m_hWnd)) host.DestroyWindow();
    plat::ui::testkit::PumpPending();
  }
  plat::ui::Point Screen(int x, int y) {
    return plat::ui::testkit::ScreenPoint(view->m_hWnd, plat::ui::Point{x, y});
  }
  plat::ui::Window host;
  CTestView* view = nullptr;  // deleted with its window
};

// A group that fills its area before its children draw.
class CFillGroup : public CGroupGraphic {
 public:
  CFillGroup(plat::ui::win::COLORREF colour, CLayout* layout)
      : CGroupGraphic(layout), m_colour(colour) {}
  void OnDraw(plat::ui::Dc* dc) override {
    const plat::ui::Size s = GetSize();
    dc->FillSolidRect(0, 0, s.cx, s.cy, m_colour);
  }
  plat::ui::win::COLORREF m_colour;
};

// Four quadrants (red, green, blue, yellow from the top left, clockwise) with a white marker
// square of a tenth of the width in the middle.
class CQuadrants : public CGraphic {
 public:
  void OnDraw(plat::ui::Dc* dc) override {
    const plat::ui::Size s = GetSize();
    using plat::ui::win::RGB;
    const int w = s.cx / 2, h = s.cy / 2;
    dc->FillSolidRect(0, 0, w, h, RGB(220, 0, 0));
    dc->FillSolidRect(w, 0, s.cx - w, h, RGB(0, 200, 0));
    dc->FillSolidRect(w, h, s.cx - w, s.cy - h, RGB(0, 0, 220));
    dc->FillSolidRect(0, h, w, s.cy - h, RGB(230, 230, 0));
    const int m = std::max(1, s.cx / 10);
    dc->FillSolidRect(w - m / 2, h - m / 2, m, m, RGB(255, 255, 255));
  }
};

// The host window's pixels after a full repaint (the view fills the host).
inline SPixels Rendered(SViewHost& host) {
  using namespace plat::ui::win;
  host.view->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  plat::ui::testkit::PumpPending();
  const std::string file = TempDir() + "/capture.png";
  SPixels out;
  EXPECT_TRUE(plat::ui::testkit::CaptureWindow(host.host.m_hWnd, file));
  EXPECT_TRUE(ReadPng(file, &out));
  return out;
}

// The layered tree of the renders (a view of 300 x 200), shown offscreen and on an X server.
void BuildLayeredTree(SViewHost& host);

// A new counted object held by the returned reference (the creator's first reference).
template <class T, class... A>
cfc::ref<T> Make(A&&... args) {
  return cfc::ref<T>(new T(std::forward<A>(args)...));
}

}  // namespace scenetest
