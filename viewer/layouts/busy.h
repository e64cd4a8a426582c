// The objects that keep a layout change from being disturbed while it runs: the busy scope, the
// scoped locks that defer re-layouts of the main frame, its menus and its toolbars, and the
// document-events filter.
#pragma once

#include <atomic>

class CBaseMsg;

// Open anywhere in the process, a busy scope makes IsBusy true.
class XBusy {
 public:
  XBusy();
  virtual ~XBusy();
  XBusy(const XBusy&) = delete;
  XBusy& operator=(const XBusy&) = delete;
  static bool IsBusy();
  static int Count();

 private:
  std::atomic<int>* m_counter;
};

// A target whose re-layout may be deferred: the main frame, its multi-monitor menu manager and
// its toolbar manager implement it. Asked to re-lay out while locked, the target calls
// RequestDeferred instead of doing the work.
class CDeferredLayoutTarget {
 public:
  virtual ~CDeferredLayoutTarget() = default;
  // True when locked: the pending flag is then set and the caller must not do the work now.
  bool RequestDeferred() {
    if (m_lockCount.load() == 0) return false;
    m_pending.store(true);
    return true;
  }
  int LockCount() const { return m_lockCount.load(); }
  bool IsPending() const { return m_pending.load(); }

  std::atomic<int> m_lockCount{0};
  std::atomic<bool> m_pending{false};

 protected:
  // The deferred work, run by the release of the last lock.
  virtual void RunDeferredLayout() = 0;
  friend class CDeferredLayoutLock;
};

class CDeferredLayoutLock {
 public:
  explicit CDeferredLayoutLock(CDeferredLayoutTarget* target);
  virtual ~CDeferredLayoutLock();
  CDeferredLayoutLock(const CDeferredLayoutLock&) = delete;
  CDeferredLayoutLock& operator=(const CDeferredLayoutLock&) = delete;
  // Forgets a target that was destroyed while locked: the release touches nothing.
  void Abandon() { m_target = nullptr; }

 private:
  CDeferredLayoutTarget* m_target;
};

// The main frame's RecalcLayout with notification.
class CMainFrameRecalcLayoutLock : public CDeferredLayoutLock {
 public:
  using CDeferredLayoutLock::CDeferredLayoutLock;
};
// The multi-monitor menu manager's deferred menu update.
class CMultiMonitorMenuManagerLock : public CDeferredLayoutLock {
 public:
  using CDeferredLayoutLock::CDeferredLayoutLock;
};
// The multi-monitor toolbar manager's deferred toolbar re-layout.
class CMultiMonitorToolbarManagerLock : public CDeferredLayoutLock {
 public:
  using CDeferredLayoutLock::CDeferredLayoutLock;
};

// A process-wide stack of filters; only the top one is asked, and a study document drops every
// event for which it answers true.
class CDocEventsFilter {
 public:
  CDocEventsFilter();
  virtual ~CDocEventsFilter();
  CDocEventsFilter(const CDocEventsFilter&) = delete;
  CDocEventsFilter& operator=(const CDocEventsFilter&) = delete;
  virtual bool Filter(CBaseMsg* event) = 0;
  // The top filter, or null.
  static CDocEventsFilter* Top();
  // True when the top filter swallows the event.
  static bool Swallows(CBaseMsg* event);

 private:
  CDocEventsFilter* m_previous;
};

// Swallows synchronise, triangulation, scissors and cross-reference events while a layout
// applies.
class CApplyLayoutDocEventsFilter : public CDocEventsFilter {
 public:
  bool Filter(CBaseMsg* event) override;
};
