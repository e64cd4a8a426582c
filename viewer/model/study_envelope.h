// One open study as the layout code uses it: its identifier, modality, series and the series
// placeholders of its current layout.
#pragma once

#include <string>
#include <vector>

#include "viewer/model/series_placeholder.h"

class CSequence;

class CStudyEnvelope {
 public:
  virtual ~CStudyEnvelope() = default;
  virtual std::wstring GetStudyId() const = 0;
  virtual std::wstring GetModalityText() const { return {}; }
  virtual int GetSeriesCount() const = 0;
  virtual CSequence* GetSeries(int index) const = 0;
  // The study's patient-mismatch state (2: mismatched), and whether a mismatched study may
  // still be shown.
  virtual int GetMismatchState() const { return 0; }
  virtual bool MayStillBeShown() const { return false; }
  // Waits for the study's load event, then applies its start-up state under its lock.
  virtual void PrepareDisplayState() {}
  // Gives every image series the default window geometry.
  virtual void ApplyDefaultWindowGeometry(int x, int y, int size) {
    (void)x;
    (void)y;
    (void)size;
  }
  // Merges window/level presets and a default window/level into the study's series.
  virtual void MergeWindowLevels(const std::vector<std::wstring>& presets, const std::wstring& defaultLevel) {
    (void)presets;
    (void)defaultLevel;
  }
  // Re-applies the study's current presentation state through its owner, when it has one.
  virtual void ReapplyPresentationState() {}
  // The number of series the study can display.
  virtual int GetDisplayableSeriesCount() const { return GetSeriesCount(); }
  // True when the modality text holds both "PT" and "CT".
  bool IsPetCt() const {
    const std::wstring m = GetModalityText();
    return m.find(L"PT") != std::wstring::npos && m.find(L"CT") != std::wstring::npos;
  }
  // The series placeholders of the study's current layout (set when a layout is applied).
  virtual const std::vector<CSeriesPlaceholder>& GetLayoutPlaceholders() const = 0;
  virtual void SetLayoutPlaceholders(const std::vector<CSeriesPlaceholder>& placeholders) = 0;
};
