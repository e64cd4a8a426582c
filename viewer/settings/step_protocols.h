// Step protocols: named, ordered lists of reading steps (hanging-protocol step names). One
// process-wide manager keeps every protocol by name, the current and the default one, and moves
// the current protocol from step to step. Applying a step goes to the function the application
// installs (SetStepApplier); the manager's lock is never held while a step is applied, so
// protocols can be added while the user steps.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class StepProtocol {
 public:
  explicit StepProtocol(std::vector<std::wstring> steps) : m_steps(std::move(steps)) {}
  virtual ~StepProtocol() = default;

  // Ignored unless index is below the step count; then the step becomes current and is applied.
  virtual void SetCurrentStep(int index);
  std::wstring NextStep();
  std::wstring PreviousStep();
  void ResetSteps();
  void ReapplyStep();
  std::wstring CurrentStepName() const;
  std::vector<std::wstring> StepList() const { return m_steps; }
  int CurrentIndex() const { return m_current; }
  int StepCount() const { return static_cast<int>(m_steps.size()); }

 private:
  std::vector<std::wstring> m_steps;
  int m_current = 0;
};

class StepProtocolManager {
 public:
  // Adds the protocol unless the name is taken (the old one stays); with makeDefault the name
  // becomes current and default either way.
  void AddProtocol(const std::wstring& name, const std::vector<std::wstring>& steps, bool makeDefault);
  void ActivateProtocol(const std::wstring& name);
  void ActivateDefaultProtocol();
  std::wstring NextStep();
  std::wstring PreviousStep();
  void SelectStep(int index);
  int CurrentStepIndex();
  std::wstring CurrentStepName();
  std::vector<std::wstring> CurrentSteps();
  std::vector<std::wstring> ProtocolNames();
  std::wstring CurrentProtocolName();
  std::wstring DefaultProtocolName();
  bool HasProtocols();
  bool IsAtFirstStep();
  bool IsAtLastStep();
  void IncreaseStepOffset();
  void DecreaseStepOffset();
  // The offset while a re-application started by the offset commands runs, else 0.
  int GetStepOffset();

  // Forgets every protocol (tests).
  void ClearForTest();

 private:
  // The current protocol, or null; the caller holds m_lock.
  StepProtocol* Current();
  // Runs the operation on the current protocol without the lock held.
  template <class F>
  auto OnCurrent(F&& f, decltype(f(std::declval<StepProtocol&>())) none);
  void ChangeOffset(int delta);

  std::recursive_mutex m_lock;
  std::wstring m_current;
  std::wstring m_default;
  std::map<std::wstring, std::shared_ptr<StepProtocol>> m_protocols;
  std::mutex m_stepLock;  // one step operation at a time
  int m_offset = 0;
  bool m_reapplying = false;
};

// The process-wide manager, created on first use.
StepProtocolManager* GetStepProtocolManager();

// What applies a step (the application's layout data); none: steps are only recorded.
using StepApplier = std::function<void(const std::wstring& stepName)>;
void SetStepApplier(StepApplier applier);
