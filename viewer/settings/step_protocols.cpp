/*
 * Steps through named protocols and hands each newly chosen step name to the installed applier.
 * The manager finds the current protocol under m_lock, releases that lock and lets the protocol
 * move and apply its step. Moving operations hold m_stepLock from start to end and take it before
 * m_lock. The applier therefore runs with m_stepLock held: it may query the manager, but must not
 * start another step operation on the same thread.
 */
#include "viewer/settings/step_protocols.h"

namespace {

std::mutex g_applierLock;
StepApplier g_applier;

// The applier is copied under the lock and called outside it, so it can run long or install
// another applier without blocking on g_applierLock.
void ApplyStep(const std::wstring& name) {
  StepApplier applier;
  {
    std::lock_guard<std::mutex> hold(g_applierLock);
    applier = g_applier;
  }
  if (applier) applier(name);
}

}  // namespace

void SetStepApplier(StepApplier applier) {
  std::lock_guard<std::mutex> hold(g_applierLock);
  g_applier = std::move(applier);
}

// ---- StepProtocol

void StepProtocol::SetCurrentStep(int index) {
  if (index < 0 || index >= StepCount()) return;
  // The index is stored before the step is applied, so an applier asking for the current step gets
  // the new one.
  m_current = index;
  ApplyStep(m_steps[static_cast<std::size_t>(index)]);
}

// At the last step nothing moves and nothing is applied again; the name returned is the unchanged
// current one, or empty when there are no steps.
std::wstring StepProtocol::NextStep() {
  if (m_current + 1 < StepCount()) SetCurrentStep(m_current + 1);
  return CurrentStepName();
}

std::wstring StepProtocol::PreviousStep() {
  if (m_current > 0) SetCurrentStep(m_current - 1);
  return CurrentStepName();
}

void StepProtocol::ResetSteps() {
  m_current = 0;
  SetCurrentStep(0);
}

void StepProtocol::ReapplyStep() { SetCurrentStep(m_current); }

std::wstring StepProtocol::CurrentStepName() const {
  if (m_current < 0 || m_current >= StepCount()) return {};
  return m_steps[static_cast<std::size_t>(m_current)];
}

// ---- StepProtocolManager

StepProtocolManager* GetStepProtocolManager() {
  static StepProtocolManager manager;
  return &manager;
}

StepProtocol* StepProtocolManager::Current() {
  auto it = m_protocols.find(m_current);
  return it == m_protocols.end() ? nullptr : it->second.get();
}

template <class F>
auto StepProtocolManager::OnCurrent(F&& f, decltype(f(std::declval<StepProtocol&>())) none) {
  // The shared pointer keeps the protocol alive once m_lock is released, even if the map is
  // cleared meanwhile.
  std::shared_ptr<StepProtocol> protocol;
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto it = m_protocols.find(m_current);
    if (it != m_protocols.end()) protocol = it->second;
  }
  if (!protocol) return none;
  return f(*protocol);
}

// With makeDefault the protocol only becomes current by name: no step is applied until
// ActivateProtocol or a step operation runs.
void StepProtocolManager::AddProtocol(const std::wstring& name, const std::vector<std::wstring>& steps,
                                      bool makeDefault) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  m_protocols.emplace(name, std::make_shared<StepProtocol>(steps));
  if (makeDefault) {
    m_current = name;
    m_default = name;
  }
}

void StepProtocolManager::ActivateProtocol(const std::wstring& name) {
  std::lock_guard<std::mutex> step(m_stepLock);
  std::shared_ptr<StepProtocol> protocol;
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The offset is dropped before the name is looked up, so an unknown name still resets it,
    // while the current protocol and its step stay.
    m_offset = 0;
    m_reapplying = false;
    auto it = m_protocols.find(name);
    if (it == m_protocols.end()) return;
    protocol = it->second;
    m_current = name;
  }
  protocol->ResetSteps();
}

