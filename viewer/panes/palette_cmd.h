// The preset-window command: the "Preset W&indow" menu of the series context menu and of the
// middle click — automatic, recommended, collective and inverted display, the user's window
// presets of the series' modality and their cycle, ten preset slots, and the image's own
// DICOM windows and VOI LUTs — each choice a palette event to the document, or to every
// document while window/level synchronisation is on.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/wnd.h"
#include "viewer/model/palette.h"
#include "viewer/scene/command.h"

class CZor2Doc;
class CZor2View;
class IPaletteSeries;
class IViewImage;

namespace palette_cmd_ids {
inline constexpr std::uint32_t kFirstPreset = 34000;
inline constexpr std::uint32_t kLastPreset = 34255;
inline constexpr std::uint32_t kAutomatic = 32945;
inline constexpr std::uint32_t kRecommended = 32927;
inline constexpr std::uint32_t kCollective = 32928;
inline constexpr std::uint32_t kInvert = 32929;
inline constexpr std::uint32_t kNext = 32792;
inline constexpr std::uint32_t kFirstDicom = 48001;
inline constexpr std::uint32_t kLastDicom = 48100;
inline constexpr std::uint32_t kNextRecommended = 37090;
inline constexpr std::uint32_t kFirstSlot = 37105;
inline constexpr std::uint32_t kLastSlot = 37114;
}  // namespace palette_cmd_ids

// What the command needs of the application: the SUV unit switch of every series and its
// failure message. Without it no unit can be switched.
class IPaletteCommandServices {
 public:
  // Switches every series to the SUV unit (1 to 4); false when that is not possible.
  virtual bool SwitchSuvUnit(int unit) {
    (void)unit;
    return false;
  }
  // "Insufficient information to Calculate %s.\n" with the unit's name, warning icon.
  virtual void ReportSuvFailure(const std::wstring& unitName) { (void)unitName; }

 protected:
  ~IPaletteCommandServices() = default;
};
IPaletteCommandServices* SetPaletteCommandServices(IPaletteCommandServices* services);

// A preset is meant for the series modality: the same, any (0), or CT and PT for CT-PT.
bool PresetMatchesModality(int presetModality, int seriesModality);

class CPalleteCmd : public CCommand {
  UI_DECLARE_DYNCREATE(CPalleteCmd)
  UI_DECLARE_MESSAGE_MAP()

 public:
  CPalleteCmd() = default;
  CPalleteCmd(CZor2View* view, CZor2Doc* document) : m_document(document), m_view(view) {}

  std::uint32_t GetCommandID() override { return palette_cmd_ids::kFirstPreset; }
  bool IsActive() override { return true; }

  // Fills the preset-window popup (its items removed first).
  void BuildPresetMenu(plat::ui::win::HMENU menu);
  // A new popup of the current image's DICOM windows and VOI LUTs (the caller destroys it).
  plat::ui::win::HMENU BuildDicomWindowMenu();
  // The palette now in use (which 6: the PET palette of a fusion).
  SPalette GetCurrentPalette(int which = 0);
  void ApplyPalette(const SPalette& palette);
  void ApplyPetPalette(const SPalette& palette);
  // The DICOM window or VOI LUT of a recommended palette.
  void ResolveRecommended(SPalette& palette);
  // The presets of the series' modality in list order.
  std::vector<SPalette> MatchingPresets();

  void OnPreset(plat::ui::win::UINT id);
  void OnUpdatePreset(plat::ui::CmdUI* item);
  void OnAutomatic();
  void OnUpdateAutomatic(plat::ui::CmdUI* item);
  void OnRecommended();
  void OnUpdateRecommended(plat::ui::CmdUI* item);
  void OnCollective();
  void OnUpdateCollective(plat::ui::CmdUI* item);
  void OnInvert();
  void OnUpdateInvert(plat::ui::CmdUI* item);
  void OnNext();
  void OnDicomItem(plat::ui::win::UINT id);
  void OnNextRecommended();
  void OnPresetSlot(plat::ui::win::UINT id);

 private:
  IPaletteSeries* Series();
  IViewImage* Image();
  int Modality();
  void ApplyPreset(SPalette preset, int index);

  CZor2Doc* m_document = nullptr;
  std::vector<SPalette> m_presets;
  CZor2View* m_view = nullptr;
};
