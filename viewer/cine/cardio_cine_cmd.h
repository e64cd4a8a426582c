// The cardio cine: every visible single-image series view plays as a movie at the same time,
// each on its own worker "CCardioCineCmd::ThreadProc" at its own rate, under one process-wide
// Play/Pause state. Each series view owns one CCardioCineCmd (65228).
//
// The worker shares a block with the command (events, run state, rates) and reaches the view
// through a pointer that the command clears, under the block's lock, before it goes; a worker
// that did not end within the stop's wait is left to finish and touches nothing freed.
#pragma once

#include <cstdint>
#include <memory>

#include "viewer/scene/command.h"

class CIniFile;
class ICineView;

class CCardioCineCmd : public CCommandID {
 public:
  static constexpr std::uint32_t kId = 65228;
  enum ERunState { kPlaying = 0, kPaused = 1, kEnded = 2 };

  CCardioCineCmd(ICineView* view, std::uint32_t id = kId, CCommandList* list = nullptr);
  ~CCardioCineCmd() override;
  CCardioCineCmd(const CCardioCineCmd&) = delete;
  CCardioCineCmd& operator=(const CCardioCineCmd&) = delete;

  void Activate() { ThreadProc(); }
  void Deactivate() { RestoreCursor(); }
  void ThreadProc() override;
  void RestoreCursor() override;
  bool IsDisabled() override;

  virtual void Play();
  virtual void Pause();
  virtual void Resume();
  virtual bool IsPlaying();
  virtual void SetTargetRate(double rate);
  virtual void SetBaseRate(double rate);
  virtual double GetTargetRate();
  virtual double GetCurrentRate();
  // The average rate once 30 frames were shown since the start, else -1.
  virtual double GetAverageRate();
  virtual int GetDirection();
  virtual void SetProgressiveLoading(bool on);

  // Target rate = base rate x cine speed / 100; the history restarts.
  void UpdateTargetRate();
  // A click on the view's cine control: pause, resume or start by the run state.
  void ToggleByState();
  void SetDirection(int direction);
  int GetRunState() const;
  // Waits at most the time for the worker to be idle; true when it is.
  bool WaitIdle(std::uint32_t milliseconds);
  int GetFramesShown() const;
  double GetBaseRate() const;
  ICineView* GetView() const { return m_view; }

  struct SShared;

 private:
  void PrepareToPlay();
  void EndWorker();

  ICineView* m_view;
  std::shared_ptr<SShared> m_shared;
  bool m_workerStarted = false;
};

// The process-wide operations (user-interface thread).
int PlayAllCardioCine(bool all);
void PlayCardioCineLoops();
void PauseAllCardioCine();
int EndAllCardioCine();
void SyncGlobalCardioCineState();
bool IsGlobalCardioCinePlaying();
int GetGlobalCardioCineState();
void ClearCardioCineTimingMarks();
// Marks the start of a hanging-protocol change (1) or a page operation (2) now.
void MarkCardioCineStart(int operation);
void ApplyCineSpeedToAll();
void SetCardioCineSpeed(double percent);
double GetCardioCineSpeed();
// The annotation-template editor's hold: Play/Pause and play-all do nothing while raised.
void RaiseCardioCineHold();
void LowerCardioCineHold();
int GetPlayingCardioCineCount();
// The three toolbar-state flags.
struct SCardioButtonStates {
  bool allAtFirst = false;
  bool allAtLast = false;
  bool noSingleImageView = false;
};
SCardioButtonStates UpdateGlobalCineButtonStates();
// A global cine command (65231-65237); false for other ids. The enabled state of one.
bool RunGlobalCineCommand(std::uint32_t id);
bool IsGlobalCineCommandEnabled(std::uint32_t id);

// "CINE_RATE_SAMPLING": the averaged history slots ("WindowSize", 1-256, 0 or less: 30) and
// the milliseconds between rate log lines ("LogOutputInterval", negative: 1000).
void SetCardioRateSampling(int windowSize, int logInterval);
void ReadCardioRateSampling(CIniFile& controlFile);
int GetCardioWindowSize();
int GetCardioLogInterval();

// The worker's rules, for the worker and its tests.
int NextCineFrame(int direction, int current, int count);
int FramesToPreload(double loadRate, double targetRate, int count, int from);
