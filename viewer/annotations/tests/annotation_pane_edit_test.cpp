// The pane's edit operations: moves in four directions across cells, header and footer as a
// table of moves and resulting templates; selection with and without Ctrl; deletes;
// placeholders and the edit grid.
#include "viewer/annotations/annotation_pane.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/gdi.h"
#include "viewer/annotations/data_provider.h"
#include "viewer/annotations/tests/test_support.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;

CAnnotationRef Item(int fieldId, int alignment = 0) {
  return CAnnotationRef(
      new CAnnotation(fieldId, alignment, L"Arial", 16, 0xFFFFFF, 0, 0, false, false));
}

std::string Ids(const CAnnotationList& list) {
  std::string s;
  for (const CAnnotationRef& item : list) {
    if (!s.empty()) s += ",";
    s += item->GetFieldId() == 0 ? "_" : std::to_string(item->GetFieldId());
    if (item->GetFieldId() != 0) s += "abc"[item->GetAlignment() % 3];
  }
  return s;
}

// "H[..] F[..] cr[..]" with the non-empty cells; items as field id and alignment letter.
std::string Describe(CAnnotationTemplate& t) {
  std::string s = "H[" + Ids(t.GetHeaders()) + "] F[" + Ids(t.GetFooters()) + "]";
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      if (!t.GetCell(c, r)->empty())
        s += " " + std::to_string(c) + std::to_string(r) + "[" + Ids(*t.GetCell(c, r)) + "]";
  return s;
}

struct Editor {
  Editor() : provider(nullptr), pane(new CAnnotationPane(1)) {
    tmpl->GetHeaders().push_back(Item(2));
    tmpl->GetFooters().push_back(Item(3));
    tmpl->AddToCell(0, 0, Item(4));
    tmpl->AddToCell(0, 0, Item(5));
    tmpl->AddToCell(1, 1, Item(6, 2));
    tmpl->AddToCell(2, 2, Item(7, 1));
    tmpl->AddToCell(2, 2, Item(8, 1));
    pane->SetRect(ui::Rect{0, 0, 406, 306});
    pane->SetDataProvider(&provider);
    pane->SetTemplate(tmpl.get());
  }
  CAnnotation* Find(int fieldId) {
    for (CAnnotationList* list : {&tmpl->GetHeaders(), &tmpl->GetFooters()})
      for (auto& item : *list)
        if (item->GetFieldId() == fieldId) return item.get();
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r)
        for (auto& item : *tmpl->GetCell(c, r))
          if (item->GetFieldId() == fieldId) return item.get();
    return nullptr;
  }
  CAnnotationDataProvider provider;
  cfc::ref<CAnnotationPane> pane;
  CAnnotationTemplateRef tmpl{new CAnnotationTemplate(L"edit", true, true)};
};

TEST(AnnPaneEdit, MovesAcrossCellsHeaderAndFooter) {
  struct Move {
    int field, direction;
  };
  struct Case {
    std::vector<Move> moves;
    const char* result;
  };
  const char* start = "H[2a] F[3a] 00[4a,5a] 11[6c] 22[7b,8b]";
  const Case cases[] = {
      {{}, start},
      {{{5, 0}}, "H[2a] F[3a] 00[5a,4a] 11[6c] 22[7b,8b]"},       // up inside a top list
      {{{4, 0}}, "H[2a,4c] F[3a] 00[5a] 11[6c] 22[7b,8b]"},       // first of row 0 up: header
      {{{5, 1}}, "H[2a] F[3a] 00[4a] 01[5a] 11[6c] 22[7b,8b]"},   // last of row 0 down: front of row 1
      {{{2, 1}}, "H[] F[3a] 00[4a,5a] 10[2c] 11[6c] 22[7b,8b]"},  // header down: cell (1,0)
      {{{2, 0}}, start},                                           // header up: no target
      {{{3, 0}}, "H[2a] F[] 00[4a,5a] 11[6c] 12[3c] 22[7b,8b]"},  // footer up: cell (1,2)
      // Row 2 stacks up from its bottom: 7 is its front (lowest), 8 above it.
      {{{7, 1}}, "H[2a] F[3a,7c] 00[4a,5a] 11[6c] 22[8b]"},       // the lowest item down: footer
      {{{7, 0}}, "H[2a] F[3a] 00[4a,5a] 11[6c] 22[8b,7b]"},       // up: past the item above
      {{{8, 1}}, "H[2a] F[3a] 00[4a,5a] 11[6c] 22[8b,7b]"},       // down: below the lowest
      {{{8, 0}}, "H[2a] F[3a] 00[4a,5a] 11[6c] 21[8b] 22[7b]"},   // the top one up: row 1
      {{{6, 2}}, "H[2a] F[3a] 00[4a,5a] 01[6a] 22[7b,8b]"},       // left: default alignment 0
      {{{6, 3}}, "H[2a] F[3a] 00[4a,5a] 21[6b] 22[7b,8b]"},       // right: alignment 1
      {{{4, 2}}, start},                                           // left of column 0: none
      {{{6, 0}, {6, 0}}, "H[2a,6c] F[3a] 00[4a,5a] 22[7b,8b]"},    // row 1 up twice
  };
  for (const Case& c : cases) {
    Editor e;
    for (const Move& m : c.moves) e.pane->MoveItem(e.Find(m.field), m.direction);
    EXPECT_EQ(Describe(*e.tmpl), c.result)
        << "moves from " << start << ": " << c.moves.size() << " first field "
        << (c.moves.empty() ? 0 : c.moves[0].field);
  }
  Editor e;
  e.pane->MoveToHeaderOrFooter(e.Find(8), false);
  EXPECT_EQ(Describe(*e.tmpl), "H[2a] F[3a,8b] 00[4a,5a] 11[6c] 22[7b]");
  e.pane->MoveToHeaderOrFooter(e.Find(3), true);
  EXPECT_EQ(Describe(*e.tmpl), "H[2a,3a] F[8b] 00[4a,5a] 11[6c] 22[7b]");
  e.pane->MoveToHeaderOrFooter(e.Find(2), true);  // already there: nothing
  EXPECT_EQ(Describe(*e.tmpl), "H[2a,3a] F[8b] 00[4a,5a] 11[6c] 22[7b]");
}

