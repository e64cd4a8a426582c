/*
 * Runs the cine dialog bar: sliders for speed and position, rate and frame readouts, and buttons
 * for MDI layouts and cine control. Two timers poll the active cardio command and copy its state
 * into the controls, while OnHScroll carries slider moves the other way, to that command or, with
 * apply-to-all on, to all through CGlobalCineCtrl. Each direction compares values before writing,
 * which keeps the polling and the user's input from repeating each other's work. Button commands
 * arrive through OnCmdMsg and go to CGlobalCineCtrl or to the host's tiling.
 */
#include "viewer/cine/cine_dialog_bar.h"

#include <cmath>
#include <cstdio>

#include "platform/ui/controls/controls.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"
#include "viewer/cine/cardio_cmd.h"
#include "viewer/cine/global_cine_ctrl.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using namespace plat::ui::win;

const unsigned char* ViewerCineResourcePack(std::size_t* size);

namespace {

constexpr UINT kTitleString = 4596;
constexpr UINT kBarText = 3885;
// The controls whose texts come from the string table.
constexpr struct {
  int control;
  UINT string;
} kTexts[] = {{702, 3886}, {685, 3887}, {686, 3888}, {701, 3889}, {671, 3890},
              {670, 3891}, {669, 3892}, {699, 3893}, {698, 3894}};
// The layout buttons' tilings.
constexpr struct {
  // Columns come first: kLayout1x2 is one column with two rows.
  int id;
  int columns, rows;
} kLayouts[] = {{CCineDialogBar::kLayout1x1, 1, 1},
                {CCineDialogBar::kLayout1x2, 1, 2},
                {CCineDialogBar::kLayout2x1, 2, 1},
                {CCineDialogBar::kLayout2x2, 2, 2}};

// Rounds halves up for rates of zero or more: 29.97 gives 30 and 29.4 gives 29.
int Round(double value) { return static_cast<int>(value + 0.5); }

std::wstring Fps(int rate) {
  wchar_t text[32];
  std::swprintf(text, 32, L"%d fps ", rate);
  return text;
}

IGlobalCineHost* Host() { return GetGlobalCineCtrl().GetHost(); }

}  // namespace

const ui::MessageMap& CCineDialogBar::GetThisMessageMap() {
  static const auto map = ui::MessageMap::Of<CCineDialogBar, CZorDialogBar>({
      ui::OnMessage(WM_INITDIALOG, &CCineDialogBar::OnInitBar),
      ui::On(WM_TIMER, &CCineDialogBar::OnTimer),
      ui::On(WM_HSCROLL, &CCineDialogBar::OnHScroll),
      ui::On(WM_DESTROY, &CCineDialogBar::OnDestroy),
  });
  return map;
}

bool CCineDialogBar::Create(ui::Window* parent, UINT id) {
  (void)ViewerCineResourcePack(nullptr);
  std::wstring title = ui::Resources::String(kTitleString);
  if (title.empty()) title = L"Cardiology";
  return CZorDialogBar::Create(title.c_str(), parent, TRUE, kTemplate,
                               WS_CHILD | WS_VISIBLE | CBRS_LEFT, id) != FALSE;
}

LRESULT CCineDialogBar::OnInitBar(WPARAM wParam, LPARAM lParam) {
  const LRESULT result = HandleInitDialog(wParam, lParam);
  (void)ViewerCineResourcePack(nullptr);
  const std::wstring text = ui::Resources::String(kBarText);
  SetWindowText(text.empty() ? L"Cardiology" : text.c_str());
  for (const auto& t : kTexts) {
    const std::wstring s = ui::Resources::String(t.string);
    // An empty string from the table leaves the control's existing text in place.
    if (ui::Hwnd control = ui::GetDlgItem(m_hWnd, t.control); control && !s.empty())
      ui::SetWindowText(control, s.c_str());
  }
  SetSlider(kSpeedSlider, 1, 60, SliderPos(kSpeedSlider));
  if (ui::Hwnd progress = ui::GetDlgItem(m_hWnd, kRateProgress)) {
    ui::SendMessage(progress, PBM_SETRANGE32, 1, 60);
    ui::SendMessage(progress, PBM_SETPOS, 0, 0);
  }
  UpdateLayoutButtons();
  // Fills the readouts at once instead of leaving them until the first timer tick.
  UpdateReadouts();
  SetText(kActualText, L"0 fps ");
  SetTimer(kActualTimer, 200);
  SetTimer(kReadoutTimer, 50);
  return result;
}

