/*
 * Carries the bar's numbers between its edit fields, its own public values and the workspace. A
 * field edit runs in a fixed order: read the fields, adjust dependent values, push to the
 * workspace, rebuild the Target, take the values back and write the fields. The last two steps
 * make the fields show what the workspace holds after the rebuild.
 */
#include "viewer/mpr/mpr_input_bar.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "platform/ui/window.h"
#include "viewer/mpr/input_bar_fields.h"
#include "viewer/mpr/mpr_workspace.h"

namespace {

// An empty optional from the writer means the field can stay as it is. That matters because a
// single-line edit also sends EN_CHANGE when a program sets its text, which would start another
// round of edit handling.
void ExchangeDecimal(IMprBarFields& f, int id, double& value, bool read) {
  if (read) {
    value = ReadDecimalField(f.GetText(id));
  } else if (auto text = WriteDecimalField(f.GetText(id), value)) {
    f.SetText(id, *text);
  }
}

void ExchangeWhole(IMprBarFields& f, int id, int& value, bool read) {
  if (read) {
    value = ReadWholeField(f.GetText(id));
  } else if (auto text = WriteWholeField(f.GetText(id), value)) {
    f.SetText(id, *text);
  }
}

}  // namespace

// An empty text from WriteWholeField means a value below 1; unless the caller wants a blank, the
// number itself is put there instead.
void SetEditInt(plat::ui::Hwnd edit, int value, bool blankBelowOne) {
  const std::wstring current = plat::ui::GetWindowText(edit);
  std::wstring text = std::to_wstring(value);
  if (auto written = WriteWholeField(current, value)) {
    if (written->empty() && !blankBelowOne) written = text;
    plat::ui::SetWindowText(edit, written->c_str());
  }
}

void SetEditDouble(plat::ui::Hwnd edit, double value, bool blankAtOrBelowZero, bool onlyWhenChanged) {
  const std::wstring current = plat::ui::GetWindowText(edit);
  // The \x01 text takes the place of the field's text so that no shown number counts as equal. A
  // field showing "2.50" for 2.5 is then rewritten as "2.5", while onlyWhenChanged leaves it
  // alone.
  std::optional<std::wstring> written = WriteDecimalField(onlyWhenChanged ? current : std::wstring(L"\x01"), value);
  if (!written) return;
  if (written->empty() && !blankAtOrBelowZero) {
    wchar_t buffer[64];
    std::swprintf(buffer, 64, L"%.1lf", value);
    written = std::wstring(buffer);
  }
  if (*written != current) plat::ui::SetWindowText(edit, written->c_str());
}

// Without a current plane stackCount keeps its previous value.
void CMprInputToolBar::TakeValuesFromWorkspace() {
  if (!m_workspace) return;
  CMprPaletteImpl& w = *m_workspace;
  spacing = w.GetModeSpacing();
  thickness = w.GetSlabThickness();
  planeSliceCount = w.GetPlaneSliceCount();
  curveSliceCount = w.GetCurveSliceCount();
  curvedStepCount = w.GetCurvedStepCount();
  rotatingMipFrames = w.GetRotatingMipFrames();
  movieFrameCount = w.GetMovieFrameCount();
  if (const CInteractivePlane* plane = w.GetCurrentPlane()) stackCount = plane->GetStackCount();
}

// In MIP mode the bar's spacing and thickness are held back, so the workspace keeps its own.
// stackCount and curvedStepCount are not pushed in any mode.
void CMprInputToolBar::PushValuesToWorkspace() {
  if (!m_workspace) return;
  CMprPaletteImpl& w = *m_workspace;
  if (!w.IsMipMode()) {
    w.SetSpacing(spacing);
    w.SetSlabThickness(thickness);
  }
  w.SetPlaneSliceCount(planeSliceCount);
  w.SetCurveSliceCount(curveSliceCount);
  w.SetRotatingMipFrames(rotatingMipFrames);
  w.SetMovieFrameCount(movieFrameCount);
}

