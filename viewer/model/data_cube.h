// The data cube: one or more loaded series turned into a regular grid of 16-bit values with
// cubic voxels in a frame aligned with the series; the three orthogonal reformats; four target
// slots whose slices are built on request from build controls (oblique stacks, slabs, MIP
// projections and curved reformats) on the caller's thread or the cube's background build.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sync/thread.h"
#include "platform/sync/waitable.h"
#include "viewer/cache/file_cache.h"
#include "viewer/model/build_ctrl.h"
#include "viewer/model/mip_triangulation.h"
#include "viewer/model/orientation_3d.h"
#include "viewer/model/slice_notifier.h"
#include "viewer/model/volume_slice.h"

// The progress of a long volume operation (a progress dialog implements it).
class IVolumeProgress {
 public:
  virtual void Begin(int total) = 0;
  virtual void Step(int count) = 0;
  virtual void End() = 0;

 protected:
  ~IVolumeProgress() = default;
};

// One loaded source slice as the cube reads it.
class I3dSourceSlice {
 public:
  // Origin at the first pixel, row and column vectors of the whole image, thickness.
  virtual CSlicePosition Geometry() const = 0;
  virtual void PixelSpacing(double& alongRow, double& alongColumn) const = 0;
  virtual int Columns() const = 0;
  virtual int Rows() const = 0;
  // columns × rows 16-bit values, loaded when needed; null when they cannot be.
  virtual const std::uint16_t* Pixels() const = 0;
  virtual bool IsUnsigned() const = 0;
  // False when the slice's rescale does not apply.
  virtual bool Rescale(double& intercept, double& slope, std::wstring& units) const = 0;
  virtual int ColourKind() const = 0;

 protected:
  ~I3dSourceSlice() = default;
};

// The series check of a source stack: pairs that do not advance, whether it is a regular
// stack, per-slice slope factors.
struct S3dSeriesCheck {
  bool regular = false;
  bool hasClosePairs = false;
  std::vector<int> closePairs;
  std::vector<double> slopeFactors;  // empty, or one per slice
  double commonSlope = 1.0;
};

class I3dSourceSeries {
 public:
  virtual int GetSliceCount() const = 0;
  virtual const I3dSourceSlice* GetSlice(int index) const = 0;
  virtual const void* GetStudy() const = 0;
  virtual std::wstring GetSeriesUid() const = 0;
  virtual int GetModality() const = 0;
  // Fills the close pairs and slope factors, and the regular flag when asked.
  virtual void CheckStack(bool testRegular, S3dSeriesCheck& check) const = 0;

 protected:
  ~I3dSourceSeries() = default;
};

// One voxel grid: one zero-filled block with plane and row pointers.
class C3dDataVolume {
 public:
  bool Allocate(std::uint32_t x, std::uint32_t y, std::uint32_t z);
  void Free();
  bool IsAllocated() const { return voxelCount != 0; }
  short* Row(std::uint32_t z, std::uint32_t y) const { return rows[z][y]; }
  short Voxel(std::uint32_t x, std::uint32_t y, std::uint32_t z) const { return rows[z][y][x]; }
  const short* Data() const { return block.get(); }
  // Bytes held by the grid and its tables.
  std::uint64_t AllocatedBytes() const;

  std::unique_ptr<short[]> block;
  std::vector<short*> planes;
  std::vector<short**> rows;
  std::vector<short*> rowTable;
  std::uint32_t dimX = 0, dimY = 0, dimZ = 0;
  std::uint64_t voxelCount = 0;
  std::uint64_t planeVoxels = 0;
  std::uint32_t rowVoxels = 0;
  std::uint64_t byteCount = 0, planeBytes = 0;
  std::uint32_t rowBytes = 0;
  C3dOrientation worldToCube;  // patient mm to cube mm (zero at voxel (0, 0, 0))
  C3dOrientation cubeToWorld;  // the cube's frame
  double spacing = 0;
  std::vector<int> filledPlanes;
  std::mutex filledPlanesLock;
};

// The volume's message boxes (string id or text, style → answer); tests replace it.
using VolumeMessageBox = int (*)(unsigned stringId, const wchar_t* text, unsigned style);
void SetVolumeMessageBox(VolumeMessageBox box);

// The derived series' image cache: it loads nothing and keeps no files, so the cache
// operations answer neutrally (nothing found, nothing to load, no threads).
class C3dDataCube : public IFileCache {
 public:
  C3dDataCube() = default;
  C3dDataCube(const C3dDataCube&) = delete;
  C3dDataCube& operator=(const C3dDataCube&) = delete;
  ~C3dDataCube() override = default;

