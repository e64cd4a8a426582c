// The grey-level commands of the MPR views: the view's preset-window command whose list of
// colour tables comes from the workspace's source study, and the Target view's variant that
// builds the tool bar's drop-down menu of colour tables itself (ids 34500 + the table's position
// in the whole list) and takes its own ids for the automatic, recommended, collective, invert
// and next choices.
#pragma once

#include <cstdint>
#include <vector>

#include "viewer/model/palette.h"
#include "viewer/panes/palette_cmd.h"

namespace mpr_palette_ids {
inline constexpr std::uint32_t kFirstTable = 34500;
inline constexpr std::uint32_t kLastTable = 34755;
inline constexpr std::uint32_t kAutomatic = 33255;
inline constexpr std::uint32_t kRecommended = 33256;
inline constexpr std::uint32_t kCollective = 33252;
inline constexpr std::uint32_t kInvert = 33257;
inline constexpr std::uint32_t kNext = 33258;
}  // namespace mpr_palette_ids

// The source study's colour tables (the workspace's source study answers it).
class IMprColourTableProvider {
 public:
  // The list; false when the study has none.
  virtual bool GetColourTables(std::vector<SPalette>& out) = 0;

 protected:
  ~IMprColourTableProvider() = default;
};

// What the Target menu reads of the view's series, and where a chosen table goes.
class IMprPaletteTarget {
 public:
  virtual int GetModality() = 0;
  // Whether the series offers any colour-table choice at all.
  virtual bool OffersChoice() = 0;
  virtual bool OffersAutomatic() = 0;
  virtual bool OffersRecommended() = 0;
  // Collective application is possible (not a print page; every member series allows it).
  virtual bool AllowsCollective() = 0;
  virtual bool AllowsInvert() = 0;
  virtual void ApplyTable(const SPalette& table) = 0;
  // The colour table the view shows now.
  virtual SPalette GetCurrentTable() = 0;

 protected:
  ~IMprPaletteTarget() = default;
};

// Removes leading, doubled and trailing separators.
void TidyMprMenuSeparators(plat::ui::win::HMENU menu);

class CMprPaletteCmd : public CPalleteCmd {
 public:
  CMprPaletteCmd(CZor2View* view, CZor2Doc* document, IMprColourTableProvider* provider);
  // Asks the provider for its list again (empty without a provider or list); true with a list.
  bool RefreshList();
  const std::vector<SPalette>& GetList() const { return m_list; }
  bool HasList() const { return m_hasList; }

 protected:
  IMprColourTableProvider* m_provider;
  std::vector<SPalette> m_list;
  bool m_hasList = false;
};

class CMprTargetPaletteCmd : public CMprPaletteCmd {
  UI_DECLARE_MESSAGE_MAP()

 public:
  CMprTargetPaletteCmd(CZor2View* view, CZor2Doc* document, IMprColourTableProvider* provider,
                       IMprPaletteTarget* target);
  // Fills the drop-down menu (its items removed first); without a list nothing changes.
  void BuildTargetMenu(plat::ui::win::HMENU menu);
  // A table mark answers whether a series of the modality shows the table's modality: any (0),
  // the same, or for CT-PT (52) the CT (1) and PT (6) tables.
  static bool TableFitsModality(int tableModality, int seriesModality);

  void OnTable(plat::ui::win::UINT id);
  void OnUpdateTable(plat::ui::CmdUI* item);
  void OnIgnored() {}
  void OnTargetAutomatic() { OnAutomatic(); }
  void OnTargetRecommended() { OnRecommended(); }
  void OnTargetCollective() { OnCollective(); }
  void OnTargetInvert() { OnInvert(); }
  void OnTargetNext() { OnNext(); }
  void OnUpdateTargetAutomatic(plat::ui::CmdUI* item) { OnUpdateAutomatic(item); }
  void OnUpdateTargetRecommended(plat::ui::CmdUI* item) { OnUpdateRecommended(item); }
  void OnUpdateTargetCollective(plat::ui::CmdUI* item) { OnUpdateCollective(item); }
  void OnUpdateTargetInvert(plat::ui::CmdUI* item) { OnUpdateInvert(item); }

 private:
  IMprPaletteTarget* m_target;
};
