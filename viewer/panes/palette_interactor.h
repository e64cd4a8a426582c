// The window/level drag: vertical motion steps the level, horizontal motion the width (or
// the PET bounds), each step a palette event to the view's document and, with window/level
// synchronisation on, the resulting palette to every document of the same modality and link
// group. A middle click opens the preset-window menu. Every slice image graphic holds one.
#pragma once

#include <cstdint>

#include "platform/ui/types.h"
#include "viewer/scene/interactor.h"

class CPaletteEvent;
class CZor2View;

namespace palette_ids {
inline constexpr std::uint32_t kPagePal = 32776;
inline constexpr std::uint32_t kPetLow = 33733;
inline constexpr std::uint32_t kPetHigh = 33734;
inline constexpr std::uint32_t kPageScroll = 32790;
inline constexpr std::uint32_t kPanZoom = 32794;
inline constexpr std::uint32_t kShiftHeld = 33012;
inline constexpr std::uint32_t kPaletteCommand = 34000;
inline constexpr std::uint32_t kCardioCine = 668;
// The placeholder PET command of the slice image graphic's interactor (matches neither).
inline constexpr std::uint32_t kNoPetCommand = 33323;
}  // namespace palette_ids

// The cursors of the drag (our pictures).
namespace palette_cursors {
inline constexpr std::uint16_t kOwn = 144;
inline constexpr std::uint16_t kDown = 148;
inline constexpr std::uint16_t kUp = 151;
inline constexpr std::uint16_t kVerticalLevel = 130;
inline constexpr std::uint16_t kRight = 145;
inline constexpr std::uint16_t kLeft = 146;
inline constexpr std::uint16_t kHorizontalLevel = 155;
}  // namespace palette_cursors

class CPaletteInteractor : public CInteractor {
  UI_DECLARE_DYNAMIC(CPaletteInteractor)

 public:
  explicit CPaletteInteractor(std::uint32_t modeCommand = palette_ids::kPagePal,
                              std::uint32_t petCommand = palette_ids::kNoPetCommand);

  bool IsEnabled(CInputManager* manager) override;
  bool OnInputEvent(CInputEvent& event, int lowest, int highest) override;
  bool IsStartEvent(CInputEvent& event) override;
  bool IsFinishEvent(CInputEvent& event) override;
  void Start(plat::ui::Object* target, CInputEvent& event) override;
  void Move(plat::ui::Object* target, CInputEvent& event) override;
  void Finish(plat::ui::Object* target, CInputEvent& event) override;
  // A cancelled drag cleans up as its end does, without the context menu.
  void Abort(CInputEvent& event) override;

  virtual void SendVerticalStep(int amount, CInputEvent& event);
  virtual void SendHorizontalStep(int amount, CInputEvent& event);
  virtual void SendPetLowStep(int amount, CInputEvent& event);
  virtual void SendPetHighStep(int amount, CInputEvent& event);
  virtual void SendFinish(CInputEvent& event);
  virtual void SendToDocument(CPaletteEvent& paletteEvent, CInputEvent& event);
  virtual void BroadcastSync(CPaletteEvent& paletteEvent, CInputEvent& event);
  virtual void BroadcastPetSync(CPaletteEvent& paletteEvent, CInputEvent& event);

  bool IsPaletteModeActive() const { return m_paletteMode; }
  bool IsPetMode() const { return m_petMode; }
  std::uint32_t GetPetCommand() const { return m_petCommand; }
  // The drag's bitmap-processor hold and hidden cursor (for tests).
  bool HoldsProcessor() const { return m_holding; }
  bool HidesCursor() const { return m_cursorHidden; }

 protected:
  void SendChange(int amount, CInputEvent& event, int kind);
  CZor2View* ViewOf(CInputEvent& event);
  // The end's clean-up: finish event, cursor, processor hold, hidden cursor.
  void CleanUp(CInputEvent& event);

 private:
  bool Addresses(CPaletteEvent& paletteEvent, CInputEvent& event);
  void SetShownCursor(std::uint16_t id);

  plat::ui::win::HCURSOR m_ownCursor = nullptr;
  bool m_paletteMode = false;
  std::uint32_t m_modeCommand;
  bool m_petMode = false;
  std::uint32_t m_petCommand;
  std::uint32_t m_initialPetCommand;
  bool m_syncAtBegin = false;
  plat::ui::Point m_last{};
  plat::ui::Point m_start{};
  plat::ui::win::HCURSOR m_savedCursor = nullptr;
  bool m_cursorSaved = false;
  std::uint16_t m_shownCursor = 0;
  plat::ui::Point m_savedScreen{};
  bool m_cursorHidden = false;
  bool m_holding = false;
  std::uint8_t m_startButton = CInputEvent::kNone;
  bool m_cleanedUp = true;
};
