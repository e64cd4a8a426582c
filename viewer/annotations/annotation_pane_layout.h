// The layouts of the annotation pane: headers at the top, footers at the bottom and a grid of
// equal cells between them, each list stacked from the top, from the bottom or centred; the
// mammography variant places only the first cell, on the side away from the breast.
#pragma once

#include "viewer/annotations/annotation_pane.h"
#include "viewer/scene/graphic.h"

class CAnnotationPaneLayout : public CLayout {
 public:
  static constexpr int kMargin = 3;
  enum Mode { kTopDown = 0, kBottomUp = 1, kCentred = 2 };

  void Arrange(CGroupGraphic* group) override { LayOut(group); }
  void OnChildChanged(CGroupGraphic* group, SGraphicChange& change) override {
    (void)group;
    (void)change;
  }
  virtual void LayOut(CGroupGraphic* group);
  // The heights of the list's graphics the small-window rule does not hide.
  virtual int MeasureListHeight(CAnnotationGraphicList& list, bool small);
  // Places the list's graphics; answers the height used.
  virtual int LayOutList(CAnnotationPane* pane, CAnnotationGraphicList& list, int left, int top,
                         int right, int bottom, int mode, bool small);

 protected:
  // Headers and footers; false for a group that is not a pane with a template.
  bool LayOutBands(CGroupGraphic* group, CAnnotationPane*& pane, int& top, int& bottom,
                   bool& small);
  virtual bool IsMammography() const { return false; }
  bool m_mirrored = false;
};

class CMammoAnnotationPaneLayout : public CAnnotationPaneLayout {
 public:
  void LayOut(CGroupGraphic* group) override;
  // From the display-side record, else the laterality: "L" puts the items on the right.
  virtual bool DetermineSide(CAnnotationPane* pane);
  bool IsMirrored() const { return m_mirrored; }

 protected:
  bool IsMammography() const override { return true; }

 private:
  bool m_remembered = false;
};
