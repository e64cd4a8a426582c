// Input dispatch through real window messages: the order in which running interactors, a
// group's interactors, its children and the view's interactors see an event; pass-on; drops
// during a dispatch; capture; the cursor of a synthetic left press; hover, leave and wheel.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/base/debug.h"
#include "platform/ui/resources.h"
#include "scene_fixture.h"

using namespace plat::ui;
using namespace plat::ui::win;
using namespace scenetest;

namespace {

// Packs a point as mouse messages carry it, x in the low word and y in the high one. The masks
// keep a negative x out of y's half: (-1, 2) gives 0x0002FFFF.
LPARAM Pack(int x, int y) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) |
                             static_cast<std::uint32_t>(x & 0xFFFF));
}

// root (300 x 200) -> G {10, 10, 210, 160} with G150 (priority 150) and G50 (priority 50);
// G's children A {0, 0, 100, 100} and B {50, 50, 150, 140} (B on top); view interactor V.
struct STree {
  // G starts at (10, 10), so client (70, 70) is (60, 60) inside G, where A and B overlap and B,
  // added last, is on top. Client (30, 30) is (20, 20), inside A but not B, and (250, 180) lies
  // outside G. The tests below rely on these three points.
  explicit STree(SViewHost& h) : host(h) {
    CRootGraphic* root = h.view->GetRoot();
    root->SetContentSize(300, 200, false);
    g = Make<CGroupGraphic>();
    g->SetBounds(Rect{10, 10, 210, 160});
    a = Make<CFillGraphic>(RGB(255, 0, 0));
    a->SetBounds(Rect{0, 0, 100, 100});
    b = Make<CFillGraphic>(RGB(0, 0, 255));
    b->SetBounds(Rect{50, 50, 150, 140});
    g->AddChild(a.get());
    g->AddChild(b.get());
    root->AddChild(g.get());
    g150 = Make<CProbe>("G150", 150);
    g50 = Make<CProbe>("G50", 50);
    pa = Make<CProbe>("A");
    pb = Make<CProbe>("B");
    pv = Make<CProbe>("V");
    // V belongs to the view and has no graphic whose bounds a press could hit; this lets it start
    // at a point such as (250, 180).
    pv->m_anywhere = true;
    // Only the children start unless a test says otherwise.
    g150->m_startable = g50->m_startable = pv->m_startable = false;
    g->SetInteractor(g150.get());
    g->SetInteractor(g50.get());
    a->SetInteractor(pa.get());
    b->SetInteractor(pb.get());
    h.view->AddInteractor(pv.get());
    // The trail is shared by all probes and outlives a tree, so entries from the setup or from an
    // earlier case are removed here.
    Trail().clear();
  }
  // The order matters to the loops that look for a running probe: they keep the last one found.
  std::vector<CProbe*> Probes() { return {g150.get(), g50.get(), pa.get(), pb.get(), pv.get()}; }
  // SendMessage returns after the view has processed the message, so m_lastHandled then belongs to
  // this message. No pumping is needed, unlike with the testkit calls.
  bool Send(UINT message, int x, int y, WPARAM flags = 0) {
    SendMessage(host.view->m_hWnd, message, flags, Pack(x, y));
    return host.view->m_lastHandled;
  }
  // The host has to outlive the tree, so the tests declare it first and it is destroyed last.
  SViewHost& host;
  cfc::ref<CGroupGraphic> g;
  cfc::ref<CFillGraphic> a, b;
  cfc::ref<CProbe> g150, g50, pa, pb, pv;
};

bool Has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

std::wstring& DebugText() {
  static std::wstring text;
  return text;
}
// Appends, since one run may report several texts; the test then searches the whole. Clear
// DebugText before installing this handler, as the string lasts for the whole process.
void CollectDebug(void*, const std::wstring& text) {
  DebugText() += text;
}

}  // namespace

