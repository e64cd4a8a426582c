/*
 * Ties the cine commands to an image view: rates and frame notices go to the base classes, and the
 * toolbar is brought up to date after them.
 */
#include "viewer/views/view_cine_cmds.h"

#include "platform/ui/clock.h"
#include "viewer/cine/cardio_cmd.h"
#include "viewer/cine/cine_mouse_interactor.h"

CViewCineCmd::CViewCineCmd(CZor2View* view) : CCineCmd(view) {}

void CViewCineCmd::ThreadProc() {
  // Set before the base procedure runs, since GetStartTime gives it out once the base's start
  // clock is set.
  m_startMs = plat::ui::GetClock()->Now();
  CCineCmd::ThreadProc();
}

void CViewCineCmd::Resynchronise() {
  if (!IsActive()) return;
  int columns = 1, rows = 1;
  if (ICineView* view = GetView()) view->GetTiling(columns, rows);
  // Without a view the 1 x 1 defaults stand and the cine goes on.
  if (columns != 1 || rows != 1) {
    Deactivate();
    return;
  }
  UpdateToolbar();
}

void CViewCineCmd::SetRate(double rate) {
  SetTargetRate(rate);
  UpdateToolbar();
}

void CViewCineCmd::SignalFrameDone() {
  FrameShown();
  UpdateToolbar();
}

void CViewCineCmd::ClearStartTime() {
  ClearStartClock();
  m_startMs = 0;
}

CViewCardioCineCmd::CViewCardioCineCmd(CZor2View* view) : CCardioCineCmd(view) {}

void CViewCardioCineCmd::SetRate(double rate) {
  SetBaseRate(rate);
  UpdateTargetRate();
}

void RegisterCineCommands(CZor2View* view, CZor2Doc* document) {
  (void)document;
  if (!view) return;
  // Kept in a variable because the mouse interactor must act on this same command.
  auto* cine = new CViewCineCmd(view);
  view->RegisterCommand(cine);
  view->RegisterCommand(new CViewCardioCineCmd(view));
  view->RegisterCommand(new CCardioCmd(view->GetCardioMovieView()));
  view->AddInteractor(new CCineMouseInteractor(cine));
}
