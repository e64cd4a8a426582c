// The text graphic's fitting (centred boxes keep their centre and even sizes), clamping into
// an area, and which records a label drag announces.
#include <gtest/gtest.h>

#include "viewer/annotations/measurement_graphic.h"
#include "viewer/annotations/tests/measurement_support.h"
#include "viewer/annotations/tests/test_support.h"

namespace {

namespace ui = plat::ui;

TEST(TextGraphic, FitToTextCentredAndLeftAligned) {
  cfc::ref<CTextGraphic> t(new CTextGraphic);
  t->SetText(L"12.5 cm");
  t->SetRect(ui::Rect{100, 100, 140, 120});
  t->FitToText();
  const ui::Size left = t->GetSize();
  EXPECT_EQ(t->GetPosition(), (ui::Point{100, 100}));  // the top-left corner stays
  EXPECT_GT(left.cx, 10);
  // Format 1 is the centred one. The box is set again because the first fit has already changed
  // it.
  t->SetTextFormat(1);
  t->SetRect(ui::Rect{100, 100, 140, 120});
  t->FitToText();
  const ui::Rect r = t->GetRect();
  // The centre of the starting box is ((100 + 140) / 2, (100 + 120) / 2) = (120, 110). With even
  // sizes, half the width and height are whole pixels, so the box can grow or shrink equally on
  // both sides without moving its centre.
  EXPECT_EQ((r.left + r.right) / 2, 120);
  EXPECT_EQ((r.top + r.bottom) / 2, 110);
  EXPECT_EQ(r.Width() % 2, 0);
  EXPECT_EQ(r.Height() % 2, 0);
  // Making the width even must not make it smaller than the text needs, which the left-aligned fit
  // measured.
  EXPECT_GE(r.Width(), left.cx);
}

TEST(TextGraphic, ClampIntoRectAndAnnouncedChanges) {
  cfc::ref<CTextGraphic> t(new CTextGraphic);
  t->SetRect(ui::Rect{0, 0, 30, 10});
  const ui::Rect area{0, 0, 100, 50};
  EXPECT_EQ(t->ClampIntoRect(ui::Point{-5, -5}, area), (ui::Point{0, 0}));
  // The far edges limit the corner: x is at most 100 - 30 = 70 and y at most 50 - 10 = 40. The
  // next case shows that each axis is clamped on its own, as y stays 20.
  EXPECT_EQ(t->ClampIntoRect(ui::Point{90, 45}, area), (ui::Point{70, 40}));
  EXPECT_EQ(t->ClampIntoRect(ui::Point{200, 20}, area), (ui::Point{70, 20}));
  struct Case {
    int category, shape, variant;
    bool announced;
  };
  // All three numbers matter: shape 1 is announced in category 1 with variant 0, but not with
  // variant 2 and not in category 2.
  for (const Case& c : {Case{1, 1, 0, true}, Case{1, 3, 0, true}, Case{1, 4, 0, true},
                        Case{1, 8, 1, true}, Case{1, 12, 0, true}, Case{1, 1, 2, false},
                        Case{1, 9, 0, false}, Case{2, 1, 0, false}, Case{1, 5, 0, false}}) {
    CGraffity r;
    r.type[0] = c.category, r.type[1] = c.shape, r.type[2] = c.variant;
    EXPECT_EQ(CTextGraphic::AnnouncesChange(r), c.announced)
        << c.category << " " << c.shape << " " << c.variant;
  }
}

// The outline is white for a text colour summing to 250, black for 260.
TEST(TextGraphic, OutlineColourFollowsTheTextColourSum) {
  namespace w = plat::ui::win;
  struct Case {
    w::COLORREF text, outline;
  };
  for (const Case& c : {Case{w::RGB(100, 100, 50), w::RGB(255, 255, 255)},
                        Case{w::RGB(100, 100, 60), w::RGB(0, 0, 0)}}) {
    measure_test::Canvas canvas(120, 40);
    // The grey background equals neither the outline nor the text colour, so the pixels counted
    // below can only come from drawing.
    canvas.Clear(w::RGB(128, 128, 128));
    cfc::ref<CTextGraphic> t(new CTextGraphic);
    t->SetText(L"HU 40");
    t->SetColor(c.text);
    t->Measure(canvas.dc);
    t->MoveTo(10, 5);
    t->Draw(&canvas.dc);
    // Lower bounds are used instead of exact counts, since the number of pixels depends on the
    // font.
    EXPECT_GT(canvas.Count(c.outline), 20);
    EXPECT_GT(canvas.Count(c.text), 10);
  }
}

}  // namespace

#include "platform/ui/menu.h"

namespace {

TEST(MeasurementMenus, SubMenusTwoAndFiveOfMenu122) {
  namespace w = plat::ui::win;
  IMeasurementView::SMenuState state;
  state.checked = {33056};
  state.grayed = {32853};
  w::HMENU top = nullptr;
  // The call returns the submenu and hands its parent back through the last argument. Destroying
  // the parent also frees its submenus, so only top is destroyed below.
  w::HMENU angle = LoadMeasurementMenu(5, state, &top);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(plat::ui::GetMenuItemCount(top), 6);
  ASSERT_NE(angle, nullptr);
  // The 0 stands for a separator, which has no command id but still counts as an item.
  const std::vector<w::UINT> angleIds = {33055, 33056, 0, 32853, 32911};
  ASSERT_EQ(plat::ui::GetMenuItemCount(angle), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(plat::ui::GetMenuItemID(angle, i), angleIds[i]) << i;
  // MF_BYCOMMAND makes the lookup go by command id; without it 33056 would be meant as a position.
  EXPECT_TRUE(plat::ui::GetMenuState(angle, 33056, w::MF_BYCOMMAND) & w::MF_CHECKED);
  EXPECT_FALSE(plat::ui::GetMenuState(angle, 33055, w::MF_BYCOMMAND) & w::MF_CHECKED);
  EXPECT_TRUE(plat::ui::GetMenuState(angle, 32853, w::MF_BYCOMMAND) & w::MF_GRAYED);
  plat::ui::DestroyMenu(top);
  // The empty state marks nothing as checked or grayed. The variable top can be reused because the
  // first menu has already been destroyed.
  w::HMENU label = LoadMeasurementMenu(2, {}, &top);
  ASSERT_NE(label, nullptr);
  const std::vector<w::UINT> labelIds = {32897, 0, 32853, 32854, 32911, 37089};
  ASSERT_EQ(plat::ui::GetMenuItemCount(label), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(plat::ui::GetMenuItemID(label, i), labelIds[i]) << i;
  plat::ui::DestroyMenu(top);
}

}  // namespace