TEST(AnnPaneEdit, PlaceholdersFillEveryCellAndTakeMovedItems) {
  Editor e;
  e.pane->SetEditMode(true);
  EXPECT_EQ(Describe(*e.tmpl),
            "H[2a] F[3a] 00[4a,5a,_] 01[_] 02[_] 10[_] 11[6c,_] 12[_] 20[_] 21[_] 22[7b,8b,_]");
  // Down before a trailing placeholder leaves the list; into a cell ending with one, the
  // placeholder is replaced (and the rebuild adds a new one).
  e.pane->MoveItem(e.Find(5), 1);
  EXPECT_EQ(Describe(*e.tmpl),
            "H[2a] F[3a] 00[4a,_] 01[5a,_] 02[_] 10[_] 11[6c,_] 12[_] 20[_] 21[_] 22[7b,8b,_]");
  e.pane->MoveItem(e.Find(6), 2);
  EXPECT_EQ(Describe(*e.tmpl),
            "H[2a] F[3a] 00[4a,_] 01[5a,6a,_] 02[_] 10[_] 11[_] 12[_] 20[_] 21[_] 22[7b,8b,_]");
  e.pane->SetEditMode(false);
  EXPECT_EQ(Describe(*e.tmpl), "H[2a] F[3a] 00[4a] 01[5a,6a] 22[7b,8b]");
}

TEST(AnnPaneEdit, SelectionWithAndWithoutCtrlAndDeletes) {
  Editor e;
  int told = 0;
  e.pane->SetEditMode(true, [&] { ++told; });
  // Item graphics measure as zero without a view: give them places to hit.
  for (int i = 0; i < e.pane->GetChildCount(); ++i) {
    auto* g = dynamic_cast<CAnnotationGraphic*>(e.pane->GetChild(i));
    const int id = g->GetItem()->GetFieldId();
    g->SetRect(ui::Rect{id * 20, 10, id * 20 + 15, 25});
  }
  e.pane->SelectAt(ui::Point{4 * 20 + 1, 12}, true);
  ASSERT_EQ(e.pane->GetSelection().size(), 1u);
  EXPECT_EQ(e.pane->GetSelection()[0]->GetFieldId(), 4);
  EXPECT_GT(told, 0);
  e.pane->SelectAt(ui::Point{7 * 20 + 1, 12}, false);  // Ctrl adds
  EXPECT_EQ(e.pane->GetSelection().size(), 2u);
  e.pane->SelectAt(ui::Point{4 * 20 + 1, 12}, false);  // Ctrl again removes
  ASSERT_EQ(e.pane->GetSelection().size(), 1u);
  EXPECT_EQ(e.pane->GetSelection()[0]->GetFieldId(), 7);
  e.pane->SelectAt(ui::Point{6 * 20 + 1, 12}, true);  // without Ctrl: only the new one
  ASSERT_EQ(e.pane->GetSelection().size(), 1u);
  EXPECT_EQ(e.pane->GetSelection()[0]->GetFieldId(), 6);
  EXPECT_EQ(e.pane->GetItemAt(ui::Point{6 * 20 + 1, 12}).get(), e.Find(6));
  e.pane->DeleteSelected();
  EXPECT_EQ(e.Find(6), nullptr);
  EXPECT_TRUE(e.pane->GetSelection().empty()) << "the deleted item leaves the selection";
  e.pane->SelectAll(true);
  EXPECT_EQ(e.pane->GetSelection().size(), static_cast<size_t>(e.pane->GetChildCount()));
  e.pane->DeleteAll();
  EXPECT_EQ(Describe(*e.tmpl),
            "H[] F[] 00[_] 01[_] 02[_] 10[_] 11[_] 12[_] 20[_] 21[_] 22[_]");
  // Outside edit mode deletes do nothing.
  Editor viewing;
  viewing.pane->SelectAll(true);
  viewing.pane->DeleteAll();
  EXPECT_NE(viewing.Find(4), nullptr);
}

TEST(AnnPaneEdit, TheEditGridIsRedOverThePane) {
  Editor e;
  e.pane->SetEditMode(true);
  ui::Dc dc;
  dc.CreateCompatibleDC(nullptr);
  const w::HBITMAP bitmap = ui::CreateCompatibleBitmap(nullptr, 406, 306);
  const w::HGDIOBJ old = dc.SelectObject(bitmap);
  e.pane->OnDraw(&dc);
  const w::COLORREF red = w::RGB(255, 0, 0);
  // Without a view the headers and footers measure 0: TOP 0, BOTTOM 305, W 405.
  EXPECT_EQ(ui::GetPixel(dc.m_hDC, 200, 0), red);
  EXPECT_EQ(ui::GetPixel(dc.m_hDC, 135, 50), red);   // (int)(405 / 3)
  EXPECT_EQ(ui::GetPixel(dc.m_hDC, 270, 50), red);
  EXPECT_EQ(ui::GetPixel(dc.m_hDC, 50, 101), red);   // (int)(305 / 3)
  EXPECT_EQ(ui::GetPixel(dc.m_hDC, 50, 203), red);
  EXPECT_NE(ui::GetPixel(dc.m_hDC, 50, 50), red);
  dc.SelectObject(old);
  ui::DeleteObject(bitmap);
}

}  // namespace
