/*
 * Loads the selected record's orders, notes and study on one worker thread and posts the outcome
 * to the folder. Select stores the record under the lock and wakes Run, which copies it and calls
 * Step outside the lock, so selecting does not wait for a load. Only the latest selection is kept,
 * and Step asks StillSelected after each load, so results for an abandoned record are not posted
 * to the folder.
 */
#include "viewer/priors/ui/priors_loader.h"

#include <utility>

#include "viewer/model/prior_study.h"

CPriorsSelectionLoader::CPriorsSelectionLoader(IPriorsLoaderHost& host) : m_host(host) {
  m_thread = std::thread([this] { Run(); });
}

CPriorsSelectionLoader::~CPriorsSelectionLoader() { Stop(); }

void CPriorsSelectionLoader::Stop() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Set under the lock so that Run cannot miss it between testing its condition and going to
    // sleep.
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void CPriorsSelectionLoader::Select(PriorPtr record, bool isStudy) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_selected = std::move(record);
    m_isStudy = isStudy;
    m_pending = true;
  }
  m_wake.notify_all();
}

PriorPtr CPriorsSelectionLoader::Selected() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_selected;
}

bool CPriorsSelectionLoader::StillSelected(const PriorPtr& record) const {
  std::lock_guard<std::mutex> hold(m_lock);
  return !m_stop && m_selected == record;
}

void CPriorsSelectionLoader::Run() {
  for (;;) {
    PriorPtr record;
    bool isStudy = false;
    {
      std::unique_lock<std::mutex> hold(m_lock);
      m_wake.wait(hold, [this] { return m_stop || m_pending; });
      if (m_stop) return;
      m_pending = false;
      record = m_selected;
      isStudy = m_isStudy;
    }
    // An empty record loads nothing, but selecting it makes StillSelected false for the one in
    // progress.
    if (record) Step(record, isStudy);
  }
}

void CPriorsSelectionLoader::Step(const PriorPtr& record, bool isStudy) {
  if (record->IsRemote() && record->GetArchiveStatus() == 2) {  // remote and offline
    m_host.BringOnline(record);
    return;
  }
  const bool holdRefresh = !(record->IsRemote() && record->IsFetchPending());
  if (holdRefresh) m_host.PostRefreshEnabled(false);
  // Posts the re-enable on every way out of the steps below, early returns and exceptions
  // included.
  struct SEnableAgain {
    IPriorsLoaderHost& host;
    bool on;
    ~SEnableAgain() {
      if (on) host.PostRefreshEnabled(true);
    }
  } again{m_host, holdRefresh};
  try {
    if (isStudy) {
      m_host.LoadOrders(*record);
      if (!StillSelected(record)) return;
      m_host.PostToFolder(kOrdersReadyMessage, 0);
    }
    m_host.LoadNotes(*record);
    if (!StillSelected(record)) return;
    m_host.PostToFolder(kNotesReadyMessage, 0);
    if (!isStudy || !m_host.ShouldLoadStudy(*record)) return;
    const bool loaded = m_host.FindOrLoadStudy(*record);
    // The main frame hears of a failure even when the selection has moved on; the folder does not.
    if (!loaded) m_host.PostToMainFrame(kStudyLoadFailedToFrameMessage, record->GetServerStudyId());
    if (StillSelected(record)) m_host.PostToFolder(kStudyLoadedMessage, loaded ? 1 : 0);
  } catch (...) {
    // A failed step leaves the folder as it was; the next selection starts afresh.
  }
}
