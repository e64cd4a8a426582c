// The window/level of a dragged region: a right-button rectangle over an image pane; on
// release the image's window/level is computed automatically from the pixels inside it. A
// click without a rectangle opens the view's context menu instead. Every image pane holds one.
#pragma once

#include <memory>

#include "platform/ui/types.h"
#include "viewer/model/palette.h"
#include "viewer/scene/graphic.h"
#include "viewer/scene/interactor.h"
#include "viewer/ui/clip_cursor.h"

class CImagePane;
class CZor2View;

// The dashed rectangle shown while the region is dragged, in the pane's coordinates.
class CRegionFeedbackGraphic : public CGraphic {
 public:
  void SetCorners(plat::ui::Point first, plat::ui::Point second);
  void OnDraw(plat::ui::Dc* dc) override;
  plat::ui::Point GetFirst() const { return m_first; }
  plat::ui::Point GetSecond() const { return m_second; }

 private:
  plat::ui::Point m_first{}, m_second{};
};

class CPaletteFrameInteractor : public CInteractor {
  UI_DECLARE_DYNAMIC(CPaletteFrameInteractor)

 public:
  // The rectangle-label tool whose cursor and shape the drag shows.
  static constexpr std::uint32_t kRectangleLabel = 32874;

  CPaletteFrameInteractor();
  ~CPaletteFrameInteractor() override;

  bool IsEnabled(CInputManager* manager) override;
  bool IsStartEvent(CInputEvent& event) override;
  bool IsFinishEvent(CInputEvent& event) override;
  void Start(plat::ui::Object* target, CInputEvent& event) override;
  void Move(plat::ui::Object* target, CInputEvent& event) override;
  void Finish(plat::ui::Object* target, CInputEvent& event) override;
  // A cancelled drag removes its feedback and gives the clip and cursor back, without menu.
  void Abort(CInputEvent& event) override;

  // The region palette of a rectangle (pane coordinates) over an image of the size shown in
  // a pane of the width: both axes scale by the width ratio; the fractions keep their order.
  static SPalette RegionPalette(plat::ui::Point start, plat::ui::Point end, int paneWidth,
                                plat::ui::Size imageSize);

  CRegionFeedbackGraphic* GetFeedback() const { return m_feedback.get(); }
  bool IsClipping() const { return m_clip.IsSaved(); }

 private:
  void RemoveFeedback();
  void ApplyRegion(CImagePane* pane, CZor2View* view, plat::ui::Point end);

  plat::ui::Point m_start{};
  cfc::ref<CRegionFeedbackGraphic> m_feedback;
  CImagePane* m_feedbackPane = nullptr;
  CZor2View* m_timerView = nullptr;
  CClipCursor m_clip;
  plat::ui::win::HCURSOR m_savedCursor = nullptr;
  bool m_cursorSaved = false;
};