// The default name is copied and m_lock released before activation, because m_stepLock has to be
// taken first.
void StepProtocolManager::ActivateDefaultProtocol() { ActivateProtocol(DefaultProtocolName()); }

std::wstring StepProtocolManager::NextStep() {
  std::lock_guard<std::mutex> step(m_stepLock);
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // An offset belongs to the step it was set on, so each plain move starts again from 0.
    m_offset = 0;
    m_reapplying = false;
  }
  return OnCurrent([](StepProtocol& p) { return p.NextStep(); }, std::wstring());
}

std::wstring StepProtocolManager::PreviousStep() {
  std::lock_guard<std::mutex> step(m_stepLock);
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_offset = 0;
    m_reapplying = false;
  }
  return OnCurrent([](StepProtocol& p) { return p.PreviousStep(); }, std::wstring());
}

void StepProtocolManager::SelectStep(int index) {
  std::lock_guard<std::mutex> step(m_stepLock);
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_offset = 0;
    m_reapplying = false;
  }
  // The operation returns a dummy 0 because OnCurrent needs a fallback value of the result type,
  // which cannot be void.
  OnCurrent([index](StepProtocol& p) { p.SetCurrentStep(index); return 0; }, 0);
}

// Gives 0 both for the first step and when there is no current protocol; IsAtFirstStep tells them
// apart.
int StepProtocolManager::CurrentStepIndex() {
  return OnCurrent([](StepProtocol& p) { return p.CurrentIndex(); }, 0);
}

std::wstring StepProtocolManager::CurrentStepName() {
  return OnCurrent([](StepProtocol& p) { return p.CurrentStepName(); }, std::wstring());
}

std::vector<std::wstring> StepProtocolManager::CurrentSteps() {
  return OnCurrent([](StepProtocol& p) { return p.StepList(); }, std::vector<std::wstring>());
}

std::vector<std::wstring> StepProtocolManager::ProtocolNames() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  std::vector<std::wstring> names;
  for (const auto& [name, protocol] : m_protocols) names.push_back(name);
  return names;
}

std::wstring StepProtocolManager::CurrentProtocolName() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_current;
}

std::wstring StepProtocolManager::DefaultProtocolName() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_default;
}

bool StepProtocolManager::HasProtocols() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  return !m_protocols.empty();
}

bool StepProtocolManager::IsAtFirstStep() {
  return OnCurrent([](StepProtocol& p) { return p.CurrentIndex() == 0; }, false);
}

bool StepProtocolManager::IsAtLastStep() {
  // With an empty step list the index 0 is compared with -1, so this is false while IsAtFirstStep
  // is true.
  return OnCurrent([](StepProtocol& p) { return p.CurrentIndex() == p.StepCount() - 1; }, false);
}

// Offsets add up over repeated commands: increase, increase, decrease make the applier see 1, 2
// and 1 through GetStepOffset. After each call that getter returns 0 again, but m_offset is kept
// for the next command until a plain move or an activation clears it.
void StepProtocolManager::ChangeOffset(int delta) {
  std::lock_guard<std::mutex> step(m_stepLock);
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_offset += delta;
    m_reapplying = true;
  }
  // Applies the same step again without moving; m_lock is free here, so the applier can read the
  // offset from any thread.
  OnCurrent([](StepProtocol& p) { p.ReapplyStep(); return 0; }, 0);
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  m_reapplying = false;
}

void StepProtocolManager::IncreaseStepOffset() { ChangeOffset(1); }
void StepProtocolManager::DecreaseStepOffset() { ChangeOffset(-1); }

int StepProtocolManager::GetStepOffset() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_reapplying ? m_offset : 0;
}

// Does not wait for a running step operation; that one finishes on its own reference to the
// protocol.
void StepProtocolManager::ClearForTest() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  m_protocols.clear();
  m_current.clear();
  m_default.clear();
  m_offset = 0;
  m_reapplying = false;
}