  CFileInfo* GetFileInfo(const SFileRequest&) override;
  bool Clear() override;
  CFileInfo* GetFileInfoAt(int) override;
  CFileInfo* FindFileInfoByName(const wchar_t*) override;
  int GetFileCount() override;
  const SServerZavazuInfo& GetLocation() override;
  bool RecalcPriorities(bool) override;
  bool Request(const std::wstring&, std::vector<std::uint8_t>&) override;
  std::wstring RequestText(const std::wstring&) override;
  bool IsConnected() override;
  bool GetStatistics(int&, int&, int&, int&) override;
  bool IsGlobalListenerSuppressed() override;
  void SuppressGlobalListener(bool) override;
  bool RequestStream(const void*, std::uint32_t, SAsyncRequestListener*) override;
  CLayer* CreateLayer(CFileInfo*, int, int) override;
  int GetCacheIndex() override;
  void MarkEvent(int, bool) override;
  void MarkThreadTime(int) override;
  void AddCounter(int, std::int64_t) override;
  std::wstring GetCompressionName(CLayer*) override;
  void WakeLoadThread(bool) override;
  void WakeProcessThread(bool) override;
  CSync* GetListLock() override;
  std::uint64_t GetThreadCpuTime() override;
  CFileInfo* CreateFileInfoFor(const SFileRequest&) override;
  void OnLoadStart(CLayer*) override;
  void EndLoad(CLayer*) override;
  void OnLayerData(CLayer*) override;
  void OnLayerProcessed(CLayer*) override;
  void PreProcessData(CLayer*) override;
  void NotifyMetaData(CLayer*, const void*, std::size_t) override;
  void AbortIfExpired(CLayer*) override;
  bool StartThreads() override;
  void StopThreads() override;
  CLayer* PickLayerToLoad() override;
  CLayer* PickLayerToProcess() override;
  void LoadFile(CLayer*) override;
  void ProcessLayer(CLayer*) override;
  CFileInfo* FindFileInfo(const wchar_t*) override;
  CFileInfo* CreateFileInfo(const SFileRequest&) override;
  bool NeedsLoading(CLayer*) override;
  bool IsReadyToProcess(CLayer*) override;


  // Memory check (90 % of the available memory), then the grid.
  virtual bool Allocate(std::uint32_t x, std::uint32_t y, std::uint32_t z);
  virtual void FreeVolume();
  // Kinds 0 coronal (x across, z down), 1 sagittal (y across, z down), 2 axial.
  virtual void GetPlaneSize(int kind, int& width, int& height);
  virtual unsigned GetPlaneCount(int kind);
  int GetPlaneBytes(int kind);
  virtual double GetSpacing(int kind);
  double GetVoxelSpacing() const { return volume.spacing; }
  virtual double GetStep(int kind);
  // The geometry of the voxels ExtractPlane copies.
  virtual void GetPlaneGeometry(int kind, int index, CSlicePosition& out, double& pixelSpacing);
  virtual void ExtractPlane(int kind, int index, short* out);
  virtual void BuildHalfResolution();
  virtual void FreeHalfResolution();

  C3dDataVolume volume;
  C3dDataVolume halfVolume;
  double step = 0;
  bool flipZ = false, flipY = false, flipX = false;

 protected:
  SServerZavazuInfo m_cacheLocation;
};

// The small wire-frame cube of a MIP image (40 pixels, 60 from the right and bottom edges)
// turned like the frame, its hidden corner's edges left out, the faces' letters drawn.
void DrawOrientationCube(short* out, int width, int height, const C3dBasicOrientation& frame, short value);

// A complete derived series built for a caller to keep: the slices' frames and values.
struct S3dBuiltSeries {
  int width = 0, height = 0;
  double spacing = 0, thickness = 0;
  int kind = 0;
  std::vector<C3dSliceOrientation> frames;  // patient coordinates
  std::vector<std::vector<short>> images;
};

// The images of one target slot as built (the target sequence's pixels).
struct S3dTargetImage {
  std::mutex lock;  // held while the image is built
  std::vector<short> pixels;
  bool built = false;
  std::unique_ptr<CMipTriangulationData> depth;
};

class C3dCube : public C3dDataCube, public I3dSliceVolume {
 public:
  struct SBox {
    int columns[3] = {0, 0, 0};
    int rows[3] = {0, 0, 0};
  };
  C3dCube();
  explicit C3dCube(const SBox& box);
  ~C3dCube() override;

  bool SetOwner(const void* owner);
  const void* GetOwner() const { return m_owner; }
  bool AddSeries(const I3dSourceSeries* series, IVolumeProgress* progress = nullptr);
  bool FitAllSeries(const I3dSourceSeries* series, IVolumeProgress* progress);

