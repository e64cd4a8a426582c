// The patient folder's loader thread: for the selected record it fetches the orders, then the
// notes, then loads the study, and tells the folder after each step (1074, 1075, 1076). A step
// whose record is no longer selected ends there, so a quickly moving selection drops the
// earlier results. The selection is read under a mutex as a shared record; the thread touches
// no window: every result and the Refresh button's enabling go through posts of the host.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "viewer/priors/model/priors_order.h"

inline constexpr unsigned kOrdersReadyMessage = 1074;
inline constexpr unsigned kNotesReadyMessage = 1075;
inline constexpr unsigned kStudyLoadedMessage = 1076;
inline constexpr unsigned kStudyLoadFailedToFrameMessage = 1838;

// What the loader needs of the folder, the priors manager and the application. The loads run
// on the loader thread; the posts only queue.
class IPriorsLoaderHost {
 public:
  virtual ~IPriorsLoaderHost() = default;
  virtual void PostToFolder(unsigned message, std::uintptr_t wparam) = 0;
  // Message 1838 to the main frame with the study's NCDSTUDY.
  virtual void PostToMainFrame(unsigned message, const std::wstring& studyId) = 0;
  // The Refresh button's state for the time of a step (a post: a cross-thread enabling would
  // wait for the folder's thread).
  virtual void PostRefreshEnabled(bool enabled) = 0;
  virtual void LoadOrders(CPriorStudy& record) = 0;
  virtual void LoadNotes(CPriorStudy& record) = 0;
  // Whether the study is to be loaded now (its archive state or the offline fetching).
  virtual bool ShouldLoadStudy(const CPriorStudy& record) = 0;
  // The application's find-or-load of the study; false when it failed.
  virtual bool FindOrLoadStudy(const CPriorStudy& record) = 0;
  // A remote, offline record is brought online (on a thread of the host's) and nothing more.
  virtual void BringOnline(PriorPtr record) = 0;
};

class CPriorsSelectionLoader {
 public:
  explicit CPriorsSelectionLoader(IPriorsLoaderHost& host);
  // Stops the thread (after the step it is in).
  ~CPriorsSelectionLoader();
  CPriorsSelectionLoader(const CPriorsSelectionLoader&) = delete;
  CPriorsSelectionLoader& operator=(const CPriorsSelectionLoader&) = delete;

  // The record now selected (null for none) and whether it is a study (kind 0 study rows get
  // orders and the load; other records only their notes).
  void Select(PriorPtr record, bool isStudy);
  PriorPtr Selected() const;
  // Ends the thread after its current step; no post follows the return.
  void Stop();

 private:
  void Run();
  bool StillSelected(const PriorPtr& record) const;
  void Step(const PriorPtr& record, bool isStudy);

  IPriorsLoaderHost& m_host;
  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  PriorPtr m_selected;
  bool m_isStudy = false;
  bool m_pending = false;
  bool m_stop = false;
  std::thread m_thread;
};