void CMprInputToolBar::DoDataExchange(IMprBarFields& f, bool read) {
  const int mode = m_workspace ? m_workspace->GetMode() : 0;
  ExchangeDecimal(f, m_ids.thickness, thickness, read);
  ExchangeDecimal(f, m_ids.spacing, spacing, read);
  f.SetReadOnly(m_ids.slices, mode == CMprPaletteImpl::kCrossCurved);
  // One slices field serves several values, so the mode decides which member it reads or writes;
  // the MIP uses the steps field instead.
  switch (mode) {
    case CMprPaletteImpl::kSpine: ExchangeWhole(f, m_ids.slices, planeSliceCount, read); break;
    case CMprPaletteImpl::kCurved: ExchangeWhole(f, m_ids.slices, curveSliceCount, read); break;
    case CMprPaletteImpl::kCrossCurved: ExchangeWhole(f, m_ids.slices, curvedStepCount, read); break;
    case CMprPaletteImpl::kMip:
      // The conditional yields the member itself, not a copy, so reading stores into whichever
      // count is chosen.
      ExchangeWhole(f, m_ids.steps, axialMovie ? rotatingMipFrames : movieFrameCount, read);
      break;
    default: ExchangeWhole(f, m_ids.slices, stackCount, read); break;
  }
  ExchangeWhole(f, m_ids.angle, rotationStep, read);
}

// The first call in MIP mode turns panel 0 into 1, and that choice stays.
EMprBarGroup CMprInputToolBar::ShowControlsForMode() {
  if (!m_workspace || !m_workspace->IsMipMode()) return EMprBarGroup::kSlices;
  if (mipPanel == 0) mipPanel = 1;
  return mipPanel == 1 ? EMprBarGroup::kRotation : EMprBarGroup::kMovie;
}

// Needs a workspace; the callers have checked for null. The null document in the broadcast means
// no view is left out.
void CMprInputToolBar::RebuildAfterEdit(int keep) {
  CMprPaletteImpl& w = *m_workspace;
  if (w.GetMode() == CMprPaletteImpl::kMultiOblique) w.RebuildOrthogonalTargets(keep);
  w.RebuildTargetFromBasePlane(keep);
  w.BroadcastRefresh(nullptr, false);
}

void CMprInputToolBar::OnSlicesChanged(IMprBarFields& f) {
  if (!m_workspace) return;
  DoDataExchange(f, true);
  CMprPaletteImpl& w = *m_workspace;
  // The spacing that gives the entered count over the current plane's extents.
  const int mode = w.GetMode();
  // Only in these two modes does the slices field hold stackCount. A blank or zero count leaves
  // the spacing as it was.
  if ((mode == CMprPaletteImpl::kStandard || mode == CMprPaletteImpl::kMultiOblique) && stackCount > 0)
    if (const CInteractivePlane* plane = w.GetCurrentPlane()) spacing = plane->GetStackSpacing(stackCount);
  PushValuesToWorkspace();
  if (stackCount > 0) {
    w.RebuildTargetFromBasePlane(0);
    w.BroadcastRefresh(nullptr, false);
  }
  TakeValuesFromWorkspace();
  DoDataExchange(f, false);
}

void CMprInputToolBar::OnSpacingChanged(IMprBarFields& f) {
  if (!m_workspace) return;
  // Kept before the exchange overwrites both. With spacing and thickness both at 1, typing spacing
  // 2 makes the thickness 2 as well; a thickness of 3 would stay 3.
  const double before = spacing, beforeThickness = thickness;
  DoDataExchange(f, true);
  // In Standard MPR a thickness that equalled the spacing follows it.
  if (m_workspace->GetMode() == CMprPaletteImpl::kStandard && before == beforeThickness) {
    thickness = spacing;
    if (auto text = WriteDecimalField(f.GetText(m_ids.thickness), thickness)) f.SetText(m_ids.thickness, *text);
  }
  PushValuesToWorkspace();
  RebuildAfterEdit(1);
  TakeValuesFromWorkspace();
  DoDataExchange(f, false);
}

void CMprInputToolBar::OnThicknessChanged(IMprBarFields& f) {
  if (!m_workspace) return;
  DoDataExchange(f, true);
  PushValuesToWorkspace();
  RebuildAfterEdit(1);
  TakeValuesFromWorkspace();
  DoDataExchange(f, false);
}

// The steps and angle fields are left as they are.
void CMprInputToolBar::DisableEdits(IMprBarFields& f) {
  for (int id : {m_ids.slices, m_ids.spacing, m_ids.thickness}) f.SetReadOnly(id, true);
}