TEST(SceneInput, OrderOfAScriptedPress) {
  // A trail entry is a probe's name and the number of the event kind, so "B:2" means that B was
  // offered a kButtonDown. An entry does not mean a hit: at (30, 30) B is recorded and declines,
  // then A starts.
  struct Case {
    const char* name;
    std::vector<std::string> startable;
    std::vector<std::string> passOn;
    Point press;  // client point of a left press
    std::vector<std::string> trail;
    bool handled;
    std::string running;  // the probe left running
  };
  const Case cases[] = {
      {"priority 150 before the children", {"G150", "B"}, {}, {70, 70}, {"G150:2"}, true, "G150"},
      {"top-most child first", {"B", "A"}, {}, {70, 70}, {"G150:2", "B:2"}, true, "B"},
      {"the lower child where the top one misses",
       {"A", "B"},
       {},
       {30, 30},
       {"G150:2", "B:2", "A:2"},
       true,
       "A"},
      {"priority 50 after all children declined",
       {"G50"},
       {},
       {70, 70},
       {"G150:2", "B:2", "A:2", "G50:2"},
       true,
       "G50"},
      {"no children outside the group, then the view",
       {"V"},
       {},
       {250, 180},
       {"G150:2", "G50:2", "V:2"},
       true,
       "V"},
      {"pass-on from the tree lets everyone see it",
       {"B"},
       {"B"},
       {70, 70},
       {"G150:2", "B:2", "A:2", "G50:2", "V:2"},
       false,
       "B"},
      {"pass-on of a view interactor is handled",
       {"V"},
       {"V"},
       {250, 180},
       {"G150:2", "G50:2", "V:2"},
       true,
       "V"},
      {"nobody starts", {}, {}, {70, 70}, {"G150:2", "B:2", "A:2", "G50:2", "V:2"}, false, ""},
  };
  // Each case gets its own host and tree. A probe left running by one case would otherwise be
  // first to receive the next case's press.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SViewHost host;
    STree tree(host);
    for (CProbe* p : tree.Probes()) {
      p->m_startable = Has(c.startable, p->m_name);
      p->m_passOn = Has(c.passOn, p->m_name);
    }
    const bool handled = tree.Send(WM_LBUTTONDOWN, c.press.x, c.press.y, MK_LBUTTON);
    EXPECT_EQ(Trail(), c.trail);
    // Handled and running are checked apart because they can differ: when B starts and passes the
    // press on, B runs although the view reports the press as not handled.
    EXPECT_EQ(handled, c.handled);
    std::string running;
    for (CProbe* p : tree.Probes())
      if (p->IsRunning()) running = p->m_name;
    EXPECT_EQ(running, c.running);
  }
}

