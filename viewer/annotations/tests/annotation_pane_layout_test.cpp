// The pane layouts over item graphics of given sizes: header, footer and grid placement, list
// modes, alignment, the small-window, MPR and "Limited" rules, and the mammography side.
#include "viewer/annotations/annotation_pane_layout.h"

#include <gtest/gtest.h>

#include <map>

#include "viewer/annotations/annotation_strings.h"
#include "viewer/annotations/data_provider.h"
#include "viewer/annotations/tests/fake_image.h"
#include "viewer/model/modality.h"

namespace {

namespace ui = plat::ui;

// An item graphic whose measured size is given by the test.
class CSizedGraphic : public CAnnotationGraphic {
 public:
  CSizedGraphic(CAnnotation* item, CAnnotationDataProvider* provider, int flags, ui::Size size)
      : CAnnotationGraphic(item, provider, flags), m_size(size) {}
  // Sets the bounds from the given size instead of measuring text, so the expected rectangles
  // depend only on the layout. The position is kept, because measuring must not move a graphic
  // that has already been placed.
  ui::Size ComputeSize() override {
    const ui::Point at = GetPosition();
    SetBounds(ui::Rect{at.x, at.y, at.x + m_size.cx, at.y + m_size.cy});
    return m_size;
  }
  ui::Size m_size;
};

class CSizedPane : public CAnnotationPane {
 public:
  explicit CSizedPane(int modality) : CAnnotationPane(modality) {}
  std::map<const CAnnotation*, ui::Size> sizes;

