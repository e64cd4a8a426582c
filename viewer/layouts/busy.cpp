/*
 * Counts open busy scopes process-wide, runs a target's deferred layout when its last lock goes,
 * and stacks event filters through their constructors and destructors, with the top filter in a
 * plain global.
 */
#include "viewer/layouts/busy.h"

#include "viewer/layouts/app_events.h"

namespace {
std::atomic<int> g_busyCounter{0};
CDocEventsFilter* g_topFilter = nullptr;
}  // namespace

XBusy::XBusy() : m_counter(&g_busyCounter) {
  m_counter->fetch_add(1);
}

XBusy::~XBusy() {
  m_counter->fetch_sub(1);
}

bool XBusy::IsBusy() {
  // A compare-exchange of 0 with 0: a read that is a full barrier.
  int expected = 0;
  return !g_busyCounter.compare_exchange_strong(expected, 0);
}

int XBusy::Count() {
  return g_busyCounter.load();
}

CDeferredLayoutLock::CDeferredLayoutLock(CDeferredLayoutTarget* target) : m_target(target) {
  if (m_target) m_target->m_lockCount.fetch_add(1);
}

CDeferredLayoutLock::~CDeferredLayoutLock() {
  if (!m_target) return;
  // fetch_sub returns the count before the decrement, so 1 means this was the last lock. The
  // exchange clears the flag as it reads it, so several requests made under the lock lead to one
  // run.
  if (m_target->m_lockCount.fetch_sub(1) == 1 && m_target->m_pending.exchange(false))
    m_target->RunDeferredLayout();
}

CDocEventsFilter::CDocEventsFilter() : m_previous(g_topFilter) {
  g_topFilter = this;
}

CDocEventsFilter::~CDocEventsFilter() {
  // Restores the filter below, so filters must be destroyed in the reverse order of their
  // construction.
  g_topFilter = m_previous;
}

CDocEventsFilter* CDocEventsFilter::Top() {
  return g_topFilter;
}

bool CDocEventsFilter::Swallows(CBaseMsg* event) {
  return g_topFilter && g_topFilter->Filter(event);
}

bool CApplyLayoutDocEventsFilter::Filter(CBaseMsg* event) {
  return dynamic_cast<CSynchonizeEvent*>(event) || dynamic_cast<CTriangulationEvent*>(event) ||
         dynamic_cast<CScissorsEvent*>(event) || dynamic_cast<CUpdateCrossRefEvent*>(event);
}
