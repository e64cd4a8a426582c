// The page pane's relays to its viewports: the annotation template of every slot, one slot's and
// the first's; the viewport under a point.
#include <gtest/gtest.h>

#include "viewer/annotations/annotation_pane.h"
#include "viewer/annotations/annotation_template.h"
#include "viewer/panes/page_pane.h"
#include "viewer/panes/tests/panes_fixture.h"

namespace ui = plat::ui;

namespace {

class PageRelaysTest : public panestest::PanesFixture {
 protected:
  static CPagePane* Pane(CZor2View* view) { return dynamic_cast<CPagePane*>(view->GetPagePane()); }
};

TEST_F(PageRelaysTest, TheTemplateGoesToEverySlotAndTheViewportUnderAPointIsFound) {
  panestest::ToolSeries& series = Make(10, 1);
  CZor2View* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  view->SendMessage(plat::ui::win::WM_COMMAND, 32803, 0);  // 2 × 2
  Settle(view);
  CPagePane* pane = Pane(view);
  ASSERT_NE(pane, nullptr);
  ASSERT_EQ(pane->GetViewportCount(), 4);
  cfc::ref<CAnnotationTemplate> ct(new CAnnotationTemplate(L"Reading", true, true));
  pane->SetAnnotationTemplate(ct.get(), false);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pane->GetAnnotationTemplate(i), ct.get()) << i;
  EXPECT_EQ(pane->GetFirstAnnotationTemplate(), ct.get());
  EXPECT_EQ(pane->GetAnnotationTemplate(4), nullptr);
  EXPECT_EQ(pane->GetAnnotationTemplate(-1), nullptr);
  pane->RebuildAnnotations();
  // The four cells, row by row; nothing outside.
  for (int i = 0; i < 4; ++i) {
    const ui::Rect r = pane->GetViewport(i)->GetRect();
    EXPECT_EQ(pane->HitTestViewport(r.left, r.top), pane->GetViewport(i)) << i;
    EXPECT_EQ(pane->HitTestViewport(r.right - 1, r.bottom - 1), pane->GetViewport(i)) << i;
  }
  EXPECT_EQ(pane->HitTestViewport(-1, 0), nullptr);
  EXPECT_EQ(pane->HitTestViewport(100000, 0), nullptr);
  // Tool images have no slice of the model: no identifier is shown.
  EXPECT_FALSE(pane->IsImageShown(L"1.2.3"));
}

}  // namespace