// Sequences of window messages, each with the trail of the last message and the probe left
// running after the whole sequence.
TEST(SceneInput, ScriptedSequences) {
  // One window message with its client position and key flags; the steps of a case are sent in
  // turn to the same tree, so what one step starts is still running for the next.
  struct Step {
    UINT message;
    int x, y;
    WPARAM keys;
  };
  struct Case {
    const char* name;
    std::vector<std::string> startable, passOn;
    std::vector<Step> steps;
    std::vector<std::string> lastTrail;
    std::string running;
  };
  // Hits A and B where they overlap. Whether B starts depends on the case: with G150 startable
  // too, B gets its turn because G150 passes the press on.
  const Step pressB{WM_LBUTTONDOWN, 70, 70, MK_LBUTTON};
  const Case cases[] = {
      {"a running interactor alone gets a move outside the tree",
       {"B"},
       {},
       {pressB, {WM_MOUSEMOVE, 290, 195, MK_LBUTTON}},
       {"B:1"},
       "B"},
      {"and the release there, which ends it",
       {"B"},
       {},
       {pressB, {WM_MOUSEMOVE, 290, 195, MK_LBUTTON}, {WM_LBUTTONUP, 290, 195, 0}},
       {"B:3"},
       ""},
      {"a running interactor's pass-on lets the tree and the view see the move (B itself is"
       " skipped by its graphic's walk)",
       {"B"},
       {"B"},
       {pressB, {WM_MOUSEMOVE, 30, 30, MK_LBUTTON}},
       {"B:1", "G150:1", "A:1", "G50:1", "V:1"},
       "B"},
      {"a right press starts nothing that wants the left one",
       {"B"},
       {},
       {{WM_RBUTTONDOWN, 70, 70, MK_RBUTTON}},
       {"G150:2", "B:2", "A:2", "G50:2", "V:2"},
       ""},
      {"a double click goes the same way as a press",
       {},
       {},
       {{WM_LBUTTONDBLCLK, 30, 30, MK_LBUTTON}},
       {"G150:4", "B:4", "A:4", "G50:4", "V:4"},
       ""},
      {"two running interactors both get the move, in start order",
       {"G150", "B"},
       {"G150"},
       {pressB, {WM_MOUSEMOVE, 100, 100, MK_LBUTTON}},
       {"G150:1", "B:1"},
       "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SViewHost host;
    STree tree(host);
    for (CProbe* p : tree.Probes()) {
      p->m_startable = Has(c.startable, p->m_name);
      p->m_passOn = Has(c.passOn, p->m_name);
    }
    for (const Step& step : c.steps) {
      // Cleared before each step, so what remains after the loop is the trail of the last message.
      Trail().clear();
      tree.Send(step.message, step.x, step.y, step.keys);
    }
    EXPECT_EQ(Trail(), c.lastTrail);
    // With two probes running the later one in Probes() is kept, so the case in which G150 and B
    // both run expects "B".
    std::string running;
    for (CProbe* p : tree.Probes())
      if (p->IsRunning()) running = p->m_name;
    EXPECT_EQ(running, c.running);
  }
}

TEST(SceneInput, RunningInteractorFirstEvenOutsideItsGraphic) {
  SViewHost host;
  STree tree(host);
  // A real click through the input path starts B and ends it.
  testkit::MouseMove(host.Screen(70, 70));
  testkit::PumpPending();
  Trail().clear();
  tree.pv->m_startable = false;
  EXPECT_TRUE(tree.Send(WM_LBUTTONDOWN, 70, 70, MK_LBUTTON));
  ASSERT_TRUE(tree.pb->IsRunning());
  // The capture belongs to the view's window, not to the interactor; it is what brings moves and
  // the release to the view when the mouse is elsewhere.
  EXPECT_EQ(GetCapture(), host.view->m_hWnd);
  Trail().clear();
  // (290, 195) is beyond G's right and bottom edges at 210 and 160, so B gets this move because it
  // runs, not because it was hit.
  EXPECT_TRUE(tree.Send(WM_MOUSEMOVE, 290, 195, MK_LBUTTON));
  EXPECT_EQ(Trail(), (std::vector<std::string>{"B:1"}));
  Trail().clear();
  EXPECT_TRUE(tree.Send(WM_LBUTTONUP, 290, 195));
  EXPECT_EQ(Trail(), (std::vector<std::string>{"B:3"}));
  EXPECT_FALSE(tree.pb->IsRunning());
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(host.view->GetInputManager()->GetCaptureCount(), 0);

  // Through the presenter's path: a drag from B to outside the tree; B, running, takes every
  // move and the release, and nobody else sees them.
  Trail().clear();
  testkit::Drag(host.Screen(70, 70), host.Screen(290, 195));
  // The testkit queues its input, so the trail is complete after the pending messages have been
  // pumped.
  testkit::PumpPending();
  // Must stop the test here, since back() on an empty vector is undefined.
  ASSERT_FALSE(Trail().empty());

  EXPECT_EQ(Trail().back(), "B:3");
  // Moves before the press may be offered to other probes, so the check that B alone is served
  // begins at B's press.
  const auto started = std::find(Trail().begin(), Trail().end(), "B:2");
  ASSERT_NE(started, Trail().end());
  // At least one move is asked for, not an exact number, because how many moves a drag makes is up
  // to the testkit.
  EXPECT_GE(std::count(started, Trail().end(), "B:1"), 1);
  // rfind with position 0 can match at the start alone, which makes it a prefix test.
  for (auto it = started; it != Trail().end(); ++it) EXPECT_EQ(it->rfind("B:", 0), 0u) << *it;
  EXPECT_FALSE(tree.pb->IsRunning());

  // Press and release over A.
  Trail().clear();
  testkit::Click(host.Screen(30, 30));
  testkit::PumpPending();
  // Looks for single entries instead of a whole trail, because the click also offers its events to
  // other probes on the way.
  EXPECT_TRUE(Has(Trail(), "A:2"));
  EXPECT_TRUE(Has(Trail(), "A:3"));
  EXPECT_FALSE(tree.pa->IsRunning());
}

TEST(SceneInput, AMessageDuringADispatchIsDropped) {
  SViewHost host;
  STree tree(host);
  // Starts as true, so the false expected below can come from nothing but the nested Send.
  bool nestedHandled = true;
  int nested = 0;
  tree.pb->m_onEvent = [&](CInputEvent&) {
    // The counter lets the first event alone send a message; without it, a nested move that did
    // get through would send another, and so on. The nested result is read at once, before the
    // outer press sets m_lastHandled again.
    if (nested++ == 0) nestedHandled = tree.Send(WM_MOUSEMOVE, 70, 70);
  };
  EXPECT_TRUE(tree.Send(WM_LBUTTONDOWN, 70, 70, MK_LBUTTON));
  EXPECT_FALSE(nestedHandled);
  EXPECT_EQ(nested, 1);
  // Checked after the outer press has returned, so it also shows that the nested move was not kept
  // for later.
  EXPECT_EQ(std::count(Trail().begin(), Trail().end(), "B:1"), 0);
}

TEST(SceneInput, TwoCapturingInteractorsCaptureOnce) {
  SViewHost host;
  STree tree(host);
  tree.g150->m_startable = true;
  tree.g150->m_passOn = true;  // starts and lets B start too
  EXPECT_TRUE(tree.Send(WM_LBUTTONDOWN, 70, 70, MK_LBUTTON));
  ASSERT_TRUE(tree.g150->IsRunning());
  ASSERT_TRUE(tree.pb->IsRunning());
  CInputManager* im = host.view->GetInputManager();
  // Two interactors are counted, yet the window captures once. One release then ends both, because
  // G150 passes it on to B, and the capture goes with the last of them.
  EXPECT_EQ(im->GetCaptureCount(), 2);
  EXPECT_EQ(GetCapture(), host.view->m_hWnd);
  EXPECT_TRUE(tree.Send(WM_LBUTTONUP, 70, 70));
  EXPECT_FALSE(tree.g150->IsRunning());
  EXPECT_FALSE(tree.pb->IsRunning());
  EXPECT_EQ(im->GetCaptureCount(), 0);
  EXPECT_EQ(GetCapture(), nullptr);
  tree.Send(WM_MOUSEMOVE, 70, 70);
  EXPECT_EQ(im->GetActiveCount(), 0);  // purged by the next dispatch
}

TEST(SceneInput, CursorOfWhatALeftPressWouldStart) {
  SViewHost host;
  STree tree(host);
  host.view->GetInputManager()->SetCursorTracking(true);
  HCURSOR cross = LoadCursor(nullptr, MAKEINTRESOURCE(IDC_CROSS));
  HCURSOR hand = LoadCursor(nullptr, MAKEINTRESOURCE(IDC_HAND));
  tree.pb->SetCursor(cross);
  tree.pa->SetCursor(hand);
  // With V, G150 and G50 out, A and B alone can decide the cursor. At (250, 180) nobody would
  // start, so the arrow is expected there.
  tree.pv->m_startable = false;
  tree.g150->m_startable = false;
  tree.g50->m_startable = false;
  struct Case {
    Point at;
    HCURSOR cursor;
  };
  const Case cases[] = {{{70, 70}, cross}, {{30, 30}, hand}, {{250, 180}, GetArrowCursor()}};
  for (const Case& c : cases) {
    tree.Send(WM_MOUSEMOVE, c.at.x, c.at.y);
    EXPECT_EQ(GetViewCursor(), c.cursor) << c.at.x;
    // The view answers WM_SETCURSOR with the view cursor.
    SetCursor(nullptr);
    // The cursor was cleared just before, so the check after this can't pass on one left from an
    // earlier case. TRUE tells the system that the cursor has been set.
    EXPECT_TRUE(SendMessage(host.view->m_hWnd, WM_SETCURSOR,
                            reinterpret_cast<WPARAM>(host.view->m_hWnd), HTCLIENT));
    EXPECT_EQ(GetCursor(), c.cursor) << c.at.x;
  }
  // A running foreground interactor freezes the cursor; a background one does not.
  tree.Send(WM_MOUSEMOVE, 70, 70);
  tree.Send(WM_LBUTTONDOWN, 70, 70, MK_LBUTTON);
  ASSERT_TRUE(tree.pb->IsRunning());
  // (30, 30) is over A, whose cursor is the hand; the cross still being there shows that B,
  // running in the foreground, holds the choice.
  tree.Send(WM_MOUSEMOVE, 30, 30, MK_LBUTTON);
  EXPECT_EQ(GetViewCursor(), cross);
  tree.Send(WM_LBUTTONUP, 30, 30);
  // Set between two presses, while B is idle. The same press and move then give A's hand, although
  // B is running again.
  tree.pb->SetBackground(true);
  tree.Send(WM_MOUSEMOVE, 70, 70);
  tree.Send(WM_LBUTTONDOWN, 70, 70, MK_LBUTTON);
  ASSERT_TRUE(tree.pb->IsRunning());
  tree.Send(WM_MOUSEMOVE, 30, 30, MK_LBUTTON);
  EXPECT_EQ(GetViewCursor(), hand);
  tree.Send(WM_LBUTTONUP, 30, 30);
}

TEST(SceneInput, HoverLeaveAndWheel) {
  SViewHost host;
  STree tree(host);
  // Stores copies, because the events are passed by reference and looked at after their dispatches
  // have ended.
  std::vector<CInputEvent> seen;
  tree.pv->m_startable = false;
  tree.pv->m_onEvent = [&](CInputEvent& e) { seen.push_back(e); };
  // Wheel messages carry screen coordinates while hover carries client ones. Sending the screen
  // point of client (40, 60) and expecting (40, 60) back tests the conversion.
  const Point screen = host.Screen(40, 60);
  tree.Send(WM_MOUSEHOVER, 12, 34);
  tree.Send(WM_MOUSELEAVE, 0, 0);
  // The delta is a signed number in the high word: -120 becomes 0xFF88 there and has to be read
  // back as -120, not as 65416.
  SendMessage(host.view->m_hWnd, WM_MOUSEWHEEL, static_cast<WPARAM>((-120 & 0xFFFF) << 16),
              Pack(screen.x, screen.y));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].m_kind, CInputEvent::kMouseHover);
  EXPECT_EQ(seen[0].m_client, (Point{12, 34}));
  EXPECT_EQ(seen[1].m_kind, CInputEvent::kMouseLeave);
  EXPECT_EQ(seen[2].m_kind, CInputEvent::kWheel);
  EXPECT_EQ(seen[2].m_client, (Point{40, 60}));
  EXPECT_EQ(seen[2].m_wheelDelta, -120);
  EXPECT_EQ(seen[2].m_button, CInputEvent::kNone);
}

