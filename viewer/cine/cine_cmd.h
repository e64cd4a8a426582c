// The cine of one image view: a toggle command (33079 "Play movie") whose worker thread
// "CCineCmd::ThreadProc" paces the frames and sends the view one cine tick (0x463, wParam the
// signed frame step) per frame, waiting for the view to confirm each frame before the next.
// One cine at a time in the program. The command also answers the cine toolbar's commands.
//
// The thread shares a state block with the command (events, atomics, the frame list as an
// immutable snapshot) and reaches the view only through its window handle, so a thread that
// outlives its command (it did not end within 5 s) touches nothing freed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "viewer/scene/command.h"

class ICineView;

class CCineCmd : public CCommandID {
 public:
  static constexpr std::uint32_t kId = 33079;
  static constexpr unsigned int kTickMessage = 0x463;
  enum : std::uint32_t {
    kCmdPlay = 33080,
    kCmdPause = 33082,
    kCmdExit = 33083,
    kCmdLoop = 33085,
    kCmdFaster = 33088,
    kCmdSlower = 33089,
    kCmdBackward = 33092,
    kCmdForward = 33093,
    kCmdToggleOverlay = 33102,
  };
  enum EPlayState { kPlaying = 0, kPaused = 1, kStopped = 2 };

  CCineCmd(ICineView* view, std::uint32_t id = kId, CCommandList* list = nullptr);
  ~CCineCmd() override;
  CCineCmd(const CCineCmd&) = delete;
  CCineCmd& operator=(const CCineCmd&) = delete;

  // Start and stop (the command's activation and deactivation).
  void Activate() { ThreadProc(); }
  void Deactivate() { RestoreCursor(); }
  void ThreadProc() override;
  void RestoreCursor() override;
  bool IsDisabled() override;

  virtual void Play();
  virtual void Pause();
  virtual void Resume();
  virtual bool IsPlaying();
  virtual void UpdateToolbar();
  virtual void RestartFirstPass();
  // The view showed the frame of the last tick and processed its pending messages.
  virtual void FrameShown();
  virtual bool IsWrapping();
  virtual void SetTargetRate(double rate);
  virtual double GetTargetRate();
  virtual void SetDirection(int direction);
  virtual void SetSweep(bool sweep);

  plat::ui::win::BOOL OnCmdMsg(plat::ui::win::UINT nID, int nCode, void* pExtra,
                               plat::ui::CmdHandlerInfo* pHandlerInfo) override;

  // What the view records while the command plays (seconds).
  int GetStartClock() const { return m_startClock; }
  void ClearStartClock() { m_startClock = 0; }
  void SetFirstFrameDelay(double seconds) { m_firstFrameDelay = seconds; }
  void AddFrameInterval(double seconds) { m_frameIntervals.push_back(seconds); }

  int GetPlayState() const { return m_playState; }
  int GetDirection() const;
  bool IsSweep() const;
  bool IsFirstPass() const;
  bool IsOverlayShown() const { return m_showOverlay; }
  double GetMeasuredRate() const;
  // The playable frames (ascending) and the direction the thread last told the series.
  std::vector<int> GetFrames() const;
  ICineView* GetView() const { return m_pView; }

  // The frame delta for a step of `positions` list entries from the current image.
  static int ComputeStep(const std::vector<int>& frames, int current, int positions);
  // The list positions to move for the next frame (the thread's rule, step 7).
  static int ChooseStep(const std::vector<int>& frames, int current, bool firstPass, bool sweep,
                        int direction, int previousStep, int* seriesDirection);

  struct SShared;

 private:
  void BuildFrameList();
  void PlayOrResume(bool clearStopped);
  void RefreshUserInterface();
  void NotifyPlayingEnded();
  void WaitForThread();

  int m_startClock = 0;
  double m_firstFrameDelay = 0.0;
  std::vector<double> m_frameIntervals;
  ICineView* m_pView;
  bool m_hasDocument;
  int m_playState = kStopped;
  bool m_showOverlay = true;
  std::shared_ptr<SShared> m_shared;
  bool m_threadRunning = false;
};

// Stops every active cine; returns how many it stopped.
int StopAllCines();
// The process-wide cine state.
int GetActiveCineCount();
int GetPlayingCineCount();
bool IsCineStopped();
// Cine threads that did not end within the stop's wait and were left to finish on their own.
int GetDetachedCineThreads();
