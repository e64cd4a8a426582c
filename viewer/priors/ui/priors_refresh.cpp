/*
 * Tells whether a patient's history has changed by comparing the manager's state before its caches
 * are dropped with its state after everything is fetched again.
 */
#include "viewer/priors/ui/priors_refresh.h"

#include "viewer/core/trans_engine.h"

bool ReloadAndDetectChanges(CPriorsMngr& manager, const SFolderRefreshKeys& keys,
                            PriorList& reloaded, std::wstring& message) {
  CPriorsMngr::CPriorsSnapshot before, after;
  CPriorsMngr::CKemoECGSnapShot ecgBefore, ecgAfter;
  manager.TakeSnapshot(before, keys.idsOfInterest, true);
  manager.TakeKemoSnapshot(ecgBefore, true);
  manager.ClearAll();
  reloaded.clear();
  manager.GetPriors(keys.studyId, keys.patientKey, keys.cacheKey, reloaded);
  manager.TakeSnapshot(after, keys.idsOfInterest, true);
  if (!keys.medicalRecordNumber.empty()) {
    // This list is discarded; only the manager's snapshots are compared.
    PriorList ecgs;
    manager.GetEcgs(keys.medicalRecordNumber, ecgs);
  }
  manager.TakeKemoSnapshot(ecgAfter, true);
  if (before == after && ecgBefore == ecgAfter) return false;
  // The message is written only on a change; reloaded is filled either way.
  message = CTransEngine::GetInstance()->LoadString(3166);
  return true;
}
