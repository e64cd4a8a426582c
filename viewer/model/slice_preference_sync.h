// The process-wide waiting list of slices that need the user preferences (the PET display
// palette follows "PET WHITE DISPLAY") before those have been read. The preference reader
// tells the waiting slices once it has read them.
#pragma once

#include <vector>

#include "viewer/foundation/sync.h"

// The slice's side: its preference-apply operation (CSlice derives from it).
class ISynchUserPrefTarget {
 public:
  virtual void ApplyUserPreferences() = 0;

 protected:
  ~ISynchUserPrefTarget() = default;
};

class CSynchUserPref {
 public:
  // Created on the first call, kept until the process ends.
  static CSynchUserPref* GetInstance();

  // Appends the slice (a slice may wait more than once).
  void Register(ISynchUserPrefTarget* slice);
  // Removes every occurrence; the slice's destructor calls it.
  void Unregister(ISynchUserPrefTarget* slice);
  // Calls each slice that waited when the call began, in order, while it still waits, then
  // empties the list (a slice that registers again during the call is discarded with it). The
  // value is not used: the slices read the preference themselves.
  void NotifyAll(bool value);
  std::size_t GetWaitingCount();

  virtual ~CSynchUserPref() = default;

 private:
  CSynchUserPref() = default;

  CSync m_sync;
  std::vector<ISynchUserPrefTarget*> m_waiting;
};
