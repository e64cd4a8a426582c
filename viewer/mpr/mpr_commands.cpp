/*
 * Connects command ids to the workspace: OnCmdMsg lets through the ids a command handles, asks
 * Update for their check and enable state, and calls Execute to carry them out. Execute changes
 * the workspace first, and most commands then rebuild the target images, with a broadcast to the
 * views afterwards where one is made. The mode command rebuilds everything twice, in draft and in
 * final quality. The last class only forwards the views interface to the workspace.
 */
#include "viewer/mpr/mpr_commands.h"

#include <cmath>

#include "viewer/mpr/mpr_workspace.h"

namespace win = plat::ui::win;

namespace {

constexpr std::uint32_t kDefineSeriesMenu = 37243, kDefineSeriesButton = 1477;
constexpr std::uint32_t kExportMpr = 1402, kExportMip = 1434, kExportMenu = 33246;
constexpr std::uint32_t kDeleteAll = 1435, kResetAll = 1407, kSculpt = 1401, kOuterSculpt = 33316;
constexpr std::uint32_t kUndo = 33312, kUndoAll = 33314, kRedo = 33313, kRedoAll = 33315;
constexpr std::uint32_t kClearPoints = 33311;
constexpr std::uint32_t kSlabMip = 33227, kSlabMin = 33228, kSlabAverage = 33229;
// The range and the presets in SlabPreset must stay the same length: 33269 to 33276 is eight ids
// for eight thicknesses.
constexpr std::uint32_t kSlabFirst = 33269, kSlabLast = 33276;
constexpr std::uint32_t kBaseAxial = 43342, kBaseCoronal = 43343, kBaseSagittal = 43344;
constexpr std::uint32_t kScreen = 1483, kPatient = 1484;
constexpr std::uint32_t kStraight = 33265, kActual = 33266;
constexpr std::uint32_t kMovieExport = 1439, kMovieStart = 1438;

// An instant orientation of the MIP view: the two axes go to SetMipAxes unchanged. Handles and
// Execute both search the table, so a new row needs no other code.
struct SOrientationButton {
  std::uint32_t id;
  Vec3d axis0, axis1;
};
const SOrientationButton kOrientations[] = {
    {1459, {1, 0, 0}, {0, 0, -1}},  {1440, {-1, 0, 0}, {0, 0, -1}}, {1441, {0, 1, 0}, {0, 0, -1}},
    {1444, {0, -1, 0}, {0, 0, -1}}, {1446, {-1, 0, 0}, {0, 1, 0}},  {1447, {1, 0, 0}, {0, 1, 0}},
};

// The rotate panel: the screen axis, or which MIP frame axis (1-based, negative for minus).
struct SRotateButton {
  std::uint32_t id;
  Vec3d screen;
  // Counted from 1 so that the sign can carry the direction; an index of 0 could not be negated.
  int frameAxis;
};
const SRotateButton kRotations[] = {
    {1478, {1, 0, 0}, 1}, {1479, {-1, 0, 0}, -1}, {1481, {0, 0, 1}, 2},
    {1480, {0, 0, -1}, -2}, {1472, {0, -1, 0}, 3}, {1475, {0, 1, 0}, -3},
};

}  // namespace

std::uint32_t MprToolOfMode(int mode) {
  switch (mode) {
    case 0:
    case 4: return 32790;
    case 1: return 33197;
    case 2:
    case 3: return 33205;
    default: return 32776;
  }
}