void CCineDialogBar::OnDestroy() {
  // The timers are stopped before the base class handles the destruction, while the window they
  // belong to still exists.
  KillTimer(kActualTimer);
  KillTimer(kReadoutTimer);
  CZorDialogBar::OnDestroy();
}

void CCineDialogBar::ShowBar() {
  if (!m_hWnd || m_shown) return;
  m_shown = true;
  ui::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void CCineDialogBar::SetText(int id, const std::wstring& text) {
  if (ui::Hwnd control = m_hWnd ? ui::GetDlgItem(m_hWnd, id) : nullptr)
    ui::SetWindowText(control, text.c_str());
}

int CCineDialogBar::SliderPos(int id) {
  ui::Hwnd slider = m_hWnd ? ui::GetDlgItem(m_hWnd, id) : nullptr;
  // Without a slider the result is 0, which lies below the minimum of 1 that both sliders use.
  return slider ? static_cast<int>(ui::SendMessage(slider, TBM_GETPOS, 0, 0)) : 0;
}

void CCineDialogBar::SetSlider(int id, int minimum, int maximum, int position) {
  ui::Hwnd slider = m_hWnd ? ui::GetDlgItem(m_hWnd, id) : nullptr;
  if (!slider) return;
  // The range has to be set before the position, since a trackbar limits its position to the
  // current range: going from 1..10 to 1..50 with position 30, the reverse order would stop at 10.
  // The minimum is sent without a redraw because the next two messages repaint.
  ui::SendMessage(slider, TBM_SETRANGEMIN, FALSE, minimum);
  ui::SendMessage(slider, TBM_SETRANGEMAX, TRUE, maximum);
  ui::SendMessage(slider, TBM_SETPOS, TRUE, position);
}

void CCineDialogBar::UpdateLayoutButtons() {
  IGlobalCineHost* host = Host();
  int columns = 0, rows = 0;
  // Without a host or a tiling the buttons keep their last state.
  if (!m_hWnd || !host || !host->GetMdiTiling(columns, rows)) return;
  const bool enabled = columns != 0 && rows != 0;
  for (const auto& layout : kLayouts) {
    ui::Hwnd button = ui::GetDlgItem(m_hWnd, layout.id);
    if (!button) continue;
    ui::EnableWindow(button, enabled ? TRUE : FALSE);
    // A tiling of 0 by 0 matches no entry, so the buttons end up both disabled and unchecked.
    const bool checked = layout.columns == columns && layout.rows == rows;
    ui::SendMessage(button, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  }
}

void CCineDialogBar::UpdateActualRate() {
  if (CCardioCmd* command = GetGlobalCineCtrl().FindActiveCardioCommand())
    SetText(kActualText, Fps(Round(command->GetActualRate())));
}

void CCineDialogBar::UpdateReadouts() {
  CCardioCmd* command = GetGlobalCineCtrl().FindActiveCardioCommand();
  if (!command || !m_hWnd) return;
  const int requested = Round(command->GetSourceRate());
  // This runs every 50 ms, so slider and text are touched only when the rounded rate differs.
  // TBM_SETPOS sends no WM_HSCROLL, so the update does not come back through OnHScroll.
  if (SliderPos(kSpeedSlider) != requested) {
    if (ui::Hwnd slider = ui::GetDlgItem(m_hWnd, kSpeedSlider))
      ui::SendMessage(slider, TBM_SETPOS, TRUE, requested);
    SetText(kRequestedText, Fps(requested));
  }
  if (ui::Hwnd progress = ui::GetDlgItem(m_hWnd, kRateProgress)) {
    // Adding 1 puts a rate of 0 at the lower end of the bar's 1..60 range; a rate of 24 shows as
    // 25.
    const int playback = Round(command->GetPlaybackRate()) + 1;
    if (static_cast<int>(ui::SendMessage(progress, PBM_GETPOS, 0, 0)) != playback)
      ui::SendMessage(progress, PBM_SETPOS, playback, 0);
  }
  int total, current;
  // The command's own frame counter is used only while it is active and not stopped; otherwise the
  // view says which image is shown.
  if (!command->IsActive() || command->IsStopped(false)) {
    total = command->GetView()->GetImageCount();
    current = command->GetView()->GetCurrentImage();
  } else {
    total = command->GetFrameCount();
    current = command->GetCurrentFrame();
    if (ui::Hwnd slider = ui::GetDlgItem(m_hWnd, kPositionSlider))
      ui::RedrawWindow(slider, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  }
  // Frames count from 0 and the slider from 1: frame 0 of 20 gives position 1 and the texts 1 and
  // 20.
  SetSlider(kPositionSlider, 1, total, current + 1);
  if (total >= 0 && current >= 0) {
    SetText(kCurrentFrameText, std::to_wstring(current + 1) + L" ");
    SetText(kTotalFramesText, std::to_wstring(total) + L" ");
  }
}

void CCineDialogBar::OnTimer(UINT_PTR id) {
  if (id == kActualTimer)
    UpdateActualRate();
  else if (id == kReadoutTimer)
    UpdateReadouts();
}

void CCineDialogBar::OnHScroll(UINT code, UINT, ui::Window* bar) {
  // TB_ENDTRACK only marks the end of a move whose positions have already been handled.
  if (code == TB_ENDTRACK || !bar) return;
  const int id = ui::GetDlgCtrlID(bar->m_hWnd);
  if (id != kSpeedSlider && id != kPositionSlider) return;
  const int p = static_cast<int>(ui::SendMessage(bar->m_hWnd, TBM_GETPOS, 0, 0));
  CGlobalCineCtrl& control = GetGlobalCineCtrl();
  CCardioCmd* command = control.FindActiveCardioCommand();
  if (p == 0 || !command) return;
  if (id == kSpeedSlider) {
    // Compares with the rounded rate, so a thumb resting at 30 does not replace an exact rate of
    // 29.97 with 30.
    if (p == Round(command->GetSourceRate())) return;
    SetText(kRequestedText, Fps(p));
    if (control.IsApplyToAll())
      control.SetRateAll(p);
    else
      command->SetMovieRate(p);
    return;
  }
  // Thumb position 12 means frame 11. An inactive command is compared with the view's current
  // image and moved by GoToFrame, an active one with its own frame counter and moved by
  // SetCurrentFrame.
  if (control.IsApplyToAll()) {
    control.SetFrameAll(p - 1);
  } else if (!command->IsActive()) {
    if (command->GetView()->GetCurrentImage() != p - 1) command->GoToFrame(p - 1);
  } else if (command->GetCurrentFrame() != p - 1) {
    command->SetCurrentFrame(p - 1);
  }
}

BOOL CCineDialogBar::OnCmdMsg(UINT nID, int nCode, void* pExtra, ui::CmdHandlerInfo* pHandlerInfo) {
  const int id = static_cast<int>(nID);
  // Both range tests rely on the ids of each group being consecutive; an id added outside its
  // range would go to the base class.
  const bool layout = id >= kLayout1x1 && id <= kLayout2x2;
  const bool cine = id >= CGlobalCineCtrl::kCardio && id <= CGlobalCineCtrl::kAll;
  if (!layout && !cine) return CZorDialogBar::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
  // Only cine buttons are updated here. Layout buttons return FALSE, as UpdateLayoutButtons sets
  // their state.
  if (nCode == static_cast<int>(CN_UPDATE_COMMAND_UI) && pExtra && !pHandlerInfo) {
    if (!cine) return FALSE;
    SCineControlState state;
    GetGlobalCineCtrl().UpdateControl(id, state);
    auto* cmdUI = static_cast<ui::CmdUI*>(pExtra);
    cmdUI->Enable(state.enabled ? TRUE : FALSE);
    cmdUI->SetCheck(state.checked);
    return TRUE;
  }
  if (nCode != static_cast<int>(CN_COMMAND) || pExtra) return FALSE;
  // With pHandlerInfo set, the caller only asks who would handle the command, so the target is
  // reported and nothing is run.
  if (pHandlerInfo) {
    pHandlerInfo->pTarget = this;
    return TRUE;
  }
  if (cine) {
    GetGlobalCineCtrl().DoControl(id, false);
    return TRUE;
  }
  IGlobalCineHost* host = Host();
  int columns = 0, rows = 0;
  if (!host || !host->GetMdiTiling(columns, rows)) return TRUE;
  for (const auto& l : kLayouts)
    if (l.id == id) host->TileMdi(l.columns, l.rows);
  // Reads the tiling back from the host, so the checked button shows the layout in effect and not
  // merely the one requested.
  UpdateLayoutButtons();
  return TRUE;
}
