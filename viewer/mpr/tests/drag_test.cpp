// The drag interactor: its cursors and hooks over a real press, moves and release; drag
// scrolling of a graphic view with the jitter rule, and the scrolled view as rendered.
#include <gtest/gtest.h>

#include "data/mpr_test_ids.h"
#include "platform/ui/resources.h"
#include "viewer/mpr/drag_interactor.h"
#include "viewer/scene/tests/scene_fixture.h"

using namespace plat::ui;
using namespace plat::ui::win;
using namespace scenetest;

namespace {

LPARAM Pack(int x, int y) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) |
                             static_cast<std::uint32_t>(x & 0xFFFF));
}

// Starts on a left press in its graphic, ends on the release; records its hooks.
class CRecordingDrag : public CDragInteractor {
 public:
  using CDragInteractor::CDragInteractor;
  bool IsStartEvent(CInputEvent& e) override { return e.m_kind == CInputEvent::kButtonDown; }
  bool IsFinishEvent(CInputEvent& e) override { return e.m_kind == CInputEvent::kButtonUp; }
  void OnDragStart(int x, int y) override { hooks.push_back("start " + At(x, y)); }
  void OnDragMove(int x, int y) override {
    hooks.push_back("move " + At(x, y) + " from " + At(m_last.x, m_last.y));
    cursors.push_back(GetViewCursor());
  }
  void OnDragEnd(int x, int y) override { hooks.push_back("end " + At(x, y)); }
  static std::string At(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }
  HCURSOR Press() const { return m_pressCursor; }
  HCURSOR Drag() const { return m_dragCursor; }
  std::vector<std::string> hooks;
  std::vector<HCURSOR> cursors;
};

}  // namespace

TEST(MprDrag, CursorsHooksAndTheCursorPutBack) {
  SViewHost host;
  const HCURSOR press = LoadCachedCursor(IDC_TEST_PRESS);
  const HCURSOR drag = LoadCachedCursor(IDC_TEST_DRAG);
  ASSERT_TRUE(press);
  ASSERT_TRUE(drag);
  ASSERT_NE(press, drag);
  struct Case {
    std::uint16_t pressId, dragId;
    HCURSOR press, drag;
  };
  const Case cases[] = {{IDC_TEST_PRESS, IDC_TEST_DRAG, press, drag},
                        {IDC_TEST_PRESS, 0, press, press},      // the drag cursor defaults
                        {0, IDC_TEST_DRAG, nullptr, nullptr}};  // no press cursor: none
  for (const Case& c : cases) {
    CRecordingDrag probe(c.pressId, c.dragId);
    EXPECT_EQ(probe.Press(), c.press);
    EXPECT_EQ(probe.Drag(), c.drag);
  }

  // A press, two moves and the release over a graphic at (20, 30) of the root.
  host.view->GetRoot()->SetContentSize(300, 200, false);
  auto g = Make<CFillGraphic>(RGB(0, 0, 0));
  g->SetBounds(Rect{20, 30, 220, 180});
  host.view->GetRoot()->AddChild(g.get());
  auto probe = Make<CRecordingDrag>(IDC_TEST_PRESS, IDC_TEST_DRAG);
  g->SetInteractor(probe.get());
  const HCURSOR before = LoadCursor(nullptr, MAKEINTRESOURCE(IDC_HAND));
  SetViewCursor(before);
  SendMessage(host.view->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, Pack(50, 60));
  ASSERT_TRUE(probe->IsRunning());
  EXPECT_EQ(GetViewCursor(), press);
  SendMessage(host.view->m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, Pack(55, 62));
  SendMessage(host.view->m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, Pack(70, 90));
  SendMessage(host.view->m_hWnd, WM_LBUTTONUP, 0, Pack(72, 91));
  EXPECT_FALSE(probe->IsRunning());
  // Points in the graphic's parent coordinates (the root's, one to one with the client here).
  EXPECT_EQ(probe->hooks, (std::vector<std::string>{"start 50,60", "move 55,62 from 50,60",
                                                    "move 70,90 from 55,62", "end 72,91"}));
  EXPECT_EQ(probe->cursors, (std::vector<HCURSOR>{drag, drag}));
  EXPECT_EQ(GetViewCursor(), before);
  EXPECT_EQ(host.view->GetInputManager()->GetCaptureCount(), 0);
}

