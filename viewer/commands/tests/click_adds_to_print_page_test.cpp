/*
 * Drives CClickAddsToPrintPageInteractor with made-up mouse events against a fake of its services
 * that logs the actions. A press starts the interaction; the next event is offered to
 * IsFinishEvent and goes to FinishOn only when that accepts it. FinishOn then either adds the
 * clicked image to the print page or starts an image drag. The log, joined with "|", shows which
 * path ran and in what order.
 */
#include "viewer/commands/click_adds_to_print_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/win.h"

namespace win = plat::ui::win;

namespace {

// The flags default to the state in which a click adds an image, so a test changes just the one it
// is about. Queries are not logged, only actions.
class Services : public IPrintPageClickServices {
 public:
  bool active = true, imageView = true, accepts = true, visible = true;
  std::vector<std::string> calls;
  bool IsClickModeActive(CInputManager*) override { return active; }
  bool IsImageView(CGraphicView*) override { return imageView; }
  void StartImageDrag(CGraphicView*, plat::ui::Point p) override {
    calls.push_back("drag " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  bool AcceptsClick(CGraphicView*) override { return accepts; }
  bool IsPrintPageVisible() override { return visible; }
  void SelectImageAt(CGraphicView*, plat::ui::Point) override { calls.push_back("select"); }
  void AddImageToPrintPage(CGraphicView*) override { calls.push_back("add"); }
  void RefreshPrintPageAtLastPage() override { calls.push_back("last page"); }
};

// The client point and m_point differ by 100 on both axes, so the "drag 52,50" expected below
// shows that the drag gets the client point; m_point would give "152,150".
CInputEvent Event(int kind, int x, int y, std::uint32_t flags, CGraphicView* view) {
  CInputEvent event;
  event.m_kind = kind;
  event.m_client = {x, y};
  event.m_point = {x + 100, y + 100};
  event.m_keyFlags = flags;
  event.m_view = view;
  return event;
}

std::string Joined(const std::vector<std::string>& calls) {
  std::string text;
  for (const auto& call : calls) text += (text.empty() ? "" : "|") + call;
  return text;
}

// A press at (50, 50), then the event; what ended and what ran.
struct SRun {
  bool ended;
  std::string calls;
};

// The outcome is 0 whether or not the event ended the interaction, so what happened can be told
// only from the ended flag and the log.
SRun PressThen(Services& services, int kind, int dx, int dy, std::uint32_t flags) {
  CClickAddsToPrintPageInteractor interactor(&services);
  auto* view = reinterpret_cast<CGraphicView*>(&services);  // never dereferenced
  CInputEvent press = Event(CInputEvent::kButtonDown, 50, 50, win::MK_LBUTTON, view);
  EXPECT_TRUE(interactor.IsStartEvent(press));
  interactor.StartOn(nullptr, press);
  CInputEvent next = Event(kind, 50 + dx, 50 + dy, flags, view);
  SRun run{interactor.IsFinishEvent(next), ""};
  if (run.ended) interactor.FinishOn(nullptr, next);
  EXPECT_EQ(interactor.GetOutcome(), 0);
  run.calls = Joined(services.calls);
  return run;
}

TEST(ClickAddsToPrintPage, ToleranceOfPressAndRelease) {
  struct Case {
    const char* name;
    int kind, dx, dy;
    std::uint32_t flags;
    bool ended;
    const char* calls;
  };
  const int up = CInputEvent::kButtonUp, move = CInputEvent::kMove;
  // The tolerance is lopsided: offsets of -2 to 1 count as in place, 2 and -3 do not. A release
  // inside it is a click, one outside ends nothing. A move outside it with the left button held
  // becomes a drag from the new point, e.g. 50 - 3 = 47.
  const Case cases[] = {
      {"release in place", up, 0, 0, 0, true, "select|add|last page"},
      {"release 1 right", up, 1, 0, 0, true, "select|add|last page"},
      {"release 2 left", up, -2, 0, 0, true, "select|add|last page"},
      {"release 2 up", up, 0, -2, 0, true, "select|add|last page"},
      {"release 2 right", up, 2, 0, 0, false, ""},
      {"release 3 left", up, -3, 0, 0, false, ""},
      {"move 2 right held", move, 2, 0, win::MK_LBUTTON, true, "drag 52,50"},
      {"move 2 down held", move, 0, 2, win::MK_LBUTTON, true, "drag 50,52"},
      {"move 2 left held", move, -2, 0, win::MK_LBUTTON, false, ""},
      {"move 2 up held", move, 0, -2, win::MK_LBUTTON, false, ""},
      {"move 3 left held", move, -3, 0, win::MK_LBUTTON, true, "drag 47,50"},
      {"move 5 right not held", move, 5, 0, 0, false, ""},
  };
  for (const Case& c : cases) {
    Services services;
    const SRun run = PressThen(services, c.kind, c.dx, c.dy, c.flags);
    EXPECT_EQ(run.ended, c.ended) << c.name;
    EXPECT_EQ(run.calls, c.calls) << c.name;
  }
}

TEST(ClickAddsToPrintPage, StartsAndClicksOnlyWhereAllowed) {
  Services services;
  CClickAddsToPrintPageInteractor interactor(&services);
  // Ctrl or Shift does not stop a press from starting, but a second mouse button held with the
  // left one does. The view is null here: IsStartEvent answers without one.
  CInputEvent event = Event(CInputEvent::kButtonDown, 0, 0, win::MK_LBUTTON | win::MK_CONTROL, nullptr);
  EXPECT_TRUE(interactor.IsStartEvent(event)) << "Ctrl held still starts";
  event.m_keyFlags = win::MK_LBUTTON | win::MK_SHIFT;
  EXPECT_TRUE(interactor.IsStartEvent(event));
  event.m_keyFlags = win::MK_LBUTTON | win::MK_RBUTTON;
  EXPECT_FALSE(interactor.IsStartEvent(event));
  event.m_keyFlags = win::MK_LBUTTON | win::MK_MBUTTON;
  EXPECT_FALSE(interactor.IsStartEvent(event));
  event.m_kind = CInputEvent::kButtonUp;
  event.m_keyFlags = win::MK_LBUTTON;
  EXPECT_FALSE(interactor.IsStartEvent(event));
  EXPECT_TRUE(interactor.IsEnabled(nullptr));
  services.active = false;
  EXPECT_FALSE(interactor.IsEnabled(nullptr));

  struct Case {
    const char* name;
    bool imageView, accepts, visible;
  };
  // Each case switches off one condition of an otherwise valid click in place. One alone is enough
  // to keep the log empty, so not even the selection changes.
  for (const Case& c : {Case{"print page hidden", true, true, false},
                        Case{"print-page view", true, false, true},
                        Case{"not an image view", false, true, true}}) {
    Services s;
    s.imageView = c.imageView;
    s.accepts = c.accepts;
    s.visible = c.visible;
    EXPECT_EQ(PressThen(s, CInputEvent::kButtonUp, 0, 0, 0).calls, "") << c.name;
  }
}

}  // namespace