namespace {
// Throws from the three calls that the dispatch, the cursor choice and the disconnect make on an
// interactor, so each walk can be tested with one class.
class CThrower : public CProbe {
 public:
  CThrower() : CProbe("T") {}
  bool OnInputEvent(CInputEvent&, int, int) override { throw std::runtime_error("boom"); }
  CInteractor* GetInteractorToStart(CInputEvent&, int, int, IInteractorFilter*) override {
    throw std::runtime_error("boom");
  }
  void Disconnect(CGraphic*) override { throw std::runtime_error("boom"); }
};
}  // namespace

TEST(SceneInput, ExceptionsEndTheWalkAndAreReported) {
  SViewHost host;
  STree tree(host);
  auto thrower = Make<CThrower>();
  tree.a->SetInteractor(thrower.get());
  tree.pa->m_startable = false;
  DebugText().clear();
  plat::SetDebugHandler(&CollectDebug, nullptr);
  // Without tracking, the move would not look for a cursor, and the throw from
  // GetInteractorToStart would not be reached.
  host.view->GetInputManager()->SetCursorTracking(true);
  tree.pv->m_startable = false;
  tree.Send(WM_MOUSEMOVE, 30, 30);
  plat::SetDebugHandler(nullptr, nullptr);
  EXPECT_NE(DebugText().find(L"UNHANDLED EXCEPTION in CDispatchInteractor::OnInputEvent\n"),
            std::wstring::npos);
  // The texts are compared letter for letter, so they have to stay the same as those the dispatch
  // interactor reports.
  EXPECT_NE(DebugText().find(L"UNHANDLED EXCPETION in CDispatchInteractor::GetInteractorToStart\n"),
            std::wstring::npos);
  // A busy flag left set by the exception would make the manager drop the messages that follow.
  EXPECT_FALSE(host.view->GetInputManager()->IsBusy());

  // Outside a dispatch interactor's walk: a view interactor that throws ends the dispatch and
  // the cursor choice; removing the graphic reports the disconnect walk.
  auto viewThrower = Make<CThrower>();
  host.view->AddInteractor(viewThrower.get());
  DebugText().clear();
  plat::SetDebugHandler(&CollectDebug, nullptr);
  // Outside G the thrower on A is not reached, so this exception comes from the view's interactor
  // and passes no dispatch interactor on its way to the manager.
  tree.Send(WM_MOUSEMOVE, 250, 180);
  // Removing A disconnects its interactors, among them the first thrower; the exception is
  // reported and does not leave RemoveChild.
  tree.g->RemoveChild(tree.a.get());
  plat::SetDebugHandler(nullptr, nullptr);
  EXPECT_NE(DebugText().find(L"CRITICAL ERROR: exception during dispatch"), std::wstring::npos);
  EXPECT_NE(DebugText().find(L"CRITICAL ERROR: exception during choosing mouse cursor"),
            std::wstring::npos);
  EXPECT_NE(DebugText().find(L"UNHANDLED EXCPETION in CDispatchInteractor::Disconnect\n"),
            std::wstring::npos);
  EXPECT_FALSE(host.view->GetInputManager()->IsBusy());
  // Still usable.
  Trail().clear();
  tree.pb->m_startable = true;
  // The throwing view interactor is still installed, but B starts and takes the press before the
  // view's interactors have their turn.
  EXPECT_TRUE(tree.Send(WM_LBUTTONDOWN, 70, 70, MK_LBUTTON));
  EXPECT_TRUE(tree.pb->IsRunning());
}