  bool Allocate(std::uint32_t x, std::uint32_t y, std::uint32_t z) override;
  void FreeVolume() override;
  // With a build control in the slot the slot's plane operations answer from it.
  void GetPlaneSize(int slot, int& width, int& height) override;
  unsigned GetPlaneCount(int slot) override;
  double GetSpacing(int slot) override;
  double GetStep(int slot) override;
  void GetPlaneGeometry(int slot, int index, CSlicePosition& out, double& pixelSpacing) override;
  void ExtractPlane(int slot, int index, short* out) override;
  void BuildHalfResolution() override;

  // Applies a control to its slot: a MIP or planar series starts its build (in the background
  // when asked), a curved one only when complete.
  bool SetBuildCtrl(const SBuildCtrl& ctrl, bool force);
  void ReleaseBuildCtrl(int slot);
  const SBuildCtrl* GetBuildCtrl(int slot) const;
  // Stops this cube's background build and waits for it.
  void CancelBuild();
  // Builds slice i of the slot into its target image (once).
  void BuildTargetSlice(int slot, int index);
  void BuildTargetSlices(int slot);
  // The target image of the slot (null while a background build of the slot runs on another
  // thread, or when there is none).
  const S3dTargetImage* GetTargetImage(int slot, int index);
  // Builds slice i of the slot's control into out (width × height values); depth receives
  // the depth points of a final MIP. The cube's abort flag stops it after a row.
  void BuildTargetSlicePixels(int slot, int index, short* out, CMipTriangulationData* depth);
  // Waits for the background build of this cube to end.
  void WaitForBuild();
  // Builds the control's whole series for the caller, stepping the progress once a slice;
  // slot 3's control and target are put back afterwards (views showing them keep them).
  // False while a background build holds the cube, or when the control builds nothing.
  bool BuildSeries(const SBuildCtrl& ctrl, IVolumeProgress* progress, bool force, S3dBuiltSeries& out);
  // Counts the targets the slot has had: it changes whenever a control creates a new target.
  std::uint64_t GetTargetGeneration(int slot) const {
    return slot >= 0 && slot < 4 ? m_slots[slot].generation.load() : 0;
  }

  double GetSliceDistance() const { return m_sliceDistance; }
  int GetColourKind() const { return m_colourKind; }
  int GetSeriesModality() const;
  const std::wstring& GetSeriesUid() const { return m_seriesUid; }
  double RescaleIntercept() const { return m_intercept; }
  double RescaleSlope() const { return m_slope; }
  std::size_t GetSeriesCount() const { return m_series.size(); }
  // The frames of the slot's output slices (patient and cube coordinates).
  const std::vector<C3dSliceOrientation>& SliceFrames(int slot) const;
  const std::vector<C3dSliceOrientation>& CubeSliceFrames(int slot) const;

  // The volume face of the computed slices: plane = kind 0..2 or target slot.
  void GetSliceSize(int plane, int& columns, int& rows) override;
  std::uint32_t GetSliceBytes(int plane) override;
  void GetSliceSpacing(int plane, double& x, double& y) override;
  CSlicePosition GetSlicePosition(int plane, int index) override;
  bool ComputeSlice(int plane, int index, std::uint8_t* memory, std::uint32_t bytes) override;
  bool ComputeTarget(C3dSliceTarget& target, int plane, int index, std::uint8_t* memory,
                     std::uint32_t bytes) override;

  // Kernel records of the slot's planar and curved passes (64 sub-voxel positions).
  struct SKernel {
    std::vector<int> dz, dy, dx, linear, weights;
    int tapCount = 0;
    std::int64_t weightSum = 0;
    int bounds[6] = {0, 0, 0, 0, 0, 0};  // min/max dx, dy, dz
  };
  void PrepareKernels(int slot);
  void TargetVoxelExtent(int slot, int index, double extent[3]);
  // Record index of the first slice's table.
  const SKernel& Kernel(int slot, int index) const { return m_kernels[slot][std::size_t(index)]; }
  // The 64 records of slice i's orientation.
  const SKernel* KernelTable(int slot, int slice) const {
    const std::vector<int>& g = m_kernelGroups[slot];
    const std::size_t group = slice >= 0 && std::size_t(slice) < g.size() ? std::size_t(g[std::size_t(slice)]) : 0;
    return m_kernels[slot].data() + 64 * group;
  }
  // The number of orientations the slot's tables cover.
  std::size_t KernelGroupCount(int slot) const { return m_kernels[slot].size() / 64; }
  short EvaluateKernel(const SKernel& kernel, int x, int y, int z, int mode) const;