namespace {
// A view of 300 x 200 over a 600 x 400 content that a plain left drag scrolls.
struct SScrolling {
  SScrolling() {
    RegisterDragInteractors();
    host.view->SetBackground(RGB(64, 64, 64), true);
    host.view->GetRoot()->SetContentSize(600, 400, false);
    content = Make<CQuadrants>();
    content->SetBounds(Rect{0, 0, 600, 400});
    host.view->GetRoot()->AddChild(content.get());
    scroller = cfc::ref<CInteractor>(CScrollViewInteractor::Create(0, 0));
    host.view->AddInteractor(scroller.get());
    testkit::PumpPending();
  }
  Point Drag(std::initializer_list<Point> path, WPARAM keys = MK_LBUTTON) {
    auto it = path.begin();
    SendMessage(host.view->m_hWnd, WM_LBUTTONDOWN, keys, Pack(it->x, it->y));
    for (++it; it != path.end(); ++it)
      SendMessage(host.view->m_hWnd, WM_MOUSEMOVE, keys, Pack(it->x, it->y));
    SendMessage(host.view->m_hWnd, WM_LBUTTONUP, 0, Pack((path.end() - 1)->x, (path.end() - 1)->y));
    return host.view->GetDeviceScrollPosition();
  }
  SViewHost host;
  cfc::ref<CQuadrants> content;
  cfc::ref<CInteractor> scroller;
};
}  // namespace

TEST(MprDrag, ScrollingByWithTheJitterRule) {
  SScrolling s;
  ASSERT_TRUE(s.scroller);
  struct Case {
    int dx, dy;
    Point to;  // from (100, 100)
  };
  const Case cases[] = {
      {1, 3, {100, 103}},   {2, 6, {100, 106}}, {2, 5, {102, 105}}, {1, 2, {101, 102}},
      {3, 1, {103, 100}},   {6, 2, {106, 100}}, {5, 2, {105, 102}}, {-1, -3, {100, 97}},
      {-300, -300, {0, 0}}, {0, 0, {100, 100}},
  };
  for (const Case& c : cases) {
    s.host.view->ScrollToPosition(Point{100, 100});
    ASSERT_EQ(s.host.view->GetDeviceScrollPosition(), (Point{100, 100}));
    CScrollViewInteractor::ScrollWindowBy(s.host.view, c.dx, c.dy);
    EXPECT_EQ(s.host.view->GetDeviceScrollPosition(), c.to) << c.dx << "," << c.dy;
  }
  // Clamped to the scroll limit: the content's width less the client's.
  CScrollViewInteractor::ScrollWindowBy(s.host.view, 5000, 0);
  Rect client;
  s.host.view->GetClientRect(&client);
  EXPECT_EQ(s.host.view->GetDeviceScrollPosition().x, 600 - client.Width());
}

TEST(MprDrag, ALeftDragScrollsTheViewAndIsRendered) {
  SScrolling s;
  // Steps (1, 3) then (49, 37): the first one's horizontal part is jitter.
  EXPECT_EQ(s.Drag({{200, 150}, {199, 147}, {150, 110}}), (Point{49, 40}));
  s.host.view->ScrollToPosition(Point{0, 0});
  EXPECT_EQ(s.Drag({{200, 150}, {190, 150}, {150, 110}}), (Point{50, 40}));
  ExpectMatchesReference(Rendered(s.host), ZOR_TEST_DATA, "drag_scroll.png", TempDir());

  // Not with Ctrl held, not with a right press, not in fit mode, not when the content fits.
  s.host.view->ScrollToPosition(Point{0, 0});
  EXPECT_EQ(s.Drag({{200, 150}, {150, 110}}, MK_LBUTTON | MK_CONTROL), (Point{0, 0}));
  SendMessage(s.host.view->m_hWnd, WM_RBUTTONDOWN, MK_RBUTTON, Pack(200, 150));
  SendMessage(s.host.view->m_hWnd, WM_MOUSEMOVE, MK_RBUTTON, Pack(150, 110));
  SendMessage(s.host.view->m_hWnd, WM_RBUTTONUP, 0, Pack(150, 110));
  EXPECT_EQ(s.host.view->GetDeviceScrollPosition(), (Point{0, 0}));
  EXPECT_FALSE(s.scroller->IsRunning());
  s.host.view->SetZoomMode(CGraphicZoomView::kFit);
  EXPECT_EQ(s.Drag({{200, 150}, {150, 110}}), (Point{0, 0}));
  s.host.view->SetZoomMode(CGraphicZoomView::kScroll);
  s.host.view->GetRoot()->SetContentSize(100, 100, false);
  EXPECT_EQ(s.Drag({{200, 150}, {150, 110}}), (Point{0, 0}));
  EXPECT_FALSE(s.scroller->IsRunning());
}