// Messages for ids that Handles rejects, or of another form than the two below, go on to the base
// class.
win::BOOL CMprCommand::OnCmdMsg(win::UINT nID, int nCode, void* pExtra, plat::ui::CmdHandlerInfo* pHandlerInfo) {
  if (Handles(nID)) {
    if (nCode == static_cast<int>(win::CN_UPDATE_COMMAND_UI) && pExtra && !pHandlerInfo) {
      // These defaults stand wherever Update leaves a value alone, so an Update need only set what
      // differs from unchecked and enabled.
      bool checked = false, enabled = true;
      Update(nID, checked, enabled);
      auto* ui = static_cast<plat::ui::CmdUI*>(pExtra);
      ui->SetCheck(checked ? 1 : 0);
      ui->Enable(enabled ? win::TRUE : win::FALSE);
      return win::TRUE;
    }
    if (nCode == static_cast<int>(win::CN_COMMAND) && !pExtra) {
      // With handler info the caller is only asking who would take the command, so the target is
      // named and nothing is executed.
      if (pHandlerInfo) {
        pHandlerInfo->pTarget = this;
        return win::TRUE;
      }
      // The result is dropped: the message counts as handled even when Execute returns false, and
      // does not travel on to the base class.
      Execute(nID);
      return win::TRUE;
    }
  }
  return plat::ui::CmdTarget::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

// ---------------------------------------------------------------------------------------------
// Modes

int CMprModeCmd::ModeOfCommand(std::uint32_t id) {
  // Several ids share a mode, for example 33121 and 37205 both give 2. Handles tests for -1, so an
  // id added here is handled at once.
  switch (id) {
    case 33119: case 37203: case 33117: case 37201: case 37208: return 0;
    case 33120: case 37204: return 1;
    case 33121: case 37205: return 2;
    case 33122: case 37206: return 3;
    case 33889: case 37200: return 4;
    case 33129: case 37207: return 5;
    default: return -1;
  }
}

bool CMprModeCmd::Handles(std::uint32_t id) const { return ModeOfCommand(id) >= 0; }

// Sets the flag whose entry in modes equals the current mode. Entry 5 is only a placeholder there,
// since the range test below overwrites it. Mode 3 sets flags 3 and 5, mode 5 sets flag 4 alone;
// without a workspace mode 0 is assumed.
void CMprModeCmd::RefreshFlags() {
  const int m = m_workspace ? m_workspace->GetMode() : 0;
  const int modes[7] = {0, 2, 1, 3, 5, -1, 4};
  for (int i = 0; i < 7; ++i) flags[i] = modes[i] == m ? 1 : 0;
  flags[5] = m >= 0 && m <= 4 ? 1 : 0;
}

// Needs a workspace, which Execute checks before calling. After the switch the mode is read back
// from the workspace, so the rebuild and the tool follow the mode really in force.
void CMprModeCmd::SetMode(int mode) {
  CMprPaletteImpl& w = *m_workspace;
  w.SetMode(mode);
  RefreshFlags();
  if (w.GetMode() == CMprPaletteImpl::kMultiOblique) {
    // Each of the four target slots gets its draft and its final build before the next slot
    // starts.
    for (int i = 0; i < 4; ++i) {
      w.SetDraft(true);
      w.RebuildTarget(i, 0);
      w.SetDraft(false);
      w.RebuildTarget(i, 0);
    }
  } else {
    // The draft images are broadcast before the final build begins, so the views can show them
    // meanwhile; the second pass replaces them.
    for (bool draft : {true, false}) {
      w.SetDraft(draft);
      w.RebuildTargetFromBasePlane(0);
      w.BroadcastRefresh(nullptr, true);
      if (draft) w.SetDraft(false);
    }
  }
  w.LinkOrthogonalViews();
  // The callback may be unset, and calling an empty std::function would throw.
  if (activateTool) activateTool(MprToolOfMode(w.GetMode()));
}

bool CMprModeCmd::Execute(std::uint32_t id) {
  const int mode = ModeOfCommand(id);
  if (!m_workspace || mode < 0) return false;
  SetMode(mode);
  return true;
}

// The flags are not in mode order: 33120 sets mode 1 but reads flags[2]. The 372xx ids set modes
// too, yet get no check mark here.
void CMprModeCmd::Update(std::uint32_t id, bool& checked, bool& enabled) {
  RefreshFlags();
  enabled = m_workspace != nullptr;
  switch (id) {
    case 33119: checked = flags[0]; break;
    case 33117: checked = flags[5]; break;
    case 33120: checked = flags[2]; break;
    case 33121: checked = flags[1]; break;
    case 33122: checked = flags[3]; break;
    case 33889: checked = flags[6]; break;
    case 33129: checked = flags[4]; break;
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------
// Display layout

bool CMprMipDisplayLayoutCmd::Handles(std::uint32_t id) const {
  return id == 33124 || id == 33116 || id == 33125;
}

bool CMprMipDisplayLayoutCmd::Execute(std::uint32_t id) {
  if (!m_workspace) return false;
  SMprSplitterLayout& s = m_workspace->GetSplitter();
  // Both 33124 and 33116 select arrangement 0.
  s.arrangement = id == 33125 ? 1 : 0;
  m_workspace->BroadcastRefresh(nullptr, true);
  return true;
}

void CMprMipDisplayLayoutCmd::Update(std::uint32_t id, bool& checked, bool& enabled) {
  enabled = m_workspace != nullptr;
  if (!m_workspace) return;
  const int layout = m_workspace->GetSplitter().arrangement;
  // 33116 is checked whatever the arrangement, while the other two exclude each other.
  checked = id == 33116 || (id == 33124 && layout == 0) || (id == 33125 && layout == 1);
}

// ---------------------------------------------------------------------------------------------
// MPR and MIP commands

double CMprMipCommands::SlabPreset(std::uint32_t id) {
  // The range test guards the subtraction and the index: 33271 gives index 2 and so 8 mm. Callers
  // take any result above 0 as a preset.
  static const double kPresets[] = {4, 6, 8, 12, 16, 20, 25, 30};
  return id >= kSlabFirst && id <= kSlabLast ? kPresets[id - kSlabFirst] : -1;
}

// Must accept the same ids as Execute. Presets, orientations and rotations are not in the switch;
// they are looked up after it, as Execute does in its default case.
bool CMprMipCommands::Handles(std::uint32_t id) const {
  switch (id) {
    case kDefineSeriesMenu: case kDefineSeriesButton: case kExportMpr: case kExportMip: case kExportMenu:
    case kDeleteAll: case kResetAll: case kSculpt: case kOuterSculpt: case kUndo: case kUndoAll:
    case kRedo: case kRedoAll: case kClearPoints: case kSlabMip: case kSlabMin: case kSlabAverage:
    case kBaseAxial: case kBaseCoronal: case kBaseSagittal: case kScreen: case kPatient:
    case kStraight: case kActual: case kMovieExport: case kMovieStart:
      return true;
    default:
      break;
  }
  if (SlabPreset(id) > 0) return true;
  for (const auto& o : kOrientations)
    if (o.id == id) return true;
  for (const auto& r : kRotations)
    if (r.id == id) return true;
  return false;
}

// Most cases finish on their own. The four sculpt history cases break out to the shared rebuild at
// the end, and the default case searches the presets and the two button tables. False means no
// workspace or an unknown id.
bool CMprMipCommands::Execute(std::uint32_t id) {
  if (!m_workspace) return false;
  CMprPaletteImpl& w = *m_workspace;
  C3dCube& cube = *w.GetCube();
  const int mode = w.GetMode();
  switch (id) {
    case kDefineSeriesMenu:
    case kDefineSeriesButton:
      w.SetSeriesMode(!w.IsSeriesMode());
      w.RebuildTargetFromBasePlane(0);
      if (w.IsSeriesMode() && mode == CMprPaletteImpl::kSpine) w.SelectPlaneBySlice(-1);
      w.BroadcastRefresh(nullptr, false);
      return true;
    case kExportMpr:
    case kExportMip:
    case kExportMenu:
      if (mode == CMprPaletteImpl::kMip)
        w.BuildRotatingMipSeries();
      else
        w.ExportTargetSeries();
      return true;
    case kMovieExport:
      w.BuildMipMovieSeries();
      return true;
    case kMovieStart:
      if (w.IsMipMovieRunning())
        w.StopMipMovie();
      else
        w.StartMipMovie();
      return true;
    case kDeleteAll:
      // Only the spine and the two curved modes have something to delete; the others return before
      // the rebuild but still report success. Clearing the curve also leaves series mode.
      if (mode == CMprPaletteImpl::kSpine) {
        w.RemoveAllObliquePlanes();
      } else if (mode == CMprPaletteImpl::kCurved || mode == CMprPaletteImpl::kCrossCurved) {
        w.GetCurvedCtrl().curve.Clear();
        if (w.IsSeriesMode()) w.SetSeriesMode(false);
      } else {
        return true;
      }
      w.RebuildTargetFromBasePlane(0);
      w.BroadcastRefresh(nullptr, false);
      return true;
    case kResetAll:
      // Both resets come before the rebuild, so the new images already reflect them.
      w.ResetMipGeometry(false);
      cube.ResetSculpt();
      w.RebuildTargetFromBasePlane(0);
      return true;
    case kSculpt:
    case kOuterSculpt: {
      const C3dOrientation view = w.GetMipControl().viewToVolume;
      // The contour is cleared only after the cut and the rebuild, as Sculpt reads it. The two
      // commands differ in the last argument alone.
      cube.Sculpt(view, w.GetContour(), id == kOuterSculpt);
      w.RebuildTargetFromBasePlane(0);
      w.ClearContour();
      return true;
    }
    case kUndo: cube.UndoSculpt(); break;
    case kUndoAll:
      while (cube.CanUndoSculpt()) cube.UndoSculpt();
      break;
    case kRedo: cube.RedoSculpt(); break;
    case kRedoAll: cube.RedoAllSculpts(); break;
    case kClearPoints: w.ClearContour(); return true;
    case kSlabMip:
    case kSlabMin:
    case kSlabAverage:
      // Relies on the three ids being consecutive: 33227, 33228 and 33229 give kinds 0, 1 and 2.
      w.SetSlabKind(int(id - kSlabMip));
      if (mode == CMprPaletteImpl::kMultiOblique) w.RebuildOrthogonalTargets(2);
      w.RebuildTargetFromBasePlane(2);
      return true;
    // SetBaseView counts 0 coronal, 1 sagittal, 2 axial, unlike the codes of GetBaseViewCode that
    // Update compares with.
    case kBaseAxial: w.SetBaseView(2); return true;
    case kBaseCoronal: w.SetBaseView(0); return true;
    case kBaseSagittal: w.SetBaseView(1); return true;
    case kScreen: rotateInPatientFrame = false; return true;
    case kPatient: rotateInPatientFrame = true; return true;
    case kStraight:
    case kActual:
      w.SetMovieSelector(id == kStraight ? 0 : 1);
      return true;
    default: {
      if (const double t = SlabPreset(id); t > 0) {
        w.SetSlabThickness(t);
        // In this mode the orthogonal images depend on the slab as well, so they are rebuilt along
        // with the target and linked again.
        if (mode == CMprPaletteImpl::kMultiOblique) {
          w.RebuildOrthogonalTargets(1);
          w.RebuildTargetFromBasePlane(1);
          w.LinkOrthogonalViews();
        } else {
          w.RebuildTargetFromBasePlane(1);
        }
        w.BroadcastRefresh(nullptr, false);
        return true;
      }
      for (const auto& o : kOrientations)
        if (o.id == id) {
          w.SetMipAxes(o.axis0, o.axis1);
          return true;
        }
      for (const auto& r : kRotations)
        if (r.id == id) {
          CMipControl& m = w.GetMipControl();
          // Held by value, because RotateAxes changes the very frame the patient axis is taken
          // from.
          Vec3d axis = r.screen;
          if (rotateInPatientFrame) {
            // A frameAxis of -2 picks axis index 1 and negates it.
            const Vec3d& a = m.volumeToView.Axis(std::abs(r.frameAxis) - 1);
            axis = r.frameAxis < 0 ? Vec3d{-a.x, -a.y, -a.z} : a;
          }
          // A step of 0 falls back to 15 degrees, which makes the angle below about -0.262
          // radians.
          const int step = rotationStep == 0 ? 15 : rotationStep;
          m.volumeToView.RotateAxes(axis, -step * 3.14159265358 / 180);
          // Only volumeToView has been turned so far, so the control is synchronised before the
          // rebuild uses it.
          m.Synchronise(false);
          w.RebuildTargetFromBasePlane(0);
          return true;
        }
      return false;
    }
  }
  // The sculpt history steps.
  w.RebuildTargetFromBasePlane(0);
  return true;
}

// Each case touches only what it decides: enabled stays true and checked keeps the caller's value
// otherwise.
void CMprMipCommands::Update(std::uint32_t id, bool& checked, bool& enabled) {
  enabled = m_workspace != nullptr;
  if (!m_workspace) return;
  CMprPaletteImpl& w = *m_workspace;
  C3dCube& cube = *w.GetCube();
  const int mode = w.GetMode();
  switch (id) {
    case kDefineSeriesMenu:
    case kDefineSeriesButton:
      enabled = mode != CMprPaletteImpl::kMultiOblique && mode != CMprPaletteImpl::kMip;
      checked = w.IsSeriesMode();
      return;
    case kExportMpr: enabled = w.IsSeriesMode(); return;
    case kExportMenu:
      // Outside the MIP mode this entry stays enabled, although kExportMpr requires series mode.
      if (mode == CMprPaletteImpl::kMip) enabled = w.HasOpenedSeries();
      return;
    case kUndo:
    case kUndoAll: enabled = cube.CanUndoSculpt(); return;
    case kRedo:
    case kRedoAll: enabled = cube.CanRedoSculpt(); return;
    case kClearPoints: enabled = !w.GetContour().empty(); return;
    case kSlabMip:
    case kSlabMin:
    case kSlabAverage:
      enabled = mode == 0 || mode == 1 || mode == 4;
      checked = w.GetSlabKind() == int(id - kSlabMip);
      return;
    case kBaseAxial:
    case kBaseCoronal:
    case kBaseSagittal: {
      // Codes: 0 axial, 1 sagittal, 2 coronal.
      const int code = id == kBaseAxial ? 0 : id == kBaseSagittal ? 1 : 2;
      enabled = checked = (mode == 0 || mode == 4) && w.HasOpenedSeries() && w.GetBaseViewCode() != code;
      return;
    }
    case kStraight:
    // A selector of 1 checks kActual and any other value checks kStraight, so exactly one of the
    // two is checked.
    case kActual: checked = (id == kActual) == (w.GetMovieSelector() == 1); return;
    case kMovieExport: enabled = !w.IsMipMovieRunning() && w.GetMovieFrameCount() > 1; return;
    default:
      // The comparison is exact, so a thickness of 9 mm checks no preset.
      if (const double t = SlabPreset(id); t > 0) checked = w.GetSlabThickness() == t;
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Views and the target series

bool CMprTargetSeriesCmd::Handles(std::uint32_t id) const {
  return id == kMprViewAxial || id == kMprViewSagittal || id == kMprViewCoronal || id == kMprTargetSeries ||
         id == kMprCurvedDisplay;
}
// These forwards use m_workspace unchecked. Execute and Update hand over a null interface instead
// of this object when there is no workspace.
int CMprTargetSeriesCmd::GetMode() const { return m_workspace->GetMode(); }
int CMprTargetSeriesCmd::GetCurveView() const { return m_workspace->GetCurveView(); }
int CMprTargetSeriesCmd::GetBaseViewCode() const { return m_workspace->GetBaseViewCode(); }
void CMprTargetSeriesCmd::SetCurveView(int view) { m_workspace->SetCurveView(view); }
void CMprTargetSeriesCmd::SetBaseViewChoice(int code) { m_workspace->SetBaseViewChoice(code); }
void CMprTargetSeriesCmd::ApplyReferencePair(int kind) { m_workspace->ApplyReferencePair(kind); }
bool CMprTargetSeriesCmd::GetCurvedDisplayFlag() const { return m_workspace->GetCurvedDisplayFlag(); }
void CMprTargetSeriesCmd::SetCurvedDisplayFlag(bool on) { m_workspace->SetCurvedDisplayFlag(on); }
void CMprTargetSeriesCmd::BroadcastRefresh() { m_workspace->BroadcastRefresh(nullptr, false); }
