// The MPR input tool bar's values and their exchange with its fields and the workspace: the
// slice count, spacing and thickness of the slice modes, the MIP's frame counts and rotation
// step; which control group the mode shows; the field edits that rebuild the Target.
#pragma once

#include <map>
#include <string>

#include "platform/ui/types.h"

class CMprPaletteImpl;

// The edit-field writers of the MPR tool bars: the field's text is parsed and rewritten only
// when it shows another value ("%d", "%.1lf"; empty below 1, or at or below 0, when asked). The
// double is written whatever the field shows unless onlyWhenChanged.
void SetEditInt(plat::ui::Hwnd edit, int value, bool blankBelowOne);
void SetEditDouble(plat::ui::Hwnd edit, double value, bool blankAtOrBelowZero, bool onlyWhenChanged);

// The bar's fields by control id (the window's edit texts, or a test's).
class IMprBarFields {
 public:
  virtual std::wstring GetText(int id) const = 0;
  virtual void SetText(int id, const std::wstring& text) = 0;
  virtual void SetReadOnly(int id, bool on) = 0;

 protected:
  ~IMprBarFields() = default;
};

inline constexpr int kBarSlices = 43269, kBarSpacing = 43270, kBarThickness = 43271;
inline constexpr int kBarSteps = 1350, kBarAngle = 1482;

// The field ids of a bar: the input tool bar's, or the MPR tool bar's ("Number of Slices"
// 1324, "Slice Spacing, mm" 1322, "Slice Thickness, mm" 1323, "Steps Number" 1329, "Angle").
struct SMprBarIds {
  int slices = kBarSlices, spacing = kBarSpacing, thickness = kBarThickness, steps = kBarSteps, angle = kBarAngle;
};
inline constexpr SMprBarIds kMprToolBarIds{1324, 1322, 1323, 1329, 1482};

// The control groups: 0 the slice group, 1 the rotation panel, 2 the movie panel.
enum class EMprBarGroup { kSlices = 0, kRotation = 1, kMovie = 2 };

class CMprInputToolBar {
 public:
  explicit CMprInputToolBar(CMprPaletteImpl* workspace, SMprBarIds ids = {}) : m_workspace(workspace), m_ids(ids) {}

  void TakeValuesFromWorkspace();
  void PushValuesToWorkspace();
  // Reading moves the fields' texts into the values, writing the values into the fields.
  void DoDataExchange(IMprBarFields& fields, bool read);
  // The group the workspace's mode shows (the MIP panel chosen first when none is yet).
  EMprBarGroup ShowControlsForMode();
  // The field edits: Slices, Spacing, Thickness (EN_CHANGE).
  void OnSlicesChanged(IMprBarFields& fields);
  void OnSpacingChanged(IMprBarFields& fields);
  void OnThicknessChanged(IMprBarFields& fields);
  // The three slice fields go read-only (a declined series).
  void DisableEdits(IMprBarFields& fields);

  int stackCount = 0;
  double spacing = 0;
  double thickness = 0;
  int planeSliceCount = 0;
  int curveSliceCount = 0;
  int curvedStepCount = 0;
  int rotatingMipFrames = 0;
  int movieFrameCount = 0;
  int rotationStep = 15;
  int mipPanel = 0;
  bool axialMovie = true;

 private:
  void RebuildAfterEdit(int keep);
  CMprPaletteImpl* m_workspace;
  SMprBarIds m_ids;
};

// The MPR tool bar's numeric fields: the same values and edits under its own field ids.
class CMprToolBar : public CMprInputToolBar {
 public:
  explicit CMprToolBar(CMprPaletteImpl* workspace) : CMprInputToolBar(workspace, kMprToolBarIds) {}
};
