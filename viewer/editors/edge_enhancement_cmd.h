// The application-wide choice of the edge-enhancement filter of angiography series (filter
// types 13 to 28), the toolbar button that steps through the choices and the menu items that
// pick one, and the event that tells the open study documents about a change.
#pragma once

#include <cstdint>

#include "viewer/layouts/app_events.h"
#include "viewer/scene/command.h"

// What the command asks of a series.
class IEdgeEnhancementSeries {
 public:
  // A global image stack never shows an edge-enhancement filter.
  virtual bool IsGlobalStack() const = 0;
  // Its modality text is "DL" (any case) and its first image names a type.
  virtual bool TakesAutoEdgeEnhancement() const = 0;
  // The type its first image names (EdgeEnhancementTypeFromStrength of its "Spatial Filter
  // Strength").
  virtual int GetAutoEdgeEnhancementType() const = 0;

 protected:
  ~IEdgeEnhancementSeries() = default;
};

// What the command asks of the application: the layout data's setting and the active study
// document's series.
class IEdgeEnhancementContext {
 public:
  virtual bool HasApplicationLayoutData() const = 0;
  // "Edge Enhancement setting for Arcbeam images" of the application layout data.
  virtual bool AutoEdgeEnhancementSetting() const = 0;
  // The series of the active study document; null when there is none.
  virtual IEdgeEnhancementSeries* GetActiveSeries() = 0;

 protected:
  ~IEdgeEnhancementContext() = default;
};

// The type a "Spatial Filter Strength" names: 12 + s for s from 1 to 9, else 0.
int EdgeEnhancementTypeFromStrength(int strength);

class CEdgeEnhancementFilterEvent : public CBaseMsg {};

class CEdgeEnhancementCmd : public CCommand {
  UI_DECLARE_MESSAGE_MAP()
 public:
  static constexpr std::uint32_t kCommandId = 37248;
  static constexpr unsigned kNoFilter = 5027;      // "No Filter"
  static constexpr unsigned kFirstArcbeam = 5028;  // "Arcbeam Filter 1" .. 9: 5028 to 5036
  static constexpr unsigned kLastChoice = 5043;    // "XA Filter 1" .. 7: 5037 to 5043

  explicit CEdgeEnhancementCmd(IEdgeEnhancementContext* context = nullptr)
      : m_context(context) {}
  std::uint32_t GetCommandID() override { return kCommandId; }

  // The type a choice's command id stands for: 0 for 5027, id - 5015 otherwise.
  static int TypeOfChoice(unsigned id) { return id == kNoFilter ? 0 : static_cast<int>(id) - 5015; }

  void OnEdgeEnhancement();
  void OnSelectFilter(plat::ui::win::UINT id);
  void OnUpdateSelectFilter(plat::ui::CmdUI* cmdUI);
  // The edge-enhancement type the series (may be null) should show.
  int GetEffectiveType(const IEdgeEnhancementSeries* series) const;

  bool IsExplicit() const { return m_explicit; }
  int GetChosenType() const { return m_chosen; }

 protected:
  // Broadcasts a CEdgeEnhancementFilterEvent to every open study document.
  virtual void AnnounceChange();

 private:
  void Choose(unsigned id);

  IEdgeEnhancementContext* m_context;
  bool m_explicit = false;
  int m_chosen = 0;
};

// The effective type for the series of the command registered under 37248 (the user
// commands' FindGlobalCommand); 0 without that command.
int GetEdgeEnhancementType(const IEdgeEnhancementSeries* series);
