// The folder's Refresh: the history reloaded from the servers and compared with what was
// cached before, through the manager's snapshots of the priors (with the notes and orders of
// the studies of interest) and of the ECG lists.
#pragma once

#include <string>
#include <vector>

#include "viewer/priors/model/priors_mngr.h"

struct SFolderRefreshKeys {
  std::wstring studyId;
  std::wstring patientKey;
  std::wstring cacheKey;
  std::wstring medicalRecordNumber;  // the ECG list's patient; empty: no ECG list
  // The studies open in the viewer and the selected one.
  std::vector<std::wstring> idsOfInterest;
};

// Snapshots, drops every cache, fetches the priors (into reloaded) and the ECG list again and
// snapshots anew. True, with the message "Changes in patient folder are detected" (3166), when
// either snapshot differs.
bool ReloadAndDetectChanges(CPriorsMngr& manager, const SFolderRefreshKeys& keys,
                            PriorList& reloaded, std::wstring& message);
