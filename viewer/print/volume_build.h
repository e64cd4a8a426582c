// What volume building needs before its workers fill a cube: the worker control records, how
// many workers may run, and the checks of the slice stack (does it advance, is it a regular
// axial stack, do per-slice scale factors differ, what area does it cover in a plane).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sync/thread.h"
#include "platform/sync/waitable.h"
#include "viewer/model/geometry.h"

class C3dCube;

// One slice of the stack as the cube gives it.
class IStackSlice {
 public:
  virtual S3dPoint Position() const = 0;
  virtual S3dPoint RowEdge() const = 0;     // along a row, the whole row's length
  virtual S3dPoint ColumnEdge() const = 0;  // along a column, the whole column's length
  virtual S3dPoint Normal() const = 0;
  virtual int Orientation() const = 0;      // 2: axial
  // The image's pair of numbers; false when it has none (then (0, 1) counts).
  virtual bool ScalePair(double& first, double& second) const = 0;

 protected:
  ~IStackSlice() = default;
};

// The plane a stack is projected into.
class IStackPlane {
 public:
  virtual S2dPoint Project(const S3dPoint& point) const = 0;

 protected:
  ~IStackPlane() = default;
};

struct SStackBounds {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// The control record of one background worker: the two auto-reset events of the hand-off
// with its cube, the thread (started once, at idle priority) and the cube it serves.
struct SThreadCtrl {
  virtual ~SThreadCtrl() = default;
  plat::Event m_startEvent{false, false};
  plat::Event m_doneEvent{false, false};
  plat::Thread m_thread;
  DWORD m_nThreadId = 0;
  C3dCube* m_pCube = nullptr;

  // Stores the cube; the first call starts the thread with this record as its argument.
  bool Start(plat::ThreadProc procedure, C3dCube* cube);

  static SThreadCtrl s_threadCtrl, s_threadCtrl2, s_threadCtrl3;
};

// The processors beyond the first worker's: the set bits among the lowest eight of the mask,
// 0 when the mask is exactly 1 or fewer than two are set.
int GetWorkerProcessorCount(std::uint64_t affinityMask);
int GetWorkerProcessorCount();  // of this process

// The indices b whose step to slice b + 1 does not advance along the first-to-last line
// (dot product below 0.01); whether there was any.
bool FindBackSteps(const std::vector<const IStackSlice*>& slices, std::vector<int>& backSteps);
// Projects the first slice's position (with reset: the bounds become it) and every slice's
// four corners into the plane, growing the bounds.
void ProjectStackBounds(const std::vector<const IStackSlice*>& slices, SStackBounds& bounds,
                        const IStackPlane& plane, bool reset);

struct SStackInfo {
  virtual ~SStackInfo() = default;
  bool m_bRegularAxial = false;
  const std::vector<const IStackSlice*>* m_pSlices = nullptr;
  int m_nValue1 = 0;
  int m_nValue2 = 0;
  bool m_bHasBackSteps = false;
  std::vector<int> m_backSteps;
  std::vector<double> m_scaleFactors;
  double m_dMaxScale = 1.0;

  void CheckBackSteps();
  // Rows along x, columns along y, axial, the normal not pointing up, evenly spaced within
  // 0.1 and along the normal: then the stack can be filled directly.
  bool CheckRegularAxial();
  // Factors (second number over the largest) when the second numbers differ by 1 % or more.
  void ComputeScaleFactors();
};

// One of the cube's work records.
struct SVolumeWorkRecord {
  std::vector<int> vectors[5];
  int count = 0;
  int minimum[3] = {0, 0, 0};
  int maximum[3] = {0, 0, 0};

  void ResetIndexRanges();
  // Only when count > 0 and the three index vectors hold that many entries.
  void ComputeIndexRanges();
};
