// The graphic drag interactor: the dragged graphic follows the mouse in its parent's
// coordinates; the right button, Ctrl, or Shift without the momentary zoom start nothing.
#include <gtest/gtest.h>

#include <climits>

#include "viewer/annotations/measurement_graphic.h"
#include "viewer/annotations/tests/test_support.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;

// The label starts at (50, 60) in a group whose own corner is (0, 0), so mouse points and label
// positions can be compared as the same numbers.
struct Scene {
  Scene() : group(new CGroupGraphic), label(new CTextGraphic) {
    group->SetRect(ui::Rect{0, 0, 300, 300});
    label->SetText(L"drag me");
    label->SetRect(ui::Rect{50, 60, 110, 80});
    group->AddChild(label.get());
    drag = new CGraphicDragInteractor(7, nullptr, nullptr);
    label->SetInteractor(drag);
  }
  // The press goes through the group's dispatch, so the label has to be found under the point
  // before its interactor sees it.
  bool Press(ui::Point at, std::uint32_t keys, std::uint8_t button = CInputEvent::kLeft) {
    CInputEvent e;
    e.m_kind = CInputEvent::kButtonDown;
    e.m_client = e.m_point = at;
    e.m_keyFlags = keys;
    e.m_button = button;
    group->DispatchInput(e);
    return drag->IsRunning();
  }
  // Moves and the release go straight to the interactor, with button and key flags left at their
  // defaults.
  void Send(int kind, ui::Point at) {
    CInputEvent e;
    e.m_kind = kind;
    e.m_client = e.m_point = at;
    drag->OnInputEvent(e, 0, INT_MAX);
  }
  cfc::ref<CGroupGraphic> group;
  cfc::ref<CTextGraphic> label;
  CGraphicDragInteractor* drag;
};

TEST(GraphicDrag, FollowsTheMouseAndStartsOnlyOnTheLeftButton) {
  Scene s;
  EXPECT_FALSE(s.Press(ui::Point{60, 70}, w::MK_RBUTTON, CInputEvent::kRight));
  EXPECT_FALSE(s.Press(ui::Point{60, 70}, w::MK_LBUTTON | w::MK_CONTROL));
  EXPECT_FALSE(s.Press(ui::Point{60, 70}, w::MK_LBUTTON | w::MK_SHIFT));  // no momentary zoom
  ASSERT_TRUE(s.Press(ui::Point{60, 70}, w::MK_LBUTTON));
  EXPECT_EQ(s.drag->GetDragSpace(), s.group.get());
  EXPECT_EQ(s.drag->GetDragId(), 7);
  s.Send(CInputEvent::kMove, ui::Point{70, 75});
  s.Send(CInputEvent::kMove, ui::Point{90, 65});
  // From the press at (60, 70) to the last move at (90, 65) the mouse shifts by (30, -5), which
  // takes the label from (50, 60) to (80, 55). The move in between adds nothing to the sum.
  EXPECT_EQ(s.label->GetPosition(), (ui::Point{80, 55}));
  s.Send(CInputEvent::kButtonUp, ui::Point{90, 65});
  EXPECT_FALSE(s.drag->IsRunning());
  EXPECT_EQ(s.label->GetPosition(), (ui::Point{80, 55}));
}

}  // namespace
