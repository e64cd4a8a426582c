// Done: the configured closing steps of a study and the controllers' notices.
#include "platform/base/status.h"
#include "platform/ui/win.h"
#include "platform/ui/window.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_box.h"
#include "viewer/core/trans_engine.h"
#include "viewer/frames/done_flags.h"
#include "viewer/frames/frame_services.h"
#include "viewer/frames/main_frame.h"
#include "viewer/settings/settings_resources.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using Flag = CDefaultDoneButton::EFlag;

namespace {

// Ties one Done setting to its bit position in the mask that DoneFlagsMask builds and
// SetDoneFlagsFromMask reads. Both directions walk the same table, so a new flag needs just one
// row.
struct SMaskBit {
  Flag flag;
  unsigned int bit;
};
// Position 1 has no row, so that bit is ignored on the way in and stays 0 on the way out.
// Positions must stay below 16, because OnDone shifts the mask up by 16 in a 32-bit value.
constexpr SMaskBit kMaskBits[] = {
    {CDefaultDoneButton::SAVE_PS, 0},          {CDefaultDoneButton::MARK_DICTATED, 2},
    {CDefaultDoneButton::MARK_REVIEWED, 3},    {CDefaultDoneButton::SAVE_KEY_IMAGES, 4},
    {CDefaultDoneButton::SAVE_NEW_SERIES, 5},  {CDefaultDoneButton::PRINT_KEY_IMAGES, 6},
    {CDefaultDoneButton::EXIT, 7},             {CDefaultDoneButton::MINIMIZE, 8},
    {CDefaultDoneButton::APPLY_PS_ON_STARTUP, 9}, {CDefaultDoneButton::MARK_QCED, 10},
    {CDefaultDoneButton::SAVE_3D_STATE, 11},
};
constexpr unsigned int kExitBit = 1u << 7;

}  // namespace

// SAVE_PS and EXIT alone give bits 0 and 7, so the mask is 0x81.
unsigned int DoneFlagsMask(const CDefaultDoneButton& done) {
  unsigned int mask = 0;
  for (const SMaskBit& b : kMaskBits)
    if (done.GetFlag(b.flag)) mask |= 1u << b.bit;
  return mask;
}

// A clear bit switches its flag off, so the mask replaces the previous choice for each flag in the
// table and does not add to it.
void SetDoneFlagsFromMask(CDefaultDoneButton& done, unsigned int mask) {
  for (const SMaskBit& b : kMaskBits) done.SetFlag(b.flag, (mask >> b.bit) & 1u);
}

// The running flag drops a second Done that arrives while the first is still at work, for instance
// from messages handled during its message box. Exceptions are caught here so that the flag is
// reset on that path too; otherwise each later call would return at once.
void CMainFrame::OnStudyDone() {
  if (m_bDoneRunning) return;
  m_bDoneRunning = true;
  try {
    if (IFrameShell* shell = GetFrameShell()) {
      if (shell->IsAutoFetchMode()) KillTimer(kForegroundTimer);
      OnDone(shell->GetDoneButton());
    }
  } catch (...) {
    DebugTrace(L"Exception in OnDone: %lu \n", static_cast<unsigned long>(plat::GetLastError()));
  }
  m_bDoneRunning = false;
}

void CMainFrame::OnDoneWithFlags(unsigned int mask) {
  IFrameShell* shell = GetFrameShell();
  if (!shell) return;
  SetDoneFlagsFromMask(shell->GetDoneButton(), mask);
  OnDone(shell->GetDoneButton());
}

// OnDone calls this twice: the first pass records the viewed confirmation, the second sends the
// dictated mark if that confirmation is set. The QC mark goes out between the two.
bool CMainFrame::PrepareDone(IFrameShell* shell, CDefaultDoneButton& done, bool askViewed,
                             bool markDictated) {
  // Dictated (60) or further: nothing more to mark.
  if (GetCurrentStudyStatus() >= 60 || m_bDonePrepared) return true;
  const std::wstring study = GetStudyUnderCursor().id;
  if (study.empty()) return true;
  const bool dictate = done.GetFlag(CDefaultDoneButton::MARK_DICTATED) && !shell->IsNoEditMode();
  if (askViewed && dictate) m_bViewedConfirmed = true;
  if (markDictated && dictate && m_bViewedConfirmed) MarkDictated(study);
  return true;
}

void CMainFrame::OnDone(CDefaultDoneButton& done) {
  DebugTrace(L"CMainFrame::OnDone(ddb) called\n");
  IFrameShell* shell = GetFrameShell();
  if (!shell) return;
  // The busy test applies just when no API controller is attached; then the user gets a message
  // and no step runs.
  if (!shell->HasViewerApiController() && shell->IsLayoutApplicationBusy()) {
    const std::wstring text = CTransEngine::GetInstance()->LoadString(52050);
    TransMessageBoxEx(m_hWnd, text.c_str(), L"", 0, 0);
    return;
  }
  const bool exitAfter = done.GetFlag(CDefaultDoneButton::EXIT);
  const std::wstring study = GetStudyUnderCursor().id;
  if (!study.empty()) {
    const bool allowed = !shell->IsNoEditMode();
    if (!m_bDonePrepared && !PrepareDone(shell, done, true, false)) return;
    // A presentation state saved earlier is not saved twice; the marker is cleared at the end of
    // this method for the next study.
    if (done.GetFlag(CDefaultDoneButton::SAVE_PS) && allowed && !m_bPresentationStateSaved)
      shell->SavePresentationStates();
    if (done.GetFlag(CDefaultDoneButton::MINIMIZE) && m_hWnd && ui::IsWindowVisible(m_hWnd)) {
      DebugTrace(L"Sending minimize to the mainframe\n");
      SendMessage(win::WM_SYSCOMMAND, win::SC_MINIMIZE, 0);
    }
    // QC before dictation: a study at 50 or further is not QC'd again.
    const int status = GetCurrentStudyStatus();
    if ((status == 0 || status < 50) && done.GetFlag(CDefaultDoneButton::MARK_QCED) && allowed)
      MarkQC(study);
    if (!m_bDonePrepared && !PrepareDone(shell, done, false, true)) return;
    if (done.GetFlag(CDefaultDoneButton::MARK_REVIEWED) && allowed) MarkReviewed(study);
    if (done.GetFlag(CDefaultDoneButton::SAVE_KEY_IMAGES) && allowed) shell->SaveKeyImages();
    if (done.GetFlag(CDefaultDoneButton::SAVE_NEW_SERIES) && allowed)
      shell->SaveNewSeries(done.GetFlag(CDefaultDoneButton::MINIMIZE));
  }
  if (shell->HasViewerApiController() && !shell->IsAppExiting()) {
    // The flags go into the high word above the message number 0x429. MARK_DICTATED with MINIMIZE
    // is 0x104, posted as 0x1040429. With the exit bit set nothing is posted from here.
    unsigned int mask = DoneFlagsMask(done);
    if (m_bExitCodeFlag) mask |= kExitBit;
    if (!(mask & kExitBit)) shell->PostViewerApiDone((mask << 16) | 0x429);
  }
  // Without a study under the cursor the steps above are skipped and Done simply closes the
  // viewer.
  if (exitAfter || study.empty()) OnDoneExit();
  m_bPresentationStateSaved = false;
}

void CMainFrame::OnDoneExit() {
  // The Done already ran: the close asks nothing more.
  m_bCloseConfirmed = true;
  // Posted, not sent, so the running Done handler returns before the close is processed.
  if (m_hWnd) PostMessage(win::WM_CLOSE, 0, 0);
}
