// The volume's process-wide worker threads: bands of one job (rows of a slice, planes of a
// volume) run on idle-priority workers while the caller runs the first band and every band no
// free worker took. A worker serves one job at a time, so two cubes working at once simply
// share them.
#pragma once

#include <functional>

// How many workers may take bands: one per usable processor beyond the caller's, at most
// seven (so at most eight bands run at once).
int GetVolumeWorkerCount();
// Limits the workers (0: none, the caller runs every band; negative: the processors' count).
void SetVolumeWorkerLimit(int limit);
// Runs band(i) for i in [0, bands); returns when all have run.
void RunVolumeBands(int bands, const std::function<void(int band)>& band);
// Ends and joins the workers (they start again on the next job).
void StopVolumeThreads();
