// The exploder of a study envelope: one idle-priority thread per study that turns the frames
// of its multi-frame images into frame sections and slices, one frame per pass, the images in
// rotation and the series the user looks at first. The threads run on the process-wide manager
// "s_exploderThreadManager" and stop for good with StopAllExploders.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "viewer/foundation/sync.h"
#include "viewer/foundation/worker_thread.h"

class CBasicControlSection;
class CSequence;
class CStudyEnvelope;

class CExploderThread : public CWorkerThread {
 public:
  struct SJob {
    std::unique_ptr<CBasicControlSection> section;
    int seriesIndex = 0;
    int imageIndex = 0;
    int frameCount = 0;
    int nextFrame = 0;
    bool addFlag = false;
    CSequence* series = nullptr;
  };

  CExploderThread(CStudyEnvelope* envelope, CThreadManager* manager);
  ~CExploderThread() override;

  // Queues a copy of the section (nothing for a null section or no frames).
  void EnqueueMultiFrameImage(const CBasicControlSection* section, int seriesIndex, int imageIndex,
                              int frameCount, CSequence* series, bool addFlag);
  // The first job of the series goes to the front of the priority list.
  void PrioritizeExploding(CSequence* series);
  bool HasJobs();
  int GetJobCount();
  // Drops every queued job.
  void DropJobs();
  // The frames turned into slices for (series index, image index).
  std::set<int> GetDoneFrames(int seriesIndex, int imageIndex);

 protected:
  bool InitInstance() override;
  int Run() override;

 private:
  // One pass: false when there was nothing to do.
  bool RunPass();
  void RemoveFinishedJob();

  CStudyEnvelope* m_envelope;
  CSync m_jobLock;
  std::vector<SJob> m_jobs;
  std::vector<std::pair<CSequence*, int>> m_priority;
  int m_jobCursor = 0;
  int m_priorityCursor = -1;
  CSync m_doneLock;
  std::map<std::pair<int, int>, std::set<int>> m_doneFrames;
};

// The process-wide exploder state.
CThreadManager& GetExploderThreadManager();
bool IsExplodingStopped();

// Inside AddImageSection: starts the envelope's exploder when it has none and queues the
// multi-frame image; false when the exploder cannot be started.
bool QueueMultiFrameImage(CStudyEnvelope& envelope, const CBasicControlSection& section,
                          int seriesIndex, int imageIndex, int frameCount, CSequence* series,
                          bool addFlag);
// The envelope's exploder: stopped, its jobs dropped, joined and deleted.
void ReleaseExploder(CStudyEnvelope& envelope);
// The envelope's exploder (null when none), for tests and diagnostics; under the exploder lock
// the pointer is only read.
CExploderThread* PeekExploder(CStudyEnvelope& envelope);