  // Sculpting: a closed contour of the view plane (mm in the view frame, which is given in
  // cube coordinates) swept along the view direction through the cube; the voxels inside the
  // prism (outside with invert) are removed from the MIP. Five states for undo and redo.
  struct SSegment {
    int start = 0;
    int end = 0;
  };
  using SegmentList = std::vector<SSegment>;  // at most 100 segments
  void Sculpt(const C3dOrientation& view, const std::vector<S2dPoint>& contour, bool invert);
  void UndoSculpt();
  void RedoSculpt();
  void RedoAllSculpts();
  void ResetSculpt();
  bool CanUndoSculpt() const { return m_sculptCurrent != -1; }
  bool CanRedoSculpt() const { return m_sculptCurrent != m_sculptNewest; }
  bool IsMipStale() const { return m_mipStale; }
  int GetSculptAxis() const { return m_sculptAxis; }
  // The removed x runs of voxel line (y, z) in force; null without sculpting.
  const SegmentList* SculptedRuns(std::uint32_t y, std::uint32_t z) const;
  static void AddSculptSeg(const SSegment& segment, SegmentList& list);
  static void AddSculptPoint(SegmentList& list, int value);

  // The abort flag the passes poll between rows.
  bool IsAborted() const { return m_abort.load(); }

 private:
  struct SSeriesEntry {
    const I3dSourceSeries* series = nullptr;
    std::vector<C3dSliceOrientation> sourceFrames;
    std::vector<C3dSliceOrientation> cubeFrames;
  };
  struct STargetSlot {
    std::unique_ptr<SBuildCtrl> ctrl;
    std::vector<C3dSliceOrientation> sliceFrames;
    std::vector<C3dSliceOrientation> cubeSliceFrames;
    std::vector<std::unique_ptr<S3dTargetImage>> images;
    // The two previous targets' images stay alive for views still showing them.
    std::vector<std::unique_ptr<S3dTargetImage>> retired[2];
    std::mutex imagesLock;
    std::atomic<std::uint64_t> generation{0};
  };
  friend struct S3dFill;
  friend struct S3dPass;

  bool AddFirstSeries(const I3dSourceSeries* series, IVolumeProgress* progress);
  bool AddAnotherSeries(const I3dSourceSeries* series, IVolumeProgress* progress);
  void ComputeFrames(SSeriesEntry& entry);
  void ComputeFlips();
  void FillFromSeries(const SSeriesEntry& entry, const S3dSeriesCheck& check, IVolumeProgress* progress);
  bool SetDestinationInfo(const SBuildCtrl& ctrl);
  void CreateTarget(int slot);
  bool StartBuild(const SBuildCtrl& ctrl, bool force);
  void StartBackground(const SBuildCtrl& ctrl);
  static unsigned long BuildThreadProc(void* argument);
  const C3dDataVolume& SelectedVolume(int slot) const;

  bool m_hasBox = false;
  SBox m_box;
  const void* m_owner = nullptr;
  std::map<const I3dSourceSeries*, SSeriesEntry> m_series;
  std::vector<const I3dSourceSeries*> m_seriesOrder;
  STargetSlot m_slots[4];
  std::vector<SKernel> m_kernels[4];
  std::vector<int> m_kernelGroups[4];  // per slice: its orientation's table
  void PrepareKernelGroup(int slot, int frameIndex, int group);
  double m_sliceDistance = 0;
  int m_colourKind = 4;
  double m_intercept = 0, m_slope = 1.0;
  bool m_rescaleApplies = false;
  std::wstring m_units;
  std::wstring m_seriesUid;
  std::atomic<bool> m_mipStale{false};
  std::vector<SegmentList> m_sculptHistory[5];
  std::vector<SegmentList>* m_activeRuns = nullptr;
  std::vector<SegmentList> m_sculptScratch;
  int m_sculptCurrent = -1, m_sculptOldest = 0, m_sculptNewest = -1;
  bool m_runsValid = true;
  int m_sculptAxis = 1;
  int m_planeCount = 0, m_rayCount = 0, m_rayLength = 0;
  double m_sculptDirection[3] = {0, 0, 0};
  std::vector<S2dPoint> m_sculptContour;
  void FreeSculpting();

  // Per cube: build lock, abort flag, started event, notification record.
  std::recursive_mutex m_buildLock;
  std::atomic<bool> m_abort{false};
  std::atomic<bool> m_building{false};
  std::atomic<unsigned long> m_builderThread{0};
  std::mutex m_notifyLock;
  plat::ui::Hwnd m_notifyWindow = nullptr;
  unsigned m_notifyMessage = 0, m_notifyWParam = 0, m_notifyLParam = 0;
  // The background build's thread and its started event.
  struct SBackground {
    plat::Thread thread;
    plat::Event started{false, false};
    int slot = 3;
  };
  std::unique_ptr<SBackground> m_background;
};