 protected:
  CAnnotationGraphicRef MakeItemGraphic(CAnnotation* item, int flags) override {
    // The pane creates the graphics itself, so the test's sizes reach them through this map, keyed
    // by item. An item that was never registered measures 50 by 10.
    const auto it = sizes.find(item);
    const ui::Size size = it == sizes.end() ? ui::Size{50, 10} : it->second;
    return CAnnotationGraphicRef(new CSizedGraphic(item, GetDataProvider(), flags, size));
  }
};

struct Fixture {
  // The provider points at the image and the pane at the provider, so both are declared ahead of
  // the pane and outlive the fixture's reference to it.
  explicit Fixture(int modality = 1) : provider(&image), pane(new CSizedPane(modality)) {}
  // Returns a bare pointer that stays valid for the fixture's life, because items holds a
  // reference. The tests wrap it in a CAnnotationRef again, which works because the count is kept
  // in the item itself.
  CAnnotation* Item(int fieldId, int alignment, ui::Size size, bool small = true) {
    CAnnotationRef item(new CAnnotation(fieldId, alignment, L"Arial", 16, 0xFFFFFF, 0, 0,
                                        false, false));
    item->SetShowInSmallWindow(small);
    pane->sizes[item.get()] = size;
    items.push_back(item);
    return item.get();
  }
  void Show(int width, int height) {
    pane->SetDataProvider(&provider);
    pane->SetTemplate(tmpl.get());
    pane->SetRect(ui::Rect{0, 0, width, height});
    pane->Rebuild();
  }
  ui::Rect BoundsOf(const CAnnotation* item) {
    for (int i = 0; i < pane->GetChildCount(); ++i) {
      auto* g = dynamic_cast<CAnnotationGraphic*>(pane->GetChild(i));
      if (g && g->GetItem() == item) return g->GetRect();
    }
    // No rectangle expected in these tests looks like this, so an item without a graphic fails the
    // comparison instead of matching by chance.
    return ui::Rect{-1, -1, -1, -1};
  }
  bool Shown(const CAnnotation* item) {
    for (int i = 0; i < pane->GetChildCount(); ++i) {
      auto* g = dynamic_cast<CAnnotationGraphic*>(pane->GetChild(i));
      if (g && g->GetItem() == item) return (g->GetFlags() & CGraphic::kVisible) != 0;
    }
    return false;
  }
  annotation_test::CFakeImage image;
  CAnnotationDataProvider provider;
  cfc::ref<CSizedPane> pane;
  CAnnotationTemplateRef tmpl{new CAnnotationTemplate(L"layout", true, true)};
  std::vector<CAnnotationRef> items;
};

// A margin of 3 leaves 400 of the 406 pixels in width, or three columns of 133.33. In height 300
// remain, and the header of 20 leaves 280, or three rows of 93.33.
TEST(AnnPaneLayout, HeaderAndGridIn406By306) {
  Fixture f;
  CAnnotation* header = f.Item(2, 0, {120, 20});
  f.tmpl->GetHeaders().push_back(CAnnotationRef(header));
  CAnnotation* topLeft1 = f.Item(3, 0, {60, 20});
  CAnnotation* topLeft2 = f.Item(4, 0, {60, 30});
  f.tmpl->AddToCell(0, 0, CAnnotationRef(topLeft1));
  f.tmpl->AddToCell(0, 0, CAnnotationRef(topLeft2));
  CAnnotation* bottomLeft1 = f.Item(5, 0, {60, 20});
  CAnnotation* bottomLeft2 = f.Item(6, 0, {60, 30});
  f.tmpl->AddToCell(0, 2, CAnnotationRef(bottomLeft1));
  f.tmpl->AddToCell(0, 2, CAnnotationRef(bottomLeft2));
  CAnnotation* middle1 = f.Item(8, 0, {40, 20});
  CAnnotation* middle2 = f.Item(9, 0, {40, 30});
  f.tmpl->AddToCell(1, 1, CAnnotationRef(middle1));
  f.tmpl->AddToCell(1, 1, CAnnotationRef(middle2));
  CAnnotation* right = f.Item(10, 1, {100, 20});
  CAnnotation* centred = f.Item(11, 2, {100, 20});
  f.tmpl->AddToCell(2, 0, CAnnotationRef(right));
  f.tmpl->AddToCell(2, 0, CAnnotationRef(centred));
  f.Show(406, 306);

  EXPECT_EQ(f.BoundsOf(header), (ui::Rect{3, 3, 123, 23}));
  // Rows of 93.33 from y 23 (tops 23, 116, 209), columns of 133.33 (lefts 3, 136, 269).
  EXPECT_EQ(f.BoundsOf(topLeft1), (ui::Rect{3, 23, 63, 43}));
  EXPECT_EQ(f.BoundsOf(topLeft2), (ui::Rect{3, 43, 63, 73}));
  EXPECT_EQ(f.BoundsOf(bottomLeft1), (ui::Rect{3, 282, 63, 302}));  // bottom 209 + 93
  // Lists in the bottom row grow upwards from the first item: its top is 302 - 20 = 282, so the
  // second ends there and starts at 282 - 30 = 252.
  EXPECT_EQ(f.BoundsOf(bottomLeft2), (ui::Rect{3, 252, 63, 282}));
  EXPECT_EQ(f.BoundsOf(middle1), (ui::Rect{136, 137, 176, 157}));  // 116 + (93 - 50) / 2
  EXPECT_EQ(f.BoundsOf(middle2), (ui::Rect{136, 157, 176, 187}));
  EXPECT_EQ(f.BoundsOf(right), (ui::Rect{302, 23, 402, 43}));
  // Centred between 269 and 402, the edges fall on 285.5 and 385.5; the expected whole pixels
  // enclose both, which makes the rectangle 101 wide.
  EXPECT_EQ(f.BoundsOf(centred), (ui::Rect{285, 43, 386, 63}));
  EXPECT_FALSE(f.pane->IsSmallWindow());
}

TEST(AnnPaneLayout, FootersStackUpAndLimitedItemsAreCutAtTheCell) {
  Fixture f;
  CAnnotation* footer1 = f.Item(2, 0, {80, 20});
  CAnnotation* footer2 = f.Item(3, 1, {80, 10});
  f.tmpl->GetFooters().push_back(CAnnotationRef(footer1));
  f.tmpl->GetFooters().push_back(CAnnotationRef(footer2));
  CAnnotation* limited = f.Item(4, 0, {300, 20});
  limited->SetFormat(AnnotationString(11154));
  CAnnotation* unlimited = f.Item(5, 0, {300, 20});
  f.tmpl->AddToCell(0, 0, CAnnotationRef(limited));
  f.tmpl->AddToCell(0, 0, CAnnotationRef(unlimited));
  f.Show(406, 306);
  EXPECT_EQ(f.BoundsOf(footer1), (ui::Rect{3, 283, 83, 303}));
  // The second footer sits on top of the first: 283 - 10 = 273. Footers align to the full width,
  // so its left is 403 - 80 = 323.
  EXPECT_EQ(f.BoundsOf(footer2), (ui::Rect{323, 273, 403, 283}));
  // Column 0 is 133 wide, so the item of 300 is cut at 3 + 133 = 136. The one below keeps its
  // width and runs on to 303, across the next columns.
  EXPECT_EQ(f.BoundsOf(limited), (ui::Rect{3, 3, 136, 23}));
  EXPECT_EQ(f.BoundsOf(unlimited), (ui::Rect{3, 23, 303, 43}));
}

TEST(AnnPaneLayout, SmallWindowsHideItemsAndMprLabelsShowOnlyInObliqueViews) {
  struct Case {
    int width, height;
    bool printPage, mpr;
    int plane;
    bool small, labelShown;
  };
  // 200 by 200 still counts as small and one more pixel in width does not; a print page of 200 by
  // 200 does not either. In an MPR view, plane kind 1 hides field 88 and kind 4 shows it.
  const Case cases[] = {
      {200, 200, false, false, 0, true, true},  {201, 200, false, false, 0, false, true},
      {200, 200, true, false, 0, false, true},  {406, 306, false, true, 1, false, false},
      {406, 306, false, true, 4, false, true},
  };
  for (const Case& c : cases) {
    Fixture f;
    CAnnotation* hidden = f.Item(2, 0, {50, 20}, false);
    CAnnotation* kept = f.Item(3, 0, {50, 20}, true);
    CAnnotation* label = f.Item(88, 0, {50, 20}, true);
    f.tmpl->AddToCell(0, 0, CAnnotationRef(hidden));
    f.tmpl->AddToCell(0, 0, CAnnotationRef(kept));
    f.tmpl->AddToCell(1, 0, CAnnotationRef(label));
    SAnnotationViewKind kind;
    kind.printPage = c.printPage;
    kind.mpr = c.mpr;
    kind.mprPlaneKind = c.plane;
    f.pane->SetViewKind(kind);
    f.Show(c.width, c.height);
    EXPECT_EQ(f.pane->IsSmallWindow(), c.small) << c.width << "x" << c.height;
    EXPECT_EQ(f.Shown(hidden), !c.small);
    // A hidden item takes no space: this one starts at the margin of 3, or at 3 + 20 = 23 below a
    // visible one.
    EXPECT_EQ(f.BoundsOf(kept).top, c.small ? 3 : 23) << "the next item moves up";
    EXPECT_EQ(f.Shown(label), c.labelShown);
  }
}

TEST(AnnPaneLayout, MammogramsPutTheFirstCellAwayFromTheBreastAndKeepTheSide) {
  Fixture f(MODALITY_MG);
  CAnnotation* first = f.Item(2, 0, {100, 20});
  CAnnotation* second = f.Item(3, 2, {60, 20});
  CAnnotation* other = f.Item(4, 0, {60, 20});
  f.tmpl->AddToCell(0, 0, CAnnotationRef(first));
  f.tmpl->AddToCell(0, 0, CAnnotationRef(second));
  f.tmpl->AddToCell(1, 1, CAnnotationRef(other));
  struct Step {
    const wchar_t* laterality;
    bool right;
  };
  // The order matters, since all steps share one pane that remembers its side: B after L stays on
  // the right, and R moves the cell to the left.
  const Step steps[] = {{L"L", true}, {L"", true}, {L"B", true}, {L"R", false}, {L"", false}};
  for (const Step& s : steps) {
    f.image.laterality = s.laterality;
    // In the first step this runs before the pane has a template or provider, so Rebuild has to
    // accept having neither.
    f.pane->Rebuild();
    f.Show(406, 306);
    f.pane->Relayout();
    if (s.right) {
      // The items' own alignments 0 and 2 have no effect here: both end at 402, so the lefts are
      // 402 - 100 = 302 and 402 - 60 = 342.
      EXPECT_EQ(f.BoundsOf(first), (ui::Rect{302, 3, 402, 23})) << "after " << s.laterality;
      EXPECT_EQ(f.BoundsOf(second), (ui::Rect{342, 23, 402, 43}));
    } else {
      EXPECT_EQ(f.BoundsOf(first), (ui::Rect{3, 3, 103, 23})) << "after " << s.laterality;
      EXPECT_EQ(f.BoundsOf(second), (ui::Rect{3, 23, 63, 43}));
    }
    EXPECT_FALSE(f.Shown(other));
  }
}

}  // namespace

namespace {

TEST(AnnPaneLayout, OnlyApplicableTemplatesAreTakenWhenAsked) {
  Fixture f;  // the fake image is modality 1
  CAnnotationTemplateRef other(new CAnnotationTemplate(L"mr only", false, true));
  other->SetModalities(L"MR");
  f.pane->SetDataProvider(&f.provider);
  // A refusal leaves the pane without a template, as it was before; the later call without the
  // flag takes this same template unchecked.
  f.pane->SetTemplate(other.get(), true);
  EXPECT_EQ(f.pane->GetTemplate(), nullptr);
  f.pane->SetTemplate(f.tmpl.get(), true);
  EXPECT_EQ(f.pane->GetTemplate(), f.tmpl.get());
  f.pane->SetTemplate(other.get());
  EXPECT_EQ(f.pane->GetTemplate(), other.get());
}

}  // namespace
