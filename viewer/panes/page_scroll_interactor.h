// The page scroll drag: dragging over an image view pages (page views) or scrolls (stack
// views) by steps as the pointer passes a threshold from a moving base point; a click without
// a drag takes one step. With "Scroll Ultrafast" a stack view ties one image to a fixed number
// of pixels (dynamic pagination) and keeps the pointer on that grid.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/ui/types.h"
#include "viewer/scene/interactor.h"

class CZor2View;

namespace page_scroll_ids {
inline constexpr std::uint32_t kPageScroll = 32790;
inline constexpr std::uint32_t kSelectMode = 32899;
inline constexpr std::uint32_t kPrintPreviewMode = 32932;
inline constexpr std::uint32_t kShiftHeld = 33012;
inline constexpr std::uint32_t kCardioCine = 65228;
}  // namespace page_scroll_ids

class CPageScrollInteractor : public CInteractor {
  UI_DECLARE_DYNAMIC(CPageScrollInteractor)

 public:
  // The cursors (our pictures): idle in either direction, paging forward and backward.
  static constexpr std::uint16_t kIdleCursor = 166;
  static constexpr std::uint16_t kForwardCursor = 169;
  static constexpr std::uint16_t kBackwardCursor = 170;

  CPageScrollInteractor();

  bool IsEnabled(CInputManager* manager) override;
  // A view's interactor: the view is the target.
  plat::ui::Object* GetStartTarget(CInputEvent& event) override;
  bool IsStartEvent(CInputEvent& event) override;
  bool IsFinishEvent(CInputEvent& event) override;
  void Start(plat::ui::Object* target, CInputEvent& event) override;
  void Move(plat::ui::Object* target, CInputEvent& event) override;
  void Finish(plat::ui::Object* target, CInputEvent& event) override;
  // An aborted drag restores the cursor count and the processor hold, without the click step.
  void Abort(CInputEvent& event) override;

  // Result bytes: the low byte tells whether the view moved.
  virtual std::uint16_t Step(bool forward);
  virtual std::uint16_t ScrollBy(int count);

  // The distance of a point from the base point: positive upwards (with "Scrolling
  // Direction"), 0 without vertical motion.
  int SignedDistance(plat::ui::Point point) const;
  void SetArmed(bool on) { m_armed = on; }
  void SetClickPending(bool on) { m_clickPending = on; }
  void SetClickForward(bool on) { m_clickForward = on; }

  // What the last start worked out (for tests).
  int GetPixelsPerImage() const { return m_pixelsPerImage; }
  double GetSensitivity() const { return m_sensitivity; }
  int GetThresholdCount() const { return m_thresholdCount; }
  plat::ui::Point GetBasePoint() const { return m_base; }
  bool IsHoldingProcessor() const { return m_holding; }

  // The debug settings file and the mouse-position log, in the per-user runtime folder.
  static std::filesystem::path SettingsFile();
  static std::filesystem::path LogFile();

 protected:
  CZor2View* ViewOf(CInputEvent& event);
  void Rebase(CInputEvent& event);
  void SetDragCursor(int distance, bool paged);
  // The clean-up of the end: cursor count, log, processor hold.
  void EndCommon(CInputEvent& event);

 private:
  bool ContinuousTest(CZor2View* view);
  int StepThreshold(CZor2View* view, int mode);
  void SetUpDynamicPagination(CZor2View* view);
  static bool IsCardioCinePlaying(CInputManager* manager, CZor2View* view);

  plat::ui::Point m_remembered{};
  bool m_armed = false;
  plat::ui::Point m_base{};
  bool m_clickForward = true;
  bool m_clickPending = true;
  bool m_pageScrollMode = true;
  int m_thresholdCount = 4;
  int m_pixelsPerImage = 0;
  double m_sensitivity = 0;
  double m_imageCount = 0;
  bool m_logging = false;
  std::string m_logText;
  std::uint64_t m_lastTick = 0;
  std::uint16_t m_shownCursor = 0;
  bool m_holding = false;
  CZor2View* m_view = nullptr;
};
