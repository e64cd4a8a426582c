// The process-wide control of every view's cardiology movie: the set of cardio movie
// commands, the cine-study decision from the open studies' SOP classes, and the controls of
// the cardiology dialog bar applied to the active view's command or to all of them.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "viewer/scene/command.h"

class CCardioCmd;
class CCardioGraph;

// What the global cine control asks of the application and its main frame.
class IGlobalCineHost {
 public:
  // The cardio command of the active child frame's view, or null.
  virtual CCardioCmd* FindActiveCardioCommand() { return nullptr; }
  // The application layout data's cached cine-study answer: 0 unknown, 1 yes, 2 no; -1 when
  // there is no layout data.
  virtual int GetCachedCineStudy() { return 0; }
  // The SOP class UID of the first image of each series of the open studies, in order; an
  // empty text for a series without a first image (or one without a UID).
  virtual std::vector<std::string> GetFirstImageSopClasses() { return {}; }
  // The main frame's slice notifier listens to the first image of every series.
  virtual void WatchFirstImages() {}
  // The process-wide layout-change flag and the flag that lets a series document follow the
  // changes the other documents announce.
  virtual bool GetLayoutChangeFlag() { return true; }
  virtual void SetLayoutChangeFlag(bool on) { (void)on; }
  virtual bool GetFollowOtherDocuments() { return true; }
  virtual void SetFollowOtherDocuments(bool on) { (void)on; }
  virtual void BeginWaitCursor() {}
  virtual void EndWaitCursor() {}
  // The MDI client's tiling of the child frames (false without a main frame or MDI client;
  // 0 x 0 while it does not tile) and a new tiling asked of it.
  virtual bool GetMdiTiling(int& columns, int& rows) {
    columns = rows = 0;
    return false;
  }
  virtual void TileMdi(int columns, int rows) { (void)columns, (void)rows; }

 protected:
  ~IGlobalCineHost() = default;
};

// The state of one dialog-bar element as UpdateControl sets it.
struct SCineControlState {
  bool enabled = true;
  int checked = 0;
};

class CGlobalCineCtrl {
 public:
  enum EControl {
    kCardio = 668, kPause = 669, kPlay = 670, kStop = 671, kForwards = 672, kBackwards = 673,
    kBounce = 674, kFirst = 675, kPrev = 676, kNext = 677, kLast = 678, kNavFirst = 679,
    kNavLast = 684, kSingle = 685, kAll = 686
  };

  CGlobalCineCtrl();
  virtual ~CGlobalCineCtrl();
  CGlobalCineCtrl(const CGlobalCineCtrl&) = delete;
  CGlobalCineCtrl& operator=(const CGlobalCineCtrl&) = delete;

  void SetHost(IGlobalCineHost* host) { m_host = host; }
  IGlobalCineHost* GetHost() const { return m_host; }

  void Register(CCardioCmd* command);
  void Unregister(CCardioCmd* command);
  const std::set<CCardioCmd*>& GetCommands() const { return m_commands; }
  CCardioCmd* FindActiveCardioCommand();
  bool IsCineStudy();
  bool IsCineSopClass(const std::string& uid);
  int DoControl(int id, bool forceAll, CCardioCmd* command = nullptr);
  void UpdateControl(int id, SCineControlState& state);
  void StopAll();
  void EnterSingleLayoutAll();
  void RestoreLayoutAll();
  bool IsAnyMoviePlayingOrPaused();
  void SetFrameAll(int frame);
  void SetRateAll(double rate);
  // Each graph with one reference.
  std::vector<CCardioGraph*> CollectMovieWindows();

  bool IsApplyToAll() const { return m_applyToAll; }
  int GetLastAction() const { return m_lastAction; }

 private:
  void FillCineSopClasses();
  void PlayAll();
  void PlayAlone(CCardioCmd* command);
  void ActivateInactive();

  std::set<CCardioCmd*> m_commands;
  int m_lastAction = 0;
  bool m_savedLayoutFlag = true;
  bool m_applyToAll = true;
  std::set<std::string> m_foundSopClasses;
  std::set<std::string> m_cineSopClasses;
  IGlobalCineHost* m_host = nullptr;
};

// The one instance (created on first use).
CGlobalCineCtrl& GetGlobalCineCtrl();

// The main frame's command object of the global cine toolbar: routes 65231-65237 and their
// enabled states to the global cine operations of the cardio cine.
class CGlobalCineCmd : public CCommand {
 public:
  CGlobalCineCmd() = default;
  std::uint32_t GetCommandID() override { return 65231; }
  plat::ui::win::BOOL OnCmdMsg(plat::ui::win::UINT nID, int nCode, void* pExtra,
                               plat::ui::CmdHandlerInfo* pHandlerInfo) override;
};
