// The cine commands of an image view: the cine (33079) and cardio cine (65228) commands of
// viewer/cine over the view as their ICineView, with the control face the view asks of them,
// and the mouse pause of a playing cine.
#pragma once

#include <cstdint>

#include "viewer/cine/cardio_cine_cmd.h"
#include "viewer/cine/cine_cmd.h"
#include "viewer/views/zor2_view.h"

class CZor2Doc;

class CViewCineCmd final : public CCineCmd, public IViewCineControl {
 public:
  explicit CViewCineCmd(CZor2View* view);

  void ThreadProc() override;

  // IViewCineControl
  bool IsRunning() override { return IsActive() && IsPlaying(); }
  void Stop() override { Deactivate(); }
  // A layout that disables the cine (more than one tile) ends it; else the toolbar follows.
  void Resynchronise() override;
  void SetRate(double rate) override;
  void SignalFrameDone() override;
  bool IsAborted() override { return !IsActive() || GetPlayState() != kPlaying; }
  bool CanRun() override { return !IsDisabled(); }
  // The start on the user-interface clock (ms), until the first frame clears it.
  std::uint64_t GetStartTime() override { return GetStartClock() ? m_startMs : 0; }
  void ClearStartTime() override;
  void SetStartLatency(double seconds) override { SetFirstFrameDelay(seconds); }
  void AddFrameInterval(double seconds) override { CCineCmd::AddFrameInterval(seconds); }

 private:
  std::uint64_t m_startMs = 0;
};

class CViewCardioCineCmd final : public CCardioCineCmd, public IViewCineControl {
 public:
  explicit CViewCardioCineCmd(CZor2View* view);

  // IViewCineControl
  bool IsRunning() override { return IsActive() && IsPlaying(); }
  void Stop() override { Deactivate(); }
  void Resynchronise() override {}
  // The series' frame rate is the base rate; the cine speed gives the target.
  void SetRate(double rate) override;
  void RefreshTiming() override { UpdateTargetRate(); }
  bool IsAborted() override { return !IsActive(); }
  // A view back at one tile joins the cardio cine while it plays.
  bool CanRun() override { return IsGlobalCardioCinePlaying(); }
};

// Registers the cine, cardio cine and cardiology movie (668) commands with the view and puts
// the mouse pause into its input chain; the application's command registrar calls it beside
// the other modules'.
void RegisterCineCommands(CZor2View* view, CZor2Doc* document);
